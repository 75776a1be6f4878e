// The server's edges against slow, oversized and hostile requests, over real sockets on
// 127.0.0.1.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api_server.h"
#include "credentials.h"
#include "request_bodies.h"
#include "server_store.h"

namespace pellwick::server {
namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A raw TCP connection to the server: it sends exactly what a test writes and nothing more.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes, or until `deadline` passes.
  std::string read_until_closed(Clock::duration deadline) {
    std::string out;
    const Clock::time_point end = Clock::now() + deadline;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return out;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return out;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The response head, once it has arrived in full.
  std::string read_head(Clock::duration deadline) {
    std::string out;
    const Clock::time_point end = Clock::now() + deadline;
    while (out.find("\r\n\r\n") == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (::recv(fd_, &c, 1, 0) <= 0) break;
      out += c;
    }
    return out;
  }
  bool closed() const { return closed_; }
  // True while the server has neither sent anything on this connection nor closed it: it is
  // still being held open, as when the request began.
  bool untouched() const {
    pollfd pfd{fd_, POLLIN | POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

class ServerLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(credentials_init().ok()); }

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pellwick-limits-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    store_ = ServerStore::open(dir_ / "server.db").value();
    auto hash = hash_password("pw", PasswordHashLimits::minimum()).value();
    ASSERT_TRUE(store_->add_user("ann@example.com", "Ann", hash, "UTC").ok());
    options_.screenshot_dir = dir_ / "screenshots";
    options_.password_limits = PasswordHashLimits::minimum();
  }
  void TearDown() override {
    server_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  void start() {
    server_ = std::make_unique<ApiServer>(*store_, options_);
    auto port = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
  }

  std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_connection_timeout(30s);
    c->set_read_timeout(30s);
    c->set_write_timeout(30s);
    return c;
  }

  std::filesystem::path dir_;
  ServerOptions options_;
  std::unique_ptr<ServerStore> store_;
  std::unique_ptr<ApiServer> server_;
  int port_ = 0;
};

// Each route's limit holds before a byte of the body is sent: the answer comes while the client
// still holds the whole body back.
TEST_F(ServerLimitsTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  start();
  struct Case {
    const char* method;
    const char* path;
    std::size_t length;
    const char* extra_headers;
    int status;
  } cases[] = {
      {"POST", "/v1/auth/login", 16 * 1024 + 1, "", 413},
      {"POST", "/v1/auth/refresh-tokens", 16 * 1024 + 1, "", 413},
      {"POST", "/v1/client/sessions", 32 * 1024 * 1024 + 1, "", 413},
      {"POST", "/v1/client/screenshots", 8 * 1024 * 1024 + 1, "", 413},
      {"POST", "/v1/client/screenshots", 64 * 1024 * 1024, "Expect: 100-continue\r\n", 413},
      {"GET", "/v1/client/sessions/today", 10, "", 413},
      {"POST", "/v1/unknown", 10, "", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + std::to_string(c.length));
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send(std::string(c.method) + " " + c.path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                          c.extra_headers + "Content-Length: " + std::to_string(c.length) +
                          "\r\n\r\n"));
    std::string reply = conn.read_until_closed(30s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << reply;
    EXPECT_TRUE(conn.closed()) << "the unread body must not be taken for the next request";
  }
}

TEST_F(ServerLimitsTest, BodiesUpToTheLimitAreRead) {
  start();
  RawConnection conn(port_);
  ASSERT_TRUE(conn.connected());
  const std::string body(16 * 1024, ' ');
  ASSERT_TRUE(conn.send("POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
  std::string reply = conn.read_head(30s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;  // read in full, and not JSON
}

TEST_F(ServerLimitsTest, EndlessOrMalformedHeadsAreRefused) {
  options_.connection.header_bytes = 16 * 1024;
  // Long waits, so that only the byte budget can end the endless ones within the test's wait.
  options_.connection.header_deadline = 300s;
  options_.connection.read_timeout = 300s;
  start();
  struct Case {
    const char* name;
    std::string request;
    const char* status;  // the start of the answer; empty: the connection is just closed
  } cases[] = {
      // A request line without an end: read no further than the header budget.
      {"endless request line", "GET /" + std::string(256 * 1024, 'a'), ""},
      {"endless header", "GET / HTTP/1.1\r\nX-Long: " + std::string(256 * 1024, 'a'),
       "HTTP/1.1 400"},
      {"malformed length",
       "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12abc\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected()) << c.name;
    conn.send(c.request);  // the server may stop reading part way
    std::string reply = conn.read_until_closed(30s);
    EXPECT_TRUE(conn.closed()) << c.name;
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.name << ": " << reply.substr(0, 80);
  }
}

TEST_F(ServerLimitsTest, ChunkedBodiesAreCutAtTheLimit) {
  start();
  struct Case {
    std::size_t chunk_bytes;
    int status;
  } cases[] = {{16 * 1024 + 1, 413}, {64, 400}};  // the small one is read, and is not JSON
  for (const Case& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    char size[32];
    std::snprintf(size, sizeof(size), "%zx", c.chunk_bytes);
    ASSERT_TRUE(conn.send(
        "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
        std::string(size) + "\r\n" + std::string(c.chunk_bytes, 'x') + "\r\n0\r\n\r\n"));
    std::string reply = conn.read_head(30s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << reply;
  }
}

// Connections that trickle their headers, and idle ones, each hold a worker until the header
// deadline or the keep-alive time-out; a fresh client is still answered while they all are held,
// not only once one of them has been cut and its worker freed.
TEST_F(ServerLimitsTest, SlowConnectionsDoNotDelayAFreshClient) {
  options_.connection.header_deadline = 5s;
  options_.connection.keep_alive_timeout = 5s;
  start();
  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->connected());
    // Half send a request line and then trickle headers; half send nothing at all.
    if (i % 2 == 0) {
      ASSERT_TRUE(slow.back()->send("POST /v1/auth/login HTTP/1.1\r\nX-Slow: "));
    }
  }
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    while (trickling) {
      for (int i = 0; i < kSlow; i += 2) slow[static_cast<std::size_t>(i)]->send("a");
      std::this_thread::sleep_for(100ms);
    }
  });

  auto fresh = client();
  const Clock::time_point asked = Clock::now();
  auto res = fresh->Post("/v1/auth/login", R"({"email":"ann@example.com","password":"pw"})",
                         "application/json");
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  std::printf("fresh client behind %d slow connections answered in %lld ms\n", kSlow,
              static_cast<long long>(waited.count()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The order of events, not a time limit: every slow connection was still held when the fresh
  // client's answer came. A server that answered only with a worker freed by a cut connection
  // would have cut (or answered) one of them first. Measured at some 5 ms alone; the 5 s
  // deadlines leave a loaded machine a wide margin.
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(slow[i]->untouched()) << "slow connection " << i << " was cut or answered before "
                                      << "the fresh client, after " << waited.count() << " ms";
  }

  // The tricklers lose their connections at the header deadline, the idle ones at the
  // keep-alive time-out.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {
    std::string reply = slow[i]->read_until_closed(60s);
    EXPECT_TRUE(slow[i]->closed()) << i;
  }
  trickling = false;
  trickler.join();
}

// A body whose end two readers could find in different places (a proxy in front and this
// server) is never read: the request is refused and the connection closed, so nothing after it
// is taken for a request of its own.
TEST_F(ServerLimitsTest, AmbiguousFramingIsRefusedAndCloses) {
  start();
  const std::string smuggled = "GET /v1/smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string chunked_body = "0\r\n\r\n" + smuggled;
  struct Case {
    const char* name;
    std::string head;  // up to the empty line
    std::string body;
  } cases[] = {
      {"length and chunked",
       "Content-Length: " + std::to_string(chunked_body.size()) +
           "\r\nTransfer-Encoding: chunked\r\n",
       chunked_body},
      {"chunked and length",
       "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(chunked_body.size()) +
           "\r\n",
       chunked_body},
      {"two lengths",
       "Content-Length: 2\r\nContent-Length: " + std::to_string(2 + smuggled.size()) + "\r\n",
       "{}" + smuggled},
      {"coding other than chunked", "Transfer-Encoding: gzip, chunked\r\n", chunked_body},
      {"line without a colon", "X-Note value\r\nContent-Length: 2\r\n", "{}" + smuggled},
      {"folded line", "X-Note: a\r\n b\r\nContent-Length: 2\r\n", "{}" + smuggled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    conn.send("POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head + "\r\n" + c.body);
    std::string reply = conn.read_until_closed(30s);
    EXPECT_TRUE(conn.closed());
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << reply;
  }
  // The same length twice is one length.
  RawConnection same(port_);
  ASSERT_TRUE(same.connected());
  same.send(
      "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: "
      "2\r\nConnection: close\r\n\r\n{}");
  std::string reply = same.read_until_closed(30s);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;  // read, and short of its fields
  EXPECT_NE(reply.find("missing field email"), std::string::npos) << reply;
}

// The bodies of all requests in flight share one budget: a request that finds no room is
// answered 503 with Retry-After before its body is read, and the room comes back with the
// answer of the request that held it.
TEST_F(ServerLimitsTest, BodiesInFlightShareOneMemoryBudget) {
  options_.connection.body_memory = 1024 * 1024;
  start();
  auto signed_in = client()->Post(
      "/v1/auth/login", R"({"email":"ann@example.com","password":"pw"})", "application/json");
  ASSERT_TRUE(signed_in && signed_in->status == 200);
  const std::string token(
      boost::json::parse(signed_in->body).at("credentials").at("access").at("token").as_string());
  auto head = [&](const std::string& framing) {
    return "POST /v1/client/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           token + "\r\nContent-Type: application/json\r\n" + framing + "\r\n";
  };

  // The first holds 900 KiB: its room is taken once the server asks for the body.
  RawConnection holder(port_);
  ASSERT_TRUE(holder.connected());
  const std::size_t held = 900 * 1024;
  ASSERT_TRUE(holder.send(
      head("Content-Length: " + std::to_string(held) + "\r\nExpect: 100-continue\r\n")));
  ASSERT_EQ(holder.read_head(30s).rfind("HTTP/1.1 100", 0), 0u);

  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"declared length", head("Content-Length: 204800\r\n") + std::string(204800, ' ')},
      {"chunks", head("Transfer-Encoding: chunked\r\n") + "32000\r\n" + std::string(0x32000, ' ') +
                     "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);
    std::string reply = conn.read_until_closed(30s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 503", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Retry-After: 5"), std::string::npos) << reply.substr(0, 200);
    EXPECT_TRUE(conn.closed());
  }

  // The holder's body is read and answered (white space is no JSON); its room is free again.
  ASSERT_TRUE(holder.send(std::string(held, ' ')));
  EXPECT_EQ(holder.read_head(30s).rfind("HTTP/1.1 400", 0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);
    EXPECT_EQ(conn.read_head(30s).rfind("HTTP/1.1 400", 0), 0u);
  }
}

TEST_F(ServerLimitsTest, AccessLogKeepsOneRequestOnOneLine) {
  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  options_.access_log = true;
  options_.log_line = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    logged.notify_all();
  };
  start();
  auto res = client()->Get("/v1/nothing%0aGET%20/v1/forged%20200%0d%1b[2J\\x41");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(logged.wait_for(lock, 30s, [&] { return !lines.empty(); }));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "GET /v1/nothing\\x0aGET /v1/forged 200\\x0d\\x1b[2J\\x5cx41 404");
}

TEST(RequestBodies, JsonIsReadWithinDepthAndMemoryBounds) {
  std::string session =
      R"({"uuid":"u","projectId":"p","startTime":1,"endTime":2,"isActive":false,)"
      R"("idleSeconds":0,"deductedSeconds":0,"keyboardEvents":3,"mouseEvents":4,"activityLogs":[)";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) session += ",";
    session += R"({"appName":"vim","timestamp":)" + std::to_string(i) +
               R"(,"url":null,"windowTitle":"notes"})";
  }
  session += "]}";
  std::string bulk = "[";
  while (bulk.size() < 1024 * 1024) bulk += session + ",";
  bulk.back() = ']';
  auto sessions = read_session_uploads(bulk);
  ASSERT_TRUE(sessions.ok()) << sessions.error();
  EXPECT_GT(sessions->size(), 100u);

  // As long, but made of the smallest values: its tree would take many times its size.
  std::string tiny = "[";
  while (tiny.size() < 1024 * 1024) tiny += "0,";
  tiny.back() = ']';
  auto refused = read_session_uploads(tiny);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "body is too complex to read");

  std::string deep =
      R"({"email":"a","password":"b","x":)" + std::string(40, '[') + std::string(40, ']') + "}";
  auto too_deep = read_sign_in(deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error(), "body is nested too deeply");
  // Unknown members within the bound are skipped.
  EXPECT_TRUE(read_sign_in(R"({"email":"a","password":"b","x":[[[{"y":[1]}]]]})").ok());
}

}  // namespace
}  // namespace pellwick::server
