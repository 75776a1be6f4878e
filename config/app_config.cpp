/*
 * Builds the program's startup configuration: its identity, a main window and two hidden prompt
 * windows, permissions, the window icon, the server address from a build-time macro and the page
 * origin chosen by PELLWICK_DEV_SERVER. server_root_of derives the server root from a URL.
 * use_server_url replaces the address and its root together, and only when is_allowed_server_url
 * accepts the address.
 */
#include "config/app_config.h"

#include <array>

#include "config/window_icon.h"

namespace pellwick::config {
namespace {

constexpr std::string_view kServerUrl = PELLWICK_SERVER_URL_VALUE;
#ifdef PELLWICK_DEV_SERVER
constexpr std::string_view kPageOrigin = "http://127.0.0.1:1420";
#else
constexpr std::string_view kPageOrigin = "app://localhost";
#endif

// The API base URL ends in "/v1"; the page's client prefixes its paths with "/v1" itself.
std::string server_root_of(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  constexpr std::string_view kApiPath = "/v1";
  if (url.size() >= kApiPath.size() && url.substr(url.size() - kApiPath.size()) == kApiPath) {
    url.remove_suffix(kApiPath.size());
  }
  return std::string(url);
}

}  // namespace

bool is_allowed_server_url(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  // HTTPS is accepted with any non-empty rest; only the exact lowercase scheme prefixes match.
  if (url.substr(0, kHttps.size()) == kHttps) return url.size() > kHttps.size();
  if (url.substr(0, kHttp.size()) != kHttp) return false;
  std::string_view rest = url.substr(kHttp.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets and may be followed only by a port, so "[::1]:3000"
  // yields host "[::1]".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else {
    // Other hosts lose the port at the first ':', so "localhost:8080" gives "localhost".
    host = host.substr(0, host.find(':'));
  }
  for (std::string_view loopback : {"127.0.0.1", "[::1]", "localhost"}) {
    if (host == loopback) return true;
  }
  return false;
}

AppConfig build_app_config() {
  AppConfig config;
  config.identity =
      Identity{"Pellwick", PELLWICK_VERSION_VALUE, "com.morvane.pellwick", "Pellwick Desktop App"};

  WindowConfig main_window{"main", "/", "Pellwick", 800, 600};
  WindowConfig idle_window{"idle", "/idle", "Idle Detection", 500, 400};
  WindowConfig quit_window{"quit", "/quit", "Pending Uploads", 400, 300};
  // The idle and quit prompts open centered, fixed in size, not closable and hidden until shown.
  for (WindowConfig* prompt : {&idle_window, &quit_window}) {
    prompt->center = true;
    prompt->resizable = false;
    prompt->minimizable = false;
    prompt->closable = false;
    prompt->visible = false;
  }
  config.windows = {std::move(main_window), std::move(idle_window), std::move(quit_window)};

  config.permissions = default_permission_table();
  config.window_icon = default_window_icon();
  config.server_url = std::string(kServerUrl);
  config.server_root = server_root_of(kServerUrl);
  config.page_origin = std::string(kPageOrigin);
  return config;
}

// A refused address leaves the config unchanged; an accepted one updates server_url and
// server_root together.
Status use_server_url(AppConfig& config, std::string_view url) {
  if (!is_allowed_server_url(url)) {
    return make_error("server address must be HTTPS unless its host is loopback: " +
                      std::string(url));
  }
  config.server_url = std::string(url);
  config.server_root = server_root_of(url);
  return ok_status();
}

}  // namespace pellwick::config
