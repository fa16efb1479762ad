#!/usr/bin/env bash
# The first window a person meets: a private X server (Xvfb) with a window manager (openbox) and a tray
# host (trayer), the agent started there on a first launch (a fresh data folder), twice:
# - started to pair: the pairing window must be the active window, its QR code must read back (zbarimg)
#   as the invitation the agent printed, and the permissions window must not stand in front of it;
# - started plainly with a Documents folder it cannot read (a link to itself): the permissions window
#   must come up as the active window.
# No window of the agent may hold a uniformly black (unpainted) area larger than 2% of it, and SIGTERM
# must stop the agent with status 0 each time. Exits 77 (skipped) when it cannot run.
#
#   first-window.sh <agent program> <screen_check program> <tray_host_check program>
# With QV_KEEP_SCREENSHOT set to a file name, the pictures of the screen are copied there, with "-pair"
# and "-permissions" before the extension.
set -uo pipefail

agent=${1:?usage: first-window.sh <agent program> <screen_check program>}
screen_check=${2:?usage: first-window.sh <agent program> <screen_check program> <tray_host_check program>}
tray_host_check=${3:?usage: first-window.sh <agent program> <screen_check program> <tray_host_check program>}
largest_black_share=0.02
source "$(dirname "${BASH_SOURCE[0]}")/x-desktop.sh"
phase=pair
keep() {
  [ -n "${QV_KEEP_SCREENSHOT:-}" ] && [ -f "$work/screen.png" ] &&
    cp "$work/screen.png" "${QV_KEEP_SCREENSHOT%.*}-$phase.${QV_KEEP_SCREENSHOT##*.}"
}
fail() {
  echo "FAIL: $*"
  echo "  windows of the agent, with their map state:"
  xwininfo -root -tree 2>/dev/null | grep '("quorvantel-agent"' | while read -r id rest; do
    echo "    $id $rest $(xwininfo -id "$id" 2>/dev/null | grep -o 'Map State: [A-Za-z]*')"
  done
  [ -f "$work/agent.log" ] && sed 's/^/  agent: /' "$work/agent.log"
  [ -f "$work/check.log" ] && sed 's/^/  screen: /' "$work/check.log"
  keep
  exit 1
}

need_tools Xvfb openbox trayer xwininfo xprop zbarimg
[ -x "$agent" ] || skip "no agent program at $agent"
[ -x "$screen_check" ] || skip "no screen_check program at $screen_check"

start_x_server 1280x900x24
private_home
start_window_manager
start_tray_host "$tray_host_check"

# The agent's windows on screen that a person reads, as "<id> <W>x<H>+<X>+<Y> <title>" with the
# absolute position.
agent_windows() {
  xwininfo -root -tree 2>/dev/null | grep '("quorvantel-agent"' | grep -v '(has no name)' | while read -r line; do
    local id geometry size absolute width height title
    id=$(awk '{print $1}' <<<"$line")
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    geometry=$(grep -oE '[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+ +[+-][0-9]+[+-][0-9]+' <<<"$line" | head -n 1)
    size=${geometry%% *} absolute=${geometry##* }
    width=${size%%x*} height=${size#*x} height=${height%%[+-]*}
    # The tray icon is no window a person reads.
    [ "$width" -ge 100 ] && [ "$height" -ge 100 ] || continue
    title=$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"$line")
    echo "$id ${width}x${height}${absolute} $title"
  done
}
window_titled() { agent_windows | grep " $1\$" | awk '{print $1}' | head -n 1; }
window_shown() { [ -n "$(window_titled "$1")" ]; }

# The window titled $1 must be the active one, and no window of the agent may hold an unpainted area.
check_windows() {
  local window active shown geometries=()
  # The window manager activates a window some time after it is mapped; on a busy machine, seconds.
  is_active() {
    window=$(window_titled "$1")
    active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -oE '0x[0-9a-f]+' | head -n 1)
    [ -n "$window" ] && [ -n "$active" ] && [ $((active)) -eq $((window)) ]
  }
  wait_for 200 is_active "$1" || fail "\"$1\" is not the active window ($active, it is $window)"
  mapfile -t shown < <(agent_windows)
  for window in "${shown[@]}"; do
    echo "on screen: $window"
    geometries+=("$(awk '{print $2}' <<<"$window")")
    # With the window manager's frame, the title bar must be on the screen.
    local frame_x frame_y
    frame_x=$(xwininfo -frame -id "${window%% *}" | awk '/Absolute upper-left X/ {print $NF}')
    frame_y=$(xwininfo -frame -id "${window%% *}" | awk '/Absolute upper-left Y/ {print $NF}')
    [ "$frame_x" -ge 0 ] && [ "$frame_y" -ge 0 ] || fail "the frame of \"${window#* * }\" begins off the screen ($frame_x, $frame_y)"
  done
  "$screen_check" "$work/screen.png" "$largest_black_share" "${geometries[@]}" >"$work/check.log" 2>&1 ||
    fail "a window of the agent holds an unpainted area"
  sed 's/^/  /' "$work/check.log"
  [ "${#shown[@]}" -eq 1 ] || fail "more than one window came up: ${shown[*]}"
  keep
}

# Started to pair.
"$agent" --pair </dev/null >"$work/agent.log" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")

invitation_printed() { grep -q '^invitation: ' "$work/agent.log"; }
for _ in $(seq 600); do
  invitation_printed && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended before it printed an invitation"
  sleep 0.1
done
invitation_printed || fail "no invitation was printed"
invitation=$(grep '^invitation: ' "$work/agent.log" | tail -n 1 | cut -d' ' -f2-)
wait_for 300 window_shown 'Pair a device' || fail "the pairing window did not come on screen"

# The screen is read until the QR code reads back, while the window draws itself.
decoded=""
for _ in $(seq 100); do
  "$screen_check" "$work/screen.png" 1 >/dev/null 2>"$work/check.log" || fail "no picture of the screen was taken"
  decoded=$(zbarimg --quiet --raw "$work/screen.png" 2>/dev/null | head -n 1)
  [ "$decoded" = "$invitation" ] && break
  sleep 0.1
done
[ "$decoded" = "$invitation" ] || fail "the QR code on the screen reads \"${decoded:0:60}\", not the printed invitation"
check_windows "Pair a device"
stop_agent "$agent_pid"

# Started plainly, on a first launch where a folder cannot be read.
phase=permissions
export HOME="$work/home2" XDG_DATA_HOME="$work/home2/data" XDG_CONFIG_HOME="$work/home2/config"
mkdir -m 700 -p "$HOME"
ln -s Documents "$HOME/Documents"
"$agent" </dev/null >"$work/agent.log" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
wait_for 600 window_shown 'Permissions on this computer' || fail "the permissions window did not come up"
painted() {
  "$screen_check" "$work/screen.png" "$largest_black_share" \
    "$(agent_windows | grep ' Permissions on this computer$' | awk '{print $2}')" >/dev/null 2>&1
}
# A window being drawn may be black for a moment (on a busy machine, seconds); a window never painted
# stays so.
wait_for 300 painted
check_windows "Permissions on this computer"
stop_agent "$agent_pid"
echo "the pairing window came first and in front with a QR code that reads back as the printed invitation;" \
  "the permissions window came up only for an unreadable folder; no window of the agent held an unpainted area"
