#include "platform/linux/desktop_session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace pellwick::platform {
namespace {

std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<DesktopKind> desktop_of_entry(const std::string& entry) {
  static constexpr std::array<std::string_view, 8> kWlroots = {
      "sway", "hyprland", "labwc", "river", "wayfire", "wlroots", "dwl", "niri"};
  if (entry == "gnome" || entry == "gnome-classic" || entry == "gnome-flashback") {
    return DesktopKind::kGnome;
  }
  if (entry == "kde" || entry == "plasma") return DesktopKind::kKde;
  if (std::find(kWlroots.begin(), kWlroots.end(), entry) != kWlroots.end()) {
    return DesktopKind::kWlroots;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

DesktopSession detect_desktop_session(const EnvLookup& env) {
  DesktopSession session;
  const auto session_type = non_empty(env, "XDG_SESSION_TYPE");
  if (non_empty(env, "WAYLAND_DISPLAY") || (session_type && lower(*session_type) == "wayland")) {
    session.kind = SessionKind::kWayland;
  } else if (non_empty(env, "DISPLAY")) {
    session.kind = SessionKind::kX11;
  }

  session.desktop_name = env("XDG_CURRENT_DESKTOP").value_or("");
  const std::string desktops = lower(session.desktop_name);
  std::size_t start = 0;
  while (start <= desktops.size()) {
    std::size_t end = desktops.find(':', start);
    if (end == std::string::npos) end = desktops.size();
    if (auto kind = desktop_of_entry(desktops.substr(start, end - start))) {
      session.desktop = *kind;
      return session;
    }
    start = end + 1;
  }
  if (non_empty(env, "SWAYSOCK") || non_empty(env, "HYPRLAND_INSTANCE_SIGNATURE")) {
    session.desktop = DesktopKind::kWlroots;
  } else if (non_empty(env, "KDE_FULL_SESSION")) {
    session.desktop = DesktopKind::kKde;
  } else if (non_empty(env, "GNOME_SETUP_DISPLAY")) {
    session.desktop = DesktopKind::kGnome;
  }
  return session;
}

const char* desktop_label(DesktopKind desktop) {
  switch (desktop) {
    case DesktopKind::kGnome:
      return "GNOME";
    case DesktopKind::kKde:
      return "KDE Plasma";
    case DesktopKind::kWlroots:
      return "wlroots";
    case DesktopKind::kOther:
      break;
  }
  return "other";
}

}  // namespace pellwick::platform
