# The Debian package: `cpack -G DEB` in the build folder (scripts/package runs it). Its
# dependencies on libraries come from the binaries through dpkg-shlibdeps; what the binaries
# only load or call at run time is named here.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaro)
set(CPACK_PACKAGE_VENDOR "Brindle Cove")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send pictures by e-mail")
set(CPACK_PACKAGE_CONTACT "Brindle Cove <tessaro@brindlecove.net>")
set(CPACK_PACKAGE_HOMEPAGE_URL "http://www.brindlecove.net/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tessaro sends the pictures you choose as one e-mail message through a Gmail account or\n"
    "any SMTP server over TLS: recipients typed or picked from the address book, a subject,\n"
    "a message, and the pictures resized to the size you choose. tessaro-export --send does\n"
    "the same from a script.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bundle's own framework lives in the package; dpkg-shlibdeps runs in the staging folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${TESSARO_INSTALL_PLUGINDIR}/Tessaro.bundle/Frameworks)
string(REGEX REPLACE "^/" "" CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
       "${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS}")
# Loaded or run at run time, not linked: Qt's X11 platform plug-in, the certificate authorities
# that every TLS connection is verified against, and exiftool, which removes location and
# camera details. (Pictures are read by libvips, whose own dependencies bring its format
# loaders.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ca-certificates, libimage-exiftool-perl")
# The account is kept in the desktop's Secret Service; web links open through xdg-open; the
# desktop's address books are served by Evolution Data Server, its Google account by Online
# Accounts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | keepassxc, xdg-utils, evolution-data-server, gnome-online-accounts")

include(CPack)
