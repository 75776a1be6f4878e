# Owning handles for GLib resources (header only), for every library that holds GLib objects.
add_library(pellwick_glib_handle INTERFACE)
pellwick_module_headers(pellwick_glib_handle platform)
target_link_libraries(pellwick_glib_handle INTERFACE PkgConfig::GOBJECT)
