#!/bin/bash
# Drives the real desktop program on a real X server with real input events: Xvfb, the openbox
# window manager (so that closing a window is what a user does) and xdotool.
#
#   EndToEnd.sh TARNWICK MAKE-LEVELS
#
# Run 1 unpacks a valid level through the dialog, finds the four files and the success box, dismisses
# it and closes the window. Run 2 picks a corrupt level, answers the error report with OK, picks it
# again and answers with Cancel. Run 3 closes the error report from its frame. Every run must end
# with exit status 0. Exits 77 (skipped) when a tool is missing. With TARNWICK_SCREENSHOTS set to a
# folder, it saves pictures of the window and of the error report there.
set -uo pipefail

Here=$(dirname "$(realpath "$0")")
Program=$(realpath "$1")
MakeLevels=$(realpath "$2")

for Tool in Xvfb openbox xdotool xprop; do
  if ! command -v "$Tool" >/dev/null 2>&1; then
    echo "skipped: $Tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

Work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-e2e.XXXXXX")
Started=()
AppPid=

CleanUp() {
  local Pid
  [ -n "$AppPid" ] && kill "$AppPid" 2>/dev/null
  for ((i = ${#Started[@]} - 1; i >= 0; i--)); do
    Pid=${Started[i]}
    kill "$Pid" 2>/dev/null && wait "$Pid" 2>/dev/null
  done
  rm -rf "$Work"
}
trap CleanUp EXIT

Fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    echo "visible windows:" >&2
    for Id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
      echo "  $Id \"$(xdotool getwindowname "$Id" 2>/dev/null)\"" >&2
    done
  fi
  [ -f "$Work/app.log" ] && sed 's/^/  program: /' "$Work/app.log" >&2
  exit 1
}

# WaitFor SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, failing after SECONDS.
WaitFor() {
  local Seconds=$1 What=$2
  shift 2
  local Deadline=$((SECONDS + Seconds))
  until "$@"; do
    ((SECONDS < Deadline)) || Fail "timed out after ${Seconds}s waiting for $What"
    sleep 0.2
  done
}

# Prints the visible window of the program titled exactly TITLE (xdotool matches names without
# regard to case, so titles are compared here).
WindowTitled() {
  local Id
  for Id in $(xdotool search --onlyvisible --pid "$AppPid" 2>/dev/null); do
    if [ "$(xdotool getwindowname "$Id" 2>/dev/null)" = "$1" ]; then
      echo "$Id"
      return 0
    fi
  done
  return 1
}

# Sets Found to the window titled TITLE once it is up.
AwaitWindow() {
  local Deadline=$((SECONDS + 60))
  until Found=$(WindowTitled "$1"); do
    ((SECONDS < Deadline)) || Fail "no window titled \"$1\" came up"
    HasEnded && Fail "the program ended while waiting for \"$1\""
    sleep 0.2
  done
}

IsShown() { xdotool search --onlyvisible --pid "$AppPid" 2>/dev/null | grep -qx "$1"; }
IsGone() { ! IsShown "$1"; }

# True once the program has ended (it stays a zombie until it is waited for).
HasEnded() {
  local State=
  [ -r "/proc/$AppPid/stat" ] && read -r _ _ State _ <"/proc/$AppPid/stat"
  [ -z "$State" ] || [ "$State" = Z ]
}

# Waits until the program has ended and checks that its exit status is 0.
AwaitExit() {
  local Status
  WaitFor 60 "the program to end" HasEnded
  wait "$AppPid"
  Status=$?
  AppPid=
  [ "$Status" -eq 0 ] || Fail "the program ended with status $Status, expected 0"
}

# Saves a picture of window Id with its frame as NAME.png in TARNWICK_SCREENSHOTS, when that is set.
Screenshot() {
  [ -n "${TARNWICK_SCREENSHOTS:-}" ] || return 0
  command -v xwd >/dev/null && command -v xwininfo >/dev/null && command -v convert >/dev/null ||
    return 0
  local Info X Y W H Left=0 Right=0 Top=0 Bottom=0 Extents
  Info=$(xwininfo -id "$1")
  X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$Info")
  Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$Info")
  W=$(sed -n 's/.*Width: *//p' <<<"$Info")
  H=$(sed -n 's/.*Height: *//p' <<<"$Info")
  Extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = //p')
  [ -n "$Extents" ] && IFS=', ' read -r Left Right Top Bottom <<<"$Extents"
  mkdir -p "$TARNWICK_SCREENSHOTS"
  xwd -silent -root | convert xwd:- -crop "$((W + Left + Right))x$((H + Top + Bottom))+$((X - Left))+$((Y - Top))" \
    +repage "$TARNWICK_SCREENSHOTS/$2.png"
}

StartProgram() {
  QT_QPA_PLATFORM=xcb LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$Here/lsan.supp" \
    "$Program" >"$Work/app.log" 2>&1 &
  AppPid=$!
  AwaitWindow "Tarnwick"
  Window=$Found
}

# Clicks the button in the middle and types Path into the dialog that comes up.
Unpack() {
  local Path=$1 Dialog
  xdotool windowactivate --sync "$Window" >/dev/null 2>&1
  xdotool mousemove --window "$Window" 196 20 click 1
  AwaitWindow "Open existing file"
  Dialog=$Found
  xdotool windowactivate --sync "$Dialog" >/dev/null 2>&1
  # The name field has the focus, and a preselected name in it is selected, so typing replaces it.
  xdotool type --delay 20 -- "$Path"
  xdotool key Return
  local Deadline=$((SECONDS + 10))
  until IsGone "$Dialog"; do
    if ((SECONDS >= Deadline)); then
      # A completion list that opened while typing takes the first Return.
      xdotool key Return
      WaitFor 20 "the dialog to close" IsGone "$Dialog"
      break
    fi
    sleep 0.2
  done
}

ExpectEmptyTitle() {
  local Property
  Property=$(xprop -id "$1" WM_NAME)
  [[ "$Property" =~ ^WM_NAME\(STRING\)\ =\ (\"\")?$ ]] || Fail "the box's WM_NAME is: $Property"
  Property=$(xprop -id "$1" _NET_WM_NAME)
  [[ "$Property" =~ ^_NET_WM_NAME\(UTF8_STRING\)\ =\ (\"\")?$ ]] ||
    Fail "the box's _NET_WM_NAME is: $Property"
}

# The X server on a display number of its own choosing, and the window manager.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$Work/display" 2>"$Work/xvfb.log" &
Started+=($!)
WaitFor 30 "Xvfb to start" test -s "$Work/display"
export DISPLAY=":$(head -n 1 "$Work/display")"
openbox --sm-disable >"$Work/openbox.log" 2>&1 &
Started+=($!)
WaitFor 30 "openbox to manage the screen" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

mkdir "$Work/levels"
"$MakeLevels" "$Work/levels" || Fail "could not write the levels"
Castle=$Work/levels/castle.j2l
Corrupt=$Work/levels/corrupt.j2l

echo "run 1: a valid level"
StartProgram
Geometry=$(xdotool getwindowgeometry "$Window")
[[ "$Geometry" == *"Geometry: 394x41"* ]] || Fail "the window is not 394x41: $Geometry"
Hints=$(xprop -id "$Window" WM_NORMAL_HINTS)
[[ "$Hints" == *"location: 68, 432"* ]] || Fail "the window does not ask for 68,432: $Hints"
Screenshot "$Window" window
Unpack "$Castle"
AwaitWindow ""
Box=$Found
ExpectEmptyTitle "$Box"
for I in 0 1 2 3; do
  cmp -s "$Castle.data$I" "$Work/levels/castle.expected$I" ||
    Fail "castle.j2l.data$I is missing or wrong while the success box is up"
done
Screenshot "$Box" success
xdotool windowactivate --sync "$Box" >/dev/null 2>&1
xdotool key Return
WaitFor 20 "the success box to close" IsGone "$Box"
xdotool windowactivate --sync "$Window" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
AwaitExit

echo "run 2: a corrupt level, OK and then Cancel"
StartProgram
Unpack "$Corrupt"
AwaitWindow "tarnwick"
Report=$Found
Screenshot "$Report" report
for I in 0 1 2 3; do
  [ ! -e "$Corrupt.data$I" ] || Fail "corrupt.j2l.data$I was written"
done
xdotool windowactivate --sync "$Report" >/dev/null 2>&1
xdotool key Return
WaitFor 20 "the report to close after OK" IsGone "$Report"
HasEnded && Fail "the program ended after OK"
Unpack "$Corrupt"
AwaitWindow "tarnwick"
Report=$Found
xdotool windowactivate --sync "$Report" >/dev/null 2>&1
# OK has the focus; Tab moves it to Cancel, and Space presses it.
xdotool key Tab space
AwaitExit

echo "run 3: a corrupt level, the report closed from its frame"
StartProgram
Unpack "$Corrupt"
AwaitWindow "tarnwick"
Report=$Found
xdotool windowactivate --sync "$Report" >/dev/null 2>&1
xdotool key --clearmodifiers alt+F4
AwaitExit

echo "all runs ended with status 0"
