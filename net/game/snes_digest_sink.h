// The CRC-32 sink the machine-state digests stream each part of the machine
// into: a SaveLoadInfo whose transfer feeds a CRC-32 register instead of a
// buffer and skips one window of stream offsets.
#pragma once
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnesCrcSink {
  SaveLoadInfo sli;   // transfer = crc_sli_func, no peek
  uint32_t crc;       // the running register, from 0xFFFFFFFF
  uint64_t position;  // stream offset of the next byte
  uint64_t begin;     // excluded offsets [begin, end); both 0 = none
  uint64_t end;
} SnesCrcSink;

// The audio stream's DSP output sample ring: the produced sound, which peers
// are not expected to agree on.
enum { SNES_DIGEST_DSP_RING_BEGIN = 66460, SNES_DIGEST_DSP_RING_END = 99240 };

void snes_crc_sink_init(SnesCrcSink* sink, uint64_t begin, uint64_t end);
// Advances the position over every chunk (null and empty ones too) and feeds
// the bytes outside the window.
void crc_sli_func(SaveLoadInfo* sli, void* data, uint64_t count);
// The finished CRC (the register inverted).
uint32_t snes_crc_sink_value(const SnesCrcSink* sink);

#ifdef __cplusplus
}
#endif
