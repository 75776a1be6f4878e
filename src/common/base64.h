#pragma once
// Standard base64 (RFC 4648 alphabet, with padding). Thread-safe, no allocation beyond the result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellwick {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

// Strict decoding: the length must be a multiple of four, padding only at the end, no
// whitespace and no characters outside the alphabet. Anything else gives nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace pellwick
