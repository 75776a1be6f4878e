// The store work that runs every second (the timer tick, today's total) or on every upload run
// (collecting the pending items, counting what waits, marking what was sent) must not read
// every session ever recorded: each statement these run, as the engine plans it, reaches the
// tables that grow with the history (sessions, their owners) through a key or an index, and
// scans nothing but an index that holds only the rows asked for (the pending or active ones).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/pending_store.h"
#include "store/sessions_store.h"
#include "store/sync_store.h"
#include "store/waiting_items.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_control.h"
#include "tracker/timer_tick.h"

namespace pellwick::testing {
namespace {

// The text of every statement that connections opened while the log lives run, as prepared
// (parameters unbound). One log at a time.
class StatementLog {
 public:
  StatementLog() {
    active() = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::attach));
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;
  ~StatementLog() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::attach));
    active() = nullptr;
  }

  std::set<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(statements_, {});
  }

 private:
  static StatementLog*& active() {
    static StatementLog* log = nullptr;
    return log;
  }
  static int attach(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementLog::on_statement, nullptr);
    return SQLITE_OK;
  }
  static int on_statement(unsigned, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (StatementLog* log = active(); log != nullptr && sql != nullptr) {
      std::lock_guard lock(log->mutex_);
      log->statements_.insert(sql);
    }
    return 0;
  }

  std::mutex mutex_;
  std::set<std::string> statements_;
};

// Plan lines of `sql` that read the whole of one of `tables`, or an index of all its rows.
std::vector<std::string> whole_table_scans(store::Database& db, const std::string& sql,
                                           const std::vector<std::string>& tables) {
  // Partial indexes: they hold only the rows their queries ask for.
  static const std::vector<std::string> kBounded = {"sessions_pending",
                                                    "sessions_active_by_project"};
  std::vector<std::string> found;
  auto plan = db.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(plan.ok()) << sql << ": " << plan.error();
  if (!plan.ok()) return found;
  Status read = plan->for_each_row([&](const store::Statement& row) {
    const std::string detail = row.column_text(3).value();
    for (const std::string& table : tables) {
      const std::string scan = "SCAN " + table;
      if (detail.rfind(scan, 0) != 0) continue;
      if (detail.size() > scan.size() && detail[scan.size()] != ' ') continue;
      bool bounded = false;
      for (const std::string& index : kBounded) {
        bounded = bounded || detail.find("INDEX " + index) != std::string::npos;
      }
      if (!bounded) found.push_back(detail);
    }
  });
  EXPECT_TRUE(read.ok()) << read.error();
  return found;
}

class StoreQueryPlansTest : public TrackerTest {};

TEST_F(StoreQueryPlansTest, RecurringStoreWorkReadsNoWholeHistory) {
  store_user(user("p1"));
  // A closed session of this account, one of another account and a running one, with samples
  // and a screenshot, so that every branch of the work has something to read.
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  exec(
      "INSERT INTO activity_logs (session_uuid, project_id, timestamp, app_name, "
      "window_title) SELECT uuid, project_id, start_time, 'Editor', 'notes' FROM sessions");
  exec(
      "INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, image_data) "
      "SELECT uuid, project_id, start_time, 'AAAA' FROM sessions");
  exec(
      "INSERT INTO sessions (uuid, project_id, start_time, end_time, status) VALUES "
      "('0b7e4b8a-1f1e-4c53-9d1c-5b6f0c3d2e10', 'p1', 1, 2, 'pending')");
  exec(
      "UPDATE session_owners SET user_uuid = 'u-2' WHERE session_uuid = "
      "'0b7e4b8a-1f1e-4c53-9d1c-5b6f0c3d2e10'");

  // What the run read and sent, read before any statement is logged.
  std::vector<store::SyncedSession> synced;
  for (const SessionRecord& s : sessions()) {
    synced.push_back({s.uuid, s.is_active, s.end_time, s.idle_seconds, s.deducted_seconds,
                      std::optional<std::int64_t>(1)});
  }

  // Sessions and their owners grow with the history; the samples of sent sessions are deleted,
  // but marking one session must not read the samples of all the others.
  const std::vector<std::string> history = {"sessions", "session_owners"};
  const std::vector<std::string> history_and_samples = {"sessions", "session_owners",
                                                        "activity_logs"};
  struct Case {
    const char* what;
    const std::vector<std::string>& tables;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"the timer tick", history,
       [&] {
         tracker::TickState tick;
         clock_.advance(1'000);
         tracker::timer_tick(app_->tick(), tick);
       }},
      {"today's total", history,
       [&] {
         auto d = db();
         ASSERT_TRUE(store::get_today_total(d, "p1", clock_).ok());
       }},
      {"collecting the pending items", history,
       [&] {
         auto uploads = store::collect_pending_uploads(db_path_, protector_, true);
         ASSERT_TRUE(uploads.ok()) << uploads.error();
         EXPECT_FALSE(uploads->sessions.empty());
       }},
      {"counting what waits", history,
       [&] { ASSERT_TRUE(store::count_waiting_items(db_path_).ok()); }},
      {"marking what was sent", history_and_samples,
       [&] { ASSERT_TRUE(store::mark_uploaded(db_path_, synced, {1}).ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> statements;
    {
      StatementLog log;
      c.run();
      statements = log.take();
    }
    EXPECT_FALSE(statements.empty());
    auto d = db();
    for (const std::string& sql : statements) {
      // Trigger programs are logged as comments; their statements are planned with the one
      // that fired them.
      if (sql.rfind("--", 0) == 0) continue;
      EXPECT_EQ(whole_table_scans(d, sql, c.tables), std::vector<std::string>{}) << sql;
    }
  }
}

}  // namespace
}  // namespace pellwick::testing
