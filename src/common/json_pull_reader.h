#pragma once
// Reads JSON text one token at a time, without recursion: open containers are kept on a heap
// stack of one byte each, so deep nesting costs memory, never machine stack. The grammar is
// strict RFC 8259 (no comments, no trailing commas, UTF-8 checked in strings); the reader ends
// after one top-level value and leaves what follows it to the caller (see at_end_of_text).
//
// Pure and single-threaded: one reader per text, on the caller's thread. The text must outlive
// the reader; value() views into the text or into the reader's own buffer.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellwick {

class JsonPullReader {
 public:
  enum class Token {
    kObjectBegin,
    kObjectEnd,
    kArrayBegin,
    kArrayEnd,
    kKey,     // value(): the decoded key; the member's value follows
    kString,  // value(): the decoded text (UTF-8)
    kNumber,  // value(): the number's text as written (grammar checked, not converted)
    kTrue,
    kFalse,
    kNull,
    kEnd,    // the top-level value is complete; nothing more is read
    kError,  // error() says why; every later call gives kError again
  };

  struct Options {
    // Containers open at once; one more is an error. A depth level costs one byte.
    std::size_t max_depth = 100000;
    // A \u escape of half a surrogate pair becomes U+FFFD instead of an error. For scanning
    // text whose content is not used as it stands.
    bool replace_lone_surrogates = false;
  };

  explicit JsonPullReader(std::string_view text) : JsonPullReader(text, Options{}) {}
  JsonPullReader(std::string_view text, Options options);

  Token next();
  std::string_view value() const { return value_; }
  // Containers open after the last token.
  std::size_t depth() const { return stack_.size(); }
  const std::string& error() const { return error_; }

  // After kObjectBegin or kArrayBegin: reads up to and including the matching end. After any
  // other token: does nothing. False when the text is malformed on the way.
  bool skip_container(Token begun);
  // After kEnd: true when only whitespace follows the top-level value.
  bool at_end_of_text();

 private:
  enum class Expect { kValue, kValueOrEnd, kKey, kKeyOrEnd, kCommaOrEnd, kDone };

  Token read_value();
  Token read_key();
  Token fail(std::string_view what);
  Token close(char kind);
  Token open(char kind);
  bool read_string();
  bool read_escape();
  bool read_utf8_sequence();
  bool read_hex4(unsigned& code);
  bool read_number();
  bool read_literal(std::string_view word);
  void append_code_point(unsigned code);
  void after_value() { expect_ = stack_.empty() ? Expect::kDone : Expect::kCommaOrEnd; }
  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }

  std::string_view text_;
  Options options_;
  std::size_t pos_ = 0;
  Expect expect_ = Expect::kValue;
  std::vector<char> stack_;  // 'o' or 'a' per open container
  std::string buffer_;       // decoded text of strings with escapes
  std::string_view value_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace pellwick
