// The administrator's view of held items: `pellwick-server held list|release|drop`, run as the
// real tool against a real database file.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "credentials.h"
#include "server_store.h"

namespace pellwick::server {
namespace {

// The two UUIDs differ only in their last character. The first gets a screenshot and is later
// dropped; the second survives and is released.
constexpr const char* kHeldSession = "0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c0a";
constexpr const char* kOtherSession = "0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c0b";

// exit_code stays -1 when popen fails or the tool does not exit normally. out collects standard
// output only, because popen in "r" mode reads nothing from standard error.
struct ToolRun {
  int exit_code = -1;
  std::string out;
};

class HeldCommandTest : public ::testing::Test {
 protected:
  // Ann belongs to p-ann but not to p-team. Storing two p-team sessions at time 5000 therefore
  // holds both, and the screenshot claimed at 6000 is held too, which gives the three held items
  // the test starts from.
  void SetUp() override {
    ASSERT_TRUE(credentials_init().ok());
    dir_ = std::filesystem::temp_directory_path() /
           ("pellwick-held-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    db_ = dir_ / "server.db";
    // store is local to SetUp, so it goes away before any test body runs the tool against the same
    // file.
    auto store = ServerStore::open(db_).value();
    ann_ = store->add_user("ann@example.com", "Ann", "unused-hash", "UTC").value();
    ASSERT_TRUE(store->add_project("p-ann", "Ann's", "org").ok());
    ASSERT_TRUE(store->add_project("p-team", "Team", "org").ok());
    ASSERT_TRUE(store->add_membership("ann@example.com", "p-ann").ok());
    // Two sessions of a project Ann has left, one with a screenshot whose file exists.
    std::vector<SessionIn> sessions(2);
    sessions[0].uuid = kHeldSession;
    sessions[1].uuid = kOtherSession;
    for (SessionIn& s : sessions) {
      s.project_id = "p-team";
      s.start_time = 1000;
      s.end_time = 2000;
    }
    ASSERT_EQ(store->upsert_sessions(ann_, sessions, 5000)->held, 2);
    // The relative name is the user, then the session, then the capture time. It lives under the
    // screenshots folder beside server.db, which is where the drop step later checks for its
    // removal.
    shot_file_ = ann_ + "/" + kHeldSession + "/1500.webp";
    std::filesystem::create_directories((dir_ / "screenshots" / shot_file_).parent_path());
    // Writing a few bytes is enough to make the file exist for the later check that drop deletes
    // it.
    std::ofstream(dir_ / "screenshots" / shot_file_) << "RIFF";
    ASSERT_EQ(*store->claim_screenshot(ann_, kHeldSession, "p-team", 1500, shot_file_, 6000),
              ScreenshotClaim::kHeld);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The tool runs through the shell with --db appended, and the path is quoted so a folder with
  // spaces still works. fgets reads up to 511 characters at a time, so a longer line arrives in
  // pieces that are joined back together in out.
  ToolRun tool(const std::string& arguments) {
    std::string command =
        std::string(PELLWICK_SERVER_EXE) + " " + arguments + " --db '" + db_.string() + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
      run.out += buffer.data();
    }
    int status = pclose(pipe);
    // A tool ended by a signal reports -1, the same as a failed popen.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  std::filesystem::path dir_;
  std::filesystem::path db_;
  std::string ann_;
  std::string shot_file_;
};

TEST_F(HeldCommandTest, ListReleaseAndDrop) {
  ToolRun listed = tool("held list");
  ASSERT_EQ(listed.exit_code, 0);
  // Each row is tab-separated: kind, email, session, project, capture time ("-" for sessions),
  // "project", and the time passed to upsert or claim. Sessions are listed before the screenshot.
  EXPECT_EQ(listed.out, "session\tann@example.com\t" + std::string(kHeldSession) +
                            "\tp-team\t-\tproject\t5000\n"
                            "session\tann@example.com\t" +
                            kOtherSession +
                            "\tp-team\t-\tproject\t5000\n"
                            "screenshot\tann@example.com\t" +
                            kHeldSession + "\tp-team\t1500\tproject\t6000\n");
  EXPECT_EQ(
      tool(std::string("held list --uuid ") + kOtherSession).out,
      "session\tann@example.com\t" + std::string(kOtherSession) + "\tp-team\t-\tproject\t5000\n");

  // Nothing can be released yet because Ann is still outside p-team. The "3 still held" count is
  // the two sessions plus the screenshot.
  ToolRun early = tool("held release");
  ASSERT_EQ(early.exit_code, 0);
  EXPECT_EQ(early.out, "released 0 sessions and 0 screenshots; 3 still held\n");

  // Dropping needs a choice of items.
  EXPECT_EQ(tool("held drop").exit_code, 1);
  // Dropping by UUID removes the session and the screenshot held under it, and also deletes the
  // screenshot's file.
  ToolRun dropped = tool(std::string("held drop --uuid ") + kHeldSession);
  ASSERT_EQ(dropped.exit_code, 0);
  EXPECT_EQ(dropped.out, "dropped 1 sessions and 1 screenshots\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "screenshots" / shot_file_));

  // Once Ann joins p-team, release frees the one session still held. It reports 0 screenshots
  // because the only one was already dropped.
  ASSERT_EQ(tool("add-member --email ann@example.com --project p-team").exit_code, 0);
  ToolRun released = tool("held release --email ann@example.com");
  ASSERT_EQ(released.exit_code, 0);
  EXPECT_EQ(released.out, "released 1 sessions and 0 screenshots; 0 still held\n");
  EXPECT_EQ(tool("held list").out, "");

  // A fresh store confirms that the released session is stored with its original end time and that
  // the dropped one is absent.
  auto store = ServerStore::open(db_).value();
  auto sessions = store->sessions_started_between(ann_, 0, 10'000);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].uuid, kOtherSession);
  EXPECT_EQ((*sessions)[0].end_time, 2000);
}

}  // namespace
}  // namespace pellwick::server
