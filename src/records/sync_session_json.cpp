#include "records/sync_session_json.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>
#include <charconv>
#include <string>

#include "common/json_pull_reader.h"
#include "records/json_describe.h"

namespace pellwick::records {
namespace {

enum class FieldKind { kText, kInteger, kOptionalInteger, kBool };

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
};

// Declaration order: the order of the array form and of the missing-field checks.
constexpr std::size_t kFieldCount = 9;
constexpr std::array<FieldSpec, kFieldCount> kFields = {{
    {"uuid", FieldKind::kText},
    {"projectId", FieldKind::kText},
    {"userId", FieldKind::kText},
    {"organizationId", FieldKind::kText},
    {"startTime", FieldKind::kInteger},
    {"endTime", FieldKind::kOptionalInteger},
    {"isActive", FieldKind::kBool},
    {"idleSeconds", FieldKind::kInteger},
    {"deductedSeconds", FieldKind::kInteger},
}};

std::string_view expected_for(FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
      return "a string";
    case FieldKind::kInteger:
    case FieldKind::kOptionalInteger:
      return "i64";
    case FieldKind::kBool:
      return "a boolean";
  }
  return "a value";
}

bool looks_fractional(std::string_view number_text) {
  return number_text.find_first_of(".eE") != std::string_view::npos;
}

// Event handler fed by the token loop below. Structural depth: 0 outside the list, 1 inside
// the list, 2 inside one element. A value of an unknown key is skipped by counting its nesting,
// never by recursion, so any depth the reader allows is skipped. Every refusal records its text
// and stops the reading.
class ListHandler {
 public:
  std::vector<SyncSession> sessions;
  std::string error;
  bool list_closed = false;

  bool on_array_begin(boost::json::error_code& ec) {
    if (skipping_) return enter_skipped();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) return begin_element(ElementForm::kArray);
    return refuse_value("sequence", ec);
  }

  bool on_array_end(std::size_t, boost::json::error_code& ec) {
    if (skipping_) return leave_skipped();
    if (depth_ == 2) {
      if (position_ < kFieldCount) {
        return fail("invalid length " + std::to_string(position_) +
                        ", expected struct SyncSession with 9 elements",
                    ec);
      }
      return end_element(ec);
    }
    depth_ = 0;
    list_closed = true;
    return true;
  }

  bool on_object_begin(boost::json::error_code& ec) {
    if (skipping_) return enter_skipped();
    if (depth_ == 1) return begin_element(ElementForm::kObject);
    return refuse_value("map", ec);
  }

  bool on_object_end(std::size_t, boost::json::error_code& ec) {
    if (skipping_) return leave_skipped();
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      if (!seen_[field] && kFields[field].kind != FieldKind::kOptionalInteger) {
        return fail("missing field `" + std::string(kFields[field].key) + "`", ec);
      }
    }
    return end_element(ec);
  }

  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (skipping_) return true;
    text_.append(s.data(), s.size());
    const auto it = std::find_if(kFields.begin(), kFields.end(),
                                 [&](const FieldSpec& field) { return field.key == text_; });
    if (it == kFields.end()) {
      skipping_ = true;
      skip_depth_ = 0;
    } else {
      field_ = static_cast<std::size_t>(it - kFields.begin());
      if (seen_[field_]) return fail("duplicate field `" + text_ + "`", ec);
    }
    text_.clear();
    return true;
  }

  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (skipping_) return leave_skipped_scalar();
    text_.append(s.data(), s.size());
    if (!at_field()) return refuse_misplaced(describe_string(text_), ec);
    const auto field = current_field();
    if (kFields[field].kind != FieldKind::kText) {
      return fail(invalid_type(describe_string(text_), expected_for(kFields[field].kind)), ec);
    }
    text_field(field) = std::move(text_);
    text_.clear();
    return accept(field);
  }

  bool on_int64(std::int64_t value, boost::json::string_view s, boost::json::error_code& ec) {
    if (skipping_) return leave_skipped_scalar();
    text_.append(s.data(), s.size());
    // The parser gives -0 as the integer 0; only the text tells it apart.
    if (value == 0 && text_.front() == '-') {
      return number_refused(describe_integer_text(text_), true, ec);
    }
    if (!at_field() || !is_integer_field(current_field())) {
      return number_refused(describe_integer_text(text_), false, ec);
    }
    integer_field(current_field()) = value;
    text_.clear();
    return accept(current_field());
  }

  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::json::error_code& ec) {
    if (skipping_) return leave_skipped_scalar();
    text_.append(s.data(), s.size());
    return number_refused(describe_integer_text(text_), true, ec);
  }

  bool on_double(double, boost::json::string_view s, boost::json::error_code& ec) {
    if (skipping_) return leave_skipped_scalar();
    text_.append(s.data(), s.size());
    // Integers beyond the 64-bit range also arrive here; they are out of range, not fractional.
    if (!looks_fractional(text_)) return number_refused(describe_integer_text(text_), true, ec);
    return number_refused(describe_float_text(text_), false, ec);
  }

  bool on_bool(bool value, boost::json::error_code& ec) {
    if (skipping_) return leave_skipped_scalar();
    if (!at_field()) return refuse_misplaced(describe_bool(value), ec);
    const auto field = current_field();
    if (kFields[field].kind != FieldKind::kBool) {
      return fail(invalid_type(describe_bool(value), expected_for(kFields[field].kind)), ec);
    }
    current_.is_active = value;
    return accept(field);
  }

  bool on_null(boost::json::error_code& ec) {
    if (skipping_) return leave_skipped_scalar();
    if (!at_field()) return refuse_misplaced("null", ec);
    const auto field = current_field();
    if (kFields[field].kind != FieldKind::kOptionalInteger) {
      return fail(invalid_type("null", expected_for(kFields[field].kind)), ec);
    }
    current_.end_time.reset();
    return accept(field);
  }

 private:
  enum class ElementForm { kObject, kArray };

  bool fail(std::string text, boost::json::error_code& ec) {
    error = std::move(text);
    ec = boost::json::error::syntax;
    return false;
  }

  bool begin_element(ElementForm form) {
    depth_ = 2;
    form_ = form;
    current_ = SyncSession{};
    seen_.reset();
    position_ = 0;
    return true;
  }

  bool end_element(boost::json::error_code&) {
    sessions.push_back(std::move(current_));
    depth_ = 1;
    return true;
  }

  bool enter_skipped() {
    ++skip_depth_;
    return true;
  }

  bool leave_skipped() {
    if (--skip_depth_ == 0) skipping_ = false;
    return true;
  }

  bool leave_skipped_scalar() {
    text_.clear();
    if (skip_depth_ == 0) skipping_ = false;
    return true;
  }

  // Whether the value now being read has a field to go to: only inside an element, and in the
  // array form only up to the ninth element.
  bool at_field() const {
    return depth_ == 2 && (form_ == ElementForm::kObject || position_ < kFieldCount);
  }

  std::size_t current_field() const { return form_ == ElementForm::kArray ? position_ : field_; }

  // A value where no field takes one: outside the list, a bare element, a tenth array element.
  bool refuse_misplaced(const std::string& description, boost::json::error_code& ec) {
    if (depth_ == 0) return fail(invalid_type(description, "a sequence"), ec);
    if (depth_ == 1) return fail(invalid_type(description, "struct SyncSession"), ec);
    return fail("invalid length " + std::to_string(position_ + 1) +
                    ", expected struct SyncSession with 9 elements",
                ec);
  }

  // Containers at a field's place are a wrong type for every field.
  bool refuse_value(std::string_view found, boost::json::error_code& ec) {
    if (!at_field()) return refuse_misplaced(std::string(found), ec);
    return fail(invalid_type(found, expected_for(kFields[current_field()].kind)), ec);
  }

  // A number that no field takes: out of range (`out_of_range`) or of the wrong kind.
  bool number_refused(const std::string& description, bool out_of_range,
                      boost::json::error_code& ec) {
    if (!at_field()) return refuse_misplaced(description, ec);
    const auto field = current_field();
    if (out_of_range && is_integer_field(field)) {
      return fail("invalid value: " + description + ", expected i64", ec);
    }
    return fail(invalid_type(description, expected_for(kFields[field].kind)), ec);
  }

  bool is_integer_field(std::size_t field) const {
    return kFields[field].kind == FieldKind::kInteger ||
           kFields[field].kind == FieldKind::kOptionalInteger;
  }

  std::string& text_field(std::size_t field) {
    switch (field) {
      case 0:
        return current_.uuid;
      case 1:
        return current_.project_id;
      case 2:
        return current_.user_id;
      default:
        return current_.organization_id;
    }
  }

  std::int64_t& integer_field(std::size_t field) {
    switch (field) {
      case 4:
        return current_.start_time;
      case 7:
        return current_.idle_seconds;
      case 8:
        return current_.deducted_seconds;
      default:
        return current_.end_time.emplace();
    }
  }

  bool accept(std::size_t field) {
    seen_.set(field);
    ++position_;
    return true;
  }

  int depth_ = 0;
  ElementForm form_ = ElementForm::kObject;
  SyncSession current_;
  std::bitset<kFieldCount> seen_;
  std::size_t position_ = 0;  // array form: index of the next element
  std::size_t field_ = 0;     // object form: field of the last key
  bool skipping_ = false;
  int skip_depth_ = 0;
  std::string text_;  // the key, string or number text being read
};

// Hands one number to the handler in the form the JSON tree would take it: a plain integer as
// int64 when it fits, else as uint64 when it fits, anything else as a double (the handler reads
// only the text of those).
bool on_number(ListHandler& handler, std::string_view text, boost::json::error_code& ec) {
  const boost::json::string_view raw(text.data(), text.size());
  if (!looks_fractional(text)) {
    const char* const end = text.data() + text.size();
    std::int64_t signed_value = 0;
    if (auto [ptr, err] = std::from_chars(text.data(), end, signed_value);
        err == std::errc() && ptr == end) {
      return handler.on_int64(signed_value, raw, ec);
    }
    std::uint64_t unsigned_value = 0;
    if (auto [ptr, err] = std::from_chars(text.data(), end, unsigned_value);
        text.front() != '-' && err == std::errc() && ptr == end) {
      return handler.on_uint64(unsigned_value, raw, ec);
    }
  }
  return handler.on_double(0.0, raw, ec);
}

}  // namespace

Result<std::vector<SyncSession>> deserialize_sync_session_list(std::string_view body) {
  using Token = JsonPullReader::Token;
  JsonPullReader reader(body);
  ListHandler handler;
  boost::json::error_code ec;
  for (;;) {
    const Token token = reader.next();
    if (token == Token::kEnd) break;
    if (token == Token::kError) return make_error(reader.error());
    const boost::json::string_view text(reader.value().data(), reader.value().size());
    bool go_on = true;
    switch (token) {
      case Token::kObjectBegin:
        go_on = handler.on_object_begin(ec);
        break;
      case Token::kObjectEnd:
        go_on = handler.on_object_end(0, ec);
        break;
      case Token::kArrayBegin:
        go_on = handler.on_array_begin(ec);
        break;
      case Token::kArrayEnd:
        go_on = handler.on_array_end(0, ec);
        break;
      case Token::kKey:
        go_on = handler.on_key(text, text.size(), ec);
        break;
      case Token::kString:
        go_on = handler.on_string(text, text.size(), ec);
        break;
      case Token::kNumber:
        go_on = on_number(handler, reader.value(), ec);
        break;
      case Token::kTrue:
      case Token::kFalse:
        go_on = handler.on_bool(token == Token::kTrue, ec);
        break;
      case Token::kNull:
        go_on = handler.on_null(ec);
        break;
      case Token::kEnd:
      case Token::kError:
        break;
    }
    if (!go_on) return make_error(std::move(handler.error));
  }
  if (!reader.at_end_of_text()) return make_error("trailing characters");
  if (!handler.list_closed) return make_error("expected a JSON array");
  return std::move(handler.sessions);
}

}  // namespace pellwick::records
