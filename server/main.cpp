// pellwick-server: the reference REST server and its administration commands.
#include <httplib.h>  // before anything else, as everywhere

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_server.h"
#include "credentials.h"
#include "data_files.h"
#include "local_day.h"
#include "server_store.h"

namespace {
using namespace pellwick;
using namespace pellwick::server;

// Printed to standard error, with exit status 2, when the arguments don't parse, when the command
// is unknown, or when held's subcommand is unknown.
constexpr const char* kUsage = R"(usage:
  pellwick-server serve --db PATH [--listen HOST:PORT] [--data-dir DIR]
                        [--access-ttl SECONDS] [--cors-origin ORIGIN] [--quiet]
                        [--workers N] [--time-zone ZONE] [--trusted-proxy ADDRESS]
                        [--body-memory-mib N] [--sign-in-failures N]
                        [--account-wait-max SECONDS] [--address-wait-max SECONDS]
                        [--access-renew-window SECONDS] [--days-back N] [ARGON2]
  pellwick-server add-user --db PATH --email EMAIL --name NAME [--time-zone ZONE] [ARGON2]
                        (the password is read from standard input; without --time-zone the
                        account's day follows serve's --time-zone)
  pellwick-server add-project --db PATH --name NAME [--id ID] [--organization ID]
  pellwick-server add-member --db PATH --email EMAIL --project ID
  pellwick-server seed-demo --db PATH
                        (creates demo@example.com with two projects; password from stdin)
  pellwick-server held list --db PATH [--email EMAIL] [--uuid SESSION]
  pellwick-server held release --db PATH [--email EMAIL] [--uuid SESSION]
  pellwick-server held drop --db PATH (--email EMAIL | --uuid SESSION | --all) [--data-dir DIR]
                        (sessions and screenshots the server answered for but could not attach
                        to one of the sender's projects; release attaches those whose project
                        membership is back)

--listen defaults to 127.0.0.1:8787; screenshots go under --data-dir (default: the
database's directory)/screenshots. --workers (default 128) is how many connections are served
at once. serve's --time-zone (default UTC) cuts the day of accounts without a zone of their own.
--trusted-proxy names the reverse proxy whose X-Forwarded-For gives the client's address.
--body-memory-mib (default 512) bounds the memory of all request bodies in flight.
After --sign-in-failures (default 5) failed sign-ins an account or address waits, doubling up
to --account-wait-max (default 60) and --address-wait-max (default 900) seconds.
An expired access token renews without a refresh token within --access-renew-window (default
86400) seconds. Times of sessions, samples and screenshots are refused more than --days-back
(default 400) days before the server's clock or a day after it.
ARGON2 is [--argon2-ops N] [--argon2-mem-kib N], the limits of new password hashes (default:
libsodium's interactive limits); serve takes the ones the accounts were made with.
)";

// The parsed command line. Option values are keyed by name without the leading dashes ("db"),
// while flags are kept whole ("--quiet"). Options that no command reads are stored without
// complaint.
struct Args {
  std::string command;
  std::string subcommand;  // of "held"
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;

  // Returns a copy of the value, or nothing when the option was not given. A given empty value
  // comes back as an empty string, not as nothing.
  std::optional<std::string> get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // Flags are compared with their dashes, so callers pass "--all", not "all".
  bool has_flag(const std::string& flag) const {
    for (const auto& f : flags) {
      if (f == flag) return true;
    }
    return false;
  }
};

// Fails with fewer than two arguments, with held and no subcommand, with any argument not starting
// with "--", and with a value option at the very end. Every option except --quiet and --all takes
// the next argument as its value, whatever it looks like: "--db --quiet" sets db to "--quiet".
std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args args;
  args.command = argv[1];
  int first = 2;
  if (args.command == "held") {
    if (argc < 3) return std::nullopt;
    args.subcommand = argv[2];
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // rfind anchored at position 0 is a prefix test.
    if (arg.rfind("--", 0) != 0) return std::nullopt;
    if (arg == "--quiet" || arg == "--all") {
      args.flags.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    // A repeated option overwrites the earlier one, so "--db a --db b" gives db "b".
    args.values[arg.substr(2)] = argv[++i];
  }
  return args;
}

// Reports on standard error and returns 1, the exit status of every failed command, so callers can
// write return fail(...).
int fail(const std::string& message) {
  std::cerr << "pellwick-server: " << message << "\n";
  return 1;
}

// The password is the first line of standard input, without its line end.
std::optional<std::string> read_password() {
  std::string line;
  // Only the first line is consumed; anything after it on standard input is left unread.
  if (!std::getline(std::cin, line)) return std::nullopt;
  // Strips the carriage return of a CRLF line end. A line that is empty after that counts as no
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::pair<std::string, int>> parse_listen(const std::string& text) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  int number = std::stoi(port);
  if (number > 65535) return std::nullopt;
  return std::make_pair(host, number);
}

// The error is returned rather than printed, so each caller reports it through fail.
Result<std::unique_ptr<ServerStore>> open_store(const Args& args) {
  auto db = args.get("db");
  if (!db) return make_error("--db PATH is required");
  return ServerStore::open(*db);
}

// Whole numbers only; nothing for a missing option, an error for a malformed one.
Result<std::optional<unsigned long long>> number_option(const Args& args, const std::string& key) {
  auto text = args.get(key);
  if (!text) return std::optional<unsigned long long>{};
  if (text->empty() || text->size() > 18 ||
      text->find_first_not_of("0123456789") != std::string::npos) {
    return make_error("--" + key + " takes a whole number");
  }
  return std::optional<unsigned long long>(std::stoull(*text));
}

// Starts from libsodium's interactive limits and overrides each option that is given.
// --argon2-mem-kib is in KiB, so 65536 becomes 67108864 bytes. valid() judges the combined result,
// after both overrides.
Result<PasswordHashLimits> password_limits(const Args& args) {
  PasswordHashLimits limits = PasswordHashLimits::interactive();
  auto ops = number_option(args, "argon2-ops");
  if (!ops) return make_error(ops.error());
  auto mem_kib = number_option(args, "argon2-mem-kib");
  if (!mem_kib) return make_error(mem_kib.error());
  if (*ops) limits.ops = **ops;
  if (*mem_kib) limits.mem_bytes = static_cast<std::size_t>(**mem_kib) * 1024;
  if (!limits.valid()) return make_error("Argon2id limits out of range");
  return limits;
}

int add_user(ServerStore& store, const std::string& email, const std::string& name,
             const std::string& time_zone, const PasswordHashLimits& limits) {
  // These checks run before the password is read, so a bad email, name or zone fails without
  // consuming standard input.
  if (email.empty() || name.empty()) return fail("--email and --name must not be empty");
  // Empty: the day of the server's default zone.
  if (!time_zone.empty() && !is_valid_time_zone(time_zone)) {
    return fail("unknown time zone " + time_zone);
  }
  auto password = read_password();
  if (!password) return fail("no password on standard input");
  auto hash = hash_password(*password, limits);
  if (!hash) return fail(hash.error());
  // On success, prints "user EMAIL ID" with the id the store returned.
  auto id = store.add_user(email, name, *hash, time_zone);
  if (!id) return fail(id.error());
  std::cout << "user " << email << " " << *id << "\n";
  return 0;
}

// Where screenshots are kept: under --data-dir, by default the database's directory.
// The folder that holds the server's data: --data-dir, else the database's folder.
std::filesystem::path data_dir(const Args& args) {
  // --db /srv/pw/store.db gives /srv/pw. --db store.db has an empty parent and gives ".", and so
  // does an empty --data-dir.
  std::filesystem::path dir =
      args.get("data-dir")
          .value_or(std::filesystem::path(args.get("db").value_or("")).parent_path().string());
  return dir.empty() ? std::filesystem::path(".") : dir;
}

std::filesystem::path screenshot_dir(const Args& args) { return data_dir(args) / "screenshots"; }

// list prints one tab-separated line per item: kind, email, session, project, timestamp ("-" when
// absent), reason and received time.
int held(ServerStore& store, const Args& args) {
  HeldFilter filter{args.get("email"), args.get("uuid")};
  if (args.subcommand == "list") {
    auto items = store.held_items(filter);
    if (!items) return fail(items.error());
    for (const HeldItem& item : *items) {
      std::cout << item.kind << "\t" << item.email << "\t" << item.session_uuid << "\t"
                << item.project_id << "\t"
                << (item.timestamp ? std::to_string(*item.timestamp) : std::string("-")) << "\t"
                << item.reason << "\t" << item.received_at_ms << "\n";
    }
    return 0;
  }
  if (args.subcommand == "release") {
    auto counts = store.release_held(filter);
    if (!counts) return fail(counts.error());
    std::cout << "released " << counts->sessions << " sessions and " << counts->screenshots
              << " screenshots; " << counts->still_held << " still held\n";
    return 0;
  }
  if (args.subcommand == "drop") {
    // --all never enters the filter. It only lets a filter with neither email nor uuid through, so
    // a bare "held drop" drops nothing.
    if (!filter.email && !filter.session_uuid && !args.has_flag("--all")) {
      return fail("held drop needs --email, --uuid or --all");
    }
    auto dropped = store.drop_held(filter);
    if (!dropped) return fail(dropped.error());
    std::int64_t sessions = 0;
    std::int64_t screenshots = 0;
    // The store's rows are dropped first, then the files are removed from the screenshot folder.
    // That folder comes from --data-dir and --db here, so they must match what the server used.
    const std::filesystem::path dir = screenshot_dir(args);
    for (const HeldItem& item : *dropped) {
      // Every item whose kind is not "screenshot" is counted as a session.
      if (item.kind != "screenshot") {
        ++sessions;
        continue;
      }
      ++screenshots;
      std::error_code ec;
      // The error_code overload keeps a missing or unremovable file from throwing. The loop goes
      // on, and the file is still counted.
      std::filesystem::remove(dir / item.file_name, ec);
    }
    std::cout << "dropped " << sessions << " sessions and " << screenshots << " screenshots\n";
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

// The data folder is made private before the store opens in it. Every option is checked before the
// signal mask or any thread is set up, so a bad option exits with nothing to undo.
int serve(const Args& args) {
  // Every file is made private explicitly; the mask covers anything a library creates.
  ::umask(077);
  // The data folder is the owner's alone before the database is opened in it.
  if (!args.get("db")) return fail("--db PATH is required");
  // prepare_private_dir reports through this callback; std::endl flushes each line as it is
  // written.
  if (auto st = prepare_private_dir(
          data_dir(args),
          [](const std::string& line) { std::cerr << "pellwick-server: " << line << std::endl; });
      !st) {
    return fail(st.error());
  }
  auto store = open_store(args);
  if (!store) return fail(store.error());
  auto listen = parse_listen(args.get("listen").value_or("127.0.0.1:8787"));
  if (!listen) return fail("--listen takes HOST:PORT");

  ServerOptions options;
  options.screenshot_dir = screenshot_dir(args);
  auto limits = password_limits(args);
  if (!limits) return fail(limits.error());
  options.password_limits = *limits;
  // When --workers is absent, the ServerOptions default stays; when present, it must lie in 1 to
  // 4096.
  auto workers = number_option(args, "workers");
  if (!workers) return fail(workers.error());
  if (*workers) {
    if (**workers < 1 || **workers > 4096) return fail("--workers takes 1 to 4096");
    options.connection.workers = static_cast<std::size_t>(**workers);
  }
  options.access_log = !args.has_flag("--quiet");
  if (auto origin = args.get("cors-origin")) options.cors_origin = *origin;
  if (auto zone = args.get("time-zone")) {
    if (!is_valid_time_zone(*zone)) return fail("unknown time zone " + *zone);
    options.default_time_zone = *zone;
  }
  if (auto proxy = args.get("trusted-proxy")) options.trusted_proxy = *proxy;
  // One row per bounded option: the key without dashes, an inclusive range, and a setter that
  // converts to the option's unit. The lambdas capture options by reference, so apply writes into
  // this function's options.
  struct Bounded {
    const char* key;
    unsigned long long least;
    unsigned long long most;
    std::function<void(unsigned long long)> apply;
  };
  // The ranges keep each conversion within its type. The largest memory value, 1 << 20 MiB, is
  // 2^40 bytes, and 36500 days is 3,153,600,000,000 ms. For example, --body-memory-mib 512 becomes
  // 536,870,912 bytes.
  const Bounded bounded[] = {
      {"body-memory-mib", 64, 1 << 20,
       [&](auto v) { options.connection.body_memory = static_cast<std::size_t>(v) << 20; }},
      {"sign-in-failures", 1, 1000,
       [&](auto v) { options.sign_in.free_failures = static_cast<unsigned>(v); }},
      {"account-wait-max", 1, 86'400,
       [&](auto v) { options.sign_in.account_wait_max_ms = static_cast<std::int64_t>(v) * 1000; }},
      {"address-wait-max", 1, 86'400,
       [&](auto v) { options.sign_in.address_wait_max_ms = static_cast<std::int64_t>(v) * 1000; }},
      {"access-renew-window", 0, 30 * 86'400,
       [&](auto v) { options.access_renew_window_ms = static_cast<std::int64_t>(v) * 1000; }},
      {"days-back", 1, 36'500,
       [&](auto v) { options.records.past_ms = static_cast<std::int64_t>(v) * 86'400'000; }},
  };
  for (const Bounded& b : bounded) {
    auto value = number_option(args, b.key);
    if (!value) return fail(value.error());
    if (!*value) continue;
    // A missing option keeps its default. An out-of-range one, such as --sign-in-failures 0, fails
    // with "--sign-in-failures takes 1 to 1000".
    if (**value < b.least || **value > b.most) {
      return fail("--" + std::string(b.key) + " takes " + std::to_string(b.least) + " to " +
                  std::to_string(b.most));
    }
    b.apply(**value);
  }
  // Parsed with std::stoll rather than number_option. It throws, and the throw is caught, for text
  // with no leading number or beyond long long. Zero and negatives are refused after the
  // conversion to milliseconds.
  if (auto ttl = args.get("access-ttl")) {
    try {
      options.access_ttl_ms = std::stoll(*ttl) * 1000;
    } catch (const std::exception&) {
      return fail("--access-ttl takes whole seconds");
    }
    if (options.access_ttl_ms <= 0) return fail("--access-ttl must be positive");
  }

  // Request bodies and their trees are large and short-lived, and each worker may allocate from
  // an arena of its own. glibc raises its mmap threshold after each large block is freed, so
  // later bodies would come from the arenas and stay resident after their requests; a fixed
  // threshold keeps blocks of a megabyte and more mapped on their own and returned when freed.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);

  // SIGINT and SIGTERM are taken by one thread that stops the server; the others never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The mask is set before the server and the waiter exist, because new threads inherit it. A
  // thread without these signals blocked could take SIGINT's default action and end the process
  // without stop().
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The server holds the store by reference. It is declared after store, so it is destroyed first.
  ApiServer server(**store, options);
  // sigwait returns once SIGINT or SIGTERM is pending. The signal set is copied into the lambda,
  // but the server is captured by reference, so the thread must be joined before server goes out
  // of scope.
  std::thread waiter([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });
  auto status = server.run(listen->first, listen->second, [&](int port) {
    std::cout << "pellwick-server listening on http://"
              << (listen->first.find(':') != std::string::npos ? "[" + listen->first + "]"
                                                               : listen->first)
              << ":" << port << "/v1" << std::endl;
  });
  if (!status) {
    // When run fails, the waiter is still in sigwait. A SIGTERM sent to that thread, where it is
    // blocked, is taken by its sigwait, so the waiter calls stop and returns, and join can finish.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return fail(status.error());
  }
  waiter.join();
  return 0;
}

// serve is dispatched first because it opens the store itself, after making the data folder
// private. Every other command opens the store and checks the Argon2 options, even held, which
// never hashes, so a malformed --argon2-ops fails any of them.
int run(const Args& args) {
  if (args.command == "serve") return serve(args);
  auto store = open_store(args);
  if (!store) return fail(store.error());

  auto limits = password_limits(args);
  if (!limits) return fail(limits.error());
  if (args.command == "add-user") {
    return add_user(**store, args.get("email").value_or(""), args.get("name").value_or(""),
                    args.get("time-zone").value_or(""), *limits);
  }
  if (args.command == "held") return held(**store, args);
  if (args.command == "add-project") {
    auto name = args.get("name");
    if (!name || name->empty()) return fail("--name is required");
    // An absent --id is passed as empty, and an absent --organization as "default". The id printed
    // is the one the store returns.
    auto id = (*store)->add_project(args.get("id").value_or(""), *name,
                                    args.get("organization").value_or("default"));
    if (!id) return fail(id.error());
    std::cout << *id << "\n";
    return 0;
  }
  if (args.command == "add-member") {
    auto email = args.get("email");
    auto project = args.get("project");
    if (!email || !project) return fail("--email and --project are required");
    // Exits 0 without output on success.
    if (auto st = (*store)->add_membership(*email, *project); !st) return fail(st.error());
    return 0;
  }
  if (args.command == "seed-demo") {
    const std::string email = "demo@example.com";
    // Refuses to run a second time rather than adding to an existing demo account. add_user then
    // reads the password from standard input.
    if ((*store)->find_user_by_email(email)) return fail("the demo account exists already");
    // add_user's status is returned as is, since its message is already printed.
    if (int rc = add_user(**store, email, "Demo User", "", *limits); rc != 0) return rc;
    for (const char* name : {"Website Redesign", "Mobile App"}) {
      // Each project's id comes from the store and is printed with its name.
      auto id = (*store)->add_project("", name, "demo-organization");
      if (!id) return fail(id.error());
      if (auto st = (*store)->add_membership(email, *id); !st) return fail(st.error());
      std::cout << "project " << name << " " << *id << "\n";
    }
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

}  // namespace

// Exit status is 2 for arguments that don't parse, 1 for a failed command or credential setup, and
// 0 otherwise. credentials_init runs before every command, so if it fails, no command runs.
int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) {
    std::cerr << kUsage;
    return 2;
  }
  if (auto st = credentials_init(); !st) return fail(st.error());
  return run(*args);
}
