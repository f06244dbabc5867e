#!/usr/bin/env bash
# Builds the Debian package sifterra_VERSION_amd64.deb into the top folder of the checkout.
# Install it with: apt-get install ./sifterra_*.deb
#   BUILD  the build folder (default build-package)   JOBS  parallel jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSIFTERRA_TESTS=OFF -DSIFTERRA_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
# The version in the name is the project's: CPack names the file after it.
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
deb=$(ls "$build"/cpack/sifterra_*.deb)
cp "$deb" .
echo "built $(basename "$deb")"
