/*
 * Keeps the master key as raw bytes in a file inside a private configuration directory, next to a
 * small record of which store holds the key. Both writers create a uniquely named temporary file
 * with O_EXCL and mode 0600, write it whole, fsync it, and only then publish it under its final
 * name. rename replaces an existing file, while link publishes a new key file only if none exists
 * yet, so a process that loses a race adopts the winner's key. Readers open with O_NOFOLLOW and
 * accept only exact contents: a key file of exactly the key's size, or a record equal to one of
 * two texts.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/token_protector_master_key.h"

namespace pellwick::platform {
namespace {

constexpr const char* kKeyFileName = "master.key";
constexpr const char* kStoreFileName = "master-key-store";
// The record holds exactly one of these texts, trailing newline included; read_remembered_store
// compares everything it read against them, so a file holding "file" without the newline counts as
// no record.
constexpr std::string_view kSecretServiceText = "secret-service\n";
constexpr std::string_view kFileText = "file\n";

// Owns a descriptor and closes it on scope exit, so every early return below releases it; a
// negative value from a failed open is kept but never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Reads errno, so callers build the text before any unlink that could change errno; for example:
// "cannot create /dir/master.key.tmp-12-34: File exists".
std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// mkdir -p with mode 0700 for every directory it has to make; existing ones are left as they are.
Status make_private_dirs(const std::filesystem::path& dir) {
  // Iterating a path yields its elements, root first for an absolute path, so partial grows "/",
  // "/a", "/a/b"; EEXIST on each prefix that already exists is ignored.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return make_error(errno_text("cannot create directory", partial));
    }
  }
  // EEXIST also comes back when a non-directory has the final name, so this stat confirms the
  // result is a directory.
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return make_error("not a directory: " + dir.string());
  }
  return ok_status();
}

// write may accept fewer bytes than asked, so it loops; EINTR retries, and any other error returns
// false with errno left for errno_text.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A fresh key written whole to a new private file beside the key file; its path on success.
Result<std::filesystem::path> write_temp_key(const std::filesystem::path& dir,
                                             const MasterKey& key) {
  // The pid plus a random suffix keeps temp names apart across processes and calls; O_EXCL fails
  // on a clash instead of reusing a file, and O_NOFOLLOW refuses a symlink at that name.
  std::uint32_t suffix = randombytes_random();
  const auto temp = dir / (std::string(kKeyFileName) + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(suffix));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return make_error(errno_text("cannot create", temp));
  // The data reaches disk before the file is published; on failure the partial temp file is
  // removed, its error text taken first.
  if (!write_all(fd.get(), key.data(), key.size()) || ::fsync(fd.get()) != 0) {
    const auto error = errno_text("cannot write", temp);
    ::unlink(temp.c_str());
    return make_error(error);
  }
  return temp;
}

// kMissing is only ENOENT; kDamaged is a regular file of the wrong size or a short read, which
// callers may replace; kError is anything else, which is never overwritten.
enum class ReadOutcome { kKey, kMissing, kDamaged, kError };

ReadOutcome read_key(const std::filesystem::path& path, MasterKey& key, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return ReadOutcome::kMissing;
    error = errno_text("cannot open", path);
    return ReadOutcome::kError;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file: " + path.string();
    return ReadOutcome::kError;
  }
  // A 31- or 33-byte file is kDamaged without being read; read may return less than asked, and an
  // end of file before 32 bytes also counts as damaged.
  if (info.st_size != static_cast<off_t>(key.size())) return ReadOutcome::kDamaged;
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadOutcome::kDamaged;
    got += static_cast<std::size_t>(n);
  }
  return ReadOutcome::kKey;
}

}  // namespace

std::optional<MasterKey> read_key_file(const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  MasterKey key{};
  std::string error;
  if (read_key(dir / kKeyFileName, key, error) == ReadOutcome::kKey) return key;
  // Wiped because after kDamaged the buffer may hold part of the file.
  sodium_memzero(key.data(), key.size());
  return std::nullopt;
}

Result<MasterKey> load_or_create_key_file(const std::filesystem::path& dir,
                                          const std::optional<MasterKey>& new_key) {
  if (dir.empty()) return make_error("no configuration directory for the key file");
  if (auto made = make_private_dirs(dir); !made) return std::move(made).take_error();
  const auto path = dir / kKeyFileName;

  MasterKey key{};
  std::string error;
  const auto outcome = read_key(path, key, error);
  // Only kMissing and kDamaged go on to write a key; kError returns without touching the file.
  if (outcome == ReadOutcome::kKey) return key;
  if (outcome == ReadOutcome::kError) return make_error(error);

  if (new_key) {
    key = *new_key;
  } else {
    randombytes_buf(key.data(), key.size());
  }
  auto temp = write_temp_key(dir, key);
  if (!temp) {
    sodium_memzero(key.data(), key.size());
    return std::move(temp).take_error();
  }
  if (outcome == ReadOutcome::kDamaged) {
    // A damaged key opens nothing; a fresh one replaces it.
    const int rc = ::rename(temp->c_str(), path.c_str());
    // Taken before testing rc so that errno is still the rename's; on success the text goes
    // unused.
    const auto rename_error = errno_text("cannot replace", path);
    if (rc != 0) {
      ::unlink(temp->c_str());
      sodium_memzero(key.data(), key.size());
      return make_error(rename_error);
    }
    return key;
  }
  // link() publishes the whole file or fails when another process got there first; that
  // process's key is then the one to use.
  const int rc = ::link(temp->c_str(), path.c_str());
  // Saved because the unlink below may change errno; the temp name is removed either way, leaving
  // only the published file.
  const int link_errno = errno;
  ::unlink(temp->c_str());
  if (rc == 0) return key;
  sodium_memzero(key.data(), key.size());
  if (link_errno != EEXIST) {
    errno = link_errno;
    return make_error(errno_text("cannot create", path));
  }
  // The other process's file is read back; if it is not whole, error is empty unless the read
  // itself failed, hence the fallback text.
  if (read_key(path, key, error) == ReadOutcome::kKey) return key;
  sodium_memzero(key.data(), key.size());
  return make_error(error.empty() ? "damaged key file " + path.string() : error);
}

std::optional<KeyStore> read_remembered_store(const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  // Any open failure, a missing record included, means nothing is remembered.
  Fd fd(::open((dir / kStoreFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[32];
  std::size_t got = 0;
  // At most 32 bytes are read; a longer file fills the buffer and so matches neither text.
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const std::string_view text(buffer, got);
  if (text == kSecretServiceText) return KeyStore::kSecretService;
  if (text == kFileText) return KeyStore::kFile;
  return std::nullopt;
}

Status remember_store(const std::filesystem::path& dir, KeyStore store) {
  if (dir.empty()) return make_error("no configuration directory for the key store record");
  if (auto made = make_private_dirs(dir); !made) return made;
  const std::string_view text = store == KeyStore::kSecretService ? kSecretServiceText : kFileText;
  const auto path = dir / kStoreFileName;
  // Written as for the key file but published with rename, so a new record replaces the old one
  // whole and readers see one text or the other; the inner scope closes the descriptor before the
  // rename.
  const auto temp = dir / (std::string(kStoreFileName) + ".tmp-" + std::to_string(::getpid()) +
                           "-" + std::to_string(randombytes_random()));
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return make_error(errno_text("cannot create", temp));
    if (!write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) ||
        ::fsync(fd.get()) != 0) {
      const auto error = errno_text("cannot write", temp);
      ::unlink(temp.c_str());
      return make_error(error);
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const auto error = errno_text("cannot replace", path);
    ::unlink(temp.c_str());
    return make_error(error);
  }
  return ok_status();
}

}  // namespace pellwick::platform
