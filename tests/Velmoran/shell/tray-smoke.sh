#!/usr/bin/env bash
# The agent with its real tray icon: a private X server (Xvfb) with a tray host (trayer), the agent
# started on it with a private data folder; the icon must reach the notification area, and SIGTERM must
# stop the agent through its stop sequence with exit status 0. Exits 77 (skipped) when it cannot run.
set -uo pipefail

agent=${1:?usage: tray-smoke.sh <agent program>}
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; [ -f "$work/agent.log" ] && sed 's/^/  agent: /' "$work/agent.log"; exit 1; }

for tool in Xvfb trayer xwininfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done
[ -x "$agent" ] || skip "no agent program at $agent"

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-tray-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb did not start: $(head -c 300 "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break; sleep 0.1; done
xwininfo -root -tree 2>/dev/null | grep -q '"panel"' || skip "the tray host did not come up: $(head -c 300 "$work/trayer.log")"
sleep 0.5

# No session bus: Qt then uses the X11 system tray, the one trayer hosts.
mkdir -m 700 -p "$work/home" "$work/runtime"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_RUNTIME_DIR="$work/runtime" "$agent" </dev/null >"$work/agent.log" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")

for _ in $(seq 300); do
  grep -q "tray: the icon is in the notification area" "$work/agent.log" && grep -q "ready, port" "$work/agent.log" && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended before its tray icon was shown"
  sleep 0.1
done
grep -q "tray: the icon is in the notification area" "$work/agent.log" || fail "the tray icon was not shown"
grep -q "ready, port" "$work/agent.log" || fail "the agent did not become ready"
# The host embeds the icon's window in its panel.
embedded() { xwininfo -root -tree 2>/dev/null | grep -A 20 '"panel"' | grep -q '("quorvantel-agent"'; }
for _ in $(seq 100); do embedded && break; sleep 0.1; done
embedded || fail "the tray host did not embed the icon"

kill -TERM "$agent_pid"
for _ in $(seq 300); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$agent_pid" 2>/dev/null && fail "SIGTERM did not stop the agent"
wait "$agent_pid"
status=$?
[ "$status" -eq 0 ] || fail "the agent ended with status $status after SIGTERM"
grep -q "the agent stopped" "$work/agent.log" || fail "the stop sequence did not run"
echo "the tray icon was embedded by the tray host, and SIGTERM stopped the agent with status 0"
