#include "platform/linux/mutter_idle_source.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "common/diagnostics.h"
#include "platform/linux/gdbus_call.h"

namespace pellwick::platform {

bool MutterInputState::input_since_seen(std::uint64_t idle_ms, std::int64_t asked_ms,
                                        std::int64_t answered_ms) {
  const std::optional<std::int64_t> seen = seen_until_ms_;
  seen_until_ms_ = seen ? std::max(*seen, answered_ms) : answered_ms;
  if (!seen || asked_ms <= *seen) return false;
  return idle_ms < static_cast<std::uint64_t>(asked_ms - *seen);
}

std::uint32_t MutterInputState::read(std::uint64_t idle_ms, std::int64_t asked_ms,
                                     std::int64_t answered_ms) {
  const bool input = input_since_seen(idle_ms, asked_ms, answered_ms) || unread_;
  unread_ = false;
  if (input && ++tick_ == 0) tick_ = 1;  // 0 means "no reading yet" to the watcher
  return tick_;
}

bool MutterInputState::check(std::uint64_t idle_ms, std::int64_t asked_ms,
                             std::int64_t answered_ms) {
  if (input_since_seen(idle_ms, asked_ms, answered_ms)) unread_ = true;
  return unread_;
}

void MutterInputState::became_active(std::int64_t now_ms) {
  active_ = true;
  // Before the first reading there is nothing to count the input against.
  if (!seen_until_ms_) return;
  unread_ = true;
  seen_until_ms_ = std::max(*seen_until_ms_, now_ms);
}

namespace {

constexpr DbusMethod kGetIdletime{"org.gnome.Mutter.IdleMonitor",
                                  "/org/gnome/Mutter/IdleMonitor/Core",
                                  "org.gnome.Mutter.IdleMonitor", "GetIdletime"};
constexpr DbusMethod kAddIdleWatch{kGetIdletime.destination, kGetIdletime.path,
                                   kGetIdletime.interface, "AddIdleWatch"};
constexpr DbusMethod kAddUserActiveWatch{kGetIdletime.destination, kGetIdletime.path,
                                         kGetIdletime.interface, "AddUserActiveWatch"};
constexpr DbusMethod kRemoveWatch{kGetIdletime.destination, kGetIdletime.path,
                                  kGetIdletime.interface, "RemoveWatch"};
// Mutter answers at once; a compositor that hangs this long has bigger trouble than a skipped
// poll.
constexpr int kCallTimeoutMs = 5000;

std::int64_t monotonic_ms() { return g_get_monotonic_time() / 1000; }

// One line per process, however many sources fail: the session does not change under us.
void report_once(const std::string& why) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  diagnostics()->err(
      "Monitor: input and idle time are not recorded: GNOME's idle monitor does not answer (" +
      why + ")");
}

// Pushes a context as the thread's default for its scope, so that signal subscriptions made
// there are dispatched on it.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  GMainContext* context_;
};

// What the interrupter shares with the source: the flag, and a reference of the source's
// context, so that a wake after the source is gone touches nothing freed.
struct MutterInterrupt {
  std::atomic<bool> raised{false};
  GMainContextPtr context;
};

class MutterIdleSource final : public IdleSource {
 public:
  MutterIdleSource() : context_(g_main_context_new()) {
    interrupt_->context.reset(g_main_context_ref(context_.get()));
    {
      // Made on our context, the connection also reports its closing there, which wakes a
      // wait.
      ThreadDefaultContext scope(context_.get());
      Result<GObjectPtr<GDBusConnection>> bus = open_private_session_bus();
      if (!bus) {
        broken_ = true;
        report_once(bus.error());
        return;
      }
      connection_ = std::move(*bus);
      subscription_ = g_dbus_connection_signal_subscribe(
          connection_.get(), nullptr, kGetIdletime.interface, "WatchFired", kGetIdletime.path,
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &MutterIdleSource::on_watch_fired, this, nullptr);
    }
    Result<GVariantPtr> idle_watch = call_dbus(
        connection_.get(), kAddIdleWatch,
        g_variant_new("(t)", static_cast<guint64>(kMutterIdleWatchMs)), "(u)", kCallTimeoutMs);
    if (!idle_watch) {
      broken_ = true;
      report_once(idle_watch.error());
      return;
    }
    g_variant_get(idle_watch->get(), "(u)", &idle_watch_);
  }

  ~MutterIdleSource() override {
    if (!connection_) return;
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    // Mutter drops a client's watches when it leaves the bus; removing them first is courtesy.
    for (const guint32 watch : {idle_watch_, active_watch_}) {
      if (watch != 0) {
        (void)call_dbus(connection_.get(), kRemoveWatch, g_variant_new("(u)", watch), "()",
                        kCallTimeoutMs);
      }
    }
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    // Callbacks still queued on the context must not run after the source is gone.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }

  MutterIdleSource(const MutterIdleSource&) = delete;
  MutterIdleSource& operator=(const MutterIdleSource&) = delete;

  std::optional<std::uint32_t> last_input_tick() override {
    if (broken_ || !connection_) return std::nullopt;
    dispatch_pending();
    const auto idle = idle_time();
    if (!idle) return std::nullopt;
    return state_.read(idle->idle_ms, idle->asked_ms, idle->answered_ms);
  }

  void wait_for_input() override {
    if (broken_ || !connection_ || interrupt_->raised.load()) return;
    dispatch_pending();
    if (state_.wait_is_over()) return;
    if (active_watch_ == 0) {
      Result<GVariantPtr> armed =
          call_dbus(connection_.get(), kAddUserActiveWatch, nullptr, "(u)", kCallTimeoutMs);
      if (!armed) return report_once(armed.error());
      g_variant_get(armed->get(), "(u)", &active_watch_);
    }
    // Input between the last reading and the arming fires no watch: the idle time tells.
    const auto idle = idle_time();
    if (!idle || state_.check(idle->idle_ms, idle->asked_ms, idle->answered_ms)) return;
    // The flag is set before the context is woken: a wake-up that comes between the check and
    // the iteration's poll still ends that poll.
    while (!state_.wait_is_over() && !interrupt_->raised.load()) {
      if (g_dbus_connection_is_closed(connection_.get())) {
        return report_once("the session bus closed");
      }
      g_main_context_iteration(context_.get(), TRUE);
    }
  }

  std::function<void()> interrupter() override {
    return [interrupt = interrupt_] {
      interrupt->raised.store(true);
      g_main_context_wakeup(interrupt->context.get());
    };
  }

 private:
  struct IdleTime {
    std::uint64_t idle_ms;
    std::int64_t asked_ms;
    std::int64_t answered_ms;
  };

  std::optional<IdleTime> idle_time() {
    const std::int64_t asked = monotonic_ms();
    Result<GVariantPtr> reply =
        call_dbus(connection_.get(), kGetIdletime, nullptr, "(t)", kCallTimeoutMs);
    const std::int64_t answered = monotonic_ms();
    if (!reply) {
      report_once(reply.error());
      return std::nullopt;
    }
    guint64 idle_ms = 0;
    g_variant_get(reply->get(), "(t)", &idle_ms);
    return IdleTime{idle_ms, asked, answered};
  }

  void dispatch_pending() {
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }

  static void on_watch_fired(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    static_cast<MutterIdleSource*>(self)->watch_fired(id);
  }

  void watch_fired(guint32 id) {
    if (id == 0) return;
    if (id == active_watch_) {
      // A user-active watch fires once and is gone.
      active_watch_ = 0;
      state_.became_active(monotonic_ms());
    } else if (id == idle_watch_) {
      state_.went_idle();
    }
  }

  GMainContextPtr context_;
  std::shared_ptr<MutterInterrupt> interrupt_ = std::make_shared<MutterInterrupt>();
  GObjectPtr<GDBusConnection> connection_;
  guint subscription_ = 0;
  guint32 idle_watch_ = 0;
  guint32 active_watch_ = 0;
  bool broken_ = false;  // no connection or no idle monitor at start: nothing to ask
  MutterInputState state_;
};

}  // namespace

std::unique_ptr<IdleSource> make_mutter_idle_source() {
  return std::make_unique<MutterIdleSource>();
}

}  // namespace pellwick::platform
