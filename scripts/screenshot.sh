#!/usr/bin/env bash
# Starts the window program under Xvfb, searches a small generated tree as a person would
# (keys typed into the window), selects a row and saves a PNG of the main window; then searches
# again for duplicate files and saves a PNG of the duplicates window beside it, and one of its
# popup menu with "Select all but one in each set" open.
# Builds nothing: build first (scripts/run.sh or scripts/test.sh do).
# Usage: scripts/screenshot.sh [OUT.png [DUPLICATES.png [MENU.png]]]
#   (default docs/mainwindow.png, docs/duplicates.png and docs/duplicates-menu.png; with DARK=1,
#   docs/mainwindow-dark.png, docs/duplicates-dark.png and docs/duplicates-menu-dark.png)
#   BUILD  the build folder (default build)
#   DARK   1: under the desktop's dark theme (Qt's GTK 3 platform theme, Adwaita dark)
set -euo pipefail
cd "$(dirname "$0")/.."
prog=$(pwd)/${BUILD:-build}/src/app/sifterra
suffix=""
if [ "${DARK:-0}" = 1 ]; then
  suffix="-dark"
  export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
fi
out=$(realpath -m "${1:-docs/mainwindow$suffix.png}")
dupout=$(realpath -m "${2:-docs/duplicates$suffix.png}")
menuout=$(realpath -m "${3:-docs/duplicates-menu$suffix.png}")
[ -x "$prog" ] || { echo "build first: $prog is missing" >&2; exit 2; }
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 2; }
done
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/gentree.py "$work/tree" --files 400 --folders 40 --big 0 >/dev/null
# The first start's look, and the user's own settings left alone.
export XDG_CONFIG_HOME="$work/config"

export PROG="$prog" OUT="$out" DUPOUT="$dupout" MENUOUT="$menuout" TREE="$work/tree/"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  "$PROG" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  win=$(timeout 30 xdotool search --sync --onlyvisible --name "^Sifterra - Multithread engine$" | head -1 || true)
  [ -n "$win" ] || { echo "the window did not open" >&2; exit 1; }
  xdotool windowfocus --sync "$win"
  sleep 0.5
  xdotool key Tab                      # from the list to the folder edit
  xdotool type --delay 5 "$TREE"
  xdotool key Return                   # Enter starts the search
  sleep 3
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 486)) $((Y + 87)) click 1  # close the products panel over the list
  sleep 0.3
  xdotool mousemove $((X + 60)) $((Y + 60)) click 1   # select the third row
  xdotool mousemove $((X + 300)) $((Y + 200))
  sleep 0.5
  import -window "$win" "$OUT"
  # "Find duplicate files" (the panel starts 340 pixels down), then Start again.
  xdotool mousemove $((X + 162)) $((Y + 340 + 88)) click 1
  xdotool mousemove $((X + 50)) $((Y + 340 + 88)) click 1
  dup=$(xdotool search --sync --onlyvisible --name "^Duplicate files - Using MD5 method$" | head -1)
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$dup")"
  xdotool mousemove $((X + 100)) $((Y + 50)) click 1   # select the second row
  xdotool mousemove $((X + 300)) $((Y + 250))
  sleep 0.5
  import -window "$dup" "$DUPOUT"
  # The popup over the selected row, "Select all but one in each set" open: taken from the
  # screen, since the menus are windows of their own beside the list.
  xdotool mousemove $((X + 100)) $((Y + 50)) click 3
  sleep 0.5
  xdotool key Down Down Down Down Right
  sleep 0.5
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$MENUOUT"
  xdotool key Escape Escape
'
echo "saved $out, $dupout and $menuout"
