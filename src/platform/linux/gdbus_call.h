#pragma once
// A blocking method call on a GDBus connection, with owning handles for what it returns.

#include <gio/gio.h>

#include <string>

#include "common/result.h"
#include "platform/linux/glib_handle.h"

namespace pellwick::platform {

using GVariantPtr = GlibHandle<GVariant, g_variant_unref>;
using GMainContextPtr = GlibHandle<GMainContext, g_main_context_unref>;

struct DbusMethod {
  const char* destination;
  const char* path;
  const char* interface;
  const char* method;
};

// Calls `method` with `parameters` (floating references are sunk; null for none) and waits at
// most `timeout_ms` for the answer, whose type must be `reply_type` (e.g. "(t)"). Any thread the
// connection may be used on (GDBus connections are thread-safe); it iterates no main context.
// The error text is the method's name and GLib's message, without the D-Bus error name.
Result<GVariantPtr> call_dbus(GDBusConnection* connection, const DbusMethod& method,
                              GVariant* parameters, const char* reply_type, int timeout_ms);

// A new private connection to the session bus (not the process's shared one), so that its
// signals can be dispatched on the calling thread's own context. Its signal subscriptions run
// in the thread-default main context current when they are made.
Result<GObjectPtr<GDBusConnection>> open_private_session_bus();

}  // namespace pellwick::platform
