/*
 * Reads JSON text as a stream of tokens, one per next() call, without building a tree. The member
 * expect_ says what may come next, stack_ holds 'o' or 'a' for each open object or array, and pos_
 * is the read offset. value_ gives a key's or string's text, or a number's raw text, while the
 * text needs no decoding. The first error is latched with its offset and every later call returns
 * kError. Strings are checked as UTF-8 and their escapes decoded into buffer_; surrogate pairs are
 * joined, and lone surrogates either fail or become U+FFFD, as the options say.
 */
#include "common/json_pull_reader.h"

namespace pellwick {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr unsigned kReplacement = 0xFFFD;

}  // namespace

JsonPullReader::JsonPullReader(std::string_view text, Options options)
    : text_(text), options_(options) {}

// Only the first failure's message and offset are kept; a later call still clears value_ and
// returns kError.
JsonPullReader::Token JsonPullReader::fail(std::string_view what) {
  if (!failed_) {
    failed_ = true;
    error_ = std::string(what) + " at offset " + std::to_string(pos_);
  }
  value_ = {};
  return Token::kError;
}

void JsonPullReader::skip_whitespace() {
  while (!at_end()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

JsonPullReader::Token JsonPullReader::next() {
  if (failed_) return Token::kError;
  value_ = {};
  skip_whitespace();
  switch (expect_) {
    case Expect::kDone:
      return Token::kEnd;
    case Expect::kKeyOrEnd:
      if (!at_end() && text_[pos_] == '}') return close('o');
      return read_key();
    case Expect::kKey:
      return read_key();
    case Expect::kValueOrEnd:
      if (!at_end() && text_[pos_] == ']') return close('a');
      return read_value();
    case Expect::kValue:
      return read_value();
    case Expect::kCommaOrEnd:
      break;
  }
  if (at_end()) return fail("unexpected end of text");
  const char c = text_[pos_];
  const char open_kind = stack_.back();
  if (c == ',') {
    ++pos_;
    skip_whitespace();
    // After a comma a key or value must follow, so "[1,]" fails: ']' is then read as a number.
    return open_kind == 'o' ? read_key() : read_value();
  }
  if ((c == '}' && open_kind == 'o') || (c == ']' && open_kind == 'a')) return close(open_kind);
  return fail(open_kind == 'o' ? "expected ',' or '}'" : "expected ',' or ']'");
}

JsonPullReader::Token JsonPullReader::open(char kind) {
  // The depth is checked before the bracket is consumed: with max_depth 2, "[[1]]" passes and the
  // third '[' of "[[[" fails.
  if (stack_.size() >= options_.max_depth) return fail("nesting too deep");
  ++pos_;
  stack_.push_back(kind);
  expect_ = kind == 'o' ? Expect::kKeyOrEnd : Expect::kValueOrEnd;
  return kind == 'o' ? Token::kObjectBegin : Token::kArrayBegin;
}

JsonPullReader::Token JsonPullReader::close(char kind) {
  ++pos_;
  stack_.pop_back();
  // The closed container then counts as one finished value of its parent.
  after_value();
  return kind == 'o' ? Token::kObjectEnd : Token::kArrayEnd;
}

JsonPullReader::Token JsonPullReader::read_key() {
  if (at_end() || text_[pos_] != '"') return fail("expected a key");
  if (!read_string()) return Token::kError;
  skip_whitespace();
  if (at_end() || text_[pos_] != ':') return fail("expected ':'");
  ++pos_;
  expect_ = Expect::kValue;
  return Token::kKey;
}

JsonPullReader::Token JsonPullReader::read_value() {
  if (at_end()) return fail("unexpected end of text");
  switch (text_[pos_]) {
    case '{':
      return open('o');
    case '[':
      return open('a');
    case '"':
      if (!read_string()) return Token::kError;
      after_value();
      return Token::kString;
    case 't':
      if (!read_literal("true")) return Token::kError;
      after_value();
      return Token::kTrue;
    case 'f':
      if (!read_literal("false")) return Token::kError;
      after_value();
      return Token::kFalse;
    case 'n':
      if (!read_literal("null")) return Token::kError;
      after_value();
      return Token::kNull;
    // Any other character is tried as a number, so a stray character reports "expected a value".
    default:
      if (!read_number()) return Token::kError;
      after_value();
      return Token::kNumber;
  }
}

bool JsonPullReader::read_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    fail("invalid literal");
    return false;
  }
  pos_ += word.size();
  return true;
}

// Follows the JSON number grammar without converting: "-", "1." and "1e" fail, and in "01" only
// "0" is taken, leaving "1" in the text.
bool JsonPullReader::read_number() {
  const std::size_t start = pos_;
  if (!at_end() && text_[pos_] == '-') ++pos_;
  if (at_end() || !is_digit(text_[pos_])) {
    fail("expected a value");
    return false;
  }
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && text_[pos_] == '.') {
    ++pos_;
    if (at_end() || !is_digit(text_[pos_])) {
      fail("expected a digit after '.'");
      return false;
    }
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end() || !is_digit(text_[pos_])) {
      fail("expected a digit in the exponent");
      return false;
    }
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  // The raw text, such as "-12.5e3", is left for the caller to convert.
  value_ = text_.substr(start, pos_ - start);
  return true;
}

// Without escapes value_ is a slice of the text. At the first backslash the part read so far is
// copied to buffer_, and every later piece is appended, so "a\nb" builds "a", a newline, then "b".
bool JsonPullReader::read_string() {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  bool escaped = false;
  buffer_.clear();
  while (!at_end()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (escaped) {
        value_ = buffer_;
      } else {
        value_ = text_.substr(start, pos_ - start);
      }
      ++pos_;
      return true;
    }
    // A raw control character, a literal newline included, must appear escaped.
    if (c < 0x20) {
      fail("control character in a string");
      return false;
    }
    if (c == '\\') {
      if (!escaped) {
        buffer_.assign(text_.substr(start, pos_ - start));
        escaped = true;
      }
      if (!read_escape()) return false;
      continue;
    }
    const std::size_t from = pos_;
    if (c < 0x80) {
      ++pos_;
    } else if (!read_utf8_sequence()) {
      return false;
    }
    if (escaped) buffer_.append(text_.substr(from, pos_ - from));
  }
  fail("unterminated string");
  return false;
}

// Accepts only well-formed sequences: the lead ranges exclude C0, C1 and F5 and above, and the
// minimum rejects overlong forms (E0 80 80 gives 0, below 0x800). Code points above 0x10FFFF are
// refused, as in F4 90 80 80, which gives 0x110000, and so are encoded surrogates.
bool JsonPullReader::read_utf8_sequence() {
  const auto lead = static_cast<unsigned char>(text_[pos_]);
  std::size_t length = 0;
  unsigned code = 0;
  unsigned minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    minimum = 0x10000;
  } else {
    fail("invalid UTF-8");
    return false;
  }
  // A sequence cut off by the end of the text is refused before any byte past the end is read.
  if (text_.size() - pos_ < length) {
    fail("invalid UTF-8");
    return false;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text_[pos_ + i]);
    if ((byte & 0xC0u) != 0x80u) {
      fail("invalid UTF-8");
      return false;
    }
    code = (code << 6) | (byte & 0x3Fu);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    fail("invalid UTF-8");
    return false;
  }
  pos_ += length;
  return true;
}

bool JsonPullReader::read_hex4(unsigned& code) {
  if (text_.size() - pos_ < 4) {
    fail("invalid \\u escape");
    return false;
  }
  code = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[pos_ + i]);
    if (digit < 0) {
      fail("invalid \\u escape");
      return false;
    }
    code = code * 16 + static_cast<unsigned>(digit);
  }
  pos_ += 4;
  return true;
}

bool JsonPullReader::read_escape() {
  ++pos_;  // backslash
  if (at_end()) {
    fail("unterminated string");
    return false;
  }
  const char c = text_[pos_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      buffer_.push_back(c);
      return true;
    case 'b':
      buffer_.push_back('\b');
      return true;
    case 'f':
      buffer_.push_back('\f');
      return true;
    case 'n':
      buffer_.push_back('\n');
      return true;
    case 'r':
      buffer_.push_back('\r');
      return true;
    case 't':
      buffer_.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      // Steps back so that the error's offset names the character after the backslash.
      --pos_;
      fail("invalid escape");
      return false;
  }
  unsigned code = 0;
  if (!read_hex4(code)) return false;
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A high surrogate counts only with a low one right after it.
    if (text_.substr(pos_, 2) == "\\u") {
      const std::size_t back = pos_;
      pos_ += 2;
      unsigned low = 0;
      if (!read_hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_code_point(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      // The following escape is no low surrogate, so it is rewound to be decoded next, and the
      // high one alone fails or becomes U+FFFD.
      pos_ = back;  // the next escape is read on its own
    }
    if (!options_.replace_lone_surrogates) {
      fail("lone surrogate in a string");
      return false;
    }
    code = kReplacement;
  } else if (code >= 0xDC00 && code <= 0xDFFF) {
    if (!options_.replace_lone_surrogates) {
      fail("lone surrogate in a string");
      return false;
    }
    code = kReplacement;
  }
  append_code_point(code);
  return true;
}

// Writes the code point as one to four UTF-8 bytes by its range: 0x1F600 becomes F0 9F 98 80.
void JsonPullReader::append_code_point(unsigned code) {
  if (code < 0x80) {
    buffer_.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    buffer_.push_back(static_cast<char>(0xC0 | (code >> 6)));
    buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    buffer_.push_back(static_cast<char>(0xE0 | (code >> 12)));
    buffer_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    buffer_.push_back(static_cast<char>(0xF0 | (code >> 18)));
    buffer_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    buffer_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Called with the token next() just returned. For a container, stack_ already holds it, so outer
// is the depth around it, and tokens are read until an end brings the stack back there. Any other
// token is already complete.
bool JsonPullReader::skip_container(Token begun) {
  if (begun != Token::kObjectBegin && begun != Token::kArrayBegin) return true;
  const std::size_t outer = stack_.size() - 1;
  for (;;) {
    const Token token = next();
    if (token == Token::kError) return false;
    if ((token == Token::kObjectEnd || token == Token::kArrayEnd) && stack_.size() == outer) {
      return true;
    }
  }
}

// Lets a caller check that only whitespace follows the top-level value.
bool JsonPullReader::at_end_of_text() {
  skip_whitespace();
  return at_end();
}

}  // namespace pellwick
