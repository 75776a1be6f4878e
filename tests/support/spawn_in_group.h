#pragma once
// Starting a helper process for a test: in a process group of its own (so that ending the
// group ends whatever it starts in turn), with its standard output and error both written to
// one log file.

#include <fcntl.h>
#include <spawn.h>

#include <string>

namespace pellwick::testing {

// Starts `program` with `argv` and `envp` (both ending in nullptr), its output and errors going
// to `log` (made or emptied). Returns its pid, or -1 when it cannot start. Any thread.
inline pid_t spawn_in_group(const std::string& program, char* const argv[], char* const envp[],
                            const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace pellwick::testing
