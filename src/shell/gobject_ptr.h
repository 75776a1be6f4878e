/*
 * Deleters let std::unique_ptr free GLib memory and drop GObject, GError and GBytes references
 * with the matching GLib call when the handle goes out of scope or is reset.
 */
#pragma once
// Owning handles for the GLib objects the shell keeps. Internal to src/shell/.

#include <glib-object.h>

#include <memory>

namespace pellwick::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// The handle owns one reference that already exists and adds none of its own.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace pellwick::shell
