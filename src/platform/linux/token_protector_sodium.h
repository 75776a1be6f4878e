#pragma once
// TokenProtector for Linux: libsodium secretbox (XSalsa20-Poly1305) under a 32-byte master key,
// with a fresh random nonce per value. Sealed form: nonce (24 bytes) + ciphertext (plain + 16).
//
// The master key lives in the Secret Service (libsecret, schema
// "com.morvane.pellwick.MasterKey"); where no Secret Service answers in time, in the key file
// `master.key` (mode 0600) in the configuration directory. It is loaded on first use, once, and
// kept for the object's lifetime; a failed load is tried again on the next call (the Secret
// Service is not asked again after it failed to answer). Nothing here logs keys or tokens.
//
// Thread-safe: any thread may call protect/unprotect; the first call may block for up to the
// Secret Service timeout while the key is loaded, and concurrent callers wait for that load.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/token_protector_master_key.h"
#include "platform/token_protector.h"

namespace pellwick::platform {

enum class MasterKeyStore {
  kSecretServiceOrFile,  // the program's choice
  kFile,                 // never touch the Secret Service
  kSecretService,        // never fall back to the file (tests)
};

struct TokenProtectorOptions {
  std::filesystem::path config_dir;  // holds the key file
  MasterKeyStore store = MasterKeyStore::kSecretServiceOrFile;
  std::chrono::milliseconds secret_service_timeout{3000};
};

class SodiumTokenProtector final : public TokenProtector {
 public:
  // Throws std::runtime_error when libsodium cannot be initialised.
  explicit SodiumTokenProtector(TokenProtectorOptions options);
  ~SodiumTokenProtector() override;
  SodiumTokenProtector(const SodiumTokenProtector&) = delete;
  SodiumTokenProtector& operator=(const SodiumTokenProtector&) = delete;

  // Fails only when no master key can be had.
  Result<std::vector<std::uint8_t>> protect(const std::vector<std::uint8_t>& plain) override;
  // nullopt for anything that does not open under the master key, or without a key.
  std::optional<std::vector<std::uint8_t>> unprotect(
      const std::vector<std::uint8_t>& sealed) override;

 private:
  Result<MasterKey> master_key();
  Result<MasterKey> load_key();

  const TokenProtectorOptions options_;
  std::mutex mutex_;
  std::optional<MasterKey> key_;        // guarded by mutex_
  bool secret_service_failed_ = false;  // guarded by mutex_
};

// $XDG_CONFIG_HOME/com.morvane.pellwick (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/com.morvane.pellwick; empty when neither can be found.
std::filesystem::path default_token_config_dir();

// The program's protector: Secret Service, else the key file in default_token_config_dir().
std::unique_ptr<TokenProtector> make_default_token_protector();

}  // namespace pellwick::platform
