#pragma once
// The failed writes of the timer tick (heartbeat, roll-over) and the monitoring loops (sample,
// screenshot), each reported once per outage (outage_line.h).

#include "tracker/outage_line.h"

namespace pellwick::tracker {

struct LoopOutages {
  OutageLine heartbeat{"Heartbeat"};
  OutageLine roll_over{"Roll-over"};
  OutageLine sample{"Activity sample"};
  OutageLine screenshot{"Screenshot"};
};

}  // namespace pellwick::tracker
