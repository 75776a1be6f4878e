#pragma once
// A bare TCP server on 127.0.0.1 for the answers that no HTTP library gives: silence, a
// trickle of bytes, a connection closed without an answer. Every connection is served on a
// thread of its own by the test's `serve`, which gets the request head ("POST /v1/x HTTP/1.1"
// and the headers; the body has been read off) and writes what it likes. Destroying the server
// wakes every `serve` (stopping() turns true) and joins them.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellwick::sync::testing {

class RawConnection {
 public:
  RawConnection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  // False once the peer is gone.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool stopping() const { return stop_.load(); }
  // Waits `ms`, or less when the server stops or the peer closes. False when either happened.
  bool pause(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return true;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 50))) > 0) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) return false;  // closed by the client
      }
    }
    return false;
  }
  // Keeps the connection open and silent until the server stops or the peer closes.
  void stay_silent() {
    while (pause(100)) {
    }
  }
  // Writes `bytes` one at a time, every `every_ms`, until done, stopped or the peer is gone.
  void trickle(std::string_view bytes, int every_ms) {
    for (char c : bytes) {
      if (!write(std::string_view(&c, 1)) || !pause(every_ms)) return;
    }
  }

 private:
  int fd_;
  const std::atomic<bool>& stop_;
};

class RawServer {
 public:
  using Serve = std::function<void(const std::string& head, RawConnection&)>;

  explicit RawServer(Serve serve) : serve_(std::move(serve)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) std::abort();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RawServer() {
    stop_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    std::lock_guard lock(mutex_);
    for (std::thread& t : workers_) t.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // Request heads seen so far.
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  int requests_to(std::string_view method_and_path) {
    int n = 0;
    for (const std::string& h : heads()) {
      if (h.rfind(std::string(method_and_path) + " ", 0) == 0) ++n;
    }
    return n;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  // Reads one request (head and Content-Length body) and hands it to `serve`.
  void serve_connection(int fd) {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t need = 0;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        need = head_end + 4 + content_length(data.substr(0, head_end));
      }
      if (data.size() >= need) {
        const std::string head = data.substr(0, head_end);
        {
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
        }
        RawConnection connection(fd, stop_);
        serve_(head, connection);
        break;
      }
    }
    ::close(fd);
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower;
    for (char c : head)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
  }

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> heads_;
};

// Canned behaviours.
inline void silent(const std::string&, RawConnection& c) { c.stay_silent(); }
// The whole answer, status line included, at 2 bytes a second: no status ever arrives whole
// within a test's deadline.
inline void trickle_whole_reply(const std::string&, RawConnection& c) {
  c.trickle("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]",
            500);
}
// A complete 200 head, then the body at 2 bytes a second.
inline void trickle_after_headers(const std::string&, RawConnection& c) {
  if (!c.write(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n"))
    return;
  c.trickle(std::string(100000, ' '), 500);
}

}  // namespace pellwick::sync::testing
