#pragma once
// The page bridge: the page's calls come in as script messages of the windows (commands for
// the core, event listen/unlisten, window operations), answers and events go out as function
// calls in the pages, and the core's own listeners receive the events too. Internal to
// src/shell/; main thread only, except listen, unlisten and refused_messages (any thread).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <boost/json/value.hpp>

#include "config/app_config.h"
#include "shell/gtk_shell.h"
#include "shell/shell.h"
#include "shell/shell_windows.h"
#include "shell/state_events.h"
#include "shell/web_window.h"

namespace pellwick::shell {

class PageResponder;

class PageBridge {
 public:
  // `config` (permission table), `hooks` (commands) and `windows` outlive the bridge, which
  // lives as long as the shell: until the core's threads, whose answers may still be on their
  // way, have ended.
  PageBridge(const config::AppConfig& config, const ShellHooks& hooks, ShellWindows& windows);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Held by the bridge script in each view's top frame only; messages without it are dropped.
  const std::string& key() const { return bridge_key_; }

  // One script message of `window`'s page.
  void on_message(WebWindow& window, const std::string& text);
  // Delivers one answer to the page call `id` of the document `generation` in window `label`;
  // dropped when that document is gone.
  void deliver_answer(const std::string& label, std::uint64_t generation, std::int64_t id, bool ok,
                      const boost::json::value& value);
  // `event` to every page that listens to it and to every listener of the core; a state event
  // (see page_bridge.cpp) reaches a page only when its payload changed, and its latest payload
  // goes to a page's new listener of it at once. A held event (the idle
  // prompt's "idle_ended") that finds a window's page not listening waits, latest payload only,
  // for that window's page to listen to it.
  void deliver_event(const std::string& event, const boost::json::value& payload);
  // Any thread, before the event is carried to the main thread for deliver_event: false for a
  // state event whose payload is the one passed last while no listener of the core wants it
  // (the pages have it, or are handed it when they listen).
  bool worth_delivering(const std::string& event, const boost::json::value& payload);
  // The window `label` was hidden by the core: what waits for its page is moot.
  void drop_held_events(const std::string& label);

  ListenerId listen(const std::string& event, EventListener listener);
  void unlisten(ListenerId id);

  // Messages refused so far (wrong origin, malformed, without the key).
  std::uint64_t refused_messages() const { return refused_messages_.load(); }

 private:
  void handle_window_call(WebWindow& window, const std::string& name,
                          const boost::json::value& args, PageResponder& responder);
  // Gives the page's new listener of `event` the payload held for its window, if any.
  void hand_held_event(WebWindow& window, const std::string& event);
  // Gives the page's new listener of the state event `event` its latest payload, if any.
  void hand_latest_state(WebWindow& window, const std::string& event);

  const config::AppConfig& config_;
  const ShellHooks& hooks_;
  ShellWindows& windows_;
  const std::string bridge_key_;

  std::mutex listeners_mutex_;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners_;
  ListenerId last_listener_ = 0;

  std::atomic<std::uint64_t> refused_messages_{0};
  StateEventGate state_gate_;

  // Main thread: window label -> held event -> payload (JSON text) waiting for its page.
  std::map<std::string, std::map<std::string, std::string>> held_;
  // Main thread: state event -> its latest payload (JSON text).
  std::map<std::string, std::string> latest_state_;
};

}  // namespace pellwick::shell
