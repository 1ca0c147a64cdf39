#!/bin/bash
# Corvane's speed next to Stockfish's on this machine. Each side runs RUNS
# times and the best rate is kept, which filters out the load of a shared
# machine.
#   perft:  the perft benchmark (every leaf made and unmade) against
#           Stockfish's "go perft 6" from the start position (which counts the
#           last ply without making it)
#   search: the one-thread fixed-depth search benchmark (with its node-count
#           signature) against Stockfish's bench (16 MiB table, one thread,
#           depth 13)
# Usage: scripts/compare.sh [perft|search|all] [build directory] [runs]
# STOCKFISH names another Stockfish program.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-all}
BUILD=${2:-build}
RUNS=${3:-3}
SF=${STOCKFISH:-/usr/games/stockfish}
BENCH="$BUILD/bench/corvane_bench"

if [ ! -x "$BENCH" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$BUILD" -j 8 --target corvane_bench >&2
fi

# best RATE...: the largest of the numbers given.
best() { printf '%s\n' "$@" | sort -g | tail -1; }

perft() {
  local json start end nodes rates=()
  json=$(mktemp)
  "$BENCH" --benchmark_filter=BM_Perft --benchmark_repetitions="$RUNS" --benchmark_format=json >"$json"
  python3 - "$json" <<'PY'
import json, sys
best = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    n, l = best.get(b["run_name"], (0, 0))
    best[b["run_name"]] = (max(n, b["nodes/s"]), max(l, b["leaves/s"]))
for name, (n, l) in best.items():
    print(f"corvane   {name:<28} {n / 1e6:7.1f} Mnode/s {l / 1e6:7.1f} Mleaf/s")
PY
  rm -f "$json"
  for ((i = 0; i < RUNS; i++)); do
    start=$(date +%s.%N)
    nodes=$(printf 'position startpos\ngo perft 6\nquit\n' | "$SF" | sed -n 's/^Nodes searched: //p')
    end=$(date +%s.%N)
    rates+=("$(python3 -c "import sys; print(int(sys.argv[1]) / (float(sys.argv[3]) - float(sys.argv[2])))" \
      "$nodes" "$start" "$end")")
  done
  python3 -c "import sys; print(f'stockfish startpos perft 6 {\"\":<19} {float(sys.argv[1]) / 1e6:7.1f} Mleaf/s (start-up included)')" \
    "$(best "${rates[@]}")"
}

search() {
  local lines corvane=() stockfish=()
  lines=$("$BENCH" --benchmark_filter='BM_SearchSet/threads:1/' --benchmark_repetitions="$RUNS" 2>/dev/null |
    grep '^search signature')
  echo "$lines" | head -1 | sed 's/, [0-9]* nodes\/s$//'
  mapfile -t corvane < <(echo "$lines" | sed 's/.*, \([0-9]*\) nodes\/s/\1/')
  for ((i = 0; i < RUNS; i++)); do
    stockfish+=("$("$SF" bench 16 1 13 2>&1 | sed -n 's/^Nodes\/second *: *//p')")
  done
  echo "corvane   nodes/s, 1 thread: $(best "${corvane[@]}")"
  echo "stockfish nodes/s, 1 thread: $(best "${stockfish[@]}")"
}

case "$MODE" in
  perft) perft ;;
  search) search ;;
  all) perft && search ;;
  *) echo "usage: $0 [perft|search|all] [build directory] [runs]" >&2; exit 2 ;;
esac
