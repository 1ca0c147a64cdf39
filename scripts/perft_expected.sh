#!/bin/bash
# Recomputes the expected perft counts of the built-in suite with Stockfish
# and prints them as rows for the table in src/perft.cpp. The positions and
# the depth of each come from that table: a row's depth is its last nonzero
# count, so a new position goes in with placeholder counts (any nonzero
# numbers) up to the depth it should be tested to.
# Usage: scripts/perft_expected.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
SF=${STOCKFISH:-/usr/games/stockfish}
JOBS=${1:-4}

# "index|FEN|depth" for every row of the table.
suite() {
  python3 - src/perft.cpp <<'PY'
import re, sys
text = open(sys.argv[1]).read()
table = text[text.index("PERFT_TESTS[PERFT_TEST_COUNT] = {"):]
rows = re.findall(r'\{"([^"]+)",\s*\{([^}]*)\}\}', table[: table.index("\n};")])
for i, (fen, counts) in enumerate(rows):
    depth = sum(1 for c in counts.split(",") if int(c) != 0) - 1
    print(f"{i}|{fen}|{depth}")
PY
}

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
suite | tr '\n' '\0' | xargs -0 -P "$JOBS" -I{} bash -c 'IFS="|" read -r i f d <<< "$1"; one "$i" "$f" "$d"' _ {} |
  sort -t'|' -k1,1n | cut -d'|' -f2-
