#!/bin/bash
# The desktop program without an X display it can reach: one line on standard error that says so,
# nothing on standard output, and exit status 1, where Qt alone would abort. With a platform that
# needs no display the program must start as usual.
#
#   NoDisplay.sh TARNWICK
set -uo pipefail

Program=$(realpath "$1")
Work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-nodisplay.XXXXXX")
trap 'rm -rf "$Work"' EXIT
cd "$Work" || exit 1
ulimit -c 0
Failures=0

Fail() {
  echo "FAIL: $*" >&2
  Failures=$((Failures + 1))
}

# A display number that no X server here listens on, under its socket file or abstract name.
Display=
for ((N = 4093; N > 4000; N--)); do
  if [ ! -e "/tmp/.X11-unix/X$N" ] && ! grep -q "/tmp/.X11-unix/X$N\$" /proc/net/unix; then
    Display=":$N"
    break
  fi
done
[ -n "$Display" ] || { echo "FAIL: no free display number" >&2; exit 1; }

Unset="tarnwick: cannot connect to an X11 display: DISPLAY is not set"
Unreachable="tarnwick: cannot connect to the X11 display \"$Display\""

# Refused ENVIRONMENT ARGUMENTS LINE: run with only ENVIRONMENT (for env -i) and ARGUMENTS, the
# program exits with status 1, prints nothing on stdout and LINE alone on stderr.
Refused() {
  local What="environment [$1], arguments [$2]" Status
  # shellcheck disable=SC2086 # the environment and the arguments are split on purpose
  env -i $1 "$Program" $2 >"$Work/out" 2>"$Work/err"
  Status=$?
  [ "$Status" -eq 1 ] || Fail "$What: exit status $Status, not 1"
  [ -s "$Work/out" ] && Fail "$What: printed on stdout: $(cat "$Work/out")"
  if [ "$(cat "$Work/err")" != "$3" ] || [ "$(wc -l <"$Work/err")" -ne 1 ]; then
    Fail "$What: stderr is not the one line \"$3\" but: $(cat "$Work/err")"
  fi
}

# BeginStart ENVIRONMENT ARGUMENTS: starts the program with a platform that needs no display; once
# every such case is started, AwaitStarts checks that each was still running, showing its window,
# when it was stopped after a few seconds. The cases wait side by side, each with files of its own.
Starting=()
BeginStart() {
  local Case=${#Starting[@]}
  # shellcheck disable=SC2086
  timeout 3 env -i $1 "$Program" $2 >"$Work/out.$Case" 2>"$Work/err.$Case" &
  Starting+=("$! environment [$1], arguments [$2]")
}

AwaitStarts() {
  local Case Status
  for Case in "${!Starting[@]}"; do
    wait "${Starting[$Case]%% *}"
    Status=$?
    [ "$Status" -eq 124 ] ||
      Fail "${Starting[$Case]#* }: ended with status $Status: $(cat "$Work/err.$Case")"
  done
}

BeginStart "QT_QPA_PLATFORM=offscreen" ""
BeginStart "QT_QPA_PLATFORM=offscreen DISPLAY=$Display" ""
BeginStart "" "-platform offscreen"
Refused "" "" "$Unset"
Refused "DISPLAY=" "" "$Unset"
Refused "DISPLAY=$Display" "" "$Unreachable"
Refused "QT_QPA_PLATFORM=xcb DISPLAY=$Display" "" "$Unreachable"
Refused "QT_QPA_PLATFORM=xcb:nomitshm" "" "$Unset"
Refused "" "-display $Display" "$Unreachable"
Refused "QT_QPA_PLATFORM=offscreen" "-platform xcb" "$Unset"
Refused "QT_QPA_PLATFORM=offscreen" "--platform xcb" "$Unset"
AwaitStarts

if [ "$Failures" -gt 0 ]; then
  echo "$Failures cases failed"
  exit 1
fi
echo "every case gave the expected outcome"
