#!/usr/bin/env bash
# Whole searches on a generated tree of about 200,000 files (2 GB) and on /usr, side by side with
# the tools people use instead, in rounds on the same warm tree; with COLD=1 (as root) also
# cold-cache runs of the listing and the word search.
# Usage: bench/search.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the tree goes (default /tmp/sifterra-bench)   ROUNDS  rounds (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/app/sifterra-cli"
need_built "$cli"
word=quokkaZ7
source "$here/tree.sh"


# Beside the tools, two floors (bench/bench_floor.cpp): `handoff`, the least a search that hands each
# folder to the main thread and waits can cost, and `free`, the least two processors can list in.
floorbin="$build/bench/bench_floor"
need_built "$floorbin"

pairs --title "List every file" \
  --label sifterra -- "$cli" -q "$tree" \
  --label fdfind -- fdfind -u -t f . "$tree" \
  --label find -- find "$tree" -type f \
  --label floor-handoff -- "$floorbin" handoff 16 "$tree" \
  --label floor-free -- "$floorbin" free 2 "$tree"

# A real system tree: many small folders, where the cost of each folder's hand-off shows.
pairs --title "List every file under /usr" \
  --label sifterra -- "$cli" -q /usr \
  --label fdfind -- fdfind -u -t f . /usr \
  --label floor-handoff -- "$floorbin" handoff 16 /usr \
  --label floor-free -- "$floorbin" free 2 /usr

pairs --title "Files holding a word" \
  --label sifterra -- "$cli" -q -w "$word" "$tree" \
  --label rg -- rg -uuu -l -F "$word" "$tree" \
  --label grep -- grep -rlF "$word" "$tree" \
  --label floor-read -- "$floorbin" free 2 "$tree" read

pairs --title "Duplicate files" --peak-rss --rounds "$(( rounds < 3 ? rounds : 3 ))" \
  --label sifterra -- "$cli" -q --no-cache -d "$tree" \
  --label jdupes -- jdupes -r -z -q "$tree" \
  --label fdupes -- fdupes -r -q "$tree" \
  --label md5deep -- md5deep -r "$tree"

if cold_wanted; then
  echo "## Cold cache, two runs each in turn (caches dropped before each)"
  for _ in 1 2; do
    cold "$cli" -q "$tree"
    cold fdfind -u -t f . "$tree"
    cold "$cli" -q -w "$word" "$tree"
    cold rg -uuu -l -F "$word" "$tree"
  done
fi
