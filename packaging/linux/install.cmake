# Where an install puts the program and its desktop files (GNUInstallDirs), and the Debian package
# that `cmake --build <build> --target package` makes of that install (CPack's DEB generator).
#
# The program is three files: the front end `palomire`, the desktop library it loads, which its
# run path finds in ../libexec/palomire (cmake/settings.cmake), and beside that the updater's HTTP
# library, which the desktop library loads at the first transfer; dpkg-shlibdeps finds what each
# needs.
include(GNUInstallDirs)

set(_linux ${CMAKE_SOURCE_DIR}/packaging/linux)
set(_generated ${CMAKE_BINARY_DIR}/packaging)
set(PALOMIRE_APP_ID io.lumrok.palomire)

if(PALOMIRE_BUILD_GTK)
  install(TARGETS palomire RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A private library: beside the program's other private files, where no ldconfig looks.
  install(TARGETS palomire-desktop palomire-http LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/palomire)
endif()
# The icon theme: the mark at every size the desktop looks for, and one that scales.
foreach(_size 16 22 24 32 48 64 128 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${_size}x${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${PALOMIRE_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/scalable.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PALOMIRE_APP_ID}.svg)
# The desktop entry registers the palomire scheme: the desktop starts the program with the link.
install(FILES ${_linux}/${PALOMIRE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_linux}/${PALOMIRE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name, no time stamp), so
# that the package is the same however often it is built.
find_program(PALOMIRE_GZIP gzip REQUIRED)
set(_changelog ${_generated}/changelog)
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_linux}/changelog.in ${_changelog} @ONLY)
configure_file(${_linux}/palomire.1.in ${_generated}/palomire.1 @ONLY)
add_custom_command(
  OUTPUT ${_generated}/palomire.1.gz ${_generated}/changelog.gz
  COMMAND ${PALOMIRE_GZIP} -9nc ${_generated}/palomire.1 > ${_generated}/palomire.1.gz
  COMMAND ${PALOMIRE_GZIP} -9nc ${_changelog} > ${_generated}/changelog.gz
  DEPENDS ${_generated}/palomire.1 ${_changelog}
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(palomire_package_docs ALL
                  DEPENDS ${_generated}/palomire.1.gz ${_generated}/changelog.gz)
install(FILES ${_generated}/palomire.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_linux}/copyright ${_generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(CODE [[
  find_program(PALOMIRE_UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(PALOMIRE_UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND "${PALOMIRE_UPDATE_DESKTOP_DATABASE}" -q
                            "${CMAKE_INSTALL_PREFIX}/share/applications")
  endif()]])

# ---- the Debian package ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME palomire)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Lumrok Palomire maintainers <palomire@lumrok.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the Duderaze messaging service")
# CPack puts the summary first and indents each of these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Palomire shows the Duderaze web client in a window of its own, with a tray
icon, the unread count on the icon, desktop notifications, and palomire:
links opened in other programs arriving in the client.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://web.duderaze.com/palomire/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web views fetch over TLS through GLib's networking module, which no library links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
