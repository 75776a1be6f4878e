#!/usr/bin/env bash
# The whole screenshot's CPU on Wayland beside X11, in one run: starts Xvfb, a headless sway and
# a headless GNOME Shell session (the scripts of tests/support/), grants the portal's
# screenshot permission in that session's store, and runs `monitor_bench 0 <runs> wayland`.
#
#   bench/wayland_capture.sh [runs=15]      (after ./scripts/build release)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-15}"
bench="${PELLWICK_MONITOR_BENCH:-build/release/bench/monitor/monitor_bench}"
work=$(mktemp -d)
sway_dir="$work/sway"
gnome_dir="$work/gnome"
# sway runs as its own user, which must reach its directory.
chmod 0711 "$work"
mkdir -m 0700 "$sway_dir" "$gnome_dir"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  stop_virtual_display
  rm -rf "$work"
}
source scripts/lib/display.sh
trap cleanup EXIT
start_virtual_display

setsid tests/support/headless-sway "$sway_dir" >"$work/sway.log" 2>&1 &
pids+=($!)
setsid tests/support/headless-gnome "$gnome_dir" >"$work/gnome.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 1200); do
  [ -e "$gnome_dir/ready" ] && compgen -G "$sway_dir/wayland-?" >/dev/null && break
  sleep 0.1
done
socket=$(compgen -G "$sway_dir/wayland-?" | head -1)
bus="unix:path=$gnome_dir/session_bus"
DBUS_SESSION_BUS_ADDRESS="$bus" gdbus call --session \
  --dest org.freedesktop.impl.portal.PermissionStore \
  --object-path /org/freedesktop/impl/portal/PermissionStore \
  --method org.freedesktop.impl.portal.PermissionStore.SetPermission \
  screenshot true screenshot '' "['yes']" >/dev/null
WAYLAND_DISPLAY="$socket" DBUS_SESSION_BUS_ADDRESS="$bus" PELLWICK_BENCH_PORTAL=1 \
  "$bench" 0 "$runs" wayland
