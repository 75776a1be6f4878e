#pragma once
// The installed desktop entries (XDG .desktop files), indexed by the executable each starts, so
// that a window's process can be shown under its application's own name.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellwick::platform {

// The "applications" folders to search, most important first: $XDG_DATA_HOME (default
// ~/.local/share), then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> xdg_application_dirs();

// The folders of $PATH, in order.
std::vector<std::filesystem::path> executable_search_path();

// The program an Exec value starts: its first word, with the desktop-entry quoting and escapes
// undone. Empty when there is none.
std::string exec_program(const std::string& exec_value);

// Not thread-safe; one owner thread. Reads the folders lazily and again whenever one of them
// changes (its modification time), so it costs a few stat calls per lookup otherwise.
class DesktopEntryIndex {
 public:
  DesktopEntryIndex(std::vector<std::filesystem::path> application_dirs,
                    std::vector<std::filesystem::path> search_path);

  // The Name of the first visible entry of type Application whose Exec program or TryExec is
  // `executable` (both compared after resolving symbolic links; bare names looked up in the
  // search path). Entries in earlier folders shadow same-named ones in later folders; an entry
  // with Hidden=true hides its name and matches nothing, as does one without a Name. nullopt
  // when no entry matches.
  std::optional<std::string> name_for(const std::filesystem::path& executable);

  // The Name of the visible Application entry whose desktop-file id is `app_id` followed by
  // ".desktop" (a Wayland app id names its entry so; an `app_id` that already ends so, as
  // GNOME Shell reports them, is taken as the whole id), compared exactly, else without regard
  // to ASCII case. Shadowing and hiding as for name_for. nullopt when none matches.
  std::optional<std::string> name_for_id(std::string app_id);

 private:
  using Stamp = std::vector<std::filesystem::file_time_type>;
  Stamp current_stamp() const;
  void refresh();
  void rebuild();
  std::optional<std::filesystem::path> resolve_program(const std::string& program) const;

  std::vector<std::filesystem::path> application_dirs_;
  std::vector<std::filesystem::path> search_path_;
  std::optional<Stamp> stamp_;
  std::map<std::filesystem::path, std::string> names_;  // canonical executable -> Name
  std::map<std::string, std::string> id_names_;         // desktop-file id, lower case -> Name
  std::map<std::string, std::string> exact_id_names_;   // desktop-file id -> Name
};

}  // namespace pellwick::platform
