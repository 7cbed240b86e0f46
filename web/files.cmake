# The page's files, relative to web/, each served at /<file> (index.html also at /). The server's
# build (server/CMakeLists.txt) reads this list and builds the files into the program.
set(TAVRIX_WEB_FILES
    index.html
    style.css
    tavrix.js
    session.js
    password_digest.js
    sign_in_proof.js
    wire.js
    frame.js
    desktop_cache.js
    image_decoding.js
    view_geometry.js
    pointer_input.js
    keyboard.js
    virtual_keys.js
    key_row.js
    zoom.js
    clipboard_panel.js
)
# Files taken from npm modules (installed by `npm ci` in web/), each as "<served name>=<path
# under web/>". MD5 is js-md5's ES module, which password_digest.js imports as ./md5.js.
set(TAVRIX_WEB_MODULE_FILES
    md5.js=node_modules/js-md5/build/md5.modern.mjs
)
