# The X11 implementations of the idle source, the foreground window and the screen capture.
add_library(pellwick_platform_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idle_source_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/foreground_window_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_capture_x11.cpp)
target_link_libraries(pellwick_platform_x11 PUBLIC pellwick_platform pellwick_common
                      pellwick_desktop_entries
                      PRIVATE PkgConfig::X11 PkgConfig::XSS PkgConfig::XRANDR PkgConfig::XEXT
                              PkgConfig::XI)
pellwick_warnings(pellwick_platform_x11)
