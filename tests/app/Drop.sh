#!/bin/bash
# Starts a real X server (Xvfb) with the openbox window manager and runs the drop tests on it: the
# test program drags files onto the window of the probe program with XDND.
#
#   Drop.sh DROP-TESTS PROBE
#
# Exits 77 (skipped) when a tool is missing. With TARNWICK_SCREENSHOTS set to a folder, the tests
# save a picture of the screen there while the box of a dropped level is up.
set -uo pipefail

Tests=$(realpath "$1")
Probe=$(realpath "$2")

for Tool in Xvfb openbox xprop; do
  if ! command -v "$Tool" >/dev/null 2>&1; then
    echo "skipped: $Tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

Work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-drop.XXXXXX")
Started=()

CleanUp() {
  local Pid
  for ((i = ${#Started[@]} - 1; i >= 0; i--)); do
    Pid=${Started[i]}
    kill "$Pid" 2>/dev/null && wait "$Pid" 2>/dev/null
  done
  rm -rf "$Work"
}
trap CleanUp EXIT

# WaitFor SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, failing after SECONDS.
WaitFor() {
  local Seconds=$1 What=$2
  shift 2
  local Deadline=$((SECONDS + Seconds))
  until "$@"; do
    if ((SECONDS >= Deadline)); then
      echo "FAIL: timed out after ${Seconds}s waiting for $What" >&2
      exit 1
    fi
    sleep 0.2
  done
}

# The X server on a display number of its own choosing, and the window manager.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$Work/display" 2>"$Work/xvfb.log" &
Started+=($!)
WaitFor 30 "Xvfb to start" test -s "$Work/display"
export DISPLAY=":$(head -n 1 "$Work/display")"
openbox --sm-disable >"$Work/openbox.log" 2>&1 &
Started+=($!)
WaitFor 30 "openbox to manage the screen" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

QT_QPA_PLATFORM=xcb "$Tests" "$Probe"
