#pragma once
// Owning handles for GLib resources: std::unique_ptr with the function that releases them.
// Header only; shared by every module that holds GLib objects (the shell, the Secret Service
// token protector). A handle may be used on any thread the object itself may be used on;
// dropping a null handle releases nothing.

#include <glib-object.h>

#include <memory>

namespace pellwick::platform {

// Releases a pointer with `Release` (g_free, g_object_unref, g_error_free, ...).
template <auto Release>
struct GlibRelease {
  template <typename T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

// Owns a `T*` released by `Release`, e.g. GlibHandle<gchar, secret_password_free>.
template <typename T, auto Release>
using GlibHandle = std::unique_ptr<T, GlibRelease<Release>>;

// A reference to a GObject or any type derived from it (GApplication, GdkPixbuf, ...).
template <typename T>
using GObjectPtr = GlibHandle<T, g_object_unref>;
// Text (or other memory) allocated with g_malloc.
using GCharPtr = GlibHandle<gchar, g_free>;
using GErrorPtr = GlibHandle<GError, g_error_free>;
using GBytesPtr = GlibHandle<GBytes, g_bytes_unref>;

}  // namespace pellwick::platform
