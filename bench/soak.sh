#!/usr/bin/env bash
# Soak: 200 duplicates searches of a generated 20,000-file tree in one process, half of them
# cancelled at a random moment; counts hangs, crashes, wrong sets and memory growth.
# Usage: bench/soak.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the tree goes (default /tmp/sifterra-bench)   SEARCHES  (default 200)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
bin="$build/bench/bench_soak"
need_built "$bin"
tree="$work/soak"
if [ ! -d "$tree" ]; then
  echo "generating $tree"
  python3 "$here/gentree.py" "$tree" --files 20000 --folders 2000 --big 0
fi
set +e
"$bin" "$tree" "${SEARCHES:-200}"
code=$?
set -e
if [ "$code" -gt 1 ]; then
  echo "crashes: 1 (exit status $code)"
else
  echo "crashes: 0"
fi
exit "$code"
