#pragma once
// CPU time of one thread, for the benches that measure a source on a thread of its own.

#include <pthread.h>

#include <ctime>
#include <thread>

namespace pellwick::bench {

// Seconds of CPU that `thread` has used so far; 0 when its clock cannot be read.
inline double thread_cpu_of(std::thread& thread) {
  clockid_t id{};
  if (pthread_getcpuclockid(thread.native_handle(), &id) != 0) return 0.0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace pellwick::bench
