#!/bin/bash
# Measurement matches against Glaurung with uci-match (not part of CI).
# Usage: scripts/match.sh [check|single|threads|all] [BUILD_DIR]
#   check:   the protocol conformance check
#   single:  GAMES games at 10+0.1, one thread each, CONCURRENCY at once
#   threads: the same with Threads 4 for Corvane, THREAD_CONCURRENCY at once
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
build=${2:-build}
engine="$(pwd)/$build/corvane"
uci_match=${UCI_MATCH:-/work/shared/tools/uci-match/uci-match}
openings=${OPENINGS:-/work/shared/openings/balanced-8ply.epd}
opponent=${OPPONENT:-/usr/games/glaurung}
games=${GAMES:-200}
out=${OUT:-$build/matches}
mkdir -p "$out"

check() {
  "$uci_match" --check --engine "cmd=$engine"
}

# match NAME THREADS CONCURRENCY
match() {
  "$uci_match" \
    --engine "cmd=$engine name=corvane option.Threads=$2 option.Hash=64" \
    --engine "cmd=$opponent name=glaurung option.Threads=1 option.Hash=64 option.OwnBook=false" \
    --games "$games" --concurrency "$3" --tc 10+0.1 \
    --openings "$openings" --order random \
    --pgn "$out/$1.pgn" --json "$out/$1.json" --quiet
}

case "$mode" in
  check) check ;;
  single) match single 1 "${CONCURRENCY:-6}" ;;
  threads) match threads 4 "${THREAD_CONCURRENCY:-2}" ;;
  all)
    check
    match single 1 "${CONCURRENCY:-6}"
    match threads 4 "${THREAD_CONCURRENCY:-2}"
    ;;
  *) echo "usage: $0 [check|single|threads|all] [BUILD_DIR]" >&2; exit 2 ;;
esac
