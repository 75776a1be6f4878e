#pragma once
// Password hashes and bearer tokens. Passwords are kept only as Argon2id hashes; tokens are
// random and kept only as their BLAKE2b hash, so a copy of the database grants no access.
// Any thread, after credentials_init() has succeeded once.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pellwick::server {

// Initialises libsodium; call before any other function here.
Status credentials_init();

// The work and memory one Argon2id hash takes. The hash records them, so a stored hash is
// checked with the limits it was made with.
struct PasswordHashLimits {
  unsigned long long ops;
  std::size_t mem_bytes;

  // libsodium's interactive limits (about 64 MiB): the default for accounts.
  static PasswordHashLimits interactive();
  // The least libsodium allows: for tests, never for real accounts.
  static PasswordHashLimits minimum();
  // True when libsodium accepts them.
  bool valid() const;
};

// Argon2id hash in the library's self-describing text form.
Result<std::string> hash_password(std::string_view password, const PasswordHashLimits& limits =
                                                                 PasswordHashLimits::interactive());
// True when `password` matches the stored hash; false also for a malformed hash.
bool verify_password(std::string_view password, const std::string& stored_hash);

// 256 random bits as URL-safe base64 without padding (43 characters).
std::string new_token();
// The stored form of a token: hex of its 32-byte BLAKE2b hash.
std::string token_hash(std::string_view token);
// A token derived from `token` under `key` (a random text kept by the server) and `label`, in
// the form of new_token(). The same inputs give the same token, so a rotation repeated within
// its grace answers the tokens it answered first without their plain form being stored; the key
// alone (a copy of the database) does not give them.
std::string derived_token(std::string_view key, std::string_view label, std::string_view token);

// A random version-4 UUID in the lowercase hyphenated form.
std::string new_uuid();
// True for the lowercase hyphenated UUID form (any version); the only form accepted where a
// UUID ends up in a file name.
bool is_canonical_uuid(std::string_view text);

}  // namespace pellwick::server
