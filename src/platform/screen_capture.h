#pragma once
// Capture of the first monitor.

#include "common/image.h"
#include "common/result.h"

namespace pellwick::platform {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The first monitor's current picture, or an error text ("No monitor found" when there is
  // none). Called from the one thread that owns the instance.
  virtual Result<RgbaImage> capture_first_monitor() = 0;
};

}  // namespace pellwick::platform
