#!/usr/bin/env bash
# MD5 and keyword-scan throughput on a 1 GiB cached file, side by side with md5sum and grep.
# Usage: bench/engine.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
tool="$build/bench/bench_engine"
need_built "$tool"
file="$work/text-1g.txt"
if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -ne 1073741824 ]; then
  echo "making $file (text lines, no occurrence of the word)"
  base64 -w 100 /dev/urandom | head -c 1073741824 > "$file"
fi
cat "$file" > /dev/null  # into the cache
word="zebraFox"          # 8 bytes, checked absent below
for flag in "" "-i"; do
  n=$(LC_ALL=C grep -c -F $flag -- "$word" "$file" || true)
  [ "$n" = 0 ] || { echo "the word occurs $n times; pick another" >&2; exit 1; }
done
python3 "$here/pairs.py" --rounds "$rounds" --title "MD5 of a 1 GiB cached file" \
  --label sifterra -- "$tool" md5 "$file" \
  --label md5sum -- md5sum "$file"
python3 "$here/pairs.py" --rounds "$rounds" --title "Word scan, case-sensitive" \
  --label sifterra -- "$tool" word "$word" "$file" \
  --label "grep -c -F" -- env LC_ALL=C grep -c -F "$word" "$file"
python3 "$here/pairs.py" --rounds "$rounds" --title "Word scan, ASCII case folded" \
  --label sifterra -- "$tool" word -i "$word" "$file" \
  --label "grep -c -F -i" -- env LC_ALL=C grep -c -F -i "$word" "$file"
