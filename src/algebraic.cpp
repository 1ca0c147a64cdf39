/*
 * Converts moves to and from text. Both parsers turn the text into conditions on squares, piece
 * and promotion, then pick a match out of state.legal_moves(), so they return a generated move and
 * never one assembled from the text. The writers work from the fields of Move; in_context also
 * takes the position before the move, to tell rival pieces apart and to recognise mate.
 */
#include "algebraic.h"

#include "misc.h"
#include "piece.h"
#include "state.h"

namespace corvane {

namespace {

bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank(char c) { return c >= '1' && c <= '8'; }

// Square named by a file letter and rank digit already checked.
int8_t square_at(char file, char rank) { return int8_t((rank - '1') * 8 + (file - 'a')); }

// Queen, rook, bishop or knight named by c in a letter table indexed by
// kind ("KQRBNP" or "kqrbnp"), or -1.
int promotion_kind(char c, const char* letters) {
  for (int k = Queen; k <= Knight; ++k) {
    if (letters[k] == c) return k;
  }
  return -1;
}

// Kind named by an upper-case piece letter of the short form, or -1.
int piece_kind(char c) { return c == 'K' ? int(King) : promotion_kind(c, piece::KIND_UPPER); }

bool is_castle(const Move& m) {
  // Other king steps change the square number by 1, 7, 8 or 9, so a difference of 2 occurs only in
  // castling: e1 is 4 and g1 is 6.
  return piece::kind(m.piece) == King && (m.dst - m.src == 2 || m.src - m.dst == 2);
}

// "0-0" or "0-0-0" for castling, empty for any other move.
const char* castle_text(const Move& m) {
  if (!is_castle(m)) return "";
  return m.dst > m.src ? "0-0" : "0-0-0";
}

// Destination, and for a promotion "=" and its letter.
void append_destination(std::string& out, const Move& m) {
  out += algebraic::square(m.dst);
  if (m.is_promotion()) {
    out += '=';
    out += piece::KIND_UPPER[piece::kind(m.promotion)];
  }
}

// Source file, rank or both when other pieces of the mover's kind and colour
// also attack the destination.
void append_disambiguation(std::string& out, const State& before, const Move& m) {
  Kind kind = piece::kind(m.piece);
  // Attacks of these kinds are symmetric, so looking outward from the destination finds each piece
  // that attacks it. Pins are not considered: a rival that could not legally move still adds a
  // letter or digit.
  uint64_t rivals = before.boards[m.piece] &
                    misc::piece_destinations(kind, unsigned(m.dst), before.occupancy()) &
                    ~(uint64_t(1) << m.src);
  if (rivals == 0) return;
  uint64_t file = 0x0101010101010101ULL << (m.src & 7);
  uint64_t rank = 0xffULL << (m.src & 56);
  std::string sq = algebraic::square(m.src);
  // The file letter is enough when no rival shares it: knights on b1 and f3 heading for d2 give
  // "Nbd2". Rooks on a1 and a5 heading for a3 share the file, so the rank digit is used, "R1a3".
  if ((rivals & file) == 0) {
    out += sq[0];
  } else if ((rivals & rank) == 0) {
    out += sq[1];
  } else {
    // Reached when one rival shares the file and another the rank, which takes at least three such
    // pieces.
    out += sq;
  }
}

}  // namespace

namespace algebraic {

std::string square(int sq) {
  if (sq < 0 || sq >= 64) util::fatal("assertion failed: *self < 64");
  return std::string{char('a' + sq % 8), char('1' + sq / 8)};
}

const char* color_name(Color c) { return c == White ? "White" : "Black"; }

Result<Move> parse_long(const State& state, std::string_view text) {
  if (text.size() != 4 && text.size() != 5) return Result<Move>::fail("incorrect length");
  if (!is_file(text[0]) || !is_rank(text[1]) || !is_file(text[2]) || !is_rank(text[3])) {
    return Result<Move>::fail("invalid square");
  }
  int8_t src = square_at(text[0], text[1]);
  int8_t dst = square_at(text[2], text[3]);
  Piece promotion = Null;
  if (text.size() == 5) {
    int kind = promotion_kind(text[4], piece::KIND_LOWER);
    if (kind < 0) return Result<Move>::fail("invalid promotion");
    promotion = state.turn + Kind(kind);
  }
  auto [early, late] = state.legal_moves();
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      if (m.src != src || m.dst != dst) continue;
      // A missing suffix does not default to a queen: "e7e8" ends in "no matches" when the pawn
      // must promote.
      bool wanted = promotion == Null ? !m.is_promotion() : m.is_promotion() && m.promotion == promotion;
      if (wanted) return Result<Move>::ok(m);
    }
  }
  return Result<Move>::fail("no matches");
}

Result<Move> parse_short(const State& state, std::string_view text) {
  // 1. Check and mate marks carry no information here.
  while (!text.empty() && (text.back() == '+' || text.back() == '#')) text.remove_suffix(1);
  if (text.size() < 2) return Result<Move>::fail("incorrect length");

  // 2. Castling is read as the king's two-square move.
  bool white = state.turn == White;
  if (text == "O-O" || text == "0-0") {
    // The rewritten text takes the normal path: "Ke1g1" yields destination g1, source rank 1,
    // source file e and a king, so castling that is not legal ends in "no matches".
    text = white ? "Ke1g1" : "Ke8g8";
  } else if (text == "O-O-O" || text == "0-0-0") {
    text = white ? "Ke1c1" : "Ke8c8";
  }

  // 3. Promotion suffix.
  Piece promotion = Null;
  if (text[text.size() - 2] == '=') {
    int kind = promotion_kind(text.back(), piece::KIND_UPPER);
    if (kind < 0) return Result<Move>::fail("invalid promotion");
    promotion = state.turn + Kind(kind);
    text.remove_suffix(2);
    // "e=Q" passed the first length test but leaves only "e" here, too short for the two reads
    // that follow.
    if (text.size() < 2) return Result<Move>::fail("missing destination");
  }

  // 4. Destination.
  char dfile = text[text.size() - 2], drank = text.back();
  if (!is_file(dfile) || !is_rank(drank)) return Result<Move>::fail("invalid destination");
  int8_t dst = square_at(dfile, drank);
  text.remove_suffix(2);

  // 5. The prefix, read from its end: capture mark, source rank, source
  //    file, piece letter, each optional.
  bool capture = false;
  int src_file = -1, src_rank = -1;
  Kind kind = Pawn;
  // "Nbxd2" has already lost "d2" here; it then gives up x as capture, b as file and N as piece.
  // Case separates file b from bishop B.
  if (!text.empty() && text.back() == 'x') {
    capture = true;
    text.remove_suffix(1);
  }
  if (!text.empty() && is_rank(text.back())) {
    src_rank = text.back() - '1';
    text.remove_suffix(1);
  }
  if (!text.empty() && is_file(text.back())) {
    src_file = text.back() - 'a';
    text.remove_suffix(1);
  }
  if (!text.empty()) {
    int k = piece_kind(text.back());
    if (k < 0) return Result<Move>::fail("invalid piece");
    kind = Kind(k);
    text.remove_suffix(1);
  }
  if (!text.empty()) return Result<Move>::fail("incorrect length");

  // 6. Exactly one legal move must fit everything written.
  Piece piece = state.turn + kind;
  auto [early, late] = state.legal_moves();
  const Move* found = nullptr;
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      // The capture mark must agree both ways: "Nd5" is not found when the knight takes on d5, nor
      // "Nxd5" when the move captures nothing.
      if (m.piece != piece || m.dst != dst || m.is_capture() != capture) continue;
      if (promotion == Null ? m.is_promotion() : !m.is_promotion() || m.promotion != promotion) continue;
      if (src_file >= 0 && (m.src & 7) != src_file) continue;
      if (src_rank >= 0 && (m.src >> 3) != src_rank) continue;
      // The scan goes on after the first hit so that ambiguous text is rejected instead of being
      // settled by list order.
      if (found != nullptr) return Result<Move>::fail("multiple matches");
      found = &m;
    }
  }
  if (found == nullptr) return Result<Move>::fail("no matches");
  return Result<Move>::ok(*found);
}

}  // namespace algebraic

std::string Move::algebraic() const {
  if (is_null()) return "0000";
  if (uint8_t(src) >= 64) util::fatal("assertion failed: src < 64");
  if (uint8_t(dst) >= 64) util::fatal("assertion failed: dst < 64");
  std::string out = algebraic::square(src) + algebraic::square(dst);
  if (is_promotion()) out += piece::KIND_LOWER[piece::kind(promotion)];
  return out;
}

std::string Move::in_context(const State& before) const {
  if (is_null()) return "0000";
  std::string out = castle_text(*this);
  if (out.empty()) {
    Kind kind = piece::kind(piece);
    if (kind != Pawn) {
      out += piece::KIND_UPPER[kind];
      append_disambiguation(out, before, *this);
    } else if (is_capture()) {
      out += char('a' + (src & 7));
    }
    if (is_capture()) out += 'x';
    append_destination(out, *this);
  }
  if (gives_check()) {
    // Mate is a check that leaves no legal reply, so the move is played on a second State and both
    // lists must be empty. The gives_check() test outside keeps stalemate unmarked.
    State after = before.clone_empty();
    after.apply(*this);
    auto [early, late] = after.legal_moves();
    out += early.empty() && late.empty() ? '#' : '+';
  }
  return out;
}

// Without a position it can neither separate rivals nor recognise mate: two knights may both print
// "Nd2", and mate shows as '+'. width is a minimum; longer text is kept whole.
std::string Move::display(int width) const {
  std::string out;
  if (is_null()) {
    out = "0000";
  } else if (is_castle(*this)) {
    out = castle_text(*this);
  } else {
    Kind kind = piece::kind(piece);
    if (kind == Pawn) {
      if (is_capture()) out += char('a' + (src & 7));
    } else {
      out += piece::KIND_UPPER[kind];
    }
    if (is_capture()) out += 'x';
    append_destination(out, *this);
  }
  if (!is_null() && gives_check()) out += '+';
  if (width > int(out.size())) out.append(size_t(width) - out.size(), ' ');
  return out;
}

}  // namespace corvane
