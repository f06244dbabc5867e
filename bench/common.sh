# Sourced first by every benchmark script, with the script's own arguments: sets `build` (the
# first argument, default the project's build folder) and `work` (BENCH_DIR, default
# /tmp/sifterra-bench, made if missing), and gives `need_built PATH`, which stops with a
# message when a program has not been built, and `rounds` and `pairs` below.
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}
work=${BENCH_DIR:-/tmp/sifterra-bench}
mkdir -p "$work"
need_built() { [ -x "$1" ] || { echo "build first: $1 is missing" >&2; exit 2; }; }
# Rounds of every paired timing (ROUNDS, default 5), and `pairs ARGS...`: bench/pairs.py in that
# many rounds, then a blank line.
rounds=${ROUNDS:-5}
pairs() { python3 "$(dirname "${BASH_SOURCE[0]}")/pairs.py" --rounds "$rounds" "$@"; echo; }
# With COLD=1, as root: `cold CMD...` runs the command once on a cold cache (the page cache is
# dropped first) and prints its wall time; `cold_wanted` says whether cold runs were asked for.
cold_wanted() { [ "${COLD:-0}" = 1 ] && [ "$(id -u)" = 0 ]; }
cold() {
  sync; echo 3 > /proc/sys/vm/drop_caches
  local TIMEFORMAT="%R s  $*"
  time { "$@" > /dev/null 2>&1 || true; }
}
