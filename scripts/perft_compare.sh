#!/bin/bash
# Perft speed of the board code next to Stockfish's, in one run: the perft
# benchmark (every leaf made and unmade) and Stockfish's "go perft 6" from the
# start position (which counts the last ply without making it).
# Usage: scripts/perft_compare.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SF=${STOCKFISH:-/usr/games/stockfish}

"$BUILD/bench/corvane_bench" --benchmark_filter=BM_Perft --benchmark_format=json >"${TMPDIR:-/tmp}/perft_bench.$$.json"
python3 - "${TMPDIR:-/tmp}/perft_bench.$$.json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    print(f"corvane   {b['name']:<30} {b['nodes/s'] / 1e6:8.1f} Mnode/s {b['leaves/s'] / 1e6:8.1f} Mleaf/s")
PY
rm -f "${TMPDIR:-/tmp}/perft_bench.$$.json"

start=$(date +%s.%N)
nodes=$(printf 'position startpos\ngo perft 6\nquit\n' | "$SF" | sed -n 's/^Nodes searched: //p')
end=$(date +%s.%N)
python3 -c "import sys; n, t = int(sys.argv[1]), float(sys.argv[3]) - float(sys.argv[2]); \
print(f'stockfish startpos perft 6 {\"\":<14} {n / t / 1e6:8.1f} Mleaf/s ({n} leaves in {t:.2f} s, start-up included)')" \
  "$nodes" "$start" "$end"
