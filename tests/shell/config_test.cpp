/*
 * Checks the compiled-in application settings, the rule for which server addresses are accepted,
 * and the window permission table. `build_app_config` is tested for its identity, its three
 * windows in a fixed order, its icon size and its server address. `is_allowed_server_url` and
 * `use_server_url` are tested with tables of addresses, and the second must update `server_url`
 * and `server_root` together or not at all. `default_permission_table().check` is tested against
 * the exact refusal text for each caller, operation and target.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/permissions.h"

namespace pellwick::config {
namespace {

TEST(AppConfig, IdentityWindowsAndServer) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.identity.product_name, "Pellwick");
  EXPECT_EQ(config.identity.version, "0.1.0");
  EXPECT_EQ(config.identity.identifier, "com.morvane.pellwick");

  // The loop below depends on this order: main at index 0, then the idle and quit prompts at
  // indices 1 and 2.
  ASSERT_EQ(config.windows.size(), 3u);
  const WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "/");
  EXPECT_EQ(main.title, "Pellwick");
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_TRUE(main.visible && main.resizable && main.closable && main.minimizable);
  EXPECT_FALSE(main.center);
  const struct {
    const char* label;
    const char* url;
    const char* title;
    int width, height;
  } prompts[] = {{"idle", "/idle", "Idle Detection", 500, 400},
                 {"quit", "/quit", "Pending Uploads", 400, 300}};
  for (int i = 0; i < 2; ++i) {
    // Entry i of the prompt table is compared with window i + 1, which skips main.
    const WindowConfig& w = config.windows[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(w.label, prompts[i].label);
    EXPECT_EQ(w.url, prompts[i].url);
    EXPECT_EQ(w.title, prompts[i].title);
    EXPECT_EQ(w.width, prompts[i].width);
    EXPECT_EQ(w.height, prompts[i].height);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.visible || w.resizable || w.closable || w.minimizable);
  }

  EXPECT_EQ(config.window_icon.width, 32u);
  EXPECT_EQ(config.window_icon.height, 32u);
  // 32 × 32 pixels at four bytes each gives 4096 bytes, with no padding between rows.
  EXPECT_EQ(config.window_icon.pixels.size(), 4096u);
  EXPECT_TRUE(is_allowed_server_url(config.server_url));
  // The two forms must agree: the root is the full address without its trailing "/v1".
  EXPECT_EQ(config.server_root + "/v1", config.server_url);
}

TEST(AppConfig, ServerAddressMustBeHttpsUnlessLoopback) {
  // Plain http passes only for the loopback hosts. A host that merely begins like one is refused,
  // whether a domain follows it or it sits before an "@". Other schemes, an empty host and an
  // empty string are refused too.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8787/v1", true},
      {"http://localhost/v1", true},
      {"http://[::1]:8787/v1", true},
      {"https://api.example.com/v1", true},
      {"http://api.example.com/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"http://127.0.0.1@example.com/v1", false},
      {"http://[::1].example.com/v1", false},
      {"ftp://127.0.0.1/v1", false},
      {"https://", false},
      {"", false},
  };
  // The address is streamed with the check so that a failure names its case.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_server_url(url), allowed) << url;
}

// A test build's own server address replaces both forms of the compiled-in one; an address
// the rule refuses changes nothing.
TEST(AppConfig, AnotherServerAddressKeepsBothFormsTogether) {
  struct Case {
    const char* url;
    const char* root;  // nullptr: refused
  };
  // With a trailing slash the root is the same, but `server_url` keeps the address exactly as
  // passed.
  const Case cases[] = {
      {"http://127.0.0.1:40123/v1", "http://127.0.0.1:40123"},
      {"http://127.0.0.1:40123/v1/", "http://127.0.0.1:40123"},
      {"https://api.example.com/v1", "https://api.example.com"},
      {"http://api.example.com/v1", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    AppConfig config = build_app_config();
    // This copy shows that a refused address leaves both fields unchanged.
    const AppConfig before = config;
    const Status used = use_server_url(config, c.url);
    if (c.root == nullptr) {
      EXPECT_FALSE(used) << c.url;
      EXPECT_EQ(config.server_url, before.server_url) << c.url;
      EXPECT_EQ(config.server_root, before.server_root) << c.url;
    } else {
      EXPECT_TRUE(used) << c.url;
      EXPECT_EQ(config.server_url, c.url);
      EXPECT_EQ(config.server_root, c.root) << c.url;
    }
  }
}

TEST(PermissionTable, GrantsAndRefusals) {
  const PermissionTable table = default_permission_table();
  struct Case {
    const char* caller;
    std::string_view op;
    const char* target;
    // A target equal to the caller, as with main hiding main, gives the same text as an empty
    // target. Only a different target adds "on window".
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"main", op::kEventListen, "", nullptr},
      {"main", op::kEventUnlisten, "", nullptr},
      {"main", op::kWindowShow, "", "window:show not allowed for window 'main'"},
      {"main", op::kWindowHide, "main", "window:hide not allowed for window 'main'"},
      {"main", op::kWindowSetFocus, "", "window:set_focus not allowed for window 'main'"},
      {"main", op::kWindowShow, "idle",
       "window:show on window 'idle' not allowed for window 'main'"},
      {"idle", op::kEventListen, "", nullptr},
      {"idle", op::kWindowShow, "", nullptr},
      {"idle", op::kWindowHide, "idle", nullptr},
      {"idle", op::kWindowSetFocus, "", nullptr},
      {"idle", op::kWindowShow, "main",
       "window:show on window 'main' not allowed for window 'idle'"},
      {"quit", op::kEventListen, "", "event:listen not allowed for window 'quit'"},
      {"quit", op::kWindowShow, "", nullptr},
      {"quit", op::kWindowHide, "", nullptr},
      {"quit", op::kWindowSetFocus, "", nullptr},
      {"quit", op::kWindowHide, "idle",
       "window:hide on window 'idle' not allowed for window 'quit'"},
      {"main", "sql:select", "", "sql:select not allowed for window 'main'"},
      {"other", op::kEventListen, "", "event:listen not allowed for window 'other'"},
  };
  for (const Case& c : cases) {
    // The trace tags any failure with its caller, operation and target.
    SCOPED_TRACE(std::string(c.caller) + " " + std::string(c.op) + " " + c.target);
    Status status = table.check(c.caller, c.op, c.target);
    if (c.refusal) {
      // `ASSERT` ends the test on an unexpected grant, so `error()` is never read from an ok
      // status.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.refusal);
    } else {
      EXPECT_TRUE(status.ok()) << status.error();
    }
  }
}

}  // namespace
}  // namespace pellwick::config
