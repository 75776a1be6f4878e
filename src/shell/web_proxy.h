#pragma once
// The proxy the page's own requests take, decided in the program so that WebKit's network
// process is given explicit settings and never asks anyone else (in its sandbox it would ask
// the desktop portal before each connection, and a portal that hangs would hold the request).
// No GTK; any thread.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellwick::shell {

// The desktop's own proxy configuration (GNOME's org.gnome.system.proxy, as GLib reads it).
struct DesktopProxy {
  enum class Mode { none, manual, automatic };
  struct Server {
    std::string host;
    int port = 0;
  };
  Mode mode = Mode::none;
  Server http;
  Server https;
  Server socks;
  std::vector<std::string> ignore_hosts;
};

struct WebProxy {
  // True only where a proxy auto-configuration decides (it cannot be given as fixed settings):
  // WebKit then asks the system's resolver itself.
  bool use_system_resolver = false;
  // Fixed settings otherwise: the proxy for every other scheme ("direct://" for none), proxies
  // by scheme, and hosts that are always reached directly (loopback among them).
  std::string default_proxy = "direct://";
  std::vector<std::pair<std::string, std::string>> scheme_proxies;
  std::vector<std::string> ignore_hosts;
  bool operator==(const WebProxy&) const = default;
};

// Looks up an environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The environment wins when it names any proxy (http_proxy, https_proxy or HTTPS_PROXY,
// all_proxy or ALL_PROXY, with no_proxy or NO_PROXY; "*" there means no proxy at all), as it
// does for the core's own requests; else the desktop's configuration; else no proxy.
// Loopback (localhost, 127.0.0.0/8, ::1) is always reached directly.
WebProxy choose_web_proxy(const EnvironmentLookup& environment,
                          const std::optional<DesktopProxy>& desktop);

}  // namespace pellwick::shell
