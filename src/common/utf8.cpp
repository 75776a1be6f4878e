#include "common/utf8.h"

#include <cstdint>

namespace pellwick {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// Length of the sequence that `lead` starts, 0 for a byte that can start none (a continuation,
// a lead that could only give an overlong two-byte form, or one above U+10FFFF's range).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// One decoded sequence; length 0 when the bytes at the position start no well-formed one.
struct Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
};

Sequence decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = sequence_length(lead);
  if (length == 0 || length > text.size() - at) return {};
  if (length == 1) return {lead, 1};
  constexpr std::uint32_t kLeadBits[5] = {0, 0, 0x1F, 0x0F, 0x07};
  constexpr std::uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  std::uint32_t cp = lead & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if ((byte & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte & 0x3Fu);
  }
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {static_cast<char32_t>(cp), length};
}

// The one decoding loop: hands `sink` each code point in turn, kReplacement for a byte that
// starts no well-formed sequence (decoding then resumes at the next byte). Stops early when
// `sink` returns false; returns whether the whole text was walked.
template <typename Sink>
bool walk_utf8(std::string_view text, Sink&& sink) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Sequence s = decode_at(text, i);
    const bool go_on = s.length == 0 ? sink(kReplacement, false) : sink(s.code_point, true);
    if (!go_on) return false;
    i += s.length == 0 ? 1 : s.length;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return walk_utf8(text, [](char32_t, bool well_formed) { return well_formed; });
}

std::u32string decode_utf8_lenient(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  walk_utf8(text, [&out](char32_t cp, bool) {
    out.push_back(cp);
    return true;
  });
  return out;
}

std::string_view drop_incomplete_utf8_tail(std::string_view text) {
  // A sequence is at most four bytes, so its lead is among the last four.
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation: keep looking for the lead
    const std::size_t length = sequence_length(byte);
    if (length > back) return text.substr(0, size - back);
    break;
  }
  return text;
}

std::string truncate_to_utf16_units(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    if (length == 0) length = 1;
    const std::size_t needed = length == 4 ? 2 : 1;  // four-byte characters are surrogate pairs
    if (units + needed > max_units) break;
    units += needed;
    i += length;
  }
  return std::string(text.substr(0, i));
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace pellwick
