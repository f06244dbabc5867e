#!/usr/bin/env bash
# The duplicates window deleting 1,000 files of 10 MB, each with a copy that stays: every file
# and its copy are checked and compared byte for byte before the removal. Reports the longest
# stall of the window's event loop from the command to its report (target < 100 ms).
# Usage: bench/delete.sh [BUILD_DIR]   (default: build, configured with -DSIFTERRA_BENCH=ON)
#   BENCH_DIR  where the files go (default /tmp/sifterra-bench)   ROUNDS  runs (default 3)
#   PAIRS, MB  how many pairs of how large files (default 1000, 10)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
bin="$build/bench/bench_delete"
need_built "$bin"
rounds=${ROUNDS:-3}
for ((i = 1; i <= rounds; i++)); do
  echo "== run $i of $rounds"
  folder="$work/delete-$$-$i"
  rm -rf "$folder"
  QT_QPA_PLATFORM=offscreen "$bin" "$folder" "${PAIRS:-1000}" "${MB:-10}" 2>/dev/null
done
