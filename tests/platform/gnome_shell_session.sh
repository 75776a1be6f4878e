#!/usr/bin/env bash
# Runs a test program inside a headless GNOME Shell (Wayland, with XWayland) of its own:
#   gnome_shell_session.sh EXTENSION_DIR TEST_PROGRAM [ARGS...]
# As root: makes an unprivileged user for the session, a private system bus, a runtime folder,
# installs and enables the extension EXTENSION_DIR for that user, starts
# `gnome-shell --headless --wayland --virtual-monitor 1920x1080` in a session bus of its own,
# and runs a copy of TEST_PROGRAM there as that user with WAYLAND_DISPLAY and the XWayland
# DISPLAY set. Exits with the program's status; 77 (skipped) when it cannot run here, which
# under CI=true is a failure.
set -euo pipefail

extension_dir=$1
program=$2
shift 2
user=pellwick-gnome-test

skip() {
  echo "skipped: $*" >&2
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
}

[ "$(id -u)" = 0 ] || skip "needs root to make the session's user"
command -v gnome-shell >/dev/null || skip "gnome-shell is not installed"

"$(dirname "$0")/../support/test-user" "$user" --create-home --shell /bin/bash

work=$(mktemp -d /tmp/pellwick-gnome.XXXXXX)
# The session's home is this run's own, not the user's: the extension and the settings written
# below would otherwise be shared with (and removed under) a session of another copy of the
# suite running as the same user.
home="$work/home"
system_bus_pid=""
session_pid=""
cleanup() {
  # The session runs in a process group of its own: ending it ends the Shell and its helpers.
  if [ -n "$session_pid" ]; then kill -- "-$session_pid" 2>/dev/null || true; fi
  if [ -n "$system_bus_pid" ]; then kill "$system_bus_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
chmod 755 "$work"
install -d -o "$user" -m 700 "$work/runtime" "$home"
install -m 755 "$program" "$work/test-program"

# XWayland puts its socket here; Mutter refuses a folder it cannot write to.
if [ ! -d /tmp/.X11-unix ]; then install -d -m 1777 /tmp/.X11-unix; fi

# The Shell asks the system bus for accounts, power and the like; a private bus lets it start.
cat >"$work/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/system.conf" --fork --print-pid=3 3>"$work/system_bus.pid"
system_bus_pid=$(cat "$work/system_bus.pid")

extensions="$home/.local/share/gnome-shell/extensions"
uuid=$(basename "$extension_dir")
rm -rf "${extensions:?}/$uuid"
install -d -o "$user" "$home/.local" "$home/.local/share" "$home/.local/share/gnome-shell" \
  "$extensions"
cp -r "$extension_dir" "$extensions/$uuid"
chown -R "$user:" "$extensions/$uuid"

cat >"$work/session.sh" <<'INNER'
set -euo pipefail
work=$1
uuid=$2
shift 2
gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell enabled-extensions "['$uuid']"
gsettings set org.gnome.shell disabled-extensions "[]"
shell=""
stop_shell() {
  [ -n "$shell" ] || return 0
  kill "$shell" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$shell" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$shell" 2>/dev/null || true
  wait "$shell" 2>/dev/null || true
  shell=""
}
trap stop_shell EXIT

# Starts the Shell and waits until its Wayland display, its X display (XWayland answering a
# client) and the D-Bus names the tests use are up. Fails when XWayland does not answer within
# a minute: XWayland (22.1) can spin for ever in its own start-up, waiting on the compositor's
# outputs, and then never accepts a client.
start_shell() {
  rm -f "$work"/runtime/.mutter-Xwaylandauth.*
  gnome-shell --headless --wayland --virtual-monitor 1920x1080 >"$work/runtime/shell.log" 2>&1 &
  shell=$!
  # The Shell names its displays in its log once both are up.
  until grep -q "Using public X11 display" "$work/runtime/shell.log"; do
    if ! kill -0 "$shell" 2>/dev/null; then cat "$work/runtime/shell.log" >&2; exit 1; fi
    sleep 0.2
  done
  for name in org.gnome.Shell org.gnome.Mutter.IdleMonitor org.gnome.Mutter.RemoteDesktop; do
    gdbus wait --session --timeout 600 "$name"
  done
  x_display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$work/runtime/shell.log")
  wayland_display=$(sed -n "s/.*Using Wayland display name '\([^']*\)'.*/\1/p" \
    "$work/runtime/shell.log")
  # X clients need the cookie Mutter gave XWayland.
  x_authority=$(ls "$work"/runtime/.mutter-Xwaylandauth.* | head -n 1)
  DISPLAY=$x_display XAUTHORITY=$x_authority timeout -k 5 60 xdpyinfo >/dev/null 2>&1
}

# A stuck XWayland is the platform's, not the tests': the Shell is started again (and says so),
# at most three times.
for attempt in 1 2 3; do
  if start_shell; then break; fi
  echo "XWayland did not answer within 60 s (start $attempt of 3); the Shell's log:" >&2
  tail -n 20 "$work/runtime/shell.log" >&2
  stop_shell
  if [ "$attempt" = 3 ]; then exit 1; fi
done
status=0
# Ended well before CTest's own limit, so that a hang still shows the Shell's log.
DISPLAY=$x_display XAUTHORITY=$x_authority WAYLAND_DISPLAY=$wayland_display \
  timeout -k 10 720 "$work/test-program" "$@" || status=$?
if [ "$status" != 0 ]; then tail -n 40 "$work/runtime/shell.log" >&2; fi
exit "$status"
INNER

# Mutter starts XWayland with itself only outside a systemd user unit; inside one (as where a CI
# job runs under user@.service) it waits for the first X client and then asks the user's systemd
# for the X11 services' target, which this private session has not, so that X clients hang. A
# cgroup namespace of its own makes the session's cgroup its root.
cgroup_namespace=()
if unshare --cgroup true 2>/dev/null; then cgroup_namespace=(unshare --cgroup); fi

cd "$work"
setsid "${cgroup_namespace[@]}" runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
  LANG=C.UTF-8 CI="${CI:-}" XDG_RUNTIME_DIR="$work/runtime" XDG_SESSION_TYPE=wayland \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  dbus-run-session -- bash "$work/session.sh" "$work" "$uuid" "$@" &
session_pid=$!
status=0
wait "$session_pid" || status=$?
exit "$status"
