#!/usr/bin/env bash
# Whole searches on a generated tree of about 200,000 files (2 GB), side by side with the tools
# people use instead, in rounds on the same warm tree.
# Usage: bench/search.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the tree goes (default /tmp/sifterra-bench)   ROUNDS  rounds (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/app/sifterra-cli"
need_built "$cli"
word=quokkaZ7
source "$here/tree.sh"


pairs --title "List every file" \
  --label sifterra -- "$cli" -q "$tree" \
  --label fdfind -- fdfind -u -t f . "$tree" \
  --label find -- find "$tree" -type f

pairs --title "Files holding a word" \
  --label sifterra -- "$cli" -q -w "$word" "$tree" \
  --label rg -- rg -uuu -l -F "$word" "$tree" \
  --label grep -- grep -rlF "$word" "$tree"

pairs --title "Duplicate files" --peak-rss --rounds "$(( rounds < 3 ? rounds : 3 ))" \
  --label sifterra -- "$cli" -q -d "$tree" \
  --label jdupes -- jdupes -r -z -q "$tree" \
  --label fdupes -- fdupes -r -q "$tree" \
  --label md5deep -- md5deep -r "$tree"
