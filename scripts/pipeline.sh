#!/bin/bash
# Trains value networks generation by generation: self-play positions with
# the current network, "train" (first generation) or "refine" (later ones)
# through the program's own prompts, then a gate match of the new network
# against the current one. A network is kept only when the lower end of the
# 95% interval of its Elo gain is above zero.
#
# Usage: scripts/pipeline.sh [options]
#   --work DIR          work directory, outside the repository ($TMPDIR/corvane-pipeline)
#   --build DIR         build with the program and the tools/ programs (build)
#   --generations G     generations to reach (1)
#   --first G           the first generation this work directory makes (1);
#                       above 1 the built-in network is generation G-1, so
#                       it is refined, not trained afresh, until one is kept
#   --positions N       positions per generation (2000000)
#   --nodes N           nodes per search of the generator (5000)
#   --procs P           generator processes and trainer threads (nproc)
#   --epochs E          training epochs (the trainer's default)
#   --rate X            learning rate (the trainer's default)
#   --blend L           train on scores blended with game outcomes, 0 to 1 (0)
#   --batch B           batch size (the trainer's default)
#   --games N           gate games (400)
#   --tc TC             gate time control (10+0.1)
#   --concurrency C     gate games at once (nproc / 2)
#   --check N           positions of the quantisation check (4000)
#   --window W          train on the positions of the last W generations (1)
#   --policy-tokens N   then a policy image from N move tokens of moves-mode
#                       self-play with the kept network (0: no policy stage)
#   --policy-nodes N    nodes per search of each move's child (1000)
#   --policy-epochs E   policy trainer epochs; the epoch with the best top-1
#                       agreement on a held-out file is kept (8)
#   --policy-games N    games of "simplex policy" with the trained image
#                       against the built-in one (200)
#   --install yes       at the end, write the kept network to data/default.nnue
#                       and the kept policy image to data/default.policy
#                       (the bare images the build embeds; rebuild after it)
#
# Every stage leaves a marker and is skipped when its marker is there, so an
# interrupted run resumes where it stopped (sizes should stay the same). The
# binaries are copied into the work directory on the first run, so that a
# rebuild of the checkout does not change a running pipeline. Each
# generation's figures go to WORK/gen-G/figures and a line of WORK/figures.
# The network in use is WORK/current.nnue (absent: the built-in network).
# The whole script is one block, so bash has read all of it before it runs:
# an edit of the file does not disturb a running pipeline.
{
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

work=${TMPDIR:-/tmp}/corvane-pipeline
build=build
generations=1
first=1
positions=2000000
nodes=5000
procs=$(nproc)
epochs=
rate=
batch=
games=400
tc=10+0.1
concurrency=$(($(nproc) / 2))
check=4000
install=no
blend=0
window=1
policy_tokens=0
policy_nodes=1000
policy_epochs=8
policy_games=200
# The shared folder beside the checkout (beside the main checkout for a
# worktree); UCI_MATCH and OPENINGS name others.
shared=$repo/../shared
[ -d "$shared" ] || shared=$(cd "$(git rev-parse --git-common-dir)/../.." && pwd)/shared
uci_match=${UCI_MATCH:-$shared/tools/uci-match/uci-match}
openings=${OPENINGS:-$shared/openings/balanced-8ply.epd}

usage() {
  sed -n '8,37p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --work) work=$2 ;;
    --build) build=$2 ;;
    --generations) generations=$2 ;;
    --first) first=$2 ;;
    --positions) positions=$2 ;;
    --nodes) nodes=$2 ;;
    --procs) procs=$2 ;;
    --epochs) epochs=$2 ;;
    --rate) rate=$2 ;;
    --batch) batch=$2 ;;
    --games) games=$2 ;;
    --tc) tc=$2 ;;
    --concurrency) concurrency=$2 ;;
    --check) check=$2 ;;
    --install) install=$2 ;;
    --blend) blend=$2 ;;
    --window) window=$2 ;;
    --policy-tokens) policy_tokens=$2 ;;
    --policy-nodes) policy_nodes=$2 ;;
    --policy-epochs) policy_epochs=$2 ;;
    --policy-games) policy_games=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ "$concurrency" -ge 1 ] || concurrency=1
# The trainer refuses a batch that its threads cannot share evenly.
[ -z "$batch" ] || [ $((batch % (procs > 256 ? 256 : procs))) -eq 0 ] ||
  { echo "the batch size $batch must be a multiple of --procs ($procs), the trainer's threads" >&2 && exit 2; }
case "$work" in "$repo"/*) echo "the work directory must be outside the repository" >&2 && exit 2 ;; esac
[ -x "$uci_match" ] || { echo "no match runner at $uci_match (UCI_MATCH names another)" >&2 && exit 1; }
[ -f "$openings" ] || { echo "no openings at $openings (OPENINGS names others)" >&2 && exit 1; }

mkdir -p "$work/bin"
work=$(cd "$work" && pwd)
# Two runs in one work directory would overwrite each other's stages.
exec 9>"$work/lock"
flock -n 9 || { echo "another pipeline is running in $work" >&2 && exit 1; }
bin=$work/bin
for tool in corvane gen_positions quant_check blend_labels train_policy policy_check; do
  [ -x "$bin/$tool" ] || cp "$build/$tool" "$bin/$tool"
done

say() { echo "[$(date -u +%H:%M:%S)] $*"; }

# engine_script FILE FEED: an engine for the match runner, which only sends
# options, so the wrapper feeds the lines FEED (none when empty) before the
# runner's input.
engine_script() {
  if [ -z "$2" ]; then
    printf '#!/bin/bash\nexec %q\n' "$bin/corvane" >"$1"
  else
    printf '#!/bin/bash\nexec %q < <(echo %q; exec cat)\n' "$bin/corvane" "$2" >"$1"
  fi
  chmod +x "$1"
}

# spawn DIR NAME ARGS...: one generator writing DIR/NAME.txt in the
# background, unless DIR/NAME.done says it has finished; its process joins
# the caller's `pids`.
spawn() {
  local dir=$1 name=$2
  shift 2
  [ -f "$dir/$name.done" ] && return
  rm -f "$dir/$name.txt"
  (cd "$dir" && "$bin/gen_positions" "$name.txt" "$@" >"$name.log" 2>&1 && touch "$name.done") &
  pids+=($!)
}

# await DIR: waits for the caller's `pids`; a failed generator stops the run.
await() {
  local p
  for p in "${pids[@]}"; do wait "$p" || { echo "a generator failed: see $1/*.log" >&2 && exit 1; }; done
}

# generate DIR NETWORK: one generator process per core, each with its seed.
generate() {
  local dir=$1 net=$2 p pids=()
  [ -f "$dir/positions.done" ] && return
  say "generation $g: $positions positions at $nodes nodes per search, $procs processes"
  for p in $(seq 0 $((procs - 1))); do
    spawn "$dir" "pos-$p" $((g * 1000 + p)) "$positions" --nodes "$nodes" --procs "$procs" ${net:+--network "$net"}
  done
  await "$dir"
  for p in $(seq 0 $((procs - 1))); do cat "$dir/pos-$p.txt"; done >"$dir/positions.txt"
  # The generators' own figures, so that a resumed stage counts all of its
  # parts: wall time is the slowest process, the rate the sum of all.
  cat "$dir"/pos-*.log | awk '{ for (i = 1; i < NF; i++) { if ($i == "seconds" && $(i + 1) > s) s = $(i + 1);
    if ($i == "positions/s") r += $(i + 1) } } END { printf "%.0f %.0f\n", s, r }' >"$dir/positions.seconds"
  touch "$dir/positions.done"
}

# labels DIR: the training file: the positions of the last `window`
# generations (this one's and earlier ones' that exist), or their blend with
# outcomes.
labels() {
  local dir=$1 k input=$1/positions.txt
  if [ "$window" -gt 1 ]; then
    input=$dir/window.txt
    if [ ! -f "$dir/window.done" ]; then
      for k in $(seq $((g - window + 1)) "$g"); do
        [ "$k" -ge 1 ] && [ -f "$work/gen-$k/positions.done" ] && cat "$work/gen-$k/positions.txt"
      done >"$input"
      touch "$dir/window.done"
    fi
  fi
  if [ "$blend" = 0 ]; then
    echo "$input"
    return
  fi
  if [ ! -f "$dir/blend.done" ]; then
    "$bin/blend_labels" "$input" "$dir/blend.txt" "$blend" >"$dir/blend.log"
    echo "$blend" >"$dir/blend.done"
  fi
  echo "$dir/blend.txt"
}

# train DIR NETWORK: "train" from nothing, or "refine" the current network
# (the built-in one when NETWORK is empty and it is a trained generation).
train() {
  local dir=$1 net=$2 threads=$procs t0 t1 last input mode=train
  [ -f "$dir/net.nnue" ] && return
  input=$(labels "$dir")
  rm -rf "$dir/train" && mkdir -p "$dir/train"
  [ "$threads" -le 256 ] || threads=256
  local what=train
  if [ -n "$net" ] || [ "$first" -gt 1 ]; then mode=refine && what="refine ${net:-the built-in network}"; fi
  say "generation $g: $what on $(wc -l <"$input") records of $input, $threads threads"
  t0=$(date +%s)
  {
    echo "isatty stderr true"
    [ -z "$net" ] || echo "load $net"
    echo "$mode"
    echo "$input"
    echo "$dir/train/"
    echo "$rate"  # learning rate
    echo ""       # beta
    echo ""       # gamma
    echo ""       # 1/epsilon
    echo "$threads"
    echo "$batch"
    echo "$g" # seed
    echo "$epochs"
    echo quit
  } | (cd "$dir/train" && "$bin/corvane" >"$dir/train.out" 2>"$dir/train.err")
  t1=$(date +%s)
  last=$(ls "$dir/train"/epoch-*.nnue 2>/dev/null | sort | tail -1 || true)
  [ -n "$last" ] || { echo "training wrote no network: see $dir/train.err" >&2 && exit 1; }
  echo $((t1 - t0)) >"$dir/train.seconds"
  cp "$last" "$dir/net.nnue"
}

# quantise DIR: clamped weights and the 16-bit against floating-point error.
quantise() {
  local dir=$1
  [ -f "$dir/quant.txt" ] && return
  "$bin/quant_check" "$dir/net.nnue" "$dir/positions.txt" "$check" >"$dir/quant.tmp"
  mv "$dir/quant.tmp" "$dir/quant.txt"
}

# gate DIR NETWORK: the new network (first engine) against the current one.
gate() {
  local dir=$1 net=$2
  [ -f "$dir/gate.json" ] && return
  engine_script "$dir/new.sh" "load $dir/net.nnue"
  engine_script "$dir/cur.sh" "${net:+load $net}"
  say "generation $g: gate of $games games at $tc, $concurrency at once"
  "$uci_match" \
    --engine "cmd=$dir/new.sh name=gen$g option.Threads=1 option.Hash=64" \
    --engine "cmd=$dir/cur.sh name=current option.Threads=1 option.Hash=64" \
    --games "$games" --concurrency "$concurrency" --tc "$tc" \
    --openings "$openings" --order random --seed "$g" \
    --pgn "$dir/gate.pgn" --json "$dir/gate.tmp" --quiet >"$dir/gate.out"
  mv "$dir/gate.tmp" "$dir/gate.json"
}

# figures DIR: one line of the generation's figures; keeps the network when
# the gate's 95% interval lies above zero.
figures() {
  local dir=$1 line kept
  [ -f "$dir/figures" ] && return
  line=$(node -e '
    const fs = require("fs");
    const [dir, positions, nodes, blend, window, records] = process.argv.slice(1);
    const r = JSON.parse(fs.readFileSync(dir + "/gate.json")).result;
    const [genSecs, rate] = fs.readFileSync(dir + "/positions.seconds", "utf8").trim().split(" ");
    const hist = fs.readFileSync(dir + "/train/history", "utf8").trim().split("\n");
    const epochs = hist.filter((l) => /^ *[0-9]+, /.test(l));
    const last = epochs.length ? epochs[epochs.length - 1].split(",") : ["-1", "?"];
    const loss = last[1].trim();
    const q = fs.readFileSync(dir + "/quant.txt", "utf8");
    const clamped = (q.match(/clamped ([0-9]+)/) || [0, "?"])[1];
    const diff = (q.match(/max_diff_cp ([0-9.]+)/) || [0, "?"])[1];
    const lo = r.eloInterval95[0], hi = r.eloInterval95[1];
    const keep = typeof lo === "number" ? lo > 0 : lo === "inf";
    const round = (x) => (typeof x === "number" ? x.toFixed(1) : x);
    const secs = (f) => fs.readFileSync(dir + "/" + f, "utf8").trim();
    console.log([
      "positions " + positions, "nodes " + nodes, "blend " + blend, "window " + window, "records " + records,
      "gen_seconds " + genSecs, "positions/s " + rate,
      "epochs " + (Number(last[0]) + 1), "final_loss " + loss,
      "train_seconds " + secs("train.seconds"),
      "clamped " + clamped, "max_quant_diff_cp " + diff,
      "gate " + r.wins + "-" + r.draws + "-" + r.losses,
      "elo " + round(r.elo) + " [" + round(lo) + ", " + round(hi) + "]",
      keep ? "kept" : "rejected"].join("  "));
  ' "$dir" "$(wc -l <"$dir/positions.txt")" "$nodes" "$blend" "$window" "$(wc -l <"$(labels "$dir")")")
  echo "$line" >"$dir/figures"
  case "$line" in *kept) cp "$dir/net.nnue" "$work/current.nnue.tmp" && mv "$work/current.nnue.tmp" "$work/current.nnue" ;; esac
  echo "gen $g  $line" >>"$work/figures"
}

for g in $(seq "$first" "$generations"); do
  dir=$work/gen-$g
  mkdir -p "$dir"
  # The network this generation starts from is fixed when it starts.
  if [ ! -f "$dir/from" ]; then
    if [ -f "$work/current.nnue" ]; then
      cp "$work/current.nnue" "$dir/from.nnue" && echo "$dir/from.nnue" >"$dir/from"
    else
      echo "" >"$dir/from"
    fi
  fi
  from=$(cat "$dir/from")
  generate "$dir" "$from"
  train "$dir" "$from"
  quantise "$dir"
  gate "$dir" "$from"
  figures "$dir"
  say "generation $g: $(cat "$dir/figures")"
done
if [ -f "$work/figures" ]; then
  echo "figures (WORK/figures):"
  cat "$work/figures"
fi

# The policy image: moves-mode self-play with the kept value network, the
# policy trainer for a fixed number of epochs, the epoch that agrees best
# with the search on a held-out file (other seeds), and a match of "simplex
# policy" with it against the built-in image.
policy_dir=$work/policy
value_net=
[ -f "$work/current.nnue" ] && value_net=$work/current.nnue

# policy_generate: the training file from one process per core, the
# held-out file (a twentieth of the size) from one more.
policy_generate() {
  local p pids=()
  [ -f "$policy_dir/moves.done" ] && return
  say "policy: $policy_tokens move tokens at $policy_nodes nodes per search, $procs processes"
  local common=(--moves --nodes "$policy_nodes" ${value_net:+--network "$value_net"})
  for p in $(seq 0 $((procs - 1))); do
    spawn "$policy_dir" "moves-$p" $((500000 + p)) "$policy_tokens" --procs "$procs" "${common[@]}"
  done
  # A twentieth share of the same task: the same opening tree.
  spawn "$policy_dir" held 600000 "$policy_tokens" --procs 20 "${common[@]}"
  await "$policy_dir"
  for p in $(seq 0 $((procs - 1))); do cat "$policy_dir/moves-$p.txt"; done >"$policy_dir/moves.txt"
  touch "$policy_dir/moves.done"
}

# policy_train: the epochs' checkpoints, then the best of them on held.txt.
policy_train() {
  local ckpt t0
  if [ ! -f "$policy_dir/train.done" ]; then
    say "policy: $policy_epochs epochs on $(wc -l <"$policy_dir/moves.txt") positions"
    rm -rf "$policy_dir/train" && mkdir -p "$policy_dir/train"
    t0=$(date +%s)
    "$bin/train_policy" "$policy_dir/moves.txt" "$policy_dir/train/" "$policy_epochs" 2>"$policy_dir/train.err"
    echo $(($(date +%s) - t0)) >"$policy_dir/train.seconds"
    touch "$policy_dir/train.done"
  fi
  [ -f "$policy_dir/checks.txt" ] && return
  "$bin/policy_check" builtin "$policy_dir/held.txt" | sed 's/^/built-in  /' >"$policy_dir/checks.tmp"
  for ckpt in "$policy_dir"/train/epoch-*.zelm; do
    "$bin/policy_check" "$ckpt" "$policy_dir/held.txt" | sed "s|^|$(basename "$ckpt" .zelm)  |" >>"$policy_dir/checks.tmp"
  done
  # The best epoch, the earliest among equals.
  awk '$1 ~ /^epoch-/ { t = $NF; sub("%", "", t); if (t + 0 > best + 0) { best = t; name = $1 } }
    END { print name }' "$policy_dir/checks.tmp" >"$policy_dir/best"
  cp "$policy_dir/train/$(cat "$policy_dir/best").zelm" "$policy_dir/best.zelm"
  mv "$policy_dir/checks.tmp" "$policy_dir/checks.txt"
}

# simplex_feed IMAGE: the lines that make an engine "simplex policy" with
# IMAGE (empty: the built-in one) and the kept value network.
simplex_feed() {
  local feed=
  [ -n "$value_net" ] && feed="load $value_net"$'\n'
  [ -n "$1" ] && feed+="lp $1"$'\n'
  echo "${feed}simplex policy"
}

policy_match() {
  [ -f "$policy_dir/match.json" ] && return
  engine_script "$policy_dir/trained.sh" "$(simplex_feed "$policy_dir/best.zelm")"
  engine_script "$policy_dir/builtin.sh" "$(simplex_feed "")"
  say "policy: $policy_games games of simplex policy, trained against built-in image, at $tc"
  "$uci_match" \
    --engine "cmd=$policy_dir/trained.sh name=trained option.Threads=1 option.Hash=64" \
    --engine "cmd=$policy_dir/builtin.sh name=builtin option.Threads=1 option.Hash=64" \
    --games "$policy_games" --concurrency "$concurrency" --tc "$tc" \
    --openings "$openings" --order random --seed 1 \
    --pgn "$policy_dir/match.pgn" --json "$policy_dir/match.tmp" --quiet >"$policy_dir/match.out"
  mv "$policy_dir/match.tmp" "$policy_dir/match.json"
}

if [ "$policy_tokens" -gt 0 ]; then
  mkdir -p "$policy_dir"
  policy_generate
  policy_train
  policy_match
  node -e '
    const fs = require("fs");
    const dir = process.argv[1];
    const r = JSON.parse(fs.readFileSync(dir + "/match.json")).result;
    const round = (x) => (typeof x === "number" ? x.toFixed(1) : x);
    const best = fs.readFileSync(dir + "/best", "utf8").trim();
    const checks = fs.readFileSync(dir + "/checks.txt", "utf8").trim().split("\n");
    const top = (name) => (checks.find((l) => l.startsWith(name + " ")) || "? ?").split(" ").pop();
    console.log("policy  best " + best + "  top1 " + top(best) + " (built-in " + top("built-in") + ")" +
      "  match " + r.wins + "-" + r.draws + "-" + r.losses + "  elo " + round(r.elo) +
      " [" + round(r.eloInterval95[0]) + ", " + round(r.eloInterval95[1]) + "]");
  ' "$policy_dir" | tee "$policy_dir/figures"
fi
if [ "$install" = yes ]; then
  [ -f "$work/current.nnue" ] || { echo "no generation was kept: data/default.nnue stays" && exit 0; }
  # "save default" writes the bare image into the working directory.
  rm -rf "$work/install" && mkdir "$work/install"
  printf 'load %s\nsave default\nquit\n' "$work/current.nnue" | (cd "$work/install" && "$bin/corvane")
  mv "$work/install/default.nnue" data/default.nnue
  echo "data/default.nnue is now $work/current.nnue"
  if [ -f "$policy_dir/best.zelm" ]; then
    # The image between the 4-byte magic and the 8-byte checksum.
    tail -c +5 "$policy_dir/best.zelm" | head -c 2169856 >data/default.policy
    echo "data/default.policy is now $policy_dir/best.zelm"
  fi
fi
exit
}
