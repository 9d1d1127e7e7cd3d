// A fuzz input read front to back: bytes, little-endian words and byte runs,
// zeros (and empty runs) once it is used up, so a target never reads past it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vtest {

struct FuzzReader {
  const uint8_t* d;
  size_t n, at;
  bool more() const { return at < n; }
  uint8_t byte() { return at < n ? d[at++] : 0; }
  uint16_t u16() {
    uint16_t lo = byte();  // two statements: the order of the reads is fixed
    return (uint16_t)(lo | (byte() << 8));
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)byte() << (8 * i);
    return v;
  }
  // Up to `want` bytes, fewer at the end of the input.
  std::string bytes(size_t want) {
    size_t k = want < n - at ? want : n - at;
    std::string s(reinterpret_cast<const char*>(d + at), k);
    at += k;
    return s;
  }
};

}  // namespace vtest
