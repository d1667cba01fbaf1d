# Sourced: start_virtual_display starts Xvfb on the first free display from
# QUORVEL_WINDOWS_DISPLAY (default 90) up, exports DISPLAY, and stops it when the script ends.
# With a window manager (openbox) when `with_window_manager` is given, so that windows get
# frames and focus as on a desktop.
start_virtual_display() {
  local number=${QUORVEL_WINDOWS_DISPLAY:-90}
  while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do
    number=$((number + 1))
  done
  Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  virtual_display_pid=$!
  export DISPLAY=:$number
  local tries=0
  until xdpyinfo >/dev/null 2>&1 || ((tries++ > 50)); do
    sleep 0.1
  done
  window_manager_pid=
  if [[ ${1:-} == with_window_manager ]]; then
    openbox >/dev/null 2>&1 &
    window_manager_pid=$!
  fi
  trap stop_virtual_display EXIT
}

stop_virtual_display() {
  # Wine's own processes for this prefix first, then the display they draw on.
  wineserver -k >/dev/null 2>&1 || true
  [[ -n ${window_manager_pid:-} ]] && kill "$window_manager_pid" 2>/dev/null
  [[ -n ${virtual_display_pid:-} ]] && kill "$virtual_display_pid" 2>/dev/null
  return 0
}
