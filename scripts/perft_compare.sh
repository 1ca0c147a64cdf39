#!/bin/bash
# Perft speed of the board code next to Stockfish's, in one run: the perft
# benchmark (every leaf made and unmade) and Stockfish's "go perft 6" from the
# start position (which counts the last ply without making it). Each side is
# run several times and the best rate kept, which filters out the load of a
# shared machine.
# Usage: scripts/perft_compare.sh [build directory] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-5}
SF=${STOCKFISH:-/usr/games/stockfish}
json=$(mktemp)
trap 'rm -f "$json"' EXIT

"$BUILD/bench/corvane_bench" --benchmark_filter=BM_Perft --benchmark_repetitions="$RUNS" \
  --benchmark_format=json >"$json"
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

best=0
for ((i = 0; i < RUNS; i++)); do
  start=$(date +%s.%N)
  nodes=$(printf 'position startpos\ngo perft 6\nquit\n' | "$SF" | sed -n 's/^Nodes searched: //p')
  end=$(date +%s.%N)
  best=$(python3 -c "import sys; print(max(float(sys.argv[1]), int(sys.argv[2]) / (float(sys.argv[4]) - float(sys.argv[3]))))" \
    "$best" "$nodes" "$start" "$end")
done
python3 -c "import sys; print(f'stockfish startpos perft 6 {\"\":<19} {float(sys.argv[1]) / 1e6:7.1f} Mleaf/s (start-up included)')" "$best"
