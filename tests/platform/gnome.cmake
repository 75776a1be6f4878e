# The GNOME layer: its pure parts as unit tests; the real thing against a headless GNOME Shell.
pellwick_add_test(NAME platform_gnome_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gnome_test.cpp
                  LIBS pellwick_platform_gnome)
