# The Wayland layer against real compositors started headless by the tests themselves.
pellwick_add_test(NAME platform_wayland_gui_tests LABEL gui TIMEOUT 300
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_screenshot_gui_test.cpp
                  LIBS pellwick_platform_wayland pellwick_platform_portal pellwick_tracker
                       pellwick_monitor PkgConfig::WEBP)
target_compile_definitions(platform_wayland_gui_tests PRIVATE
                           PELLWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

pellwick_add_test(NAME platform_portal_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_file_test.cpp
                  LIBS pellwick_platform_portal PkgConfig::PNG)
