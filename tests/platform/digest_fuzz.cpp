// Split-update SHA-256 must equal the one-call digest for any input and split.
#include <stdint.h>
#include <string.h>

#include "platform/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t whole[32], parts[32];
  sha256_compute(data, size, whole);
  VornSha256Ctx ctx;
  vorn_sha256_init(&ctx);
  // The first byte picks the split, from 0 to size inclusive, so either part may be empty: 10
  // bytes starting with 25 split at 25 % 11 = 3.
  size_t split = size ? data[0] % (size + 1) : 0;
  vorn_sha256_update(&ctx, data, split);
  vorn_sha256_update(&ctx, data + split, size - split);
  vorn_sha256_final(&ctx, parts);
  if (memcmp(whole, parts, 32) != 0) __builtin_trap();
  uint32_t a = crc32_compute(data, size);
  // The raw register starts at all ones and is inverted once, after both parts.
  uint32_t b = size ? ~crc32_update(crc32_update(0xFFFFFFFFu, data, split), data + split, size - split) : 0;
  if (a != b) __builtin_trap();
  return 0;
}
