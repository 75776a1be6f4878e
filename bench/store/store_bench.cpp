// Figures for the store's two hot reads: today's total, which the timer thread runs every
// second, and the read of everything pending, which every upload run does; and for the
// start-up rebuild of a table whose columns differ, which copies every row it keeps.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/token_protector.h"
#include "store/store.h"
#include "support/fakes.h"

namespace pellwick::store {
namespace {

class FixedClock final : public platform::Clock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {}
  std::int64_t now_ms() override { return now_; }
  void sleep_ms(std::int64_t) override {}

 private:
  std::int64_t now_;
};

std::filesystem::path temp_db(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pellwick-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return std::filesystem::path(tmpl) / name;
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "set-up failed: %s\n", what);
    std::abort();
  }
}

Database make_db(const std::filesystem::path& path) {
  auto db = open_database(path);
  must(db.ok(), "open");
  must(init_schema(*db).ok(), "schema");
  return std::move(*db);
}

constexpr std::int64_t kNow = 1'793'534'400'000;  // midday
constexpr std::int64_t kDayMs = 86'400'000;

// A year of work: 20,000 ten-minute sessions over 365 days on three projects, the last few
// of them today.
void BM_GetTodayTotal(benchmark::State& state) {
  const auto path = temp_db("total.db");
  Database db = make_db(path);
  must(db.execute("BEGIN").ok(), "begin");
  for (int i = 0; i < 20'000; ++i) {
    const std::int64_t start = kNow - 365 * kDayMs + std::int64_t{i} * (365 * kDayMs / 20'000);
    const std::string project = i % 3 == 0 ? "p2" : "p1";
    must(db.execute("INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, "
                    "status) VALUES (?1, ?2, ?3, ?4, 0, 'done')",
                    {*new_session_uuid(), project, start, start + 600'000})
             .ok(),
         "insert");
  }
  must(db.execute("COMMIT").ok(), "commit");
  FixedClock clock(kNow);
  const bool reopen = state.range(0) != 0;
  for (auto _ : state) {
    if (reopen) {
      // What the timer thread does each second: its own connection, then the total.
      auto conn = open_database(path);
      benchmark::DoNotOptimize(get_today_total(*conn, "p1", clock).value());
    } else {
      benchmark::DoNotOptimize(get_today_total(db, "p1", clock).value());
    }
  }
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_GetTodayTotal)
    ->ArgName("open_each_time")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// 500 pending sessions of 120 samples each and 1,600 pending screenshots of 40 KB.
void BM_CollectPendingUploads(benchmark::State& state) {
  const auto path = temp_db("pending.db");
  testing::FakeProtector protector;
  FixedClock clock(kNow);
  {
    Database db = make_db(path);
    must(save_login(db, User{"u", "n", "e", "token", "refresh", {{"p1", "One"}}, "p1"}, protector)
             .ok(),
         "login");
    must(db.execute("BEGIN").ok(), "begin");
    for (int s = 0; s < 500; ++s) {
      const std::string uuid = *new_session_uuid();
      must(db.execute("INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, "
                      "status) VALUES (?1, 'p1', ?2, ?3, 0, 'pending')",
                      {uuid, kNow - s * 600'000, kNow - s * 600'000 + 599'000})
               .ok(),
           "session");
      for (int i = 0; i < 120; ++i) {
        must(insert_activity_log(db, uuid, "p1", "Text Editor",
                                 "store_bench.cpp - pellwick - Text Editor", std::nullopt, clock)
                 .ok(),
             "sample");
      }
    }
    const std::string image(40 * 1024, 'Q');
    for (int i = 0; i < 1'600; ++i) {
      must(add_pending_screenshot(db, "s", "p1", image, clock).ok(), "screenshot");
    }
    must(db.execute("COMMIT").ok(), "commit");
  }
  for (auto _ : state) {
    auto uploads = collect_pending_uploads(path, protector);
    must(uploads.ok() && uploads->sessions.size() == 500 && uploads->screenshots.size() == 1'600 &&
             uploads->activity_logs.begin()->second.size() == 120,
         "collect");
    benchmark::DoNotOptimize(uploads);
  }
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_CollectPendingUploads)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A samples table left by another build (one extra column, no row key) holding 100,000 rows,
// rebuilt by the schema check: mode 0 as it is (one INSERT OR IGNORE ... SELECT), mode 1 with
// one more row whose id cannot be a row key (the copy then falls back to one INSERT per row);
// mode 2 is the anchor, the same steps with a plain INSERT ... SELECT.
void BM_RebuildKeepingRows(benchmark::State& state) {
  const std::int64_t mode = state.range(0);
  const auto fixture = temp_db("old-form.db");
  {
    Database db = make_db(fixture);
    must(db.execute("DROP TABLE activity_logs").ok(), "drop");
    must(db.execute("CREATE TABLE activity_logs (id INTEGER, session_uuid TEXT NOT NULL, "
                    "project_id TEXT NOT NULL, timestamp INTEGER NOT NULL, app_name TEXT NOT "
                    "NULL, window_title TEXT NOT NULL, url TEXT, extra TEXT)")
             .ok(),
         "create");
    must(db.execute("BEGIN").ok(), "begin");
    for (int i = 0; i < 100'000; ++i) {
      must(db.execute("INSERT INTO activity_logs (id, session_uuid, project_id, timestamp, "
                      "app_name, window_title) VALUES (?1, ?2, 'p1', ?3, 'Text Editor', "
                      "'store_bench.cpp - pellwick - Text Editor')",
                      {i + 1, std::to_string(i / 120), kNow + i})
               .ok(),
           "sample");
    }
    if (mode == 1) {
      must(db.execute("INSERT INTO activity_logs (id, session_uuid, project_id, timestamp, "
                      "app_name, window_title) VALUES ('k', 's', 'p1', 1, 'a', 'w')")
               .ok(),
           "bad row");
    }
    must(db.execute("COMMIT").ok(), "commit");
  }
  const auto path = fixture.parent_path() / "run.db";
  const TableSpec& logs = schema_tables()[4];
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    std::filesystem::copy_file(fixture, path);
    auto db = open_database(path);
    must(db.ok(), "open");
    state.ResumeTiming();
    if (mode == 2) {
      const std::string columns =
          "id, session_uuid, project_id, timestamp, app_name, window_title, url";
      must(db->execute("BEGIN DEFERRED").ok() &&
               db->execute("ALTER TABLE activity_logs RENAME TO activity_logs_before_rebuild")
                   .ok() &&
               db->execute(create_table_sql(logs)).ok() &&
               db->execute("INSERT INTO activity_logs (" + columns + ") SELECT " + columns +
                           " FROM activity_logs_before_rebuild")
                   .ok() &&
               db->execute("DROP TABLE activity_logs_before_rebuild").ok() &&
               db->execute("COMMIT").ok(),
           "anchor rebuild");
    } else {
      must(init_schema(*db).ok(), "rebuild");
    }
  }
  std::filesystem::remove_all(fixture.parent_path());
}
BENCHMARK(BM_RebuildKeepingRows)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(3);

// The marking after an upload run that delivered 1,600 screenshots of 40 KB of base64 text
// (the upload bench's queue): mode 0 is mark_uploaded, which overwrites every deleted page with
// zeros; mode 1 is the anchor, the same deletions in one transaction without overwriting
// (the engine's secure_delete off), as the marking did before.
void BM_MarkUploadedScreenshots(benchmark::State& state) {
  const std::int64_t mode = state.range(0);
  constexpr int kShots = 1'600;
  const auto fixture = temp_db("queue.db");
  {
    Database db = make_db(fixture);
    testing::FakeClock clock(kNow);
    const std::string picture(40'000, 'Q');
    must(db.execute("BEGIN").ok(), "begin");
    for (int i = 0; i < kShots; ++i) {
      must(add_pending_screenshot(db, "s", "p1", picture, clock).ok(), "screenshot");
    }
    must(db.execute("COMMIT").ok(), "commit");
  }
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= kShots; ++i) ids.push_back(i);
  const auto path = fixture.parent_path() / "run.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    std::filesystem::copy_file(fixture, path);
    state.ResumeTiming();
    if (mode == 0) {
      must(mark_uploaded(path, {}, ids).ok(), "mark uploaded");
    } else {
      auto db = open_database(path);
      must(db.ok(), "open");
      must(db->execute("PRAGMA secure_delete = OFF").ok() && db->execute("BEGIN").ok(), "begin");
      for (const std::int64_t id : ids) {
        must(db->execute("DELETE FROM pending_screenshots WHERE id = ?1", {id}).ok(), "delete");
      }
      must(db->execute("COMMIT").ok(), "commit");
    }
  }
  std::filesystem::remove_all(fixture.parent_path());
}
BENCHMARK(BM_MarkUploadedScreenshots)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5);

}  // namespace
}  // namespace pellwick::store

BENCHMARK_MAIN();
