pellwick_add_test(NAME tracker_core_tests
  SOURCES timer_control_test.cpp timer_tick_test.cpp command_handler_test.cpp
          permission_commands_test.cpp rebuilt_tables_test.cpp
          store_query_plans_test.cpp
  LIBS pellwick_tracker)
