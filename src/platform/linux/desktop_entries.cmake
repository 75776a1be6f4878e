# The index of installed desktop entries and the executable of a process: how every desktop's
# layer names a window's application.
add_library(pellwick_desktop_entries STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktop_entry_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_executable.cpp)
target_link_libraries(pellwick_desktop_entries PUBLIC pellwick_platform pellwick_common)
pellwick_warnings(pellwick_desktop_entries)
