#pragma once
// The executable file a process runs, as /proc shows it.

#include <filesystem>
#include <optional>

namespace pellwick::platform {

// The path /proc/PID/exe links to, without the " (deleted)" mark of an executable replaced by an
// update while it runs. nullopt for pid 0, a pid that does not fit, a process that is gone or
// one of another user.
std::optional<std::filesystem::path> process_executable(unsigned long pid);

}  // namespace pellwick::platform
