#pragma once
// Hooks into the running GTK shell for tests and benchmarks only; the program never links them.
// Every function blocks until the main thread has done the work, so none may be called on the
// main thread itself. They act on the shell that run_gtk_shell is running.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pellwick::shell::testing {

// Runs `body` as the body of an async function in the page of window `label` and returns its
// awaited result as JSON text; a thrown or rejected value comes back as the error text.
Result<std::string> evaluate(std::string_view label, std::string_view body,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Loads `html` into window `label` as if it came from `base_uri`, past the navigation policy
// (to play a page of another origin).
Status load_foreign_html(std::string_view label, std::string_view html, std::string_view base_uri);
// Loads `path` of the page's own origin into window `label`.
Status load_route(std::string_view label, std::string_view path);

// The address window `label`'s view loads or shows; empty while it has been given none.
std::string page_uri(std::string_view label);

bool is_visible(std::string_view label);
// Whether window `label` exists and is minimised.
bool is_iconified(std::string_view label);
// The X11 window id of window `label`'s toplevel; 0 when it has none (not realized, gone).
unsigned long x_window_id(std::string_view label);
// Asks to close window `label` as its title bar's close button does.
Status request_close(std::string_view label);

// The file of the tray icon's square of `size` pixels (one of kTrayIconSizes) as hosts are
// shown it now; empty without a tray icon.
std::string tray_icon_path(std::uint32_t size);
// Runs the tray menu item `id` as a click does; the labels of the menu's items.
Status activate_tray_item(std::string_view id);
std::vector<std::string> tray_menu_texts();
// The same, called on the main thread itself (from a tray item's handler).
std::vector<std::string> tray_menu_texts_here();
// Makes the shell take `host` as the answer whether a tray host shows the icon (the test
// display has none); nullopt asks the tray again.
void pretend_tray_host(std::optional<bool> host);
// The text the tray icon carries beside its image; empty without a tray icon.
std::string tray_text();
// The tooltip of the embedded-tray icon that the tray falls back to without a StatusNotifier
// watcher; nothing while there is none.
std::optional<std::string> tray_fallback_tooltip();
// Whether the tray's indicator names a theme folder, and whether GTK's default icon theme finds
// the icon's image, while the embedded-tray icon exists; nothing while there is none.
struct TrayFallbackTheme {
  bool indicator_has_folder = false;
  bool image_found = false;
};
std::optional<TrayFallbackTheme> tray_fallback_theme();

// From the start of main, before GTK starts: counts every GLib critical and warning that any
// library of the process writes (they are still written). Any thread, no main loop needed.
void count_glib_warnings();
std::uint64_t glib_warnings();

// Bridge messages refused so far (wrong origin or malformed).
std::uint64_t refused_messages();
// Navigations away from the page and new windows that window `label` refused so far; 0 when
// there is no such window.
std::uint64_t refused_navigations(std::string_view label);

}  // namespace pellwick::shell::testing
