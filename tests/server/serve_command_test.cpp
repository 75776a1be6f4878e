// `pellwick-server serve` as the real tool: what it does to its data folder at start and the
// options it takes.
#include <httplib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "credentials.h"
#include "server_store.h"
#include "support/eventually.h"

// posix_spawn takes an environment array; passing environ gives the child the test's own
// environment.
extern char** environ;

namespace pellwick::server {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so polling before the tool writes
// anything simply finds no port yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of the tool with its output in files; stopped with SIGTERM when it serves.
class ServeRun {
 public:
  // argv points into the strings of the by-value arguments, which outlive the spawn call. Standard
  // output and standard error go to truncated files, and standard input comes from /dev/null. A
  // spawn failure leaves pid_ at -1, so started() returns false.
  ServeRun(const fs::path& out_dir, std::vector<std::string> arguments)
      : out_(out_dir / "out.txt"), err_(out_dir / "err.txt") {
    arguments.insert(arguments.begin(), PELLWICK_SERVER_EXE);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A child that was never reaped is killed and reaped here, so a failed assertion does not leave
  // a server running.
  ~ServeRun() {
    if (pid_ > 0 && exit_code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServeRun(const ServeRun&) = delete;
  ServeRun& operator=(const ServeRun&) = delete;

  // The port it listens on, once it says so; 0 when it ended instead.
  int wait_for_port() {
    int port = 0;
    (void)pellwick::testing::eventually(
        [&] {
          const std::string out = read_file(out_);
          const auto at = out.find("listening on http://127.0.0.1:");
          if (at != std::string::npos && out.find("/v1\n", at) != std::string::npos) {
            port = std::stoi(out.substr(at + std::string("listening on http://127.0.0.1:").size()));
            return true;
          }
          return exited();
        },
        120s);
    return port;
  }
  // Stops it the way a service manager does; its exit code.
  int stop() {
    ::kill(pid_, SIGTERM);
    return wait();
  }
  int wait() {
    int status = 0;
    // The exit code is cached, so only the first call blocks in waitpid. A child ended by a signal
    // maps to 128.
    if (exit_code_ < 0 && ::waitpid(pid_, &status, 0) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    return exit_code_;
  }
  std::string err() const { return read_file(err_); }
  bool started() const { return pid_ > 0; }

 private:
  // WNOHANG makes this a non-blocking check. Recording the code here means a later wait() does not
  // try to reap the child a second time.
  bool exited() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return true;
  }

  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

class ServeCommandTest : public ::testing::Test {
 protected:
  // Setting the data folder to 0755 gives serve something to tighten. Ann's password "pw" is
  // hashed at the minimum limits, and her time zone is left empty.
  void SetUp() override {
    ASSERT_TRUE(credentials_init().ok());
    root_ = fs::temp_directory_path() /
            ("pellwick-serve-test-" + std::to_string(std::random_device{}()));
    data_ = root_ / "data";
    fs::create_directories(data_);
    // As a folder made under the usual umask is.
    fs::permissions(data_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    auto store = ServerStore::open(data_ / "server.db").value();
    auto hash = hash_password("pw", PasswordHashLimits::minimum()).value();
    ASSERT_TRUE(store->add_user("ann@example.com", "Ann", hash, "").ok());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> serve_args(std::vector<std::string> extra) {
    // Listening on port 0 lets the system pick a free port, which wait_for_port then reads from
    // the output. The tiny Argon2 settings are there to keep the login request fast.
    std::vector<std::string> args = {"serve",
                                     "--db",
                                     (data_ / "server.db").string(),
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--quiet",
                                     "--argon2-ops",
                                     "1",
                                     "--argon2-mem-kib",
                                     "8"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  fs::path root_;
  fs::path data_;
};

TEST_F(ServeCommandTest, StartTightensTheDataFolderInOneLineAndServes) {
  ServeRun run(root_, serve_args({"--time-zone", "America/New_York", "--sign-in-failures", "3",
                                  "--body-memory-mib", "64", "--days-back", "30"}));
  ASSERT_TRUE(run.started());
  const int port = run.wait_for_port();
  ASSERT_GT(port, 0) << run.err();
  // The whole of standard error must be the single line reporting the change from 0755 to 0700.
  // The folder ends up owner-only, and server.db is owner read and write.
  EXPECT_EQ(run.err(),
            "pellwick-server: restricted " + data_.string() + " to its owner (0755 to 0700)\n");
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data_ / "server.db").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30s);
  auto res = client.Post("/v1/auth/login", R"({"email":"ann@example.com","password":"pw"})",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(run.stop(), 0);

  // A second start finds nothing to change and says nothing.
  ServeRun again(root_ / "data", serve_args({}));
  ASSERT_GT(again.wait_for_port(), 0) << again.err();
  EXPECT_EQ(again.err(), "");
  EXPECT_EQ(again.stop(), 0);
}

TEST_F(ServeCommandTest, RefusesOptionsOutOfRange) {
  // Each option tried here is an unknown or path-like zone, a body memory of 1 MiB, zero sign-in
  // failures, or a non-numeric day count. Each must make the tool exit 1 with a message prefixed
  // by its name.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--time-zone", "Mars/Olympus"},
        std::vector<std::string>{"--time-zone", "../../etc/passwd"},
        std::vector<std::string>{"--body-memory-mib", "1"},
        std::vector<std::string>{"--sign-in-failures", "0"},
        std::vector<std::string>{"--days-back", "many"}}) {
    ServeRun run(root_, serve_args(extra));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 1) << extra[0] << " " << extra[1];
    EXPECT_NE(run.err().find("pellwick-server: "), std::string::npos) << run.err();
  }
}

}  // namespace
}  // namespace pellwick::server
