# The Wayland implementations. The wlroots screen copy runs over protocol code that wayland-scanner
# generates at build time from the XML in protocols/.

# pellwick_wayland_protocols(<library> <xml>...): a library of the generated C code of each
# protocol; its headers (<name>-client-protocol.h) are public to what links it.
function(pellwick_wayland_protocols library)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${library})
  set(sources)
  foreach(xml ${ARGN})
    get_filename_component(base ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${dir}/${base}-client-protocol.h ${dir}/${base}-protocol.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${base}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${base}-protocol.c
      DEPENDS ${xml}
      VERBATIM)
    list(APPEND sources ${dir}/${base}-client-protocol.h ${dir}/${base}-protocol.c)
  endforeach()
  add_library(${library} STATIC ${sources})
  target_include_directories(${library} PUBLIC ${dir})
  target_link_libraries(${library} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()

pellwick_wayland_protocols(pellwick_screencopy_protocol
  ${PROJECT_SOURCE_DIR}/protocols/wlr-screencopy-unstable-v1.xml)

add_library(pellwick_platform_wayland STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screen_capture_wlr.cpp)
target_link_libraries(pellwick_platform_wayland PUBLIC pellwick_platform pellwick_common
                      PRIVATE pellwick_platform_x11 pellwick_screencopy_protocol)
pellwick_warnings(pellwick_platform_wayland)

# The desktop portal (screenshots and their grant) and GNOME Shell's extension service: GDBus
# on the session bus.
add_library(pellwick_platform_portal STATIC
  ${CMAKE_CURRENT_LIST_DIR}/png_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_screenshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_extension_permission.cpp)
target_link_libraries(pellwick_platform_portal PUBLIC pellwick_platform pellwick_common
                      PRIVATE pellwick_glib_handle PkgConfig::GIO PkgConfig::PNG)
pellwick_warnings(pellwick_platform_portal)
