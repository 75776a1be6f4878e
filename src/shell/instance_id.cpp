#include "shell/instance_id.h"

#include <cstdint>
#include <cstdio>

namespace pellwick::shell {

std::string instance_application_id(const std::string& identifier, const std::string& data_dir) {
  // FNV-1a over the path: stable across runs and builds, unlike std::hash.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : data_dir) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char part[20];
  std::snprintf(part, sizeof part, "d%016llx", static_cast<unsigned long long>(hash));
  return identifier + "." + part;
}

}  // namespace pellwick::shell
