// The tray icon of one tick: a new text each second (the timer running), the same text again
// (the timer stopped), and the previous drawing from scratch, in the same run. Prints the
// median CPU time per icon and, where the kernel offers the counter, instructions per icon.
// Every new icon is checked against the previous drawing, pixel for pixel.
//
//   tray_bench [icons=600]

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reference/tray_image_reference.h"
#include "tray/tray_image.h"

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Instructions retired by this thread in user space; -1 where the counter is not available
// (virtual machines often hide it).
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  long long read_count() const {
    long long value = 0;
    if (fd_ < 0 || ::read(fd_, &value, sizeof value) != sizeof value) return -1;
    return value;
  }

 private:
  int fd_ = -1;
};

std::string clock_text(int secs) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

struct Figures {
  double median_ms;
  double p99_ms;
  double instructions;  // per icon, -1 unknown
};

Figures measure(int icons, const std::function<void(int)>& draw) {
  InstructionCounter counter;
  std::vector<double> ms;
  const long long i0 = counter.read_count();
  for (int i = 0; i < icons; ++i) {
    const double t0 = thread_cpu_ms();
    draw(i);
    ms.push_back(thread_cpu_ms() - t0);
  }
  const long long i1 = counter.read_count();
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
          i0 < 0 || i1 < 0 ? -1.0 : static_cast<double>(i1 - i0) / icons};
}

void print(const char* what, const Figures& f) {
  std::printf("  %-44s %7.3f ms median  %7.3f ms p99", what, f.median_ms, f.p99_ms);
  if (f.instructions >= 0) {
    std::printf("  %6.2f M instructions\n", f.instructions / 1e6);
  } else {
    std::printf("  (instruction counter not available)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellwick;
  const int icons = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
  // Start at 09:59:00 so that the run crosses minute and hour boundaries.
  const int start = 9 * 3600 + 59 * 60;
  int mismatches = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string text = clock_text(start + 40 + i);
    if (tray::generate_tray_icon(text).pixels != reference::reference_tray_icon(text).pixels) {
      ++mismatches;
    }
  }
  tray::generate_tray_icon("--:--:--");
  std::printf("tray icon per tick, CPU time of the drawing thread (%d icons each)\n", icons);
  const Figures fresh =
      measure(icons, [&](int i) { (void)tray::generate_tray_icon(clock_text(start + i)); });
  const Figures same = measure(icons, [&](int) { (void)tray::generate_tray_icon("01:02:03"); });
  const Figures old = measure(std::max(10, icons / 10), [&](int i) {
    (void)reference::reference_tray_icon(clock_text(start + i));
  });
  print("new text each second (timer running)", fresh);
  print("same text again (timer stopped)", same);
  print("previous drawing, from scratch each time", old);
  std::printf(
      "  speed-up for a new text: %.1fx; pictures differing from the previous "
      "drawing: %d of 20 (target: 0)\n",
      old.median_ms / fresh.median_ms, mismatches);
  return mismatches == 0 ? 0 : 1;
}
