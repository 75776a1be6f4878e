#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libsecret/secret.h>

#include "platform/linux/token_protector_sodium.h"
#include "store/database.h"
#include "store/schema.h"
#include "store/users_store.h"
#include "support/eventually.h"

namespace pellwick::platform {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pellwick-token-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

SodiumTokenProtector file_protector(const fs::path& dir) {
  return SodiumTokenProtector({dir, MasterKeyStore::kFile});
}

TEST(TokenProtectorFile, SealsWithAFreshNonceAndOpensAcrossInstances) {
  TempDir tmp;
  const auto dir = tmp.path() / "missing-parent" / "com.morvane.pellwick";
  auto first = file_protector(dir);
  for (const std::string& plain :
       std::vector<std::string>{"", "eyJhbGciOi.payload.sig", std::string(4096, '\xff')}) {
    auto a = first.protect(bytes(plain));
    auto b = first.protect(bytes(plain));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), plain.size() + 40);
    EXPECT_NE(*a, *b) << "nonce reused";
    // A new instance (a later run) reads the key back from the file.
    auto later = file_protector(dir);
    EXPECT_EQ(later.unprotect(*a), bytes(plain));
  }
  EXPECT_EQ(mode_of(dir / "master.key"), 0600u);
  EXPECT_EQ(fs::file_size(dir / "master.key"), 32u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  // Nothing but the key file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(TokenProtectorFile, AnythingElseDoesNotOpen) {
  TempDir tmp;
  auto protector = file_protector(tmp.path() / "a");
  auto sealed = protector.protect(bytes("token"));
  ASSERT_TRUE(sealed);
  Bytes tampered = *sealed;
  tampered.back() ^= 1;
  Bytes bad_nonce = *sealed;
  bad_nonce.front() ^= 1;
  const Bytes cases[] = {
      {},        bytes("plain.text.token"), Bytes(sealed->begin(), sealed->begin() + 39), tampered,
      bad_nonce,
  };
  for (const auto& input : cases) EXPECT_FALSE(protector.unprotect(input)) << input.size();
  // Another key (another user's, or a key that was lost) opens nothing.
  EXPECT_FALSE(file_protector(tmp.path() / "b").unprotect(*sealed));
}

TEST(TokenProtectorFile, ExistingFileKeepsItsModeAndDamagedFileIsReplaced) {
  TempDir tmp;
  const auto dir = tmp.path() / "cfg";
  auto sealed = file_protector(dir).protect(bytes("t"));
  ASSERT_TRUE(sealed);
  fs::permissions(dir / "master.key", fs::perms::owner_read);
  EXPECT_EQ(file_protector(dir).unprotect(*sealed), bytes("t"));
  EXPECT_EQ(mode_of(dir / "master.key"), 0400u);

  fs::permissions(dir / "master.key", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(dir / "master.key", std::ios::trunc) << "short";
  auto fresh = file_protector(dir);
  EXPECT_FALSE(fresh.unprotect(*sealed));
  EXPECT_EQ(fs::file_size(dir / "master.key"), 32u);
  EXPECT_EQ(mode_of(dir / "master.key"), 0600u);
  auto again = fresh.protect(bytes("u"));
  ASSERT_TRUE(again);
  EXPECT_EQ(file_protector(dir).unprotect(*again), bytes("u"));
}

TEST(TokenProtectorFile, NoKeyMeansProtectFailsAndUnprotectGivesNothing) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  for (const auto& dir : {tmp.path() / "file" / "cfg", fs::path()}) {
    auto protector = file_protector(dir);
    auto sealed = protector.protect(bytes("token"));
    ASSERT_FALSE(sealed) << dir;
    EXPECT_FALSE(sealed.error().empty());
    EXPECT_FALSE(protector.unprotect(Bytes(64, 1)));
  }
}

TEST(TokenProtectorFile, AFailedLoadIsTriedAgain) {
  TempDir tmp;
  const auto blocker = tmp.path() / "blocker";
  std::ofstream(blocker) << "x";
  auto protector = file_protector(blocker / "cfg");
  EXPECT_FALSE(protector.protect(bytes("t")));
  fs::remove(blocker);
  auto sealed = protector.protect(bytes("t"));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(protector.unprotect(*sealed), bytes("t"));
}

TEST(TokenProtectorFile, ConcurrentFirstUseAgreesOnOneKey) {
  TempDir tmp;
  const auto dir = tmp.path() / "cfg";
  // Separate instances stand for separate processes racing to create the key file.
  std::vector<std::unique_ptr<SodiumTokenProtector>> protectors;
  for (int i = 0; i < 8; ++i) {
    protectors.push_back(
        std::make_unique<SodiumTokenProtector>(TokenProtectorOptions{dir, MasterKeyStore::kFile}));
  }
  std::vector<Bytes> sealed(protectors.size() * 2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] {
      auto result = protectors[i / 2]->protect(bytes("t" + std::to_string(i)));
      if (result) sealed[i] = *result;
    });
  }
  for (auto& thread : threads) thread.join();
  auto reader = file_protector(dir);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    EXPECT_EQ(reader.unprotect(sealed[i]), bytes("t" + std::to_string(i))) << i;
  }
}

// A session bus whose socket takes connections and never answers, like a hung bus.
class SilentBus {
 public:
  explicit SilentBus(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~SilentBus() { ::close(fd_); }

 private:
  int fd_;
};

// The first run remembers the file as the key's store; later runs never ask the Secret Service,
// so a service that appears later cannot bring in a second key.
TEST(TokenProtectorSecretService, ARememberedKeyFileStaysTheStore) {
  TempDir tmp;
  const auto dir = tmp.path() / "cfg";
  std::optional<Bytes> sealed;
  {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "absent").string());
    SodiumTokenProtector first(
        {dir, MasterKeyStore::kSecretServiceOrFile, std::chrono::milliseconds(300)});
    auto result = first.protect(bytes("token"));
    ASSERT_TRUE(result) << result.error();
    sealed = *result;
    EXPECT_FALSE(first.sealed());
  }
  EXPECT_EQ(read_remembered_store(dir), KeyStore::kFile);
  // A bus that would hang is never asked: the key opens at once.
  SilentBus bus(tmp.path() / "silent");
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "silent").string());
  SodiumTokenProtector later({dir, MasterKeyStore::kSecretServiceOrFile, std::chrono::hours(1)});
  EXPECT_EQ(later.unprotect(*sealed), bytes("token"));
  EXPECT_FALSE(later.sealed());
}

// A remembered Secret Service that does not answer: the tokens stay sealed, nothing new is
// made, and the program hears about it once.
TEST(TokenProtectorSecretService, ARememberedServiceThatDoesNotAnswerKeepsTokensSealed) {
  TempDir tmp;
  SilentBus bus(tmp.path() / "silent");
  struct Case {
    const char* name;
    std::string address;
  };
  const Case cases[] = {
      {"no bus", "unix:path=" + (tmp.path() / "absent").string()},
      {"silent bus", "unix:path=" + (tmp.path() / "silent").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.address);
    const auto dir = tmp.path() / c.name;
    ASSERT_TRUE(remember_store(dir, KeyStore::kSecretService));
    std::vector<std::string> lines;
    TokenProtectorOptions options{dir, MasterKeyStore::kSecretServiceOrFile,
                                  std::chrono::milliseconds(600)};
    options.report = [&](const std::string& line) { lines.push_back(line); };
    SodiumTokenProtector protector(std::move(options));
    EXPECT_TRUE(protector.sealed());
    EXPECT_FALSE(protector.unprotect(Bytes(64, 1)));
    EXPECT_FALSE(protector.protect(bytes("token")));
    EXPECT_TRUE(protector.sealed());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("sealed"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(dir / "master.key"));
    EXPECT_EQ(read_remembered_store(dir), KeyStore::kSecretService);
  }
}

// Asking whether tokens are sealed makes no key where none is kept yet.
TEST(TokenProtectorSecretService, AskingWhetherSealedMakesNoKey) {
  TempDir tmp;
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "absent").string());
  for (MasterKeyStore store : {MasterKeyStore::kSecretServiceOrFile, MasterKeyStore::kFile}) {
    const auto dir = tmp.path() / (store == MasterKeyStore::kFile ? "file" : "either");
    SodiumTokenProtector protector({dir, store, std::chrono::milliseconds(300)});
    EXPECT_FALSE(protector.sealed());
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST(TokenProtectorSecretService, FallsBackToTheFileWhenNoServiceAnswers) {
  TempDir tmp;
  SilentBus bus(tmp.path() / "silent");
  struct Case {
    const char* name;
    std::string address;
  };
  const Case cases[] = {
      {"no bus", "unix:path=" + (tmp.path() / "absent").string()},
      {"silent bus", "unix:path=" + (tmp.path() / "silent").string()},
  };
  for (const auto& c : cases) {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.address);
    const auto dir = tmp.path() / c.name;
    SodiumTokenProtector protector(
        {dir, MasterKeyStore::kSecretServiceOrFile, std::chrono::milliseconds(300)});
    auto sealed = protector.protect(bytes("token"));
    ASSERT_TRUE(sealed) << c.name << ": " << sealed.error();
    EXPECT_TRUE(fs::exists(dir / "master.key")) << c.name;
    EXPECT_EQ(file_protector(dir).unprotect(*sealed), bytes("token")) << c.name;
    EXPECT_EQ(read_remembered_store(dir), KeyStore::kFile) << c.name;

    SodiumTokenProtector service_only(
        {tmp.path() / "unused", MasterKeyStore::kSecretService, std::chrono::milliseconds(300)});
    EXPECT_FALSE(service_only.protect(bytes("token"))) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "unused")) << c.name;
  }
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const auto candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs this test again inside a private D-Bus session with an unlocked gnome-keyring and a
// temporary home, so the user's own keyring is never touched. Returns the child's exit status.
int run_in_keyring_session(const fs::path& home) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string script =
      "printf %s pellwick-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
      " && exec \"$0\" \"$1\"";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto run = home / "run";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("PELLWICK_KEYRING_SESSION", "1", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", script.c_str(), self.c_str(),
             filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside the keyring session: runs this test again as a separate process for one phase, as one
// run of the program (libsecret and GDBus keep their bus connection for a process's life).
// `bus` replaces the session bus address when given. Returns the child's exit status.
int run_phase(const char* phase, const std::optional<std::string>& bus) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("PELLWICK_KEY_PHASE", phase, 1);
    if (const char* real = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      ::setenv("PELLWICK_REAL_BUS", real, 1);
    }
    if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How long a call into the private keyring may take. A gnome-keyring-daemon just started on a
// loaded 2-core machine (under the sanitizers) answers its first calls slowly; this is only the
// bound after which a call counts as unanswered, never how long a passing test waits.
constexpr std::chrono::milliseconds kKeyringWait{60000};

// The items the keyring holds under the application's key schema.
int keyring_items() {
  static const SecretSchema schema = {"com.morvane.pellwick.MasterKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error,
                                             "application", "com.morvane.pellwick", nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

User signed_in_user() {
  User user;
  user.uuid = "user-1";
  user.name = "Ann";
  user.email = "ann@example.com";
  user.token = "access-1";
  user.refresh_token = "refresh-1";
  return user;
}

// The key goes into the keyring at sign-in; a run without the service keeps the user signed in
// with the tokens sealed and makes no key; the next run with the service opens them. One key is
// ever written.
TEST(KeyringSession, OneKeyAcrossARunWithoutTheService) {
  if (std::getenv("PELLWICK_KEYRING_SESSION") == nullptr) {
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    }
    TempDir home;
    fs::create_directory(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    EXPECT_EQ(run_in_keyring_session(home.path()), 0);
    return;
  }
  const fs::path home = std::getenv("HOME");
  const auto cfg = home / "config" / "com.morvane.pellwick";
  const auto db_path = home / "auth.db";
  const char* phase = std::getenv("PELLWICK_KEY_PHASE");
  if (phase == nullptr) {
    EXPECT_EQ(run_phase("sign-in", std::nullopt), 0);
    EXPECT_EQ(run_phase("without-service", "unix:path=" + (home / "no-bus").string()), 0);
    EXPECT_EQ(run_phase("with-service", std::nullopt), 0);
    EXPECT_EQ(keyring_items(), 1);
    EXPECT_FALSE(fs::exists(cfg / "master.key"));
    return;
  }

  std::vector<std::string> lines;
  TokenProtectorOptions options;
  options.config_dir = default_token_config_dir();
  ASSERT_EQ(options.config_dir, cfg);
  options.secret_service_timeout = kKeyringWait;
  options.secret_service_store_timeout = kKeyringWait;
  options.report = [&](const std::string& line) { lines.push_back(line); };
  auto stored_user = [&](SodiumTokenProtector& protector) {
    auto db = store::open_database(db_path);
    EXPECT_TRUE(db);
    auto user = db ? store::get_stored_user(*db, protector)
                   : Result<std::optional<User>>(make_error("no database"));
    EXPECT_TRUE(user && user->has_value());
    return user && user->has_value() ? **user : User{};
  };

  if (std::string_view(phase) == "sign-in") {
    SodiumTokenProtector protector(std::move(options));
    store::run_schema_check(db_path);
    auto db = store::open_database(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::save_login(*db, signed_in_user(), protector));
    EXPECT_EQ(read_remembered_store(cfg), KeyStore::kSecretService);
  } else if (std::string_view(phase) == "without-service") {
    options.secret_service_timeout = std::chrono::milliseconds(1500);
    options.secret_service_retry = std::chrono::milliseconds(0);
    options.secret_service_retry_wait = kKeyringWait;
    SodiumTokenProtector protector(std::move(options));
    // Still signed in, the tokens sealed: not the plain tokens, and nothing new sealed.
    const User user = stored_user(protector);
    EXPECT_EQ(user.email, "ann@example.com");
    EXPECT_NE(user.token, "access-1");
    EXPECT_TRUE(protector.sealed());
    EXPECT_FALSE(protector.protect(bytes("new")));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(fs::exists(cfg / "master.key"));
    EXPECT_EQ(read_remembered_store(cfg), KeyStore::kSecretService);
    // The service answers again within the run: the tokens open.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("PELLWICK_REAL_BUS"), 1);
    EXPECT_TRUE(
        pellwick::testing::eventually([&] { return !protector.sealed(); }, 2 * kKeyringWait));
    EXPECT_EQ(stored_user(protector).token, "access-1");
    EXPECT_EQ(lines.size(), 1u);
  } else {
    SodiumTokenProtector protector(std::move(options));
    const User user = stored_user(protector);
    EXPECT_EQ(user.token, "access-1");
    EXPECT_EQ(user.refresh_token, "refresh-1");
    EXPECT_FALSE(protector.sealed());
    EXPECT_TRUE(lines.empty());
  }
}

TEST(KeyringSession, KeyLivesInTheKeyring) {
  if (std::getenv("PELLWICK_KEYRING_SESSION") == nullptr) {
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    }
    TempDir home;
    fs::create_directory(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    EXPECT_EQ(run_in_keyring_session(home.path()), 0);
    return;
  }

  // Inside the private session. A key already in a file from a run that remembered no store
  // moves into the keyring, so what it sealed still opens.
  const fs::path home = std::getenv("HOME");
  const auto timeout = kKeyringWait;
  auto sealed_x = file_protector(home / "cfg-c").protect(bytes("x"));
  ASSERT_TRUE(sealed_x);

  SodiumTokenProtector first(
      {home / "cfg-c", MasterKeyStore::kSecretServiceOrFile, timeout, timeout});
  EXPECT_EQ(first.unprotect(*sealed_x), bytes("x"));
  auto sealed_y = first.protect(bytes("y"));
  ASSERT_TRUE(sealed_y) << sealed_y.error();

  // A later run with no key file at all finds the key in the keyring and creates no file.
  SodiumTokenProtector later(
      {home / "cfg-empty", MasterKeyStore::kSecretService, timeout, timeout});
  EXPECT_EQ(later.unprotect(*sealed_y), bytes("y"));
  EXPECT_EQ(later.unprotect(*sealed_x), bytes("x"));
  EXPECT_FALSE(fs::exists(home / "cfg-empty"));
}

}  // namespace
}  // namespace pellwick::platform
