#pragma once
// How large a request body each route takes, and the checks that keep a larger one from being
// read: first from the declared length, before a byte of the body is read; then while reading,
// for bodies sent in chunks or compressed, which declare no usable length.
//
// Threads: called by request handlers on the worker that serves the request.

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace pellwick::server {

struct BodyLimits {
  std::size_t sign_in = 16 * 1024;
  std::size_t refresh = 16 * 1024;
  std::size_t sessions = 32 * 1024 * 1024;
  std::size_t screenshot = 8 * 1024 * 1024;
};

// Seconds a client is asked to wait (Retry-After) when the memory for bodies in flight is
// taken.
inline constexpr int kBusyRetrySeconds = 5;

// The largest body `method` `path` takes; 0 for routes that take none.
std::size_t body_limit_for(const BodyLimits& limits, const std::string& method,
                           const std::string& path);

// Refuses, before its body is read, a request whose framing is unsound (400: a header line
// without a colon, Content-Length given twice with different values or beside
// Transfer-Encoding, a coding other than chunked), whose declared body is larger than its route
// takes (413) or whose length cannot be read (400), or whose body finds no room in the memory
// for bodies in flight (503 with Retry-After): answers it, marks the connection to close, and
// returns true. Returns false for a request that may go on.
bool refuse_by_declared_length(const BodyLimits& limits, const httplib::Request& req,
                               httplib::Response& res);

// Reads the body of `req` through `read` up to `limit` bytes. When it is larger (413), cannot
// be read (400) or finds no room in the memory for bodies in flight (503), answers the request,
// marks the connection to close and returns nothing.
std::optional<std::string> read_body(const httplib::Request& req,
                                     const httplib::ContentReader& read, std::size_t limit,
                                     httplib::Response& res);

// 503 with Retry-After, closing the connection: the memory for bodies in flight is taken.
void refuse_busy(httplib::Response& res);

// For a request answered without reading its body: the connection closes after the answer, so
// the unread bytes are never taken for the next request.
void leave_body_unread(httplib::Response& res);

}  // namespace pellwick::server
