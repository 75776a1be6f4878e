# The tracker core: timer control, timer tick, command handler, and the tray's menu and time
# (src/tray), which start and stop the timer and follow its text.

# Commands, timer control, timer tick, tray menu, exit handling.
add_library(pellwick_tracker STATIC
  app.cpp
  app_database.cpp
  command_args.cpp
  command_handler.cpp
  exit_handling.cpp
  kept_database.cpp
  permission_commands.cpp
  timer_control.cpp
  tracking.cpp
  timer_text.cpp
  timer_tick.cpp
  ${PROJECT_SOURCE_DIR}/src/tray/tray_menu.cpp
  ${PROJECT_SOURCE_DIR}/src/tray/tray_start.cpp
  ${PROJECT_SOURCE_DIR}/src/tray/tray_time.cpp)
pellwick_module_headers(pellwick_tracker tracker)
target_link_libraries(pellwick_tracker PUBLIC pellwick_app_state pellwick_shell_api pellwick_store
                      pellwick_records pellwick_tray_image pellwick_platform Boost::json
                      Threads::Threads)
pellwick_warnings(pellwick_tracker)
