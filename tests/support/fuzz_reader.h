// A fuzz input read front to back: bytes, little-endian words and byte runs,
// zeros (and empty runs) once it is used up, so a target never reads past it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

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

// A whole file a fuzz target cannot run without (its ROM, say): the target
// stops at once, naming it, when it cannot be read.
inline std::vector<uint8_t> fuzz_required_file(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "fuzz input file missing: %s\n", path);
    abort();
  }
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

}  // namespace vtest
