# Starts one Xvfb (on a display number no other X server uses) with openbox and a session bus of
# its own, and exports DISPLAY and DBUS_SESSION_BUS_ADDRESS. stop_virtual_display ends them.
start_virtual_display() {
  # The number is ours to choose: one whose socket file does not exist. Left to choose (a bare
  # -displayfd), Xvfb takes the first number whose abstract socket it can bind, and an X server
  # in another network namespace (the benches run in one) has its own abstract sockets, so both
  # would take the same number and the later one would replace the earlier one's socket file.
  # Xvfb refuses a number already bound in this namespace; the next one is tried then.
  local fifo num="" candidate
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  for candidate in $(seq 20 399); do
    [ -e "/tmp/.X11-unix/X$candidate" ] && continue
    Xvfb ":$candidate" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    PELLWICK_XVFB_PID=$!
    if read -r -t 20 num <"$fifo"; then break; fi
    kill "$PELLWICK_XVFB_PID" 2>/dev/null
    wait "$PELLWICK_XVFB_PID" 2>/dev/null
    num=""
  done
  rm -f "$fifo"
  if [ -z "$num" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$num"
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    PELLWICK_WM_PID=$!
  fi
  # A session bus of the display's own, even where one is set already: the programs under test
  # own names on it and start the desktop portal from it, with this display in its environment;
  # on a bus set already (a desktop's, or a second copy of the suite's) they would meet the
  # names and the portal of another display.
  if command -v dbus-launch >/dev/null; then
    unset DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
    eval "$(dbus-launch --sh-syntax)"
    PELLWICK_DBUS_PID="${DBUS_SESSION_BUS_PID:-}"
  fi
}

stop_virtual_display() {
  [ -n "${PELLWICK_WM_PID:-}" ] && kill "$PELLWICK_WM_PID" 2>/dev/null
  [ -n "${PELLWICK_DBUS_PID:-}" ] && kill "$PELLWICK_DBUS_PID" 2>/dev/null
  [ -n "${PELLWICK_XVFB_PID:-}" ] && kill "$PELLWICK_XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  return 0
}
