#include "platform/linux/token_protector_sodium.h"

#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "common/diagnostics.h"

namespace pellwick::platform {

SodiumTokenProtector::SodiumTokenProtector(TokenProtectorOptions options)
    : options_(std::move(options)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

SodiumTokenProtector::~SodiumTokenProtector() {
  if (key_) sodium_memzero(key_->data(), key_->size());
}

namespace {

constexpr auto kAskAgainPause = std::chrono::milliseconds(250);

MasterKey fresh_key() {
  MasterKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

}  // namespace

Result<MasterKey> SodiumTokenProtector::store_in_service(const MasterKey& key) {
  auto call = SecretServiceCall::start(options_.work, key);
  if (!call) return make_error("cannot start the Secret Service request");
  auto answer = call->wait(options_.secret_service_store_timeout);
  if (!answer) {
    // A key that this run does not use must not arrive there later.
    call->cancel();
    return make_error("Secret Service did not store the key in time");
  }
  if (!*answer) return make_error(answer->error());
  if (!**answer) return make_error("the Secret Service kept no key");
  return ***answer;
}

Result<MasterKey> SodiumTokenProtector::take_answer(const Result<SecretServiceAnswer>& answer,
                                                    bool may_create) {
  if (!answer) return make_error(answer.error());
  out_of_reach_ = false;
  if (*answer) return **answer;
  // The service holds no key: whatever was sealed before is lost. Only new secrets need one.
  if (!may_create) return make_error("the Secret Service holds no key");
  MasterKey key = fresh_key();
  auto stored = store_in_service(key);
  sodium_memzero(key.data(), key.size());
  return stored;
}

Result<MasterKey> SodiumTokenProtector::secret_service_key(bool may_create) {
  if (call_) {
    // A request from before that outlived its wait may have its answer by now.
    auto answer = call_->wait(std::chrono::milliseconds(0));
    if (!answer) return make_error("Secret Service did not answer");
    call_.reset();
    return take_answer(*answer, may_create);
  }
  if (!asked_) {
    // A login session may still be starting the service: ask until it answers or time is up.
    asked_ = true;
    const auto deadline = Clock::now() + options_.secret_service_timeout;
    std::string last_error = "Secret Service did not answer";
    for (;;) {
      last_ask_ = Clock::now();
      auto call = SecretServiceCall::start(options_.work, std::nullopt);
      if (!call) return make_error("cannot start the Secret Service request");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - last_ask_);
      auto answer = call->wait(std::max(left, std::chrono::milliseconds(0)));
      if (!answer) {
        call_ = std::move(call);  // hung: its answer may still come
        break;
      }
      if (*answer) return take_answer(*answer, may_create);
      last_error = answer->error();
      if (Clock::now() + kAskAgainPause >= deadline) break;
      std::this_thread::sleep_for(kAskAgainPause);
    }
    out_of_reach_ = true;
    if (!reported_ && options_.report) {
      reported_ = true;
      options_.report(
          "Token protection: the Secret Service that keeps the key did not answer; the stored "
          "tokens stay sealed and uploads wait until it does");
    }
    return make_error(last_error);
  }
  if (Clock::now() - last_ask_ < options_.secret_service_retry) {
    return make_error("Secret Service did not answer");
  }
  last_ask_ = Clock::now();
  auto call = SecretServiceCall::start(options_.work, std::nullopt);
  if (!call) return make_error("cannot start the Secret Service request");
  auto answer = call->wait(options_.secret_service_retry_wait);
  if (!answer) {
    call_ = std::move(call);
    return make_error("Secret Service did not answer");
  }
  if (!*answer) return make_error(answer->error());
  return take_answer(*answer, may_create);
}

Result<MasterKey> SodiumTokenProtector::first_run_key() {
  if (first_run_fell_back_) {
    auto key = load_or_create_key_file(options_.config_dir);
    if (key) (void)remember_store(options_.config_dir, KeyStore::kFile);
    return key;
  }
  first_run_fell_back_ = true;
  // A key already in the file (from a run that remembered no store) moves into the service, so
  // what it sealed still opens. The key offered is the one the file gets when the service fails,
  // so that even a store that lands after the wait leaves one key.
  std::optional<MasterKey> offered = read_key_file(options_.config_dir);
  if (!offered) offered = fresh_key();
  Result<MasterKey> key = make_error("Secret Service did not answer");
  if (auto call = SecretServiceCall::start(options_.work, std::nullopt)) {
    auto answer = call->wait(options_.secret_service_timeout);
    if (answer && *answer) {
      key = **answer ? Result<MasterKey>(***answer) : store_in_service(*offered);
    }
  }
  if (key) {
    first_run_fell_back_ = false;
    // Not remembering only costs the next run this same choice.
    (void)remember_store(options_.config_dir, KeyStore::kSecretService);
  } else {
    key = load_or_create_key_file(options_.config_dir, offered);
    if (key) (void)remember_store(options_.config_dir, KeyStore::kFile);
  }
  sodium_memzero(offered->data(), offered->size());
  return key;
}

Result<MasterKey> SodiumTokenProtector::load_key(bool may_create) {
  switch (options_.store) {
    case MasterKeyStore::kFile:
      return load_or_create_key_file(options_.config_dir);
    case MasterKeyStore::kSecretService:
      return secret_service_key(may_create);
    case MasterKeyStore::kSecretServiceOrFile:
      break;
  }
  if (first_run_fell_back_) return first_run_key();
  const std::optional<KeyStore> remembered = read_remembered_store(options_.config_dir);
  if (!remembered) return first_run_key();
  if (*remembered == KeyStore::kSecretService) return secret_service_key(may_create);
  return load_or_create_key_file(options_.config_dir);
}

Result<MasterKey> SodiumTokenProtector::master_key(bool may_create) {
  if (key_) return *key_;
  auto key = load_key(may_create);
  if (key) key_ = *key;
  return key;
}

bool SodiumTokenProtector::sealed() {
  std::lock_guard lock(mutex_);
  if (key_) return false;
  // Only a Secret Service that already keeps the key can hold it out of reach. Anywhere else
  // the key opens or is made when first needed, and asking here must not make one early.
  const bool service_keeps_key =
      options_.store == MasterKeyStore::kSecretService ||
      (options_.store == MasterKeyStore::kSecretServiceOrFile && !first_run_fell_back_ &&
       read_remembered_store(options_.config_dir) == KeyStore::kSecretService);
  if (!service_keeps_key) return false;
  (void)master_key(false);
  return !key_ && out_of_reach_;
}

Result<std::vector<std::uint8_t>> SodiumTokenProtector::protect(
    const std::vector<std::uint8_t>& plain) {
  Result<MasterKey> key = make_error("");
  {
    std::lock_guard lock(mutex_);
    key = master_key(true);
  }
  if (!key) return make_error("token protection unavailable: " + key.error());
  std::vector<std::uint8_t> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   plain.size());
  std::uint8_t* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), nonce,
                        key->data());
  sodium_memzero(key->data(), key->size());
  return sealed;
}

std::optional<std::vector<std::uint8_t>> SodiumTokenProtector::unprotect(
    const std::vector<std::uint8_t>& sealed) {
  constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (sealed.size() < kOverhead) return std::nullopt;
  Result<MasterKey> key = make_error("");
  {
    std::lock_guard lock(mutex_);
    key = master_key(false);
  }
  if (!key) return std::nullopt;
  std::vector<std::uint8_t> plain(sealed.size() - kOverhead);
  const std::uint8_t* nonce = sealed.data();
  const int rc =
      crypto_secretbox_open_easy(plain.data(), nonce + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, nonce, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return std::nullopt;
  return plain;
}

std::filesystem::path default_token_config_dir() {
  constexpr const char* kAppDir = "com.morvane.pellwick";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / kAppDir;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::filesystem::path(home) / ".config" / kAppDir;
}

std::unique_ptr<TokenProtector> make_default_token_protector(WorkOwner& work) {
  TokenProtectorOptions options;
  options.work = &work;
  options.config_dir = default_token_config_dir();
  options.report = [](const std::string& line) { diagnostics()->err(line); };
  return std::make_unique<SodiumTokenProtector>(std::move(options));
}

}  // namespace pellwick::platform
