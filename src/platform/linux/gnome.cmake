# The GNOME (Mutter) layer: the idle source over Mutter's idle monitor and the foreground window
include(GNUInstallDirs)
# from the program's own GNOME Shell extension, both over GDBus.
add_library(pellwick_platform_gnome STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gdbus_call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mutter_idle_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_foreground_window.cpp)
target_link_libraries(pellwick_platform_gnome PUBLIC pellwick_platform pellwick_common
                      pellwick_desktop_entries pellwick_glib_handle PkgConfig::GIO)
pellwick_warnings(pellwick_platform_gnome)

# The extension, installed where GNOME Shell looks for system-wide extensions.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/gnome-shell/pellwick@morvane.com
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions COMPONENT pellwick)
