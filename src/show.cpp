#include "show.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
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

// ---- policy display

namespace {

constexpr size_t BEST = 20;

struct Rgb {
  int r, g, b;
};
constexpr Rgb WOW = {0, 255, 128}, OKAY = {0, 96, 255}, BAD = {192, 0, 0};

std::string background(Rgb c) {
  return "\x1b[48;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
}

// Rounded half away from zero and kept to 0..255; NaN gives 0.
int component(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : int(r);
}

// Loss 0.5 is "okay" blue; higher losses fade to red, lower ones four times
// faster to green.
Rgb loss_colour(float s) {
  const float x = s - 0.5f;
  const bool worse = x >= 0.0f;
  const float t = worse ? 1.0f / (1.0f + x) : 1.0f / (1.0f - 4.0f * x);
  const Rgb far = worse ? BAD : WOW;
  auto mix = [&](int okay, int other) { return component(t * float(okay) + (1.0f - t) * float(other)); };
  return {mix(OKAY.r, far.r), mix(OKAY.g, far.g), mix(OKAY.b, far.b)};
}

struct Ranked {
  float loss = std::numeric_limits<float>::infinity();
  Move move = Move::null();
};

// One cell of a kind's board: the square's grey, then either a dim piece
// letter (no move of the kind gets there) or the loss colour.
void policy_cell(std::string& out, const State& state, unsigned sq, float s) {
  const unsigned rank = sq / 8, file = sq % 8;
  const bool even = (rank + file) % 2 == 0;
  const int g = even ? 22 : 34;
  out += background(Rgb{g, g, g});
  const Piece p = state.squares[sq];
  const char letter = piece::is_null(p) ? ' ' : piece::KIND_UPPER[piece::kind(p)];
  if (std::isinf(s)) {
    if (piece::is_null(p)) {
      out += "   ";
      return;
    }
    const int f = piece::color(p) == White ? (even ? 34 : 46) : (even ? 11 : 22);
    out += "\x1b[38;2;" + std::to_string(f) + ";" + std::to_string(f) + ";" + std::to_string(f) + "m";
    out += std::string{' ', letter, ' '};
    return;
  }
  out += background(loss_colour(s));
  out += piece::is_null(p) ? std::string(" \u25cf ") : std::string{' ', letter, ' '};
}

}  // namespace

void showpolicy(const State& state, const policy::PolicyNetwork& network) {
  // Every legal move's loss: the least per kind and real destination,
  // and the twenty least in order (ties keep the earlier move first).
  policy::PolicyBuffer buf = policy::PolicyBuffer::zero();
  network.initialize(state, buf);
  const unsigned flip = state.turn == White ? 0 : 56;
  float scores[6 * 64];
  std::fill(std::begin(scores), std::end(scores), std::numeric_limits<float>::infinity());
  Ranked best[BEST];
  auto [early, late] = state.legal_moves();
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      const Kind kind = piece::kind(m.piece);
      const float s = network.evaluate(buf, kind, unsigned(m.src) ^ flip, unsigned(m.dst) ^ flip);
      float& cell = scores[64 * kind + unsigned(m.dst)];
      cell = std::min(cell, s);
      Ranked* slot =
          std::find_if(std::begin(best), std::end(best), [&](const Ranked& r) { return r.loss > s; });
      if (slot == std::end(best)) continue;
      std::move_backward(slot, std::end(best) - 1, std::end(best));
      *slot = Ranked{s, m};
    }
  }
  // Two bands of three boards: King, Queen, Rook over Bishop, Knight, Pawn.
  std::string out = "\x1b[0m";
  for (unsigned band = 0; band < 2; band++) {
    for (unsigned rank = 8; rank-- > 0;) {
      for (unsigned b = 0; b < 3; b++) {
        const unsigned kind = 3 * band + b;
        for (unsigned file = 0; file < 8; file++)
          policy_cell(out, state, 8 * rank + file, scores[64 * kind + 8 * rank + file]);
        out += b < 2 ? "\x1b[49m  " : "\x1b[0m\n";
      }
    }
    out += "\n";
  }
  // The table, column by column.
  for (size_t r = 0; r < 4; r++) {
    out += "\x1b[2m";
    for (size_t c = 0; c < 5; c++) {
      const Ranked& e = best[r + 4 * c];
      if (c > 0) out += "   ";
      if (e.loss > 25000.0f) {
        out += "  ..... ...  ";
        continue;
      }
      char text[64];
      std::snprintf(text, sizeof text, "%+7.2f %-5s", double(e.loss), e.move.in_context(state).c_str());
      out += text;
    }
    out += "\x1b[22m\n";
  }
  uci::eprint(out);
}

}  // namespace corvane::show
