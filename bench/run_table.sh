#!/usr/bin/env bash
# Prints the rows of the performance table that this machine can measure, each beside its
# anchor in the same run: the whole process tree's CPU (timer running / signed in and stopped)
# against the anchor program, start to first painted page, the tray icon of one tick, the
# capture (beside the previous pipeline and the encoder alone), the idle watcher and input
# counting, the timer tick, and the upload run beside plain libcurl sending the same bodies.
#
#   bench/run_table.sh [seconds=60] [repeats=2]
#
# Needs the program with its test hooks (event log and tray pipe) and `./scripts/build bench`
# (the benchmarks and the anchor). The program's compiled-in server must not answer: a server
# there would refuse the bench user's made-up token and sign it out. So build it once with an
# address where nothing listens:
#
#   cmake -S . -B build/bench-e2e -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLWICK_AUTOMATION=ON \
#     -DPELLWICK_BUILD_BENCH=OFF -DPELLWICK_BUILD_TESTS=OFF \
#     -DPELLWICK_SERVER_URL=http://127.0.0.1:9/v1 && cmake --build build/bench-e2e --target pellwick
#
# (PELLWICK_BENCH_PROGRAM=path chooses another build; build/e2e/pellwick is taken when
# build/bench-e2e has none.) Starts its own Xvfb with openbox
# unless DISPLAY is set. CPU figures are utime + stime from /proc of the program and all its
# descendants (web and network processes), over `seconds`, each repeat alternating program and
# anchor so that both see the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
repeats="${2:-2}"
program="${PELLWICK_BENCH_PROGRAM:-build/bench-e2e/pellwick}"
[ -x "$program" ] || program=build/e2e/pellwick
program="$(realpath "$program")"
bench="$(realpath build/bench/bench)"
for f in "$program" "$bench/anchor/pellwick_anchor" "$bench/anchor/first_paint" \
         "$bench/tracker/tray_bench" "$bench/monitor/monitor_bench" \
         "$bench/tracker/tracker_tick_bench" "$bench/sync/sync_upload_bench"; do
  [ -x "$f" ] || { echo "missing $f: build the e2e and bench presets first" >&2; exit 1; }
done

# shellcheck source=../scripts/lib/display.sh
source scripts/lib/display.sh
root="$(mktemp -d /tmp/pellwick-table-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
  [ -n "${own_display:-}" ] && stop_virtual_display
  return 0
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  start_virtual_display
  own_display=1
fi
hz=$(getconf CLK_TCK)

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do
    echo "$p"
    descendants "$p"
  done
}
ticks_of() {  # utime + stime of the given pids, in clock ticks
  local total=0 p t
  for p in "$@"; do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
    total=$((total + t))
  done
  echo "$total"
}
# Percent of one core used by the tree under $1 over $seconds.
tree_cpu() {
  local tree t0 t1 w0 w1
  tree="$1 $(descendants "$1" | tr '\n' ' ')"
  # shellcheck disable=SC2086
  t0=$(ticks_of $tree)
  w0=$(date +%s.%N)
  sleep "$seconds"
  # shellcheck disable=SC2086
  t1=$(ticks_of $tree)
  w1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v w0="$w0" -v w1="$w1" -v hz="$hz" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (w1 - w0) }'
}

# The program's own folders; the database keeps a signed-in user with a current project.
mkdir -p "$root"/{home,data,config,cache,runtime}
chmod 700 "$root/runtime"
db="$root/data/com.morvane.pellwick/auth_v2.db"
start_program() {  # starts the program in the background; its pid in $pid
  rm -f "$root/events.log" "$root/tray.fifo"
  mkfifo "$root/tray.fifo"
  HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
  PELLWICK_TEST_EVENT_LOG="$root/events.log" PELLWICK_TEST_TRAY_FIFO="$root/tray.fifo" \
    "$program" >>"$root/stdout.txt" 2>>"$root/stderr.txt" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 150); do grep -q time-update "$root/events.log" 2>/dev/null && return 0; sleep 0.2; done
  echo "the program did not start" >&2
  exit 1
}
stop_process() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
start_anchor() {  # $1: "" or --idle
  # shellcheck disable=SC2086
  "$bench/anchor/pellwick_anchor" $1 >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
}

start_program
/usr/bin/python3 bench/lib/bench_user.py "$db"
stop_process "$pid"

echo "== whole process tree, % of one core over ${seconds} s (program: e2e build; anchor: minimal WebKitGTK page)"
for r in $(seq "$repeats"); do
  start_program
  echo start_timer >"$root/tray.fifo"
  for _ in $(seq 50); do grep -q 'timer-active true' "$root/events.log" && break; sleep 0.2; done
  grep -q 'timer-active true' "$root/events.log" || { echo "the timer did not start" >&2; exit 1; }
  sleep 5
  running=$(tree_cpu "$pid")
  echo stop_timer >"$root/tray.fifo"
  sleep 5
  stopped=$(tree_cpu "$pid")
  stop_process "$pid"
  start_anchor ""
  sleep 5
  anchor=$(tree_cpu "$pid")
  stop_process "$pid"
  start_anchor --idle
  sleep 5
  anchor_idle=$(tree_cpu "$pid")
  stop_process "$pid"
  echo "  run $r: timer running, page shown: $running %  (anchor updating once a second: $anchor %; target <= 1.5x)"
  echo "  run $r: signed in, timer stopped:  $stopped %  (idle anchor: $anchor_idle %; target <= 0.3 %)"
done

echo "== start to first painted page, ms (program signed in; anchor)"
for r in $(seq "$repeats"); do
  rm -f "$root/events.log"
  p=$(HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
      XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
      "$bench/anchor/first_paint" 20000 -- "$program" 2>/dev/null || echo "n/a")
  a=$("$bench/anchor/first_paint" 20000 -- "$bench/anchor/pellwick_anchor" 2>/dev/null || echo "n/a")
  echo "  run $r: program $p ms, anchor $a ms (target <= 1.2x)"
done

echo "== tray icon of one tick"
"$bench/tracker/tray_bench" 600 | sed 's/^/  /'
echo "== capture and idle watcher (on this display)"
"$bench/monitor/monitor_bench" "$seconds" | sed 's/^/  /'
echo "== timer tick (database part is measured with its own benchmark)"
"$bench/tracker/tracker_tick_bench" 300 10 | sed 's/^/  /'
echo "== upload run against the reference server on 127.0.0.1, beside libcurl multi (6 in flight)"
"$bench/sync/sync_upload_bench" 1600 500 "$((repeats + 1))" | sed 's/^/  /'
