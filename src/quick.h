#pragma once
#include <array>
#include <cstdint>

namespace corvane::quick {

// Alphabet of the 40-character position record: values 0-63 are written as
// "0-9A-Za-z&$", 64-255 as ":" (an empty slot). DECODE is the inverse for
// those 64 characters and 255 for every other character, ":" included.
inline constexpr char ALPHABET[65] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz&$";

inline constexpr std::array<char, 256> ENCODE = [] {
  std::array<char, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = v < 64 ? ALPHABET[v] : ':';
  return t;
}();

inline constexpr std::array<uint8_t, 256> DECODE = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = 255;
  for (int v = 0; v < 64; ++v) t[uint8_t(ALPHABET[v])] = uint8_t(v);
  return t;
}();

inline char enc(uint8_t v) { return ENCODE[v]; }
inline uint8_t dec(char c) { return DECODE[uint8_t(c)]; }

}  // namespace corvane::quick
