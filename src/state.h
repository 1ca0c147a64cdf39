#pragma once
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color.h"
#include "misc.h"
#include "movegen.h"
#include "movetype.h"
#include "piece.h"
#include "score.h"
#include "util.h"

namespace corvane {

// First-layer sums of one position: v[0] from White's perspective, v[1] from
// Black's, 256 lanes each, kept 32-byte aligned for vector loads.
struct alignas(32) Accumulator {
  int16_t v[2][256];
};

// The fields State::apply changes and State::undo does not put back; callers
// save them before apply and restore them after undo.
struct SavedMetadata {
  uint64_t sides[2];
  uint8_t rights;
  int8_t enpass;
  bool incheck;
  uint16_t dfz;
  uint64_t key;
};

struct MiniState;

// Repetition history: (Zobrist key of a position reached, the move that
// reached it was irreversible), in game order.
using History = std::vector<std::pair<uint64_t, bool>>;

// The clocks saturate rather than wrap: the half-move clock `dfz` stops at
// 65535, and the move number (ply / 2 + 1) at 32768, the last one `ply` holds
// for either side to move, so that the side and the fifty-move state survive
// any game length.
inline constexpr uint16_t MAX_DFZ = UINT16_MAX;
inline constexpr unsigned LAST_MOVE_NUMBER = 32768;

// The position. Placement is kept three ways (sides, boards, squares) that
// always agree; each side has exactly one king; key equals zobrist();
// incheck is true exactly when the side to move's king is attacked.
// rights: 1 White kingside, 2 White queenside, 4 Black kingside, 8 Black
// queenside. s1 is the accumulator stack, one entry per ply made since it
// was built; empty means the network is off and apply/undo skip it.
struct State {
  uint64_t sides[2];
  uint64_t boards[16];
  Piece squares[64];
  uint8_t rights;
  int8_t enpass;
  bool incheck;
  Color turn;
  uint16_t dfz;
  uint16_t ply;
  uint64_t key;
  std::vector<Accumulator> s1;

  // --- state.cpp: constructors, metadata, copies
  static State startpos();          // the standard start; equals new324(247)
  static State new324(unsigned x);  // x < 324
  static State empty();             // no pieces, no rights, White to move
  SavedMetadata save() const;
  void restore(const SavedMetadata& saved);
  State clone_empty() const;      // copy without accumulators
  State clone_truncated() const;  // copy keeping only the top accumulator
  void truncate();                // keep only the top accumulator entry

  // --- zobrist.cpp
  uint64_t zobrist() const;
  bool verify_zobrist() const;

  // --- movegen.cpp
  void generate_legal_moves(movegen::Selectivity selectivity, MoveList& early, MoveList& late) const;
  std::pair<MoveList, MoveList> legal_moves() const;
  bool in_check(Color c) const;
  uint64_t attacks_by(Color c, uint64_t composite) const;
  // Opponent pieces attacking square sq of the side to move.
  uint64_t attackers(unsigned sq) const;

  // --- apply.cpp
  void apply(const Move& m);
  void undo(const Move& m);
  void apply_null();
  void undo_null();
  void update_s1(size_t wk_rdx, size_t bk_rdx, Piece piece, size_t sq, bool add);
  void reset_s1(Color color, size_t rdx);

  // --- fen.cpp
  static Result<State> from_fen_fields(util::Tokens& tokens);
  static Result<State> from_fen(std::string_view text);
  std::string to_fen() const;

  // --- quick.cpp
  static Result<State> from(const MiniState& mini);

  // --- exchange.cpp
  int16_t analyze_exchange(misc::Op attacker, misc::Op target) const;

  // --- quant.cpp
  void initialize_nnue();
  size_t head_index() const;
  float evaluate() const;

  // --- misc.cpp
  int16_t game_eval() const;
  std::optional<int16_t> endgame() const;

  // Small accessors.
  uint64_t occupancy() const { return sides[White] | sides[Black]; }
  unsigned king_square(Color c) const { return unsigned(std::countr_zero(boards[c + King])); }
  unsigned men() const { return unsigned(std::popcount(occupancy())); }
};

// 40-byte training record: per colour fixed slots (0 king, 1 queen, 2-3
// rooks, 4-5 bishops, 6-7 knights, 8-15 pawns; -1 empty, ascending squares
// within a kind) and two extra pieces that did not fit their slots.
// packed: bit 0 side to move, bits 1-3 outcome code (0 Black won, 1 draw,
// 2 White won, 5 unknown). score::NO_SCORE as score means none.
struct MiniState {
  struct Extra {
    Piece piece;
    int8_t square;
  };
  int8_t positions[2][16];
  Extra variable[2];
  uint8_t rights;
  uint8_t packed;
  int16_t score;

  // Fails when more than two pieces do not fit their slots.
  static Result<MiniState> from(const State& state);
  Color turn() const { return Color(packed & 1); }
  score::Outcome outcome() const;
  void set_outcome(score::Outcome o);
  std::string to_quick() const;
  // Refuses texts that are not 40 bytes or name impossible piece codes.
  static Result<MiniState> from_quick(std::string_view text);
};

}  // namespace corvane
