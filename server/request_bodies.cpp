#include "request_bodies.h"

#include <sodium.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstddef>
#include <new>

#include "credentials.h"

namespace pellwick::server {
namespace json = boost::json;
namespace {

constexpr std::size_t kMaxImageBytes = 32u * 1024u * 1024u;

// The deepest nesting any body needs is four (sessions, a session, its samples, a sample); the
// rest is room for unknown members, which are skipped.
constexpr std::size_t kMaxDepth = 16;

// The tree of a body may take this many times the body's size, plus a little. An ordinary bulk
// of sessions takes about three times its text; a body made of tiny values (16 bytes a value
// for 2 bytes of text) is refused early instead of growing to many times its size.
constexpr std::size_t kTreeBytesPerBodyByte = 8;
constexpr std::size_t kTreeBytesExtra = 64 * 1024;

// Thrown when the claim for more memory is refused.
struct NoMemoryNow {};

// The memory claimed from the server at a time, so that a tree growing by small values does not
// ask for each.
constexpr std::size_t kClaimStep = 256 * 1024;

// Hands out memory up to a budget and refuses (std::bad_alloc) beyond it. The high-water mark
// of what it hands out is claimed through `claim` first (NoMemoryNow when refused).
class BoundedResource final : public json::memory_resource {
 public:
  BoundedResource(std::size_t budget, const MemoryClaim& claim) : budget_(budget), claim_(claim) {}

 private:
  // Boost.JSON asks for no more than the fundamental alignment, which plain new gives; it does not
  // always pass the same alignment to the release as to the request.
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    if (bytes > budget_ - used_ || align > alignof(std::max_align_t)) throw std::bad_alloc();
    if (claim_ && used_ + bytes > claimed_) {
      const std::size_t wanted = std::max(used_ + bytes - claimed_, kClaimStep);
      if (!claim_(wanted)) throw NoMemoryNow{};
      claimed_ += wanted;
    }
    void* p = ::operator new(bytes);
    used_ += bytes;
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override {
    ::operator delete(p);
    used_ -= bytes;
  }
  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::size_t budget_;
  const MemoryClaim& claim_;
  std::size_t used_ = 0;
  std::size_t claimed_ = 0;
};

// The tree of `body`, its memory taken from `resource`, which must outlive the tree.
Result<json::value> parse(std::string_view body, BoundedResource& resource) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::system::error_code ec;
  try {
    // The parser's own stack of values takes its memory from the same budget as the tree.
    json::parser parser(json::storage_ptr(&resource), options);
    parser.reset(json::storage_ptr(&resource));
    parser.write(body, ec);
    if (ec == json::error::too_deep) return make_error("body is nested too deeply");
    if (ec) return make_error("body is not valid JSON");
    return parser.release();
  } catch (const std::bad_alloc&) {
    return make_error("body is too complex to read");
  } catch (const NoMemoryNow&) {
    return make_error(std::string(kNoMemoryNow));
  }
}

std::size_t tree_budget(std::string_view body) {
  return body.size() * kTreeBytesPerBodyByte + kTreeBytesExtra;
}

// Field readers: `where` names the place for the error text.
Result<std::string> text_field(const json::object& obj, std::string_view key,
                               const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) return make_error(where + "missing field " + std::string(key));
  if (!it->value().is_string()) {
    return make_error(where + "field " + std::string(key) + " must be a string");
  }
  const json::string& s = it->value().get_string();
  return std::string(s.data(), s.size());
}

Result<std::int64_t> int_field(const json::object& obj, std::string_view key,
                               const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) return make_error(where + "missing field " + std::string(key));
  if (!it->value().is_int64()) {
    return make_error(where + "field " + std::string(key) + " must be an integer");
  }
  return it->value().get_int64();
}

Result<std::optional<std::int64_t>> optional_int_field(const json::object& obj,
                                                       std::string_view key,
                                                       const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->value().is_null()) return std::optional<std::int64_t>{};
  if (!it->value().is_int64()) {
    return make_error(where + "field " + std::string(key) + " must be an integer or null");
  }
  return std::optional<std::int64_t>(it->value().get_int64());
}

Result<std::optional<std::string>> optional_text_field(const json::object& obj,
                                                       std::string_view key,
                                                       const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->value().is_null()) return std::optional<std::string>{};
  if (!it->value().is_string()) {
    return make_error(where + "field " + std::string(key) + " must be a string or null");
  }
  const json::string& s = it->value().get_string();
  return std::optional<std::string>(std::string(s.data(), s.size()));
}

Result<bool> bool_field(const json::object& obj, std::string_view key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) return make_error(where + "missing field " + std::string(key));
  if (!it->value().is_bool()) {
    return make_error(where + "field " + std::string(key) + " must be true or false");
  }
  return it->value().get_bool();
}

#define PW_TRY(var, expr)                                         \
  auto var##_result = (expr);                                     \
  if (!var##_result) return std::move(var##_result).take_error(); \
  auto var = std::move(var##_result).value()

Result<ActivityIn> read_activity(const json::value& value, const std::string& where) {
  if (!value.is_object()) return make_error(where + "must be an object");
  const json::object& obj = value.get_object();
  PW_TRY(timestamp, int_field(obj, "timestamp", where));
  PW_TRY(app_name, text_field(obj, "appName", where));
  PW_TRY(window_title, text_field(obj, "windowTitle", where));
  PW_TRY(url, optional_text_field(obj, "url", where));
  return ActivityIn{timestamp, std::move(app_name), std::move(window_title), std::move(url)};
}

Result<SessionIn> read_session(const json::value& value, const std::string& where) {
  if (!value.is_object()) return make_error(where + "must be an object");
  const json::object& obj = value.get_object();
  SessionIn s;
  PW_TRY(uuid, text_field(obj, "uuid", where));
  if (uuid.empty() || uuid.size() > 128) return make_error(where + "field uuid is empty or long");
  s.uuid = std::move(uuid);
  PW_TRY(project_id, text_field(obj, "projectId", where));
  s.project_id = std::move(project_id);
  PW_TRY(start_time, int_field(obj, "startTime", where));
  s.start_time = start_time;
  PW_TRY(end_time, optional_int_field(obj, "endTime", where));
  s.end_time = end_time;
  PW_TRY(is_active, bool_field(obj, "isActive", where));
  s.is_active = is_active;
  PW_TRY(idle, int_field(obj, "idleSeconds", where));
  s.idle_seconds = idle;
  PW_TRY(deducted, int_field(obj, "deductedSeconds", where));
  s.deducted_seconds = deducted;
  PW_TRY(keyboard, int_field(obj, "keyboardEvents", where));
  s.keyboard_events = keyboard;
  PW_TRY(mouse, int_field(obj, "mouseEvents", where));
  s.mouse_events = mouse;
  if (auto it = obj.find("activityLogs"); it != obj.end() && !it->value().is_null()) {
    if (!it->value().is_array()) return make_error(where + "field activityLogs must be an array");
    const json::array& logs = it->value().get_array();
    s.activity_logs.emplace();
    for (std::size_t i = 0; i < logs.size(); ++i) {
      PW_TRY(log, read_activity(logs[i], where + "activityLogs[" + std::to_string(i) + "]: "));
      s.activity_logs->push_back(std::move(log));
    }
  }
  return s;
}

}  // namespace

Result<SignInRequest> read_sign_in(std::string_view body, const MemoryClaim& claim) {
  BoundedResource resource(tree_budget(body), claim);
  PW_TRY(value, parse(body, resource));
  if (!value.is_object()) return make_error("body must be a JSON object");
  PW_TRY(email, text_field(value.get_object(), "email", ""));
  PW_TRY(password, text_field(value.get_object(), "password", ""));
  return SignInRequest{std::move(email), std::move(password)};
}

Result<std::optional<std::string>> read_refresh(std::string_view body, const MemoryClaim& claim) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::optional<std::string>{};
  }
  BoundedResource resource(tree_budget(body), claim);
  PW_TRY(value, parse(body, resource));
  if (!value.is_object()) return make_error("body must be a JSON object");
  PW_TRY(token, text_field(value.get_object(), "refreshToken", ""));
  return std::optional<std::string>(std::move(token));
}

Result<std::vector<SessionIn>> read_session_uploads(std::string_view body,
                                                    const MemoryClaim& claim) {
  BoundedResource resource(tree_budget(body), claim);
  PW_TRY(value, parse(body, resource));
  if (!value.is_array()) return make_error("body must be a JSON array of sessions");
  std::vector<SessionIn> sessions;
  const json::array& items = value.get_array();
  sessions.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    PW_TRY(session, read_session(items[i], "sessions[" + std::to_string(i) + "]: "));
    sessions.push_back(std::move(session));
  }
  return sessions;
}

Result<ScreenshotRequest> read_screenshot(std::string_view body, const MemoryClaim& claim) {
  BoundedResource resource(tree_budget(body), claim);
  PW_TRY(value, parse(body, resource));
  if (!value.is_object()) return make_error("body must be a JSON object");
  const json::object& obj = value.get_object();
  ScreenshotRequest r;
  PW_TRY(session_uuid, text_field(obj, "sessionUuid", ""));
  if (!is_canonical_uuid(session_uuid)) {
    return make_error("field sessionUuid must be a lowercase hyphenated UUID");
  }
  r.session_uuid = std::move(session_uuid);
  PW_TRY(project_id, text_field(obj, "projectId", ""));
  r.project_id = std::move(project_id);
  PW_TRY(timestamp, int_field(obj, "timestamp", ""));
  if (timestamp < 0) return make_error("field timestamp must not be negative");
  r.timestamp = timestamp;
  PW_TRY(file_ext, text_field(obj, "fileExt", ""));
  if (file_ext != "webp") return make_error("field fileExt must be \"webp\"");
  r.file_ext = std::move(file_ext);
  PW_TRY(image, text_field(obj, "image", ""));
  if (image.empty()) return make_error("field image is empty");
  // The image's text, copied out of the tree, and its decoded bytes.
  if (claim && !claim(image.size() + image.size() / 4 * 3 + 3)) {
    return make_error(std::string(kNoMemoryNow));
  }
  std::string bytes(image.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), image.data(),
                        image.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length == 0) {
    return make_error("field image must be standard base64");
  }
  if (length > kMaxImageBytes) return make_error("field image is too large");
  bytes.resize(length);
  r.image = std::move(bytes);
  return r;
}

}  // namespace pellwick::server
