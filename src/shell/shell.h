#pragma once
// The window shell as the core sees it: windows by label, events to every page and to the
// core's own listeners, the tray icon, main-thread tasks and the end of the process.
//
// The GTK implementation lives in this folder; tests use a fake. Nothing here names GTK.

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/image.h"
#include "common/result.h"

namespace pellwick::shell {

// Answers one command call exactly once; later answers are ignored. Any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(boost::json::value answer) = 0;
  virtual void reject(std::string error_text) = 0;
};

struct CommandCall {
  std::string name;
  boost::json::value args;   // as a rule an object; null when the page sent none
  std::string window_label;  // the calling window
  std::shared_ptr<Responder> responder;
};

// Returns false only when the name is no command of the core: the shell then rejects the call
// with "Command {name} not found". Runs on the main thread.
using CommandHandler = std::function<bool(CommandCall& call)>;

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// Listener of an event; runs on the main thread with the event's JSON payload.
using EventListener = std::function<void(const boost::json::value& payload)>;
using ListenerId = std::uint64_t;

// Hooks the core registers before the loop starts; all run on the main thread.
struct CloseRequest {
  std::string window_label;
  bool prevent = false;  // set to keep the window
};
struct ExitRequest {
  int code = 0;
  bool prevent = false;  // set to keep the program running
};
using CloseHook = std::function<void(CloseRequest& request)>;
using ExitHook = std::function<void(ExitRequest& request)>;
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread. Delivers the event to every window's page (hidden ones too) and to the core's
  // listeners of that name, on the main thread, in the order emitted. Fire and forget. A page
  // is given a "time-update" only when its text differs from the one it was given last, and a
  // page's new listener of it the latest text at once; with no listener of the core, an
  // unchanged text goes no further than the caller.
  virtual void emit(const std::string& event, boost::json::value payload) = 0;
  // Any thread. Registers a core listener for events of that name from any source.
  virtual ListenerId listen(const std::string& event, EventListener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Any thread; carried out on the main thread (posted when called elsewhere). Unknown labels
  // are ignored. The results are not reported: callers ignore them.
  virtual bool has_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;

  // Any thread. Replaces the tray menu whole (on a later turn of the main loop, so a menu
  // item's handler may call it) / the tray image. The image is copied.
  virtual void set_tray_menu(std::vector<TrayMenuItem> items) = 0;
  virtual void set_tray_image(const RgbaImage& image) = 0;
  // Any thread. Shows the timer text with the tray image: as the label beside it where the
  // panel shows labels, and as the icon's hover text. The image itself is not touched. A shell
  // without such a place ignores it.
  virtual void set_tray_text(const std::string& text) { (void)text; }

  // Main thread (from the setup hook). Creates the tray icon with its image, an empty menu and
  // the handler of menu items (called on the main thread with the item's id). Without a tray
  // host the icon is simply not seen; that is no error. An error means no icon could be built.
  virtual Status create_tray(const RgbaImage& image, TrayMenuHandler handler) = 0;

  // Any thread. The application data directory ($XDG_DATA_HOME/<identifier>); not created.
  virtual Result<std::string> app_data_dir() = 0;

  // Any thread. Runs `task` on the main thread later, one task at a time.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Any thread. Asks the event loop to end with `code`; the run-event hook may veto it.
  virtual void request_exit(int code) = 0;
  // Any thread. Ends the process at once with `code`; no hook runs.
  [[noreturn]] virtual void exit_process(int code) = 0;
};

}  // namespace pellwick::shell
