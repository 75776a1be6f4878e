// The GTK shell under a real display, with the fixture page in all three windows. One process
// runs the shell on its main thread; the cases run one after another on a second thread and
// drive the pages through the test hooks.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_shell.h"
#include "shell/testing.h"
#include "support/eventually.h"
#include "x11_drawing.h"
#include "xembed_tray.h"

namespace pellwick::shell {
namespace {

using namespace std::chrono_literals;
using pellwick::testing::eventually;
namespace json = boost::json;

// What the core side of the test has seen; written on the main thread, read by the cases.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> ready;  // window -> path its page reported
  int ready_calls = 0;
  std::map<std::string, int> echo_calls;  // window -> echo calls
  std::vector<json::value> core_events;
  std::vector<std::string> close_requests;
  std::vector<int> exit_requests;
  std::vector<std::string> tray_clicks;
  std::vector<std::string> menu_in_handler;  // the menu as a replacing handler left it
  bool veto_exit = true;
  // The main page's first acknowledgement, held until the first case lets it go (the fixture
  // page reports its picture drawn only once it has it).
  std::shared_ptr<Responder> held_main_answer;
  bool main_answer_held = false;
};

Seen g_seen;
Shell* g_shell = nullptr;

template <typename Predicate>
bool wait_for(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
  std::unique_lock lock(g_seen.mutex);
  return g_seen.changed.wait_for(lock, timeout, predicate);
}

template <typename Update>
void record(Update update) {
  {
    std::lock_guard lock(g_seen.mutex);
    update();
  }
  g_seen.changed.notify_all();
}

// Polls a page expression until it yields `expected` (JSON text) or time runs out.
bool page_reaches(std::string_view label, std::string_view expression, std::string_view expected,
                  std::chrono::milliseconds timeout = pellwick::testing::kEventuallyLimit) {
  return eventually(
      [&] {
        Result<std::string> value = testing::evaluate(label, expression);
        return value.ok() && *value == expected;
      },
      timeout);
}

json::value eval_json(std::string_view label, std::string_view body) {
  Result<std::string> result = testing::evaluate(label, body);
  EXPECT_TRUE(result.ok()) << label << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? json::parse(*result) : json::value();
}

// The page's outcome of an awaited call: {"ok": value} or {"error": reason}.
json::value settle(std::string_view label, std::string_view call) {
  return eval_json(label, "try { return {ok: await (" + std::string(call) +
                              ") ?? null}; } catch (e) { return {error: e}; }");
}

json::value refusal(std::string_view text) { return json::object{{"error", text}}; }
const json::value kResolved = json::object{{"ok", nullptr}};

bool handle_command(CommandCall& call) {
  const std::string label = call.window_label;
  if (call.name == "fixture_ready") {
    const std::string path(call.args.at("path").as_string());
    record([&] {
      g_seen.ready[label] = path;
      ++g_seen.ready_calls;
    });
    call.responder->resolve(json::object{{"window", label}, {"path", path}});
    return true;
  }
  if (call.name == "fixture_answered") {
    bool hold = false;
    record([&] {
      hold = label == "main" && !g_seen.main_answer_held;
      if (hold) {
        g_seen.main_answer_held = true;
        g_seen.held_main_answer = call.responder;
      }
    });
    if (!hold) call.responder->resolve(nullptr);
    return true;
  }
  if (call.name == "echo") {
    record([&] { ++g_seen.echo_calls[label]; });
    call.responder->resolve(json::object{{"args", call.args}, {"window", label}});
    return true;
  }
  if (call.name == "later") {  // answers from another thread; only the first answer counts
    std::thread([responder = call.responder] {
      std::this_thread::sleep_for(20ms);
      responder->resolve("first");
      responder->reject("second");
    }).detach();
    return true;
  }
  if (call.name == "fail") {
    call.responder->reject("boom");
    return true;
  }
  return false;
}

RgbaImage solid(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(24, '\0');
  in.read(head.data(), 24);
  auto be = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  return {be(16), be(20)};
}

// First, as it watches the start: the hidden windows' pages share the shown page's web process,
// so they load only once the shown page has drawn its first picture (the fixture page reports
// it after the core acknowledged its route), not as soon as its document has loaded.
TEST(ShellGui, HiddenPagesLoadOnceTheShownPageReportsItsPicture) {
  ASSERT_TRUE(wait_for([] { return g_seen.held_main_answer != nullptr; }, 30s));
  // The main document has loaded (its load event has run) and still waits for the answer.
  EXPECT_TRUE(page_reaches("main", "return document.readyState", "\"complete\""));
  EXPECT_EQ(testing::page_uri("idle"), "");
  EXPECT_EQ(testing::page_uri("quit"), "");
  {
    std::lock_guard lock(g_seen.mutex);
    EXPECT_EQ(g_seen.ready.count("idle") + g_seen.ready.count("quit"), 0u);
  }
  std::shared_ptr<Responder> answer;
  record([&] { answer = std::move(g_seen.held_main_answer); });
  answer->resolve(nullptr);
  EXPECT_TRUE(wait_for([] { return g_seen.ready.size() == 3; }, 30s));
  EXPECT_EQ(testing::page_uri("idle"), config::build_app_config().page_origin + "/idle");
}

TEST(ShellGui, FixturePageInEachWindowReachesTheCoreAndBack) {
  ASSERT_TRUE(wait_for([] { return g_seen.ready.size() == 3; }, 30s));
  {
    std::lock_guard lock(g_seen.mutex);
    EXPECT_EQ(g_seen.ready["main"], "/");
    EXPECT_EQ(g_seen.ready["idle"], "/idle");
    EXPECT_EQ(g_seen.ready["quit"], "/quit");
  }
  const std::pair<const char*, const char*> routes[] = {
      {"main", "/"}, {"idle", "/idle"}, {"quit", "/quit"}};
  for (const auto& [label, path] : routes) {
    SCOPED_TRACE(label);
    EXPECT_EQ(eval_json(label, "return await window.__PELLWICK__.invoke('echo', {n: 5});"),
              (json::object{{"args", json::object{{"n", 5}}}, {"window", label}}));
    // The page shows the answer to its start-up call.
    const std::string shown = json::serialize(json::object{{"window", label}, {"path", path}});
    EXPECT_TRUE(page_reaches(label, "return document.getElementById('root').textContent",
                             json::serialize(json::value(shown))));
    EXPECT_EQ(eval_json(label, "return window.__PELLWICK__.serverRoot"),
              json::value(config::build_app_config().server_root));
  }
  EXPECT_TRUE(testing::is_visible("main"));
  EXPECT_FALSE(testing::is_visible("idle"));
  EXPECT_FALSE(testing::is_visible("quit"));
}

TEST(ShellGui, CommandsAnswerOnceAndUnknownNamesAreRejected) {
  EXPECT_EQ(settle("main", "window.__PELLWICK__.invoke('ECHO', {})"),
            refusal("Command ECHO not found"));
  EXPECT_EQ(settle("idle", "window.__PELLWICK__.invoke('no_such_command')"),
            refusal("Command no_such_command not found"));
  EXPECT_EQ(settle("main", "window.__PELLWICK__.invoke('later', {})"),
            (json::object{{"ok", "first"}}));
  EXPECT_EQ(settle("main", "window.__PELLWICK__.invoke('fail', {})"), refusal("boom"));
  // Arguments arrive as sent; none at all is null.
  EXPECT_EQ(eval_json("main", "return (await window.__PELLWICK__.invoke('echo')).args"),
            json::value(nullptr));
}

TEST(ShellGui, CallsThatCannotBeReadAreStillAnswered) {
  // A broken string, as JSON.stringify writes it for a lone surrogate.
  const json::value lone = settle("main", "window.__PELLWICK__.invoke('echo', {s: '\\ud800'})");
  ASSERT_TRUE(lone.is_object() && lone.as_object().contains("error")) << lone;
  EXPECT_EQ(std::string(lone.at("error").as_string()).rfind("message is not valid JSON", 0), 0u)
      << lone;
  // A member nested 1,000 deep arrives and comes back; one deeper than the arguments may hold
  // is refused.
  EXPECT_EQ(eval_json("main", R"(
      const deep = JSON.parse('['.repeat(1000) + ']'.repeat(1000));
      const answer = await window.__PELLWICK__.invoke('echo', {extra: deep, n: 1});
      let depth = 0;
      for (let v = answer.args.extra; Array.isArray(v); v = v[0]) ++depth;
      return [answer.args.n, depth];)"),
            json::parse("[1, 1000]"));
  EXPECT_EQ(settle("main",
                   "window.__PELLWICK__.invoke('echo', "
                   "{extra: JSON.parse('['.repeat(3000) + ']'.repeat(3000))})"),
            refusal("message arguments nested too deeply"));
  // The window still works afterwards.
  EXPECT_EQ(settle("main", "window.__PELLWICK__.invoke('fail', {})"), refusal("boom"));
}

TEST(ShellGui, MessagesFromASubframeAreDropped) {
  int echoes_before = 0;
  {
    std::lock_guard lock(g_seen.mutex);
    echoes_before = g_seen.echo_calls["main"];
  }
  const std::uint64_t refused_before = testing::refused_messages();
  // A frame inside the page has the channel but not the bridge; what it posts is not taken,
  // and not answered into the page's own pending calls either.
  EXPECT_EQ(eval_json("main", R"(
      window.pendingCall = window.__PELLWICK__.invoke('later', {});
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const channel = frame.contentWindow.webkit.messageHandlers.pellwick;
      for (let id = 1; id < 50; ++id) {
        frame.contentWindow.eval(`window.webkit.messageHandlers.pellwick.postMessage(
            JSON.stringify({id: ${id}, kind: 'invoke', name: 'echo', args: {}}))`);
      }
      frame.contentWindow.eval(`window.webkit.messageHandlers.pellwick.postMessage('{"id": 1')`);
      return typeof channel;)"),
            json::value("object"));
  eventually([&] { return testing::refused_messages() >= refused_before + 50; });
  EXPECT_EQ(testing::refused_messages(), refused_before + 50);
  EXPECT_EQ(eval_json("main", "return await window.pendingCall"), json::value("first"));
  std::lock_guard lock(g_seen.mutex);
  EXPECT_EQ(g_seen.echo_calls["main"], echoes_before);
}

TEST(ShellGui, EventsReachEveryListeningWindowAndTheCore) {
  const char* listen_ping =
      "window.got = []; window.stopPing = await window.__PELLWICK__.listen('ping', "
      "(p) => window.got.push(p)); return true;";
  EXPECT_EQ(eval_json("main", listen_ping), json::value(true));
  EXPECT_EQ(eval_json("idle", listen_ping), json::value(true));  // hidden, still listening
  EXPECT_EQ(settle("quit", "window.__PELLWICK__.listen('ping', () => {})"),
            refusal("event:listen not allowed for window 'quit'"));
  const ListenerId core = g_shell->listen("ping", [](const json::value& payload) {
    record([&] { g_seen.core_events.push_back(payload); });
  });

  g_shell->emit("ping", json::object{{"k", 1}});
  EXPECT_TRUE(page_reaches("main", "return window.got", R"([{"k":1}])"));
  EXPECT_TRUE(page_reaches("idle", "return window.got", R"([{"k":1}])"));
  EXPECT_TRUE(wait_for([] { return g_seen.core_events.size() == 1; }));

  // After its remover ran, a page hears nothing more; the others go on.
  EXPECT_EQ(eval_json("main", "window.stopPing(); return true;"), json::value(true));
  g_shell->unlisten(core);
  g_shell->emit("ping", "second");
  EXPECT_TRUE(page_reaches("idle", "return window.got", R"([{"k":1},"second"])"));
  EXPECT_EQ(eval_json("main", "return window.got"), json::parse(R"([{"k":1}])"));
  std::lock_guard lock(g_seen.mutex);
  EXPECT_EQ(g_seen.core_events.size(), 1u);
}

TEST(ShellGui, APageHearsATimeUpdateOnlyWhenItsTextChangedAndANewListenerTheLatest) {
  EXPECT_EQ(eval_json("main",
                      "window.times = []; await window.__PELLWICK__.listen('time-update', "
                      "(t) => window.times.push(t)); return true;"),
            json::value(true));
  {
    std::lock_guard lock(g_seen.mutex);
    g_seen.core_events.clear();
  }
  const ListenerId core = g_shell->listen("time-update", [](const json::value& payload) {
    record([&] { g_seen.core_events.push_back(payload); });
  });
  for (const char* text : {"00:00:01", "00:00:01", "00:00:02", "00:00:02"}) {
    g_shell->emit("time-update", text);
  }
  // The core hears every one; the page was sent its calls before, so it holds them all now.
  EXPECT_TRUE(wait_for([] { return g_seen.core_events.size() == 4; }));
  EXPECT_TRUE(page_reaches("main", "return window.times", R"(["00:00:01","00:00:02"])"));

  // A listener registered later hears the latest text at once (the page's other listener hears
  // it again); the same text sent again then reaches neither, the next new one both.
  EXPECT_EQ(eval_json("main",
                      "await window.__PELLWICK__.listen('time-update', "
                      "(t) => window.times.push('late ' + t)); return true;"),
            json::value(true));
  EXPECT_TRUE(page_reaches("main", "return window.times",
                           R"(["00:00:01","00:00:02","00:00:02","late 00:00:02"])"));
  g_shell->emit("time-update", "00:00:02");
  g_shell->emit("time-update", "00:00:03");
  EXPECT_TRUE(wait_for([] { return g_seen.core_events.size() == 6; }));
  EXPECT_TRUE(page_reaches(
      "main", "return window.times",
      R"(["00:00:01","00:00:02","00:00:02","late 00:00:02","00:00:03","late 00:00:03"])"));
  g_shell->unlisten(core);
}

TEST(ShellGui, WindowOperationsFollowThePermissionTable) {
  EXPECT_EQ(settle("main", "window.__PELLWICK__.show()"),
            refusal("window:show not allowed for window 'main'"));
  EXPECT_EQ(settle("main", "window.__PELLWICK__.hide()"),
            refusal("window:hide not allowed for window 'main'"));
  EXPECT_EQ(settle("main", "window.__PELLWICK__.setFocus()"),
            refusal("window:set_focus not allowed for window 'main'"));
  EXPECT_EQ(settle("main", "window.__PELLWICK__.show('idle')"),
            refusal("window:show on window 'idle' not allowed for window 'main'"));
  EXPECT_TRUE(testing::is_visible("main"));
  EXPECT_FALSE(testing::is_visible("idle"));

  EXPECT_EQ(settle("idle", "window.__PELLWICK__.show()"), kResolved);
  EXPECT_TRUE(testing::is_visible("idle"));
  EXPECT_EQ(settle("idle", "window.__PELLWICK__.setFocus()"), kResolved);
  EXPECT_EQ(settle("idle", "window.__PELLWICK__.show('quit')"),
            refusal("window:show on window 'quit' not allowed for window 'idle'"));
  EXPECT_EQ(settle("idle", "window.__PELLWICK__.hide('main')"),
            refusal("window:hide on window 'main' not allowed for window 'idle'"));
  EXPECT_FALSE(testing::is_visible("quit"));
  EXPECT_TRUE(testing::is_visible("main"));
  EXPECT_EQ(settle("idle", "window.__PELLWICK__.hide()"), kResolved);
  EXPECT_FALSE(testing::is_visible("idle"));

  EXPECT_EQ(settle("quit", "window.__PELLWICK__.show()"), kResolved);
  EXPECT_TRUE(testing::is_visible("quit"));
  EXPECT_EQ(settle("quit", "window.__PELLWICK__.hide()"), kResolved);
  EXPECT_FALSE(testing::is_visible("quit"));
}

TEST(ShellGui, ThePageIsServedByTheAssetLookup) {
  const json::value served = eval_json("main", R"(
    const text = async (path) => (await fetch(path)).text();
    const index = await text('/index.html');
    const out = {};
    for (const path of ['/', '/idle', '/idle/', '/quit', '/no/such/page']) {
      out[path] = (await text(path)) === index;
    }
    const css = await fetch('/assets/fixture.css');
    out.cssType = css.headers.get('content-type');
    out.css = await css.text();
    out.color = getComputedStyle(document.body).color;
    return out;)");
  for (const char* path : {"/", "/idle", "/idle/", "/quit", "/no/such/page"}) {
    EXPECT_EQ(served.at(path), json::value(true)) << path;
  }
  EXPECT_EQ(served.at("cssType"), json::value("text/css"));
  std::ifstream css(std::string(PELLWICK_FIXTURE_PAGE) + "/assets/fixture.css");
  EXPECT_EQ(served.at("css"), json::value(std::string(std::istreambuf_iterator<char>(css), {})));
  EXPECT_EQ(served.at("color"), json::value("rgb(1, 2, 3)"));
}

TEST(ShellGui, MessagesFromAnotherOriginAreRefused) {
  int echoes_before = 0;
  int ready_before = 0;
  {
    std::lock_guard lock(g_seen.mutex);
    echoes_before = g_seen.echo_calls["quit"];
    ready_before = g_seen.ready_calls;
  }
  const std::uint64_t refused_before = testing::refused_messages();
  ASSERT_TRUE(testing::load_foreign_html("quit", R"(<!doctype html><script>
      window.webkit.messageHandlers.pellwick.postMessage(
          JSON.stringify({id: 1, kind: 'invoke', name: 'echo', args: {}}));
      </script>)",
                                         "http://127.0.0.1:9/")
                  .ok());
  eventually([&] { return testing::refused_messages() != refused_before; });
  EXPECT_EQ(testing::refused_messages(), refused_before + 1);
  EXPECT_EQ(eval_json("quit", "return typeof window.__PELLWICK__"), json::value("undefined"));
  {
    std::lock_guard lock(g_seen.mutex);
    EXPECT_EQ(g_seen.echo_calls["quit"], echoes_before);
  }
  // The window's own page comes back and works again.
  ASSERT_TRUE(testing::load_route("quit", "/quit").ok());
  EXPECT_TRUE(wait_for([&] { return g_seen.ready_calls > ready_before; }));
}

TEST(ShellGui, NavigationAwayFromThePageIsRefused) {
  const std::uint64_t refused_before = testing::refused_navigations("main");
  // WebKit itself stops the first two (a web address from the app scheme, a window opened
  // without a user gesture); the last, another host of the app scheme, only the shell refuses,
  // and it comes last so that its refusal tells when the page has had every chance to leave.
  EXPECT_EQ(eval_json("main",
                      "window.stay = 1; location.href = 'http://127.0.0.1:9/'; "
                      "window.open('app://localhost/idle'); "
                      "location.href = 'app://elsewhere/'; return true;"),
            json::value(true));
  EXPECT_TRUE(eventually([&] { return testing::refused_navigations("main") > refused_before; }));
  EXPECT_EQ(eval_json("main", "return [location.href, window.stay]"),
            json::parse(R"(["app://localhost/", 1])"));
}

TEST(ShellGui, CloseRequestHidesTheWindowAndShowBringsItBack) {
  testing::pretend_tray_host(true);
  EXPECT_EQ(eval_json("main", "window.kept = 42; return true;"), json::value(true));
  ASSERT_TRUE(testing::request_close("main").ok());
  EXPECT_TRUE(wait_for([] { return !g_seen.close_requests.empty(); }));
  EXPECT_EQ(g_seen.close_requests.front(), "main");
  EXPECT_FALSE(testing::is_visible("main"));
  EXPECT_TRUE(g_shell->has_window("main"));

  g_shell->show_window("main");
  g_shell->focus_window("main");
  EXPECT_TRUE(testing::is_visible("main"));
  EXPECT_EQ(eval_json("main", "return window.kept"), json::value(42));
  testing::pretend_tray_host(std::nullopt);
}

// Without a tray host a hidden window could never come back: a close minimises it instead.
TEST(ShellGui, CloseRequestWithoutTrayHostMinimisesTheWindow) {
  testing::pretend_tray_host(false);
  EXPECT_EQ(eval_json("main", "window.kept = 43; return true;"), json::value(true));
  const std::size_t closes_before = g_seen.close_requests.size();
  ASSERT_TRUE(testing::request_close("main").ok());
  EXPECT_TRUE(wait_for([&] { return g_seen.close_requests.size() > closes_before; }));
  EXPECT_TRUE(eventually([] { return testing::is_iconified("main"); }));
  EXPECT_TRUE(testing::is_visible("main"));

  g_shell->show_window("main");
  EXPECT_TRUE(eventually([] { return !testing::is_iconified("main"); }));
  EXPECT_EQ(eval_json("main", "return window.kept"), json::value(43));
  testing::pretend_tray_host(std::nullopt);
}

TEST(ShellGui, VetoedExitKeepsTheLoopRunning) {
  g_shell->request_exit(3);
  EXPECT_TRUE(wait_for([] { return !g_seen.exit_requests.empty(); }));
  EXPECT_EQ(g_seen.exit_requests.front(), 3);
  EXPECT_EQ(eval_json("main", "return 1 + 1"), json::value(2));
  EXPECT_TRUE(g_shell->has_window("quit"));
}

// The tray hosts are shown the picture's left square at each panel size; a picture with another
// square gets fresh files and the old ones go, one with the same square writes nothing.
TEST(ShellGui, TrayShowsFreshSquaresAndRemovesTheOldOnes) {
  namespace fs = std::filesystem;
  const fs::path tray_dir = fs::path(getenv("XDG_RUNTIME_DIR")) / "com.morvane.pellwick";
  auto icon_sets = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(tray_dir)) n += entry.is_directory();
    return n;
  };
  const std::string first = testing::tray_icon_path(22);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(png_size(first), std::make_pair(22u, 22u));
  EXPECT_EQ(png_size(testing::tray_icon_path(16)), std::make_pair(16u, 16u));
  EXPECT_EQ(icon_sets(), 1u);

  // A picture of another height: its square differs.
  std::thread([] { g_shell->set_tray_image(solid(40, 20)); }).join();
  std::string second;
  eventually([&] { return (second = testing::tray_icon_path(22)) != first; });
  ASSERT_NE(second, first);
  EXPECT_EQ(png_size(second), std::make_pair(22u, 22u));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(fs::path(second).lexically_relative(tray_dir).begin()->string().rfind("tray-", 0), 0u);
  EXPECT_EQ(icon_sets(), 1u);

  // Another text beside the same square (as every tick of a run): the files are written on the
  // calling thread, so none were once the call returns.
  std::thread([] { g_shell->set_tray_image(solid(90, 20)); }).join();
  EXPECT_EQ(icon_sets(), 1u);
  EXPECT_TRUE(fs::exists(second));

  g_shell->set_tray_menu({{"show", "Show", true}, {"quit", "Quit", false}});
  eventually([] { return testing::tray_menu_texts().size() == 2; });
  EXPECT_EQ(testing::tray_menu_texts(), (std::vector<std::string>{"Show", "Quit"}));
  ASSERT_TRUE(testing::activate_tray_item("show").ok());
  std::lock_guard lock(g_seen.mutex);
  EXPECT_EQ(g_seen.tray_clicks, std::vector<std::string>{"show"});
}

// An item whose handler replaces the menu: the menu that delivers the click, with the item,
// lives until the handler has returned; the new one follows on the next turn of the loop.
TEST(ShellGui, AMenuItemMayReplaceItsOwnMenu) {
  g_shell->set_tray_menu({{"rebuild", "Rebuild", true}, {"after", "After", true}});
  ASSERT_TRUE(eventually([] {
    return testing::tray_menu_texts() == std::vector<std::string>{"Rebuild", "After"};
  }));
  ASSERT_TRUE(testing::activate_tray_item("rebuild").ok());
  {
    std::lock_guard lock(g_seen.mutex);
    EXPECT_EQ(g_seen.menu_in_handler, (std::vector<std::string>{"Rebuild", "After"}));
    EXPECT_EQ(g_seen.tray_clicks.back(), "rebuild");
  }
  EXPECT_TRUE(
      eventually([] { return testing::tray_menu_texts() == std::vector<std::string>{"Rebuilt"}; }));
}

TEST(ShellGui, TrayCarriesTheTextBesideItsImage) {
  const std::string image = testing::tray_icon_path(22);
  std::thread([] { g_shell->set_tray_text("01:02:03"); }).join();
  EXPECT_TRUE(eventually([] { return testing::tray_text() == "01:02:03"; }));
  g_shell->set_tray_text("--:--:--");
  EXPECT_TRUE(eventually([] { return testing::tray_text() == "--:--:--"; }));
  EXPECT_EQ(testing::tray_icon_path(22), image);
}

// Without a StatusNotifier watcher the library falls back to an embedded-tray icon, whose
// search for the indicator's theme folder reads past the end of GTK's search path (a crash under
// AddressSanitizer, reading freed or foreign memory otherwise): while that icon exists the
// indicator names no folder, and the icon's image is found through GTK's default theme.
TEST(ShellGui, FallbackIconFindsItsImageWithoutTheIndicatorsFolder) {
  ASSERT_TRUE(eventually([] { return testing::tray_fallback_theme().has_value(); }));
  const std::optional<testing::TrayFallbackTheme> theme = testing::tray_fallback_theme();
  ASSERT_TRUE(theme.has_value());
  EXPECT_FALSE(theme->indicator_has_folder);
  EXPECT_TRUE(theme->image_found);
}

// The core shows the idle prompt and reports the pause at once; a window built anew after an
// outside destroy has no page yet to hear it. The latest report waits for the page and reaches
// its first listener, once.
TEST(ShellGui, IdleReportReachesAPageThatListensLate) {
  ASSERT_TRUE(wait_for([] { return g_seen.ready.size() == 3; }, 30s));
  g_shell->show_window("idle");
  ASSERT_TRUE(eventually([] { return testing::x_window_id("idle") != 0; }));
  const unsigned long xid = testing::x_window_id("idle");
  ASSERT_EQ(std::system(("xdotool windowclose " + std::to_string(xid)).c_str()), 0);
  ASSERT_TRUE(eventually([] { return testing::x_window_id("idle") == 0; }));
  int ready_before = 0;
  {
    std::lock_guard lock(g_seen.mutex);
    ready_before = g_seen.ready_calls;
  }

  // As the core does it: show, then report, in one turn of the main loop.
  g_shell->post_to_main([] {
    g_shell->show_window("idle");
    g_shell->emit("idle_ended", 300);
    g_shell->emit("idle_ended", 330);
  });
  ASSERT_TRUE(wait_for([&] { return g_seen.ready_calls > ready_before; }, 30s));
  const char* listen_idle =
      "window.idle = window.idle || []; await window.__PELLWICK__.listen('idle_ended', "
      "(p) => window.idle.push(p)); return true;";
  EXPECT_EQ(eval_json("idle", listen_idle), json::value(true));
  EXPECT_TRUE(page_reaches("idle", "return window.idle", "[330]"));
  // Handed over once: a second listener hears only what comes next.
  EXPECT_EQ(eval_json("idle", listen_idle), json::value(true));
  g_shell->emit("idle_ended", 400);
  EXPECT_TRUE(page_reaches("idle", "return window.idle", "[330,400,400]"));
  g_shell->hide_window("idle");
}

// Cairo may still draw into a window that is gone from the server (destroyed by another client,
// or by GDK as its widget went down): the error that comes back must not end the program.
TEST(ShellGui, DrawingIntoAWindowGoneFromTheServerIsNotFatal) {
  std::atomic<bool> drawn{false};
  g_shell->post_to_main([&drawn] {
    testing::draw_into_a_gone_window();
    drawn = true;
  });
  EXPECT_TRUE(eventually([&drawn] { return drawn.load(); }));
}

// Last: the window manager (or any client) destroys the main window. The shell drops it
// without a critical, skips it for events, and Show builds it anew with a working page.
TEST(ShellGui, MainWindowDestroyedFromOutsideComesBackOnShow) {
  ASSERT_TRUE(wait_for([] { return g_seen.ready.size() == 3; }, 30s));
  const std::uint64_t warnings_before = testing::glib_warnings();
  int ready_before = 0;
  {
    std::lock_guard lock(g_seen.mutex);
    ready_before = g_seen.ready_calls;
  }
  const unsigned long xid = testing::x_window_id("main");
  ASSERT_NE(xid, 0u);
  ASSERT_EQ(std::system(("xdotool windowclose " + std::to_string(xid)).c_str()), 0);
  ASSERT_TRUE(eventually([] { return testing::x_window_id("main") == 0; }));
  EXPECT_TRUE(g_shell->has_window("main"));
  EXPECT_FALSE(testing::is_visible("main"));

  // Events and answers for the gone window are skipped; the other windows still hear them.
  const char* listen_late =
      "window.late = []; await window.__PELLWICK__.listen('late', "
      "(p) => window.late.push(p)); return true;";
  EXPECT_EQ(eval_json("idle", listen_late), json::value(true));
  g_shell->emit("late", 1);
  EXPECT_TRUE(page_reaches("idle", "return window.late", "[1]"));

  g_shell->show_window("main");
  EXPECT_TRUE(wait_for([&] { return g_seen.ready_calls > ready_before; }, 30s));
  {
    std::lock_guard lock(g_seen.mutex);
    EXPECT_EQ(g_seen.ready["main"], "/");
  }
  EXPECT_TRUE(testing::is_visible("main"));
  EXPECT_EQ(eval_json("main", "return await window.__PELLWICK__.invoke('echo', {n: 7});"),
            (json::object{{"args", json::object{{"n", 7}}}, {"window", "main"}}));
  // The new page registers its listeners again and hears events.
  EXPECT_EQ(eval_json("main", listen_late), json::value(true));
  g_shell->emit("late", 2);
  EXPECT_TRUE(page_reaches("main", "return window.late", "[2]"));
  EXPECT_EQ(testing::glib_warnings(), warnings_before);
}

// Last of the cases: it docks the tray icon, which every later case would then find shown.
// The test display's bus has no StatusNotifier watcher, so the library falls back to an
// embedded-tray icon, whose tooltip carries the text too: not while no tray shows that icon
// (setting it makes GTK query the pointer's window on the X server each second), and the
// latest text as soon as a tray embeds it.
TEST(ShellGui, TheFallbackIconTakesTheTextOnceATrayEmbedsIt) {
  ASSERT_TRUE(eventually([] { return testing::tray_fallback_tooltip().has_value(); }));
  g_shell->set_tray_text("00:00:05");
  ASSERT_TRUE(eventually([] { return testing::tray_text() == "00:00:05"; }));
  EXPECT_EQ(testing::tray_fallback_tooltip(), "");

  std::unique_ptr<testing::XEmbedTray> tray = testing::XEmbedTray::start();
  ASSERT_TRUE(tray);
  EXPECT_TRUE(eventually([] { return testing::tray_fallback_tooltip() == "00:00:05"; }));
  EXPECT_EQ(tray->docked(), 1);
  g_shell->set_tray_text("00:00:07");
  EXPECT_TRUE(eventually([] { return testing::tray_fallback_tooltip() == "00:00:07"; }));
}

}  // namespace
}  // namespace pellwick::shell

int main(int argc, char** argv) {
  using namespace pellwick;
  using namespace pellwick::shell;
  ::testing::InitGoogleTest(&argc, argv);
  pellwick::shell::testing::count_glib_warnings();

  // A runtime directory of the test's own, to see that the tray leaves nothing behind.
  char runtime_template[] = "/tmp/pellwick-shell-gui-XXXXXX";
  const char* runtime_dir = mkdtemp(runtime_template);
  if (!runtime_dir) return 1;
  setenv("XDG_RUNTIME_DIR", runtime_dir, 1);
  // Accessibility would start its bus under that directory, which goes at the end.
  setenv("NO_AT_BRIDGE", "1", 1);

  ShellHooks hooks;
  hooks.commands = handle_command;
  hooks.on_close = [](CloseRequest& request) {
    g_shell->hide_window(request.window_label);
    request.prevent = true;
    record([&] { g_seen.close_requests.push_back(request.window_label); });
  };
  hooks.on_exit = [](ExitRequest& request) {
    record([&] {
      g_seen.exit_requests.push_back(request.code);
      request.prevent = g_seen.veto_exit;
    });
  };
  hooks.setup = [](Shell& shell) -> Status {
    g_shell = &shell;
    Status tray = shell.create_tray(solid(16, 16), [](const std::string& id) {
      if (id == "rebuild") {  // as Start Timer, Stop Timer and Logout do
        g_shell->set_tray_menu({{"show", "Rebuilt", true}});
        const std::vector<std::string> texts = pellwick::shell::testing::tray_menu_texts_here();
        record([&] { g_seen.menu_in_handler = texts; });
      }
      record([&] { g_seen.tray_clicks.push_back(id); });
    });
    if (!tray) return tray;
    std::thread([] {
      const int failed = RUN_ALL_TESTS();
      record([] { g_seen.veto_exit = false; });
      g_shell->request_exit(failed ? 1 : 0);
    }).detach();
    return ok_status();
  };

  config::AppConfig config = config::build_app_config();
  // The hidden pages wait for the main page's report however slow the machine.
  config.hidden_pages_wait_ms = 3'600'000;
  int code = run_gtk_shell(config, embedded_assets(), std::move(hooks));
  const auto tray_dir = std::filesystem::path(runtime_dir) / "com.morvane.pellwick";
  if (std::filesystem::exists(tray_dir)) {
    std::cerr << "tray files left behind in " << tray_dir << "\n";
    code = 1;
  }
  std::filesystem::remove_all(runtime_dir);
  return code;
}
