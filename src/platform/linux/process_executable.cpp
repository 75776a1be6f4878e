#include "platform/linux/process_executable.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <string>
#include <string_view>

namespace pellwick::platform {

std::optional<std::filesystem::path> process_executable(unsigned long pid) {
  if (pid == 0 || pid > INT_MAX) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  std::string target(buffer.data(), static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return std::filesystem::path(target);
}

}  // namespace pellwick::platform
