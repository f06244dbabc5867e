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
