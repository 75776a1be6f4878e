// Prepares and measures the pieces of the real program's upload bench (bench/upload_program.sh)
// that need the program's own code:
//
//   sync_upload_fixture prepare BASE_URL DB SCREENSHOTS SESSIONS
//       Signs demo@example.com in (its password on standard input), makes DB with the program's
//       schema when missing, and writes the signed-in user with a current project (its tokens
//       sealed by the program's own token protection, in this environment's configuration
//       directory, so that the program opens them) and the pending work.
//   sync_upload_fixture curl BASE_URL SCREENSHOTS SESSIONS
//       Signs in the same way, builds the same request bodies in memory, then sends them with
//       plain libcurl multi (6 transfers in flight). Prints "<seconds> <CPU seconds>" of the
//       sending alone.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "common/thread_owner.h"
#include "curl_anchor.h"
#include "platform/clock.h"
#include "platform/linux/token_protector_sodium.h"
#include "store/store.h"
#include "upload_workload.h"

namespace {
using namespace pellwick;

constexpr int kInFlight = 6;

int fail(const std::string& message) {
  std::cerr << "sync_upload_fixture: " << message << "\n";
  return 1;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int prepare(const std::string& base_url, const std::string& db_path, const bench::Workload& work) {
  std::string password;
  std::getline(std::cin, password);
  const auto account = bench::sign_in(base_url, "demo@example.com", password);
  if (!account) return fail("could not sign in at " + base_url);
  store::run_schema_check(db_path);
  auto db = store::open_database(db_path);
  if (!db) return fail("could not open " + db_path);
  User user;
  user.uuid = account->account_id;
  user.name = "Demo User";
  user.email = "demo@example.com";
  user.token = account->access_token;
  user.refresh_token = account->refresh_token;
  user.projects = {{account->project_id, "bench"}};
  user.current_project_id = account->project_id;
  ThreadOwner work_owner;  // the Secret Service job's thread
  auto protector = platform::make_default_token_protector(work_owner);
  if (!store::save_login(*db, user, *protector)) return fail("could not store the user");
  if (!bench::insert_pending(*db, work, account->project_id)) {
    return fail("could not store the pending work");
  }
  return 0;
}

int send_with_curl(const std::string& base_url, const bench::Workload& work) {
  std::string password;
  std::getline(std::cin, password);
  const auto account = bench::sign_in(base_url, "demo@example.com", password);
  if (!account) return fail("could not sign in at " + base_url);
  const auto bulks = bench::session_bulks(work, account->project_id);
  const auto shots = bench::screenshot_bodies(work, account->project_id);
  const double cpu0 = process_cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  const bench::AnchorResult sent =
      bench::run_curl_anchor(base_url + "/client/sessions", bulks, base_url + "/client/screenshots",
                             shots, account->access_token, kInFlight);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (sent.accepted != sent.sent) return fail("the server refused some requests");
  std::printf("%.3f %.3f\n", seconds, process_cpu_seconds() - cpu0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bench::Workload work;
  work.now_ms = platform::system_clock().now_ms();
  if (what == "prepare" && argc == 6) {
    work.screenshots = std::atoi(argv[4]);
    work.sessions = std::max(1, std::atoi(argv[5]));
    return prepare(argv[2], argv[3], work);
  }
  if (what == "curl" && argc == 5) {
    work.screenshots = std::atoi(argv[3]);
    work.sessions = std::max(1, std::atoi(argv[4]));
    return send_with_curl(argv[2], work);
  }
  return fail(
      "usage: sync_upload_fixture prepare BASE_URL DB SCREENSHOTS SESSIONS | curl BASE_URL "
      "SCREENSHOTS SESSIONS (the password on standard input)");
}
