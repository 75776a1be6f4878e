pellwick_add_test(NAME tray_icon_tests SOURCES tray_icon_test.cpp tray_icon_golden_test.cpp LIBS pellwick_tray_icon)
pellwick_add_test(NAME tracker_core_tests
  SOURCES timer_control_test.cpp timer_tick_test.cpp command_handler_test.cpp tray_menu_test.cpp
          permission_commands_test.cpp
  LIBS pellwick_tracker)
