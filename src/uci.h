#pragma once
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "policy.h"
#include "proof.h"
#include "search.h"
#include "simplex.h"
#include "state.h"
#include "util.h"

namespace corvane::uci {

// The manual page printed for any command-line argument and by "help", and
// the licence printed by "license".
extern const std::string_view HELP;
extern const std::string_view LICENSE;

// Proof-search arena: 2^27 zeroed nodes (3 GiB) from calloc, kept once made.
inline constexpr size_t PROOF_NODES = size_t(1) << 27;
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using ProofArena = std::unique_ptr<proof::ProofNode[], FreeDeleter>;

// The command loop's state, made once by set_up and kept until the loop ends.
// - search_threads: 1 to 252; search_overhead: milliseconds, 0 to 1000.
// - pin_threads: accepted and stored; nothing on this platform reads it.
// - supervisor: the latest search's supervisor; replacing it detaches the
//   old thread, which is never joined.
// - root: the current position with its accumulators (one entry between
//   commands); history: the set-up position's key (flagged irreversible),
//   then (key, capture) per move played since.
// - position_refused: the last "position" command was refused; until a new
//   position is set up, "go" answers that it has none rather than search a
//   position the client does not have.
struct Loop {
  size_t search_threads = 1;
  size_t search_overhead = 10;
  bool pin_threads = false;
  search::SupervisorHandle supervisor;
  State root = State::empty();
  History history;
  bool position_refused = false;
  ProofArena proof_alloc;
  // The policy weights of "ls", "ip" and the simplex chooser: the built-in
  // image until "lp".
  std::unique_ptr<policy::PolicyNetwork> policy_network;
  // When set, "go" answers with the one-ply chooser instead of a search.
  std::optional<simplex::SimplexConfig> simplex_mode;
  // Standard input ended while a command read its answers; the loop ends.
  bool input_ended = false;
};

// Set-up: the 64 MiB table, Persist on, the start position with its
// accumulators and the loop's default settings.
void set_up(Loop& loop);

// Runs one input line (its line feed may be included). Sets quit on "quit"
// and "exit", and when the input ended during the command's prompts;
// returns the input/output error of a command that failed.
IoStatus handle_line(Loop& loop, std::string_view line, bool& quit);

// The command loop on standard input: success at end of input, "quit" or
// "exit"; the error when reading fails or a command fails.
IoStatus uci();

// Protocol output: one write of the whole text, then a flush, so that lines
// of the search threads never interleave with it.
void print(std::string_view text);
void eprint(std::string_view text);

}  // namespace corvane::uci
