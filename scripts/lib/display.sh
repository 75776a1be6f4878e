# Starts one Xvfb (display number chosen by Xvfb itself) with openbox and a session bus of its
# own, and exports DISPLAY and DBUS_SESSION_BUS_ADDRESS. stop_virtual_display ends them.
start_virtual_display() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  PELLWICK_XVFB_PID=$!
  local num
  if ! read -r -t 20 num <"$fifo"; then
    echo "Xvfb did not start" >&2
    rm -f "$fifo"
    return 1
  fi
  rm -f "$fifo"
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
