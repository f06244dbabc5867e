#!/usr/bin/env bash
# Duplicates, side by side with the tools people use instead, on two generated trees, a media
# library (2,500 files, 8 GB, most sizes unique) and the mixed 200,000-file tree, and on /usr
# (whose sets are checked against jdupes's). Warm cache,
# paired rounds; with COLD=1 (as root) also one cold-cache run of each.
# Usage: bench/duplicates.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the trees go (default /tmp/sifterra-bench)   ROUNDS  rounds (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/app/sifterra-cli"
need_built "$cli"
source "$here/tree.sh"
media="$work/media"
if [ ! -d "$media" ]; then
  echo "generating $media"
  python3 "$here/genmedia.py" "$media"
fi
echo "warming the cache"
find "$media" -type f -print0 | xargs -0 cat > /dev/null

# The floor: md5sum in two parallel halves over exactly the files that share a size.
python3 "$here/sharedsize.py" "$media" "$work/media-shared"
floor="xargs -0 md5sum < '$work/media-shared.a' > /dev/null & xargs -0 md5sum < '$work/media-shared.b' > /dev/null; wait"
# What a list that shows every set's MD5 cannot go below: the MD5 of the largest content that
# another file shares.
largest=$(python3 -c 'import os,sys,collections
sizes=collections.defaultdict(list)
for d,_,fs in os.walk(sys.argv[1]):
    for f in fs:
        p=os.path.join(d,f)
        if os.path.isfile(p) and not os.path.islink(p): sizes[os.path.getsize(p)].append(p)
print(max((s,v[0]) for s,v in sizes.items() if len(v)>1)[1])' "$media")

# The engine is timed, not the digest cache (bench/cache.sh times that): every run reads.


pairs --title "Duplicates in a media library (warm)" \
  --label sifterra -- "$cli" -q --no-cache -d "$media" \
  --label fdupes -- fdupes -r -q "$media" \
  --label jdupes -- jdupes -r -q "$media" \
  --label md5-floor -- bash -c "$floor"

pairs --title "Duplicates in a media library with their MD5 (csv, warm)" \
  --label sifterra-csv -- "$cli" -q --no-cache -d -f csv "$media" \
  --label md5-largest -- md5sum "$largest"

# The tree's floor (bench/bench_floor.cpp, bench/mustread.py): every file listed and looked at, every
# file of a set read whole and the first block of every other file of a shared size read, by two
# threads that never wait for each other.
"$cli" -q --no-cache -0 -d "$tree" > "$work/tree.sets" 2>/dev/null || true
python3 "$here/mustread.py" "$tree" "$work/tree.sets" "$work/tree-whole" "$work/tree-first"
floorbin="$build/bench/bench_floor"
need_built "$floorbin"
treefloor="'$floorbin' free 2 '$tree' stat > /dev/null && '$floorbin' read 2 < '$work/tree-whole' > /dev/null && '$floorbin' read 2 4096 < '$work/tree-first' > /dev/null"

pairs --title "Duplicates in the 200,000-file tree (warm)" --peak-rss \
  --label sifterra -- "$cli" -q --no-cache -d "$tree" \
  --label jdupes -- jdupes -r -z -q "$tree" \
  --label floor -- bash -c "$treefloor"

# /usr: a real system's files, with the same sets as jdupes (which, like sifterra, compares
# bytes before it calls two files the same).
"$cli" -q --no-cache -0 -d /usr > "$work/usr-sifterra.sets" 2>/dev/null || true
jdupes -r -z -q -0 /usr > "$work/usr-jdupes.sets" 2>/dev/null || true
python3 "$here/samesets.py" "$work/usr-sifterra.sets" "$work/usr-jdupes.sets" || true
echo
pairs --title "Duplicates in /usr (warm)" \
  --label sifterra -- "$cli" -q --no-cache -d /usr \
  --label jdupes -- jdupes -r -z -q /usr

if cold_wanted; then
  echo "## Cold cache, one run each (caches dropped before each)"
  for t in "$media" "$tree"; do
    cold "$cli" -q --no-cache -d "$t"
    cold jdupes -r -z -q "$t"
    cold fdupes -r -q "$t"
  done
fi
