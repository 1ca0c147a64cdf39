#include "uci.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "algebraic.h"
#include "cache.h"
#include "global.h"
#include "score.h"
#include "syzygy.h"
#include "tablebase.h"
#include "timelimits.h"
#include "uci_internal.h"

namespace corvane::uci {

void print(std::string_view text) { util::write_or_end(stdout, text); }

void eprint(std::string_view text) { util::write_or_end(stderr, text); }

namespace {

// A search that has set abort is only joining its threads; waiting this long
// for it covers a loaded machine without hanging on a broken one.
constexpr double WIND_DOWN_SECONDS = 10.0;

}  // namespace

// "error: " and "note: " lines exist only for a person at a terminal.
void error(std::string_view text) {
  if (util::isatty(2)) eprint("error: " + std::string(text) + "\n");
}
void note(std::string_view text) {
  if (util::isatty(2)) eprint("note: " + std::string(text) + "\n");
}

// The answer of a refused command: its error line and nothing else.
IoStatus refuse(std::string_view text) {
  error(text);
  return {};
}

// Opens the tables of path; every file left out gets its error line.
bool open_syzygy(std::string_view path) {
  std::vector<std::string> refused;
  const bool ok = syzygy::initialize_syzygy(path, &refused);
  for (const std::string& r : refused) error("ignored syzygy file " + r);
  return ok;
}

void drop_changed_syzygy() {
  std::vector<std::string> changed;
  syzygy::drop_changed_tables(&changed);
  for (const std::string& c : changed) error("ignored syzygy file " + c);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<bool> parse_bool(std::string_view word) {
  const std::string w = lower(word);
  if (w == "t" || w == "y" || w == "yes" || w == "true") return true;
  if (w == "f" || w == "n" || w == "no" || w == "false") return false;
  return std::nullopt;
}

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Whether no search runs, so that a command may change what searches read.
// "bestmove" is written before the supervisor has joined its threads, so a
// client's next command can meet a search that is only ending: that one is
// waited for. A search still really running gets one 100 ms grace.
bool search_idle() {
  if (!global::searching()) return true;
  if (search::wait_if_ending(WIND_DOWN_SECONDS)) return true;
  sleep_ms(100);
  return search::wait_if_ending(WIND_DOWN_SECONDS);
}

namespace {

// The history starts again from the root: its key, flagged irreversible so
// that a repetition scan compares it and nothing older.
void restart_history(Loop& loop) { loop.history.assign(1, {loop.root.key, true}); }

}  // namespace

// Every new root position: accumulators built, history started from it.
void set_root(Loop& loop, State state) {
  loop.root = std::move(state);
  loop.root.initialize_nnue();
  restart_history(loop);
  loop.position_refused = false;
}

namespace {

// The root keeps one accumulator entry, so that a move list of any length
// costs no more memory than its history.
void play(Loop& loop, const Move& m) {
  // A game past the last move number the ply counter holds stays at it.
  const bool last = loop.root.ply / 2u + 1 >= LAST_MOVE_NUMBER;
  loop.root.apply(m);
  if (last) loop.root.ply = uint16_t(2 * (LAST_MOVE_NUMBER - 1) + (loop.root.turn == Black ? 1 : 0));
  loop.root.truncate();
  loop.history.emplace_back(loop.root.key, m.is_capture());
}

Result<Move> parse_move(const State& state, std::string_view text) {
  Result<Move> m = algebraic::parse_long(state, text);
  if (m) return m;
  return algebraic::parse_short(state, text);
}

std::string join_words(Tokens& tokens, std::string_view stop) {
  std::string out;
  while (auto w = tokens.next()) {
    if (*w == stop) break;
    if (!out.empty()) out += ' ';
    out += *w;
  }
  return out;
}

}  // namespace

// Sets the table to `mib` MiB; the old table stays when memory runs out.
void resize_table(uint64_t mib) {
  if (!cache::initialize_cache(size_t(mib) * MIB)) error("unable to allocate transposition table");
}

namespace {

// ---- UCI commands

IoStatus cmd_uci(Loop&, Tokens&) {
  print(
      "id name Corvane 0.1\n"
      "id author The Corvane developers\n"
      "option name Hash type spin default 64 min 1 max 262144\n"
      "option name Threads type spin default 1 min 1 max 252\n"
      "option name Overhead type spin default 10 min 0 max 1000\n"
      "option name Persist type check default true\n"
      "option name Pin type check default false\n"
      "option name SyzygyPath type string default <empty>\n"
      "uciok\n");
  return {};
}

IoStatus cmd_isready(Loop&, Tokens&) {
  print("readyok\n");
  return {};
}

void set_syzygy_path(const std::string& value) {
  if (value == "<empty>") {
    if (global::syzygy_enabled()) {
      syzygy::disable_syzygy();
      note("syzygy tablebase disabled");
    }
    return;
  }
  // The tablebase library reads past the end of a path list that ends in
  // its separator; empty entries name no directory, so they can go.
  std::string_view path = value;
  while (path.ends_with(':')) path.remove_suffix(1);
  if (open_syzygy(path)) {
    note("initialized " + std::to_string(syzygy::syzygy_support()) + "-man syzygy tablebase");
  } else {
    note("unable to initialize syzygy tablebase");
  }
}

IoStatus cmd_setoption(Loop& loop, Tokens& args) {
  if (!search_idle()) return refuse("search in progress");
  if (args.next() != "name") return refuse("\"setoption\" must be followed by \"name\"");
  const std::string name = join_words(args, "value");
  // The value is the rest of the line as written: a path may hold runs of
  // blanks. Only the separator after "value" and the line's end go.
  const std::string value(util::trim(args.rest));
  const std::optional<uint64_t> number = util::parse_unsigned(value);
  const std::optional<bool> flag = parse_bool(value);
  // Option names are not case-sensitive in the protocol.
  const std::string key = lower(name);
  if (key == "hash") {
    if (!number) return refuse("invalid or missing value");
    if (*number < 1 || *number > MAX_HASH_MIB) return refuse("invalid value");
    resize_table(*number);
  } else if (key == "threads") {
    if (!number) return refuse("invalid or missing value");
    if (*number < 1 || *number > MAX_THREADS) return refuse("invalid value");
    loop.search_threads = size_t(*number);
  } else if (key == "overhead") {
    if (!number) return refuse("invalid or missing value");
    if (*number > MAX_OVERHEAD_MS) return refuse("invalid value");
    loop.search_overhead = size_t(*number);
  } else if (key == "persist") {
    if (!flag) return refuse("invalid or missing value");
    global::enable_prev_gen(*flag);
  } else if (key == "pin") {
    // Accepted for compatibility; threads are never pinned on this platform.
    if (!flag) return refuse("invalid or missing value");
  } else if (key == "syzygypath") {
    set_syzygy_path(value);
  } else {
    error("unrecognized option");
  }
  return {};
}

IoStatus cmd_ucinewgame(Loop& loop, Tokens&) {
  restart_history(loop);
  return {};
}

// The protocol's null move. In a move list it is a move, never the number
// of a start arrangement; no null move is legal, so it is refused as one.
constexpr std::string_view NULL_MOVE_TEXT = "0000";

// Walks the words of a "position" command; the error text of the word that
// ends it, or nothing.
std::string position_words(Loop& loop, Tokens& args) {
  while (auto word = args.next()) {
    if (*word == "startpos") {
      set_root(loop, State::startpos());
    } else if (*word == "moves") {
      continue;
    } else if (*word == "fen") {
      Result<State> s = State::from_fen_fields(args);
      if (!s) return s.error;
      set_root(loop, std::move(s.value));
    } else if (std::optional<uint64_t> n = util::parse_unsigned(*word); n && *word != NULL_MOVE_TEXT) {
      if (*n > 323) return "starting position must be less than 324";
      set_root(loop, State::new324(unsigned(*n)));
    } else {
      Result<Move> m = parse_move(loop.root, *word);
      if (!m) return "unable to parse \"" + std::string(*word) + "\"";
      play(loop, m.value);
    }
  }
  return {};
}

// Moves applied before an error stay applied, but the client's position is
// not the one on the board: the refusal is kept for "go".
IoStatus cmd_position(Loop& loop, Tokens& args) {
  const std::string refused = position_words(loop, args);
  if (refused.empty()) return {};
  error(refused);
  loop.position_refused = true;
  return {};
}

// The answer from a table without a search: only without castling rights,
// for exactly three men or for what the Syzygy tables cover. A score of
// score::NO_SCORE means the table gave none.
std::optional<std::pair<int16_t, std::vector<Move>>> table_answer(State& root) {
  if (root.rights != 0) return std::nullopt;
  const unsigned men = root.men();
  std::optional<std::pair<int16_t, std::vector<Move>>> answer;
  if (men == 3) {
    answer = tablebase::probe_tb_line(root);
  } else if (global::syzygy_enabled() && men <= syzygy::syzygy_support()) {
    answer = syzygy::probe_syzygy_line(root);
  }
  if (answer && answer->first == score::NO_SCORE) return std::nullopt;
  return answer;
}

void write_table_answer(const State& root, int16_t score, const std::vector<Move>& line) {
  const Move best = line.empty() ? Move::null() : line.front();
  if (util::isatty(2)) {
    const int16_t white_view = root.turn == White ? score : int16_t(-score);
    char head[32];
    std::snprintf(head, sizeof head, "TB \x1b[1m%4s\x1b[22m", score::format_score(white_view).c_str());
    std::string text = head;
    for (const Move& m : line) {
      text += ' ';
      text += m.display();
    }
    eprint(text + "\n");
  }
  if (util::isatty(1) && util::isatty(2)) return;
  std::string text = "info depth 1 seldepth 1 nodes 1 time 0 score " + score::format_uci_score(score);
  if (!line.empty()) {
    text += " multipv 1 pv";
    for (const Move& m : line) {
      text += ' ';
      text += m.algebraic();
    }
  }
  text += "\nbestmove " + best.algebraic() + "\n";
  print(text);
}

std::optional<size_t> parse_count(std::string_view word) {
  const std::optional<uint64_t> n = util::parse_unsigned(word, SIZE_MAX);
  return n ? std::optional<size_t>(size_t(*n)) : std::nullopt;
}

// The go keywords that take a number of milliseconds (a negative time, sent
// for an overdrawn clock, reads as 0) or of moves.
struct ClockField {
  std::string_view key;
  std::optional<size_t> limits::SearchParams::*field;
  std::optional<size_t> (*parse)(std::string_view);
};
constexpr ClockField CLOCK_FIELDS[] = {
    {"movetime", &limits::SearchParams::movetime, limits::parse_millis},
    {"wtime", &limits::SearchParams::wtime, limits::parse_millis},
    {"btime", &limits::SearchParams::btime, limits::parse_millis},
    {"winc", &limits::SearchParams::winc, limits::parse_millis},
    {"binc", &limits::SearchParams::binc, limits::parse_millis},
    {"movestogo", &limits::SearchParams::movestogo, parse_count},
};

// Every go keyword of the protocol; the moves after "searchmoves" run up to
// the next of them.
constexpr std::string_view GO_KEYWORDS[] = {"searchmoves", "ponder", "wtime",     "btime",
                                            "winc",        "binc",   "movestogo", "depth",
                                            "nodes",       "mate",   "movetime",  "infinite"};

bool go_keyword(std::string_view word) {
  return std::find(std::begin(GO_KEYWORDS), std::end(GO_KEYWORDS), word) != std::end(GO_KEYWORDS);
}

}  // namespace

// Reads the go arguments in keyword-value pairs; "infinite" and "ponder"
// take no value. A value that does not parse leaves its field absent. The
// engine does not ponder, limit nodes, look for a mate of given length or
// restrict the root moves: "ponder" is read as a plain search, the moves
// after "searchmoves" are passed over, and every other keyword ("nodes",
// "mate", unknown ones) consumes the one token after it.
limits::SearchParams go_params(Tokens& args) {
  limits::SearchParams p;
  while (auto key = args.next()) {
    if (*key == "infinite") {
      p.depth = 192;
      continue;
    }
    if (*key == "ponder") continue;
    if (*key == "searchmoves") {
      while (args.peek() && !go_keyword(*args.peek())) args.next();
      continue;
    }
    std::optional<std::string_view> value = args.next();
    if (!value) break;
    if (*key == "depth") {
      std::optional<uint64_t> d = util::parse_unsigned(*value, 255);
      p.depth = d ? std::optional<uint8_t>(uint8_t(*d)) : std::nullopt;
      continue;
    }
    for (const ClockField& f : CLOCK_FIELDS) {
      if (f.key == *key) p.*f.field = f.parse(*value);
    }
  }
  return p;
}

namespace {

// A "go" after a refused "position" command. A move for the board as it
// stands would be illegal in the client's game; the null move answers at
// once, so that a client knows and waits for nothing.
void answer_without_position() {
  constexpr std::string_view why = "no position to search: the last position command was refused";
  error(why);
  if (util::isatty(1) && util::isatty(2)) return;
  print("info string " + std::string(why) + "\nbestmove " + std::string(NULL_MOVE_TEXT) + "\n");
}

IoStatus cmd_go(Loop& loop, Tokens& args) {
  // The client's clock runs from here: the search's limits and its reported
  // times count from this moment, waits for an ending search included.
  const search::Clock::time_point received = search::Clock::now();
  if (loop.position_refused) {
    // A go during a search is refused whatever the position.
    if (!search_idle()) return refuse("search in progress");
    answer_without_position();
    return {};
  }
  drop_changed_syzygy();
  if (auto answer = table_answer(loop.root)) {
    write_table_answer(loop.root, answer->first, answer->second);
    return {};
  }
  limits::SearchParams params = go_params(args);
  // At a terminal nobody loses on time: no overhead.
  if (!util::isatty(1)) params.overhead = loop.search_overhead;
  // The chooser runs here and writes its own answer; a running search is no
  // obstacle, since the chooser shares nothing with it.
  if (loop.simplex_mode) {
    simplex::simplexitor(loop.root, loop.history, params.calculate_limits(loop.root, 0.0), *loop.simplex_mode,
                         *loop.policy_network);
    return {};
  }
  if (!search_idle()) return refuse("search in progress");
  const limits::Limits limits = params.calculate_limits(loop.root, 10.0);
  loop.supervisor =
      search::start_search(loop.root, loop.history, limits, loop.search_threads, loop.pin_threads, received);
  return {};
}

IoStatus cmd_stop(Loop& loop, Tokens&) {
  // The chooser has already answered by the time "stop" is read.
  if (loop.simplex_mode) return {};
  if (!global::searching()) {
    sleep_ms(100);
    if (!global::searching()) {
      error("no search in progress");
      return {};
    }
  }
  // The search writes its own "bestmove" before searching clears, so that
  // line precedes the loop's next answer.
  search::stop_search(loop.supervisor);
  return {};
}

IoStatus write_text(std::string_view text) {
  std::string out = std::string(text) + "\n";
  if (util::isatty(2))
    eprint(out);
  else
    print(out);
  return {};
}

IoStatus cmd_help(Loop&, Tokens&) { return write_text(HELP); }
IoStatus cmd_license(Loop&, Tokens&) { return write_text(LICENSE); }

// ---- the lenient path: a FEN, a 40-character record or a move list

// Checks the whole list on a scratch copy first: one bad token abandons the
// line with nothing changed. "1." starts again from the start position;
// other move numbers are ignored.
void move_list(Loop& loop, std::string_view line) {
  State working = loop.root.clone_empty();
  std::vector<Move> list;
  bool reset = false;
  Tokens tokens(line);
  while (auto token = tokens.next()) {
    std::string_view t = *token;
    if (size_t dot = t.find('.'); dot != std::string_view::npos) {
      std::optional<uint64_t> number = util::parse_unsigned(t.substr(0, dot), 65535);
      if (!number) return error("unknown command");
      if (*number == 1) {
        working = State::startpos();
        list.clear();
        reset = true;
      }
      t = t.substr(dot + 1);
    }
    if (t.empty()) continue;
    Result<Move> m = parse_move(working, t);
    if (!m) return error("unknown command");
    working.apply(m.value);
    list.push_back(m.value);
  }
  if (list.empty()) return;
  if (reset) set_root(loop, State::startpos());
  for (const Move& m : list) play(loop, m);
}

void lenient(Loop& loop, std::string_view line) {
  if (line == "*\n") return;
  if (line.find('/') != std::string_view::npos) {
    Result<State> s = State::from_fen(line);
    if (!s) return error(s.error);
    set_root(loop, std::move(s.value));
    return;
  }
  const std::string_view trimmed = util::trim(line);
  if (trimmed.size() == 40 && std::none_of(trimmed.begin(), trimmed.end(), util::is_space)) {
    read_record(loop, trimmed);
    return;
  }
  move_list(loop, line);
}

using Handler = IoStatus (*)(Loop&, Tokens&);
struct Command {
  std::string_view name;
  Handler run;
};

constexpr Command COMMANDS[] = {
    {"uci", cmd_uci},
    {"isready", cmd_isready},
    {"setoption", cmd_setoption},
    {"ucinewgame", cmd_ucinewgame},
    {"position", cmd_position},
    {"go", cmd_go},
    {"stop", cmd_stop},
    {"hash", cmd_hash},
    {"threads", cmd_threads},
    {"pin", cmd_pin},
    {"auto", cmd_auto},
    {"flip", cmd_flip},
    {"key", cmd_key},
    {"fen", cmd_fen},
    {"quick", cmd_quick},
    {"simplex", cmd_simplex},
    {"isatty", cmd_isatty},
    {"show", cmd_show},
    {"perft", cmd_perft},
    {"resolve", cmd_resolve},
    {"eval", cmd_eval},
    {"proof", cmd_proof},
    {"selfplay", cmd_selfplay},
    {"stat", cmd_stat},
    {"policy", cmd_policy},
    {"train", cmd_train},
    {"refine", cmd_refine},
    {"load", cmd_load},
    {"save", cmd_save},
    {"lp", cmd_lp},
    {"ls", cmd_ls},
    {"ip", cmd_ip},
    {"help", cmd_help},
    {"license", cmd_license},
};

}  // namespace

IoStatus read_line(std::string& buf) {
  static char chunk[65536];
  static size_t begin = 0, end = 0;
  while (true) {
    if (begin < end) {
      const char* start = chunk + begin;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', end - begin));
      const size_t take = nl ? size_t(nl - start) + 1 : end - begin;
      buf.append(start, take);
      begin += take;
      if (nl) return {};
    }
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    if (n == 0) return {};
    begin = 0;
    end = size_t(n);
  }
}

void set_up(Loop& loop) {
  cache::initialize_cache(64 * MIB);
  global::enable_prev_gen(true);
  loop.supervisor = search::SupervisorHandle{};
  set_root(loop, State::startpos());
  loop.proof_alloc.reset();
  loop.policy_network = policy::built_in();
  loop.search_overhead = 10;
  loop.search_threads = 1;
  loop.pin_threads = false;
  loop.simplex_mode.reset();
}

IoStatus handle_line(Loop& loop, std::string_view line, bool& quit) {
  Tokens tokens(line);
  std::optional<std::string_view> first = tokens.next();
  if (!first) return {};
  if (*first == "quit" || *first == "exit") {
    quit = true;
    return {};
  }
  for (const Command& c : COMMANDS) {
    if (c.name != *first) continue;
    IoStatus e = c.run(loop, tokens);
    quit = loop.input_ended;
    return e;
  }
  lenient(loop, line);
  return {};
}

IoStatus uci() {
  Loop loop;
  set_up(loop);
  std::string buf;
  while (true) {
    buf.clear();
    if (IoStatus e = read_line(buf)) return e;
    if (buf.empty()) return {};
    bool quit = false;
    if (IoStatus e = handle_line(loop, buf, quit)) return e;
    if (quit) return {};
  }
}

}  // namespace corvane::uci
