#!/usr/bin/env bash
# Redraws the pictures of the About window and the products panel (src/ui/pictures/) and the
# product icon of the desktop's icon theme (dist/icons/).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -fPIC -O1 scripts/drawpictures.cpp -o "$work/drawpictures" $(pkg-config --cflags --libs Qt6Svg Qt6Gui)
mkdir -p dist/icons
QT_QPA_PLATFORM=offscreen "$work/drawpictures" src/ui/pictures dist/icons
ls -l src/ui/pictures dist/icons
