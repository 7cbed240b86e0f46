# The Debian package `cpack` builds from any configured build folder (scripts/package): what
# `cmake --install` puts on a system, under /usr, with the dependencies dpkg-shlibdeps finds in
# the programs' own links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavrix developers <tavrix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote desktop for small screens")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TavrixServer serves an X11 desktop, a wlroots Wayland compositor, or a GNOME or KDE\n"
    "Wayland session through the desktop portal, to one client at a time: TavrixMobile, a\n"
    "handheld-sized viewer, or the page it serves to a phone's browser on the same port.\n"
    "Changed blocks travel as PNG or JPEG images, and the client's taps and keys are typed\n"
    "into the desktop. A systemd user unit runs the server at login.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt at run time, so no link names them: the window on a Wayland desktop without
# Xwayland, and the desktop portal that serves GNOME and KDE sessions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal, pipewire")
# The build's debugging information stays in the build folder.
set(CPACK_STRIP_FILES ON)
include(CPack)
