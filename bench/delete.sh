#!/usr/bin/env bash
# The duplicates window acting on many large files, each with a copy that stays; every file and
# its copy are checked and compared byte for byte first. Reports the longest stall of the
# window's event loop from the command to its report (target < 100 ms):
#  1. deleting 1,000 selected files of 10 MB;
#  2. "Select all but one in each set" and "Move to Trash" over 10,000 sets of two 1 MB files,
#     then the trash read back: each file with a .trashinfo naming where it was, and as many
#     shown by the desktop tool trash-list (scripts/setup.sh installs it).
# Usage: bench/delete.sh [BUILD_DIR]   (default: build, configured with -DSIFTERRA_BENCH=ON)
#   BENCH_DIR  where the files go (default /tmp/sifterra-bench)   ROUNDS  runs (default 3)
#   PAIRS, MB  how many pairs of how large files to delete (default 1000, 10)
#   SETS, SET_MB  the same for the trash (default 10000, 1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
bin="$build/bench/bench_delete"
need_built "$bin"
rounds=${ROUNDS:-3}
for ((i = 1; i <= rounds; i++)); do
  echo "== deletion, run $i of $rounds"
  folder="$work/delete-$$-$i"
  rm -rf "$folder"
  QT_QPA_PLATFORM=offscreen "$bin" "$folder" "${PAIRS:-1000}" "${MB:-10}" 2>/dev/null
done
for ((i = 1; i <= rounds; i++)); do
  echo "== all but one to the Trash, run $i of $rounds"
  folder="$work/trash-$$-$i"
  rm -rf "$folder" "$folder-data"
  QT_QPA_PLATFORM=offscreen "$bin" --trash "$folder" "${SETS:-10000}" "${SET_MB:-1}" 2>/dev/null
done
