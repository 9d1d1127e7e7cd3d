// ROM patch appliers on arbitrary patch bytes. Input: one byte choosing the
// output limit, a 16-bit little-endian source length, the source, then the
// patch. The seeds hold patches written by tests/tools/rom_patch_tool.py for
// small source/target pairs. Checked: no crash; a result within the limit;
// failures leave no buffer; ApplyBps agrees with snes_rom_patch_apply (success
// and bytes) on every BPS input whose target fits the limit.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "game/rom_patch.h"

namespace {

const size_t kLimits[] = {1, 64, 4096, 65536, (size_t)1 << 20, SNES_ROM_PATCH_LIMIT};

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t limit = kLimits[data[0] % (sizeof kLimits / sizeof kLimits[0])];
  size_t src_len = (size_t)data[1] | (size_t)data[2] << 8;
  if (src_len > size - 3) src_len = size - 3;
  const uint8_t* src = data + 3;
  const uint8_t* patch = src + src_len;
  const size_t patch_len = size - 3 - src_len;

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
