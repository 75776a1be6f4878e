#pragma once
// Gives WebKit's network process the proxy the program decided (web_proxy.h), from the
// environment and GNOME's proxy settings. Internal; main thread, before the first page loads.

#include <webkit2/webkit2.h>

#include <optional>

#include "platform/linux/glib_handle.h"
#include "shell/web_proxy.h"

namespace pellwick::shell {

// GNOME's proxy configuration, or nothing where its settings schema is not installed.
std::optional<DesktopProxy> read_desktop_proxy();

// Sets `proxy` on the context's website data manager: fixed settings, or the system's resolver
// where a proxy auto-configuration decides. With fixed settings, WebKit's sandboxed processes
// are also kept from GLib's portal resolver (GIO_USE_PROXY_RESOLVER, unless the user set it),
// so call it before the first view is built and before any thread of the program that reads
// the environment starts.
void apply_web_proxy(WebKitWebContext* context, const WebProxy& proxy);

// Sets the environment variable `name` to `value` for the processes WebKit starts, unless the
// user set it; what was set is remembered for user_launch_context. Main thread, before any
// thread of the program that reads the environment starts.
void set_for_web_processes(const char* name, const char* value);

// A launch context for programs started for the user (a link opened in the browser): their
// environment lacks what set_for_web_processes set, so that they resolve proxies and watch
// power profiles as the desktop does. Main thread.
platform::GObjectPtr<GAppLaunchContext> user_launch_context();

}  // namespace pellwick::shell
