# The tracker core: tray icon image, tray menu, timer control, timer tick, command handler.

# Built-in inputs of the tray icon, compiled in as byte arrays.
function(pellwick_tracker_embed_bytes name input output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
            -DHEADER=tracker/tray_assets.h -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/bytes_to_cpp.cmake
    DEPENDS ${input} ${CMAKE_CURRENT_SOURCE_DIR}/tools/bytes_to_cpp.cmake
    COMMENT "Embedding ${input}" VERBATIM)
endfunction()
pellwick_tracker_embed_bytes(tray_font_bytes ${PROJECT_SOURCE_DIR}/assets/fonts/Roboto-Regular.ttf
                             ${CMAKE_CURRENT_BINARY_DIR}/tray_font_bytes.cpp)
pellwick_tracker_embed_bytes(tray_logo_png ${PROJECT_SOURCE_DIR}/assets/icons/logo-32.png
                             ${CMAKE_CURRENT_BINARY_DIR}/tray_logo_png.cpp)

add_library(pellwick_tray_image STATIC
  tray_image.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/tray_font_bytes.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/tray_logo_png.cpp)
pellwick_module_headers(pellwick_tray_image tracker)
target_link_libraries(pellwick_tray_image PUBLIC pellwick_common
                      PRIVATE PkgConfig::FREETYPE PkgConfig::PNG)
pellwick_warnings(pellwick_tray_image)

# Commands, timer control, timer tick, tray menu, exit handling.
add_library(pellwick_tracker STATIC
  app.cpp
  command_args.cpp
  command_handler.cpp
  exit_handling.cpp
  kept_database.cpp
  permission_commands.cpp
  timer_control.cpp
  tracking.cpp
  timer_text.cpp
  timer_tick.cpp
  tray_menu.cpp)
pellwick_module_headers(pellwick_tracker tracker)
target_link_libraries(pellwick_tracker PUBLIC pellwick_app_state pellwick_shell_api pellwick_store
                      pellwick_records pellwick_tray_image pellwick_platform Boost::json
                      Threads::Threads)
pellwick_warnings(pellwick_tracker)
