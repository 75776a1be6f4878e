#pragma once
// cpp-httplib's server with bounded waits and a fixed pool of workers. Each connection is served
// through a stream that gives the request line and headers one deadline and one byte budget in
// all, and every later read or write its own time-out; a trickling or silent client loses its
// connection instead of holding a worker for ever. Requests are parsed and routed by cpp-httplib
// as usual.
//
// Threads: the accept loop and the workers are cpp-httplib's; headers_complete() and
// close_after_response() are called by handlers on the worker that serves the request.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace pellwick::server {

struct ConnectionLimits {
  // From the first byte of a request to the end of its headers.
  std::chrono::milliseconds header_deadline{10'000};
  // Request line and headers together.
  std::size_t header_bytes = 64 * 1024;
  // Each wait for more bytes of a body, and each wait to write.
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  // An idle keep-alive connection waits this long for its next request.
  std::chrono::milliseconds keep_alive_timeout{5'000};
  // Requests served on one connection before it is closed; the desktop client keeps a few
  // connections open for a whole upload run.
  std::size_t keep_alive_requests = 100'000;
  // Workers, each serving one connection at a time; more connections wait for a free worker.
  std::size_t workers = 128;
  // Memory that the bodies of all requests in flight, and what is read from them, may hold
  // together; a request that would pass it is answered 503.
  std::size_t body_memory = 512u * 1024 * 1024;
};

class GuardedHttpServer final : public httplib::Server {
 public:
  explicit GuardedHttpServer(ConnectionLimits limits);

  // cpp-httplib listens with a backlog of 5: a burst of new connections beyond that, while the
  // accept loop is busy, has its handshakes dropped, and each such client waits a second for
  // its retry. Called after binding; false when the socket refuses.
  bool widen_backlog();

  // The request's headers are all in: from here on only the per-read time-out applies. Called
  // by the pre-routing and expect-100 handlers.
  static void headers_complete();
  // The connection closes once the current response is written, because its body was refused
  // unread.
  static void close_after_response();
  // A header line of the current request had no colon, or was folded onto the line before
  // (cpp-httplib skips such lines; a proxy in front may read them otherwise).
  static bool header_lines_malformed();

  // Memory the current request holds against ConnectionLimits::body_memory, given back when its
  // response has been written. False when the budget cannot give it; then nothing is taken.
  // The body's own bytes: grows the request's share to `bytes` in all.
  static bool hold_body_memory(std::size_t bytes);
  // What is made from the body (its parsed tree, a decoded image): `bytes` more.
  static bool hold_more_memory(std::size_t bytes);
  // Gives back what the current request holds; called once its answer is made, before it is
  // written, so that a client that has the answer finds the room free.
  static void release_body_memory();
  // Memory held by all requests now.
  std::size_t body_memory_in_use() const;

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::atomic<std::size_t> body_memory_in_use_{0};
};

}  // namespace pellwick::server
