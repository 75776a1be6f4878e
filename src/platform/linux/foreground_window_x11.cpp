#include "platform/linux/foreground_window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "platform/linux/desktop_entry_index.h"
#include "platform/linux/process_executable.h"
#include "platform/linux/x11_display.h"

namespace pellwick::platform {
namespace {

// Longest title read from the server, in bytes: far beyond what kMaxTitleUnits keeps.
constexpr long kTitleReadLongs = 1024;  // 4 KiB

struct Property {
  Atom type = None;  // None: the window has no such property
  int format = 0;
  unsigned long count = 0;
  bool truncated = false;
  x11::XPtr<unsigned char> data;

  std::string_view bytes() const {
    if (format != 8 || !data) return {};
    return {reinterpret_cast<const char*>(data.get()), count};
  }
};

class X11ForegroundWindow final : public ForegroundWindow {
 public:
  X11ForegroundWindow()
      : display_(x11::open_x_display()),
        desktop_entries_(xdg_application_dirs(), executable_search_path()) {
    if (!display_) return;
    Display* d = display_.get();
    net_supporting_wm_check_ = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    net_active_window_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    net_wm_name_ = XInternAtom(d, "_NET_WM_NAME", False);
    net_wm_pid_ = XInternAtom(d, "_NET_WM_PID", False);
    utf8_string_ = XInternAtom(d, "UTF8_STRING", False);
    compound_text_ = XInternAtom(d, "COMPOUND_TEXT", False);
  }

  std::optional<WindowInfo> current() override {
    if (!display_) return std::nullopt;
    const auto window = foreground();
    if (!window) return std::nullopt;
    auto title = title_of(*window);
    if (!title) return std::nullopt;
    auto app_name = app_name_of(*window);
    if (!app_name) return std::nullopt;
    return WindowInfo{std::move(*app_name), truncate_to_utf16_units(*title, kMaxTitleUnits)};
  }

 private:
  // nullopt when the read fails (BadWindow and the like); a Property of type None when absent.
  std::optional<Property> read(Window window, Atom name, Atom type, long length_longs) {
    Property p;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_.get(), window, name, 0, length_longs, False,
                                          type, &p.type, &p.format, &p.count, &bytes_after, &data);
    p.data.reset(data);
    if (status != Success) return std::nullopt;
    p.truncated = bytes_after > 0;
    return p;
  }

  // A window property holding one window id: the id, None when absent, nullopt on a failure.
  std::optional<Window> read_window_id(Window window, Atom name) {
    const auto property = read(window, name, XA_WINDOW, 1);
    if (!property) return std::nullopt;
    if (property->type != XA_WINDOW || property->format != 32 || property->count != 1) {
      return Window{None};
    }
    // Format-32 data comes as an array of long whatever the width of long.
    return static_cast<Window>(*reinterpret_cast<const unsigned long*>(property->data.get()));
  }

  // An EWMH window manager runs when the root's _NET_SUPPORTING_WM_CHECK names a window that
  // names itself the same way; a manager that died leaves a stale id behind.
  bool window_manager_runs(Window root) {
    const auto check = read_window_id(root, net_supporting_wm_check_);
    if (!check || *check == None) return false;
    const auto self = read_window_id(*check, net_supporting_wm_check_);
    return self && *self == *check;
  }

  std::optional<Window> foreground() {
    Display* d = display_.get();
    const Window root = DefaultRootWindow(d);
    if (window_manager_runs(root)) {
      const auto active = read_window_id(root, net_active_window_);
      if (!active || *active == None) return std::nullopt;
      return *active;
    }
    // Without a window manager: the input focus, walked up to its top-level window.
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(d, &focus, &revert_to);
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    for (Window window = focus;;) {
      Window query_root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int child_count = 0;
      const Status ok = XQueryTree(d, window, &query_root, &parent, &children, &child_count);
      x11::XPtr<Window> owned_children(children);
      if (ok == 0 || parent == None) return std::nullopt;
      if (parent == query_root) return window;
      window = parent;
    }
  }

  std::optional<std::string> title_of(Window window) {
    const auto net_name = read(window, net_wm_name_, utf8_string_, kTitleReadLongs);
    if (!net_name) return std::nullopt;
    if (net_name->type == utf8_string_) {
      auto text = net_name->bytes();
      if (net_name->truncated) text = drop_incomplete_utf8_tail(text);
      if (is_valid_utf8(text)) return std::string(text);
    }
    const auto wm_name = read(window, XA_WM_NAME, AnyPropertyType, kTitleReadLongs);
    if (!wm_name) return std::nullopt;
    if (wm_name->type == None) return std::string();
    if (wm_name->type == XA_STRING) return latin1_to_utf8(wm_name->bytes());
    if (wm_name->type == utf8_string_) {
      auto text = wm_name->bytes();
      if (wm_name->truncated) text = drop_incomplete_utf8_tail(text);
      if (is_valid_utf8(text)) return std::string(text);
      return std::nullopt;
    }
    if (wm_name->type == compound_text_ && wm_name->format == 8) return from_compound(*wm_name);
    return std::nullopt;
  }

  std::optional<std::string> from_compound(const Property& property) {
    XTextProperty text{property.data.get(), property.type, property.format, property.count};
    char** list = nullptr;
    int count = 0;
    const int status = Xutf8TextPropertyToTextList(display_.get(), &text, &list, &count);
    if (status < Success || list == nullptr) return std::nullopt;
    std::string joined;
    for (int i = 0; i < count; ++i) joined += list[i];
    XFreeStringList(list);
    if (!is_valid_utf8(joined)) return std::nullopt;
    return joined;
  }

  std::optional<std::string> app_name_of(Window window) {
    const auto pid = read(window, net_wm_pid_, XA_CARDINAL, 1);
    if (!pid) return std::nullopt;
    if (pid->type == XA_CARDINAL && pid->format == 32 && pid->count == 1) {
      const auto value = *reinterpret_cast<const unsigned long*>(pid->data.get());
      if (auto name = app_name_of_process(value)) return name;
    }
    const auto wm_class = read(window, XA_WM_CLASS, XA_STRING, 256);
    if (!wm_class) return std::nullopt;
    // Two NUL-terminated strings: instance name, then class name.
    const auto bytes = wm_class->bytes();
    const auto instance = bytes.substr(0, bytes.find('\0'));
    std::string_view klass;
    if (instance.size() < bytes.size()) {
      klass = bytes.substr(instance.size() + 1);
      klass = klass.substr(0, klass.find('\0'));
    }
    const auto chosen = klass.empty() ? instance : klass;
    if (chosen.empty()) return std::nullopt;
    return latin1_to_utf8(chosen);
  }

  std::optional<std::string> app_name_of_process(unsigned long pid) {
    const std::optional<std::filesystem::path> found = process_executable(pid);
    if (!found) return std::nullopt;
    const std::filesystem::path& executable = *found;
    if (auto name = desktop_entries_.name_for(executable)) return name;
    std::string stem = executable.stem().string();
    if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
    return stem;
  }

  x11::DisplayPtr display_;
  DesktopEntryIndex desktop_entries_;
  Atom net_supporting_wm_check_ = None;
  Atom net_active_window_ = None;
  Atom net_wm_name_ = None;
  Atom net_wm_pid_ = None;
  Atom utf8_string_ = None;
  Atom compound_text_ = None;
};

}  // namespace

std::unique_ptr<ForegroundWindow> make_x11_foreground_window() {
  return std::make_unique<X11ForegroundWindow>();
}

}  // namespace pellwick::platform
