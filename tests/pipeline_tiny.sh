#!/bin/bash
# A tiny end-to-end run of scripts/pipeline.sh (a few thousand positions, one
# generation on blended labels, a two-game gate, a policy image from 20,000
# move tokens with a two-game simplex match), then a rerun that must find
# every stage done. The tokens must give the policy trainer at least one
# batch of 512 positions; how many positions they give depends on the
# built-in network's games (10,000 gave 432 with generation 6's).
# Usage: tests/pipeline_tiny.sh BUILD_DIR. Exits 77 (skipped) without a usable
# match runner.
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
command -v node >/dev/null || { echo "no node: the match runner cannot run" && exit 77; }
# The same runner the pipeline finds; without a usable one the gate cannot run.
shared=$(pwd)/../shared
[ -d "$shared" ] || shared=$(cd "$(git rev-parse --git-common-dir)/../.." && pwd)/shared
uci_match=${UCI_MATCH:-$shared/tools/uci-match/uci-match}
[ -x "$uci_match" ] || { echo "no match runner at $uci_match (set UCI_MATCH)" && exit 77; }
"$uci_match" --check --engine "cmd=$build/corvane" >/dev/null 2>&1 ||
  { echo "the match runner at $uci_match cannot run here" && exit 77; }
work=$(mktemp -d /tmp/corvane-pipeline.XXXXXX)
trap 'rm -rf "$work"' EXIT
run() {
  scripts/pipeline.sh --work "$work" --build "$build" --positions 3000 --nodes 200 --procs 2 \
    --epochs 3 --batch 1024 --games 2 --tc 1+0.02 --concurrency 1 --check 500 --blend 0.5 \
    --policy-tokens 20000 --policy-nodes 100 --policy-epochs 2 --policy-games 2
}
run >"$work/first.log" 2>&1 || { cat "$work/first.log" && exit 1; }
line=$(cat "$work/gen-1/figures")
echo "$line"
fail() { echo "FAIL: $1" && cat "$work/first.log" && exit 1; }
[[ $line =~ positions\ ([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge 3000 ] || fail "too few positions"
[[ $line =~ epochs\ 3 ]] || fail "not three epochs"
[[ $line =~ blend\ 0.5 ]] && [ "$(wc -l <"$work/gen-1/blend.txt")" -eq "$(wc -l <"$work/gen-1/positions.txt")" ] ||
  fail "no blended labels"
[[ $line =~ gate\ ([0-9]+)-([0-9]+)-([0-9]+) ]] &&
  [ $((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3])) -eq 2 ] || fail "not two gate games"
[[ $line =~ (kept|rejected)$ ]] || fail "no decision"
[ -f "$work/gen-1/net.nnue" ] || fail "no network"
# A rejected network must not become the current one, a kept one must.
case "$line" in
  *kept) cmp -s "$work/gen-1/net.nnue" "$work/current.nnue" || fail "kept network not current" ;;
  *) [ ! -e "$work/current.nnue" ] || fail "rejected network became current" ;;
esac
[ "$(ls "$work"/policy/train/epoch-*.zelm | wc -l)" -eq 2 ] || fail "not two policy checkpoints"
[ "$(grep -c 'top1' "$work/policy/checks.txt")" -eq 3 ] || fail "checkpoints not checked"
policy=$(cat "$work/policy/figures")
echo "$policy"
[[ $policy =~ best\ epoch-00[01]\ +top1\ [0-9.]+% ]] || fail "no best policy epoch"
[[ $policy =~ match\ ([0-9]+)-([0-9]+)-([0-9]+) ]] &&
  [ $((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3])) -eq 2 ] || fail "not two policy games"
# Resuming a finished run repeats nothing.
run >"$work/second.log" 2>&1 || { cat "$work/second.log" && exit 1; }
! grep -q 'generation 1: [0-9]* positions at\|train on\|gate of\|policy: [0-9]' "$work/second.log" ||
  fail "a stage ran again"
[ "$(wc -l <"$work/figures")" -eq 1 ] || fail "figures written twice"
echo "pipeline: tiny run passed"
