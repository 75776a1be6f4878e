#include "shell/gtk_shell.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <boost/json/serialize.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

#include "shell/asset_lookup.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/gtk_shell_impl.h"
#include "shell/main_thread.h"
#include "shell/tray_png.h"
#include "shell/x11_toplevel.h"

namespace pellwick::shell {

// Answers one page call; the first answer wins, from any thread.
class PageResponder final : public Responder {
 public:
  PageResponder(GtkShell* shell, std::string label, std::uint64_t generation, std::int64_t id)
      : shell_(shell), label_(std::move(label)), generation_(generation), id_(id) {}

  void resolve(boost::json::value answer) override { send(true, std::move(answer)); }
  void reject(std::string error_text) override {
    send(false, boost::json::value(boost::json::string(error_text)));
  }

 private:
  void send(bool ok, boost::json::value value) {
    if (answered_.exchange(true)) return;
    if (on_main_thread()) {
      shell_->deliver_answer(label_, generation_, id_, ok, value);
      return;
    }
    post_main_task(
        [shell = shell_, label = label_, generation = generation_, id = id_, ok,
         value = std::move(value)] { shell->deliver_answer(label, generation, id, ok, value); });
  }

  GtkShell* const shell_;
  const std::string label_;
  const std::uint64_t generation_;
  const std::int64_t id_;
  std::atomic<bool> answered_{false};
};

namespace {

GtkShell* g_instance = nullptr;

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

GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

void report(const std::string& line) { std::cerr << line + "\n"; }

}  // namespace

GtkShell::GtkShell(const config::AppConfig& config, const EmbeddedAssets& assets, ShellHooks hooks)
    : config_(config), assets_(assets), hooks_(std::move(hooks)), bridge_key_(make_bridge_key()) {
  g_instance = this;
}

GtkShell::~GtkShell() {
  if (g_instance == this) g_instance = nullptr;
}

GtkShell* GtkShell::instance() { return g_instance; }

bool GtkShell::claim_instance() {
  if (!hooks_.single_instance) return true;
  Result<std::string> dir = app_data_dir();
  if (!dir) return true;  // start-up reports it
  return instance_.claim(config_.identity.identifier, *dir, [this] {
    show_window("main");
    focus_window("main");
  });
}

Status GtkShell::create_windows() {
  // The page keeps nothing across runs, so its web data stays in memory.
  context_.reset(webkit_web_context_new_ephemeral());
  // Web content runs in the bubblewrap sandbox, as the system web view does elsewhere.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), "app", serve_asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  settings_.reset(webkit_settings_new());
  g_object_ref_sink(settings_.get());
  webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), FALSE);
#ifdef PELLWICK_DEV_SERVER
  webkit_settings_set_enable_developer_extras(settings_.get(), TRUE);
#endif

  view_setup_.context = context_.get();
  view_setup_.settings = settings_.get();
  view_setup_.bridge_script = bridge_script(config_.server_root, bridge_key_);
  view_setup_.page_origin = config_.page_origin;
  window_icon_ = pixbuf_of(config_.window_icon);
  view_setup_.icon = window_icon_.get();
#ifdef PELLWICK_AUTOMATION
  enable_automation();
  view_setup_.controlled_by_automation = automation_;
#endif

  window_events_.message = [this](WebWindow& window, std::string text) {
    on_message(window, text);
  };
  window_events_.close_request = [this](WebWindow& window) { on_close_request(window); };
  window_events_.view_close = [this](WebWindow& window) { on_view_close(window); };
  window_events_.destroyed = [this](WebWindow& window) { on_window_destroyed(window); };
  for (const config::WindowConfig& window_config : config_.windows) {
    create_window(window_config.label);
    std::lock_guard lock(labels_mutex_);
    labels_.insert(window_config.label);
  }
  return ok_status();
}

WebWindow* GtkShell::create_window(const std::string& label) {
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
    windows_.push_back(std::make_unique<WebWindow>(window_config, setup, window_events_));
    return windows_.back().get();
  }
  return nullptr;
}

int GtkShell::run() {
  running_ = true;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal_number, on_unix_signal, this));
  }
  if (hooks_.setup) {
    Status status = ok_status();
    try {
      status = hooks_.setup(*this);
    } catch (const std::exception& e) {
      status = make_error(e.what());
    } catch (...) {
      status = make_error("unknown error");
    }
    if (!status) {
      report("error while running the application: setup failed: " + status.error());
      shut_down();
      return 1;
    }
  }
  gtk_main();
  shut_down();
  return exit_code_;
}

void GtkShell::shut_down() {
  running_ = false;
  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  {
    std::lock_guard lock(tray_files_mutex_);
    tray_closed_ = true;
  }
  {
    std::lock_guard lock(labels_mutex_);
    labels_.clear();
  }
  windows_.clear();
  tray_.reset();
  remove_tray_files();
  settings_.reset();
  context_.reset();
}

WebWindow* GtkShell::find_window(std::string_view label) {
  for (const auto& window : windows_) {
    if (window->alive() && window->label() == label) return window.get();
  }
  return nullptr;
}

gboolean GtkShell::on_unix_signal(gpointer self) {
  static_cast<GtkShell*>(self)->terminate();
  return G_SOURCE_CONTINUE;
}

void GtkShell::terminate() {
  if (!running_) return;
  if (hooks_.on_terminate) {
    try {
      hooks_.on_terminate();
    } catch (const std::exception& e) {
      report(std::string("terminate hook failed: ") + e.what());
    } catch (...) {
      report("terminate hook failed");
    }
  }
  exit_code_ = 0;
  gtk_main_quit();
}

// ---- page bridge ----

void GtkShell::on_message(WebWindow& window, const std::string& text) {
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
      responder->resolve(id);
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

void GtkShell::handle_window_call(WebWindow& window, const std::string& name,
                                  const boost::json::value& args, PageResponder& responder) {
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

void GtkShell::deliver_answer(const std::string& label, std::uint64_t generation, std::int64_t id,
                              bool ok, const boost::json::value& value) {
  WebWindow* window = find_window(label);
  if (!window || window->generation() != generation) return;
  const std::string json = boost::json::serialize(value);
  call_page(window->view(), kAnswerBody,
            page_arguments({{"id", g_variant_new_double(static_cast<double>(id))},
                            {"outcome", g_variant_new_string(ok ? "resolve" : "reject")},
                            {"json", g_variant_new_string(json.c_str())}}));
}

void GtkShell::deliver_event(const std::string& event, const boost::json::value& payload) {
  const std::string json = boost::json::serialize(payload);
  for (const auto& window : windows_) {
    if (!window->page_listens_to(event) || !window->shows_page()) continue;
    call_page(window->view(), kDispatchBody,
              page_arguments({{"name", g_variant_new_string(event.c_str())},
                              {"json", g_variant_new_string(json.c_str())}}));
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
      report("listener of " + event + " failed: " + e.what());
    } catch (...) {
      report("listener of " + event + " failed");
    }
  }
}

// ---- windows ----

void GtkShell::on_close_request(WebWindow& window) {
  CloseRequest request{window.label(), false};
  const std::string label = window.label();
  if (hooks_.on_close) {
    // The hook hides the window through hide_window, which minimises it instead where that is
    // due (see minimise_instead_of_hide).
    closing_label_ = label;
    try {
      hooks_.on_close(request);
    } catch (const std::exception& e) {
      report(std::string("close hook failed: ") + e.what());
    } catch (...) {
      report("close hook failed");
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

bool GtkShell::minimise_instead_of_hide(const WebWindow& window) const {
  // Without a tray host nothing could show a hidden window again.
  const bool host = tray_host_for_testing_.value_or(tray_ && tray_->has_host());
  if (host) return false;
  for (const config::WindowConfig& window_config : config_.windows) {
    if (window_config.label == window.label()) return window_config.minimizable;
  }
  return false;
}

void GtkShell::on_window_destroyed(WebWindow& window) {
  // The window is spent; the object goes outside GTK's destroy. Its label stays known: the
  // next show builds the window anew.
  post_main_task([this, spent = &window] {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->get() == spent) {
        windows_.erase(it);
        break;
      }
    }
  });
}

void GtkShell::on_view_close(WebWindow& window) {
#ifdef PELLWICK_AUTOMATION
  if (!automation_) return;
  // The automation session closed this browsing context: the window goes for good. It is
  // destroyed outside the view's own signal.
  post_main_task([this, label = window.label()] {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if ((*it)->label() != label) continue;
      {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(label);
      }
      windows_.erase(it);
      break;
    }
    if (windows_.empty() && running_) gtk_main_quit();
  });
#else
  (void)window;  // a page cannot close its window
#endif
}

// ---- Shell ----

void GtkShell::on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post_main_task(std::move(task));
  }
}

void GtkShell::emit(const std::string& event, boost::json::value payload) {
  post_main_task([this, event, payload = std::move(payload)] {
    if (running_) deliver_event(event, payload);
  });
}

ListenerId GtkShell::listen(const std::string& event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = ++last_listener_;
  listeners_.emplace(id, std::make_pair(event, std::move(listener)));
  return id;
}

void GtkShell::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.find(label) != labels_.end();
}

void GtkShell::show_window(std::string_view label) {
  on_main([this, label = std::string(label)] {
    WebWindow* window = find_window(label);
    // A window destroyed from outside comes back from its configuration.
    if (!window && has_window(label)) window = create_window(label);
    if (window) window->show();
  });
}

void GtkShell::hide_window(std::string_view label) {
  on_main([this, label = std::string(label)] {
    WebWindow* window = find_window(label);
    if (!window) return;
    if (label == closing_label_ && minimise_instead_of_hide(*window)) {
      window->iconify();
    } else {
      window->hide();
    }
  });
}

void GtkShell::focus_window(std::string_view label) {
  on_main([this, label = std::string(label)] {
    if (WebWindow* window = find_window(label)) window->focus();
  });
}

// ---- tray ----

std::string GtkShell::tray_dir() const {
  return std::string(g_get_user_runtime_dir()) + "/" + config_.identity.identifier;
}

void GtkShell::set_tray_menu(std::vector<TrayMenuItem> items) {
  on_main([this, items = std::move(items)] {
    if (tray_) tray_->set_menu(items);
  });
}

void GtkShell::set_tray_image(const RgbaImage& image) {
  std::string path;
  {
    std::lock_guard lock(tray_files_mutex_);
    if (tray_closed_) return;
    Result<std::string> written = write_tray_png(tray_dir(), image);
    if (!written) {
      report("tray image not set: " + written.error());
      return;
    }
    path = *written;
    tray_files_.insert(path);
  }
  on_main([this, path] {
    std::string previous;
    {
      std::lock_guard lock(tray_files_mutex_);
      if (tray_closed_ || !tray_) {
        tray_files_.erase(path);
        g_unlink(path.c_str());
        return;
      }
      previous = tray_->image_path();
    }
    tray_->set_image(path);
    std::lock_guard lock(tray_files_mutex_);
    if (!previous.empty() && previous != path) {
      tray_files_.erase(previous);
      g_unlink(previous.c_str());
    }
  });
}

void GtkShell::set_tray_text(const std::string& text) {
  on_main([this, text] {
    if (tray_) tray_->set_text(text);
  });
}

Status GtkShell::create_tray(const RgbaImage& image, TrayMenuHandler handler) {
  if (tray_) return make_error("the tray icon exists already");
  std::lock_guard lock(tray_files_mutex_);
  Result<std::string> path = write_tray_png(tray_dir(), image);
  if (!path) return make_error("cannot build the tray icon: " + path.error());
  auto tray = TrayIcon::create(config_.identity.identifier, *path, std::move(handler));
  if (!tray) {
    g_unlink(path->c_str());
    return make_error(tray.error());
  }
  tray_files_.insert(*path);
  tray_ = std::move(tray).value();
  return ok_status();
}

void GtkShell::remove_tray_files() {
  std::lock_guard lock(tray_files_mutex_);
  tray_closed_ = true;
  for (const std::string& path : tray_files_) g_unlink(path.c_str());
  tray_files_.clear();
  g_rmdir(tray_dir().c_str());  // only when empty
}

// ---- process ----

Result<std::string> GtkShell::app_data_dir() {
  const char* data = g_get_user_data_dir();
  if (!data || !*data) return make_error("no user data directory");
  return std::string(data) + "/" + config_.identity.identifier;
}

void GtkShell::post_to_main(std::function<void()> task) { post_main_task(std::move(task)); }

void GtkShell::request_exit(int code) {
  post_main_task([this, code] {
    if (!running_) return;
    ExitRequest request{code, false};
    if (hooks_.on_exit) {
      try {
        hooks_.on_exit(request);
      } catch (const std::exception& e) {
        report(std::string("exit hook failed: ") + e.what());
      } catch (...) {
        report("exit hook failed");
      }
    }
    if (request.prevent) return;
    exit_code_ = code;
    gtk_main_quit();
  });
}

void GtkShell::exit_process(int code) {
  remove_tray_files();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

// ---- embedded page ----

void GtkShell::serve_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  constexpr std::string_view kOrigin = "app://localhost/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  GCharPtr path(raw_path ? g_uri_unescape_string(raw_path, nullptr) : nullptr);
  Result<ServedAsset> served = make_error("not found");
  if (uri && std::string_view(uri).substr(0, kOrigin.size()) == kOrigin && path) {
    served = serve_asset(shell->assets_, path.get());
  }
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const std::size_t size = served->body.size();
  GBytesPtr bytes(g_bytes_new(served->body.data(), size));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());
  // Headers too, so that the page's own requests see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- automation (test builds) ----

#ifdef PELLWICK_AUTOMATION
void GtkShell::enable_automation() {
  // WebKitWebDriver starts the browser binary with "--automation".
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < args.size()) {
    const std::size_t end = args.find('\0', start);
    const std::string arg = args.substr(start, end - start);
    if (arg == "--automation") automation_ = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!automation_) return;
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pellwick");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the main window; the shell opens no further windows for it.
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->automation_view_given_ || shell->windows_.empty()) return nullptr;
  shell->automation_view_given_ = true;
  return shell->windows_.front()->view();
}
#endif

// ---- entry ----

int run_gtk_shell(const config::AppConfig& config, const EmbeddedAssets& assets, ShellHooks hooks) {
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    report("error while running the application: cannot open the display");
    return 1;
  }
  handle_outside_destroy_of_toplevels();
  // The shell outlives the loop on purpose: background threads may still hold it and call it
  // until the process ends.
  auto* shell = new GtkShell(config, assets, std::move(hooks));
  if (!shell->claim_instance()) return 0;
  if (Status created = shell->create_windows(); !created) {
    report("error while running the application: " + created.error());
    return 1;
  }
  return shell->run();
}

}  // namespace pellwick::shell
