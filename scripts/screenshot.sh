#!/usr/bin/env bash
# Starts the window program under Xvfb, searches a small generated tree as a person would
# (keys typed into the window), selects a row and saves a PNG of the main window.
# Builds nothing: build first (scripts/run.sh or scripts/test.sh do).
# Usage: scripts/screenshot.sh [OUT.png]   (default docs/mainwindow.png)
#   BUILD  the build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
prog=$(pwd)/${BUILD:-build}/src/app/sifterra
out=$(realpath -m "${1:-docs/mainwindow.png}")
[ -x "$prog" ] || { echo "build first: $prog is missing" >&2; exit 2; }
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 2; }
done
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/gentree.py "$work/tree" --files 400 --folders 40 --big 0 >/dev/null

export PROG="$prog" OUT="$out" TREE="$work/tree/"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  "$PROG" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  win=$(xdotool search --sync --onlyvisible --name "^Sifterra - Multithread engine$" | head -1)
  xdotool windowfocus --sync "$win"
  sleep 0.5
  xdotool key Tab                      # from the list to the folder edit
  xdotool type --delay 5 "$TREE"
  xdotool key Return                   # Enter starts the search
  sleep 3
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 60)) $((Y + 60)) click 1   # select the third row
  xdotool mousemove $((X + 300)) $((Y + 200))
  sleep 0.5
  import -window "$win" "$OUT"
'
echo "saved $out"
