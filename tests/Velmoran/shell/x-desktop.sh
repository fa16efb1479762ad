# Sourced by the shell's desktop tests: a private X server (Xvfb) with a tray host (trayer) and, when
# asked, a window manager (openbox), all ended with the test, in a private work folder `$work`. Each
# step exits 77 (skipped) when it cannot run here; `pids` holds what the cleanup stops.
skip() { echo "SKIP: $*"; exit 77; }

need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
  done
}

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-desktop-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to `tenths` tenths of a second for the command to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

# Xvfb picks a free display and writes its number to the descriptor.
start_x_server() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 300 test -s "$work/display" || skip "Xvfb did not start: $(head -c 300 "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
}

start_window_manager() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_for 300 wm_running || skip "openbox did not start: $(head -c 300 "$work/openbox.log")"
}

# The tray host is up once it owns the notification area (`tray_host_check`, the test's helper program),
# the same question the agent asks when it starts.
start_tray_host() {
  local tray_host_check=$1
  [ -x "$tray_host_check" ] || skip "no tray_host_check program at $tray_host_check"
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 300 "$tray_host_check" || skip "the tray host did not come up: $(head -c 300 "$work/trayer.log")"
}

# A private home, data and runtime folder for the agent, and no session bus: Qt then uses the X11
# system tray, the one trayer hosts.
private_home() {
  mkdir -m 700 -p "$work/home" "$work/runtime"
  export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
  export XDG_RUNTIME_DIR="$work/runtime"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
}

# SIGTERM must stop the agent with status 0; `fail` is the calling test's.
stop_agent() {
  local pid=$1 status
  kill -TERM "$pid"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not stop the agent"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "the agent ended with status $status after SIGTERM"
}
