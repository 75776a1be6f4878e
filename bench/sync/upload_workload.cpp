/*
 * Builds one repeatable upload workload in two forms: as rows in the local database and as the
 * request bodies the server would receive. Both forms draw on the same sources, session_uuid_of,
 * Workload::start_of and image_of, so a session or screenshot inserted by insert_pending matches
 * the one serialized by session_bulks or screenshot_bodies. sign_in logs in through the library's
 * HTTP client and returns the tokens and the first project id, which the other calls use to key
 * their rows and bodies.
 */
#include "upload_workload.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <memory>
#include <random>

#include "records/session_upload_json.h"
#include "sync/http_client.h"
#include "sync/screenshot_upload.h"
#include "sync/upload_run.h"

namespace pellwick::bench {

std::string image_of(int i) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Seeding with 1000 + i makes picture i the same string on every run and in both the stored row
  // and the request body, while different indexes get different content.
  std::mt19937 rng(static_cast<std::uint32_t>(1000 + i));
  // Sized as the base64 length of kImageBytes: (40960 + 2) / 3 * 4 = 54616 characters; the loop
  // then overwrites the 'A' fill.
  std::string out((kImageBytes + 2) / 3 * 4, 'A');
  for (char& c : out) c = kAlphabet[rng() % 64];
  return out;
}

std::string session_uuid_of(int i) {
  char uuid[40];
  // Pads the index into the last twelve digits, so i = 7 gives
  // 00000000-0000-4000-8000-000000000007; its 36 characters plus the terminator fit the buffer.
  std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
  return uuid;
}

bool insert_pending(store::Database& db, const Workload& work, const std::string& project_id) {
  // All inserts share one transaction, so the rows appear together only at the COMMIT below; any
  // failing step returns false at once.
  if (!db.execute("BEGIN")) return false;
  for (int i = 0; i < work.sessions; ++i) {
    const std::string uuid = session_uuid_of(i);
    const std::int64_t start = work.start_of(i);
    // Each session lasts 599 seconds and start_of spaces starts 600 seconds apart, so sessions
    // never overlap; with 3 sessions, session 0 runs from now − 1800 s to now − 1201 s.
    if (!db.execute(
            "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, "
            "idle_seconds, deducted_seconds, status, keyboard_events, mouse_events) VALUES (?1, "
            "?2, ?3, ?4, 0, 0, 0, 'pending', 0, 100)",
            {std::string_view(uuid), project_id, start, start + 599'000})) {
      return false;
    }
    // Four activity samples per session, five seconds apart, the same ones that session_bulks
    // attaches to the upload.
    for (int k = 0; k < 4; ++k) {
      if (!db.execute("INSERT INTO activity_logs (session_uuid, project_id, timestamp, app_name, "
                      "window_title, url) VALUES (?1, ?2, ?3, 'editor', 'a window title of some "
                      "length', NULL)",
                      {std::string_view(uuid), project_id, start + k * 5000})) {
        return false;
      }
    }
  }
  for (int i = 0; i < work.screenshots; ++i) {
    // Screenshots go to sessions in round robin (i % work.sessions, which needs at least one
    // session), with timestamps one millisecond apart counting back from now_ms.
    if (!db.execute("INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, "
                    "image_data) VALUES (?1, ?2, ?3, ?4)",
                    {std::string_view(session_uuid_of(i % work.sessions)), project_id,
                     work.now_ms - i, image_of(i)})) {
      return false;
    }
  }
  return db.execute("COMMIT").ok();
}

std::vector<std::string> session_bulks(const Workload& work, const std::string& project_id) {
  std::vector<std::string> bulks;
  // Cuts the sessions into bodies of sync::kSessionsPerBulk each, with a shorter last one; 25
  // sessions with a bulk size of 10 would give bodies of 10, 10 and 5.
  const int per_bulk = static_cast<int>(sync::kSessionsPerBulk);
  for (int first = 0; first < work.sessions; first += per_bulk) {
    std::vector<SessionUpload> chunk;
    for (int i = first; i < std::min(work.sessions, first + per_bulk); ++i) {
      SessionUpload u;
      u.uuid = session_uuid_of(i);
      u.project_id = project_id;
      u.start_time = work.start_of(i);
      u.end_time = u.start_time + 599'000;
      u.mouse_events = 100;
      // Engages the optional list before filling it, so every session carries its samples in the
      // body.
      u.activity_logs.emplace();
      for (int k = 0; k < 4; ++k) {
        u.activity_logs->push_back(
            {u.start_time + k * 5000, "editor", "a window title of some length", std::nullopt});
      }
      chunk.push_back(std::move(u));
    }
    bulks.push_back(records::serialize_session_upload_body(chunk));
  }
  return bulks;
}

std::vector<std::string> screenshot_bodies(const Workload& work, const std::string& project_id) {
  std::vector<std::string> shots;
  shots.reserve(static_cast<std::size_t>(work.screenshots));
  for (int i = 0; i < work.screenshots; ++i) {
    sync::ScreenshotUpload upload;
    // Uses the same session pairing, image and timestamp as insert_pending, so the direct send
    // matches the stored pending work.
    upload.session_uuid = session_uuid_of(i % work.sessions);
    upload.project_id = project_id;
    upload.image = image_of(i);
    upload.timestamp = work.now_ms - i;
    shots.push_back(sync::screenshot_body(upload));
  }
  return shots;
}

std::optional<SignedIn> sign_in(const std::string& base_url, const std::string& email,
                                const std::string& password) {
  SignedIn out;
  try {
    auto created = sync::HttpClient::create();
    if (!created) return std::nullopt;
    std::shared_ptr<sync::HttpClient> http = std::move(*created);
    sync::HttpRequest login;
    login.method = "POST";
    login.url = base_url + "/auth/login";
    login.headers = {"Content-Type: application/json"};
    boost::json::object credentials{{"email", email}, {"password", password}};
    login.body = std::make_shared<const std::string>(boost::json::serialize(credentials));
    login.read_body = true;
    // Blocks on the returned future; a missing response or any status other than 200 ends in
    // nullopt.
    auto signed_in = http->send(login).get();
    if (!signed_in || signed_in->status != 200) return std::nullopt;
    // parse and at() throw on malformed JSON or a missing key, and the catch below turns that into
    // nullopt.
    const boost::json::value account = boost::json::parse(signed_in->body);
    out.account_id = std::string(account.at("account").at("id").as_string());
    out.access_token = std::string(account.at("credentials").at("access").at("token").as_string());
    out.refresh_token =
        std::string(account.at("credentials").at("refresh").at("token").as_string());
    sync::HttpRequest projects;
    projects.url = base_url + "/desktop/projects?projectType=pellwick";
    projects.headers = {"Authorization: Bearer " + out.access_token, "x-app-source: desktop"};
    projects.read_body = true;
    auto listed = http->send(projects).get();
    if (!listed || listed->status != 200) return std::nullopt;
    // Takes the first entry of results; an empty list makes at(0) throw, which also yields
    // nullopt.
    out.project_id =
        std::string(boost::json::parse(listed->body).at("results").at(0).at("id").as_string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace pellwick::bench
