// Loads arbitrary bytes as a "PPU0" stream part. A load either succeeds, and
// saving again reproduces the bytes it consumed, or fails and leaves the Ppu
// exactly as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "snes/ppu/ppu.h"
#include "snes/saveload.h"

static Ppu* s_ppu;
static uint8_t* s_before;
static uint8_t* s_after;

static void save(Ppu* ppu, uint8_t* out) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out, kPpuStreamSize, true);
  ppu_saveload(ppu, &m.sli);
  if (m.failed || m.position != (uint64_t)kPpuStreamSize) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!s_ppu) {
    s_ppu = ppu_init();
    s_before = (uint8_t*)malloc(kPpuStreamSize);
    s_after = (uint8_t*)malloc(kPpuStreamSize);
    if (!s_ppu || !s_before || !s_after) __builtin_trap();
    for (int i = 0; i < 0x8000; i++) s_ppu->vram[i] = (uint16_t)(i * 2654435761u >> 16);
  }
  // First byte odd: the rest is the raw stream (mostly truncated parts).
  // Even: the rest is laid over a valid full-size part, so that mutations of
  // the header, the registers and the memories are all reached.
  if (size == 0) return 0;
  const bool raw = data[0] & 1;
  data++;
  size--;
  size_t len = raw ? size : (size_t)kPpuStreamSize;
  uint8_t* stream = (uint8_t*)malloc(len ? len : 1);
  if (!stream) return 0;
  if (raw) {
    memcpy(stream, data, size);
  } else {
    save(s_ppu, stream);
    memcpy(stream, data, size < len ? size : len);
  }
  save(s_ppu, s_before);
  uint32_t vramChanges = s_ppu->vramChanges, oamChanges = s_ppu->oamChanges;

  MemorySaveLoadInfo m;
  memory_sli_init(&m, stream, len, false);
  ppu_saveload(s_ppu, &m.sli);
  save(s_ppu, s_after);
  if (m.failed) {
    if (memcmp(s_before, s_after, kPpuStreamSize) != 0) __builtin_trap();
    if (s_ppu->vramChanges != vramChanges || s_ppu->oamChanges != oamChanges) __builtin_trap();
  } else {
    if (m.position != (uint64_t)kPpuStreamSize || memcmp(stream, s_after, kPpuStreamSize) != 0) __builtin_trap();
    if (s_ppu->vramChanges - vramChanges > 1 || s_ppu->oamChanges - oamChanges > 1) __builtin_trap();
  }
  // The registers now hold whatever the stream carried: every port must cope.
  for (int r = 0; r < 0x40; r++) (void)ppu_read(s_ppu, (uint8_t)r);
  for (int r = 0; r < 0x34; r++) ppu_write(s_ppu, (uint8_t)r, len ? stream[(r * 7) % len] : 0);
  free(stream);
  return 0;
}
