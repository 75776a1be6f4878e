#include "shell/page_bridge.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <exception>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/main_thread.h"
#include "shell/state_events.h"

namespace pellwick::shell {

// Answers one page call; the first answer wins, from any thread.
class PageResponder final : public Responder {
 public:
  PageResponder(PageBridge* bridge, std::string label, std::uint64_t generation, std::int64_t id)
      : bridge_(bridge), label_(std::move(label)), generation_(generation), id_(id) {}

  void resolve(boost::json::value answer) override { send(true, std::move(answer)); }
  void reject(std::string error_text) override {
    send(false, boost::json::value(boost::json::string(error_text)));
  }

 private:
  void send(bool ok, boost::json::value value) {
    if (answered_.exchange(true)) return;
    if (on_main_thread()) {
      bridge_->deliver_answer(label_, generation_, id_, ok, value);
      return;
    }
    post_main_task(
        [bridge = bridge_, label = label_, generation = generation_, id = id_, ok,
         value = std::move(value)] { bridge->deliver_answer(label, generation, id, ok, value); });
  }

  PageBridge* const bridge_;
  const std::string label_;
  const std::uint64_t generation_;
  const std::int64_t id_;
  std::atomic<bool> answered_{false};
};

namespace {

// A state event (state_events.h) reaches a page only when its payload changed: the page's
// listeners keep the latest value, so the same one again would change nothing there, while the
// script run that delivers it would wake the page. A page's new listener is handed the latest
// value at once, so that a page that starts shows the state without waiting for the next one.

// Events that a window's page needs even when they come before it listens: the core shows the
// idle prompt and reports the pause at once, while the window's page may still be loading (a
// window built anew after an outside destroy, or a hidden window whose load was deferred). The
// latest payload waits for the window's page and goes to its first listener of the event.
constexpr std::string_view kHeldEvents[] = {"idle_ended"};

bool is_held_event(std::string_view event) {
  return std::find(std::begin(kHeldEvents), std::end(kHeldEvents), event) != std::end(kHeldEvents);
}

void dispatch_to_page(WebWindow& window, const std::string& event, const std::string& json);

// The web view passes strings and numbers as function arguments, not booleans.
constexpr char kAnswerBody[] =
    "const b = window.__PELLWICK__; if (b) b.__answer(id, outcome === 'resolve', json);";
constexpr char kDispatchBody[] = "const b = window.__PELLWICK__; if (b) b.__dispatch(name, json);";

// Calls `body` in the view's page with the named string/number/boolean arguments. The result
// is not awaited: a page that went away simply never sees the call.
void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

GVariant* page_arguments(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : entries) g_variant_builder_add(&builder, "{sv}", name, value);
  return g_variant_builder_end(&builder);
}

void dispatch_to_page(WebWindow& window, const std::string& event, const std::string& json) {
  call_page(window.view(), kDispatchBody,
            page_arguments({{"name", g_variant_new_string(event.c_str())},
                            {"json", g_variant_new_string(json.c_str())}}));
}

}  // namespace

PageBridge::PageBridge(const config::AppConfig& config, const ShellHooks& hooks,
                       ShellWindows& windows)
    : config_(config), hooks_(hooks), windows_(windows), bridge_key_(make_bridge_key()) {}

void PageBridge::on_message(WebWindow& window, const std::string& text) {
  if (!window.shows_page()) {
    refused_messages_.fetch_add(1);
    return;
  }
  auto parsed = parse_bridge_message(text);
  if (auto* bad = std::get_if<BadMessage>(&parsed)) {
    refused_messages_.fetch_add(1);
    // Only the bridge's own calls are answered: an answer to another frame's id would settle
    // a call of the page that it never made.
    if (bad->id && bad->key == bridge_key_) {
      PageResponder(this, window.label(), window.generation(), *bad->id).reject(bad->reason);
    }
    return;
  }
  BridgeMessage& message = std::get<BridgeMessage>(parsed);
  if (message.key != bridge_key_) {
    refused_messages_.fetch_add(1);
    return;
  }
  auto responder =
      std::make_shared<PageResponder>(this, window.label(), window.generation(), message.id);
  const config::PermissionTable& table = config_.permissions;
  switch (message.kind) {
    case MessageKind::kInvoke: {
      CommandCall call{message.name, std::move(message.args), window.label(), responder};
      bool handled = false;
      try {
        handled = hooks_.commands && hooks_.commands(call);
      } catch (const std::exception& e) {
        responder->reject(e.what());
        return;
      } catch (...) {
        responder->reject("command " + message.name + " failed");
        return;
      }
      if (!handled) responder->reject("Command " + message.name + " not found");
      return;
    }
    case MessageKind::kListen: {
      if (Status allowed = table.check(window.label(), config::op::kEventListen); !allowed) {
        responder->reject(allowed.error());
        return;
      }
      const std::int64_t id = window.next_listener_id();
      window.page_listeners()[id] = message.name;
      window.forget_delivery(message.name);
      responder->resolve(id);
      // After the answer: the page keeps the listener once the answer has resolved its promise.
      hand_held_event(window, message.name);
      hand_latest_state(window, message.name);
      return;
    }
    case MessageKind::kUnlisten: {
      if (Status allowed = table.check(window.label(), config::op::kEventUnlisten); !allowed) {
        responder->reject(allowed.error());
        return;
      }
      const boost::json::value* id =
          message.args.is_object() ? message.args.get_object().if_contains("id") : nullptr;
      if (!id || !id->is_int64()) {
        responder->reject("unlisten needs the listener id");
        return;
      }
      window.page_listeners().erase(id->get_int64());
      responder->resolve(nullptr);
      return;
    }
    case MessageKind::kWindow:
      handle_window_call(window, message.name, message.args, *responder);
      return;
  }
}

void PageBridge::handle_window_call(WebWindow& window, const std::string& name,
                                    const boost::json::value& args, PageResponder& responder) {
  // The page has drawn its first complete picture. Only when the shell loads the hidden
  // windows' pages depends on it, so it is no operation of the permission table.
  if (name == "ready") {
    windows_.on_page_ready(window);
    responder.resolve(nullptr);
    return;
  }
  std::string_view operation;
  if (name == "show") {
    operation = config::op::kWindowShow;
  } else if (name == "hide") {
    operation = config::op::kWindowHide;
  } else if (name == "setFocus") {
    operation = config::op::kWindowSetFocus;
  } else {
    responder.reject("unknown window operation " + name);
    return;
  }
  std::string target;
  if (args.is_object()) {
    const boost::json::value* label = args.get_object().if_contains("label");
    if (label && !label->is_string()) {
      responder.reject("window label must be a string");
      return;
    }
    if (label) target = std::string(label->get_string());
  } else if (!args.is_null()) {
    responder.reject("window operation arguments must be an object");
    return;
  }
  if (Status allowed = config_.permissions.check(window.label(), operation, target); !allowed) {
    responder.reject(allowed.error());
    return;
  }
  if (operation == config::op::kWindowShow) {
    window.show();
  } else if (operation == config::op::kWindowHide) {
    window.hide();
  } else {
    window.focus();
  }
  responder.resolve(nullptr);
}

void PageBridge::deliver_answer(const std::string& label, std::uint64_t generation, std::int64_t id,
                                bool ok, const boost::json::value& value) {
  WebWindow* window = windows_.find_window(label);
  if (!window || window->generation() != generation) return;
  const std::string json = boost::json::serialize(value);
  call_page(window->view(), kAnswerBody,
            page_arguments({{"id", g_variant_new_double(static_cast<double>(id))},
                            {"outcome", g_variant_new_string(ok ? "resolve" : "reject")},
                            {"json", g_variant_new_string(json.c_str())}}));
}

void PageBridge::hand_held_event(WebWindow& window, const std::string& event) {
  const auto held = held_.find(window.label());
  if (held == held_.end()) return;
  const auto entry = held->second.find(event);
  if (entry == held->second.end()) return;
  const std::string json = std::move(entry->second);
  held->second.erase(entry);
  dispatch_to_page(window, event, json);
}

void PageBridge::hand_latest_state(WebWindow& window, const std::string& event) {
  const auto latest = latest_state_.find(event);
  if (latest == latest_state_.end()) return;
  if (window.note_delivery(event, latest->second)) dispatch_to_page(window, event, latest->second);
}

void PageBridge::drop_held_events(const std::string& label) { held_.erase(label); }

bool PageBridge::worth_delivering(const std::string& event, const boost::json::value& payload) {
  if (!is_state_event(event)) return true;
  bool core_listens = false;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) core_listens = core_listens || entry.first == event;
  }
  return state_gate_.pass(event, boost::json::serialize(payload), core_listens);
}

void PageBridge::deliver_event(const std::string& event, const boost::json::value& payload) {
  const std::string json = boost::json::serialize(payload);
  const bool state_event = is_state_event(event);
  const bool held_event = is_held_event(event);
  if (state_event) latest_state_[event] = json;
  std::set<std::string> reached;
  for (const auto& window : windows_) {
    if (!window->page_listens_to(event) || !window->shows_page()) continue;
    if (state_event && !window->note_delivery(event, json)) continue;
    dispatch_to_page(*window, event, json);
    reached.insert(window->label());
  }
  if (held_event) {
    // Every window of the configuration, also one that is gone and will be built anew.
    for (const config::WindowConfig& window_config : config_.windows) {
      if (reached.count(window_config.label) != 0) {
        if (const auto held = held_.find(window_config.label); held != held_.end()) {
          held->second.erase(event);
        }
      } else {
        held_[window_config.label][event] = json;
      }
    }
  }
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) listeners.push_back(entry.second);
    }
  }
  for (const EventListener& listener : listeners) {
    try {
      listener(payload);
    } catch (const std::exception& e) {
      diagnostics()->err("listener of " + event + " failed: " + e.what());
    } catch (...) {
      diagnostics()->err("listener of " + event + " failed");
    }
  }
}

ListenerId PageBridge::listen(const std::string& event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = ++last_listener_;
  listeners_.emplace(id, std::make_pair(event, std::move(listener)));
  return id;
}

void PageBridge::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

}  // namespace pellwick::shell
