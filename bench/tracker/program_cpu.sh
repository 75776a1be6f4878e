#!/usr/bin/env bash
# CPU use of the real program with the timer running, measured from /proc over a window.
# Needs a display (DISPLAY set) and a test build (automation hooks: event log and tray pipe).
#
#   bench/tracker/program_cpu.sh build/e2e/pellwick [seconds=60] [running|stopped]
# "stopped" leaves the timer stopped (signed in, no session): the baseline without redraws.
set -euo pipefail
program="$(realpath "$1")"
seconds="${2:-60}"
mode="${3:-running}"
root="$(mktemp -d /tmp/pellwick-cpu-XXXXXX)"
mkdir -p "$root"/{home,data,config,cache,runtime}
chmod 700 "$root/runtime"
mkfifo "$root/tray.fifo"
db="$root/data/com.morvane.pellwick/auth_v2.db"

HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
PELLWICK_TEST_EVENT_LOG="$root/events.log" PELLWICK_TEST_TRAY_FIFO="$root/tray.fifo" \
  "$program" >"$root/stdout.txt" 2>"$root/stderr.txt" &
pid=$!
cleanup() {
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

for _ in $(seq 100); do grep -q time-update "$root/events.log" 2>/dev/null && break; sleep 0.2; done
# A signed-in user with a current project, then Start Timer from the tray.
/usr/bin/python3 "$(dirname "$0")/../lib/bench_user.py" "$db"
if [ "$mode" = running ]; then
  echo start_timer >"$root/tray.fifo"
  for _ in $(seq 50); do grep -q 'timer-active true' "$root/events.log" && break; sleep 0.2; done
  grep -q 'timer-active true' "$root/events.log" || { echo "the timer did not start" >&2; exit 1; }
fi
sleep 3

ticks() {  # utime + stime of a process, in clock ticks
  awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
children() { pgrep -P "$pid" | tr '\n' ' '; }
hz=$(getconf CLK_TCK)
kids="$(children)"
main0=$(ticks "$pid"); kids0=0
for k in $kids; do kids0=$((kids0 + $(ticks "$k"))); done
t0=$(date +%s.%N)
sleep "$seconds"
t1=$(date +%s.%N)
main1=$(ticks "$pid"); kids1=0
for k in $kids; do kids1=$((kids1 + $(ticks "$k"))); done
updates=$(grep -c '^time-update' "$root/events.log")
awk -v m0="$main0" -v m1="$main1" -v k0="$kids0" -v k1="$kids1" -v t0="$t0" -v t1="$t1" \
    -v hz="$hz" -v u="$updates" -v mode="$mode" 'BEGIN {
  wall = t1 - t0
  printf "program process: %.2f s CPU over %.1f s = %.2f %% of one core\n", (m1-m0)/hz, wall, 100*(m1-m0)/hz/wall
  printf "its web processes: %.2f s CPU = %.2f %% of one core\n", (k1-k0)/hz, 100*(k1-k0)/hz/wall
  printf "(timer %s; time-update events so far: %d)\n", mode, u
}'
