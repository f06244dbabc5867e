#!/usr/bin/env bash
# Starts the window program under Xvfb, saves a PNG of the main window with its products panel,
# hovers a row of the panel, then opens the About window and saves a PNG of it.
# Builds nothing: build first (scripts/run.sh or scripts/test.sh do).
# Usage: scripts/screenshot-about.sh [PANEL.png [ABOUT.png]]
#   (default docs/productspanel.png and docs/about.png)
#   BUILD  the build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
prog=$(pwd)/${BUILD:-build}/src/app/sifterra
out=$(realpath -m "${1:-docs/productspanel.png}")
aboutout=$(realpath -m "${2:-docs/about.png}")
[ -x "$prog" ] || { echo "build first: $prog is missing" >&2; exit 2; }
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 2; }
done
mkdir -p "$(dirname "$out")" "$(dirname "$aboutout")"
# The first start's look, and the user's own settings left alone.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME="$config"

export PROG="$prog" OUT="$out" ABOUTOUT="$aboutout"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  "$PROG" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  win=$(xdotool search --sync --onlyvisible --name "^Sifterra - Multithread engine$" | head -1)
  xdotool windowfocus --sync "$win"
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # The panel lies 100, 74 into the window; its list starts 25 pixels lower.
  xdotool mousemove $((X + 180)) $((Y + 74 + 25 + 45)) click 1   # select the third row
  xdotool mousemove $((X + 180)) $((Y + 74 + 25 + 80))           # hover the fifth
  sleep 0.5
  import -window "$win" "$OUT"
  # The About button (the bottom panel starts 340 pixels down).
  xdotool mousemove $((X + 580)) $((Y + 340 + 55)) click 1
  about=$(xdotool search --sync --onlyvisible --name "^About\.\.\.$" | head -1)
  sleep 0.5
  import -window "$about" "$ABOUTOUT"
'
echo "saved $out and $aboutout"
