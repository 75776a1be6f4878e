#pragma once
// The server's files are its accounts' private data (screenshots, window titles, password
// hashes): folders are kept to the owner alone (0700) and every file is created 0600, whatever
// the process's umask. Any thread; the preparing functions run once at start.

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"

namespace pellwick::server {

// Receives one line about a change made at start (without its line end).
using ReportLine = std::function<void(const std::string&)>;

// Creates `dir` (and missing parents) 0700, or tightens an existing one that others may enter,
// reporting that in one line. A shared folder with the sticky bit (/tmp) or one of another
// owner is left as it is, also in one line.
Status prepare_private_dir(const std::filesystem::path& dir, const ReportLine& report);

// prepare_private_dir, then removes the temporary files ("NAME.webp.tmp-...") that uploads cut
// short by a crash left in the tree (no upload runs yet), reporting how many in one line.
Status prepare_screenshot_dir(const std::filesystem::path& dir, const ReportLine& report);

// Writes `bytes` to `target` through a temporary file beside it (created 0600) and a rename,
// creating missing folders 0700. False when any step fails; nothing is left behind then.
bool write_private_file(const std::filesystem::path& target, const std::string& bytes);

// Creates the database file 0600 if missing and tightens it and its journal, WAL and
// shared-memory files to 0600; SQLite gives the files it creates later the database's mode.
Status make_database_private(const std::filesystem::path& database);

}  // namespace pellwick::server
