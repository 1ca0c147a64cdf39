#!/bin/sh
# Search speed on one thread next to Stockfish's: the nodes per second of
# Corvane's fixed-depth benchmark (with its node-count signature) and of
# Stockfish's own bench (16 MiB table, one thread, depth 13).
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
STOCKFISH=${STOCKFISH:-/usr/games/stockfish}
if [ ! -x "$BUILD/bench/corvane_bench" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$BUILD" -j 8 --target corvane_bench >&2
fi
line=$("$BUILD/bench/corvane_bench" --benchmark_filter='BM_SearchSet/threads:1/' 2>/dev/null | grep '^search signature')
echo "$line"
corvane=$(echo "$line" | sed 's/.*, \([0-9]*\) nodes\/s/\1/')
stockfish=$("$STOCKFISH" bench 16 1 13 2>&1 | sed -n 's/^Nodes\/second *: *//p')
echo "corvane   nodes/s, 1 thread: $corvane"
echo "stockfish nodes/s, 1 thread: $stockfish"
