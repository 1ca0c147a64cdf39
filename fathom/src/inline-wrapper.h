#ifndef CORVANE_INLINE_WRAPPER_H
#define CORVANE_INLINE_WRAPPER_H

/* Callable forms of the two probes that the Syzygy library offers only as
 * header-inlined functions. The library's own inline definitions are
 * renamed on inclusion so that these names stay free. */
#define tb_probe_wdl fathom_inline_tb_probe_wdl
#define tb_probe_root fathom_inline_tb_probe_root
#include <tbprobe.h>
#undef tb_probe_wdl
#undef tb_probe_root

#ifdef __cplusplus
extern "C" {
#endif

/* Win-draw-loss code of the side to move, or TB_RESULT_FAILED unless both
 * rule50 and castling are 0. */
unsigned tb_probe_wdl(uint64_t white, uint64_t black, uint64_t kings, uint64_t queens, uint64_t rooks,
                      uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned rule50, unsigned castling,
                      unsigned ep, bool turn);

/* Root result word (code, best move, distance to zeroing), or
 * TB_RESULT_FAILED when castling is not 0. */
unsigned tb_probe_root(uint64_t white, uint64_t black, uint64_t kings, uint64_t queens, uint64_t rooks,
                       uint64_t bishops, uint64_t knights, uint64_t pawns, unsigned rule50, unsigned castling,
                       unsigned ep, bool turn);

#ifdef __cplusplus
}
#endif

#endif
