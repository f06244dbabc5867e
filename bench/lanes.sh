#!/usr/bin/env bash
# Digest throughput on one core: 64 cached files of 16 MB that share their first block, so
# duplicates must digest every one whole, against md5sum over the same files, at the width the
# processor gives and at widths forced narrower (SIFTERRA_MD5_LANES).
# Usage: bench/lanes.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the files go (default /tmp/sifterra-bench)   ROUNDS  rounds (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/app/sifterra-cli"
need_built "$cli"
files="$work/lanes"
if [ ! -d "$files" ]; then
  echo "generating $files"
  mkdir -p "$files"
  python3 - "$files" <<'PY'
import os, random, sys
rnd = random.Random(7)
head = rnd.randbytes(4096)
for i in range(64):
    with open(os.path.join(sys.argv[1], f"f{i:02d}.bin"), "wb") as f:
        f.write(head + rnd.randbytes(16 * 1000 * 1000 - 4096))
PY
fi
cat "$files"/* > /dev/null
one="taskset -c 0"
python3 "$here/pairs.py" --rounds "$rounds" --title "Digest of 64 x 16 MB on one core (ratio < 1: faster)" \
  --label "sifterra" -- $one "$cli" -q -d -t 1 "$files" \
  --label "sifterra-sse2" -- $one env SIFTERRA_MD5_LANES=4 "$cli" -q -d -t 1 "$files" \
  --label "sifterra-scalar" -- $one env SIFTERRA_MD5_LANES=1 "$cli" -q -d -t 1 "$files" \
  --label md5sum -- $one bash -c "md5sum '$files'/* > /dev/null"
