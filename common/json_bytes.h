// Looking for bytes eight at a time, for the JSON reader and writer. Each
// test answers a word's bytes that pass it by their high bits; a byte after
// one that passes may be marked too (a borrow), so only the first mark is
// sure, and it is. Internal to the json unit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pallix::json::detail {

namespace bytes {
constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
inline uint64_t load(const unsigned char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
inline uint64_t equal(uint64_t x, unsigned char byte) {
  const uint64_t y = x ^ (kOnes * byte);
  return (y - kOnes) & ~y & kHighs;
}
inline uint64_t below(uint64_t x, unsigned char n) { return (x - kOnes * n) & ~x & kHighs; }  // n <= 0x80
inline uint64_t high(uint64_t x) { return x & kHighs; }
}  // namespace bytes

// The first position from `i` (below `n`) whose byte passes `is`, else `n`;
// `marks` is the same test for a word as `bytes` makes them.
template <class Marks, class Is>
size_t findByte(const unsigned char* p, size_t i, size_t n, Marks marks, Is is) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8)
      if (const uint64_t m = marks(bytes::load(p + i))) return i + static_cast<size_t>(std::countr_zero(m)) / 8;
  }
  while (i < n && !is(p[i])) ++i;
  return i;
}

}  // namespace pallix::json::detail
