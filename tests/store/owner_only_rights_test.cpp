/*
 * Checks that restrict_to_owner leaves a data folder and its database file with only the owner's
 * permission bits, and prints one line naming each path whose mode it changed, or nothing when
 * neither changed. Each row of the table builds its own folder under the fixture's directory, sets
 * the starting modes, runs the call while output is recorded, then compares both modes and the
 * printed line with the paths filled in.
 */
#include "store/owner_only_rights.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "store_test_support.h"
#include "support/recorded_lines.h"

namespace pellwick::store {
namespace {

using pellwick::testing::RecordedLines;
using testing::StoreTest;

// Keeps only the permission, setuid, setgid and sticky bits, so a directory's 040755 compares as
// 0755; a failed stat records a failure and yields 0 from the zeroed struct.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

struct RightsCase {
  const char* what;
  mode_t dir_before;
  int file_before;  // -1: no file
  mode_t dir_after;
  mode_t file_after;
  const char* line;  // with <dir> and <file> for the paths; empty: no line
};

TEST_F(StoreTest, DataFolderAndDatabaseFileAreTheOwnersAlone) {
  // The last row shows that group and other bits are only taken away, never given to the owner:
  // 0555 becomes 0500, not 0700. A missing file still ends at 0600 but is not named in the line.
  const RightsCase cases[] = {
      {"both open to others", 0755, 0644, 0700, 0600,
       "DB: Restricted to the owner: <dir> 0755 -> 0700, <file> 0644 -> 0600"},
      {"already private", 0700, 0600, 0700, 0600, ""},
      {"group only, file missing", 0750, -1, 0700, 0600,
       "DB: Restricted to the owner: <dir> 0750 -> 0700"},
      {"owner's own bits kept", 0500 | 0055, 0400 | 0004, 0500, 0400,
       "DB: Restricted to the owner: <dir> 0555 -> 0500, <file> 0404 -> 0400"},
  };
  for (const RightsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path data = dir / c.what;
    const std::filesystem::path file = data / "auth_v2.db";
    ASSERT_TRUE(std::filesystem::create_directory(data));
    if (c.file_before >= 0) {
      std::ofstream(file) << "x";
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.file_before)), 0);
    }
    ASSERT_EQ(::chmod(data.c_str(), c.dir_before), 0);
    RecordedLines lines;
    restrict_to_owner(data, file);
    EXPECT_EQ(mode_of(data), c.dir_after);
    EXPECT_EQ(mode_of(file), c.file_after);
    std::string expected = c.line;
    if (!expected.empty()) {
      for (auto [key, value] : {std::pair{std::string("<dir>"), data.string()},
                                std::pair{std::string("<file>"), file.string()}}) {
        // Each placeholder occurs at most once in a line, so replacing only its first occurrence
        // is enough.
        if (auto at = expected.find(key); at != std::string::npos) {
          expected.replace(at, key.size(), value);
        }
      }
      expected += "\n";
    }
    EXPECT_EQ(lines.out_text(), expected);
    EXPECT_EQ(lines.err_text(), "");
    // Gives the owner write and search rights back, since a folder left at 0500 would not let its
    // file be removed afterwards.
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  }
}

}  // namespace
}  // namespace pellwick::store
