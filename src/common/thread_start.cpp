#include "common/thread_start.h"

#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace pellwick {

Status start_thread(std::function<void()> body) {
  try {
    // If the constructor throws, the lambda (and with it `body`) has already been destroyed
    // here, on the calling thread.
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // Dropped: an exception must never cross the thread's edge.
      }
    }).detach();
    return ok_status();
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to spawn thread: ") + e.what());
  } catch (const std::bad_alloc&) {
    return make_error("failed to spawn thread: out of memory");
  }
}

}  // namespace pellwick
