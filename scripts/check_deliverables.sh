#!/bin/bash
# Runs every deliverable this processor can execute on the same commands and
# requires identical answers: "eval" numbers and the info lines (node counts,
# scores, lines) of fixed-depth single-thread searches, "time" and "nps"
# aside, and the policy display ("ls") of the same positions. Usage:
# check_deliverables.sh BUILD_DIR (after `cmake --build BUILD_DIR --target
# deliverables`, which writes BUILD_DIR/deliverables.txt).
set -euo pipefail

build=${1:?usage: check_deliverables.sh BUILD_DIR}
listing="$build/deliverables.txt"
[ -r "$listing" ] || { echo "check_deliverables: no $listing" >&2; exit 1; }

cpu_flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "

# The processor flag each compiler option needs; tuning and code-generation
# options need none.
needs() {
  case "$1" in
    -mavx512f) echo avx512f ;; -mavx512bw) echo avx512bw ;; -mavx512dq) echo avx512dq ;;
    -mavx512vl) echo avx512vl ;; -mavx2) echo avx2 ;; -mavx) echo avx ;; -mxop) echo xop ;;
    -mbmi) echo bmi1 ;; -mbmi2) echo bmi2 ;; -mlzcnt) echo abm ;; -mpopcnt) echo popcnt ;;
    -mmovbe) echo movbe ;; -msse4.2) echo sse4_2 ;; -msse4.1) echo sse4_1 ;; -mssse3) echo ssse3 ;;
    -mtune=* | -ffp-contract=*) ;;
    *) echo "check_deliverables: unknown option $1" >&2; exit 1 ;;
  esac
}

runnable() {
  local opt flag
  for opt in "$@"; do
    flag=$(needs "$opt") || exit 1
    [ -z "$flag" ] && continue
    [[ "$cpu_flags" == *" $flag "* ]] || return 1
  done
}

POSITIONS=(
  "startpos"
  "startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1"
  "fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
  "fen r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R2QKB1R w KQ - 0 8"
  "fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"
  "fen 8/8/4k3/8/2p5/8/B2K4/8 b - - 0 60"
)
DEPTH=10

# One session with the engine: answers on standard output, "time" and "nps"
# fields dropped. Every read has a time limit, so a hung build fails the check.
session() {
  local bin=$1 line pos
  coproc ENGINE { "$bin" 2>/dev/null; }
  exec {to}>&"${ENGINE[1]}" {from}<&"${ENGINE[0]}"
  expect() {
    while IFS= read -r -t 120 -u "$from" line; do
      sed -E 's/ time [0-9]+//; s/ nps [0-9]+//' <<<"$line"
      [[ "$line" == "$1"* ]] && return 0
    done
    echo "no \"$1\" from $bin" >&2
    return 1
  }
  echo "uci" >&"$to"
  expect uciok >/dev/null
  printf 'setoption name Threads value 1\nsetoption name Hash value 16\n' >&"$to"
  for pos in "${POSITIONS[@]}"; do
    printf 'position %s\neval\n' "$pos" >&"$to"
    IFS= read -r -t 120 -u "$from" line && echo "eval $line"
    echo "go depth $DEPTH" >&"$to"
    expect bestmove
  done
  echo "quit" >&"$to"
  exec {to}>&- {from}<&-
  wait "$ENGINE_PID" 2>/dev/null || true
}

# The policy display of every position ("ls" writes to standard error
# whatever the flags), with a time limit like the session's reads.
policy_view() {
  local bin=$1 pos
  for pos in "${POSITIONS[@]}"; do printf 'position %s\nls\n' "$pos"; done |
    timeout 120 "$bin" 2>&1 >/dev/null
}

reference="" ref_name="" checked=0 skipped=() failed=()
while read -r name opts; do
  bin="$build/corvane-$name"
  # shellcheck disable=SC2086
  if ! runnable $opts; then
    skipped+=("$name")
    continue
  fi
  [ -x "$bin" ] || { echo "check_deliverables: $bin is missing" >&2; exit 1; }
  out=$(session "$bin" && policy_view "$bin") || { failed+=("$name"); continue; }
  if [ -z "$reference" ]; then
    reference=$out ref_name=$name
    [ "$(grep -c '^info depth' <<<"$out")" -eq $((DEPTH * ${#POSITIONS[@]})) ] ||
      { echo "check_deliverables: corvane-$name did not search every step" >&2; exit 1; }
  elif [ "$out" != "$reference" ]; then
    echo "check_deliverables: corvane-$name differs from corvane-$ref_name:" >&2
    diff <(echo "$reference") <(echo "$out") | head -20 >&2 || true
    failed+=("$name")
    continue
  fi
  checked=$((checked + 1))
done <"$listing"

echo "deliverables: $checked agree with corvane-$ref_name; not run here: ${skipped[*]:-none}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "deliverables: differing or failing: ${failed[*]}" >&2
  exit 1
fi
[ "$checked" -gt 0 ] || { echo "check_deliverables: nothing could run here" >&2; exit 1; }
