#pragma once
// Shared by the command loop (uci.cpp) and the developer commands
// (uci_dev.cpp); not part of the front end's interface.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "datagen.h"
#include "state.h"
#include "timelimits.h"
#include "uci.h"
#include "util.h"

namespace corvane::uci {

using Tokens = util::Tokens;

inline constexpr size_t MIB = 1048576;
inline constexpr uint64_t MAX_HASH_MIB = 262144;
inline constexpr uint64_t MAX_THREADS = 252;
inline constexpr uint64_t MAX_OVERHEAD_MS = 1000;

// Terminal-only "error: " and "note: " lines; refuse writes the error line
// and is a command's whole answer.
void error(std::string_view text);
void note(std::string_view text);
IoStatus refuse(std::string_view text);

std::string lower(std::string_view s);
// t, y, yes, true, f, n, no, false in any case; nothing for other words.
std::optional<bool> parse_bool(std::string_view word);

// Whether no search runs (one that is only ending is waited for).
bool search_idle();
// A new root position: accumulators built, history started from it.
void set_root(Loop& loop, State state);
// Sets the table to `mib` MiB; the old table stays when memory runs out.
void resize_table(uint64_t mib);
// Opens the Syzygy tables of path; each file left out gets an error line.
bool open_syzygy(std::string_view path);
// Before a search: stops probes of the Syzygy tables whose files changed
// since they were checked; each gets an error line.
void drop_changed_syzygy();
// Reads a 40-character record into root; nothing changes on refusal.
std::optional<MiniState> read_record(Loop& loop, std::string_view text);

// The parameters of a "go" command's arguments (without the overhead).
limits::SearchParams go_params(Tokens& args);

// One line of standard input, its line feed included, appended to buf; buf
// stays empty at the end of input. The command loop and the prompts of the
// workbench commands share its buffer.
IoStatus read_line(std::string& buf);

// The question-and-answer dialogue of a workbench command. Labels (and
// dimmed defaults) are written only when `show` is set, answers are read
// whatever it says, one line each. `in` leaves its buffer empty at the end
// of input.
struct Prompter {
  std::function<IoStatus(std::string&)> in;
  std::function<void(std::string_view)> out;
  bool show = false;
  unsigned column = 1;  // 1-based column just after the labels
  // Input ended at a prompt: the command is abandoned, and the loop ends as
  // at the end of input (see prompts_ended).
  bool ended = false;

  // Asks and returns the answer trimmed of white space. At the end of input
  // it sets `ended` and returns IoError::eof(), so that the dialogue stops
  // at once.
  IoStatus ask(std::string_view label, std::string_view shown_default, std::string& answer);
  // Writes the value in use over the answered line.
  void confirm(std::string_view value);
};

// The answers of the "selfplay" prompts; nothing when the command is
// abandoned.
struct SelfplayAnswers {
  std::string path;
  datagen::OpeningParams args;
  uint64_t seed = 0;
};
IoStatus ask_selfplay(Prompter& prompter, bool moves, std::optional<SelfplayAnswers>& answers);

// The developer commands of the command table.
IoStatus cmd_hash(Loop& loop, Tokens& args);
IoStatus cmd_threads(Loop& loop, Tokens& args);
IoStatus cmd_pin(Loop& loop, Tokens& args);
IoStatus cmd_auto(Loop& loop, Tokens& args);
IoStatus cmd_isatty(Loop& loop, Tokens& args);
IoStatus cmd_flip(Loop& loop, Tokens& args);
IoStatus cmd_key(Loop& loop, Tokens& args);
IoStatus cmd_fen(Loop& loop, Tokens& args);
IoStatus cmd_quick(Loop& loop, Tokens& args);
IoStatus cmd_simplex(Loop& loop, Tokens& args);
IoStatus cmd_show(Loop& loop, Tokens& args);
IoStatus cmd_eval(Loop& loop, Tokens& args);
IoStatus cmd_perft(Loop& loop, Tokens& args);
IoStatus cmd_resolve(Loop& loop, Tokens& args);
IoStatus cmd_proof(Loop& loop, Tokens& args);
IoStatus cmd_selfplay(Loop& loop, Tokens& args);
IoStatus cmd_stat(Loop& loop, Tokens& args);
IoStatus cmd_policy(Loop& loop, Tokens& args);
IoStatus cmd_train(Loop& loop, Tokens& args);
IoStatus cmd_refine(Loop& loop, Tokens& args);
IoStatus cmd_load(Loop& loop, Tokens& args);
IoStatus cmd_save(Loop& loop, Tokens& args);
IoStatus cmd_lp(Loop& loop, Tokens& args);
IoStatus cmd_ls(Loop& loop, Tokens& args);
IoStatus cmd_ip(Loop& loop, Tokens& args);

}  // namespace corvane::uci
