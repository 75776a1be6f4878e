// Prints: time from process start to the main page's first answered bridge call, the bridge's
// round-trip time, and the proportional memory (PSS) of the whole process tree once all three
// windows have loaded the page. Runs the shell with the test fixture page.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_shell.h"
#include "shell/testing.h"

namespace {

using namespace pellwick;
using namespace std::chrono_literals;

// Seconds since boot at which this process started, from /proc/self/stat.
double process_start_seconds() {
  // The whole stat file is read as one string so that its fields can be split by position.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces or ')', so parsing starts after the last ')'.
  // The +2 skips ") ", which leaves the stream at field 3, the state.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // Twenty reads, one for each of fields 3 to 22, leave the start time in `field`.
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: starttime in clock ticks
  // Clock ticks become seconds. For example, 250 ticks at 100 ticks per second give 2.5 s.
  return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double boot_seconds_now() {
  timespec now{};
  // CLOCK_BOOTTIME also counts from boot, as the /proc start time does, so the two can be
  // subtracted directly.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  // A process that exits between the /proc listing and this read leaves no ')' to find, and it
  // gets -1.
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  int ppid = -1;
  // Field 3 is the state and field 4 is the parent pid.
  fields >> state >> ppid;
  return ppid;
}

// PSS in kB of this process and all its descendants, with the count of processes.
std::pair<long, int> tree_pss_kb() {
  // This takes one snapshot of pid to parent for every process on the machine.
  std::map<int, int> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric /proc entries are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    parents[std::stoi(name)] = parent_of(std::stoi(name));
  }
  std::set<int> tree{getpid()};
  // Passes repeat until one adds nothing. A descendant met before its parent joined the set is
  // picked up on a later pass.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parents) {
      if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  long total = 0;
  for (int pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      // The line reads like "Pss:   1234 kB". stol skips the spaces and stops at " kB". A process
      // already gone yields no lines and adds nothing.
      if (line.rfind("Pss:", 0) == 0) {
        total += std::stol(line.substr(4));
        break;
      }
    }
  }
  return {total, static_cast<int>(tree.size())};
}

std::mutex g_mutex;
std::condition_variable g_changed;
// emplace keeps a window's first time. Later answers from the same label leave it unchanged.
std::map<std::string, double> g_answered;  // window -> seconds since boot of its first answer
shell::Shell* g_shell = nullptr;

}  // namespace

int main() {
  static const double started = process_start_seconds();

  shell::ShellHooks hooks;
  // Every command is resolved with its own arguments. The round-trip script's 'echo' calls rely on
  // this to get an answer.
  hooks.commands = [](shell::CommandCall& call) {
    if (call.name == "fixture_answered") {
      const double now = boot_seconds_now();
      {
        std::lock_guard lock(g_mutex);
        g_answered.emplace(call.window_label, now);
      }
      // Waiters are notified after the lock is released so they can take it at once.
      g_changed.notify_all();
    }
    call.responder->resolve(call.args);
    return true;
  };
  hooks.setup = [](shell::Shell& shell) -> Status {
    g_shell = &shell;
    // The waiting runs on a detached thread, so setup returns immediately.
    std::thread([] {
      {
        std::unique_lock lock(g_mutex);
        // The wait succeeds once three distinct window labels have answered. After 30 s without
        // that, the shell exits with status 1.
        if (!g_changed.wait_for(lock, 30s, [] { return g_answered.size() == 3; })) {
          std::cerr << "the pages did not load\n";
          g_shell->request_exit(1);
          return;
        }
      }
      std::this_thread::sleep_for(500ms);  // let the pages settle before measuring memory
      // Memory is measured before the round-trip script runs, so the 1,050 bridge calls do not
      // count toward it.
      const auto [pss_kb, processes] = tree_pss_kb();

      // The script makes 50 warm-up calls, then times 10 batches of 100 calls. It returns the
      // per-call mean, best and worst as JSON text, which is parsed below.
      Result<std::string> round_trip = shell::testing::evaluate("main", R"(
        const bridge = window.__PELLWICK__;
        for (let i = 0; i < 50; ++i) await bridge.invoke('echo', {i});
        // The page's clock is coarse, so time batches of 100 calls.
        const batches = [];
        for (let b = 0; b < 10; ++b) {
          const t0 = performance.now();
          for (let i = 0; i < 100; ++i) await bridge.invoke('echo', {i});
          batches.push((performance.now() - t0) / 100);
        }
        const mean = batches.reduce((a, b) => a + b, 0) / batches.length;
        return {mean, best: Math.min(...batches), worst: Math.max(...batches)};)",
                                                                60s);
      // All three labels are present by now, so operator[] finds an existing entry and inserts
      // nothing.
      std::lock_guard lock(g_mutex);
      std::printf("first answered bridge call (main): %.3f s after process start (target < 1.0)\n",
                  g_answered["main"] - started);
      std::printf("all three pages answered:          %.3f s after process start\n",
                  std::max({g_answered["main"], g_answered["idle"], g_answered["quit"]}) - started);
      if (round_trip.ok()) {
        const auto times = boost::json::parse(*round_trip).as_object();
        std::printf(
            "bridge round trip (10 x 100 calls): mean %.3f ms, batches %.3f..%.3f ms "
            "(target < 2)\n",
            times.at("mean").to_number<double>(), times.at("best").to_number<double>(),
            times.at("worst").to_number<double>());
      } else {
        std::printf("bridge round trip: failed: %s\n", round_trip.error().c_str());
      }
      std::printf("PSS of the process tree:           %.1f MB in %d processes (target < 250)\n",
                  static_cast<double>(pss_kb) / 1024.0, processes);
      std::fflush(stdout);
      // Output has been flushed before the exit request, so nothing printed is lost.
      g_shell->request_exit(0);
    }).detach();
    return ok_status();
  };
  return shell::run_gtk_shell(config::build_app_config(), shell::embedded_assets(),
                              std::move(hooks));
}
