// Looking for bytes eight at a time, for the JSON reader and writer. Each
// test answers a word's bytes that pass it by their high bits; a byte after
// one that passes may be marked too (a borrow), so only the first mark is
// sure, and it is. Internal to the json unit.
#pragma once

#include <algorithm>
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
// The `n` bytes at `p` (0 < n < 8) as the low bytes of a word, zeros above
// them; read in at most two loads of what is there.
inline uint64_t loadShort(const unsigned char* p, size_t n) {
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | static_cast<uint64_t>(high) << (8 * (n - 4));
  }
  return p[0] | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) |
         static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
}
inline uint64_t equal(uint64_t x, unsigned char byte) {
  const uint64_t y = x ^ (kOnes * byte);
  return (y - kOnes) & ~y & kHighs;
}
inline uint64_t below(uint64_t x, unsigned char n) {
  return (x - kOnes * n) & ~x & kHighs;
}  // n <= 0x80
inline uint64_t high(uint64_t x) { return x & kHighs; }
}  // namespace bytes

// The first position from `i` (below `n`) whose byte `marks` marks, else
// `n`; `marks` is a test for a word as `bytes` makes them. The last few bytes
// are tested as one word with zeros above them: what a zero passes is marked
// past `n` only. Where words cannot be read in byte order, each byte is
// tested alone as the low byte of a word (whose mark no borrow reaches), so
// that one test decides on every machine.
template <class Marks>
size_t findByte(const unsigned char* p, size_t i, size_t n, Marks marks) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8)
      if (const uint64_t m = marks(bytes::load(p + i)))
        return i + static_cast<size_t>(std::countr_zero(m)) / 8;
    if (i == n) return n;
    const uint64_t m = marks(bytes::loadShort(p + i, n - i));
    return m ? std::min(n, i + static_cast<size_t>(std::countr_zero(m)) / 8) : n;
  } else {
    while (i < n && !(marks(uint64_t{p[i]}) & 0x80)) ++i;
    return i;
  }
}

}  // namespace pallix::json::detail
