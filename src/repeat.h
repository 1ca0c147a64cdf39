#pragma once
// Expands F(i) for i = base .. base + n - 1, comma-separated, so that a
// constant array can be initialised element by element from a constexpr
// generator. F is the name of a function-like macro.
#define CORVANE_REP4(F, i) F(i), F((i) + 1), F((i) + 2), F((i) + 3)
#define CORVANE_REP16(F, i) \
  CORVANE_REP4(F, i), CORVANE_REP4(F, (i) + 4), CORVANE_REP4(F, (i) + 8), CORVANE_REP4(F, (i) + 12)
#define CORVANE_REP64(F, i) \
  CORVANE_REP16(F, i), CORVANE_REP16(F, (i) + 16), CORVANE_REP16(F, (i) + 32), CORVANE_REP16(F, (i) + 48)
#define CORVANE_REP256(F, i) \
  CORVANE_REP64(F, i), CORVANE_REP64(F, (i) + 64), CORVANE_REP64(F, (i) + 128), CORVANE_REP64(F, (i) + 192)
#define CORVANE_REP1024(F, i)                                                       \
  CORVANE_REP256(F, i), CORVANE_REP256(F, (i) + 256), CORVANE_REP256(F, (i) + 512), \
      CORVANE_REP256(F, (i) + 768)
#define CORVANE_REP4096(F, i)                                                            \
  CORVANE_REP1024(F, i), CORVANE_REP1024(F, (i) + 1024), CORVANE_REP1024(F, (i) + 2048), \
      CORVANE_REP1024(F, (i) + 3072)
