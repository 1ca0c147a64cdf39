#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "movetype.h"
#include "state.h"

namespace corvane::proof {

// Proof or disproof number of a decided node.
inline constexpr uint32_t INF = 0x3fffffff;

// One node of the proof tree. The children of a node are stored side by side
// from arena index `next`, `succ` of them (0 until it is expanded). pn and dn
// are its proof and disproof numbers: pn 0 proven, dn 0 disproven, and the
// other one INF then. `term` marks a leaf decided when it was expanded
// (mate, stalemate, repetition, height limit or fifty-move rule); nodes
// decided by their children keep term false, so that a principal line can
// be traced through them.
struct ProofNode {
  Move mv;  // the move that leads here from the parent
  uint32_t pn;
  uint32_t dn;
  uint32_t next;
  uint8_t succ;
  bool term;
};
static_assert(sizeof(ProofNode) == 24);

enum class PNSResult : uint8_t { Win = 0, NonWin = 1, Unknown = 2 };
// Outcome of one descend-expand-update step: the leaf got children, the leaf
// was decided, or its children did not fit in the arena.
enum class StepResult : uint8_t { Success = 0, Terminal = 1, OutOfMemory = 2 };

// Saturating sums of proof numbers: INF absorbs, a negative total is 0. An
// operand just below INF, INF plus a negative number or a finite total that
// reaches INF is an internal error.
uint32_t sat_sum(uint32_t a, int32_t b);
uint32_t usat_sum(uint32_t a, uint32_t b);

// Principal line below a proven node: the height where it ends and, per ply,
// the position of the chosen child among its siblings.
struct ProofLine {
  unsigned height;
  std::vector<uint8_t> path;
};
ProofLine find_pv(std::span<const ProofNode> arena, uint32_t node, unsigned height);

// Whether the side to move mates within `limit` plies, searched in `arena`
// (node 0 is the root); writes the verdict, the tree size, the time and, for a
// mate, its line to `out`.
PNSResult pns(std::span<ProofNode> arena, const State& state, uint8_t limit, std::FILE* out = stderr);

}  // namespace corvane::proof
