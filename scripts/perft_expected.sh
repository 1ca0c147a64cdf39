#!/bin/bash
# Prints the expected perft counts of the suite's positions, computed by
# Stockfish, as rows for the table in src/perft.cpp.
# Input on standard input: one "index|FEN|depth" line per position.
# Usage: scripts/perft_expected.sh [jobs] < suite.txt
set -euo pipefail
SF=${STOCKFISH:-/usr/games/stockfish}
JOBS=${1:-4}

one() {
  local idx=$1 fen=$2 depth=$3 counts="1" d n
  for ((d = 1; d <= depth; d++)); do
    n=$(printf 'position fen %s\ngo perft %d\nquit\n' "$fen" "$d" | "$SF" |
      sed -n 's/^Nodes searched: //p')
    counts="$counts, $n"
  done
  for ((d = depth + 1; d < 12; d++)); do counts="$counts, 0"; done
  printf '%s|    {"%s", {%s}},\n' "$idx" "$fen" "$counts"
}
export -f one
export SF
tr '\n' '\0' | xargs -0 -P "$JOBS" -I{} bash -c 'IFS="|" read -r i f d <<< "$1"; one "$i" "$f" "$d"' _ {} |
  sort -t'|' -k1,1n | cut -d'|' -f2-
