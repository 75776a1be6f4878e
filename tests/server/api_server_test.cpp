#include <httplib.h>

#include "api_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <random>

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

    ServerOptions options;
    options.screenshot_dir = dir_ / "screenshots";
    options.password_limits = PasswordHashLimits::minimum();
    options.access_ttl_ms = 60'000;
    options.now_ms = [this] { return now_.load(); };
    server_ = std::make_unique<ApiServer>(*store_, options);
    auto port = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_connection_timeout(std::chrono::seconds(30));
    client_->set_read_timeout(std::chrono::seconds(30));
    client_->set_write_timeout(std::chrono::seconds(30));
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
  // Without a refresh token only a live access token can be renewed.
  EXPECT_EQ(post("/v1/auth/refresh-tokens", "", access)->status, 401);

  auto res = post("/v1/auth/refresh-tokens", R"({"refreshToken":")" + refresh + R"("})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  json::value renewed = json::parse(res->body);
  EXPECT_EQ(get("/v1/client/sessions/today", access_of(renewed))->status, 200);
  EXPECT_NE(refresh_of(renewed), refresh);

  // Once the new refresh token has been used, the spent one is refused.
  auto again =
      post("/v1/auth/refresh-tokens", R"({"refreshToken":")" + refresh_of(renewed) + R"("})");
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(post("/v1/auth/refresh-tokens", R"({"refreshToken":")" + refresh + R"("})")->status,
            401);

  // A live access token alone renews only the access token.
  auto access_only = post("/v1/auth/refresh-tokens", "", access_of(renewed));
  ASSERT_EQ(access_only->status, 200);
  json::value only = json::parse(access_only->body);
  EXPECT_TRUE(only.at("access").at("token").is_string());
  EXPECT_FALSE(only.as_object().contains("refresh"));

  EXPECT_EQ(post("/v1/auth/refresh-tokens", R"({"refreshToken":5})")->status, 400);
}

// A rotation whose reply was lost: the spent token is tried again.
TEST_F(ApiServerTest, SpentRefreshTokenHasAGracePeriod) {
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
    std::string spent = refresh_of(sign_in());
    auto first = refresh_with(spent);
    ASSERT_TRUE(first && first->status == 200) << c.name;
    std::string replacement = refresh_of(json::parse(first->body));
    if (c.use_replacement) {
      ASSERT_EQ(refresh_with(replacement)->status, 200) << c.name;
    }
    now_ += c.wait_ms;
    auto retry = refresh_with(spent);
    ASSERT_TRUE(retry) << c.name;
    EXPECT_EQ(retry->status, c.status) << c.name;
    if (retry->status == 200) {
      // The retry's tokens work, and so does the first reply's, should it arrive after all.
      json::value second = json::parse(retry->body);
      EXPECT_EQ(get("/v1/client/sessions/today", access_of(second))->status, 200) << c.name;
      EXPECT_EQ(refresh_with(refresh_of(second))->status, 200) << c.name;
      EXPECT_EQ(refresh_with(replacement)->status, 200) << c.name;
      EXPECT_EQ(refresh_with(spent)->status, 401) << c.name;
    }
    now_ = kNoon;
  }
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
  auto shot = post("/v1/client/screenshots", screenshot_json(kSessionB, "p-bob", 77), ann);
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
  ASSERT_EQ(post("/v1/client/screenshots", screenshot_json(kSessionA, "p-one", 5), ann)->status,
            201);
  // Bob sends the same uuid and the same screenshot: both are held for him.
  ASSERT_EQ(
      post("/v1/client/sessions", "[" + session_json(kSessionA, "p-bob", kNoon) + "]", bob)->status,
      200);
  EXPECT_EQ(post("/v1/client/screenshots", screenshot_json(kSessionA, "p-bob", 5), bob)->status,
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
  EXPECT_NE((*dropped)[1].file_name.find(std::string(kSessionA) + "/5.webp"), std::string::npos);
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
  std::string body = screenshot_json(kSessionA, "p-one", 1234, "UklGRiQAAABXRUJQ");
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
      EXPECT_EQ(entry.path().filename(), "1234.webp");
      EXPECT_EQ(entry.file_size(), 12u);
    }
  }
  EXPECT_EQ(files, 1);

  // A project of someone else is held, not dropped: the sender deletes its row on this answer.
  auto foreign = post("/v1/client/screenshots", screenshot_json(kSessionB, "p-bob", 1), ann);
  EXPECT_EQ(foreign->status, 202);
  EXPECT_EQ(json::parse(foreign->body).at("held").as_bool(), true);
  EXPECT_EQ(store_->screenshot_count(), 1);
  ASSERT_EQ(store_->held_items({})->size(), 1u);
  EXPECT_EQ(store_->held_items({})->front().timestamp, 1);
}

TEST_F(ApiServerTest, BadScreenshotsAreRefusedAndWriteNothing) {
  std::string ann = access_of(sign_in());
  const std::string cases[] = {
      screenshot_json("../../../../tmp/evil", "p-one", 1),
      screenshot_json("0B6F2F4E-8A55-4C37-9D1E-3F1F1D2A7C01", "p-one", 1),
      screenshot_json(kSessionA, "p-one", -5),
      screenshot_json(kSessionA, "p-one", 1, "not base64!"),
      screenshot_json(kSessionA, "p-one", 1, ""),
      screenshot_json(kSessionA, "p-one", 1, "UklGRg==", "../png"),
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
  EXPECT_FALSE(std::filesystem::exists(dir_ / "screenshots"));
  EXPECT_EQ(post("/v1/client/screenshots", screenshot_json(kSessionA, "p-one", 1), "nope")->status,
            401);
}

}  // namespace
}  // namespace pellwick::server
