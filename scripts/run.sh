#!/usr/bin/env bash
# Installs what is needed, builds, and starts Sifterra.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Under a virtual one: xvfb-run -a build/src/app/sifterra" >&2
  exit 1
fi
exec build/src/app/sifterra "$@"
