#include "shell/shell_windows.h"

#include <algorithm>
#include <exception>

#include <glib.h>

#include "common/diagnostics.h"
#include "shell/main_thread.h"

namespace pellwick::shell {

void ShellWindows::create_all(const ViewSetup& view_setup, WindowEvents events) {
  view_setup_ = view_setup;
  window_events_ = std::move(events);
  // A shown page that never reports its first picture (a script failure) holds the hidden
  // pages back only for a bounded time.
  auto load_finished = std::move(window_events_.load_finished);
  window_events_.load_finished = [this, load_finished](WebWindow& window) {
    if (window.visible() && !deferred_limit_started_) {
      deferred_limit_started_ = true;
      g_timeout_add(
          static_cast<guint>(std::max(0, config_.hidden_pages_wait_ms)),
          [](gpointer self) -> gboolean {
            static_cast<ShellWindows*>(self)->load_deferred_routes();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    if (load_finished) load_finished(window);
  };
  const bool any_shown_at_start =
      std::any_of(config_.windows.begin(), config_.windows.end(),
                  [](const config::WindowConfig& window_config) { return window_config.visible; });
  for (const config::WindowConfig& window_config : config_.windows) {
    const RouteLoad route_load =
        any_shown_at_start && !window_config.visible ? RouteLoad::deferred : RouteLoad::now;
    create_window(window_config.label, route_load);
    std::lock_guard lock(labels_mutex_);
    labels_.insert(window_config.label);
  }
}

void ShellWindows::on_page_ready(WebWindow& window) {
  if (window.visible()) load_deferred_routes();
}

void ShellWindows::load_deferred_routes() {
  for (const auto& window : windows_) window->load_deferred_route();
}

WebWindow* ShellWindows::create_window(const std::string& label, RouteLoad route_load) {
  for (const config::WindowConfig& window_config : config_.windows) {
    if (window_config.label != label) continue;
    // All windows share one web process: a new view is related to any live one.
    ViewSetup setup = view_setup_;
    setup.related_view = nullptr;
    for (const auto& window : windows_) {
      if (window->alive()) {
        setup.related_view = window->view();
        break;
      }
    }
    windows_.push_back(
        std::make_unique<WebWindow>(window_config, setup, window_events_, route_load));
    return windows_.back().get();
  }
  return nullptr;
}

WebWindow* ShellWindows::find_window(std::string_view label) {
  for (const auto& window : windows_) {
    if (window->alive() && window->label() == label) return window.get();
  }
  return nullptr;
}

bool ShellWindows::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.find(label) != labels_.end();
}

void ShellWindows::show(const std::string& label) {
  WebWindow* window = find_window(label);
  // A window destroyed from outside comes back from its configuration.
  if (!window && has_window(label)) window = create_window(label);
  if (window) window->show();
}

void ShellWindows::hide(const std::string& label) {
  WebWindow* window = find_window(label);
  if (!window) return;
  if (label == closing_label_ && minimise_instead_of_hide(*window)) {
    window->iconify();
  } else {
    window->hide();
  }
}

void ShellWindows::focus(const std::string& label) {
  if (WebWindow* window = find_window(label)) window->focus();
}

void ShellWindows::on_close_request(WebWindow& window) {
  CloseRequest request{window.label(), false};
  const std::string label = window.label();
  if (hooks_.on_close) {
    // The hook hides the window through hide_window, which minimises it instead where that is
    // due (see minimise_instead_of_hide).
    closing_label_ = label;
    try {
      hooks_.on_close(request);
    } catch (const std::exception& e) {
      diagnostics()->err(std::string("close hook failed: ") + e.what());
    } catch (...) {
      diagnostics()->err("close hook failed");
    }
    closing_label_.clear();
  }
  // Windows live until the process ends: a close that nobody kept still only hides.
  if (request.prevent) return;
  WebWindow* live = find_window(label);
  if (!live) return;
  if (minimise_instead_of_hide(*live)) {
    live->iconify();
  } else {
    live->hide();
  }
}

bool ShellWindows::minimise_instead_of_hide(const WebWindow& window) const {
  // Without a tray host nothing could show a hidden window again.
  const bool host = tray_host_for_testing_.value_or(tray_.has_host());
  if (host) return false;
  for (const config::WindowConfig& window_config : config_.windows) {
    if (window_config.label == window.label()) return window_config.minimizable;
  }
  return false;
}

void ShellWindows::on_window_destroyed(WebWindow& window) {
  // The window is spent; the object goes outside GTK's destroy. Its label stays known: the
  // next show builds the window anew. A shown window destroyed before its page loaded no
  // longer holds back the hidden windows' pages.
  post_main_task([this, spent = &window] {
    load_deferred_routes();
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->get() == spent) {
        windows_.erase(it);
        break;
      }
    }
  });
}

void ShellWindows::remove(const std::string& label) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if ((*it)->label() != label) continue;
    {
      std::lock_guard lock(labels_mutex_);
      labels_.erase(label);
    }
    windows_.erase(it);
    break;
  }
  load_deferred_routes();
}

void ShellWindows::clear() {
  {
    std::lock_guard lock(labels_mutex_);
    labels_.clear();
  }
  windows_.clear();
}

}  // namespace pellwick::shell
