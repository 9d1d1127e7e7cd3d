// ROM patch appliers on arbitrary patch bytes. Input: one byte of flags (the
// output limit in its low bits; bit 7 rewrites a BPS patch's source and patch
// CRC-32s to fit, so that mutations reach the commands), a 16-bit little-endian
// source length, the source, then the patch. The seeds hold patches written by tests/tools/rom_patch_tool.py for
// small source/target pairs. Checked: no crash; a result within the limit;
// failures leave no buffer; ApplyBps agrees with snes_rom_patch_apply (success
// and bytes) on every BPS input whose target fits the limit.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/rom_patch.h"
#include "platform/digest.h"

namespace {

const size_t kLimits[] = {1, 64, 4096, 65536, (size_t)1 << 20, SNES_ROM_PATCH_LIMIT};

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t limit = kLimits[(data[0] & 0x7F) % (sizeof kLimits / sizeof kLimits[0])];
  size_t src_len = (size_t)data[1] | (size_t)data[2] << 8;
  if (src_len > size - 3) src_len = size - 3;
  const uint8_t* src = data + 3;
  std::vector<uint8_t> bytes(src + src_len, data + size);
  const size_t patch_len = bytes.size();
  if ((data[0] & 0x80) && patch_len >= 16) {
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; i++) bytes[at + i] = (uint8_t)(v >> (8 * i));
    };
    put(patch_len - 12, crc32_compute(src, src_len));
    put(patch_len - 4, crc32_compute(bytes.data(), patch_len - 4));
  }
  static const uint8_t kNone = 0;
  const uint8_t* patch = patch_len ? bytes.data() : &kNone;

  uint8_t* out = (uint8_t*)1;
  size_t out_len = 12345;
  int status = snes_rom_patch_apply(src, src_len, patch, patch_len, limit, &out, &out_len);
  check(status >= 0 && status <= 5);
  if (status == 0) {
    check(out != nullptr && out_len <= limit);
  } else {
    check(out == nullptr && out_len == 0);
  }

  size_t bps_len = 999;
  uint8_t* bps = ApplyBps(src, src_len, patch, patch_len, &bps_len);
  if (snes_rom_patch_detect(patch, patch_len) != 2) {
    check(bps == nullptr && bps_len == 0);
  } else if (status != 4 && status != 5) {
    check((status == 0) == (bps != nullptr));
    if (status == 0) check(bps_len == out_len && memcmp(bps, out, out_len) == 0);
  }
  if (!bps) check(bps_len == 0);
  free(bps);
  if (status == 0) free(out);
  return 0;
}
