#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "support/recorded_lines.h"
#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

// A run sends every row it can read and leaves the rest queued, untouched by the marking.
TEST_F(SyncFixture, UnreadableRowsStayQueuedWhileTheRestIsDelivered) {
  store_user(user());
  add_session("s-good", 1000, 2000, false);
  add_log("s-good", "vim");
  add_session("s-bad-row", 3000, 4000, false);
  exec("UPDATE sessions SET keyboard_events = 'many' WHERE uuid = 's-bad-row'");
  add_session("s-bad-sample", 5000, 6000, false);
  add_log("s-bad-sample", "term");
  add_log("s-bad-sample", "ide");
  exec("UPDATE activity_logs SET app_name = x'00' WHERE app_name = 'ide'");
  add_screenshot("s-good", "QUFB");
  add_screenshot("s-good", "QkJC");
  exec("UPDATE pending_screenshots SET image_data = x'00' WHERE image_data = 'QkJC'");

  ScriptServer server;
  server.reply("POST /v1/client/sessions", 201);
  server.reply("POST /v1/client/screenshots", 201);
  {
    pellwick::testing::RecordedLines store_lines;  // the store's lines for the skipped rows
    service(server.base_url()).upload_pending_items();
  }

  auto bulk = server.requests_to("/v1/client/sessions");
  ASSERT_EQ(bulk.size(), 1u);
  const boost::json::array sent = boost::json::parse(bulk[0].body).as_array();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("uuid"), "s-good");
  EXPECT_EQ(server.requests_to("/v1/client/screenshots").size(), 1u);
  const std::vector<std::string> texts = diagnostics_->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Monitor: Syncing 1 sessions..."), texts.end());

  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE uuid = 's-good' AND status = 'done'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE uuid <> 's-good' AND status = 'pending'"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_logs WHERE session_uuid = 's-bad-sample'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_logs WHERE session_uuid = 's-good'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 1);
}

}  // namespace
}  // namespace pellwick::sync::testing
