/*
 * Makes hex bearer tokens from getrandom and compares secrets with a loop whose length depends
 * only on the longer input.
 */
#include "service/oversight/token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pallix {

Result<std::string> randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so filling resumes where it stopped; EINTR is
  // retried, any other failure returns an error.
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("no secure random bytes: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : raw) {
    // Two digits per byte, high nibble first: 0x3c becomes "3c".
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

bool sameSecret(std::string_view a, std::string_view b) {
  // Walk the longer text whole, comparing against the shorter one cyclically,
  // and fold the length difference into the verdict.
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // Unequal lengths set diff before the loop, so "abc" against "abcabc" still fails.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = a.empty() ? 0 : static_cast<unsigned char>(a[i % a.size()]);
    unsigned char y = b.empty() ? 0 : static_cast<unsigned char>(b[i % b.size()]);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

}  // namespace pallix
