#pragma once
// The pending work of one upload run, shared by the library's upload bench and the fixture of
// the real program's: 40 KB screenshots (random base64, the same every time), sessions of ten
// minutes with four activity samples each, as the local database holds them and as request
// bodies; and signing in to the reference server the way the page does.
//
// Threads: any; each call is independent. Errors: nullopt / false, with no detail (a bench
// says which step failed).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace pellwick::bench {

inline constexpr std::size_t kImageBytes = 40 * 1024;

struct Workload {
  int sessions = 0;
  int screenshots = 0;
  std::int64_t now_ms = 0;
  std::int64_t start_of(int session) const { return now_ms - 600'000LL * (sessions - session); }
};

// The stored text of screenshot `i`: random base64 of a 40 KB picture, the same every time.
std::string image_of(int i);
std::string session_uuid_of(int i);

// Inserts the pending sessions, their samples and the pending screenshots in one transaction.
bool insert_pending(store::Database& db, const Workload& work, const std::string& project_id);

// The same work as request bodies: session bulks as the upload run cuts them, one body per
// screenshot.
std::vector<std::string> session_bulks(const Workload& work, const std::string& project_id);
std::vector<std::string> screenshot_bodies(const Workload& work, const std::string& project_id);

// An account signed in at the server (base URL ".../v1"), with its first project.
struct SignedIn {
  std::string account_id;
  std::string access_token;
  std::string refresh_token;
  std::string project_id;
};
std::optional<SignedIn> sign_in(const std::string& base_url, const std::string& email,
                                const std::string& password);

}  // namespace pellwick::bench
