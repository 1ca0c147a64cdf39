#include "show.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include "nnue.h"
#include "piece.h"
#include "uci.h"

namespace corvane::show {

namespace {

// a1 is dark: (rank + file) even.
const char* background(unsigned rank, unsigned file) {
  return (rank + file) % 2 == 0 ? "\x1b[48;2;181;135;99m" : "\x1b[48;2;212;190;154m";
}

const char* foreground(Piece p) { return piece::color(p) == White ? "\x1b[97m" : "\x1b[30m"; }

const char* side_name(Color c) { return c == White ? "White" : "Black"; }

// The piece code the bitboards hold on sq, and whether exactly one board (or
// none, for an empty square) claims it.
Piece board_piece(const State& state, unsigned sq, bool& single) {
  Piece found = Null;
  int claims = 0;
  for (unsigned code = 0; code < 16; code++) {
    if ((state.boards[code] >> sq) & 1) {
      found = Piece(code);
      claims++;
    }
  }
  single = claims <= 1;
  return found;
}

std::string format(const char* fmt, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Network value of the position in pawns from White's view.
float white_view(const State& state, size_t head) {
  float v = nnue::NETWORK.evaluate(state, head);
  return state.turn == White ? v : -v;
}

}  // namespace

void show(const State& state, Color perspective) {
  (void)perspective;  // rank 8 is always at the top
  std::string out = "\x1b[0m";
  for (unsigned rank = 8; rank-- > 0;) {
    for (unsigned file = 0; file < 8; file++) {
      const unsigned sq = rank * 8 + file;
      bool single = false;
      const Piece p = board_piece(state, sq, single);
      out += background(rank, file);
      if (!single || state.squares[sq] != p) {
        out += "\x1b[97;101m ? ";
      } else if (p == Null) {
        out += "   ";
      } else {
        out += foreground(p);
        out += ' ';
        // U+25CF BLACK CIRCLE for pawns.
        out += piece::kind(p) == Pawn ? "\u25cf" : std::string(1, piece::KIND_UPPER[piece::kind(p)]);
        out += ' ';
      }
    }
    out += "\x1b[0m\n";
  }
  char last[64];
  std::snprintf(last, sizeof last, "\x1b[2m%s to move  %5u dfz\x1b[22m\n", side_name(state.turn),
                unsigned(state.dfz));
  out += last;
  uci::eprint(out);
}

void derived(const State& state) {
  // 1. The network on a copy whose pieces can be lifted one at a time.
  State copy = state.clone_empty();
  const size_t head = state.head_index();
  const float base = white_view(copy, head);

  // 2. Room for the 24 lines of the board first, so that drawing it never
  // scrolls the terminal.
  std::string out = "\x1b[0m";
  out.append(24, '\n');
  out += "\x1b[24A";

  // 3. Cells seven columns wide and three lines high.
  for (unsigned rank = 8; rank-- > 0;) {
    for (unsigned file = 0; file < 8; file++) {
      const unsigned sq = rank * 8 + file;
      const Piece p = state.squares[sq];
      out += background(rank, file);
      out += "       \x1b[7D\x1b[B";
      if (p == Null) {
        out += "       \x1b[7D\x1b[B       \x1b[7D";
      } else {
        out += foreground(p);
        out += "   ";
        out += piece::KIND_UPPER[piece::kind(p)];
        out += "   \x1b[7D\x1b[B";
        if (piece::kind(p) == King) {
          out += "       \x1b[7D";
        } else {
          copy.boards[p] ^= uint64_t(1) << sq;
          const float contribution = base - white_view(copy, head);
          copy.boards[p] ^= uint64_t(1) << sq;
          out += ' ';
          out += format(std::fabs(contribution) >= 10.0f ? "%+5.1f" : "%+5.2f", contribution);
          out += " \x1b[7D";
        }
      }
      out += "\x1b[2A\x1b[7C";
    }
    out += "\x1b[0m\r\x1b[3B";
  }

  // 4. The whole position, then each head from the side to move's view.
  out += "NNUE evaluation " + format("%+7.3f", base) + "\x1b[44G" + side_name(state.turn) + " to move\n";
  out += "\x1b[2m";
  for (size_t h = 0; h < nnue::HEADS; h++) {
    out += "hd " + std::to_string(h) + " evaluation " + format("%+7.3f", nnue::NETWORK.evaluate(copy, h));
    out += h == head ? " <-\n" : "\n";
  }
  out += "\x1b[0m";
  uci::eprint(out);
}

}  // namespace corvane::show
