#!/bin/bash
# Measurement matches against Glaurung with uci-match (not part of CI).
# Usage: scripts/match.sh [startup|check|single|threads|all] [BUILD_DIR]
#   startup: launch to "uciok", 20 launches
#   check:   the protocol conformance check
#   single:  GAMES games at 10+0.1, one thread each, CONCURRENCY at once
#   threads: the same with Threads 4 for Corvane, THREAD_CONCURRENCY at once
# The match runner and the openings come from the shared folder beside the
# checkout (../shared); UCI_MATCH and OPENINGS name others.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
build=${2:-build}
engine="$(pwd)/$build/corvane"
shared="$(pwd)/../shared"
uci_match=${UCI_MATCH:-$shared/tools/uci-match/uci-match}
openings=${OPENINGS:-$shared/openings/balanced-8ply.epd}
opponent=${OPPONENT:-/usr/games/glaurung}
games=${GAMES:-200}
out=${OUT:-$build/matches}
mkdir -p "$out"

need_runner() {
  if [ ! -x "$uci_match" ]; then
    echo "no match runner at $uci_match (UCI_MATCH names another)" >&2
    exit 1
  fi
}

startup() {
  local i t0 t1 line
  for i in $(seq 20); do
    t0=$(date +%s%N)
    coproc ENGINE { "$engine"; }
    echo uci >&"${ENGINE[1]}"
    while IFS= read -r line <&"${ENGINE[0]}"; do [ "$line" = uciok ] && break; done
    t1=$(date +%s%N)
    echo quit >&"${ENGINE[1]}"
    wait "$ENGINE_PID"
    echo $(((t1 - t0) / 1000000))
  done | sort -n | awk '{ t[NR] = $1 } END { printf "launch to uciok: median %d ms, min %d ms, max %d ms\n", t[int((NR + 1) / 2)], t[1], t[NR] }'
}

check() {
  need_runner
  "$uci_match" --check --engine "cmd=$engine"
}

# match NAME THREADS CONCURRENCY
match() {
  need_runner
  "$uci_match" \
    --engine "cmd=$engine name=corvane option.Threads=$2 option.Hash=64" \
    --engine "cmd=$opponent name=glaurung option.Threads=1 option.Hash=64 option.OwnBook=false" \
    --games "$games" --concurrency "$3" --tc 10+0.1 \
    --openings "$openings" --order random \
    --pgn "$out/$1.pgn" --json "$out/$1.json" --quiet
}

case "$mode" in
  startup) startup ;;
  check) check ;;
  single) match single 1 "${CONCURRENCY:-6}" ;;
  threads) match threads 4 "${THREAD_CONCURRENCY:-2}" ;;
  all)
    check
    match single 1 "${CONCURRENCY:-6}"
    match threads 4 "${THREAD_CONCURRENCY:-2}"
    ;;
  *) echo "usage: $0 [startup|check|single|threads|all] [BUILD_DIR]" >&2; exit 2 ;;
esac
