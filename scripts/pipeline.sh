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
#   --threads T         trainer threads, when they differ from --procs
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
# Every stage leaves a marker with the sizes it was made with and is skipped
# when it is there with the same sizes, so an interrupted run resumes where it
# stopped; a stage asked for other sizes is redone, and so are the stages made
# from it (generations added with other sizes start at --first, so that the
# earlier ones stay). A failed stage stops the run with its reason on standard
# error. The binaries are copied into the work directory on the first run, so
# that a rebuild of the checkout does not change a running pipeline. Each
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
threads=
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
  sed -n '8,38p' "$0" | sed 's/^# \{0,1\}//' >&2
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
    --threads) threads=$2 ;;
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
threads=${threads:-$procs}
[ "$threads" -le 256 ] || threads=256
# The trainer refuses a batch that its threads cannot share evenly.
[ -z "$batch" ] || [ $((batch % threads)) -eq 0 ] ||
  { echo "the batch size $batch must be a multiple of the trainer's threads ($threads)" >&2 && exit 2; }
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

policy_dir=$work/policy

say() { echo "[$(date -u +%H:%M:%S)] $*"; }

# show_log LOG: the last lines of LOG on standard error, without the terminal
# codes of the program's prompts (a dimmed default the answer overwrites) and
# of its progress lines.
show_log() {
  if [ ! -s "$1" ]; then
    echo "($1 is empty)" >&2
    return
  fi
  echo "the end of $1:" >&2
  sed -e 's/\x1b\[s\x1b\[2m[^\x1b]*\x1b\[22m\x1b\[u//g' -e 's/\x1b\[[0-9;]*[A-Za-z]//g' -e 's/.*\r//' "$1" |
    { grep -v '^[[:space:]]*$' || true; } | tail -n 4 | sed 's/^/  /' >&2
}

# fail WHAT [LOG]: stops the run, saying what failed and how LOG ends.
fail() {
  echo "$1" >&2
  [ -z "${2:-}" ] || show_log "$2"
  exit 1
}

# net_id FILE: a network as the stages' sizes name it: its checksum, or
# built-in when FILE is empty.
net_id() {
  if [ -z "$1" ]; then echo built-in; else cksum <"$1" | cut -d' ' -f1; fi
}

# same_net A B: whether two networks (empty: the built-in one) are the same.
same_net() {
  if [ -z "$1" ] || [ -z "$2" ]; then [ "$1" = "$2" ]; else cmp -s "$1" "$2"; fi
}

# set_current FILE: FILE becomes the network in use (empty: the built-in one).
set_current() {
  if [ -z "$1" ]; then
    rm -f "$work/current.nnue"
  elif ! cmp -s "$1" "$work/current.nnue"; then
    cp "$1" "$work/current.nnue.tmp" && mv "$work/current.nnue.tmp" "$work/current.nnue"
  fi
}

# drop_figures: the generation's line leaves WORK/figures.
drop_figures() {
  [ -f "$work/figures" ] || return 0
  awk -v p="gen $g  " 'index($0, p) != 1' "$work/figures" >"$work/figures.tmp"
  mv "$work/figures.tmp" "$work/figures"
}

# unmake DIR STAGE: removes the files of STAGE and of the stages after it in
# DIR (a generation's or the policy's), which were made from them.
unmake() {
  local dir=$1 s on= stages="positions window blend train quant gate figures"
  [ "$dir" != "$policy_dir" ] || stages="moves train checks match"
  for s in $stages; do
    [ "$s" != "$2" ] || on=1
    [ -n "$on" ] || continue
    case $s in
      positions) rm -f "$dir"/pos-* "$dir"/positions.* ;;
      window) rm -f "$dir"/window.* ;;
      blend) rm -f "$dir"/blend.* ;;
      train) rm -rf "$dir/train" "$dir"/train.* "$dir/net.nnue" ;;
      quant) rm -f "$dir"/quant.* ;;
      gate) rm -f "$dir"/gate.* "$dir/new.sh" "$dir/cur.sh" ;;
      figures) rm -f "$dir/figures" && drop_figures ;;
      moves) rm -f "$dir"/moves-* "$dir"/moves.* "$dir"/held.* ;;
      checks) rm -f "$dir"/checks.* "$dir/best" "$dir/best.zelm" ;;
      match) rm -f "$dir"/match.* "$dir/trained.sh" "$dir/builtin.sh" "$dir/figures" ;;
    esac
  done
}

# made DIR STAGE OUTPUT SIZES WHAT: whether STAGE of DIR is done (OUTPUT is
# there) with SIZES, which its marker DIR/STAGE.done records; no marker, or
# one without sizes (from before they were recorded), matches. Made with other
# sizes, the stage and those made from it are removed, with a line saying
# why, so that they are redone.
made() {
  local had=
  [ -e "$3" ] || return 1
  [ ! -f "$1/$2.done" ] || had=$(cat "$1/$2.done")
  if [ -z "$had" ] || [ "$had" = "$4" ]; then return 0; fi
  say "$5 is redone: it was made with $had, now with $4"
  unmake "$1" "$2"
  return 1
}

# drop_parts SIZES WHAT MARKER...: removes the finished parts of an unfinished
# stage that were made with other sizes, with a line saying why.
drop_parts() {
  local sizes=$1 what=$2 m had stale=
  shift 2
  for m in "$@"; do
    [ -f "$m" ] || continue
    had=$(cat "$m")
    [ -z "$had" ] || [ "$had" = "$sizes" ] || { stale=$had && rm -f "${m%.done}".*; }
  done
  [ -z "$stale" ] || say "$what: the parts made with $stale are redone, now with $sizes"
}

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

# spawn DIR NAME SIZES ARGS...: one generator writing DIR/NAME.txt in the
# background, unless DIR/NAME.done says it has finished; its marker records
# SIZES, its process joins the caller's `pids` and its name `parts`.
spawn() {
  local dir=$1 name=$2 sizes=$3
  shift 3
  [ -f "$dir/$name.done" ] && return
  rm -f "$dir/$name.txt"
  (cd "$dir" && "$bin/gen_positions" "$name.txt" "$@" >"$name.log" 2>&1 && echo "$sizes" >"$name.done") &
  pids+=($!)
  parts+=("$name")
}

# await WHAT DIR: waits for the caller's `pids`. Failed generators stop the
# run once all have ended (the others' parts are then kept for a rerun), with
# the end of the first failed one's log.
await() {
  local i failed=()
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed+=("${parts[$i]}"); done
  [ ${#failed[@]} -gt 0 ] || return 0
  fail "$1 failed: ${#failed[@]} of ${#pids[@]} generators failed (${failed[*]})" "$2/${failed[0]}.log"
}

# generate DIR NETWORK: one generator process per core, each with its seed.
generate() {
  local dir=$1 net=$2 p pids=() parts=() id sizes
  id=$(net_id "$net") || fail "generation $g: the network $net cannot be read"
  sizes="positions $positions nodes $nodes procs $procs network $id"
  made "$dir" positions "$dir/positions.done" "$sizes" "generation $g: self-play" && return
  drop_parts "$sizes" "generation $g: self-play" "$dir"/pos-*.done
  say "generation $g: $positions positions at $nodes nodes per search, $procs processes"
  for p in $(seq 0 $((procs - 1))); do
    spawn "$dir" "pos-$p" "$sizes" $((g * 1000 + p)) "$positions" --nodes "$nodes" --procs "$procs" ${net:+--network "$net"}
  done
  await "generation $g: self-play" "$dir"
  for p in $(seq 0 $((procs - 1))); do cat "$dir/pos-$p.txt"; done >"$dir/positions.txt"
  # The generators' own figures, so that a resumed stage counts all of its
  # parts: wall time is the slowest process, the rate the sum of all.
  for p in $(seq 0 $((procs - 1))); do cat "$dir/pos-$p.log"; done |
    awk '{ for (i = 1; i < NF; i++) { if ($i == "seconds" && $(i + 1) > s) s = $(i + 1);
    if ($i == "positions/s") r += $(i + 1) } } END { printf "%.0f %.0f\n", s, r }' >"$dir/positions.seconds"
  echo "$sizes" >"$dir/positions.done"
}

# labels DIR: sets `labels_file` to the training file: the positions of the
# last `window` generations (this one's and earlier ones' that exist), or
# their blend with outcomes.
labels() {
  local dir=$1 k input=$1/positions.txt have= sizes
  if [ "$window" -gt 1 ]; then
    input=$dir/window.txt
    for k in $(seq $((g - window + 1)) "$g"); do
      [ "$k" -ge 1 ] && [ -f "$work/gen-$k/positions.done" ] && have+=" $k"
    done
    sizes="window $window generations$have"
    if ! made "$dir" window "$dir/window.done" "$sizes" "generation $g: the window of generations"; then
      for k in $have; do cat "$work/gen-$k/positions.txt"; done >"$input"
      echo "$sizes" >"$dir/window.done"
    fi
  fi
  if [ "$blend" = 0 ]; then
    labels_file=$input
    return
  fi
  # The earlier marker held the blend alone.
  [ ! -f "$dir/blend.done" ] || [ "$(cat "$dir/blend.done")" != "$blend" ] || echo "blend $blend" >"$dir/blend.done"
  if ! made "$dir" blend "$dir/blend.done" "blend $blend" "generation $g: the blended labels"; then
    "$bin/blend_labels" "$input" "$dir/blend.txt" "$blend" >"$dir/blend.log" 2>&1 ||
      fail "generation $g: blending the labels with the outcomes failed" "$dir/blend.log"
    echo "blend $blend" >"$dir/blend.done"
  fi
  labels_file=$dir/blend.txt
}

# train DIR NETWORK: "train" from nothing, or "refine" the current network
# (the built-in one when NETWORK is empty and it is a trained generation).
train() {
  local dir=$1 net=$2 t0 t1 last mode=train what=train id sizes
  if [ -n "$net" ] || [ "$first" -gt 1 ]; then mode=refine && what="refine ${net:-the built-in network}"; fi
  id=$(net_id "$net") || fail "generation $g: the network $net cannot be read"
  sizes="$mode network $id epochs ${epochs:-default} rate ${rate:-default} batch ${batch:-default}"
  sizes+=" threads $threads blend $blend window $window"
  made "$dir" train "$dir/net.nnue" "$sizes" "generation $g: the training" && return
  labels "$dir"
  rm -rf "$dir/train" && mkdir -p "$dir/train"
  say "generation $g: $what on $(wc -l <"$labels_file") records of $labels_file, $threads threads"
  t0=$(date +%s)
  {
    echo "isatty stderr true"
    [ -z "$net" ] || echo "load $net"
    echo "$mode"
    echo "$labels_file"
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
  } | (cd "$dir/train" && "$bin/corvane" >"$dir/train.out" 2>"$dir/train.err") ||
    fail "generation $g: $what failed" "$dir/train.err"
  t1=$(date +%s)
  last=$(ls "$dir/train"/epoch-*.nnue 2>/dev/null | sort | tail -1 || true)
  [ -n "$last" ] || fail "generation $g: $what wrote no network" "$dir/train.err"
  echo $((t1 - t0)) >"$dir/train.seconds"
  echo "$sizes" >"$dir/train.done"
  cp "$last" "$dir/net.nnue"
}

# quantise DIR: clamped weights and the 16-bit against floating-point error.
quantise() {
  local dir=$1 sizes="check $check"
  made "$dir" quant "$dir/quant.txt" "$sizes" "generation $g: the quantisation check" && return
  "$bin/quant_check" "$dir/net.nnue" "$dir/positions.txt" "$check" >"$dir/quant.tmp" 2>"$dir/quant.err" ||
    fail "generation $g: the quantisation check failed" "$dir/quant.err"
  echo "$sizes" >"$dir/quant.done"
  mv "$dir/quant.tmp" "$dir/quant.txt"
}

# match WHAT OUT ARGS...: the match runner with ARGS, its summary in OUT; its
# own messages (a live status line on a terminal) go to standard error, so a
# failure's reason is there already.
match() {
  local what=$1 out=$2 rc=0
  shift 2
  "$uci_match" "$@" >"$out" || rc=$?
  [ "$rc" -eq 0 ] || fail "$what failed: the match runner exited with status $rc (its reason is above)" \
    "$([ ! -s "$out" ] || echo "$out")"
}

# gate DIR NETWORK: the new network (first engine) against the current one.
gate() {
  local dir=$1 net=$2 sizes="games $games tc $tc"
  made "$dir" gate "$dir/gate.json" "$sizes" "generation $g: the gate" && return
  engine_script "$dir/new.sh" "load $dir/net.nnue"
  engine_script "$dir/cur.sh" "${net:+load $net}"
  say "generation $g: gate of $games games at $tc, $concurrency at once"
  match "generation $g: the gate" "$dir/gate.out" \
    --engine "cmd=$dir/new.sh name=gen$g option.Threads=1 option.Hash=64" \
    --engine "cmd=$dir/cur.sh name=current option.Threads=1 option.Hash=64" \
    --games "$games" --concurrency "$concurrency" --tc "$tc" \
    --openings "$openings" --order random --seed "$g" \
    --pgn "$dir/gate.pgn" --json "$dir/gate.tmp" --quiet
  [ -f "$dir/gate.tmp" ] || fail "generation $g: the gate wrote no summary" "$dir/gate.out"
  echo "$sizes" >"$dir/gate.done"
  mv "$dir/gate.tmp" "$dir/gate.json"
}

# figures DIR NETWORK: one line of the generation's figures; keeps the new
# network when the gate's 95% interval lies above zero, else NETWORK (the one
# it started from) stays in use.
figures() {
  local dir=$1 net=$2 line
  [ -f "$dir/figures" ] && return
  labels "$dir"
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
  ' "$dir" "$(wc -l <"$dir/positions.txt")" "$nodes" "$blend" "$window" "$(wc -l <"$labels_file")") ||
    fail "generation $g: the figures could not be made (the reason is above)"
  case "$line" in *kept) set_current "$dir/net.nnue" ;; *) set_current "$net" ;; esac
  echo "$line" >"$dir/figures"
  drop_figures
  echo "gen $g  $line" >>"$work/figures"
  redone=1
}

# `prev` is the network the generation before left in use (none before the
# first of this run): a rerun that redid it may have changed it, and then the
# generations after it start from the new one. Once a generation's figures are
# redone, the network in use follows the generations' decisions.
prev=none
redone=
for g in $(seq "$first" "$generations"); do
  dir=$work/gen-$g
  mkdir -p "$dir"
  if [ "$prev" != none ] && [ -f "$dir/from" ] && ! same_net "$(cat "$dir/from")" "$prev"; then
    say "generation $g is redone: generation $((g - 1)) left another network in use than the one it started from"
    unmake "$dir" positions
    rm -f "$dir/from" "$dir/from.nnue"
    [ -z "$prev" ] || { cp "$prev" "$dir/from.nnue" && echo "$dir/from.nnue" >"$dir/from"; }
  fi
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
  figures "$dir" "$from"
  case "$(cat "$dir/figures")" in *kept) prev=$dir/net.nnue ;; *) prev=$from ;; esac
  [ -z "$redone" ] || set_current "$prev"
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
value_net=
[ -f "$work/current.nnue" ] && value_net=$work/current.nnue

# policy_generate: the training file from one process per core, the
# held-out file (a twentieth of the size) from one more.
policy_generate() {
  local p pids=() parts=() id sizes
  id=$(net_id "$value_net") || fail "policy: the network $value_net cannot be read"
  sizes="tokens $policy_tokens nodes $policy_nodes procs $procs network $id"
  made "$policy_dir" moves "$policy_dir/moves.done" "$sizes" "policy: self-play" && return
  drop_parts "$sizes" "policy: self-play" "$policy_dir"/moves-*.done "$policy_dir/held.done"
  say "policy: $policy_tokens move tokens at $policy_nodes nodes per search, $procs processes"
  local common=(--moves --nodes "$policy_nodes" ${value_net:+--network "$value_net"})
  for p in $(seq 0 $((procs - 1))); do
    spawn "$policy_dir" "moves-$p" "$sizes" $((500000 + p)) "$policy_tokens" --procs "$procs" "${common[@]}"
  done
  # A twentieth share of the same task: the same opening tree.
  spawn "$policy_dir" held "$sizes" 600000 "$policy_tokens" --procs 20 "${common[@]}"
  await "policy: self-play" "$policy_dir"
  for p in $(seq 0 $((procs - 1))); do cat "$policy_dir/moves-$p.txt"; done >"$policy_dir/moves.txt"
  echo "$sizes" >"$policy_dir/moves.done"
}

# check_image IMAGE NAME: IMAGE's agreement with the search on held.txt, a
# line of checks.tmp headed NAME.
check_image() {
  "$bin/policy_check" "$1" "$policy_dir/held.txt" >"$policy_dir/checks.one" 2>"$policy_dir/checks.err" ||
    fail "policy: the check of $1 on $policy_dir/held.txt failed" "$policy_dir/checks.err"
  sed "s|^|$2  |" "$policy_dir/checks.one" >>"$policy_dir/checks.tmp"
}

# policy_train: the epochs' checkpoints, then the best of them on held.txt.
policy_train() {
  local ckpt t0 sizes="epochs $policy_epochs"
  if ! made "$policy_dir" train "$policy_dir/train.done" "$sizes" "policy: the training"; then
    say "policy: $policy_epochs epochs on $(wc -l <"$policy_dir/moves.txt") positions"
    rm -rf "$policy_dir/train" && mkdir -p "$policy_dir/train"
    t0=$(date +%s)
    "$bin/train_policy" "$policy_dir/moves.txt" "$policy_dir/train/" "$policy_epochs" 2>"$policy_dir/train.err" ||
      fail "policy: the training failed" "$policy_dir/train.err"
    echo $(($(date +%s) - t0)) >"$policy_dir/train.seconds"
    echo "$sizes" >"$policy_dir/train.done"
  fi
  [ -f "$policy_dir/checks.txt" ] && return
  ls "$policy_dir"/train/epoch-*.zelm >/dev/null 2>&1 ||
    fail "policy: the training wrote no checkpoint" "$policy_dir/train.err"
  rm -f "$policy_dir/checks.tmp"
  check_image builtin built-in
  for ckpt in "$policy_dir"/train/epoch-*.zelm; do
    check_image "$ckpt" "$(basename "$ckpt" .zelm)"
  done
  # The best epoch, the earliest among equals.
  awk '$1 ~ /^epoch-/ { t = $NF; sub("%", "", t); if (name == "" || t + 0 > best + 0) { best = t; name = $1 } }
    END { print name }' "$policy_dir/checks.tmp" >"$policy_dir/best"
  [ -s "$policy_dir/train/$(cat "$policy_dir/best").zelm" ] ||
    fail "policy: no checkpoint could be chosen from $policy_dir/checks.tmp"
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
  local sizes="games $policy_games tc $tc"
  made "$policy_dir" match "$policy_dir/match.json" "$sizes" "policy: the match" && return
  engine_script "$policy_dir/trained.sh" "$(simplex_feed "$policy_dir/best.zelm")"
  engine_script "$policy_dir/builtin.sh" "$(simplex_feed "")"
  say "policy: $policy_games games of simplex policy, trained against built-in image, at $tc"
  match "policy: the match" "$policy_dir/match.out" \
    --engine "cmd=$policy_dir/trained.sh name=trained option.Threads=1 option.Hash=64" \
    --engine "cmd=$policy_dir/builtin.sh name=builtin option.Threads=1 option.Hash=64" \
    --games "$policy_games" --concurrency "$concurrency" --tc "$tc" \
    --openings "$openings" --order random --seed 1 \
    --pgn "$policy_dir/match.pgn" --json "$policy_dir/match.tmp" --quiet
  [ -f "$policy_dir/match.tmp" ] || fail "policy: the match wrote no summary" "$policy_dir/match.out"
  echo "$sizes" >"$policy_dir/match.done"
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
  ' "$policy_dir" >"$policy_dir/figures.tmp" || fail "policy: the figures could not be made (the reason is above)"
  mv "$policy_dir/figures.tmp" "$policy_dir/figures"
  cat "$policy_dir/figures"
fi
# Each image is installed when there is one, whether or not the other is.
if [ "$install" = yes ]; then
  if [ -f "$work/current.nnue" ]; then
    # "save default" writes the bare image into the working directory.
    rm -rf "$work/install" && mkdir "$work/install"
    printf 'load %s\nsave default\nquit\n' "$work/current.nnue" | (cd "$work/install" && "$bin/corvane") ||
      fail "install: the program failed to write the bare image of $work/current.nnue (the reason is above)"
    [ -f "$work/install/default.nnue" ] ||
      fail "install: the program wrote no bare image of $work/current.nnue (its output is above)"
    mv "$work/install/default.nnue" data/default.nnue
    echo "data/default.nnue is now $work/current.nnue"
  else
    echo "no generation was kept: data/default.nnue stays"
  fi
  if [ -f "$policy_dir/best.zelm" ]; then
    # The image between the 4-byte magic and the 8-byte checksum.
    head -c $((4 + 2169856)) "$policy_dir/best.zelm" | tail -c +5 >"$policy_dir/default.policy"
    [ "$(wc -c <"$policy_dir/default.policy")" -eq 2169856 ] ||
      fail "install: $policy_dir/best.zelm is too short for a policy image: data/default.policy stays"
    mv "$policy_dir/default.policy" data/default.policy
    echo "data/default.policy is now $policy_dir/best.zelm"
  else
    echo "no policy image was made: data/default.policy stays"
  fi
fi
exit
}
