/*
 * Sends prepared JSON bodies as POSTs through one libcurl multi handle and counts how many were
 * sent and how many were answered with 2xx. Each slot owns an easy handle for the whole call, so
 * its connection can be reused, and all slots share one header list. The sequential bodies go one
 * at a time on the first slot. The parallel bodies keep up to `in_flight` slots busy, and
 * `wait_one` frees a slot whenever a transfer ends. Response bodies are thrown away.
 */
#include "curl_anchor.h"

#include <curl/curl.h>

#include <memory>

namespace pellwick::bench {
namespace {

struct MultiCleanup {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
struct EasyCleanup {
  void operator()(CURL* e) const noexcept { curl_easy_cleanup(e); }
};
struct SlistFree {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// Returning the full byte count accepts the data, and nothing is kept.
std::size_t drop_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// One slot: an easy handle kept for the whole run, so that its connection is reused.
struct Slot {
  std::unique_ptr<CURL, EasyCleanup> easy{curl_easy_init()};
  bool busy = false;
};

}  // namespace

AnchorResult run_curl_anchor(const std::string& sequential_url,
                             const std::vector<std::string>& sequential,
                             const std::string& parallel_url,
                             const std::vector<std::string>& parallel, const std::string& token,
                             int in_flight) {
  AnchorResult result;
  std::unique_ptr<curl_slist, SlistFree> headers(
      curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()));
  curl_slist_append(headers.get(), "Content-Type: application/json");
  // An empty "Expect:" header stops curl from sending Expect: 100-continue on large POSTs, which
  // saves a wait per request.
  curl_slist_append(headers.get(), "Expect:");
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  // Connections to the host are capped at `in_flight`, one per slot.
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(in_flight));
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(in_flight));
  std::vector<Slot> slots(static_cast<std::size_t>(in_flight));
  for (Slot& slot : slots) {
    curl_easy_setopt(slot.easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(slot.easy.get(), CURLOPT_WRITEFUNCTION, &drop_body);
    curl_easy_setopt(slot.easy.get(), CURLOPT_NOSIGNAL, 1L);
  }

  auto start = [&](Slot& slot, const std::string& url, const std::string& body) {
    CURL* e = slot.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl does not copy POSTFIELDS, so each body must stay alive until its transfer ends. The
    // caller's vectors last for the whole call.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_multi_add_handle(multi.get(), e);
    slot.busy = true;
    ++result.sent;
  };
  // Runs the multi handle until one transfer ends; frees its slot.
  auto wait_one = [&] {
    for (;;) {
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int left = 0;
      if (CURLMsg* msg = curl_multi_info_read(multi.get(), &left); msg != nullptr) {
        // Messages that are not DONE are skipped, and the loop tries again.
        if (msg->msg != CURLMSG_DONE) continue;
        long status = 0;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        // A transfer counts as accepted only if it completed without a curl error and the server
        // answered with a status from 200 to 299.
        if (msg->data.result == CURLE_OK && status >= 200 && status <= 299) ++result.accepted;
        curl_multi_remove_handle(multi.get(), msg->easy_handle);
        for (Slot& slot : slots) {
          if (slot.easy.get() == msg->easy_handle) slot.busy = false;
        }
        return;
      }
      // With no finished transfer yet, this waits up to 1000 ms for socket activity.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  };

  for (const std::string& body : sequential) {
    start(slots.front(), sequential_url, body);
    wait_one();
  }
  int busy = 0;
  for (const std::string& body : parallel) {
    // When every slot is busy, one transfer must finish before the next can start.
    if (busy == in_flight) {
      wait_one();
      --busy;
    }
    for (Slot& slot : slots) {
      if (!slot.busy) {
        start(slot, parallel_url, body);
        ++busy;
        break;
      }
    }
  }
  while (busy-- > 0) wait_one();
  return result;
}

}  // namespace pellwick::bench
