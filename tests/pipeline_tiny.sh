#!/bin/bash
# A tiny end-to-end run of scripts/pipeline.sh (a few thousand positions, one
# generation on blended labels, a two-game gate, a policy image from 20,000
# move tokens with a two-game simplex match), then a rerun that must find
# every stage done. Before it, in the same work directory, a run whose batch
# is larger than its positions must stop with the trainer's reason, and the
# run after it with more positions must redo the self-play. Then a policy
# image alone (no generation): too few move tokens stop the run with the
# reason, and a rerun with more tokens redoes the self-play and installs the
# image, though no network was kept. The tokens must give the policy trainer
# at least one batch of 512 positions; how many positions they give depends
# on the built-in network's games (10,000 gave 432 with generation 6's).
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
tmp=$(mktemp -d /tmp/corvane-pipeline.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
work=$tmp/value
policy=(--policy-nodes 100 --policy-epochs 2 --policy-games 2)
run() {
  scripts/pipeline.sh --work "$work" --build "$build" --procs 2 --games 2 --tc 1+0.02 --concurrency 1 "$@"
}
# One trainer thread beside two generators: the trainer's count is its own.
tiny() { run --positions 3000 --nodes 200 --threads 1 --epochs 3 --batch 1024 --check 500 --blend 0.5 "${policy[@]}" "$@"; }
fail() { echo "FAIL: $1" && cat "$tmp/$2.out" "$tmp/$2.err" && exit 1; }
# stops LOG TEXT...: the run logged in LOG.out and LOG.err failed, and its
# standard error says each TEXT.
stops() {
  local log=$1 text
  shift
  for text in "$@"; do grep -qF "$text" "$tmp/$log.err" || fail "no \"$text\" on standard error" "$log"; done
}

run --positions 1000 --nodes 200 --epochs 3 --batch 16384 >"$tmp/big-batch.out" 2>"$tmp/big-batch.err" &&
  fail "a batch larger than the positions trained" big-batch
stops big-batch "generation 1: train failed" "fewer than one batch of 16384"

tiny --policy-tokens 20000 >"$tmp/first.out" 2>"$tmp/first.err" || fail "the tiny run failed" first
grep -q 'generation 1: self-play is redone: it was made with positions 1000 .*, now with positions 3000 ' \
  "$tmp/first.out" || fail "self-play with other sizes not redone" first
line=$(cat "$work/gen-1/figures")
echo "$line"
[[ $line =~ positions\ ([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge 3000 ] || fail "too few positions" first
[[ $line =~ epochs\ 3 ]] || fail "not three epochs" first
grep -q ' threads 1 ' "$work/gen-1/train.done" || fail "not trained with one thread" first
[[ $line =~ blend\ 0.5 ]] && [ "$(wc -l <"$work/gen-1/blend.txt")" -eq "$(wc -l <"$work/gen-1/positions.txt")" ] ||
  fail "no blended labels" first
[[ $line =~ gate\ ([0-9]+)-([0-9]+)-([0-9]+) ]] &&
  [ $((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3])) -eq 2 ] || fail "not two gate games" first
[[ $line =~ (kept|rejected)$ ]] || fail "no decision" first
[ -f "$work/gen-1/net.nnue" ] || fail "no network" first
# A rejected network must not become the current one, a kept one must.
case "$line" in
  *kept) cmp -s "$work/gen-1/net.nnue" "$work/current.nnue" || fail "kept network not current" first ;;
  *) [ ! -e "$work/current.nnue" ] || fail "rejected network became current" first ;;
esac
[ "$(ls "$work"/policy/train/epoch-*.zelm | wc -l)" -eq 2 ] || fail "not two policy checkpoints" first
[ "$(grep -c 'top1' "$work/policy/checks.txt")" -eq 3 ] || fail "checkpoints not checked" first
policy_line=$(cat "$work/policy/figures")
echo "$policy_line"
[[ $policy_line =~ best\ epoch-00[01]\ +top1\ [0-9.]+% ]] || fail "no best policy epoch" first
[[ $policy_line =~ match\ ([0-9]+)-([0-9]+)-([0-9]+) ]] &&
  [ $((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3])) -eq 2 ] || fail "not two policy games" first
# Resuming a finished run repeats nothing.
tiny --policy-tokens 20000 >"$tmp/second.out" 2>"$tmp/second.err" || fail "the resumed run failed" second
! grep -q 'generation 1: [0-9]* positions at\|train on\|gate of\|policy: [0-9]\|redone' "$tmp/second.out" ||
  fail "a stage ran again" second
[ "$(wc -l <"$work/figures")" -eq 1 ] || fail "figures written twice" second

# The policy image alone, with the built-in network. The install goes to a
# copy of the script, whose data/ stands for the checkout's.
work=$tmp/policy-only
# Generators finish their games, so the positions depend on the network's
# play: 2,000 tokens give about half a batch (260 positions with the built-in
# network, 6,000 gave 794).
run --generations 0 "${policy[@]}" --policy-tokens 2000 >"$tmp/few.out" 2>"$tmp/few.err" &&
  fail "too few move tokens trained" few
stops few "policy: the training failed" "fewer than one batch of 512"
mkdir -p "$tmp/copy/scripts" "$tmp/copy/data"
cp scripts/pipeline.sh "$tmp/copy/scripts/"
ln -s "$shared" "$tmp/shared"
echo "the network before" >"$tmp/copy/data/default.nnue"
"$tmp/copy/scripts/pipeline.sh" --work "$work" --build "$build" --procs 2 --games 2 --tc 1+0.02 --concurrency 1 \
  --generations 0 "${policy[@]}" --policy-tokens 20000 --install yes >"$tmp/install.out" 2>"$tmp/install.err" ||
  fail "the install failed" install
grep -q 'policy: self-play is redone: it was made with tokens 2000 .*, now with tokens 20000 ' "$tmp/install.out" ||
  fail "policy self-play with other sizes not redone" install
grep -qx 'no generation was kept: data/default.nnue stays' "$tmp/install.out" &&
  [ "$(cat "$tmp/copy/data/default.nnue")" = "the network before" ] || fail "a network was installed" install
# The bare image: the file without its 4-byte magic and 8-byte checksum.
grep -qx "data/default.policy is now $work/policy/best.zelm" "$tmp/install.out" &&
  cmp -s <(tail -c +5 "$work/policy/best.zelm" | head -c -8) "$tmp/copy/data/default.policy" ||
  fail "the policy image was not installed" install
echo "pipeline: tiny run passed"
