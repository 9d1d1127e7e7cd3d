// Arbitrary (ROM, patch) pairs through rom_patch_apply. The input is a 2-byte
// little-endian ROM length, the ROM, then the patch. An accepted patch must
// hand back a buffer of the length it reports within the output cap; IPS never
// shortens the ROM, and BPS only accepts a target whose CRC the patch names.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_rom_patch.h"
#include "platform/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t rom_len = (size_t)data[0] | (size_t)data[1] << 8;
  if (rom_len > size - 2) rom_len = size - 2;
  const uint8_t* rom = data + 2;
  const uint8_t* patch = rom + rom_len;
  size_t patch_len = size - 2 - rom_len;
  uint8_t* out = nullptr;
  size_t out_len = 0;
  bool ok = rom_patch_apply(rom_len ? rom : nullptr, rom_len, patch_len ? patch : nullptr, patch_len, &out, &out_len);
  if (!ok) {
    if (out) abort();
    return 0;
  }
  if (!out || out_len > kRomPatchMaxOutput) abort();
  int format = ips_detect_format(patch, patch_len);
  if (format == ROM_PATCH_BPS) {
    uint32_t want = (uint32_t)patch[patch_len - 8] | (uint32_t)patch[patch_len - 7] << 8 |
                    (uint32_t)patch[patch_len - 6] << 16 | (uint32_t)patch[patch_len - 5] << 24;
    if (larkspur_crc32_compute(out, out_len) != want) abort();
  } else {
    if (out_len < rom_len) abort();
    // The whole reported length must be readable.
    uint8_t sum = 0;
    for (size_t i = 0; i < out_len; i += 4096) sum = (uint8_t)(sum ^ out[i]);
    sum = (uint8_t)(sum ^ out[out_len ? out_len - 1 : 0]);
    volatile uint8_t sink = sum;
    (void)sink;
  }
  free(out);
  return 0;
}
