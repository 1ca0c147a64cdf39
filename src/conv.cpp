#include "conv.h"

namespace corvane::conv {

// The 5 x 5 convolutions are the network's bulk: compiled once, here, on both
// lane types (the scalar one for the tests that compare the two).
#define CORVANE_CONV_FORWARD(P, Q, L)                                                         \
  template void fwd_z88P_KKPQ_88Q<P, Q, L>(const float(*)[PADDED], const float(*)[P][KERNEL], \
                                           float(*)[PLANE]);
CORVANE_CONV_FORWARD(46, 16, simd::Lanes8)
CORVANE_CONV_FORWARD(16, 16, simd::Lanes8)
CORVANE_CONV_FORWARD(46, 16, simd::scalar::Lanes8)
CORVANE_CONV_FORWARD(16, 16, simd::scalar::Lanes8)
#undef CORVANE_CONV_FORWARD

}  // namespace corvane::conv
