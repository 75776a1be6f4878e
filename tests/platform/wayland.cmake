# The platform choice and the Wayland layer's pure parts as unit tests.
pellwick_add_test(NAME platform_choice_tests
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_choice_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/idle_reports_test.cpp
                  LIBS pellwick_platform_choice pellwick_monitor)

# The Wayland layer against real compositors started headless by the test (labelled gui: they
# run one at a time, beside the other display tests).
pellwick_add_test(NAME platform_wayland_gui_tests LABEL gui TIMEOUT 600
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_sway_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/wayland_kwin_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/headless_compositor.cpp
                  LIBS pellwick_platform_choice pellwick_monitor PkgConfig::WAYLAND_CLIENT
                       PkgConfig::GIO)

# Screenshots and their permissions on headless sway and GNOME Shell, and the portal's pictures.
pellwick_add_test(NAME platform_wayland_screenshot_tests LABEL gui TIMEOUT 300
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_screenshot_gui_test.cpp
                  LIBS pellwick_platform_wayland pellwick_platform_portal pellwick_tracker
                       pellwick_monitor PkgConfig::WEBP)
target_compile_definitions(platform_wayland_screenshot_tests PRIVATE
                           PELLWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# KWin's screenshot interface: the call, the pipe and the picture, against a service at KWin's
# name on a private bus, through to a stored screenshot.
pellwick_add_test(NAME platform_kwin_screenshot_tests
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kwin_screenshot_test.cpp
                  LIBS pellwick_platform_kde pellwick_platform_portal pellwick_tracker
                       pellwick_monitor PkgConfig::WEBP PkgConfig::GIO)

pellwick_add_test(NAME platform_portal_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_file_test.cpp
                  LIBS pellwick_platform_portal PkgConfig::PNG)
