#pragma once
// How long each request of the server tasks may take in all, and how large an answer may be.
// Beside these, every request has the HTTP client's connect time-out and low-speed abort
// (HttpSettings); the total deadline is what ends a server that keeps the connection alive
// with a trickle of bytes. A request cut by its deadline fails like one that got no answer.
//
// The values are chosen for a slow but working line (a weak mobile link of about 256 kbit/s
// up, with a second or more of latency), with room to spare, so that only a server that does
// not answer properly runs into them. Tests inject short ones.

#include <chrono>
#include <cstddef>

namespace pellwick::sync {

struct RequestLimits {
  // Today's sessions: a few hundred records, tens of kB; even a crowded day of 32 MB would not
  // fit a slow line, but a usual answer needs a few seconds.
  std::chrono::milliseconds fetch{60'000};
  // The token refresh: a few hundred bytes each way; 60 s leaves room for a slow TLS
  // handshake and a busy server.
  std::chrono::milliseconds refresh{60'000};
  // The bulk upload: after a day offline it carries thousands of activity samples, a few MB of
  // JSON, which takes a slow line a minute or more to send.
  std::chrono::milliseconds bulk_upload{120'000};
  // One screenshot: a WebP picture as base64, 100 to 500 kB, about 16 s at 256 kbit/s. Counted
  // from the moment the request has a connection, not while it waits for one.
  std::chrono::milliseconds screenshot{60'000};

  // Upload & Quit: every request of the quitting run ends by `quit_requests` after the
  // command, the wait for that run ends by `quit_wait` (leaving the run time to mark what went
  // out), and the process ends by `quit_total` in all, after the waiting items are counted.
  std::chrono::milliseconds quit_requests{25'000};
  std::chrono::milliseconds quit_wait{27'000};
  std::chrono::milliseconds quit_total{30'000};

  // Answers larger than this fail: today's sessions, and every other answer (read or not).
  std::size_t today_reply_bytes = std::size_t{32} << 20;
  std::size_t reply_bytes = std::size_t{1} << 20;
};

}  // namespace pellwick::sync
