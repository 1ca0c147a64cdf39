/*
 * Screens probe requests before handing them to the implementations, answering TB_RESULT_FAILED
 * itself when castling rights remain.
 */
#include "inline-wrapper.h"

#include <stddef.h>

unsigned tb_probe_wdl(uint64_t white, uint64_t black, uint64_t kings, uint64_t queens, uint64_t rooks,
                      uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned rule50, unsigned castling,
                      unsigned ep, bool turn) {
  /* The WDL tables know nothing of castling or of the fifty-move clock. */
  if (rule50 != 0 || castling != 0) return TB_RESULT_FAILED;
  /* rule50 and castling are both zero here, so neither is passed on. */
  return tb_probe_wdl_impl(white, black, kings, queens, rooks, bishops, knights, pawns, ep, turn);
}

unsigned tb_probe_root(uint64_t white, uint64_t black, uint64_t kings, uint64_t queens, uint64_t rooks,
                       uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned rule50, unsigned castling,
                       unsigned ep, bool turn) {
  /* A nonzero rule50 is accepted here, unlike in the WDL probe, and goes on to the implementation.
     The final NULL asks for no list of per-move results. */
  if (castling != 0) return TB_RESULT_FAILED;
  return tb_probe_root_impl(white, black, kings, queens, rooks, bishops, knights, pawns, rule50, ep, turn,
                            NULL);
}
