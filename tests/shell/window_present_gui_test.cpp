// Bringing a window to the front on Wayland, against a headless sway: a window that the
// compositor does not focus when it appears gets the focus through the activation protocol.
#include "shell/window_present.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/headless_session.h"

namespace pellwick::shell {
namespace {

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::optional<std::string> focused_name(const boost::json::value& node) {
  if (!node.is_object()) return std::nullopt;
  const auto& object = node.as_object();
  if (const auto* focused = object.if_contains("focused");
      focused && focused->is_bool() && focused->as_bool()) {
    const auto* name = object.if_contains("name");
    return name && name->is_string() ? std::string(name->as_string()) : std::string();
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto* children = object.if_contains(key);
    if (!children || !children->is_array()) continue;
    for (const auto& child : children->as_array()) {
      if (auto found = focused_name(child)) return found;
    }
  }
  return std::nullopt;
}

class WindowPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HeadlessSession::installed("sway")) {
      if (under_ci()) FAIL() << "sway is not installed";
      GTEST_SKIP() << "sway is not installed";
    }
    sway_ = testing::HeadlessSession::sway();
    ASSERT_TRUE(sway_->ready()) << "sway did not start:\n" << sway_->log();
    for (const auto& entry : std::filesystem::directory_iterator(sway_->dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) ipc_ = entry.path().string();
    }
    ASSERT_FALSE(ipc_.empty()) << "no sway IPC socket";
    // GDK takes the socket by its name in the runtime directory, not by a path.
    setenv("XDG_RUNTIME_DIR", sway_->dir().c_str(), 1);
    setenv("WAYLAND_DISPLAY", std::filesystem::path(sway_->socket()).filename().string().c_str(),
           1);
    setenv("GDK_BACKEND", "wayland", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK did not reach sway";
  }

  // The focused window's title as sway reports it.
  std::string focused() {
    const std::string tree = run("swaymsg -s '" + ipc_ + "' -t get_tree");
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(tree, ec);
    if (ec) return {};
    return focused_name(parsed).value_or("");
  }

  // Runs GTK's main loop until sway reports `title` focused, or a limit far above a loaded
  // machine's answer passes.
  bool focus_reaches(const std::string& title) {
    return pellwick::testing::eventually(
        [&] {
          while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
          return focused() == title;
        },
        std::chrono::seconds(60));
  }

  std::unique_ptr<testing::HeadlessSession> sway_;
  std::string ipc_;
};

GtkWidget* make_window(const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  return window;
}

TEST_F(WindowPresent, AWindowJustShownIsActivatedOverTheFocusedOne) {
  GtkWidget* front = make_window("Pellwick front");
  gtk_widget_show_all(front);
  ASSERT_TRUE(focus_reaches("Pellwick front")) << "focused: " << focused();

  // As the idle prompt comes: shown, then brought forward at once.
  GtkWidget* prompt = make_window("Pellwick held back");
  gtk_widget_show_all(prompt);
  present_window(prompt);
  EXPECT_TRUE(focus_reaches("Pellwick held back")) << "focused: " << focused();

  gtk_widget_destroy(prompt);
  gtk_widget_destroy(front);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace
}  // namespace pellwick::shell
