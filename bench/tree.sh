# Sourced by the whole-search benchmarks after common.sh: sets `tree` to the generated tree
# under `work`, generating it on first use, and reads it once so every run finds it in the cache.
tree="$work/tree"
if [ ! -d "$tree" ]; then
  echo "generating $tree"
  python3 "$(dirname "${BASH_SOURCE[0]}")/gentree.py" "$tree"
fi
echo "warming the cache"
find "$tree" -type f -print0 | xargs -0 cat > /dev/null
