#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: first the threaded tests under
# ThreadSanitizer, then the whole suite in the normal build (its summary comes last).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# Warnings are errors here: the suite runs on code that builds clean.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIFTERRA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread \
  -DSIFTERRA_WERROR=ON -DSIFTERRA_GUI=OFF -DSIFTERRA_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
echo "== ThreadSanitizer: threaded tests"
ctest --test-dir build-tsan -L threads --output-on-failure

echo "== All tests"
ctest --test-dir build --output-on-failure
