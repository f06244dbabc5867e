#!/usr/bin/env bash
# Builds and runs every test under a sanitizer: "asan" (AddressSanitizer and
# UndefinedBehaviorSanitizer, the default) or "tsan" (ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-asan}
case "$kind" in
  asan) flags="address,undefined" ;;
  tsan) flags="thread" ;;
  *) echo "usage: scripts/sanitize.sh [asan|tsan]" >&2; exit 2 ;;
esac
bash scripts/setup.sh
cmake -S . -B "build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE="$flags" \
  -DSIFTERRA_BENCH=OFF >/dev/null
cmake --build "build-$kind" -j "$(nproc)"
ctest --test-dir "build-$kind" --output-on-failure
