#pragma once
// Weight images compiled into the program (default_weights.S embeds them).
#include <cstddef>
#include <cstdint>

namespace corvane::default_ {

// One value of type T on a 32-byte boundary, so an embedded image can be read
// in place with aligned vector loads.
template <class T>
struct alignas(32) Container {
  T value;
};

inline constexpr size_t VALUE_BYTES = 4003200;
using ValueImage = Container<uint8_t[VALUE_BYTES]>;
inline constexpr size_t POLICY_BYTES = 2169856;
using PolicyImage = Container<uint8_t[POLICY_BYTES]>;

}  // namespace corvane::default_

// The assembler symbols: data/default.nnue and data/default.policy byte for
// byte.
extern "C" const corvane::default_::ValueImage corvane_value_aligned;
extern "C" const corvane::default_::PolicyImage corvane_policy_aligned;

namespace corvane::default_ {

// The built-in value network, the bare image that save_default writes.
inline constexpr const ValueImage& VALUE_ALIGNED = corvane_value_aligned;
inline constexpr const uint8_t (&DEFAULT_NETWORK)[VALUE_BYTES] = corvane_value_aligned.value;

// The built-in policy network: its bare image, no magic, no checksum.
inline constexpr const PolicyImage& POLICY_ALIGNED = corvane_policy_aligned;
inline constexpr const uint8_t (&DEFAULT_POLICY)[POLICY_BYTES] = corvane_policy_aligned.value;

}  // namespace corvane::default_
