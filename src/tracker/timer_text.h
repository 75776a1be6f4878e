#pragma once
// The timer text shown in the tray and on the page.

#include <cstdint>
#include <string>

namespace pellwick::tracker {

inline constexpr const char* kNoUserText = "--:--:--";
inline constexpr const char* kNoProjectText = "00:00:00";

// "HH:MM:SS", each part zero-padded to at least two digits; hours are not capped, so
// 360,000 seconds read "100:00:00".
std::string format_hms(std::uint64_t total_seconds);

}  // namespace pellwick::tracker
