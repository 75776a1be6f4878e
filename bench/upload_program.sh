#!/usr/bin/env bash
# The real program's upload run, from exec until the reference server has stored the last item,
# beside plain libcurl sending the same bodies in the same run (ratio of the times), and the
# peak resident memory of the program's whole process tree.
#
#   bench/upload_program.sh [program=build/e2e/pellwick] [repeats=3] [screenshots=1600] [sessions=500]
#
# The program starts signed in, with the pending work in its database: it sends pending work at
# once when it starts (no hook needed). The reference server runs on the address compiled into
# the program, with a fresh database each run; run as root, everything runs in a network
# namespace of its own, so that address is free whatever else runs on the machine (see
# bench/lib/program.sh). Without root the address's port must be free. Memory: the tree's peak
# resident memory over the first 20 s from exec (or until 3 s after the last item), beside the
# same of a run with one session and no screenshot; and the same for the program's own process
# (where the uploads run: the web processes' share scatters by a hundred MB from run to run).
#
# Needs `./scripts/build bench` (the fixture tool and the server); any build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/program.sh
bench_isolate "$0" "$@"

program="$(realpath "${1:-build/e2e/pellwick}")"
repeats="${2:-3}"
screenshots="${3:-1600}"
sessions="${4:-500}"
fixture="$(realpath build/bench/bench/sync/sync_upload_fixture)"
server="$(realpath "${PELLWICK_BENCH_SERVER:-build/bench/pellwick-server}")"
for f in "$program" "$fixture" "$server"; do
  [ -x "$f" ] || { echo "missing $f (build the bench preset, and the program)" >&2; exit 1; }
done
# The compiled-in server address: PELLWICK_BENCH_SERVER_URL, else the one in the program's build
# folder's cache, else the packages' default.
url="${PELLWICK_BENCH_SERVER_URL:-}"
cache="$(dirname "$program")/CMakeCache.txt"
if [ -z "$url" ] && [ -f "$cache" ]; then
  url=$(sed -n 's/^PELLWICK_SERVER_URL:STRING=//p' "$cache")
fi
url="${url:-http://127.0.0.1:8787/v1}"
case "$url" in
  http://127.0.0.1:*/v1 | http://localhost:*/v1) ;;
  *) echo "the program's server address $url is not a loopback one with a port" >&2; exit 1 ;;
esac
port=$(sed -E 's|^http://[^:/]+:([0-9]+)/v1$|\1|' <<<"$url")
if [ -z "${PELLWICK_BENCH_NETNS:-}" ] &&
   ! python3 -c "import socket,sys; s=socket.socket(); s.bind(('127.0.0.1', $port))" 2>/dev/null; then
  echo "port $port of $url is taken (run as root to isolate the bench)" >&2
  exit 1
fi

bench_setup
password=bench-password
watch=20  # seconds from exec over which both runs' peak memory is taken

server_pid=
start_server() {  # a fresh server with the demo account, on the program's address
  local dir="$bench_root/server"
  [ -n "$server_pid" ] && bench_stop "$server_pid"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf '%s\n' "$password" | "$server" seed-demo --db "$dir/server.db" >/dev/null
  "$server" serve --db "$dir/server.db" --listen "127.0.0.1:$port" --quiet \
    >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
  server_pid=$!
  bench_pids+=("$server_pid")
  local _
  for _ in $(seq 100); do
    [ -s "$dir/stdout.txt" ] && return 0
    sleep 0.1
  done
  echo "the server did not start: $(cat "$dir/stderr.txt")" >&2
  exit 1
}

# Each run writes its figures to $bench_root/run.txt (not through a pipe: the server it starts
# must stay known to this shell, which stops it before the next).
program_run() {  # $1 screenshots, $2 sessions; upload_watch.py's line
  start_server
  bench_new_home "upload-$RANDOM"
  mkdir -p "$bench_home/data/com.morvane.pellwick"
  printf '%s\n' "$password" | bench_env "$fixture" prepare "$url" \
    "$bench_home/data/com.morvane.pellwick/auth_v2.db" "$1" "$2"
  bench_env python3 bench/lib/upload_watch.py "$bench_root/server/server.db" "$2" "$1" 300 \
    "$watch" -- "$program" >"$bench_home/watch.txt" 2>"$bench_home/stderr.txt" </dev/null ||
    { echo "the program's run failed: $(tail -n 5 "$bench_home/stderr.txt")" >&2; exit 1; }
  cp "$bench_home/watch.txt" "$bench_root/run.txt"
}

curl_run() {  # "<s> <CPU s>"
  start_server
  printf '%s\n' "$password" | "$fixture" curl "$url" "$screenshots" "$sessions" >"$bench_root/run.txt"
}

echo "== upload of $screenshots x 40 KB screenshots + $sessions sessions, the program from exec" \
  "until the server holds the last item; libcurl multi (6 in flight, bodies built beforehand)"
program_run 0 1
read -r _ idle_kb _ _ idle_own_kb <"$bench_root/run.txt"
ratios=()
results="$bench_root/upload-results"
: >"$results"
for r in $(seq "$repeats"); do
  program_run "$screenshots" "$sessions"
  read -r seconds peak_kb _ held own_kb <"$bench_root/run.txt"
  curl_run
  read -r curl_seconds curl_cpu <"$bench_root/run.txt"
  ratio=$(awk -v a="$seconds" -v b="$curl_seconds" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  awk -v s="$seconds" -v c="$curl_seconds" -v q="$ratio" -v p="$peak_kb" -v i="$idle_kb" \
      -v o="$own_kb" -v io="$idle_own_kb" \
    'BEGIN { printf "%s %s %s %.1f %.1f %.1f\n", s, c, q, p / 1024, (p - i) / 1024, (o - io) / 1024 }' \
    >>"$results"
  awk -v r="$r" -v s="$seconds" -v p="$peak_kb" -v i="$idle_kb" -v o="$own_kb" -v io="$idle_own_kb" \
      -v c="$curl_seconds" -v cc="$curl_cpu" -v q="$ratio" -v h="$held" 'BEGIN {
    printf "  run %d: program %.2f s%s | curl %.2f s (CPU %.2f s) | ratio %s\n", r, s,
      (h > 0 ? sprintf(", %d HELD BACK", h) : ""), c, cc, q
    printf "         memory: tree peak %.1f MB (%+.1f MB beside a run with nothing to send: %.1f MB);" \
      " the program process %.1f MB (%+.1f MB beside %.1f MB)\n",
      p / 1024, (p - i) / 1024, i / 1024, o / 1024, (o - io) / 1024, io / 1024 }'
done
printf '%s\n' "${ratios[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { printf "  ratio median %s (range %s to %s)\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
# One line per run for bench/run_table.sh: seconds, curl's seconds, ratio, the tree's peak MB,
# the same above the run with nothing to send, the program process's peak above its own there.
sed 's/^/result /' "$results"
