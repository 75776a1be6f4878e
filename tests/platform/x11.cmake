# The X11 layer: its pure parts as unit tests, the real thing under Xvfb as GUI tests.
pellwick_add_test(NAME platform_x11_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_text_test.cpp
                  LIBS pellwick_platform_x11)

pkg_check_modules(PELLWICK_X11_GUI_TESTS REQUIRED IMPORTED_TARGET x11 xtst libwebp)
pellwick_add_test(NAME platform_x11_gui_tests LABEL gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_gui_test.cpp
                  LIBS pellwick_platform_x11 pellwick_monitor PkgConfig::PELLWICK_X11_GUI_TESTS)
