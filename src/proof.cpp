#include "proof.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "formats.h"
#include "search.h"

namespace corvane::proof {

namespace {

// Largest finite number an operand may hold; the gap up to INF keeps a sum of
// finite numbers from being mistaken for INF.
constexpr uint32_t FINITE_MAX = INF - 256;

[[noreturn]] void out_of_range() { util::fatal("internal error: proof number out of range"); }

void check_operand(int64_t x) {
  if (x != INF && (x > FINITE_MAX || x < -int64_t(FINITE_MAX))) out_of_range();
}

uint32_t finite_sum(int64_t sum) {
  if (sum < 0) return 0;
  if (sum >= INF) out_of_range();
  return uint32_t(sum);
}

// The search's working set: the arena, the position at the current node and
// its repetition history (the root's key first).
struct Tree {
  std::span<ProofNode> arena;
  State pos;
  History history;
  uint8_t limit;
  uint32_t used;  // arena records handed out; the next free index
};

void decide(ProofNode& node, bool proven) {
  node.pn = proven ? 0 : INF;
  node.dn = proven ? INF : 0;
  node.term = true;
}

// Chebyshev distance between the kings once `m` is made.
unsigned king_distance(const State& pos, const Move& m) {
  unsigned k[2] = {pos.king_square(White), pos.king_square(Black)};
  if (piece::kind(m.piece) == King) k[piece::color(m.piece)] = unsigned(m.dst);
  int files = std::abs(int(k[0] % 8) - int(k[1] % 8));
  int ranks = std::abs(int(k[0] / 8) - int(k[1] / 8));
  return unsigned(std::max(files, ranks));
}

// Initial proof number of a child: moves that bring the kings together, and
// checks by the attacker, look cheaper to prove; checks are a defender's
// worst replies and king moves its most hopeful ones.
uint32_t initial_pn(const State& pos, const Move& m, bool or_node) {
  static constexpr uint32_t T[8] = {0, 0, 1, 2, 3, 4, 5, 6};
  uint32_t f = 8;
  if (m.gives_check()) {
    f = or_node ? 4 : 16;
    if (m.givescheck & 2) f /= 2;
  }
  unsigned s = !or_node && piece::kind(m.piece) == King ? 3 : 2;
  return std::max<uint32_t>(1, (T[king_distance(pos, m)] * f) >> s);
}

StepResult expand(Tree& t, uint32_t index, unsigned height) {
  ProofNode& leaf = t.arena[index];
  bool or_node = height % 2 == 0;
  // 1. A repeated position is no progress towards mate.
  if (search::twofold(t.history)) {
    decide(leaf, false);
    return StepResult::Terminal;
  }
  // 2. No moves: mate when the defender is checked, else stalemate or an
  // attacker who cannot move.
  MoveList early, late;
  t.pos.generate_legal_moves(movegen::Everything, early, late);
  uint32_t count = early.size() + late.size();
  if (count > 255) util::fatal("internal error: more than 255 legal moves");
  if (count == 0) {
    decide(leaf, !or_node && t.pos.incheck);
    return StepResult::Terminal;
  }
  // 3. Out of plies, or drawn by the fifty-move rule.
  if (height >= t.limit || t.pos.dfz == 100) {
    decide(leaf, false);
    return StepResult::Terminal;
  }
  // 4. One child per move, early list first.
  if (count > t.arena.size() - t.used) return StepResult::OutOfMemory;
  uint32_t first = t.used, c = first;
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) t.arena[c++] = ProofNode{m, initial_pn(t.pos, m, or_node), 8, 0, 0, false};
  }
  t.used += count;
  // 5. The leaf's own numbers from its children.
  leaf.next = first;
  leaf.succ = uint8_t(count);
  uint32_t pn = INF, pn_sum = 0;
  for (uint32_t i = first; i < first + count; i++) {
    pn = std::min(pn, t.arena[i].pn);
    pn_sum = usat_sum(pn_sum, t.arena[i].pn);
  }
  leaf.pn = or_node ? pn : pn_sum;
  leaf.dn = or_node ? 8 * count : 8;
  return StepResult::Success;
}

// OR node: provable through any child, refutable only through all of them;
// an AND node the other way round.
void update(std::span<ProofNode> arena, ProofNode& node, bool or_node) {
  uint32_t min_pn = INF, min_dn = INF, sum_pn = 0, sum_dn = 0;
  for (uint32_t i = node.next; i < node.next + node.succ; i++) {
    const ProofNode& c = arena[i];
    min_pn = std::min(min_pn, c.pn);
    min_dn = std::min(min_dn, c.dn);
    sum_pn = usat_sum(sum_pn, c.pn);
    sum_dn = usat_sum(sum_dn, c.dn);
  }
  node.pn = or_node ? min_pn : sum_pn;
  node.dn = or_node ? sum_dn : min_dn;
}

// The most proving child: smallest pn at an OR node, smallest dn at an AND
// node, the first of equals.
uint32_t most_proving(std::span<const ProofNode> arena, const ProofNode& node, bool or_node) {
  uint32_t best = node.next;
  for (uint32_t i = node.next + 1; i < node.next + node.succ; i++) {
    if (or_node ? arena[i].pn < arena[best].pn : arena[i].dn < arena[best].dn) best = i;
  }
  return best;
}

StepResult step(Tree& t) {
  uint32_t path[256];
  SavedMetadata saved[256];
  unsigned h = 0;
  path[0] = 0;
  // 1. Descend along the most proving children, making their moves.
  while (t.arena[path[h]].succ > 0) {
    uint32_t c = most_proving(t.arena, t.arena[path[h]], h % 2 == 0);
    const Move& m = t.arena[c].mv;
    saved[h] = t.pos.save();
    t.pos.apply(m);
    t.history.emplace_back(t.pos.key, m.is_zeroing());
    path[++h] = c;
  }
  // 2. Expand the leaf.
  StepResult r = expand(t, path[h], h);
  // 3. Back up to the root, taking the moves back and recomputing each node.
  while (h > 0) {
    t.pos.undo(t.arena[path[h]].mv);
    t.history.pop_back();
    h--;
    t.pos.restore(saved[h]);
    update(t.arena, t.arena[path[h]], h % 2 == 0);
  }
  return r;
}

void write_report(std::FILE* out, const char* verdict, uint32_t nodes, double seconds) {
  std::string n = formats::variable_format_node(nodes);
  std::string b = formats::variable_format_node(uint64_t(nodes) * sizeof(ProofNode));
  std::string t = formats::variable_format_time(seconds);
  std::fprintf(out, "%s\n  %snode \x1b[2m= %sb\x1b[22m\n  %s %s\n", verdict, n.c_str(), b.c_str(), t.c_str(),
               seconds < 60.0 ? "seconds" : "elapsed");
}

// "#+N" and the first plies of the mating line, made on `pos` (the root) as
// they are written.
void write_line(std::FILE* out, std::span<const ProofNode> arena, State& pos) {
  ProofLine line = find_pv(arena, 0, 0);
  std::fprintf(out, "\x1b[1m#+%u\x1b[22m", (line.height + 1) / 2);
  uint32_t index = 0;
  for (size_t k = 0; k < line.path.size() && k < 7; k++) {
    index = arena[index].next + line.path[k];
    const Move& m = arena[index].mv;
    std::fprintf(out, " %s", m.in_context(pos).c_str());
    pos.apply(m);
    if (arena[index].term) break;
  }
  std::fputc('\n', out);
}

}  // namespace

uint32_t sat_sum(uint32_t a, int32_t b) {
  check_operand(a);
  check_operand(b);
  if (b == int32_t(INF)) return INF;
  if (a == INF) {
    if (b < 0) out_of_range();
    return INF;
  }
  return finite_sum(int64_t(a) + b);
}

uint32_t usat_sum(uint32_t a, uint32_t b) {
  check_operand(a);
  check_operand(b);
  if (a == INF || b == INF) return INF;
  return finite_sum(int64_t(a) + b);
}

ProofLine find_pv(std::span<const ProofNode> arena, uint32_t index, unsigned height) {
  const ProofNode& node = arena[index];
  if (node.term) return {height, {}};
  ProofLine best{height, {}};
  bool found = false;
  for (uint32_t i = 0; i < node.succ; i++) {
    const ProofNode& child = arena[node.next + i];
    if (child.pn != 0) continue;
    // OR node: the first proven child is the attacker's move; a decided one
    // is the mate itself.
    if (height % 2 == 0) {
      if (child.term) return {height + 1, {uint8_t(i)}};
      best = find_pv(arena, node.next + i, height + 1);
      best.path.insert(best.path.begin(), uint8_t(i));
      return best;
    }
    // AND node: the defence that holds out longest.
    ProofLine line = find_pv(arena, node.next + i, height + 1);
    if (!found || line.height > best.height) {
      line.path.insert(line.path.begin(), uint8_t(i));
      best = std::move(line);
      found = true;
    }
  }
  return best;
}

PNSResult pns(std::span<ProofNode> arena, const State& state, uint8_t limit, std::FILE* out) {
  std::fputs("Searching... ", out);
  std::fflush(out);
  auto start = std::chrono::steady_clock::now();

  // 1. Search a copy without accumulators, from a history holding the root.
  Tree t{arena, state.clone_empty(), {}, limit, 0};
  t.history.reserve(size_t(limit) + 2);
  t.history.emplace_back(t.pos.key, false);
  bool full = arena.empty();
  if (!full) {
    arena[0] = ProofNode{Move::null(), 1, 1, 0, 0, false};
    t.used = 1;
    // 2. Step until the root is decided or the arena is full.
    while (arena[0].pn != 0 && arena[0].dn != 0) {
      if (step(t) == StepResult::OutOfMemory) {
        full = true;
        break;
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // 3. The verdict and the tree's size; then a proven mate's line.
  PNSResult result = full ? PNSResult::Unknown : arena[0].pn == 0 ? PNSResult::Win : PNSResult::NonWin;
  const char* verdict = result == PNSResult::Win      ? "Proven."
                        : result == PNSResult::NonWin ? "Disproven."
                                                      : "Out of memory.";
  write_report(out, verdict, t.used, seconds);
  if (result == PNSResult::Win) write_line(out, arena, t.pos);
  std::fflush(out);
  return result;
}

}  // namespace corvane::proof
