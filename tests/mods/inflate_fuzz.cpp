// Random input to the DEFLATE decoder: it must fail or succeed cleanly, never
// write past the announced size and never read outside the input.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "mods/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the announced size (up to 64 KiB).
  size_t expected = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
  std::vector<uint8_t> out;
  bool ok = Corvane::inflate_deflate(data + 2, size - 2, expected, out);
  if (out.size() > expected) __builtin_trap();
  if (ok && out.size() != expected) __builtin_trap();
  return 0;
}
