#include "platform/linux/token_protector_sodium.h"

#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace pellwick::platform {

SodiumTokenProtector::SodiumTokenProtector(TokenProtectorOptions options)
    : options_(std::move(options)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

SodiumTokenProtector::~SodiumTokenProtector() {
  if (key_) sodium_memzero(key_->data(), key_->size());
}

Result<MasterKey> SodiumTokenProtector::load_key() {
  const bool use_secret_service =
      options_.store != MasterKeyStore::kFile && !secret_service_failed_;
  if (use_secret_service) {
    // A key already in the file (from a run without the Secret Service) moves into the
    // service, so tokens sealed under it still open.
    MasterKey new_key{};
    if (auto from_file = read_key_file(options_.config_dir)) {
      new_key = *from_file;
      sodium_memzero(from_file->data(), from_file->size());
    } else {
      randombytes_buf(new_key.data(), new_key.size());
    }
    auto key = load_or_store_secret_service_key(new_key, options_.secret_service_timeout);
    sodium_memzero(new_key.data(), new_key.size());
    if (key || options_.store == MasterKeyStore::kSecretService) return key;
    secret_service_failed_ = true;
  }
  if (options_.store == MasterKeyStore::kSecretService) {
    return make_error("Secret Service did not answer");
  }
  return load_or_create_key_file(options_.config_dir);
}

Result<MasterKey> SodiumTokenProtector::master_key() {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  auto key = load_key();
  if (key) key_ = *key;
  return key;
}

Result<std::vector<std::uint8_t>> SodiumTokenProtector::protect(
    const std::vector<std::uint8_t>& plain) {
  auto key = master_key();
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
  auto key = master_key();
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

std::unique_ptr<TokenProtector> make_default_token_protector() {
  return std::make_unique<SodiumTokenProtector>(
      TokenProtectorOptions{default_token_config_dir(), MasterKeyStore::kSecretServiceOrFile});
}

}  // namespace pellwick::platform
