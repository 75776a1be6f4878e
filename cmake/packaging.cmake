# Debian packages through CPack: `pellwick` (the desktop program) and `pellwick-server` (the
# reference server as a systemd service). scripts/package builds them; the install rules of
# src/app and server name their component.

include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellwick)
set(CPACK_PACKAGE_VENDOR "Morvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pellwick maintainers <pellwick@morvane.com>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL pellwick pellwick-server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies are read off the built binaries (dpkg-shlibdeps), not kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_PELLWICK_PACKAGE_NAME pellwick)
set(CPACK_DEBIAN_PELLWICK_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PELLWICK_DESCRIPTION
    "work-time tracker for the desktop\nPellwick records work sessions per project, samples the foreground window,\nnotices idle pauses, takes screenshots, shows today's time in the tray and\nuploads everything to its server in the background, keeping what was recorded\noffline until it is sent.")
# The tray, the key store and the desktop's portals are found at run time over D-Bus.
set(CPACK_DEBIAN_PELLWICK_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")

set(CPACK_DEBIAN_PELLWICK-SERVER_PACKAGE_NAME pellwick-server)
set(CPACK_DEBIAN_PELLWICK-SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PELLWICK-SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_PELLWICK-SERVER_DESCRIPTION
    "reference REST server for the Pellwick work-time tracker\nAccounts, projects and memberships, the work sessions, activity samples and\nscreenshots that Pellwick uploads, run as a systemd service with its data in\n/var/lib/pellwick-server.")
set(CPACK_DEBIAN_PELLWICK-SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/server/postinst
    ${PROJECT_SOURCE_DIR}/packaging/server/prerm
    ${PROJECT_SOURCE_DIR}/packaging/server/postrm
    ${CMAKE_BINARY_DIR}/packaging/pellwick-server/conffiles)
set(CPACK_DEBIAN_PELLWICK-SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PELLWICK_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/pellwick/conffiles)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/pellwick-server/conffiles
     "/etc/pellwick-server/pellwick-server.conf\n")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/pellwick/conffiles "/etc/xdg/autostart/pellwick.desktop\n")

# What Debian asks of every package's documentation folder.
foreach(component IN ITEMS pellwick pellwick-server)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
  set(changelog ${CMAKE_BINARY_DIR}/packaging/${component}/changelog.Debian)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${changelog}
       "${component} (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
       "  * Package of version ${PROJECT_VERSION}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
  add_custom_command(OUTPUT ${changelog}.gz
                     COMMAND gzip -9 -n -c ${changelog} > ${changelog}.gz
                     DEPENDS ${changelog})
  add_custom_target(changelog-${component} ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component}
          COMPONENT ${component})
endforeach()

include(CPack)
