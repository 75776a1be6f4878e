#!/usr/bin/env bash
# The whole-program rows of the README's performance table, as markdown, each beside the anchor
# (bench/anchor: a WebKitGTK program of the program's shape) measured in the same run, and, with
# --before, beside the program built from an earlier revision, also in the same run:
#
#   bench/run_table.sh [--before REV] [seconds=30] [repeats=3]
#
# - CPU (utime + stime from /proc of the whole process tree, % of one core) and wake-ups
#   (context switches per second of all its threads) over `seconds`: signed in with the timer
#   stopped ("at rest"), and with the timer running, the main page shown; the idle anchor and
#   the anchor updating its text once a second beside them.
# - Start to the page's final picture (bench/anchor/first_paint: the last change before the
#   picture stays the same for 500 ms), signed in, timer stopped; the idle anchor beside it; and
#   the installed /usr/bin/pellwick when it is installed.
# - The upload run of the real program beside libcurl (bench/upload_program.sh).
# Each repeat alternates the programs and the anchor so that all see the same load; figures are
# medians with their range over the repeats. Everything runs on the cores PELLWICK_BENCH_CPUS
# (default 0,1, through taskset) and, as root, in a network namespace of its own
# (bench/lib/program.sh), so that the compiled-in server address reaches no server.
#
# The program: PELLWICK_BENCH_PROGRAM, default build/e2e/pellwick (a test build: the event log
# and tray pipe hooks). --before REV checks REV out as a git worktree in build/before-<commit>
# and builds its e2e preset's program there (kept for the next run); the page's npm packages are
# linked from this tree's web/node_modules. Needs `./scripts/build bench` (the anchor, first_paint,
# the upload fixture and the server).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/program.sh

before_rev=""
if [ "${1:-}" = --before ]; then
  before_rev="$2"
  shift 2
fi
seconds="${1:-30}"
repeats="${2:-3}"
cpus="${PELLWICK_BENCH_CPUS:-0,1}"

# Built before entering the network namespace (npm may need its registry).
build_before() {  # $1 revision; prints the path of its program
  local commit dir
  commit=$(git rev-parse --short=12 "$1^{commit}")
  dir="build/before-$commit"
  if [ ! -d "$dir" ]; then
    git worktree add --detach "$dir" "$commit" >&2
  fi
  if [ ! -e "$dir/web/node_modules" ] && [ -d web/node_modules ]; then
    ln -s "$PWD/web/node_modules" "$dir/web/node_modules"
  fi
  (cd "$dir" && PELLWICK_SKIP_DEPS=1 ./scripts/build e2e --target pellwick \
     -j "${PELLWICK_JOBS:-3}" >&2)
  realpath "$dir/build/e2e/pellwick"
}
if [ -z "${PELLWICK_BENCH_NETNS:-}" ] && [ -n "$before_rev" ]; then
  before_program=$(build_before "$before_rev")
  export PELLWICK_BENCH_BEFORE="$before_program" PELLWICK_BENCH_BEFORE_REV="$before_rev"
fi
bench_isolate "$0" "$@"
before_program="${PELLWICK_BENCH_BEFORE:-}"
before_rev="${PELLWICK_BENCH_BEFORE_REV:-}"

program="$(realpath "${PELLWICK_BENCH_PROGRAM:-build/e2e/pellwick}")"
bench="$(realpath build/bench/bench)"
anchor="$bench/anchor/pellwick_anchor"
for f in "$program" "$anchor" "$bench/anchor/first_paint" "$bench/sync/sync_upload_fixture"; do
  [ -x "$f" ] || { echo "missing $f: build the e2e and bench presets first" >&2; exit 1; }
done
installed=""
[ -x /usr/bin/pellwick ] && installed=/usr/bin/pellwick

labels=(after)
programs=("$program")
if [ -n "$before_program" ]; then
  labels+=(before)
  programs+=("$before_program")
fi

bench_setup
settle=5  # after the program's first timer text (its page is up) or a change
# The anchor gives no sign that its page is up: as long as its start takes on a busy machine.
anchor_settle=15
results="$bench_root/results"
: >"$results"
note() { echo "$*" >>"$results"; }  # "<key> <value>" lines, gathered into rows at the end

# Signed-in homes, one per program (the installed program gets its own).
for i in "${!labels[@]}"; do
  bench_new_home "${labels[$i]}"
  bench_sign_in "${programs[$i]}" >&2
done

window() {  # $1 key prefix, $2 pid: notes "<prefix>.cpu" and "<prefix>.wake"; keeps the table
  bench_proc wakeups "$2" "$seconds" >"$bench_root/$1.threads"
  if ! kill -0 "$2" 2>/dev/null; then
    echo "  $1: the process ended inside the window (left out); its last lines:" >&2
    tail -n 5 "$bench_home/stderr.txt" "$bench_root/anchor.log" 2>/dev/null >&2 || true
    return 0
  fi
  note "$1.cpu $(awk '$1 == "cpu" { print $2 }' "$bench_root/$1.threads")"
  note "$1.wake $(awk '$1 == "total" { print $2 }' "$bench_root/$1.threads")"
}

echo "measuring: $repeats repeats of ${seconds}-second windows on cores $cpus" >&2
for r in $(seq "$repeats"); do
  for i in "${!labels[@]}"; do
    bench_home="$bench_root/${labels[$i]}"
    bench_start_program taskset -c "$cpus" "${programs[$i]}"
    sleep "$settle"
    window "${labels[$i]}.rest" "$pid"
    bench_tray start_timer
    sleep "$settle"
    window "${labels[$i]}.running" "$pid"
    bench_tray stop_timer
    bench_stop "$pid"
  done
  bench_start_anchor taskset -c "$cpus" "$anchor" --idle
  sleep "$anchor_settle"
  window anchor.rest "$pid"
  bench_stop "$pid"
  bench_start_anchor taskset -c "$cpus" "$anchor"
  sleep "$anchor_settle"
  window anchor.running "$pid"
  bench_stop "$pid"
  echo "  repeat $r of the CPU and wake-up windows done" >&2
done

first_paint() {  # $1 key; the rest: the program and its arguments, run in $bench_home
  local key="$1" out
  shift
  if out=$(bench_env taskset -c "$cpus" "$bench/anchor/first_paint" 60000 -- "$@" \
             2>"$bench_root/first_paint.err"); then
    note "$key.final $(cut -d' ' -f2 <<<"$out")"
    note "$key.first $(cut -d' ' -f1 <<<"$out")"
  else
    echo "  $key: $(tail -n 5 "$bench_root/first_paint.err")" >&2
  fi
}
if [ -n "$installed" ]; then
  bench_new_home installed
  # Its first start makes the database; the bench user is then written into it.
  bench_env "$bench/anchor/first_paint" 30000 -- "$installed" >/dev/null 2>&1 || true
  /usr/bin/python3 bench/lib/bench_user.py "$bench_home/data/com.morvane.pellwick/auth_v2.db"
fi
for r in $(seq "$repeats"); do
  for i in "${!labels[@]}"; do
    bench_home="$bench_root/${labels[$i]}"
    first_paint "${labels[$i]}.start" "${programs[$i]}"
  done
  if [ -n "$installed" ]; then
    bench_home="$bench_root/installed"
    first_paint installed.start "$installed"
  fi
  bench_home="$bench_root/${labels[0]}"
  first_paint anchor.start "$anchor" --idle
done

for i in "${!labels[@]}"; do
  echo "  upload run of the ${labels[$i]} program" >&2
  bench/upload_program.sh "${programs[$i]}" "$repeats" >"$bench_root/upload.${labels[$i]}" ||
    echo "  the upload run of ${labels[$i]} failed" >&2
  sed 's/^/    /' "$bench_root/upload.${labels[$i]}" >&2
  awk '$1 == "result" { print "upload.s " $2; print "upload.curl " $3; print "upload.ratio " $4;
                        print "upload.peak " $5; print "upload.above " $6; print "upload.own " $7 }' "$bench_root/upload.${labels[$i]}" |
    sed "s/^upload/${labels[$i]}.upload/" >>"$results"
done

# ---- the table
values() { awk -v k="$1" '$1 == k { print $2 }' "$results"; }
stats() {  # median (min to max) of the values of key $1, with $2 decimals and unit $3
  values "$1" | sort -g | awk -v d="$2" -v u="$3" '{ v[NR] = $1 } END {
    if (NR == 0) { printf "n/a"; exit }
    f = "%." d "f"
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f "%s", m, u
    if (NR > 1) printf " (" f " to " f ")", v[1], v[NR] }'
}
median() { values "$1" | sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) exit; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() {  # median of $1 over median of $2, as "1.23x"
  local a b
  a=$(median "$1")
  b=$(median "$2")
  if [ -n "$a" ] && [ -n "$b" ]; then
    awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2fx", a / b }'
  fi
}
row() {  # figure, key of the program's value, key of the anchor's, decimals, unit, target
  local figure="$1" key="$2" anchor_key="$3" d="$4" unit="$5" target="$6" cells ratios
  cells="$(stats "after.$key" "$d" "$unit")"
  ratios="$(ratio "after.$key" "$anchor_key")"
  if [ -n "$before_program" ]; then
    cells="$cells | $(stats "before.$key" "$d" "$unit")"
    ratios="$ratios | $(ratio "before.$key" "$anchor_key")"
  fi
  echo "| $figure | $cells | $(stats "$anchor_key" "$d" "$unit") | $ratios | $target |"
}

echo
echo "Run: $(date -u +%Y-%m-%d), $(git rev-parse --short HEAD) ${before_rev:+beside $before_rev ($(git rev-parse --short "$before_rev"))}," \
  "cores $cpus, $repeats repeats of ${seconds} s; medians (range)."
echo
if [ -n "$before_program" ]; then
  echo "| figure | after | before | anchor | ratio after | ratio before | target |"
  echo "|---|---|---|---|---|---|---|"
else
  echo "| figure | program | anchor | ratio | target |"
  echo "|---|---|---|---|---|"
fi
row "CPU, timer running, main page shown (% of one core)" running.cpu anchor.running.cpu 2 " %" "≤ 1.3×"
row "CPU at rest (signed in, stopped)" rest.cpu anchor.rest.cpu 2 " %" "≤ 1.3× the idle anchor"
row "wake-ups at rest (context switches/s, all threads)" rest.wake anchor.rest.wake 1 "" "≤ 2 per second"
row "wake-ups, timer running" running.wake anchor.running.wake 1 "" "≤ 2× the anchor"
row "start → the page's final picture (ms)" start.final anchor.start.final 0 "" "≤ 1.2×"
row "… of which the first painted frame (ms)" start.first anchor.start.first 0 "" ""
if [ -n "$installed" ]; then
  # The installed program has no "before" of its own: those cells stay empty.
  if [ -n "$before_program" ]; then
    echo "| start → final picture, installed \`/usr/bin/pellwick\` (ms) | $(stats installed.start.final 0 "") | | $(stats anchor.start.final 0 "") | $(ratio installed.start.final anchor.start.final) | | ≤ 1.2× |"
  else
    echo "| start → final picture, installed \`/usr/bin/pellwick\` (ms) | $(stats installed.start.final 0 "") | $(stats anchor.start.final 0 "") | $(ratio installed.start.final anchor.start.final) | ≤ 1.2× |"
  fi
fi
upload_cells() {  # $1 label
  echo "$(stats "$1.upload.s" 2 " s") vs curl $(stats "$1.upload.curl" 2 " s") ($(stats "$1.upload.ratio" 2 "×")); tree peak $(stats "$1.upload.peak" 0 " MB"), $(stats "$1.upload.above" 0 " MB") beside a run with nothing to send; program process $(stats "$1.upload.own" 1 " MB") above its own there"
}
if [ -n "$before_program" ]; then
  echo "| upload of 1,600 × 40 KB screenshots + 500 sessions, from exec | $(upload_cells after) | $(upload_cells before) | curl, same bodies | | | ≤ 1.3× curl, < 40 MB |"
else
  echo "| upload of 1,600 × 40 KB screenshots + 500 sessions, from exec | $(upload_cells after) | curl, same bodies | | ≤ 1.3× curl, < 40 MB |"
fi

echo
echo "Busiest threads of the last repeat (context switches/s):"
for key in after.rest after.running ${before_program:+before.rest before.running} anchor.rest anchor.running; do
  printf '  %-15s' "$key:"
  [ -f "$bench_root/$key.threads" ] || { echo; continue; }
  # Lines "<process> <thread name...> <n> <switches/s>"; the header, totals and notes are not.
  awk 'NR > 1 && $1 != "total" && $1 != "cpu" && $1 !~ /^\(/ && $NF ~ /^[0-9.]+$/ {
         name = $2; for (i = 3; i <= NF - 2; ++i) name = name " " $i
         printf " %s/%s %s;", $1, name, $NF }' "$bench_root/$key.threads" | cut -c1-400 |
    tr -d '\n'
  echo
done

# ---- the other rows' benchmarks, as before (their own formats; each prints its own comparison)
if [ "${PELLWICK_BENCH_WHOLE_PROGRAM_ONLY:-}" != 1 ]; then
  echo
  echo "Other rows, each from its own benchmark:"
  for command in "tracker/tray_bench 600" "monitor/monitor_bench $seconds" \
                 "tracker/tracker_tick_bench 300 10" "sync/sync_upload_bench 1600 500 $repeats"; do
    read -r binary args <<<"$command"
    echo "== $binary $args"
    if [ -x "$bench/$binary" ]; then
      # shellcheck disable=SC2086  # the arguments are words
      "$bench/$binary" $args 2>&1 | sed 's/^/  /' || echo "  (failed)"
    else
      echo "  (not built)"
    fi
  done
fi
