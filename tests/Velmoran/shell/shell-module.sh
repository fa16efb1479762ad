#!/usr/bin/env bash
# The desktop shell's module as the program loads it: on a display (Qt's offscreen platform) the agent in
# the build folder loads the module beside it and runs the desktop, not the headless front end; a copy
# of the program without the module says why it cannot load it and runs headless. Both stop with status
# 0 on SIGTERM. Exits 77 (skipped) when it cannot run.
set -uo pipefail

agent=${1:?usage: shell-module.sh <agent program> <holder program>}
holder=${2:?usage: shell-module.sh <agent program> <holder program>}
source "$(dirname "${BASH_SOURCE[0]}")/x-desktop.sh"
log=""
fail() { echo "FAIL: $*"; [ -n "$log" ] && [ -f "$log" ] && sed 's/^/  agent: /' "$log"; exit 1; }

[ -x "$agent" ] || skip "no agent program at $agent"

# Starts the program on the offscreen display with a fresh private home until it is ready.
start() {
  local program=$1 name=$2
  rm -rf "$work/home" "$work/runtime"
  private_home
  export QT_QPA_PLATFORM=offscreen
  log="$work/$name.log"
  "$program" </dev/null >"$log" 2>&1 &
  agent_pid=$!
  pids+=("$agent_pid")
  ready() { grep -q "ready, port" "$log"; }
  wait_for 300 ready || fail "$name: the agent did not become ready"
}

start "$agent" desktop
grep -q "cannot be loaded" "$log" && fail "desktop: the module beside the program did not load"
grep -q "without a display" "$log" && fail "desktop: the headless front end ran instead of the desktop"
stop_agent "$agent_pid"

mkdir -p "$work/bin"
# A link where the folders share a file system: a sanitizer build's program is large.
for program in "$agent" "$holder"; do
  ln "$program" "$work/bin/" 2>/dev/null || cp "$program" "$work/bin/" || fail "cannot copy $program"
done
start "$work/bin/$(basename "$agent")" missing
expected="the desktop shell cannot be loaded (no module at $work/bin/quorvantel-desktop-shell.so): running without the desktop shell"
grep -qF "$expected" "$log" || fail "missing: the agent did not say why it runs without the desktop shell"
grep -q "without a display" "$log" || fail "missing: the headless front end did not run"
stop_agent "$agent_pid"
echo "the program loads the shell's module beside it, and without it runs headless and says why"
