// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "guarded_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pellwick::server {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices this long, so that a stopping server is noticed in time.
constexpr auto kStopCheck = std::chrono::milliseconds(100);
// After a body was refused unread, the connection is kept this long, reading and dropping at
// most this much, so the client can take the answer before the close resets the connection.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;

void peer_address(socket_t sock, bool local, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t length = sizeof(addr);
  auto* raw = reinterpret_cast<sockaddr*>(&addr);
  int rc = local ? ::getsockname(sock, raw, &length) : ::getpeername(sock, raw, &length);
  if (rc != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
    port = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    port = ntohs(v6->sin6_port);
  }
  ip = text.data();
}

// One connection's socket as cpp-httplib reads and writes it, with the limits applied.
// Used by the one worker that serves the connection.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, const ConnectionLimits& limits,
                const std::atomic<socket_t>& listener, std::atomic<std::size_t>& memory_in_use)
      : sock_(sock), limits_(limits), listener_(listener), memory_in_use_(memory_in_use) {}
  ~GuardedStream() override { release_memory(); }
  GuardedStream(const GuardedStream&) = delete;
  GuardedStream& operator=(const GuardedStream&) = delete;

  // Waits, up to the keep-alive time-out, for the first byte of the next request.
  bool wait_for_request() {
    return buffered() > 0 || wait(POLLIN, Clock::now() + limits_.keep_alive_timeout);
  }
  void begin_request() {
    in_headers_ = true;
    header_bytes_ = 0;
    header_deadline_ = Clock::now() + limits_.header_deadline;
    line_index_ = 0;
    line_bytes_ = 0;
    line_has_colon_ = false;
    line_folded_ = false;
    malformed_ = false;
  }
  bool headers_malformed() const { return malformed_; }

  bool hold_body(std::size_t bytes) {
    if (bytes <= body_held_) return true;
    if (!take(bytes - body_held_)) return false;
    body_held_ = bytes;
    return true;
  }
  bool hold_more(std::size_t bytes) {
    if (!take(bytes)) return false;
    more_held_ += bytes;
    return true;
  }
  void release_memory() {
    memory_in_use_.fetch_sub(body_held_ + more_held_);
    body_held_ = 0;
    more_held_ = 0;
  }
  void end_headers() { in_headers_ = false; }
  void request_close() { close_ = true; }
  bool close_requested() const { return close_; }
  // A read or write failed, timed out or met the end: the connection is of no further use.
  bool broken() const { return broken_; }

  bool is_readable() const override { return buffered() > 0 || wait(POLLIN, read_deadline()); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + limits_.write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (in_headers_) {
      // cpp-httplib reads a header line without a bound of its own; the budget is that bound.
      if (header_bytes_ >= limits_.header_bytes) {
        broken_ = true;
        return -1;
      }
      size = std::min(size, limits_.header_bytes - header_bytes_);
    }
    ssize_t n = read_some(ptr, size);
    if (n <= 0) broken_ = true;
    if (n > 0 && in_headers_) {
      header_bytes_ += static_cast<std::size_t>(n);
      scan_header_bytes(ptr, static_cast<std::size_t>(n));
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) {
      broken_ = true;
      return -1;
    }
    for (;;) {
      ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) broken_ = true;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    peer_address(sock_, false, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    peer_address(sock_, true, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  std::size_t buffered() const { return buffer_end_ - buffer_pos_; }

  bool take(std::size_t bytes) {
    std::size_t used = memory_in_use_.load();
    do {
      if (bytes > limits_.body_memory || used > limits_.body_memory - bytes) return false;
    } while (!memory_in_use_.compare_exchange_weak(used, used + bytes));
    return true;
  }

  // Follows the header lines as cpp-httplib reads them (it reads the head only, a byte at a
  // time, and nothing of the body while the headers are in): every line after the request line
  // up to the empty one must be a field with a colon, and none may start with white space.
  void scan_header_bytes(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = bytes[i];
      if (c == '\n') {
        if (line_index_ > 0 && line_bytes_ > 0 && (!line_has_colon_ || line_folded_)) {
          malformed_ = true;
        }
        ++line_index_;
        line_bytes_ = 0;
        line_has_colon_ = false;
        line_folded_ = false;
        continue;
      }
      if (c == '\r') continue;
      if (line_bytes_ == 0 && (c == ' ' || c == '\t')) line_folded_ = true;
      if (c == ':') line_has_colon_ = true;
      ++line_bytes_;
    }
  }

  Clock::time_point read_deadline() const {
    Clock::time_point by_timeout = Clock::now() + limits_.read_timeout;
    return in_headers_ ? std::min(by_timeout, header_deadline_) : by_timeout;
  }

  // True when the socket is ready for `events` (or has failed, which the next call reports)
  // before `deadline`; false on time-out or when the server stops.
  bool wait(short events, Clock::time_point deadline) const {
    for (;;) {
      if (listener_.load() == INVALID_SOCKET) return false;
      Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      auto slice = std::min<Clock::duration>(deadline - now, kStopCheck);
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
      pollfd pfd{sock_, events, 0};
      int rc = ::poll(&pfd, 1, std::max(ms, 1));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (rc > 0) return true;
    }
  }

  ssize_t receive(char* ptr, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // cpp-httplib reads headers a byte at a time; a small buffer keeps that to one call a packet.
  ssize_t read_some(char* ptr, std::size_t size) {
    if (buffered() == 0) {
      if (!wait(POLLIN, read_deadline())) return -1;
      if (size >= buffer_.size()) return receive(ptr, size);
      ssize_t n = receive(buffer_.data(), buffer_.size());
      if (n <= 0) return n;
      buffer_pos_ = 0;
      buffer_end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, buffered());
    std::memcpy(ptr, buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    return static_cast<ssize_t>(n);
  }

  socket_t sock_;
  const ConnectionLimits& limits_;
  const std::atomic<socket_t>& listener_;
  std::atomic<std::size_t>& memory_in_use_;
  std::size_t body_held_ = 0;
  std::size_t more_held_ = 0;
  std::size_t line_index_ = 0;
  std::size_t line_bytes_ = 0;
  bool line_has_colon_ = false;
  bool line_folded_ = false;
  bool malformed_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_end_ = 0;
  bool in_headers_ = false;
  std::size_t header_bytes_ = 0;
  Clock::time_point header_deadline_{};
  bool close_ = false;
  bool broken_ = false;
};

// The stream of the connection the calling worker serves, for the handlers' calls.
thread_local GuardedStream* t_current = nullptr;

class CurrentStream {
 public:
  explicit CurrentStream(GuardedStream* stream) { t_current = stream; }
  ~CurrentStream() { t_current = nullptr; }
  CurrentStream(const CurrentStream&) = delete;
  CurrentStream& operator=(const CurrentStream&) = delete;
};

void linger_and_close(socket_t sock) {
  ::shutdown(sock, SHUT_WR);
  std::array<char, 16 * 1024> sink{};
  std::size_t budget = kLingerBytes;
  const Clock::time_point deadline = Clock::now() + kLingerTime;
  while (budget > 0) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{sock, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(sock, sink.data(), std::min(sink.size(), budget), 0);
    if (n <= 0) break;
    budget -= static_cast<std::size_t>(n);
  }
  ::close(sock);
}

// The workers that serve connections. A thread that cannot start is not an error: the pool
// serves with those that did, and with none, each connection is served on the accept thread.
// (cpp-httplib's own pool cannot be used so: a failed start inside its constructor ends the
// process.)
class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t wanted) {
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~WorkerPool() override { shutdown(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> job) override {
    if (threads_.empty()) return job();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // Serves the connections already queued, then ends the workers.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
};

}  // namespace

GuardedHttpServer::GuardedHttpServer(ConnectionLimits limits) : limits_(limits) {
  const std::size_t workers = std::max<std::size_t>(limits_.workers, 1);
  new_task_queue = [workers] { return new WorkerPool(workers); };
}

bool GuardedHttpServer::widen_backlog() {
  // Listening again on a listening socket only changes its backlog.
  return ::listen(svr_sock_.load(), SOMAXCONN) == 0;
}

void GuardedHttpServer::headers_complete() {
  if (t_current != nullptr) t_current->end_headers();
}

void GuardedHttpServer::close_after_response() {
  if (t_current != nullptr) t_current->request_close();
}

bool GuardedHttpServer::header_lines_malformed() {
  return t_current != nullptr && t_current->headers_malformed();
}

bool GuardedHttpServer::hold_body_memory(std::size_t bytes) {
  return t_current == nullptr || t_current->hold_body(bytes);
}

bool GuardedHttpServer::hold_more_memory(std::size_t bytes) {
  return t_current == nullptr || t_current->hold_more(bytes);
}

void GuardedHttpServer::release_body_memory() {
  if (t_current != nullptr) t_current->release_memory();
}

std::size_t GuardedHttpServer::body_memory_in_use() const { return body_memory_in_use_.load(); }

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
  GuardedStream stream(sock, limits_, svr_sock_, body_memory_in_use_);
  bool ok = false;
  {
    CurrentStream current(&stream);
    for (std::size_t served = 0; served < limits_.keep_alive_requests; ++served) {
      if (!stream.wait_for_request()) break;
      stream.begin_request();
      bool last = served + 1 == limits_.keep_alive_requests;
      bool connection_closed = false;
      ok = process_request(stream, last, connection_closed, nullptr);
      stream.release_memory();
      if (!ok || connection_closed || stream.close_requested() || stream.broken()) break;
    }
  }
  if (stream.close_requested()) {
    linger_and_close(sock);
  } else {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
  return ok;
}

}  // namespace pellwick::server
