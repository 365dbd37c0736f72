#!/usr/bin/env bash
# Runs "$@" on the X server of $DISPLAY under the openbox window manager, started first and
# stopped afterwards. Exits 77 (ctest: skipped) only when openbox is not installed. An openbox that
# does not take the screen, or that ends before the command does, is a failure, with openbox's own
# words; otherwise the script exits with the command's status.
#
# The X server must not reset when its last client leaves (Xvfb -noreset): every look at the root
# window below is a client that comes and goes, and a reset just as openbox connects refuses it
# the display.
set -u

if ! command -v openbox >/dev/null || ! command -v obxprop >/dev/null; then
  echo "Skipped, no pass under a window manager: openbox is not installed (./setup.sh installs it)" >&2
  exit 77
fi
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT

# openbox has taken the screen once it names its check window on the root window and has set
# the work area there, which the program reads for its screen.
managing() {
  obxprop --root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q WINDOW &&
    obxprop --root _NET_WORKAREA 2>/dev/null | grep -q CARDINAL
}
# Says why openbox is not there, with what it wrote, and fails.
fail() {
  echo "No pass under a window manager: openbox $1. It wrote: $(cat "$state/openbox.log")" >&2
  exit 1
}

XDG_CONFIG_HOME=$state XDG_CACHE_HOME=$state openbox --sm-disable >"$state/openbox.log" 2>&1 &
wm=$!
until managing; do
  if ! kill -0 "$wm" 2>/dev/null; then
    wait "$wm"
    fail "ended with status $? before it took the screen"
  fi
  sleep 0.05
done

"$@"
status=$?
if ! kill -0 "$wm" 2>/dev/null; then
  wait "$wm"
  fail "ended with status $? while the command ran (which exited with status $status)"
fi
kill "$wm"
wait "$wm" 2>/dev/null
exit "$status"
