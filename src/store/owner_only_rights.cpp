#include "store/owner_only_rights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/diagnostics.h"

namespace pellwick::store {
namespace {

constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void could_not(const std::filesystem::path& path, int error) {
  diagnostics()->err("DB: Could not restrict " + path.string() + ": " + std::strerror(error));
}

// Clears the group and other bits of `path`; appends "<path> <old> -> <new>" to `changed` when
// it did. A missing path is no error.
void restrict_path(const std::filesystem::path& path, std::string& changed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) could_not(path, errno);
    return;
  }
  if ((st.st_mode & kGroupAndOthers) == 0) return;
  const mode_t tightened = st.st_mode & 07777 & ~kGroupAndOthers;
  if (::chmod(path.c_str(), tightened) != 0) {
    could_not(path, errno);
    return;
  }
  if (!changed.empty()) changed += ", ";
  changed += path.string() + " " + octal(st.st_mode) + " -> " + octal(tightened);
}

}  // namespace

void restrict_to_owner(const std::filesystem::path& dir, const std::filesystem::path& db_file) {
  std::string changed;
  restrict_path(dir, changed);
  restrict_path(db_file, changed);
  // O_EXCL: an existing file is never touched here; a new one starts empty, which the engine
  // takes as a new database.
  const int fd = ::open(db_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    diagnostics()->err("DB: Could not create " + db_file.string() + ": " + std::strerror(errno));
  }
  if (!changed.empty()) diagnostics()->out("DB: Restricted to the owner: " + changed);
}

}  // namespace pellwick::store
