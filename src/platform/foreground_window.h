#pragma once
// The window in the foreground: its application name and title.

#include <cstddef>
#include <optional>
#include <string>

namespace pellwick::platform {

// Maximum title length in UTF-16 code units, as the sample rows have always held it.
inline constexpr std::size_t kMaxTitleUnits = 254;

struct WindowInfo {
  std::string app_name;  // UTF-8
  std::string title;     // UTF-8
};

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // nullopt when nothing is in the foreground or a property cannot be read.
  // Called from the one thread that owns the instance.
  virtual std::optional<WindowInfo> current() = 0;
};

}  // namespace pellwick::platform
