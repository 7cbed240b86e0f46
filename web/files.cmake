# The page's files, relative to web/, each served at /<file> (index.html also at /). The server's
# build (server/CMakeLists.txt) reads this list and builds the files into the program.
set(TAVRIX_WEB_FILES
    index.html
)
# Files taken from npm modules (installed by `npm ci` in web/), each as "<served name>=<path
# under web/>", for example "md5.js=node_modules/<module>/<file>.js".
set(TAVRIX_WEB_MODULE_FILES
)
