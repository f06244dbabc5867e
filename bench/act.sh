#!/usr/bin/env bash
# Acting on duplicate sets, side by side with jdupes:
#  1. SETS sets of two files of MB megabytes each: `sifterra-cli -d --act trash` (a rename into the
#     home trash, .trashinfo first) against `jdupes -d -N` deleting them (target: at most 2 x);
#  2. the generated tree (`gentree.py`, 200,000 files; FILES and FOLDERS make it smaller):
#     `sifterra-cli -d --act link` against `jdupes -L`, and what each frees (`du` before and after)
#     while `namewatch.py` lists the folders throughout and counts names found missing.
# Each run acts on a fresh copy made of hard links to a master (`cp -al`, untimed, by pairs.py's
# --prepare), so the masters are made once and no run sees another's changes.
# Usage: bench/act.sh [BUILD_DIR]   (default: build)
#   BENCH_DIR  where the trees go (default /tmp/sifterra-bench)   ROUNDS  rounds (default 5)
#   SETS, MB   the pairs of the trash run (default 10000, 1)     FILES, FOLDERS  gentree's sizes
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
cli="$build/src/app/sifterra-cli"
need_built "$cli"
command -v jdupes > /dev/null || { echo "jdupes is missing (scripts/setup.sh)" >&2; exit 2; }
sets=${SETS:-10000}
mb=${MB:-1}

# 1. Pairs of files, each pair's bytes its own.
pairs_master="$work/act-pairs-$sets-$mb"
if [ ! -d "$pairs_master" ]; then
  echo "generating $pairs_master"
  python3 - "$pairs_master" "$sets" "$mb" << 'EOF'
import os, random, sys
root, sets, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(1)
block = rnd.randbytes(mb << 20)
for s in range(sets):
    folder = os.path.join(root, f"d{s // 1000:02d}")
    os.makedirs(folder + "/a", exist_ok=True)
    os.makedirs(folder + "/b", exist_ok=True)
    data = s.to_bytes(8, "little") + block[8:]
    for side in ("a", "b"):
        with open(f"{folder}/{side}/f{s:05d}.bin", "wb") as f:
            f.write(data)
EOF
fi
echo "warming the cache"
find "$pairs_master" -type f -print0 | xargs -0 cat > /dev/null
copy="$work/act-copy"
trash_home="$work/act-data"
fresh_pairs="rm -rf '$copy' '$trash_home'; cp -al '$pairs_master' '$copy'"
XDG_DATA_HOME="$trash_home" pairs --title "$sets sets of two $mb MB files: trash against jdupes -d -N (warm)" \
  --prepare "$fresh_pairs" \
  --label sifterra-trash -- env XDG_DATA_HOME="$trash_home" "$cli" -q -d --act trash "$copy" \
  --label jdupes-delete -- jdupes -r -q -d -N "$copy"
# Every file that went is in the trash with its .trashinfo.
bash -c "$fresh_pairs"
XDG_DATA_HOME="$trash_home" "$cli" -q -d --act trash "$copy" > /dev/null
echo "in the trash: $(find "$trash_home/Trash/files" -type f | wc -l) files," \
  "$(find "$trash_home/Trash/info" -name '*.trashinfo' | wc -l) .trashinfo; left: $(find "$copy" -type f | wc -l) files"
rm -rf "$copy" "$trash_home"
echo

# 2. Hard links in the generated tree: the same bytes freed as jdupes -L.
tree_master="$work/act-tree-${FILES:-200000}"
if [ ! -d "$tree_master" ]; then
  echo "generating $tree_master"
  python3 "$here/gentree.py" "$tree_master" --files "${FILES:-200000}" --folders "${FOLDERS:-20000}"
fi
fresh_tree="rm -rf '$copy'; cp -al '$tree_master' '$copy'"
pairs --title "Hard links in the ${FILES:-200000}-file tree: link against jdupes -L (warm)" \
  --prepare "$fresh_tree" \
  --label sifterra-link -- "$cli" -q -d --act link "$copy" \
  --label jdupes-link -- jdupes -r -q -L "$copy"
bytes() { du -s --block-size=1 "$1" | cut -f1; }
# Each once more, watched: another process lists every folder over and over while the links are
# made, and tells of any name that was missing from its folder at some moment.
for tool in sifterra jdupes; do
  bash -c "$fresh_tree"
  before=$(bytes "$copy")
  if [ "$tool" = sifterra ]; then
    python3 "$here/namewatch.py" "$copy" -- "$cli" -q -d --act link "$copy" ||
      echo "sifterra-cli or the watcher said $?"
  else
    python3 "$here/namewatch.py" "$copy" -- jdupes -r -q -L "$copy" || echo "the watcher said $?"
  fi
  after=$(bytes "$copy")
  echo "$tool: du $before -> $after bytes, freed $((before - after))"
done
rm -rf "$copy"
