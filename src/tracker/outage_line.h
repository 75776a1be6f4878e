#pragma once
// Reports a recurring write that fails (the heartbeat every second, a sample every 5 s) once
// per outage: one line when the first write fails, one when a write succeeds again, nothing in
// between. Any thread.

#include <atomic>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/result.h"

namespace pellwick::tracker {

class OutageLine {
 public:
  // `what` names the write in both lines, e.g. "Heartbeat".
  explicit OutageLine(std::string what) : what_(std::move(what)) {}

  void failed(std::string_view error) {
    if (!down_.exchange(true))
      diagnostics()->err("DB: " + what_ + " not saved: " + std::string(error));
  }
  void succeeded() {
    if (down_.exchange(false)) diagnostics()->out("DB: " + what_ + " saved again");
  }
  // Reports the outcome of one write.
  void report(const Status& status) {
    if (status) {
      succeeded();
    } else {
      failed(status.error());
    }
  }

 private:
  std::string what_;
  std::atomic<bool> down_{false};
};

}  // namespace pellwick::tracker
