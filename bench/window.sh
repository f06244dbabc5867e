#!/usr/bin/env bash
# The main window's responsiveness during whole searches (every file, a word, duplicates) of the
# generated tree of about 200,000 files, driven offscreen: the longest event-loop stall of each,
# peak memory, and the time to order a million records by name.
# Usage: bench/window.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the tree goes (default /tmp/sifterra-bench)   ROUNDS  runs (default 3)
#   BENCH_TRACE=1  also lists what ran in each longest stall
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
bin="$build/bench/bench_window"
need_built "$bin"
rounds=${ROUNDS:-3}
source "$here/tree.sh"
for ((i = 1; i <= rounds; i++)); do
  echo "== run $i of $rounds"
  QT_QPA_PLATFORM=offscreen "$bin" "$tree" 2>/dev/null
done
