#pragma once
// Events that carry a state (the timer text, sent each second whether it changed or not): a page
// is told of a change only, and an unchanged payload that no listener of the core wants is not
// even carried to the main thread, which would otherwise wake once a second with the timer
// stopped. Internal to src/shell/.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace pellwick::shell {

bool is_state_event(std::string_view event);

// Any thread.
class StateEventGate {
 public:
  // Whether `event` with the payload `json` (its JSON text) must be delivered: always for an
  // event that carries no state, and for a state event whose payload differs from the last one
  // passed here or that a listener of the core wants (the core's listeners hear every one).
  bool pass(std::string_view event, const std::string& json, bool core_listens);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> last_;
};

}  // namespace pellwick::shell
