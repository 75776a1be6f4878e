#pragma once
// TokenProtector for Linux: libsodium secretbox (XSalsa20-Poly1305) under a 32-byte master key,
// with a fresh random nonce per value. Sealed form: nonce (24 bytes) + ciphertext (plain + 16).
//
// The master key lives in the Secret Service (libsecret, schema "com.morvane.pellwick.MasterKey")
// or in the key file `master.key` (mode 0600) in the configuration directory, and the first run
// that settles it remembers which (see read_remembered_store). Later runs use only the
// remembered store, so no second key is made while the first may still exist:
// - Secret Service: the first use waits up to `secret_service_timeout` for the service (asking
//   again while a login session may still be starting it). When it does not answer, the key is
//   out of reach for now: sealed() is true, protect fails, unprotect opens nothing, and `report`
//   is told once. Later uses ask again now and then without waiting long, and once the service
//   answers the key is kept and everything opens. A service that answers without a key lost it:
//   unprotect opens nothing (not sealed), and protect stores a fresh key there.
// - Key file: used (and made when missing) as load_or_create_key_file says.
// - Nothing remembered (the first run): the Secret Service is asked within the timeout, and a key
//   already in the key file moves there (a new one is made when there is none); when it does
//   not answer or cannot store the key in time, the key file is used, with that same key. The
//   store used is then remembered.
// The key, once had, is kept for the object's lifetime. Nothing here logs keys or tokens.
//
// Thread-safe: any thread may call; the first call may block for up to the Secret Service
// timeout while the key is loaded, and concurrent callers wait for that load.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/work_owner.h"
#include "platform/linux/token_protector_master_key.h"
#include "platform/token_protector.h"

namespace pellwick::platform {

enum class MasterKeyStore {
  kSecretServiceOrFile,  // the program's choice: the remembered store, else as above
  kFile,                 // the key file only; nothing remembered (tests)
  kSecretService,        // the Secret Service only; nothing remembered (tests)
};

struct TokenProtectorOptions {
  std::filesystem::path config_dir;  // holds the key file and the store record
  MasterKeyStore store = MasterKeyStore::kSecretServiceOrFile;
  // How long the first use waits for the Secret Service. D-Bus activation starts the service on
  // demand, and at the start of a login session that may take several seconds on a busy machine.
  std::chrono::milliseconds secret_service_timeout{15000};
  // How long storing a new key there may take. Storing may need the user to answer a prompt,
  // which a program cannot wait for while it starts; the key file is used instead.
  std::chrono::milliseconds secret_service_store_timeout{3000};
  // After the service did not answer: how often a later use asks again, and how long it waits.
  std::chrono::milliseconds secret_service_retry{30000};
  std::chrono::milliseconds secret_service_retry_wait{1000};
  // Told in one line when the remembered Secret Service did not answer in this run.
  std::function<void(const std::string& line)> report{};
  // Starts the Secret Service requests' threads; outlives the protector. Null: each request
  // starts a thread of its own (tests).
  WorkOwner* work = nullptr;
};

class SodiumTokenProtector final : public TokenProtector {
 public:
  // Throws std::runtime_error when libsodium cannot be initialised.
  explicit SodiumTokenProtector(TokenProtectorOptions options);
  ~SodiumTokenProtector() override;
  SodiumTokenProtector(const SodiumTokenProtector&) = delete;
  SodiumTokenProtector& operator=(const SodiumTokenProtector&) = delete;

  // Fails when no master key can be had.
  Result<std::vector<std::uint8_t>> protect(const std::vector<std::uint8_t>& plain) override;
  // nullopt for anything that does not open under the master key, or without a key.
  std::optional<std::vector<std::uint8_t>> unprotect(
      const std::vector<std::uint8_t>& sealed) override;
  bool sealed() override;

 private:
  using Clock = std::chrono::steady_clock;

  // Both with mutex_ held. `may_create`: a fresh key may be stored where the store answered
  // that it holds none.
  Result<MasterKey> master_key(bool may_create);
  Result<MasterKey> load_key(bool may_create);
  Result<MasterKey> first_run_key();
  Result<MasterKey> secret_service_key(bool may_create);
  Result<MasterKey> take_answer(const Result<SecretServiceAnswer>& answer, bool may_create);
  Result<MasterKey> store_in_service(const MasterKey& key);

  const TokenProtectorOptions options_;
  std::mutex mutex_;
  std::optional<MasterKey> key_;  // guarded by mutex_
  // The Secret Service as the remembered store; all guarded by mutex_.
  bool asked_ = false;         // the first use's wait is over
  bool out_of_reach_ = false;  // it did not answer within that wait, nor since
  bool reported_ = false;
  std::shared_ptr<SecretServiceCall> call_;  // a request still running
  Clock::time_point last_ask_{};
  // The first run: the Secret Service did not answer in time, so the key file is the store.
  bool first_run_fell_back_ = false;
};

// $XDG_CONFIG_HOME/com.morvane.pellwick (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/com.morvane.pellwick; empty when neither can be found.
std::filesystem::path default_token_config_dir();

// The program's protector: Secret Service, else the key file in default_token_config_dir().
std::unique_ptr<TokenProtector> make_default_token_protector(WorkOwner& work);

}  // namespace pellwick::platform
