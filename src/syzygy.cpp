#include "syzygy.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <string>

#include "../fathom/src/inline-wrapper.h"
#include "global.h"
#include "state.h"
#include "util.h"

namespace corvane::syzygy {

namespace {

// Largest number of men a probe may have: the library's TB_LARGEST after a
// load from a real path, 0 while nothing is usable. The library keeps its
// old TB_LARGEST after loading "" or "<empty>" although those tables are
// gone, so probes are gated on this count, never on TB_LARGEST.
std::atomic<uint32_t> USABLE{0};

// Runs f with standard error on /dev/null. Releasing tables makes the
// library print "munmap: ..." lines even when every unmap succeeded. Only
// the command thread loads tables, and never while a search runs.
template <class F>
bool quietly(F f) {
  std::fflush(stderr);
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool redirect = saved >= 0 && null >= 0 && dup2(null, 2) >= 0;
  const bool result = f();
  if (redirect) {
    std::fflush(stderr);
    dup2(saved, 2);
  }
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return result;
}

// Loads the tables found on path (releasing the old ones first) and sets the
// usable count. tb_free is never called: a later tb_init crashes after it.
bool load(const std::string& path) {
  USABLE.store(0, std::memory_order_relaxed);
  const bool ok = quietly([&] { return tb_init(path.c_str()); });
  const bool nothing = path.empty() || path == "<empty>";
  if (ok && !nothing) USABLE.store(TB_LARGEST, std::memory_order_relaxed);
  return ok;
}

constexpr uint64_t FIRST_AND_LAST_RANK = 0xff000000000000ffULL;

// The library asserts on positions it cannot index (a missing king, the side
// not to move in check) and so would end the process: hand it legal
// positions within the loaded tables only.
bool probeable(const State& s) {
  if (s.men() > USABLE.load(std::memory_order_relaxed)) return false;
  if (std::popcount(s.boards[WhiteKing]) != 1 || std::popcount(s.boards[BlackKing]) != 1) return false;
  if ((s.boards[WhitePawn] | s.boards[BlackPawn]) & FIRST_AND_LAST_RANK) return false;
  return !s.in_check(!s.turn);
}

// The library's occupancy sets, en passant square and side to move.
struct Position {
  uint64_t white, black, kings, queens, rooks, bishops, knights, pawns;
  unsigned ep;
  bool turn;
};

Position position_of(const State& s) {
  auto both = [&](Kind k) { return s.boards[White + k] | s.boards[Black + k]; };
  Position p;
  p.white = s.sides[White];
  p.black = s.sides[Black];
  p.kings = both(King);
  p.queens = both(Queen);
  p.rooks = both(Rook);
  p.bishops = both(Bishop);
  p.knights = both(Knight);
  p.pawns = both(Pawn);
  p.ep = s.enpass > 0 ? unsigned(s.enpass) : 0;
  p.turn = s.turn == White;
  return p;
}

[[noreturn]] void broken_contract(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[80];
  std::snprintf(text, sizeof text, format, a, b, c);
  util::fatal(text);
}

// The first legal move that matches the root result's move.
Move find_move(const MoveList& early, const MoveList& late, unsigned result) {
  const unsigned src = TB_GET_FROM(result), dst = TB_GET_TO(result), pro = TB_GET_PROMOTES(result);
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      if (unsigned(m.src) != src || unsigned(m.dst) != dst) continue;
      if (pro == TB_PROMOTES_NONE || (m.is_promotion() && unsigned(piece::kind(m.promotion)) == pro))
        return m;
    }
  }
  broken_contract("src = %u, dst = %u, pro = %u", src, dst, pro);
}

}  // namespace

bool initialize_syzygy(std::string_view path) {
  bool ok = false;
  if (path.find('\0') == std::string_view::npos) {
    ok = load(std::string(path));
  } else {
    // Loaded tables stay as they are, but none is usable any more.
    USABLE.store(0, std::memory_order_relaxed);
  }
  global::enable_syzygy(ok);
  return ok;
}

void disable_syzygy() {
  // Loading nothing releases the tables in the one way the library survives.
  load("");
  global::enable_syzygy(false);
}

uint32_t syzygy_support() { return USABLE.load(std::memory_order_relaxed); }

std::optional<int16_t> probe_syzygy_wdl(const State& state, int16_t height) {
  if (!probeable(state)) return std::nullopt;
  const Position p = position_of(state);
  const unsigned wdl = tb_probe_wdl(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights,
                                    p.pawns, state.dfz, 0, p.ep, p.turn);
  switch (wdl) {
    case TB_LOSS: return int16_t(height - 10000);
    case TB_BLESSED_LOSS:
    case TB_DRAW:
    case TB_CURSED_WIN: return int16_t(0);
    case TB_WIN: return int16_t(10000 - height);
    default: return std::nullopt;
  }
}

std::optional<std::pair<int16_t, std::vector<Move>>> probe_syzygy_line(State& state) {
  // 1. Root probe.
  if (!probeable(state)) return std::nullopt;
  const Position p = position_of(state);
  const unsigned result = tb_probe_root(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights,
                                        p.pawns, state.dfz, 0, p.ep, p.turn);
  if (result == TB_RESULT_FAILED) return std::nullopt;
  // 2. Score from the code and the distance to zeroing.
  const unsigned wdl = TB_GET_WDL(result), dtz = TB_GET_DTZ(result);
  int16_t score;
  switch (wdl) {
    case TB_LOSS: score = int16_t(int(dtz) - 10000); break;
    case TB_BLESSED_LOSS:
    case TB_DRAW:
    case TB_CURSED_WIN: score = 0; break;
    case TB_WIN: score = int16_t(10000 - int(dtz)); break;
    default: broken_contract("wdl = %x", wdl);
  }
  // 3. The game may be over already.
  auto [early, late] = state.legal_moves();
  if (early.empty() && late.empty()) {
    return std::pair<int16_t, std::vector<Move>>{int16_t(state.incheck ? -25000 : 0), {}};
  }
  // 4-5. The library's move; a draw needs no more.
  const Move m = find_move(early, late, result);
  std::vector<Move> line{m};
  if (score == 0) return std::pair{score, line};
  // 6. Follow the tables to the end; only the root's score is kept.
  const SavedMetadata saved = state.save();
  state.apply(m);
  auto rest = probe_syzygy_line(state);
  state.undo(m);
  state.restore(saved);
  if (rest) line.insert(line.end(), rest->second.begin(), rest->second.end());
  return std::pair{score, line};
}

}  // namespace corvane::syzygy
