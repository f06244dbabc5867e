#!/usr/bin/env bash
# Installs what is needed, builds, and starts Sifterra.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/src/app/sifterra ]; then
  exec build/src/app/sifterra "$@"
elif [ -x build/src/app/sifterra-cli ]; then
  exec build/src/app/sifterra-cli "$@"
else
  # Until the programs exist, show that the engine works on this machine.
  exec build/bench/bench_engine md5 README.md
fi
