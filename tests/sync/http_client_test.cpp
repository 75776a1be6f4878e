#include "sync/http_client.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "raw_server.h"
#include "support/closed_port.h"
#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

HttpRequest get(const std::string& url, RequestBounds bounds) {
  HttpRequest request;
  request.url = url;
  request.bounds = bounds;
  return request;
}

// Destroying the client joins its I/O thread: nothing of that thread, its exit handlers
// (libcurl's and OpenSSL's thread state) included, still runs once the client is gone, since
// the program then goes on to its own exit. The I/O thread's exit is made slow here, so that a
// client that only waited for the loop's end is seen returning before it.
TEST(HttpClientLifetime, DestroyingTheClientJoinsItsIoThread) {
  static std::atomic<bool> exited{false};
  struct ExitMark {
    ~ExitMark() {
      std::this_thread::sleep_for(milliseconds(300));
      exited = true;
    }
  };
  pellwick::testing::ClosedPort closed;
  ASSERT_TRUE(closed.ok());
  Result<std::shared_ptr<HttpClient>> client = HttpClient::create();
  ASSERT_TRUE(client) << client.error();
  std::promise<void> answered;
  (*client)->start(get(closed.api_url(), RequestBounds{}), [&](HttpResult) {
    thread_local ExitMark mark;  // destroyed as the I/O thread ends
    (void)mark;
    answered.set_value();
  });
  answered.get_future().wait();
  client->reset();
  EXPECT_TRUE(exited.load());
}

// What a bounded request gives for each way an answer can go wrong.
TEST(HttpClientBounds, AnswersThatBreakTheBounds) {
  struct Case {
    const char* name;
    RawServer::Serve serve;
    bool read_body;
    RequestBounds bounds;
    bool ok;             // a response (else an error)
    std::string error;   // when !ok and not empty: the exact text
    bool body_complete;  // when ok
  } cases[] = {
      {"silent", &silent, false, {milliseconds(800), std::nullopt, 1 << 20}, false, "", false},
      {"status line trickled",
       &trickle_whole_reply,
       false,
       {milliseconds(800), std::nullopt, 1 << 20},
       false,
       "",
       false},
      {"body trickled after a complete head",
       &trickle_after_headers,
       true,
       {milliseconds(800), std::nullopt, 1 << 20},
       true,
       "",
       false},
      {"body dropped unread but too large",
       [](const std::string&, RawConnection& c) {
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x'));
       },
       false,
       {milliseconds(5000), std::nullopt, 100},
       false,
       "reply larger than 100 bytes",
       false},
      {"body read and exactly at the cap",
       [](const std::string&, RawConnection& c) {
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'));
       },
       true,
       {milliseconds(5000), std::nullopt, 100},
       true,
       "",
       true},
      {"deadline already passed",
       &silent,
       false,
       {milliseconds(5000), SteadyClock::now() - milliseconds(1), 1 << 20},
       false,
       "deadline passed before the request was sent",
       false},
  };
  HttpSettings settings;  // the real low-speed abort: only the bounds can end these in time
  auto created = HttpClient::create(settings);
  ASSERT_TRUE(created.ok()) << created.error();
  std::shared_ptr<HttpClient> client = std::move(*created);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.serve);
    HttpRequest request = get(server.base_url() + "/x", c.bounds);
    request.read_body = c.read_body;
    const auto started = SteadyClock::now();
    HttpResult result = client->send(request).get();
    // The real low-speed abort takes 60 s: an end within 30 s is the bounds' doing, with room
    // for a loaded machine.
    EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(30));
    ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error());
    if (!c.ok && !c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
    if (c.ok) {
      EXPECT_EQ(result->status, 200);
      EXPECT_EQ(result->body_complete, c.body_complete);
    }
  }
}

// With one connection, requests wait their turn. A request's time-out counts from its own
// start; its deadline counts while it waits.
TEST(HttpClientBounds, TimeOutCountsFromTheStartDeadlineWhileWaiting) {
  RawServer server(&silent);
  HttpSettings settings;
  settings.max_host_connections = 1;
  auto created = HttpClient::create(settings);
  ASSERT_TRUE(created.ok()) << created.error();
  std::shared_ptr<HttpClient> client = std::move(*created);
  const std::string url = server.base_url() + "/x";

  // Each request's result with the moment it was given, on the client's I/O thread.
  struct Ended {
    HttpResult result;
    SteadyClock::time_point at;
  };
  auto start = [&](RequestBounds bounds) {
    auto promise = std::make_shared<std::promise<Ended>>();
    auto future = promise->get_future();
    client->start(get(url, bounds), [promise](HttpResult result) {
      promise->set_value(Ended{std::move(result), SteadyClock::now()});
    });
    return future;
  };
  const auto started = SteadyClock::now();
  auto first = start({milliseconds(1000), std::nullopt, 1 << 20});
  auto waits = start({milliseconds(5000), started + milliseconds(300), 1 << 20});
  auto second = start({milliseconds(600), std::nullopt, 1 << 20});

  Ended waited = waits.get();
  Ended first_ended = first.get();
  Ended second_ended = second.get();
  ASSERT_FALSE(waited.result.ok());
  EXPECT_EQ(waited.result.error(), "deadline passed before the request was sent");
  ASSERT_FALSE(first_ended.result.ok());
  ASSERT_FALSE(second_ended.result.ok());
  // The waiting one failed at its deadline, not when the connection came free; the second
  // one's time-out began only when it had the connection.
  EXPECT_LT(waited.at, first_ended.at);
  EXPECT_GE(first_ended.at - started, milliseconds(1000));
  EXPECT_GE(second_ended.at - first_ended.at, milliseconds(600));
  EXPECT_EQ(server.heads().size(), 2u);  // the one that waited was never sent
}

}  // namespace
}  // namespace pellwick::sync::testing
