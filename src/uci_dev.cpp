#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "context.h"
#include "perft.h"
#include "quant.h"
#include "resolve.h"
#include "score.h"
#include "show.h"
#include "uci_internal.h"

namespace corvane::uci {

// ---- developer commands: settings

IoStatus cmd_hash(Loop&, Tokens& args) {
  std::optional<uint64_t> n;
  if (auto w = args.next()) n = util::parse_unsigned(*w);
  if (!n) return {};
  if (*n < 1 || *n > MAX_HASH_MIB) return refuse("invalid value");
  if (!search_idle()) return refuse("search in progress");
  resize_table(*n);
  return {};
}

IoStatus cmd_threads(Loop& loop, Tokens& args) {
  std::optional<uint64_t> n;
  if (auto w = args.next()) n = util::parse_unsigned(*w);
  if (!n) return {};
  if (*n < 1 || *n > MAX_THREADS) return refuse("invalid value");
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
  resolve::debug_resolving_search(loop.root, 0, 0, -32767, 32767, *ctx);
  return {};
}

IoStatus cmd_proof(Loop& loop, Tokens& args) {
  if (!util::isatty(2)) return {};
  // 1. The arena, made on first use and kept.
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
  // 2. Mate in N moves is 2N - 1 plies.
  uint8_t limit = 255;
  if (auto w = args.next()) {
    if (std::optional<uint64_t> n = util::parse_unsigned(*w, 127))
      limit = uint8_t(2 * std::max<uint64_t>(*n, 1) - 1);
  }
  proof::pns(std::span(loop.proof_alloc.get(), PROOF_NODES), loop.root, limit);
  return {};
}

// ---- developer commands: the policy network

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

}  // namespace corvane::uci
