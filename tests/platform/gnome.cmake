# The GNOME layer: its pure parts as unit tests; the real thing against a headless GNOME Shell.
pellwick_add_test(NAME platform_gnome_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gnome_test.cpp
                  LIBS pellwick_platform_gnome)

# One CTest test: the session script starts one headless GNOME Shell for all of its cases.
add_executable(platform_gnome_session_tests ${CMAKE_CURRENT_LIST_DIR}/gnome_session_test.cpp)
target_link_libraries(platform_gnome_session_tests PRIVATE pellwick_platform_gnome pellwick_monitor
                      GTest::gtest GTest::gtest_main)
target_include_directories(platform_gnome_session_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
pellwick_warnings(platform_gnome_session_tests)
add_test(NAME platform_gnome_session_tests
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/gnome_shell_session.sh
                 ${PROJECT_SOURCE_DIR}/assets/gnome-shell/pellwick@morvane.com
                 $<TARGET_FILE:platform_gnome_session_tests>)
set_tests_properties(platform_gnome_session_tests PROPERTIES LABELS gui TIMEOUT 900
                     SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
