#!/usr/bin/env bash
# The digest cache: a second duplicates search of an unchanged tree (every digest kept) against
# the first one (an empty cache) and against jdupes, and a first search with the cache against
# one with --no-cache (what keeping the digests costs). Warm page cache, paired rounds; the
# generated 200,000-file tree, then /usr.
# Usage: bench/cache.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the trees and caches go (default /tmp/sifterra-bench)
#   ROUNDS     rounds (default 5)
#   FILES      a generated tree of this many files instead (in a folder of its own)
#   NO_USR=1   leave /usr out
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/app/sifterra-cli"
need_built "$cli"
if [ -z "${FILES:-}" ]; then
  source "$here/tree.sh"
else
  tree="$work/tree-$FILES"
  if [ ! -d "$tree" ]; then
    echo "generating $tree"
    python3 "$here/gentree.py" "$tree" --files "$FILES" --folders $((FILES / 10)) --big 1
  fi
  echo "warming the cache"
  find "$tree" -type f -print0 | xargs -0 cat > /dev/null
fi

targets=("$tree")
[ "${NO_USR:-0}" = 1 ] || targets+=(/usr)
for target in "${targets[@]}"; do
  homes="$work/cache-homes"
  rm -rf "$homes"
  # The first search starts from an empty cache each time; the second finds the one kept.
  first="rm -rf '$homes/first'; XDG_CACHE_HOME='$homes/first' exec '$cli' -q -d '$target'"
  XDG_CACHE_HOME="$homes/kept" "$cli" -q -d "$target" > /dev/null 2>&1 || true

  pairs --title "Second duplicates search of $target (every digest kept)" \
    --label second -- env XDG_CACHE_HOME="$homes/kept" "$cli" -q -d "$target" \
    --label first -- bash -c "$first" \
    --label jdupes -- jdupes -r -z -q "$target"

  pairs --title "First duplicates search of $target: keeping the digests against --no-cache" \
    --label first -- bash -c "$first" \
    --label no-cache -- "$cli" --no-cache -q -d "$target"
done
