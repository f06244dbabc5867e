#!/usr/bin/env bash
# Runs a test program on an X server of its own with a window manager, as a desktop would:
# Xvfb on a free display, openbox on it, then the program with the xcb platform. Exits 77
# (the test is skipped) when either cannot be started here.
set -u

skip() { echo "SKIPPED: $*" >&2; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed (scripts/setup.sh installs it)"
command -v openbox >/dev/null || skip "openbox is not installed (scripts/setup.sh installs it)"
command -v xprop >/dev/null || skip "xprop is not installed (scripts/setup.sh installs it)"

work=$(mktemp -d)
xpid="" wmpid=""
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd writes the display number it took once the server accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xpid=$!
read -r -t 30 number <"$work/display" || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=":$number"

# openbox keeps its own files in the temporary home, never the user's.
HOME="$work" XDG_CONFIG_HOME="$work/config" openbox --sm-disable 2>"$work/wm.log" &
wmpid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wmpid" 2>/dev/null || skip "openbox did not start: $(tail -n 3 "$work/wm.log")"
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  skip "openbox did not take the display"

QT_QPA_PLATFORM=xcb "$@"
