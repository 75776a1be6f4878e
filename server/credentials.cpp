/*
 * Wraps libsodium for the server's secrets: Argon2id password hashes with range-checked limits,
 * random 32-byte tokens and version-4 UUIDs, keyed BLAKE2b derivations and hex digests of tokens.
 * credentials_init must succeed first, since libsodium needs sodium_init before use. Tokens and
 * derived values are URL-safe base64 without padding.
 */
#include "credentials.h"

#include <sodium.h>

#include <array>
#include <cstdio>

namespace pellwick::server {

namespace {

std::string url_safe_base64(const unsigned char* bytes, std::size_t size) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length counts a terminating NUL that the encoder writes; cutting at the first NUL
  // keeps only the text, 43 characters for 32 bytes.
  std::string out(sodium_base64_ENCODED_LEN(size, kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, kVariant);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

Status credentials_init() {
  if (sodium_init() < 0) return make_error("libsodium could not be initialised");
  return ok_status();
}

PasswordHashLimits PasswordHashLimits::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHashLimits PasswordHashLimits::minimum() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

bool PasswordHashLimits::valid() const {
  // The range is argon2id's own, the algorithm hash_password always uses.
  return ops >= crypto_pwhash_argon2id_OPSLIMIT_MIN && ops <= crypto_pwhash_argon2id_OPSLIMIT_MAX &&
         mem_bytes >= crypto_pwhash_argon2id_MEMLIMIT_MIN &&
         mem_bytes <= crypto_pwhash_argon2id_MEMLIMIT_MAX;
}

Result<std::string> hash_password(std::string_view password, const PasswordHashLimits& limits) {
  if (!limits.valid()) return make_error("Argon2id limits out of range");
  std::array<char, crypto_pwhash_STRBYTES> out{};
  // The output string records the algorithm, limits and salt, so verify_password needs nothing
  // else.
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), limits.ops,
                            limits.mem_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return make_error("out of memory while hashing the password");
  }
  return std::string(out.data());
}

bool verify_password(std::string_view password, const std::string& stored_hash) {
  // The limits are read back from the stored string, so hashes made with different limits all
  // still verify.
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return url_safe_base64(bytes.data(), bytes.size());
}

std::string derived_token(std::string_view key, std::string_view label, std::string_view token) {
  // BLAKE2b takes a key of 16 to 64 bytes; the key's own hash always fits.
  std::array<unsigned char, crypto_generichash_BYTES> key_bytes{};
  crypto_generichash(key_bytes.data(), key_bytes.size(),
                     reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr, 0);
  // The label and a newline precede the token, so one token derived under two labels gives
  // unrelated values.
  std::string message(label);
  message += '\n';
  message += token;
  std::array<unsigned char, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), key_bytes.data(), key_bytes.size());
  return url_safe_base64(out.data(), out.size());
}

std::string token_hash(std::string_view token) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  // The extra byte takes the NUL sodium_bin2hex writes; pop_back drops it, leaving 64 hex
  // characters.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Sets the version nibble to 4 and the variant bits to binary 10, as a random UUID requires.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::array<char, 37> out{};
  std::snprintf(out.data(), out.size(),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(out.data(), 36);
}

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace pellwick::server
