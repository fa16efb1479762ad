#!/usr/bin/env bash
# The settings window on a private X server (Xvfb) with a window manager (openbox): the agent composed in
# a private home, each of the nine sections captured from the screen, at least 820×480 and painted, and
# saved as PNG pictures in the test's output folder. Exits 77 (skipped) when it cannot run.
#
#   settings-screens.sh <settings_capture program> <folder for the pictures>
set -uo pipefail

capture=${1:?usage: settings-screens.sh <settings_capture program> <folder>}
folder=${2:?usage: settings-screens.sh <settings_capture program> <folder>}
source "$(dirname "${BASH_SOURCE[0]}")/x-desktop.sh"

need_tools Xvfb openbox xprop
[ -x "$capture" ] || skip "no settings_capture program at $capture"
start_x_server 1280x900x24
private_home
start_window_manager
rm -rf "$folder"
mkdir -p "$folder"
export QT_QPA_PLATFORM=xcb
if "$capture" "$folder"; then
  echo "PASS: nine sections captured in $folder"
  exit 0
fi
echo "FAIL: a section was not captured whole"
exit 1
