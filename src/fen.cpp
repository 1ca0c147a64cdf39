#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <string_view>

#include "state.h"

namespace corvane {
namespace {

int piece_of_letter(char c) {
  for (int k = 0; k < 6; ++k) {
    if (c == piece::KIND_UPPER[k]) return k;
    if (c == piece::KIND_LOWER[k]) return 8 + k;
  }
  return -1;
}

const char* read_placement(State& s, std::string_view word) {
  int rank = 7, file = 0;
  for (char c : word) {
    if (c == '/') {
      if (rank == 0) return "more than eight ranks";
      if (file != 8) return "incomplete rank";
      --rank;
      file = 0;
      continue;
    }
    // Digits may run past the eighth file; nothing is placed there, and the
    // next character or the end of the rank reports it.
    if (file >= 8) return "more than eight files";
    if (c >= '1' && c <= '8') {
      file += c - '0';
      continue;
    }
    const int p = piece_of_letter(c);
    if (p < 0) return "spurious character in layout";
    const unsigned sq = unsigned(rank * 8 + file);
    s.boards[p] |= uint64_t(1) << sq;
    s.sides[p >> 3] |= uint64_t(1) << sq;
    s.squares[sq] = Piece(p);
    ++file;
  }
  if (rank != 0) return "fewer than eight ranks";
  return nullptr;
}

const char* read_rights(State& s, std::string_view word) {
  uint8_t rights = 0;
  if (word != "-") {
    for (char c : word) {
      switch (c) {
        case 'K': rights |= 1; break;
        case 'Q': rights |= 2; break;
        case 'k': rights |= 4; break;
        case 'q': rights |= 8; break;
        default: return "spurious character in rights";
      }
    }
  }
  // Keep only the rights the placement allows.
  if (s.squares[4] != WhiteKing) rights &= ~3;
  if (s.squares[7] != WhiteRook) rights &= ~1;
  if (s.squares[0] != WhiteRook) rights &= ~2;
  if (s.squares[60] != BlackKing) rights &= ~12;
  if (s.squares[63] != BlackRook) rights &= ~4;
  if (s.squares[56] != BlackRook) rights &= ~8;
  s.rights = rights;
  return nullptr;
}

// Positions the move generator and the evaluation are defined for: one king
// a side, no pawn on a back rank, material a game can reach (which keeps
// every move list within its capacity), the side not to move not in check,
// and an en-passant square that a double push just left.
const char* check_invariants(const State& s) {
  if (std::popcount(s.boards[WhiteKing]) != 1) return "white must have exactly one king";
  if (std::popcount(s.boards[BlackKing]) != 1) return "black must have exactly one king";
  if ((s.boards[WhitePawn] | s.boards[BlackPawn]) & 0xff000000000000ffULL)
    return "pawn on the first or last rank";
  for (Color c : {White, Black}) {
    const int pawns = std::popcount(s.boards[c + Pawn]);
    int promoted = std::max(0, std::popcount(s.boards[c + Queen]) - 1);
    for (Kind k : {Rook, Bishop, Knight}) promoted += std::max(0, std::popcount(s.boards[c + k]) - 2);
    if (pawns > 8 || promoted > 8 - pawns)
      return c == White ? "white has more pieces than promotions allow"
                        : "black has more pieces than promotions allow";
  }
  if (s.enpass >= 0) {
    const unsigned ep = unsigned(s.enpass);
    const Color mover = !s.turn;  // the side that pushed
    const unsigned want_rank = mover == White ? 2 : 5;
    const unsigned pushed = mover == White ? ep + 8 : ep - 8, origin = mover == White ? ep - 8 : ep + 8;
    if (ep / 8 != want_rank || s.squares[ep] != Null || s.squares[pushed] != mover + Pawn ||
        s.squares[origin] != Null)
      return "en passant target without a pawn that just advanced two squares";
  }
  if (s.in_check(!s.turn)) return "side not to move is in check";
  return nullptr;
}

// A clock field: decimal digits, perhaps behind a sign (a signed or too
// large number is a clock written wrong, refused as such). Anything else,
// "0-0" castling included, is no clock.
bool clock_word(std::optional<std::string_view> word) {
  if (!word) return false;
  std::string_view w = *word;
  if (w.starts_with('+') || w.starts_with('-')) w.remove_prefix(1);
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a clock field into `value`, which keeps its default when the next
// word is no clock: that word is what follows the FEN (a move, "moves") and
// stays in the stream.
const char* read_clock(util::Tokens& tokens, uint64_t& value, const char* invalid) {
  const std::optional<std::string_view> word = tokens.peek();
  if (!clock_word(word)) return nullptr;
  tokens.next();
  const std::optional<uint64_t> n = util::parse_unsigned(*word, 65535);
  if (!n) return invalid;
  value = *n;
  return nullptr;
}

}  // namespace

Result<State> State::from_fen_fields(util::Tokens& tokens) {
  State s = State::empty();

  // 1. Placement.
  auto word = tokens.next();
  if (!word) return Result<State>::fail("nothing to parse");
  if (const char* e = read_placement(s, *word)) return Result<State>::fail(e);

  // 2. Side to move.
  word = tokens.next();
  if (!word) return Result<State>::fail("missing side to move");
  if (*word == "w")
    s.turn = White;
  else if (*word == "b")
    s.turn = Black;
  else
    return Result<State>::fail("invalid side to move");

  // 3. Castling rights.
  word = tokens.next();
  if (!word) return Result<State>::fail("missing castling rights");
  if (const char* e = read_rights(s, *word)) return Result<State>::fail(e);

  // 4. En-passant square, stored as given.
  word = tokens.next();
  if (!word) return Result<State>::fail("missing en passant target");
  if (*word != "-") {
    const std::string_view w = *word;
    if (w.size() != 2 || w[0] < 'a' || w[0] > 'h' || w[1] < '1' || w[1] > '8')
      return Result<State>::fail("invalid en passant target");
    s.enpass = int8_t((w[1] - '1') * 8 + (w[0] - 'a'));
  }

  // 5-6. The clocks. Many tools leave out both or the move number: a
  // missing one reads as 0 and 1.
  uint64_t dfz = 0, number = 1;
  if (const char* e = read_clock(tokens, dfz, "invalid number of ply since zeroing"))
    return Result<State>::fail(e);
  if (const char* e = read_clock(tokens, number, "invalid move number")) return Result<State>::fail(e);
  s.dfz = uint16_t(dfz);
  const uint64_t move_number = std::min<uint64_t>(number, LAST_MOVE_NUMBER);
  s.ply = move_number == 0 ? 0 : uint16_t(2 * (move_number - 1) + (s.turn == Black ? 1 : 0));

  // 7. Derived fields, once the position is known to be one we can play.
  if (const char* e = check_invariants(s)) return Result<State>::fail(e);
  s.incheck = s.in_check(s.turn);
  s.key = s.zobrist();
  return Result<State>::ok(std::move(s));
}

Result<State> State::from_fen(std::string_view text) {
  util::Tokens tokens(text);
  Result<State> r = from_fen_fields(tokens);
  if (r && tokens.next()) return Result<State>::fail("trailing fields");
  return r;
}

std::string State::to_fen() const {
  std::string out;
  out.reserve(90);
  for (int rank = 7; rank >= 0; --rank) {
    int run = 0;
    for (int file = 0; file < 8; ++file) {
      const Piece p = squares[rank * 8 + file];
      if (piece::is_null(p)) {
        ++run;
        continue;
      }
      if (run) out += char('0' + run);
      run = 0;
      out += piece::abbrev(p);
    }
    if (run) out += char('0' + run);
    out += rank > 0 ? '/' : ' ';
  }
  out += turn == White ? "w " : "b ";
  if (rights == 0) out += '-';
  if (rights & 1) out += 'K';
  if (rights & 2) out += 'Q';
  if (rights & 4) out += 'k';
  if (rights & 8) out += 'q';
  out += ' ';
  if (enpass >= 0) {
    out += char('a' + (enpass & 7));
    out += char('1' + (enpass >> 3));
  } else {
    out += '-';
  }
  out += ' ';
  out += std::to_string(dfz);
  out += ' ';
  out += std::to_string(ply / 2 + 1);
  return out;
}

}  // namespace corvane
