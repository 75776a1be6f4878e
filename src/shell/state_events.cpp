/*
 * Filters state events by remembering the last payload passed for each one. A repeat of that
 * payload is delivered only when the core listens.
 */
#include "shell/state_events.h"

#include <algorithm>
#include <iterator>

namespace pellwick::shell {
namespace {

constexpr std::string_view kStateEvents[] = {"time-update"};

}  // namespace

bool is_state_event(std::string_view event) {
  return std::find(std::begin(kStateEvents), std::end(kStateEvents), event) !=
         std::end(kStateEvents);
}

bool StateEventGate::pass(std::string_view event, const std::string& json, bool core_listens) {
  if (!is_state_event(event)) return true;
  std::lock_guard lock(mutex_);
  auto last = last_.find(event);
  if (last == last_.end()) {
    last_.emplace(std::string(event), json);
    return true;
  }
  // The payload is unchanged, so the stored text stays and delivery depends on the core alone.
  if (last->second == json) return core_listens;
  last->second = json;
  return true;
}

}  // namespace pellwick::shell
