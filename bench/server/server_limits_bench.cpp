// The reference server, started as its own process on 127.0.0.1, under two kinds of abuse:
//
// 1. Four 64 MiB bodies arriving at once, one on each route that takes a body, sent with their
//    length declared and sent in chunks without one. Prints the server's peak memory (VmHWM,
//    reset before each round) above its idle size, and its CPU time, next to the same four
//    requests with 1 KiB bodies as the anchor.
// 2. A fresh client behind 64 slow connections (half trickle their headers a byte every 100 ms,
//    half send nothing). Prints the fresh client's wait, next to the same request with no slow
//    connections as the anchor.
//
//   build/bench/bench/server/server_limits_bench [rounds]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBigBody = 64u * 1024u * 1024u;
constexpr std::size_t kSmallBody = 1024;
constexpr int kSlowConnections = 64;

int fail(const std::string& message) {
  std::cerr << "server_limits_bench: " << message << "\n";
  return 1;
}

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// The peak resident size starts again from the current one.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// User plus system CPU time of the process, in milliseconds.
long cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // Fields 14 and 15 of the whole line (utime, stime) are 11 and 12 after the name.
  if (fields.size() < 13) return -1;
  long ticks = std::stol(fields[11]) + std::stol(fields[12]);
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The status of the first response on `fd`, or -1; reads until the head has arrived.
int read_status(int fd, Clock::duration deadline) {
  std::string head;
  const Clock::time_point end = Clock::now() + deadline;
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return -1;
    char buffer[1024];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (head.rfind("HTTP/1.1 ", 0) != 0 || head.size() < 12) return -1;
  return std::atoi(head.c_str() + 9);
}

// Sends one POST with a body of `size` bytes from a small buffer, stopping when the server
// answers or closes, and returns the status.
int post_body(int port, const std::string& path, std::size_t size, bool chunked,
              const std::string& token) {
  int fd = connect_to(port);
  if (fd < 0) return -1;
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n";
  head += chunked ? std::string("Transfer-Encoding: chunked\r\n\r\n")
                  : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  int status = -1;
  if (send_all(fd, head.data(), head.size())) {
    const std::string piece(64 * 1024, ' ');
    char chunk_head[32];
    std::snprintf(chunk_head, sizeof(chunk_head), "%zx\r\n", piece.size());
    for (std::size_t sent = 0; sent < size; sent += piece.size()) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 0) > 0) break;  // answered early, or closed
      std::size_t n = std::min(piece.size(), size - sent);
      if (chunked) {
        std::snprintf(chunk_head, sizeof(chunk_head), "%zx\r\n", n);
        if (!send_all(fd, chunk_head, std::strlen(chunk_head))) break;
      }
      if (!send_all(fd, piece.data(), n)) break;
      if (chunked && !send_all(fd, "\r\n", 2)) break;
    }
    if (chunked) send_all(fd, "0\r\n\r\n", 5);
    status = read_status(fd, 120s);
  }
  ::close(fd);
  return status;
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string token;  // an access token of the bench account
};

// Signs the bench account in and returns its access token, or empty.
std::string sign_in(int port) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  const std::string body = R"({"email":"bench@example.com","password":"bench-password"})";
  const std::string request =
      "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string reply;
  if (send_all(fd, request.data(), request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // The access token is the first token of the reply.
  const std::string key = "\"token\":\"";
  auto at = reply.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return reply.substr(at, reply.find('"', at) - at);
}

Server start_server(const std::filesystem::path& dir) {
  Server server;
  const std::string add_user = std::string(PELLWICK_SERVER_EXE) + " add-user --db '" +
                               (dir / "server.db").string() +
                               "' --email bench@example.com --name Bench --argon2-ops 1 "
                               "--argon2-mem-kib 8 > /dev/null";
  FILE* seed = popen(add_user.c_str(), "w");
  if (seed == nullptr) return server;
  std::fputs("bench-password\n", seed);
  if (pclose(seed) != 0) return server;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return server;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::string exe = PELLWICK_SERVER_EXE;
  std::vector<std::string> args = {
      exe,       "serve",        "--db", (dir / "server.db").string(), "--listen", "127.0.0.1:0",
      "--quiet", "--argon2-ops", "1",    "--argon2-mem-kib",           "8"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&server.pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    server.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  std::string line;
  char c;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out_pipe[0]);
  auto colon = line.rfind(':');
  auto slash = line.rfind("/v1");
  if (colon != std::string::npos && slash != std::string::npos && slash > colon) {
    server.port = std::atoi(line.substr(colon + 1, slash - colon - 1).c_str());
  }
  return server;
}

const char* kRoutes[] = {"/v1/auth/login", "/v1/auth/refresh-tokens", "/v1/client/sessions",
                         "/v1/client/screenshots"};

// Four bodies at once, one on each route; prints the server's peak memory and CPU time.
void bodies_round(const Server& server, long idle_kb, std::size_t size, bool chunked,
                  const char* label) {
  reset_peak(server.pid);
  long cpu_before = cpu_ms(server.pid);
  std::vector<int> statuses(4, -1);
  std::vector<std::thread> senders;
  const Clock::time_point began = Clock::now();
  for (std::size_t i = 0; i < 4; ++i) {
    senders.emplace_back(
        [&, i] { statuses[i] = post_body(server.port, kRoutes[i], size, chunked, server.token); });
  }
  for (auto& t : senders) t.join();
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  long peak_kb = status_kb(server.pid, "VmHWM:");
  std::printf("%-34s peak %7.1f MiB above idle  server CPU %5ld ms  wall %5lld ms  statuses", label,
              static_cast<double>(peak_kb - idle_kb) / 1024.0, cpu_ms(server.pid) - cpu_before,
              static_cast<long long>(wall));
  for (int s : statuses) std::printf(" %d", s);
  std::printf("\n");
}

// The wait of one fresh request (GET without a token: answered 401).
double fresh_wait_ms(int port) {
  const Clock::time_point asked = Clock::now();
  int fd = connect_to(port);
  if (fd < 0) return -1;
  const std::string request = "GET /v1/client/sessions/today HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int status = send_all(fd, request.data(), request.size()) ? read_status(fd, 60s) : -1;
  ::close(fd);
  if (status < 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
}

void print_waits(const char* label, std::vector<double> waits) {
  std::sort(waits.begin(), waits.end());
  std::printf("%-34s fresh client wait: min %.2f ms  median %.2f ms  max %.2f ms\n", label,
              waits.front(), waits[waits.size() / 2], waits.back());
}

void slow_round(const Server& server) {
  std::vector<double> anchor;
  for (int i = 0; i < 5; ++i) anchor.push_back(fresh_wait_ms(server.port));
  print_waits("no slow connections (anchor)", anchor);

  std::vector<int> slow;
  for (int i = 0; i < kSlowConnections; ++i) {
    int fd = connect_to(server.port);
    if (fd < 0) continue;
    if (i % 2 == 0) send_all(fd, "POST /v1/auth/login HTTP/1.1\r\nX-Slow: ", 37);
    slow.push_back(fd);
  }
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    while (trickling) {
      for (std::size_t i = 0; i < slow.size(); i += 2) ::send(slow[i], "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(200ms);  // the slow ones are in
  std::vector<double> behind;
  for (int i = 0; i < 5; ++i) behind.push_back(fresh_wait_ms(server.port));
  char label[64];
  std::snprintf(label, sizeof(label), "behind %d slow connections", kSlowConnections);
  print_waits(label, behind);
  trickling = false;
  trickler.join();
  for (int fd : slow) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("pellwick-server-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  Server server = start_server(dir);
  if (server.pid <= 0 || server.port <= 0) return fail("the server did not start");
  server.token = sign_in(server.port);
  if (server.token.empty()) return fail("cannot sign in");
  std::this_thread::sleep_for(200ms);
  const long idle_kb = status_kb(server.pid, "VmRSS:");
  std::printf("server idle: %.1f MiB resident\n", static_cast<double>(idle_kb) / 1024.0);

  for (int round = 1; round <= rounds; ++round) {
    std::printf("-- round %d\n", round);
    bodies_round(server, idle_kb, kSmallBody, false, "4 x 1 KiB bodies (anchor)");
    bodies_round(server, idle_kb, kBigBody, false, "4 x 64 MiB, length declared");
    bodies_round(server, idle_kb, kBigBody, true, "4 x 64 MiB, chunked");
    slow_round(server);
  }

  kill(server.pid, SIGTERM);
  int status = 0;
  waitpid(server.pid, &status, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
