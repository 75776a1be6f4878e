# Monitoring: the idle watcher, the screenshot capture loop and encoder, the activity loop.
add_library(pellwick_monitor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/activity_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idle_watcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loop_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loop_starter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitor_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot_encoder.cpp)
target_link_libraries(pellwick_monitor
  PUBLIC pellwick_tracker pellwick_common pellwick_platform Threads::Threads
  PRIVATE PkgConfig::WEBP)
pellwick_warnings(pellwick_monitor)
