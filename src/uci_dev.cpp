#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "context.h"
#include "datagen.h"
#include "import.h"
#include "nnue.h"
#include "perft.h"
#include "policy.h"
#include "quant.h"
#include "resolve.h"
#include "score.h"
#include "show.h"
#include "training.h"
#include "uci_internal.h"

namespace corvane::uci {

namespace {

// The longest mate "proof" looks for, in moves: 2 x 127 - 1 plies.
constexpr uint64_t MAX_PROOF_MOVES = 127;

// The number argument of a developer command. A word that is no unsigned
// decimal number (negative, too large for 64 bits, text) is refused like
// one outside lo..hi, with "error: invalid value".
std::optional<uint64_t> number_arg(std::string_view word, uint64_t lo, uint64_t hi) {
  const std::optional<uint64_t> n = util::parse_unsigned(word);
  if (n && *n >= lo && *n <= hi) return n;
  error("invalid value");
  return std::nullopt;
}

}  // namespace

// ---- developer commands: settings

IoStatus cmd_hash(Loop&, Tokens& args) {
  const std::optional<std::string_view> w = args.next();
  if (!w) return {};
  const std::optional<uint64_t> n = number_arg(*w, 1, MAX_HASH_MIB);
  if (!n) return {};
  if (!search_idle()) return refuse("search in progress");
  resize_table(*n);
  return {};
}

IoStatus cmd_threads(Loop& loop, Tokens& args) {
  const std::optional<std::string_view> w = args.next();
  if (!w) return {};
  const std::optional<uint64_t> n = number_arg(*w, 1, MAX_THREADS);
  if (!n) return {};
  loop.search_threads = size_t(*n);
  return {};
}

IoStatus cmd_pin(Loop&, Tokens& args) {
  auto w = args.next();
  if (!w) return {};
  // Accepted for compatibility; threads are never pinned on this platform.
  if (!parse_bool(*w)) error("invalid value");
  return {};
}

IoStatus cmd_auto(Loop& loop, Tokens&) {
  if (!search_idle()) return refuse("search in progress");
  loop.search_threads = std::max(1u, util::num_cores() / 2);
  resize_table(uint64_t(loop.search_threads) * 512);
  open_syzygy("/syzygy");
  return {};
}

IoStatus cmd_isatty(Loop&, Tokens& args) {
  auto first = args.next();
  if (!first) return {};
  const std::string which = lower(*first);
  bool out = true, err = true;
  std::optional<std::string_view> word = first;
  if (which == "stdout" || which == "stderr") {
    out = which == "stdout";
    err = !out;
    word = args.next();
    if (!word) return {};
  }
  std::optional<bool> b = parse_bool(*word);
  if (!b) return refuse("invalid value");
  if (out) util::STDOUT_ISATTY = *b;
  if (err) util::STDERR_ISATTY = *b;
  return {};
}

// A true word keeps a chosen mode and starts with the policy's.
IoStatus cmd_simplex(Loop& loop, Tokens& args) {
  auto w = args.next();
  if (!w) return {};
  const std::string word = lower(*w);
  using simplex::SimplexConfig;
  if (word == "value") {
    loop.simplex_mode = SimplexConfig::ValueOnly;
  } else if (word == "hybrid") {
    loop.simplex_mode = SimplexConfig::Hybrid;
  } else if (word == "policy") {
    loop.simplex_mode = SimplexConfig::PolicyOnly;
  } else if (std::optional<bool> b = parse_bool(word)) {
    if (!*b) {
      loop.simplex_mode.reset();
    } else if (!loop.simplex_mode) {
      loop.simplex_mode = SimplexConfig::PolicyOnly;
    }
  } else {
    return refuse("invalid value");
  }
  return {};
}

// ---- developer commands: positions

IoStatus cmd_flip(Loop& loop, Tokens&) {
  State& root = loop.root;
  // The side that would stop moving is in check: its king could be taken,
  // which no move generation is defined for.
  if (root.incheck) return refuse("side not to move would be in check");
  root.turn = !root.turn;
  // An en-passant target belongs to the side that just moved, which now
  // moves again: no capture on it can exist.
  root.enpass = -1;
  root.incheck = root.in_check(root.turn);
  root.key = root.zobrist();
  return {};
}

IoStatus cmd_key(Loop& loop, Tokens&) {
  if (!util::isatty(2)) return {};
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx\n", (unsigned long long)loop.root.key);
  eprint(buf);
  loop.root.verify_zobrist();
  return {};
}

IoStatus cmd_fen(Loop& loop, Tokens&) {
  print(loop.root.to_fen() + "\n");
  return {};
}

// Reads a 40-character record into root; nothing changes when the reader
// refuses it. Returns the record for its score and outcome.
std::optional<MiniState> read_record(Loop& loop, std::string_view text) {
  Result<MiniState> mini = MiniState::from_quick(text);
  if (!mini) {
    error(mini.error);
    return std::nullopt;
  }
  Result<State> s = State::from(mini.value);
  if (!s) {
    error(s.error);
    return std::nullopt;
  }
  s.value.key = s.value.zobrist();
  set_root(loop, std::move(s.value));
  return mini.value;
}

IoStatus cmd_quick(Loop& loop, Tokens& args) {
  auto record = args.next();
  if (!record) {
    Result<MiniState> mini = MiniState::from(loop.root);
    if (!mini) return refuse(mini.error);
    print(mini.value.to_quick() + "\n");
    return {};
  }
  if (record->size() != 40) return refuse("position must be 40 bytes long");
  if (std::optional<MiniState> mini = read_record(loop, *record)) {
    note(score::format_score(mini->score) + " " + score::outcome_char(mini->outcome()));
  }
  return {};
}

// ---- developer commands: displays and analysis

IoStatus cmd_show(Loop& loop, Tokens&) {
  if (util::isatty(2)) show::show(loop.root, White);
  return {};
}

IoStatus cmd_eval(Loop& loop, Tokens&) {
  if (util::isatty(2)) show::derived(loop.root);
  if (!util::isatty(1)) print(std::to_string(quant::to_centipawns(loop.root.evaluate())) + "\n");
  return {};
}

IoStatus cmd_perft(Loop&, Tokens&) {
  if (util::isatty(2)) perft::run_perft();
  return {};
}

IoStatus cmd_resolve(Loop& loop, Tokens&) {
  if (!util::isatty(2)) return {};
  auto ctx = std::make_unique<context::Context>();
  resolve::debug_resolving_search(loop.root, 0, 0, -score::INFINITE, score::INFINITE, *ctx);
  return {};
}

IoStatus cmd_proof(Loop& loop, Tokens& args) {
  if (!util::isatty(2)) return {};
  // Mate in N moves is 2N - 1 plies; without N the longest search. A refused
  // N leaves the arena unmade.
  uint8_t limit = 255;
  if (const std::optional<std::string_view> w = args.next()) {
    const std::optional<uint64_t> n = number_arg(*w, 0, MAX_PROOF_MOVES);
    if (!n) return {};
    limit = uint8_t(2 * std::max<uint64_t>(*n, 1) - 1);
  }
  // The arena, made on first use and kept.
  if (!loop.proof_alloc) {
    eprint("Allocating... ");
    loop.proof_alloc.reset(
        static_cast<proof::ProofNode*>(std::calloc(PROOF_NODES, sizeof(proof::ProofNode))));
    if (!loop.proof_alloc) {
      eprint("failed.\n");
      error("unable to allocate the proof-search arena");
      return {};
    }
    eprint("Done.\n");
  }
  proof::pns(std::span(loop.proof_alloc.get(), PROOF_NODES), loop.root, limit);
  return {};
}

// ---- developer commands: training data

namespace {

// The prompts' terminal controls: the default is shown dimmed with the
// cursor kept after the label; the confirmation goes back up a line to the
// answer's column and erases what was typed behind it.
constexpr const char* ESC_SAVE = "\x1b[s";
constexpr const char* ESC_DIM = "\x1b[2m";
constexpr const char* ESC_UNDIM = "\x1b[22m";
constexpr const char* ESC_RESTORE = "\x1b[u";
constexpr const char* ESC_UP = "\x1b[A";
constexpr const char* ESC_ERASE = "\x1b[K";

// ESC "[" column "G": the cursor to a 1-based column.
std::string esc_column(unsigned column) { return "\x1b[" + std::to_string(column) + "G"; }

}  // namespace

IoStatus Prompter::ask(std::string_view label, std::string_view shown_default, std::string& answer) {
  if (show) {
    std::string text(label);
    if (!shown_default.empty())
      text.append(ESC_SAVE).append(ESC_DIM).append(shown_default).append(ESC_UNDIM).append(ESC_RESTORE);
    out(text);
  }
  std::string line;
  if (IoStatus e = in(line)) return e;
  if (line.empty()) {
    // The terminal's line is left where the answer would have gone.
    if (show) out("\n");
    ended = true;
    return IoError::eof();
  }
  answer = util::trim(line);
  return {};
}

void Prompter::confirm(std::string_view value) {
  if (!show) return;
  std::string text = ESC_UP + esc_column(column);
  text.append(value).append(ESC_ERASE).append("\n");
  out(text);
}

namespace {

// The status of a command whose dialogue stopped with `e`. Input that ends
// at a prompt leaves no one to answer the rest: the command is abandoned and
// the loop ends as it does at the end of input. Any other error is the
// command's.
IoStatus prompts_ended(Loop& loop, const Prompter& p, IoStatus e) {
  if (!p.ended) return e;
  loop.input_ended = true;
  return {};
}

// A decimal number written out in full: no blanks, no trailing characters.
std::optional<double> parse_decimal(std::string_view s) {
  double x = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return x;
}

constexpr unsigned SELFPLAY_COLUMN = 21;
constexpr double STAT_SEARCH_SECONDS = 0.2;

}  // namespace

IoStatus ask_selfplay(Prompter& p, bool moves, std::optional<SelfplayAnswers>& answers) {
  answers.reset();
  SelfplayAnswers r;
  r.args.gen_moves = moves;
  std::string a;
  if (IoStatus e = p.ask("  Output path:      ", "", a)) return e;
  r.path = a;

  if (IoStatus e = p.ask("  Num processes:    ", "1", a)) return e;
  const uint64_t procs = util::parse_unsigned(a, 255).value_or(1);
  if (procs == 0) return {};
  p.confirm(std::to_string(procs));
  r.args.num_procs = uint8_t(procs);

  if (IoStatus e = p.ask("  Size of dataset:  ", "", a)) return e;
  const std::optional<uint64_t> size = util::parse_unsigned(a);
  if (!size || *size == 0) return {};
  r.args.total_todo = *size;

  if (IoStatus e = p.ask("  Random startpos:  ", "no", a)) return e;
  const std::string word = lower(a);
  r.args.rand_startpos = word == "y" || word == "t" || word == "yes" || word == "true";
  p.confirm(r.args.rand_startpos ? "yes" : "no");

  // Infinity or NaN would leave the opening plan undefined.
  if (IoStatus e = p.ask("  Tgt branch fact:  ", "", a)) return e;
  const std::optional<double> target = parse_decimal(a);
  if (!target || !std::isfinite(*target) || !(*target > 0)) return {};
  r.args.branch_target = *target;

  if (IoStatus e = p.ask("  PRNG seed:        ", "", a)) return e;
  const std::optional<uint64_t> seed = util::parse_unsigned(a);
  if (!seed) return {};
  p.confirm(std::to_string(*seed));
  r.seed = *seed;
  answers = std::move(r);
  return {};
}

IoStatus cmd_selfplay(Loop& loop, Tokens& args) {
  const std::optional<std::string_view> mode = args.next();
  if (!mode || (*mode != "moves" && *mode != "positions")) return {};
  if (!search_idle()) return refuse("search in progress");
  Prompter prompter{read_line, eprint, util::isatty(2), SELFPLAY_COLUMN};
  std::optional<SelfplayAnswers> answers;
  if (IoStatus e = ask_selfplay(prompter, *mode == "moves", answers))
    return prompts_ended(loop, prompter, std::move(e));
  if (!answers) return {};
  drop_changed_syzygy();
  datagen::Generated g =
      datagen::generate_training_data(answers->path, answers->args, loop.root, answers->seed);
  if (g.refusal) return refuse(g.refusal);
  if (g.error) return g.error->about(answers->path);
  note("explored " + std::to_string(g.games) + " openings");
  note("emitted " + std::to_string(g.samples) + " samples");
  return {};
}

IoStatus cmd_stat(Loop&, Tokens& args) {
  const std::optional<std::string_view> path = args.next();
  if (!path) {
    nnue::print_stats();
    return {};
  }
  if (!search_idle()) return refuse("search in progress");
  drop_changed_syzygy();
  std::unique_ptr<import::QuickReader> reader;
  if (IoStatus e = import::QuickReader::open(std::string(*path), reader)) return e;
  auto ctx = std::make_unique<context::Context>();
  while (std::optional<import::QuickItem> item = reader->next()) {
    if (item->error) return item->error;
    Result<State> s = State::from(item->record);
    if (!s) return IoError::other(std::to_string(reader->line) + ": " + s.error);
    s.value.initialize_nnue();
    datagen::approx_time_search(s.value, *ctx, 0, STAT_SEARCH_SECONDS);
  }
  nnue::print_stats();
  return {};
}

// ---- developer commands: the policy network

// Trains until the process is stopped; only an error comes back, and it ends
// the program.
IoStatus cmd_policy(Loop&, Tokens& args) {
  auto path = args.next();
  if (!path) return {};
  return policy::train_policy(std::string(*path));
}

IoStatus cmd_lp(Loop& loop, Tokens& args) {
  auto path = args.next();
  if (!path) return {};
  policy::LoadResult r = policy::PolicyNetwork::load(std::string(*path));
  if (r.error) return r.error;
  loop.policy_network = std::move(r.network);
  return {};
}

IoStatus cmd_ls(Loop& loop, Tokens&) {
  show::showpolicy(loop.root, *loop.policy_network);
  return {};
}

// Layers 1 to 3, the layer number put before the file name: "dir/x" gives
// "dir/1-x", never "1-dir/x".
IoStatus cmd_ip(Loop& loop, Tokens& args) {
  auto path = args.next();
  if (!path) return {};
  const size_t slash = path->rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : path->substr(0, slash + 1);
  const std::string_view name = path->substr(dir.size());
  for (unsigned layer = 1; layer <= 3; layer++) {
    const std::string file = std::string(dir) + std::to_string(layer) + "-" + std::string(name);
    if (IoStatus e = loop.policy_network->save_image(file, layer)) return e;
  }
  return {};
}

// ---- developer commands: training and weight files

namespace {

// Just after a 17-character label.
constexpr unsigned TRAIN_COLUMN = 18;
constexpr size_t BATCH_TARGET = 16384;

std::string shortest(float x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// An unsigned integer, brought into [lo, hi].
IoStatus ask_unsigned(Prompter& p, std::string_view label, uint64_t fallback, uint64_t& out, uint64_t lo = 0,
                      uint64_t hi = UINT64_MAX) {
  std::string answer;
  if (IoStatus e = p.ask(label, std::to_string(fallback), answer)) return e;
  out = std::clamp(util::parse_unsigned(answer).value_or(fallback), lo, hi);
  p.confirm(std::to_string(out));
  return {};
}

// A decimal; an answer that does not parse or is not finite takes the default.
IoStatus ask_decimal(Prompter& p, std::string_view label, float fallback, float& out) {
  std::string answer;
  if (IoStatus e = p.ask(label, shortest(fallback), answer)) return e;
  float v = 0;
  auto r = std::from_chars(answer.data(), answer.data() + answer.size(), v);
  const bool ok = !answer.empty() && r.ec == std::errc() && r.ptr == answer.data() + answer.size();
  out = ok && std::isfinite(v) ? v : fallback;
  p.confirm(shortest(out));
  return {};
}

IoStatus ask_train(Prompter& p, training::TrainArgs& a) {
  if (IoStatus e = p.ask("  Input path:    ", "", a.inp_path)) return e;
  if (IoStatus e = p.ask("  Output prefix: ", "", a.out_prefix)) return e;
  if (IoStatus e = ask_decimal(p, "  Learning rate: ", 0.015625f, a.alpha)) return e;
  if (IoStatus e = ask_decimal(p, "  Beta:          ", 0.875f, a.beta)) return e;
  if (IoStatus e = ask_decimal(p, "  Gamma:         ", 0.96875f, a.gamma)) return e;
  uint64_t recip = 0, threads = 0, batch = 0, seed = 0, epochs = 0;
  if (IoStatus e = ask_unsigned(p, "  1/Epsilon:     ", 4096, recip)) return e;
  a.recip_epsilon = float(recip);
  // At least one worker, and no more than the limit and the memory allow.
  if (IoStatus e = ask_unsigned(p, "  Thread count:  ", 1, threads, 1, training::max_threads())) return e;
  a.num_threads = size_t(threads);
  uint64_t batch_default = threads;
  while (batch_default < BATCH_TARGET) batch_default *= 2;
  if (IoStatus e = ask_unsigned(p, "  Batch size:    ", batch_default, batch)) return e;
  a.batch_size = size_t(batch);
  if (IoStatus e = ask_unsigned(p, "  RNG seed:      ", 0, seed)) return e;
  a.rng_seed = seed;
  if (IoStatus e = ask_unsigned(p, "  Epochs:        ", (batch + 256) / 512, epochs)) return e;
  a.num_epochs = size_t(epochs);
  return {};
}

IoStatus train_command(Loop& loop, bool finetune) {
  // Without a terminal on standard error there is no one to answer.
  if (!util::isatty(2)) return {};
  Prompter p{read_line, eprint, util::isatty(2), TRAIN_COLUMN};
  training::TrainArgs a;
  a.finetune = finetune;
  if (IoStatus e = ask_train(p, a)) return prompts_ended(loop, p, std::move(e));
  training::TrainResult r = training::train_nnue(a);
  if (r.error) return r.error;
  return {};
}

}  // namespace

IoStatus cmd_train(Loop& loop, Tokens&) { return train_command(loop, false); }
IoStatus cmd_refine(Loop& loop, Tokens&) { return train_command(loop, true); }

IoStatus cmd_load(Loop& loop, Tokens& args) {
  auto w = args.next();
  if (!w) return {};
  if (!search_idle()) return refuse("search in progress");
  std::string path(*w);
  if (!path.ends_with(".nnue")) path += ".nnue";
  nnue::LoadResult r = nnue::Network::load(path);
  if (!r.network) return r.error;
  // The search reads the 16-bit copy, the root its accumulators: both follow.
  nnue::NETWORK = *r.network;
  quant::initialize_quantized();
  loop.root.initialize_nnue();
  return {};
}

IoStatus cmd_save(Loop&, Tokens& args) {
  auto what = args.next();
  if (!what) return {};
  if (*what == "default") return nnue::NETWORK.save_default();
  if (*what != "image") return {};
  auto prefix = args.next();
  if (!prefix) return {};
  const std::string p(*prefix);
  const struct {
    std::string file;
    bool unif;
    int8_t vis;
  } pictures[] = {
      {p + "-fst-indp-all", false, -1}, {p + "-fst-unif-all", true, -1}, {p + "-fst-indp-0", false, 0},
      {p + "-fst-unif-0", true, 0},     {p + "-fst-indp-1", false, 1},   {p + "-fst-unif-1", true, 1},
      {p + "-fst-indp-2", false, 2},    {p + "-fst-unif-2", true, 2},    {p + "-fst-indp-3", false, 3},
      {p + "-fst-unif-3", true, 3},     {p + "-fst-indp-4", false, 4},   {p + "-fst-unif-4", true, 4},
  };
  for (const auto& pic : pictures)
    if (IoStatus e = nnue::NETWORK.save_image(pic.file, pic.unif, pic.vis)) return e;
  return {};
}

}  // namespace corvane::uci
