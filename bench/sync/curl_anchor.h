#pragma once
// The transport floor for an upload run: plain libcurl multi sending prepared request bodies to
// one server with a fixed number of transfers in flight, one reused connection each. No
// database, no JSON building, no per-request bookkeeping beyond libcurl's own.

#include <string>
#include <vector>

namespace pellwick::bench {

struct AnchorResult {
  int sent = 0;
  int accepted = 0;  // answered 2xx
};

// POSTs every body in `sequential` one after another, then every body in `parallel` with at most
// `in_flight` transfers at a time, each as application/json to `url_of` its list with
// "Authorization: Bearer {token}". Blocks until all have been answered.
AnchorResult run_curl_anchor(const std::string& sequential_url,
                             const std::vector<std::string>& sequential,
                             const std::string& parallel_url,
                             const std::vector<std::string>& parallel, const std::string& token,
                             int in_flight);

}  // namespace pellwick::bench
