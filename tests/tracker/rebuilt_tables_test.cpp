// A start-up that rebuilds a table of the local database must leave recording working: the
// timer's start, the ten-minute roll-over and the merge of the server's sessions all insert
// sessions, through the owner trigger and beside the indexes, on the rebuilt file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/schema.h"
#include "store/sync_store.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_control.h"
#include "tracker/timer_tick.h"

namespace pellwick::testing {
namespace {

enum class Change { kExtra, kMissing, kRetyped };

const char* change_name(Change c) {
  switch (c) {
    case Change::kExtra:
      return "an extra column";
    case Change::kMissing:
      return "a missing column";
    case Change::kRetyped:
      return "a retyped column";
  }
  return "";
}

// The CREATE TABLE of `table` as another build might have left it.
std::string changed_form(const store::TableSpec& table, Change change) {
  std::vector<store::ColumnSpec> columns(table.columns.begin(), table.columns.end());
  std::optional<std::string_view> constraint = table.constraint;
  switch (change) {
    case Change::kExtra:
      columns.push_back({"left_by_another_build", "TEXT", "TEXT"});
      break;
    case Change::kMissing:
      if (columns.size() > 1) {
        columns.resize(columns.size() - 1);
      } else {
        // A table of one column keeps another build's column in its place, without the key
        // that named the missing one.
        columns.front() = {"left_by_another_build", "TEXT", "TEXT"};
        constraint = std::nullopt;
      }
      break;
    case Change::kRetyped:
      columns.back().definition = "NUMERIC";
      columns.back().base_type = "NUMERIC";
      break;
  }
  const store::TableSpec changed{table.name, columns, constraint};
  return store::create_table_sql(changed);
}

class RebuiltTablesTest : public TrackerTest {
 protected:
  std::string scalar(const std::string& sql) {
    auto d = db();
    auto st = d.query(sql);
    EXPECT_TRUE(st.ok()) << st.error();
    if (!st.ok() || !*st->step()) return "";
    if (auto number = st->column_int64(0)) return std::to_string(*number);
    auto text = st->column_text(0);
    return text ? *text : "";
  }
  // Start-up's schema check on the file as it is now.
  void check_schema() {
    auto d = db();
    Status checked = store::init_schema(d);
    ASSERT_TRUE(checked.ok()) << checked.error();
  }
  // Start, roll-over and merge each add one session, and the account owns the two of this
  // machine.
  void recording_works() {
    store_user(user());
    const std::size_t before = sessions().size();
    Status started = tracker::start_timer(app_->timer());
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(sessions().size(), before + 1);
    EXPECT_TRUE(sessions().back().is_active);

    clock_.advance(600'000);
    tracker::TickState tick;
    const tracker::TickResult r = tracker::timer_tick(app_->tick(), tick);
    EXPECT_TRUE(r.rolled_over);
    ASSERT_EQ(sessions().size(), before + 2);
    EXPECT_TRUE(sessions().back().is_active);
    EXPECT_EQ(r.heartbeat_session, sessions().back().id);

    SyncSession server;
    server.uuid = "7d0c2f6e-5a1b-4c3d-8e9f-0a1b2c3d4" + std::to_string(100 + ++imported_);
    server.project_id = "p1";
    server.start_time = clock_.now_ms() - 60'000;
    server.end_time = clock_.now_ms() - 30'000;
    EXPECT_EQ(store::import_server_sessions(db_path_, {server}, "u-1", clock_),
              store::MergeOutcome::kMerged);
    ASSERT_EQ(sessions().size(), before + 3);

    EXPECT_EQ(scalar("SELECT count(*) FROM session_owners WHERE user_uuid = 'u-1'"),
              std::to_string(before + 3));
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                     "type = 'index' AND sql IS NOT NULL ORDER BY name)"),
              "activity_logs_by_session,sessions_active_by_project,sessions_by_project_start,"
              "sessions_pending,sessions_uuid_lookup");
    ASSERT_TRUE(tracker::stop_timer(app_->timer()).ok());
  }
  int imported_ = 0;
};

// Each table in each of three forms another build may have left, rebuilt at
// start-up, then a second start-up that rebuilds users again on the same file.
TEST_F(RebuiltTablesTest, EveryRebuildKeepsRecording) {
  for (const store::TableSpec& table : store::schema_tables()) {
    for (Change change : {Change::kExtra, Change::kMissing, Change::kRetyped}) {
      SCOPED_TRACE(std::string(table.name) + " with " + change_name(change));
      std::filesystem::remove(db_path_);
      check_schema();
      store_user(user());
      exec("DROP TABLE " + std::string(table.name));
      exec(changed_form(table, change));
      check_schema();
      recording_works();

      exec("DROP TABLE users");
      exec(changed_form(store::schema_tables()[0], Change::kExtra));
      check_schema();
      recording_works();
    }
  }
}

// A file on which an earlier build's rebuild left the trigger naming the dropped aside table:
// the next start-up makes the trigger again and says so, and recording works.
TEST_F(RebuiltTablesTest, TriggerNamingADroppedTableIsMadeAgain) {
  exec("DROP TRIGGER sessions_record_owner");
  exec(
      "CREATE TRIGGER sessions_record_owner AFTER INSERT ON sessions BEGIN "
      "INSERT OR IGNORE INTO session_owners (session_uuid, user_uuid) "
      "SELECT NEW.uuid, uuid FROM \"users_before_rebuild\" LIMIT 1; END");
  RecordedLines lines;
  check_schema();
  EXPECT_NE(lines.out_text().find("DB: Made the trigger sessions_record_owner again\n"),
            std::string::npos);
  recording_works();
  // A sound trigger is left alone, without a line.
  RecordedLines again;
  check_schema();
  EXPECT_EQ(again.out_text().find("DB: Made the trigger"), std::string::npos);
}

}  // namespace
}  // namespace pellwick::testing
