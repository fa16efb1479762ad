#!/usr/bin/env bash
# The agent with its real tray icon: a private X server (Xvfb) with a tray host (trayer), the agent
# started on it with a private data folder; the icon must reach the notification area, and SIGTERM must
# stop the agent through its stop sequence with exit status 0. Exits 77 (skipped) when it cannot run.
set -uo pipefail

agent=${1:?usage: tray-smoke.sh <agent program> <tray_host_check program>}
tray_host_check=${2:?usage: tray-smoke.sh <agent program> <tray_host_check program>}
source "$(dirname "${BASH_SOURCE[0]}")/x-desktop.sh"
fail() { echo "FAIL: $*"; [ -f "$work/agent.log" ] && sed 's/^/  agent: /' "$work/agent.log"; exit 1; }

need_tools Xvfb trayer xwininfo
[ -x "$agent" ] || skip "no agent program at $agent"

start_x_server 1024x768x24
start_tray_host "$tray_host_check"

private_home
"$agent" </dev/null >"$work/agent.log" 2>&1 &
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
wait_for 100 embedded || fail "the tray host did not embed the icon"

stop_agent "$agent_pid"
grep -q "the agent stopped" "$work/agent.log" || fail "the stop sequence did not run"
echo "the tray icon was embedded by the tray host, and SIGTERM stopped the agent with status 0"
