# The browser client's files, each served by TavrixServer under / by its name in this folder.
set(TAVRIX_WEB_FILES
    index.html
    style.css
    tavrix.js
    session.js
    password_digest.js
    wire.js
    frame.js
    image_decoding.js
    view_geometry.js
    pointer_input.js
    keyboard.js
    virtual_keys.js
)
# The MD5 library from npm (web/package.json, installed with `npm ci`): one ES module, served as
# /md5.js, which tavrix.js imports.
set(TAVRIX_WEB_MD5_FILE node_modules/js-md5/build/md5.modern.mjs)
set(TAVRIX_WEB_MD5_NAME md5.js)
