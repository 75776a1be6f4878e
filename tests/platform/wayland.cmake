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
