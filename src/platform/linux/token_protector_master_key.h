#pragma once
// The 32-byte master key that seals the stored tokens, the two places it may live, and the record
// of which one holds it. Nothing here logs anything; key bytes never leave these functions but
// through their results.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.h"
#include "common/work_owner.h"

namespace pellwick::platform {

using MasterKey = std::array<std::uint8_t, 32>;

// The key file `master.key` in `dir`: raw key bytes, mode 0600. A missing `dir` (and any missing
// parent) is created with mode 0700; an existing file keeps its mode. A missing file is created
// with `new_key` (a fresh random key when not given); a file of the wrong size (damaged) is
// replaced the same way. Concurrent callers in several processes end up with the same key (the
// file appears whole, at once). Errors: the directory or file cannot be made or read.
Result<MasterKey> load_or_create_key_file(const std::filesystem::path& dir,
                                          const std::optional<MasterKey>& new_key = std::nullopt);

// The key file's key when the file exists whole, else nullopt. Never creates anything.
std::optional<MasterKey> read_key_file(const std::filesystem::path& dir);

// Where the key lives, as remembered in `dir` (the file `master-key-store`) once a run settled
// it, so that a later run never makes a second key while the first may still exist.
enum class KeyStore { kSecretService, kFile };

// The remembered store; nullopt when none is remembered yet (or the record is damaged).
std::optional<KeyStore> read_remembered_store(const std::filesystem::path& dir);
// Remembers `store` in `dir` (made as for the key file); the record is replaced whole. Errors:
// the directory or the record cannot be written.
Status remember_store(const std::filesystem::path& dir, KeyStore store);

// What the Secret Service said: its key, or nullopt when it holds none for this application.
using SecretServiceAnswer = std::optional<MasterKey>;

// One Secret Service request on a thread of its own: libsecret's blocking calls take no time-out
// of their own (a D-Bus call waits up to 25 s, and connecting to a bus that never answers waits
// forever), so the caller waits a bounded time and may come back for the answer later.
// Any thread; the request outlives the object only as a detached thread.
class SecretServiceCall {
 public:
  // Starts looking up the key on a thread ("Secret Service job") of `work`, or of its own
  // (start_thread) when `work` is null. With `key_to_store`, a service that holds no key gets
  // that one (and the answer is that key), unless cancel() came first. nullptr when no thread
  // can start.
  static std::shared_ptr<SecretServiceCall> start(WorkOwner* work,
                                                  const std::optional<MasterKey>& key_to_store);
  ~SecretServiceCall();
  SecretServiceCall(const SecretServiceCall&) = delete;
  SecretServiceCall& operator=(const SecretServiceCall&) = delete;

  // The answer, waiting up to `timeout` for it; nullopt while it has not come. Errors: the
  // service could not be reached or refused the request.
  std::optional<Result<SecretServiceAnswer>> wait(std::chrono::milliseconds timeout);
  // Asks the request to stop; a key not yet stored is then never stored.
  void cancel();

  struct Job;  // shared with the request's thread

 private:
  explicit SecretServiceCall(std::shared_ptr<Job> job) : job_(std::move(job)) {}
  std::shared_ptr<Job> job_;
};

}  // namespace pellwick::platform
