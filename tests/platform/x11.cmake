# The X11 layer: its pure parts as unit tests, the real thing under Xvfb as GUI tests.
pellwick_add_test(NAME platform_x11_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_text_test.cpp
                  LIBS pellwick_platform_x11)

pellwick_add_test(NAME platform_x11_gui_tests LABEL gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_gui_test.cpp
                  LIBS pellwick_platform_x11 pellwick_monitor PkgConfig::X11 PkgConfig::XTST
                       PkgConfig::XSS PkgConfig::WEBP)
