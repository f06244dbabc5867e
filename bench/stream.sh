#!/usr/bin/env bash
# The streamed list: how soon the first line comes and how much memory a plain listing holds,
# side by side with fdfind (and find), on /usr and on a generated tree of 1,000,000 tiny files.
# Usage: bench/stream.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the tree goes (default /tmp/sifterra-bench)   ROUNDS  rounds (default 5)
#   FILES      files in the generated tree (default 1000000)
# Targets: first line at most 2 x fdfind's, peak memory of the million-file listing at most
# 3 x fdfind's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/app/sifterra-cli"
need_built "$cli"
files=${FILES:-1000000}
small="$work/small-$files"
if [ ! -d "$small" ]; then
  echo "generating $small"
  python3 "$here/gensmall.py" "$small" --files "$files"
fi
echo "warming the cache"
find /usr "$small" -type f > /dev/null 2>&1 || true


for root in /usr "$small"; do
  pairs --first-line --title "First line: $root" \
    --label sifterra -- "$cli" -q "$root" \
    --label fdfind -- fdfind -u -t f . "$root" \
    --label find -- find "$root" -type f
  pairs --peak-rss --title "Whole plain listing: $root" \
    --label sifterra -- "$cli" -q "$root" \
    --label fdfind -- fdfind -u -t f . "$root" \
    --label find -- find "$root" -type f
done
