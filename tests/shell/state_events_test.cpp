#include "shell/state_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellwick::shell {
namespace {

struct Step {
  const char* event;
  const char* json;
  bool core_listens;
  bool passes;
};

TEST(StateEventGate, AnUnchangedStateNobodyInTheCoreWantsStaysOnTheCallingThread) {
  const std::vector<Step> steps = {
      {"time-update", R"("--:--:--")", false, true},   // the first one
      {"time-update", R"("--:--:--")", false, false},  // unchanged
      {"time-update", R"("--:--:--")", true, true},    // unchanged, but the core listens
      {"time-update", R"("00:00:01")", false, true},   // changed
      {"time-update", R"("00:00:01")", false, false},
      {"ping", R"(1)", false, true},  // no state: every one goes
      {"ping", R"(1)", false, true},
      {"idle_ended", R"(30)", false, true},
      {"idle_ended", R"(30)", false, true},
      {"time-update", R"("00:00:00")", false, true},  // back to an earlier text is a change
      {"time-update", R"("00:00:01")", false, true},
  };
  StateEventGate gate;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    EXPECT_EQ(gate.pass(step.event, step.json, step.core_listens), step.passes)
        << "step " << i << ": " << step.event << " " << step.json;
  }
}

}  // namespace
}  // namespace pellwick::shell
