# Monitoring: idle watcher, capture loop and encoder, activity loop.
pellwick_add_test(NAME monitor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshot_encoder_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/idle_watcher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/capture_loop_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/activity_loop_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loop_runner_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loop_starter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/booked_time_test.cpp
  LIBS pellwick_monitor PkgConfig::WEBP)
