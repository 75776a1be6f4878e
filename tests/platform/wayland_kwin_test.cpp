// The Wayland layer against a real KWin started headless (virtual backend, XWayland): the idle
// source binds the protocol KWin offers and reads without input. KWin offers no protocol a test
// could send input through, so what the source makes of KWin's reports is covered by
// IdleReportsFedToTheWatcher with the reports fed in.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "headless_compositor.h"
#include "platform/linux/idle_source_wayland.h"
#include "platform/linux/platform_choice.h"
#include "platform/linux/wayland_connection.h"

namespace pellwick::platform {
namespace {

using testing::HeadlessCompositor;

TEST(KwinSession, IdleSourceReadsFromTheProtocolKwinOffers) {
  auto started = HeadlessCompositor::start(HeadlessCompositor::Kind::kKwin);
  if (!started) GTEST_SKIP() << "no headless KWin: " << started.error();
  const auto kwin = std::move(*started);
  setenv("WAYLAND_DISPLAY", kwin->wayland_display().c_str(), 1);

  const WaylandGlobals globals = wayland::list_globals();
  ASSERT_TRUE(globals);
  const bool ext = globals->contains("ext_idle_notifier_v1");
  std::cout << "KWin offers " << (ext ? "ext_idle_notifier_v1" : "")
            << (globals->contains("org_kde_kwin_idle") ? " org_kde_kwin_idle" : "")
            << (globals->contains("zwlr_foreign_toplevel_manager_v1")
                    ? " zwlr_foreign_toplevel_manager_v1"
                    : "")
            << "\n";
  ASSERT_TRUE(ext || globals->contains("org_kde_kwin_idle"));
  const PlatformChoice choice =
      choose_platform({SessionKind::kWayland, DesktopKind::kKde, "KDE"}, globals, 100);
  ASSERT_FALSE(choice.lines.empty());
  EXPECT_EQ(choice.lines[0],
            std::string("Platform: Wayland session, KDE Plasma desktop (KDE): input from ") +
                (ext ? "ext_idle_notifier_v1" : "org_kde_kwin_idle"));

  auto source = make_wayland_idle_source(100);
  const auto first = source->last_input_tick();
  ASSERT_TRUE(first) << kwin->log();
  EXPECT_NE(*first, 0u);
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace pellwick::platform
