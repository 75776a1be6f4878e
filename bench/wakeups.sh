#!/usr/bin/env bash
# Wake-ups of the program's whole process tree, per thread, beside the anchor's: context
# switches per second (voluntary + involuntary, from /proc/PID/task/*/status) over a window,
# signed in with the timer stopped ("at rest") and with the timer running, the main page shown.
#
#   bench/wakeups.sh [seconds=20] [program=build/e2e/pellwick] [anchor=build/bench/bench/anchor/pellwick_anchor]
#
# The program must be a test build (the e2e preset: event log and tray pipe hooks). Run as root,
# it runs in its own network namespace, so the compiled-in server address answers nothing (see
# bench/lib/program.sh). Starts its own Xvfb with openbox and a session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/program.sh
bench_isolate "$0" "$@"

seconds="${1:-20}"
program="$(realpath "${2:-build/e2e/pellwick}")"
anchor="$(realpath "${3:-build/bench/bench/anchor/pellwick_anchor}")"
for f in "$program" "$anchor"; do
  [ -x "$f" ] || { echo "missing $f (build the e2e and bench presets)" >&2; exit 1; }
done
settle=5  # after a start or a change, before the window opens

bench_setup
bench_new_home program
bench_sign_in "$program"

show() {  # $1: title; $2: pid
  echo "== $1, over ${seconds} s"
  bench_proc wakeups "$2" "$seconds" | sed 's/^/  /'
}

bench_start_program "$program"
sleep "$settle"
show "program at rest (signed in, timer stopped)" "$pid"
bench_tray start_timer
sleep "$settle"
show "program, timer running" "$pid"
bench_stop "$pid"

bench_start_anchor "$anchor" --idle
sleep "$settle"
show "anchor at rest (page shown, no updates)" "$pid"
bench_stop "$pid"
bench_start_anchor "$anchor"
sleep "$settle"
show "anchor, one text updated once a second" "$pid"
bench_stop "$pid"
