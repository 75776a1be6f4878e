#pragma once
// The program's compiled configuration: identity, the three windows, the permission table and
// the server address. Built once at start-up by build_app_config(); nothing changes it later
// and nothing reads a configuration file at run time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/image.h"
#include "common/result.h"
#include "config/permissions.h"

namespace pellwick::config {

struct Identity {
  std::string product_name;  // "Pellwick": title of window `main`
  std::string version;       // "0.1.0"
  std::string identifier;    // "com.morvane.pellwick": names the data and runtime directories
  std::string description;   // "Pellwick Desktop App"
};

// One window of the shell. Settings not listed here are the same for every window: decorated,
// maximizable, focused when shown, listed in the taskbar, no fixed position or size limits.
struct WindowConfig {
  std::string label;  // `main`, `idle`, `quit`: how the core addresses the window
  std::string url;    // route of the page, e.g. "/idle"
  std::string title;
  int width = 800;  // logical pixels of the inner area
  int height = 600;
  bool center = false;
  bool resizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;  // shown when the loop starts
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;  // in creation order
  PermissionTable permissions;
  RgbaImage window_icon;    // 32 x 32, given to every window
  std::string server_url;   // the API base URL, e.g. "http://127.0.0.1:8787/v1"
  std::string server_root;  // server_url without its "/v1" path: what the page's client uses
  std::string page_origin;  // where the windows load the page from: "app://localhost" or,
                            // in a development build, the development server's origin
  // Started at login: the main window starts hidden, and is shown when no tray host has
  // taken the icon `tray_host_wait_ms` after the start (a panel started in the same login
  // gets that long to appear).
  bool start_in_tray = false;
  int tray_host_wait_ms = 10000;
  // The hidden windows' pages load once the shown page reports its first picture drawn; one
  // that reports nothing holds them back this long after its document has loaded.
  int hidden_pages_wait_ms = 3000;
};

// Builds the configuration. Any thread; all inputs are compile-time constants, so it does not
// fail (a server address that breaks the HTTPS rule is already refused when CMake configures).
AppConfig build_app_config();

// True when `url` is acceptable as the server address: HTTPS, or plain HTTP to a loopback host
// (127.0.0.1, ::1, localhost).
bool is_allowed_server_url(std::string_view url);

// Points `config` at another API base URL (server_url and server_root together). Only a test
// build calls it, with the address its test chose for this run. An error, and `config`
// unchanged, when `url` breaks the rule of is_allowed_server_url.
Status use_server_url(AppConfig& config, std::string_view url);

}  // namespace pellwick::config
