/*
 * Reads GNOME's proxy settings from GSettings into a DesktopProxy and hands a chosen WebProxy to
 * the web context's website data manager. With fixed settings, apply_web_proxy also sets
 * GIO_USE_PROXY_RESOLVER through set_for_web_processes, which records each variable it sets in a
 * process-wide list. user_launch_context reads that list back and unsets those names for programs
 * started for the user, so it only reflects variables set before it is called. Everything here
 * runs on the main thread.
 */
#include "shell/web_proxy_settings.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/linux/glib_handle.h"

namespace pellwick::shell {
namespace {

// The variables set_for_web_processes set; main thread.
std::vector<std::string>& set_for_web_only() {
  // Grows only; set_for_web_processes appends a name just when it set the variable itself.
  static std::vector<std::string> names;
  return names;
}

using SchemaPtr = platform::GlibHandle<GSettingsSchema, g_settings_schema_unref>;
using StrvPtr = platform::GlibHandle<gchar*, g_strfreev>;
using ProxySettingsPtr =
    platform::GlibHandle<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>;

// Gives nullptr when there is no default schema source or the id is not installed; looking the
// schema up first (recursively) matters because g_settings_new aborts the process on an unknown
// schema.
platform::GObjectPtr<GSettings> open_settings(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  SchemaPtr schema(g_settings_schema_source_lookup(source, id, TRUE));
  if (!schema) return nullptr;
  return platform::GObjectPtr<GSettings>(g_settings_new_full(schema.get(), nullptr, nullptr));
}

// A missing schema leaves the server empty: host "" and port 0.
DesktopProxy::Server read_server(const char* id) {
  DesktopProxy::Server server;
  platform::GObjectPtr<GSettings> settings = open_settings(id);
  if (!settings) return server;
  platform::GCharPtr host(g_settings_get_string(settings.get(), "host"));
  server.host = host ? host.get() : "";
  server.port = g_settings_get_int(settings.get(), "port");
  return server;
}

}  // namespace

std::optional<DesktopProxy> read_desktop_proxy() {
  platform::GObjectPtr<GSettings> settings = open_settings("org.gnome.system.proxy");
  if (!settings) return std::nullopt;
  DesktopProxy proxy;
  // Any other mode text, GNOME's "none" among them, leaves Mode::none.
  platform::GCharPtr mode(g_settings_get_string(settings.get(), "mode"));
  const std::string mode_text = mode ? mode.get() : "";
  if (mode_text == "manual") proxy.mode = DesktopProxy::Mode::manual;
  if (mode_text == "auto") proxy.mode = DesktopProxy::Mode::automatic;
  // Read in every mode; the strv is null-terminated and freed by StrvPtr.
  StrvPtr ignore(g_settings_get_strv(settings.get(), "ignore-hosts"));
  for (gchar** host = ignore.get(); host && *host; ++host) proxy.ignore_hosts.emplace_back(*host);
  // Servers are read only in manual mode; for none and automatic they stay empty.
  if (proxy.mode == DesktopProxy::Mode::manual) {
    proxy.http = read_server("org.gnome.system.proxy.http");
    proxy.https = read_server("org.gnome.system.proxy.https");
    proxy.socks = read_server("org.gnome.system.proxy.socks");
  }
  return proxy;
}

void apply_web_proxy(WebKitWebContext* context, const WebProxy& proxy) {
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  // Default mode with null settings lets WebKit consult the system's resolver itself.
  if (proxy.use_system_resolver) {
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    return;
  }
  // Fixed settings cover the page's requests. GLib's own default resolver in WebKit's sandboxed
  // processes would still be the desktop portal's, which waits for the portal's answer when it
  // starts (25 s where the portal is silent) and asks it again for each lookup: they get the
  // direct one instead. Set before WebKit starts those processes; a choice the user made stays.
  set_for_web_processes("GIO_USE_PROXY_RESOLVER", "dummy");
  // WebKit takes a null-terminated array; the pointers refer to proxy's strings, which outlive the
  // call. An empty ignore list gives an array holding only nullptr.
  std::vector<const char*> ignore;
  for (const std::string& host : proxy.ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  ProxySettingsPtr settings(
      webkit_network_proxy_settings_new(proxy.default_proxy.c_str(), ignore.data()));
  // Each pair maps one scheme (for example "https") to its proxy URI.
  for (const auto& [scheme, uri] : proxy.scheme_proxies) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings.get(), scheme.c_str(), uri.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings.get());
}

void set_for_web_processes(const char* name, const char* value) {
  // Any value already present, even an empty one, is left alone and not recorded.
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  set_for_web_only().emplace_back(name);
}

// Each recorded name is unset in the context's environment only, so a launched program gets the
// environment the user started this one with.
platform::GObjectPtr<GAppLaunchContext> user_launch_context() {
  platform::GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const std::string& name : set_for_web_only()) {
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  return context;
}

}  // namespace pellwick::shell
