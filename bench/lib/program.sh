# shellcheck shell=bash
# Starting and stopping the real program and the anchor for the whole-program benchmarks.
# Sourced by bench/wakeups.sh and bench/run_table.sh; bash only.
#
#   bench_isolate "$0" "$@"   first line of a script: when run as root, runs the script again
#                             in its own network namespace (only its own loopback, nothing
#                             listening), so that the program's compiled-in server address
#                             reaches no server of anyone else and no port can collide; the
#                             reference server, where a bench needs one, runs inside it too
#   bench_setup               a temporary folder ($bench_root), own display when none is set
#                             (Xvfb, openbox, session bus) and cleanup at exit
#   bench_new_home NAME       the program's folders under $bench_root/NAME; sets $bench_home
#   bench_start_program PROG [ARGS]  starts PROG (or e.g. taskset running it) with the test
#                             hooks in $bench_home, waits
#                             for the page's first timer text; its pid in $pid
#   bench_sign_in PROG        starts PROG once in $bench_home, writes the bench user (with a
#                             current project) into its database and stops it
#   bench_tray ITEM           chooses a tray item (start_timer, stop_timer) in the running PROG
#   bench_start_anchor COMMAND...   the anchor (or taskset running it); its pid in $pid
#   bench_stop PID            SIGTERM, then SIGKILL after 5 s
#
# The program must be a test build (PELLWICK_AUTOMATION: the event log and tray pipe hooks).
# Without root, nothing is isolated: the program's server address must then be one where
# nothing listens (a server would refuse the bench user's made-up token and sign it out).

bench_lib_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

bench_isolate() {
  local script="$1"
  shift
  if [ "$(id -u)" = 0 ] && [ -z "${PELLWICK_BENCH_NETNS:-}" ] && command -v unshare >/dev/null; then
    # The outer display and session bus may listen on abstract sockets, which belong to the
    # network namespace: the script starts its own inside.
    # shellcheck disable=SC2016  # expanded by the inner shell
    exec env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY PELLWICK_BENCH_NETNS=1 \
      unshare --net -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$script" "$@"
  fi
}

bench_pids=()
bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${bench_root:-}" ] && rm -rf "$bench_root"
  [ -n "${bench_own_display:-}" ] && stop_virtual_display
  return 0
}

bench_setup() {
  # shellcheck source=../../scripts/lib/display.sh
  source "$bench_lib_dir/../../scripts/lib/display.sh"
  bench_root="$(mktemp -d /tmp/pellwick-bench-XXXXXX)"
  trap bench_cleanup EXIT
  if [ -z "${DISPLAY:-}" ]; then
    start_virtual_display
    bench_own_display=1
  fi
}

bench_new_home() {
  bench_home="$bench_root/$1"
  mkdir -p "$bench_home"/{home,data,config,cache,runtime}
  chmod 700 "$bench_home/runtime"
}

# The program's folders in $bench_home, as environment assignments.
bench_env_of_home() {
  bench_env_vars=(HOME="$bench_home/home" XDG_DATA_HOME="$bench_home/data"
                  XDG_CONFIG_HOME="$bench_home/config" XDG_CACHE_HOME="$bench_home/cache"
                  XDG_RUNTIME_DIR="$bench_home/runtime")
}

# Runs a command in the foreground with the program's folders of $bench_home.
bench_env() {
  bench_env_of_home
  env "${bench_env_vars[@]}" "$@"
}

bench_start_program() {
  local program="$1"
  shift
  rm -f "$bench_home/events.log" "$bench_home/tray.fifo"
  bench_env_of_home
  mkfifo "$bench_home/tray.fifo"
  # env itself, not a shell function: $! must be the program's own pid (env execs it).
  env "${bench_env_vars[@]}" PELLWICK_TEST_EVENT_LOG="$bench_home/events.log" \
    PELLWICK_TEST_TRAY_FIFO="$bench_home/tray.fifo" \
    "$program" "$@" >>"$bench_home/stdout.txt" 2>>"$bench_home/stderr.txt" &
  pid=$!
  bench_pids+=("$pid")
  local _
  for _ in $(seq 300); do
    grep -q time-update "$bench_home/events.log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "the program did not start; its last lines:" >&2
  tail -n 20 "$bench_home/stdout.txt" "$bench_home/stderr.txt" >&2
  return 1
}

bench_stop() {
  kill -TERM "$1" 2>/dev/null || true
  local _
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

bench_sign_in() {
  bench_start_program "$1" || return 1
  /usr/bin/python3 "$bench_lib_dir/bench_user.py" \
    "$bench_home/data/com.morvane.pellwick/auth_v2.db"
  bench_stop "$pid"
}

bench_tray() {
  local want
  case "$1" in
    start_timer) want='timer-active true' ;;
    stop_timer) want='timer-active false' ;;
    *) want='' ;;
  esac
  local before=0
  [ -n "$want" ] && before=$(grep -c "$want" "$bench_home/events.log" || true)
  echo "$1" >"$bench_home/tray.fifo"
  [ -z "$want" ] && return 0
  local _
  for _ in $(seq 100); do
    [ "$(grep -c "$want" "$bench_home/events.log" || true)" -gt "$before" ] && return 0
    sleep 0.1
  done
  echo "the program did not answer $1" >&2
  return 1
}

bench_start_anchor() {
  "$@" >>"$bench_root/anchor.log" 2>&1 &
  pid=$!
  bench_pids+=("$pid")
}

bench_proc() {
  /usr/bin/python3 "$bench_lib_dir/proc_tree.py" "$@"
}
