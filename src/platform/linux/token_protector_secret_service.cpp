/*
 * Runs one libsecret lookup of the master key, followed by a store when a key to store was given,
 * on a background thread, and hands the answer to a caller that waits with a time-out. start
 * creates a shared Job, which both the thread's lambda and the SecretServiceCall own, so it lives
 * until both have let go. run_job publishes the result and the done flag under the Job's mutex and
 * notifies; wait reads them under that mutex, and cancel only trips the GCancellable that the
 * libsecret calls and the check before the store observe. The key is kept in the service as base64
 * text.
 */
#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/base64.h"
#include "common/thread_start.h"
#include "platform/linux/glib_handle.h"
#include "platform/linux/token_protector_master_key.h"

namespace pellwick::platform {
namespace {

constexpr const char* kApplication = "com.morvane.pellwick";
constexpr const char* kLabel = "Pellwick token key";

// A function-local static gives the schema one address for the program's life; both lookup and
// store match on its single "application" attribute, and the entry with a null name ends the
// attribute list.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {"com.morvane.pellwick.MasterKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

using CancellablePtr = GObjectPtr<GCancellable>;
// The secret text is wiped when freed.
using SecretText = GlibHandle<gchar, secret_password_free>;

// error may be null, for instance when a store call reports failure without setting it.
std::string error_text(const char* what, const GErrorPtr& error) {
  return std::string(what) + ": " + (error ? error->message : "unknown error");
}

}  // namespace

// What the request's thread and the waiting caller share. The thread may outlive every caller.
struct SecretServiceCall::Job {
  // Guards done and result; key_to_store is set before the thread starts, and cancellable may be
  // cancelled from any thread.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<Result<SecretServiceAnswer>> result;
  CancellablePtr cancellable{g_cancellable_new()};
  std::optional<MasterKey> key_to_store;

  // Runs on whichever side drops the last reference, the thread or the caller, and wipes the key
  // to store and a key held in a successful answer.
  ~Job() {
    if (key_to_store) sodium_memzero(key_to_store->data(), key_to_store->size());
    if (result && *result && **result) sodium_memzero((**result)->data(), (**result)->size());
  }
};

namespace {

using Job = SecretServiceCall::Job;

// Blocking libsecret calls; run on the request's thread only.
Result<SecretServiceAnswer> lookup_or_store(Job& job) {
  GError* raw_error = nullptr;
  SecretText stored(secret_password_lookup_nonpageable_sync(
      key_schema(), job.cancellable.get(), &raw_error, "application", kApplication, nullptr));
  GErrorPtr error(raw_error);
  // A failed lookup, cancellation included, ends the job before anything is stored.
  if (error) return make_error(error_text("Secret Service lookup failed", error));

  if (stored) {
    auto bytes = base64_decode(stored.get());
    MasterKey key{};
    // Only a text that decodes to exactly 32 bytes is a key; the decoded buffer is wiped whether
    // or not it fit.
    const bool whole = bytes && bytes->size() == key.size();
    if (whole) std::copy(bytes->begin(), bytes->end(), key.begin());
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    if (whole) return SecretServiceAnswer(key);
    // A damaged entry opens nothing: it counts as no key, and a key to store replaces it.
  }
  // Without a key to store, no entry or a damaged one gives an empty answer.
  if (!job.key_to_store) return SecretServiceAnswer();

  // A caller that gave up has gone on with the key file; a key stored now would not be that one.
  if (g_cancellable_is_cancelled(job.cancellable.get())) {
    return make_error("Secret Service lookup cancelled");
  }
  std::string text = base64_encode(job.key_to_store->data(), job.key_to_store->size());
  raw_error = nullptr;
  const gboolean saved = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, kLabel,
                                                    text.c_str(), job.cancellable.get(), &raw_error,
                                                    "application", kApplication, nullptr);
  // The encoded key is wiped whether or not the store succeeded.
  sodium_memzero(text.data(), text.size());
  error.reset(raw_error);
  if (!saved) return make_error(error_text("Secret Service store failed", error));
  return SecretServiceAnswer(*job.key_to_store);
}

// The result is built outside the lock, so wait never blocks for the length of the libsecret
// calls; any exception becomes an error, so done is always set, and notify_all wakes every waiter.
void run_job(const std::shared_ptr<Job>& job) {
  std::optional<Result<SecretServiceAnswer>> result;
  try {
    result.emplace(lookup_or_store(*job));
  } catch (...) {
    result.emplace(make_error("Secret Service lookup failed"));
  }
  std::lock_guard lock(job->mutex);
  job->result = std::move(result);
  job->done = true;
  job->done_cv.notify_all();
}

}  // namespace

std::shared_ptr<SecretServiceCall> SecretServiceCall::start(
    WorkOwner* work, const std::optional<MasterKey>& key_to_store) {
  auto job = std::make_shared<Job>();
  job->key_to_store = key_to_store;
  // The lambda holds its own reference to job, so the thread keeps the Job alive even after every
  // SecretServiceCall is gone; when no thread starts, that reference is dropped and the Job, with
  // its key, is destroyed.
  auto body = [job] { run_job(job); };
  const Status started =
      work != nullptr ? work->start_thread("Secret Service job", body) : start_thread(body);
  if (!started) return nullptr;
  return std::shared_ptr<SecretServiceCall>(new SecretServiceCall(std::move(job)));
}

SecretServiceCall::~SecretServiceCall() = default;

std::optional<Result<SecretServiceAnswer>> SecretServiceCall::wait(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(job_->mutex);
  // The predicate absorbs spurious wake-ups; the result is copied rather than moved, so each later
  // wait returns the same answer.
  if (!job_->done_cv.wait_for(lock, timeout, [&] { return job_->done; })) return std::nullopt;
  return *job_->result;
}

// Does not wait: a blocking call that observes the cancellable fails, and a store not yet begun is
// skipped.
void SecretServiceCall::cancel() { g_cancellable_cancel(job_->cancellable.get()); }

}  // namespace pellwick::platform
