/*
 * Keeps the server's data on disk readable by its owner alone. At start, prepare_private_dir and
 * prepare_screenshot_dir create missing folders through make_dirs and tighten an owned folder that
 * others may enter; the screenshot variant also sweeps leftover upload temporaries.
 * make_database_private does the same for the database file and its SQLite companions. At run
 * time, write_private_file writes to an exclusive temporary and renames it over the target, so a
 * reader sees the old file or the whole new one. Modes are passed explicitly to open, mkdir and
 * chmod.
 */
#include "data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "credentials.h"

namespace pellwick::server {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// Matches what write_private_file leaves behind: its ".tmp-" suffix placed after a screenshot name
// ending in ".webp". Any file whose name contains this is deleted at start.
constexpr std::string_view kTempMark = ".webp.tmp-";

std::string octal(mode_t mode) {
  char text[8];
  // Masks to the permission and special bits, so an st_mode of 040755 prints as 0755; four digits
  // and the terminator fit in the eight bytes.
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string errno_text() { return std::strerror(errno); }

// mkdir -p with 0700 for each folder made.
Status make_dirs(const fs::path& dir) {
  // An empty path, as parent_path() gives for a bare file name, stands for the current folder, so
  // there is nothing to make.
  if (dir.empty()) return ok_status();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return make_error(dir.string() + " is not a folder");
    return ok_status();
  }
  // Parents are made first, from the root down; the comparison stops the recursion at the root,
  // whose parent is itself.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto made = make_dirs(dir.parent_path()); !made) return made;
  }
  // EEXIST counts as success, because another thread or process may create the folder between the
  // stat and here.
  if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    return make_error("cannot create " + dir.string() + ": " + errno_text());
  }
  return ok_status();
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reports an error (a lost write).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Status prepare_private_dir(const fs::path& dir, const ReportLine& report) {
  if (auto made = make_dirs(dir); !made) return made;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return make_error("cannot read " + dir.string());
  // With no group or other bits set, the folder is already private and nothing is reported.
  if ((st.st_mode & 077) == 0) return ok_status();
  // Only the owner may chmod, and a sticky folder such as /tmp is shared by design; both cases are
  // reported and left alone.
  if ((st.st_mode & S_ISVTX) != 0 || st.st_uid != ::geteuid()) {
    report("left the rights of " + dir.string() + " (" + octal(st.st_mode) +
           ") as they are: a shared folder or another user's; keep the data in a folder of its "
           "own");
    return ok_status();
  }
  if (::chmod(dir.c_str(), kDirMode) != 0) {
    return make_error("cannot restrict " + dir.string() + ": " + errno_text());
  }
  report("restricted " + dir.string() + " to its owner (" + octal(st.st_mode) + " to 0700)");
  return ok_status();
}

Status prepare_screenshot_dir(const fs::path& dir, const ReportLine& report) {
  if (auto st = prepare_private_dir(dir, report); !st) return st;
  std::error_code ec;
  std::size_t removed = 0;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (it->path().filename().string().find(kTempMark) == std::string::npos) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  if (ec) return make_error("cannot read " + dir.string() + ": " + ec.message());
  if (removed > 0) {
    report("removed " + std::to_string(removed) +
           " temporary files of screenshot uploads cut short");
  }
  return ok_status();
}

bool write_private_file(const fs::path& target, const std::string& bytes) {
  if (!make_dirs(target.parent_path())) return false;
  fs::path temp = target;
  temp += ".tmp-" + new_token();  // kTempMark after a screenshot's name
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) return false;
  const bool written = write_all(fd.get(), bytes);
  // A deferred write error may surface only at close, so a failed close discards the temporary
  // like a failed write.
  if (!fd.close() || !written) {
    ::unlink(temp.c_str());
    return false;
  }
  // The temporary sits beside the target so the rename stays on one file system and replaces the
  // target in one step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

Status make_database_private(const fs::path& database) {
  if (database.empty() || database == ":memory:") return ok_status();
  // Without O_EXCL, a missing file is created 0600 and an existing one is kept; fchmod then
  // tightens an existing file that was made wider.
  FileDescriptor fd(::open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) return make_error("cannot open " + database.string() + ": " + errno_text());
  if (::fchmod(fd.get(), kFileMode) != 0) {
    return make_error("cannot restrict " + database.string() + ": " + errno_text());
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path companion = database;
    companion += suffix;
    // Companions that do not exist yet (ENOENT) are skipped rather than failing.
    if (::chmod(companion.c_str(), kFileMode) != 0 && errno != ENOENT) {
      return make_error("cannot restrict " + companion.string() + ": " + errno_text());
    }
  }
  return ok_status();
}

}  // namespace pellwick::server
