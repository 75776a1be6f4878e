#include <httplib.h>

#include "api_server.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "credentials.h"
#include "server_store.h"

namespace pellwick::server {
namespace {
namespace json = boost::json;

constexpr std::int64_t kNoon = 1772971200000;  // 2026-03-08 12:00 UTC
constexpr const char* kSessionA = "0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c01";
constexpr const char* kSessionB = "0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c02";

class ApiServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(credentials_init().ok());
    password_hash_ =
        new std::string(hash_password("correct horse", PasswordHashLimits::minimum()).value());
  }
  static void TearDownTestSuite() { delete password_hash_; }

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pellwick-server-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    store_ = ServerStore::open(dir_ / "server.db").value();
    ASSERT_TRUE(store_->add_user("ann@example.com", "Ann", *password_hash_, "UTC").ok());
    ASSERT_TRUE(store_->add_user("bob@example.com", "Bob", *password_hash_, "UTC").ok());
    ASSERT_TRUE(store_->add_project("p-one", "One", "org-1").ok());
    ASSERT_TRUE(store_->add_project("p-two", "Two", "org-1").ok());
    ASSERT_TRUE(store_->add_project("p-bob", "Bob's", "org-2").ok());
    ASSERT_TRUE(store_->add_membership("ann@example.com", "p-one").ok());
    ASSERT_TRUE(store_->add_membership("ann@example.com", "p-two").ok());
    ASSERT_TRUE(store_->add_membership("bob@example.com", "p-bob").ok());

    options_.screenshot_dir = dir_ / "screenshots";
    options_.password_limits = PasswordHashLimits::minimum();
    options_.access_ttl_ms = 60'000;
    options_.now_ms = [this] { return now_.load(); };
    options_.log_line = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    start_server();
  }

  // A server on a free port with options_; the one before, if any, is stopped first.
  void start_server() {
    client_.reset();
    server_.reset();
    server_ = std::make_unique<ApiServer>(*store_, options_);
    auto port = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_connection_timeout(std::chrono::seconds(30));
    client_->set_read_timeout(std::chrono::seconds(30));
    client_->set_write_timeout(std::chrono::seconds(30));
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  void TearDown() override {
    client_.reset();
    server_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client_->Post(path.c_str(), headers, body, "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token,
                      httplib::Headers headers = {}) {
    headers.emplace("Authorization", "Bearer " + token);
    return client_->Get(path.c_str(), headers);
  }

  json::value sign_in(const std::string& email = "ann@example.com") {
    auto res = post("/v1/auth/login", R"({"email":")" + email + R"(","password":"correct horse"})");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body) : json::value();
  }
  static std::string access_of(const json::value& v) {
    const json::value* c = v.as_object().if_contains("credentials");
    const json::object& creds = c ? c->as_object() : v.as_object();
    return std::string(creds.at("access").at("token").as_string());
  }
  static std::string refresh_of(const json::value& v) {
    const json::value* c = v.as_object().if_contains("credentials");
    const json::object& creds = c ? c->as_object() : v.as_object();
    return std::string(creds.at("refresh").at("token").as_string());
  }
  json::value today(const std::string& token) {
    auto res = get("/v1/client/sessions/today", token);
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body) : json::value();
  }
  static std::string session_json(const char* uuid, const char* project, std::int64_t start) {
    return R"({"uuid":")" + std::string(uuid) + R"(","projectId":")" + project +
           R"(","startTime":)" + std::to_string(start) + R"(,"endTime":)" +
           std::to_string(start + 600'000) +
           R"(,"isActive":false,"idleSeconds":5,"deductedSeconds":0,"keyboardEvents":0,)"
           R"("mouseEvents":7,"activityLogs":[{"appName":"vim","timestamp":)" +
           std::to_string(start) + R"(,"url":null,"windowTitle":"notes"}]})";
  }
  static std::string screenshot_json(const std::string& session, const std::string& project,
                                     std::int64_t timestamp, const std::string& image = "UklGRg==",
                                     const std::string& ext = "webp") {
    return R"({"fileExt":")" + ext + R"(","image":")" + image + R"(","projectId":")" + project +
           R"(","sessionUuid":")" + session + R"(","timestamp":)" + std::to_string(timestamp) + "}";
  }

  static std::string* password_hash_;
  std::filesystem::path dir_;
  ServerOptions options_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::atomic<std::int64_t> now_{kNoon};
  std::unique_ptr<ServerStore> store_;
  std::unique_ptr<ApiServer> server_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = 0;
};
std::string* ApiServerTest::password_hash_ = nullptr;

TEST_F(ApiServerTest, ASecondServerCannotShareThePort) {
  ServerOptions options;
  options.screenshot_dir = dir_ / "other";
  options.password_limits = PasswordHashLimits::minimum();
  ApiServer second(*store_, options);
  EXPECT_FALSE(second.start("127.0.0.1", port_).ok());
}

TEST_F(ApiServerTest, SignInGivesAccountAndTokens) {
  json::value reply = sign_in();
  const json::object& account = reply.at("account").as_object();
  EXPECT_EQ(account.at("name").as_string(), "Ann");
  EXPECT_EQ(account.at("email").as_string(), "ann@example.com");
  EXPECT_TRUE(is_canonical_uuid(std::string(account.at("id").as_string())));
  EXPECT_FALSE(access_of(reply).empty());
  EXPECT_NE(access_of(reply), refresh_of(reply));
}

TEST_F(ApiServerTest, SignInRefusals) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"({"email":"ann@example.com","password":"wrong"})", 401},
      {R"({"email":"nobody@example.com","password":"correct horse"})", 401},
      {R"({"email":"ann@example.com"})", 400},
      {R"({"email":"ann@example.com","password":7})", 400},
      {R"(["ann@example.com","correct horse"])", 400},
      {"not json", 400},
  };
  for (const Case& c : cases) {
    auto res = post("/v1/auth/login", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
    EXPECT_TRUE(json::parse(res->body).as_object().contains("error")) << c.body;
  }
}

TEST_F(ApiServerTest, ProjectListForTheDesktop) {
  std::string token = access_of(sign_in());
  auto res = get("/v1/desktop/projects?projectType=pellwick", token, {{"x-app-source", "desktop"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  json::value reply = json::parse(res->body);
  const json::array& results = reply.at("results").as_array();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].at("id").as_string(), "p-one");
  EXPECT_EQ(results[1].at("name").as_string(), "Two");

  EXPECT_EQ(get("/v1/desktop/projects?projectType=pellwick", token)->status, 400);
  EXPECT_EQ(get("/v1/desktop/projects?projectType=pellwick", "bogus", {{"x-app-source", "desktop"}})
                ->status,
            401);
  EXPECT_EQ(client_->Get("/v1/desktop/projects?projectType=pellwick")->status, 401);
}

TEST_F(ApiServerTest, CorsForThePageOrigin) {
  auto preflight = client_->Options(
      "/v1/auth/login", {{"Origin", "app://localhost"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("x-app-source"),
            std::string::npos);

  auto other = client_->Options("/v1/auth/login", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin"));

  auto res =
      client_->Post("/v1/auth/login", {{"Origin", "app://localhost"}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
}

TEST_F(ApiServerTest, AccessTokensExpireAndRefreshTokensRotate) {
  json::value signed_in = sign_in();
  std::string access = access_of(signed_in);
  std::string refresh = refresh_of(signed_in);
  EXPECT_EQ(get("/v1/client/sessions/today", access)->status, 200);

  now_ += 60'000;  // the access lifetime
  EXPECT_EQ(get("/v1/client/sessions/today", access)->status, 401);

  auto res = post("/v1/auth/refresh-tokens", R"({"refreshToken":")" + refresh + R"("})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  json::value renewed = json::parse(res->body);
  EXPECT_EQ(get("/v1/client/sessions/today", access_of(renewed))->status, 200);
  EXPECT_NE(refresh_of(renewed), refresh);

  // An access token alone renews only the access token.
  auto access_only = post("/v1/auth/refresh-tokens", "", access_of(renewed));
  ASSERT_EQ(access_only->status, 200);
  json::value only = json::parse(access_only->body);
  EXPECT_TRUE(only.at("access").at("token").is_string());
  EXPECT_FALSE(only.as_object().contains("refresh"));

  // Once the new refresh token has been used, the spent one is refused.
  auto again =
      post("/v1/auth/refresh-tokens", R"({"refreshToken":")" + refresh_of(renewed) + R"("})");
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(post("/v1/auth/refresh-tokens", R"({"refreshToken":")" + refresh + R"("})")->status,
            401);

  EXPECT_EQ(post("/v1/auth/refresh-tokens", R"({"refreshToken":5})")->status, 400);
}

// A rotation whose reply was lost: the spent token is tried again.
// A rotation whose reply was lost: the spent token is tried again. Within the grace, and until
// its successor renews, it answers the same successors; any other reuse is taken for a stolen
// copy and ends the whole family, the thief's tokens and the owner's alike.
TEST_F(ApiServerTest, SpentRefreshTokenHasAGraceAndItsReuseEndsTheFamily) {
  struct Case {
    const char* name;
    std::int64_t wait_ms;
    bool use_replacement;
    int status;
  } cases[] = {
      {"right away", 0, false, 200},
      {"just inside two minutes", 119'999, false, 200},
      {"after two minutes", 120'000, false, 401},
      {"after the replacement was used", 0, true, 401},
  };
  auto refresh_with = [this](const std::string& token) {
    return post("/v1/auth/refresh-tokens", R"({"refreshToken":")" + token + R"("})");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another sign-in of the same account is a family of its own and outlives the other's end.
    std::string other_family = access_of(sign_in());
    std::string spent = refresh_of(sign_in());
    auto first = refresh_with(spent);
    ASSERT_TRUE(first && first->status == 200);
    json::value first_reply = json::parse(first->body);
    std::string replacement = refresh_of(first_reply);
    std::string family_access = access_of(first_reply);
    if (c.use_replacement) {
      auto next = refresh_with(replacement);
      ASSERT_EQ(next->status, 200);
      replacement = refresh_of(json::parse(next->body));
      family_access = access_of(json::parse(next->body));
    }
    now_ += c.wait_ms;
    auto retry = refresh_with(spent);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->status, c.status);
    if (retry->status == 200) {
      // The first reply's tokens again: the retry starts no chain of its own.
      json::value second = json::parse(retry->body);
      EXPECT_EQ(access_of(second), access_of(first_reply));
      EXPECT_EQ(refresh_of(second), replacement);
      EXPECT_EQ(refresh_with(replacement)->status, 200);
      // Its successor has renewed: from now on the spent token is a stolen copy.
      EXPECT_EQ(refresh_with(spent)->status, 401);
    }
    // Either way the family has ended by now.
    EXPECT_EQ(refresh_with(replacement)->status, 401);
    now_ = kNoon;
    EXPECT_EQ(get("/v1/client/sessions/today", family_access)->status, 401);
    EXPECT_EQ(get("/v1/client/sessions/today", other_family)->status, 200);
  }
}

// The client renews an access token it was refused with, when it holds no refresh token: that
// works once per token, within a day of its expiry, and a second renewal is a stolen copy.
TEST_F(ApiServerTest, AccessTokenRenewsOnceWithinADayOfItsExpiry) {
  struct Case {
    const char* name;
    std::int64_t after_expiry_ms;  // negative: still valid
    int status;
  } cases[] = {
      {"still valid", -1'000, 200},
      {"just expired", 0, 200},
      {"expired a day ago less a moment", 86'400'000 - 1, 200},
      {"expired a day ago", 86'400'000, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ = kNoon;
    std::string access = access_of(sign_in());
    now_ += 60'000 + c.after_expiry_ms;
    auto renewed = post("/v1/auth/refresh-tokens", "", access);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->status, c.status);
    if (renewed->status != 200) continue;
    std::string successor = access_of(json::parse(renewed->body));
    EXPECT_FALSE(json::parse(renewed->body).as_object().contains("refresh"));
    EXPECT_EQ(get("/v1/client/sessions/today", successor)->status, 200);
    // The renewed token is spent, even if it was still valid.
    EXPECT_EQ(get("/v1/client/sessions/today", access)->status, 401);
    // A lost reply retried: the same successor.
    auto retry = post("/v1/auth/refresh-tokens", "", access);
    ASSERT_EQ(retry->status, 200);
    EXPECT_EQ(access_of(json::parse(retry->body)), successor);
    // Used again later, it ends the family: the successor dies with it.
    now_ += 120'000;
    EXPECT_EQ(post("/v1/auth/refresh-tokens", "", access)->status, 401);
    now_ -= 120'000;
    EXPECT_EQ(get("/v1/client/sessions/today", successor)->status, 401);
  }
  EXPECT_EQ(post("/v1/auth/refresh-tokens", "", "")->status, 401);
  EXPECT_EQ(post("/v1/auth/refresh-tokens", "", "never-issued")->status, 401);
}

TEST_F(ApiServerTest, SessionUploadIsAnIdempotentUpsert) {
  std::string ann = access_of(sign_in());
  const std::string body = "[" + session_json(kSessionA, "p-one", kNoon - 3'600'000) + "," +
                           session_json(kSessionB, "p-bob", kNoon - 1'800'000) + "]";
  for (int round = 0; round < 2; ++round) {
    auto res = post("/v1/client/sessions", body, ann);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json::value counts = json::parse(res->body);
    EXPECT_EQ(counts.at("accepted").as_int64(), 1);
    EXPECT_EQ(counts.at("held").as_int64(), 1);  // not Ann's project: kept aside, not dropped
  }
  json::array sessions = today(ann).as_array();
  ASSERT_EQ(sessions.size(), 1u);
  const json::object& s = sessions[0].as_object();
  EXPECT_EQ(s.at("uuid").as_string(), kSessionA);
  EXPECT_EQ(s.at("projectId").as_string(), "p-one");
  EXPECT_EQ(s.at("organizationId").as_string(), "org-1");
  EXPECT_EQ(s.at("endTime").as_int64(), kNoon - 3'000'000);
  EXPECT_EQ(s.at("isActive").as_bool(), false);
  EXPECT_EQ(s.at("idleSeconds").as_int64(), 5);

  // Bob cannot take Ann's uuid over: his copy is held for him and Ann's stays as it was.
  std::string bob = access_of(sign_in("bob@example.com"));
  auto stolen =
      post("/v1/client/sessions", "[" + session_json(kSessionA, "p-bob", kNoon) + "]", bob);
  ASSERT_TRUE(stolen);
  EXPECT_EQ(stolen->status, 200);
  EXPECT_EQ(json::parse(stolen->body).at("held").as_int64(), 1);
  EXPECT_EQ(today(bob).as_array().size(), 0u);
  ASSERT_EQ(today(ann).as_array().size(), 1u);
  EXPECT_EQ(today(ann).as_array()[0].at("projectId").as_string(), "p-one");

  auto held = store_->held_items({});
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ((*held)[0].email, "ann@example.com");
  EXPECT_EQ((*held)[0].session_uuid, kSessionB);
  EXPECT_EQ((*held)[0].reason, "project");
  EXPECT_EQ((*held)[1].email, "bob@example.com");
  EXPECT_EQ((*held)[1].session_uuid, kSessionA);
  EXPECT_EQ((*held)[1].reason, "uuid");
}

TEST_F(ApiServerTest, HeldItemsAreReleasedOnceTheMembershipIsBack) {
  std::string ann = access_of(sign_in());
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionB, "p-bob", kNoon) + "]", ann)->status,
      200);
  auto shot = post("/v1/client/screenshots", screenshot_json(kSessionB, "p-bob", kNoon + 77), ann);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->status, 202);
  EXPECT_EQ(json::parse(shot->body).at("held").as_bool(), true);
  EXPECT_EQ(store_->screenshot_count(), 0);
  EXPECT_EQ(store_->held_items({})->size(), 2u);

  // Without the membership nothing can be attached.
  auto early = store_->release_held({});
  ASSERT_TRUE(early.ok()) << early.error();
  EXPECT_EQ(early->sessions + early->screenshots, 0);
  EXPECT_EQ(early->still_held, 2);

  ASSERT_TRUE(store_->add_membership("ann@example.com", "p-bob").ok());
  auto released = store_->release_held({"ann@example.com", std::nullopt});
  ASSERT_TRUE(released.ok()) << released.error();
  EXPECT_EQ(released->sessions, 1);
  EXPECT_EQ(released->screenshots, 1);
  EXPECT_EQ(released->still_held, 0);
  EXPECT_TRUE(store_->held_items({})->empty());
  EXPECT_EQ(store_->screenshot_count(), 1);
  json::array sessions = today(ann).as_array();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].at("uuid").as_string(), kSessionB);
  EXPECT_EQ(sessions[0].at("organizationId").as_string(), "org-2");
}

TEST_F(ApiServerTest, HeldItemsOfAnotherAccountsUuidStayHeldUntilDropped) {
  std::string ann = access_of(sign_in());
  std::string bob = access_of(sign_in("bob@example.com"));
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionA, "p-one", kNoon) + "]", ann)->status,
      200);
  ASSERT_EQ(
      post("/v1/client/screenshots", screenshot_json(kSessionA, "p-one", kNoon + 5), ann)->status,
      201);
  // Bob sends the same uuid and the same screenshot: both are held for him.
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionA, "p-bob", kNoon) + "]", bob)->status,
      200);
  EXPECT_EQ(
      post("/v1/client/screenshots", screenshot_json(kSessionA, "p-bob", kNoon + 5), bob)->status,
      202);
  EXPECT_EQ(store_->held_items({"bob@example.com", std::nullopt})->size(), 2u);
  EXPECT_TRUE(store_->held_items({"ann@example.com", std::nullopt})->empty());

  auto released = store_->release_held({});
  ASSERT_TRUE(released.ok());
  EXPECT_EQ(released->still_held, 2);
  EXPECT_EQ(today(bob).as_array().size(), 0u);

  auto dropped = store_->drop_held({std::nullopt, std::string(kSessionA)});
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  ASSERT_EQ(dropped->size(), 2u);
  EXPECT_EQ((*dropped)[1].kind, "screenshot");
  EXPECT_NE((*dropped)[1].file_name.find(std::string(kSessionA) + "/" + std::to_string(kNoon + 5) +
                                         ".webp"),
            std::string::npos);
  EXPECT_TRUE(store_->held_items({})->empty());
  // Ann's own items are untouched.
  EXPECT_EQ(today(ann).as_array().size(), 1u);
  EXPECT_EQ(store_->screenshot_count(), 1);
}

TEST_F(ApiServerTest, AcceptedSessionTakesOverItsHeldCopyAndSamples) {
  std::string ann = access_of(sign_in());
  // Held while Ann was not in p-bob, then sent again once she is.
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionB, "p-bob", kNoon) + "]", ann)->status,
      200);
  ASSERT_TRUE(store_->add_membership("ann@example.com", "p-bob").ok());
  std::string again = session_json(kSessionB, "p-bob", kNoon);
  again.replace(again.find("\"vim\""), 5, "\"emacs\"");
  auto res = post("/v1/client/sessions", "[" + again + "]", ann);
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("accepted").as_int64(), 1);
  EXPECT_TRUE(store_->held_items({})->empty());
  EXPECT_EQ(today(ann).as_array().size(), 1u);
  EXPECT_EQ(store_->activity_count(kSessionB), 2);  // the held "vim" and the new "emacs"
}

TEST_F(ApiServerTest, TodayIsTheAccountsDay) {
  std::string ann = access_of(sign_in());
  const std::int64_t midnight = 1772928000000;
  std::string body = "[" + session_json(kSessionA, "p-one", midnight - 1) + "," +
                     session_json(kSessionB, "p-one", midnight) + "]";
  ASSERT_EQ(post("/v1/client/sessions", body, ann)->status, 200);
  json::array sessions = today(ann).as_array();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].at("uuid").as_string(), kSessionB);
}

TEST_F(ApiServerTest, BadSessionBodiesChangeNothing) {
  std::string ann = access_of(sign_in());
  std::string good = session_json(kSessionA, "p-one", kNoon);
  for (const std::string& body :
       {std::string("{}"), std::string("[1]"), "[" + good + ",{\"uuid\":\"x\"}]",
        "[" + good +
            R"(,{"uuid":"y","projectId":"p-one","startTime":"1","isActive":false,)"
            R"("idleSeconds":0,"deductedSeconds":0,"keyboardEvents":0,"mouseEvents":0}])",
        "[" + good.substr(0, good.size() - 1) + R"(,"activityLogs":[{"appName":1}]}])",
        std::string("[")}) {
    auto res = post("/v1/client/sessions", body, ann);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
  EXPECT_EQ(today(ann).as_array().size(), 0u);
  EXPECT_EQ(post("/v1/client/sessions", "[" + good + "]", "")->status, 401);
}

TEST_F(ApiServerTest, ScreenshotsAreStoredOnceAsFiles) {
  std::string ann = access_of(sign_in());
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionA, "p-one", kNoon) + "]", ann)->status,
      200);
  std::string body = screenshot_json(kSessionA, "p-one", kNoon + 1234, "UklGRiQAAABXRUJQ");
  auto first = post("/v1/client/screenshots", body, ann);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 201);
  auto second = post("/v1/client/screenshots", body, ann);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(store_->screenshot_count(), 1);

  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "screenshots")) {
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_EQ(entry.path().filename(), std::to_string(kNoon + 1234) + ".webp");
      EXPECT_EQ(entry.file_size(), 12u);
    }
  }
  EXPECT_EQ(files, 1);

  // A project of someone else is held, not dropped: the sender deletes its row on this answer.
  auto foreign =
      post("/v1/client/screenshots", screenshot_json(kSessionB, "p-bob", kNoon + 1), ann);
  EXPECT_EQ(foreign->status, 202);
  EXPECT_EQ(json::parse(foreign->body).at("held").as_bool(), true);
  EXPECT_EQ(store_->screenshot_count(), 1);
  ASSERT_EQ(store_->held_items({})->size(), 1u);
  EXPECT_EQ(store_->held_items({})->front().timestamp, kNoon + 1);
}

TEST_F(ApiServerTest, BadScreenshotsAreRefusedAndWriteNothing) {
  std::string ann = access_of(sign_in());
  const std::string cases[] = {
      screenshot_json("../../../../tmp/evil", "p-one", kNoon + 1),
      screenshot_json("0B6F2F4E-8A55-4C37-9D1E-3F1F1D2A7C01", "p-one", kNoon + 1),
      screenshot_json(kSessionA, "p-one", -5),
      screenshot_json(kSessionA, "p-one", kNoon + 1, "not base64!"),
      screenshot_json(kSessionA, "p-one", kNoon + 1, ""),
      screenshot_json(kSessionA, "p-one", kNoon + 1, "UklGRg==", "../png"),
      R"({"fileExt":"webp","image":"UklGRg==","projectId":"p-one","sessionUuid":")" +
          std::string(kSessionA) + R"(","timestamp":1.5})",
      "[]",
  };
  for (const std::string& body : cases) {
    auto res = post("/v1/client/screenshots", body, ann);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
  EXPECT_EQ(store_->screenshot_count(), 0);
  // The folder is made at start; nothing was written into it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "screenshots"));
  EXPECT_EQ(post("/v1/client/screenshots", screenshot_json(kSessionA, "p-one", kNoon + 1), "nope")
                ->status,
            401);
}

// Wrong passwords make the account and the address wait, doubling from the sixth try; the
// answers for an unknown address are the same as for a known one.
TEST_F(ApiServerTest, FailedSignInsBackOff) {
  auto sign_in_from = [this](const std::string& address, const std::string& email,
                             const std::string& password) {
    httplib::Client from("127.0.0.1", port_);
    from.set_interface(address);
    from.set_read_timeout(std::chrono::seconds(30));
    auto res = from.Post("/v1/auth/login",
                         R"({"email":")" + email + R"(","password":")" + password + R"("})",
                         "application/json");
    return res ? std::make_pair(res->status, res->get_header_value("Retry-After"))
               : std::make_pair(-1, std::string());
  };
  using Answer = std::pair<int, std::string>;
  for (const char* email : {"ann@example.com", "nobody@example.com"}) {
    SCOPED_TRACE(email);
    now_ = kNoon;
    const std::string address = email[0] == 'a' ? "127.0.0.2" : "127.0.0.3";
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(sign_in_from(address, email, "wrong"), Answer(401, "")) << i;
    }
    // The fifth failure starts the waits: one second, then two, four...
    EXPECT_EQ(sign_in_from(address, email, "wrong"), Answer(401, ""));
    EXPECT_EQ(sign_in_from(address, email, "correct horse"), Answer(429, "1"));
    now_ += 1'000;
    EXPECT_EQ(sign_in_from(address, email, "wrong"), Answer(401, ""));
    EXPECT_EQ(sign_in_from(address, email, "wrong"), Answer(429, "2"));
    now_ += 1'999;
    EXPECT_EQ(sign_in_from(address, email, "wrong").first, 429);
    now_ += 1;
    EXPECT_EQ(sign_in_from(address, email, "correct horse").first, email[0] == 'a' ? 200 : 401);
  }

  // Guesses at one account from many addresses: the account waits, but never for long.
  now_ = kNoon + 3'600'000;
  for (int i = 0; i < 20; ++i) {
    const std::string address = "127.0.1." + std::to_string(i + 1);
    auto answer = sign_in_from(address, "bob@example.com", "wrong");
    if (answer.first == 429) {
      EXPECT_LE(std::stoi(answer.second), 60) << i;
      now_ += std::stoi(answer.second) * 1'000;
      answer = sign_in_from(address, "bob@example.com", "wrong");
    }
    EXPECT_EQ(answer.first, 401) << i;
  }
  EXPECT_EQ(sign_in_from("127.0.2.1", "bob@example.com", "correct horse"), Answer(429, "60"));
  now_ += 60'000;
  EXPECT_EQ(sign_in_from("127.0.2.1", "bob@example.com", "correct horse").first, 200);

  // Guesses at many accounts from one address: the address waits, and other addresses do not.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sign_in_from("127.0.3.1", "guess" + std::to_string(i) + "@example.com", "x").first,
              401);
  }
  EXPECT_EQ(sign_in_from("127.0.3.1", "bob@example.com", "correct horse").first, 429);
  EXPECT_EQ(sign_in_from("127.0.3.2", "bob@example.com", "correct horse").first, 200);
}

// Fields out of their range are refused with the field's name, and nothing of the bulk is
// stored; sessions as the desktop client records them pass.
TEST_F(ApiServerTest, SessionFieldsAreChecked) {
  std::string ann = access_of(sign_in());
  auto session = [](const std::string& uuid, std::int64_t start, const std::string& end,
                    bool active, std::int64_t idle, std::int64_t deducted, std::int64_t keys,
                    std::int64_t sample = kNoon) {
    return R"({"uuid":")" + uuid + R"(","projectId":"p-one","startTime":)" + std::to_string(start) +
           R"(,"endTime":)" + end + R"(,"isActive":)" + (active ? "true" : "false") +
           R"(,"idleSeconds":)" + std::to_string(idle) + R"(,"deductedSeconds":)" +
           std::to_string(deducted) + R"(,"keyboardEvents":)" + std::to_string(keys) +
           R"(,"mouseEvents":0,"activityLogs":[{"appName":"vim",)" + R"("timestamp":)" +
           std::to_string(sample) + R"(,"url":null,"windowTitle":"t"}]})";
  };
  const std::string hour_ago = std::to_string(kNoon - 3'600'000);
  const std::string noon = std::to_string(kNoon);
  struct Case {
    std::string body;
    const char* field;  // named in the error
  } refused[] = {
      {session("../../../etc/passwd", kNoon - 600'000, noon, false, 0, 0, 0), "uuid"},
      {session("<script>", kNoon - 600'000, noon, false, 0, 0, 0), "uuid"},
      {session(kSessionA, -62'135'596'800'000, noon, false, 0, 0, 0), "startTime"},
      {session(kSessionA, 253'402'300'799'000, "null", true, 0, 0, 0), "startTime"},
      {session(kSessionA, kNoon, hour_ago, false, 0, 0, 0), "endTime"},
      {session(kSessionA, kNoon - 600'000, "253402300799000", false, 0, 0, 0), "endTime"},
      {session(kSessionA, kNoon - 600'000, noon, false, -1, 0, 0), "idleSeconds"},
      {session(kSessionA, kNoon - 600'000, noon, false, 1'000'000'000'000, 0, 0), "idleSeconds"},
      {session(kSessionA, kNoon - 600'000, noon, false, 0, -5, 0), "deductedSeconds"},
      {session(kSessionA, kNoon - 600'000, noon, false, 700, 700, 0), "idleSeconds"},
      {session(kSessionA, kNoon - 600'000, noon, false, 0, 0, -3), "keyboardEvents"},
      {session(kSessionA, kNoon - 600'000, noon, false, 0, 0, 0, 5), "timestamp"},
  };
  for (const Case& c : refused) {
    auto res = post("/v1/client/sessions",
                    "[" + session_json(kSessionB, "p-one", kNoon) + "," + c.body + "]", ann);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.body;
    EXPECT_NE(json::parse(res->body).at("error").as_string().find(c.field), std::string::npos)
        << res->body;
  }
  EXPECT_EQ(today(ann).as_array().size(), 0u);

  // The client's own forms: a running session without an end yet, one closed at its start (a
  // stale session closed on the next start), idle booked up to the whole length, a session
  // recorded offline days ago.
  const std::string accepted =
      "[" + session("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c11", kNoon - 1'000, "null", true, 0, 0, 0) +
      "," +
      session("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c12", kNoon - 5'000, std::to_string(kNoon - 5'000),
              false, 0, 0, 0) +
      "," +
      session("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c13", kNoon - 600'500, noon, false, 600, 600, 12) +
      "," +
      session("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c14", kNoon - 30 * 86'400'000LL, hour_ago, false, 0,
              0, 0, kNoon - 30 * 86'400'000LL) +
      "]";
  auto res = post("/v1/client/sessions", accepted, ann);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(res->body).at("accepted").as_int64(), 4);

  // Screenshots: their time and project id.
  for (const std::string& body : {screenshot_json(kSessionA, "p-one", 5),
                                  screenshot_json(kSessionA, "p-one", 253'402'300'799'000),
                                  screenshot_json(kSessionA, "", kNoon)}) {
    auto shot = post("/v1/client/screenshots", body, ann);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, 400) << body;
  }
}

// A screenshot never takes a session uuid for its sender: it waits, held, for its session from
// the same account, and another account's session of that uuid keeps its own screenshots.
TEST_F(ApiServerTest, AScreenshotWaitsForItsSessionFromItsOwnSender) {
  std::string ann = access_of(sign_in());
  std::string bob = access_of(sign_in("bob@example.com"));
  auto shot = post("/v1/client/screenshots", screenshot_json(kSessionB, "p-one", kNoon), ann);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->status, 202);
  EXPECT_EQ(store_->screenshot_count(), 0);
  ASSERT_EQ(store_->held_items({})->size(), 1u);
  EXPECT_EQ(store_->held_items({})->front().reason, "session");

  // Bob's session of that uuid arrives: it and his screenshot of the same moment are his.
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionB, "p-bob", kNoon) + "]", bob)->status,
      200);
  EXPECT_EQ(post("/v1/client/screenshots", screenshot_json(kSessionB, "p-bob", kNoon), bob)->status,
            201);
  EXPECT_EQ(store_->screenshot_count(), 1);
  EXPECT_EQ(store_->held_items({"ann@example.com", std::nullopt})->size(), 1u);

  // Ann's screenshot of her own session, sent before the session: attached when it arrives.
  EXPECT_EQ(post("/v1/client/screenshots", screenshot_json(kSessionA, "p-one", kNoon), ann)->status,
            202);
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionA, "p-one", kNoon) + "]", ann)->status,
      200);
  EXPECT_EQ(store_->screenshot_count(), 2);
  auto held = store_->held_items({});
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front().session_uuid, kSessionB);
}

// Database, its companions, screenshots and their folders are the owner's alone, whatever the
// umask; a screenshot folder others could enter is tightened at start, and temporary files
// of uploads cut short by a crash are removed then.
TEST_F(ApiServerTest, FilesAreTheOwnersAlone) {
  auto mode_of = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
  };
  using std::filesystem::perms;
  const mode_t old_mask = ::umask(022);
  server_.reset();
  store_.reset();
  std::filesystem::remove_all(dir_ / "screenshots");
  const std::filesystem::path user_dir = dir_ / "screenshots" / "u" / kSessionA;
  std::filesystem::create_directories(user_dir);
  std::filesystem::permissions(dir_ / "screenshots", perms::owner_all | perms::group_read |
                                                         perms::group_exec | perms::others_read |
                                                         perms::others_exec);
  std::ofstream(user_dir / "1.webp.tmp-abc") << "cut short";
  std::ofstream(user_dir / "2.webp") << "kept";
  std::filesystem::permissions(dir_ / "server.db", perms::owner_read | perms::owner_write |
                                                       perms::group_read | perms::others_read);
  store_ = ServerStore::open(dir_ / "server.db").value();
  start_server();

  EXPECT_FALSE(std::filesystem::exists(user_dir / "1.webp.tmp-abc"));
  EXPECT_TRUE(std::filesystem::exists(user_dir / "2.webp"));
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("0755 to 0700"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("removed 1 temporary file"), std::string::npos) << lines[1];

  std::string ann = access_of(sign_in());
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionA, "p-one", kNoon) + "]", ann)->status,
      200);
  ASSERT_EQ(post("/v1/client/screenshots", screenshot_json(kSessionA, "p-one", kNoon), ann)->status,
            201);
  ::umask(old_mask);

  const perms file = perms::owner_read | perms::owner_write;
  for (const char* name : {"server.db", "server.db-wal", "server.db-shm"}) {
    ASSERT_TRUE(std::filesystem::exists(dir_ / name)) << name;
    EXPECT_EQ(mode_of(dir_ / name), file) << name;
  }
  int screenshots = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "screenshots")) {
    // The folders and files made above, as an earlier version left them.
    if (entry.path().string().rfind((dir_ / "screenshots" / "u").string(), 0) == 0) continue;
    if (entry.is_directory()) {
      EXPECT_EQ(mode_of(entry.path()), perms::owner_all) << entry.path();
    } else {
      EXPECT_EQ(mode_of(entry.path()), file) << entry.path();
      ++screenshots;
    }
  }
  EXPECT_EQ(screenshots, 1);
  EXPECT_EQ(mode_of(dir_ / "screenshots"), perms::owner_all);
}

// An account without a zone of its own has the day of the server's default zone.
TEST_F(ApiServerTest, TheDefaultZoneCutsTheDayOfAccountsWithoutOne) {
  ASSERT_TRUE(store_->add_user("cat@example.com", "Cat", *password_hash_, "").ok());
  ASSERT_TRUE(store_->add_membership("cat@example.com", "p-one").ok());
  options_.default_time_zone = "America/New_York";
  start_server();
  std::string cat = access_of(sign_in("cat@example.com"));
  // That day New York moves its clocks at 02:00; its midnight, still EST, is 05:00 UTC.
  const std::int64_t local_midnight = kNoon - 7 * 3'600'000;
  std::string body = "[" + session_json(kSessionA, "p-one", local_midnight - 1) + "," +
                     session_json(kSessionB, "p-one", local_midnight) + "]";
  ASSERT_EQ(post("/v1/client/sessions", body, cat)->status, 200);
  json::array sessions = today(cat).as_array();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].at("uuid").as_string(), kSessionB);
  // An account's own zone still wins.
  std::string ann = access_of(sign_in());
  EXPECT_EQ(today(ann).as_array().size(), 0u);
}

}  // namespace
}  // namespace pellwick::server
