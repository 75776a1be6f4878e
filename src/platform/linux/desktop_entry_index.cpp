/*
 * Maps desktop-file ids and executable paths to application names, read from desktop entries in
 * the XDG application folders. refresh() compares each folder's own modification time with the
 * last build and calls rebuild() only when one differs, so lookups stay cheap. rebuild() walks the
 * folders in order, gives each file an id, and only the first file with a given id counts. From
 * each usable entry it records the name under the exact id, under the lowercased id, and under the
 * canonical paths of its Exec program and TryExec.
 */
#include "platform/linux/desktop_entry_index.h"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

namespace pellwick::platform {
namespace fs = std::filesystem;
namespace {

// Only A-Z change, so UTF-8 bytes pass through untouched.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An unset or empty variable uses `fallback`. Empty parts are skipped, so "a::b:" gives {a, b}.
std::vector<fs::path> split_dirs(const char* value, std::string_view fallback) {
  std::string_view text = value != nullptr && *value != '\0' ? std::string_view(value) : fallback;
  std::vector<fs::path> dirs;
  while (!text.empty()) {
    const auto colon = text.find(':');
    const auto part = text.substr(0, colon);
    if (!part.empty()) dirs.emplace_back(part);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return dirs;
}

// The escapes of desktop-entry string values: \s \n \t \r \\.
std::string unescape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end is kept. Any other escaped character stands for itself, so "\;"
    // gives ";" and "\\" gives "\".
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        out.push_back(next);
        break;
    }
  }
  return out;
}

// Keys missing from the file stay empty or false. An unreadable file therefore yields an empty
// type, and rebuild skips it.
struct Entry {
  std::string name;
  std::string exec;
  std::string try_exec;
  std::string type;
  bool hidden = false;
};

// Keys of the [Desktop Entry] group only; localized keys (Name[de]) are not the Name.
Entry read_entry(const fs::path& file) {
  Entry entry;
  std::ifstream in(file);
  std::string line;
  bool in_group = false;
  // A later duplicate key overwrites an earlier one. Any other group header ends the group. For
  // "Name = Foo" the key is "Name" and the value "Foo", while "Name[de]=Foo" matches no key.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string_view key(line.data(), equals);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value(line.data() + equals + 1, line.size() - equals - 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Name")
      entry.name = unescape_value(value);
    else if (key == "Exec")
      entry.exec = unescape_value(value);
    else if (key == "TryExec")
      entry.try_exec = unescape_value(value);
    else if (key == "Type")
      entry.type = unescape_value(value);
    else if (key == "Hidden")
      entry.hidden = value == "true";
  }
  return entry;
}

}  // namespace

// Order sets precedence: the user's data folder comes first, then XDG_DATA_DIRS in order, because
// rebuild keeps the first file for each id.
std::vector<fs::path> xdg_application_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && *data_home != '\0') {
    dirs.emplace_back(fs::path(data_home) / "applications");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    dirs.emplace_back(fs::path(home) / ".local/share/applications");
  }
  for (auto& dir : split_dirs(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    dirs.push_back(dir / "applications");
  }
  return dirs;
}

std::vector<fs::path> executable_search_path() {
  return split_dirs(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin");
}

// Takes only the first word of Exec. `"/opt/my app/run" %U` gives "/opt/my app/run", and `firefox
// %u` gives "firefox". An empty or blank value gives "". Inside quotes, any character after a
// backslash is taken literally.
std::string exec_program(const std::string& exec_value) {
  std::size_t i = exec_value.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  std::string program;
  if (exec_value[i] == '"') {
    // Inside quotes a backslash escapes ", `, $ and itself.
    for (++i; i < exec_value.size() && exec_value[i] != '"'; ++i) {
      if (exec_value[i] == '\\' && i + 1 < exec_value.size()) ++i;
      program.push_back(exec_value[i]);
    }
  } else {
    for (; i < exec_value.size() && exec_value[i] != ' ' && exec_value[i] != '\t'; ++i) {
      program.push_back(exec_value[i]);
    }
  }
  return program;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> application_dirs,
                                     std::vector<fs::path> search_path)
    : application_dirs_(std::move(application_dirs)), search_path_(std::move(search_path)) {}

void DesktopEntryIndex::refresh() {
  Stamp stamp = current_stamp();
  // The first call always builds, since stamp_ starts empty.
  if (!stamp_ || *stamp_ != stamp) {
    rebuild();
    stamp_ = std::move(stamp);
  }
}

std::optional<std::string> DesktopEntryIndex::name_for_id(std::string app_id) {
  constexpr std::string_view kSuffix = ".desktop";
  // "org.foo.Bar.desktop" becomes "org.foo.Bar". A bare ".desktop" becomes empty and finds
  // nothing.
  if (app_id.ends_with(kSuffix)) app_id.resize(app_id.size() - kSuffix.size());
  if (app_id.empty()) return std::nullopt;
  refresh();
  if (const auto it = exact_id_names_.find(app_id); it != exact_id_names_.end()) return it->second;
  // Falls back to a case-insensitive match, so "Firefox" finds the id "firefox".
  if (const auto it = id_names_.find(ascii_lower(app_id)); it != id_names_.end()) {
    return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> DesktopEntryIndex::name_for(const fs::path& executable) {
  refresh();
  std::error_code ec;
  // Resolving symlinks lets a link to a binary match its entry. When that fails, for example
  // because the file is gone, the path is looked up as given.
  const fs::path canonical = fs::canonical(executable, ec);
  const auto it = names_.find(ec ? executable : canonical);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

DesktopEntryIndex::Stamp DesktopEntryIndex::current_stamp() const {
  Stamp stamp;
  for (const auto& dir : application_dirs_) {
    std::error_code ec;
    const auto time = fs::last_write_time(dir, ec);
    // A folder that cannot be read is stamped min(), so its later appearance changes the stamp and
    // forces a rebuild.
    stamp.push_back(ec ? fs::file_time_type::min() : time);
  }
  return stamp;
}

std::optional<fs::path> DesktopEntryIndex::resolve_program(const std::string& program) const {
  if (program.empty()) return std::nullopt;
  std::error_code ec;
  // A program containing '/' is only canonicalized, with no check that it is executable. A bare
  // name takes the first executable regular file along the search path.
  if (program.find('/') != std::string::npos) {
    fs::path resolved = fs::canonical(program, ec);
    if (ec) return std::nullopt;
    return resolved;
  }
  for (const auto& dir : search_path_) {
    const fs::path candidate = dir / program;
    if (::access(candidate.c_str(), X_OK) != 0 || !fs::is_regular_file(candidate, ec)) continue;
    fs::path resolved = fs::canonical(candidate, ec);
    if (!ec) return resolved;
  }
  return std::nullopt;
}

void DesktopEntryIndex::rebuild() {
  names_.clear();
  id_names_.clear();
  exact_id_names_.clear();
  std::set<std::string> seen_ids;
  for (const auto& dir : application_dirs_) {
    std::error_code ec;
    std::vector<fs::path> files;
    // An error ends the walk of this folder, and the files found so far are kept. Sorting fixes
    // the order, which decides which entry claims a program that two entries share.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) {
        files.push_back(it->path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      // The desktop-file id: the path below the folder with '/' as '-'.
      std::string id = file.lexically_relative(dir).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is claimed before the entry is checked, so a hidden or non-application entry in an
      // earlier folder still masks the same id in a later one.
      if (!seen_ids.insert(id).second) continue;
      const Entry entry = read_entry(file);
      if (entry.hidden || entry.type != "Application" || entry.name.empty()) continue;
      const std::string bare_id = id.substr(0, id.size() - std::string_view(".desktop").size());
      // emplace keeps the first name, so of two ids differing only in case, the earlier one holds
      // the lowercased key.
      exact_id_names_.emplace(bare_id, entry.name);
      id_names_.emplace(ascii_lower(bare_id), entry.name);
      // An empty Exec or TryExec resolves to nothing and is skipped.
      for (const auto& program : {exec_program(entry.exec), entry.try_exec}) {
        if (auto resolved = resolve_program(program)) names_.emplace(*resolved, entry.name);
      }
    }
  }
}

}  // namespace pellwick::platform
