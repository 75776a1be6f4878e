# The platform choice and the Wayland layer's pure parts as unit tests.
pellwick_add_test(NAME platform_choice_tests
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_choice_test.cpp
                  LIBS pellwick_platform_choice)
