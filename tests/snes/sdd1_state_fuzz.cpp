// Loads mutated S-DD1 stream parts and drives the chip: the loaded channels
// are served, the watch streams read, and the input itself is decoded as a
// compressed stream (through the caller-buffer entry point, which must refuse a
// stream that runs past its end, and from ROM). Nothing may crash or read
// outside the buffers, and a saved part must load back to itself.
//
// Input: one byte of register settings, 118 bytes laid over the stream part
// (shorter inputs leave the rest zero), then a compressed stream.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snes/sdd1.h"
#include "tests/snes/part_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  std::vector<uint8_t> part(kSdd1StreamSize, 0);
  const size_t part_bytes = size - 1 < kSdd1StreamSize ? size - 1 : kSdd1StreamSize;
  memcpy(part.data(), data + 1, part_bytes);
  const uint8_t* stream = data + 1 + part_bytes;
  const size_t stream_len = size - 1 - part_bytes;

  // A ROM of 256 KiB holding the stream at its start and near its end.
  std::vector<uint8_t> rom(0x40000, 0);
  if (stream_len) {
    memcpy(rom.data(), stream, stream_len < rom.size() ? stream_len : rom.size());
    const size_t tail = stream_len < 64 ? stream_len : 64;
    memcpy(rom.data() + rom.size() - tail, stream, tail);
  }
  Sdd1* s = sdd1_create(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  if (!s) return 0;
  partfuzz::load_round_trip(s, sdd1_saveload, kSdd1StreamSize, part);

  // Loaded channels are served (a long transfer decodes all of its bytes at
  // once, so only short ones, to keep each input fast).
  for (int ch = 0; ch < kSdd1Channels; ch++)
    for (int k = 0; k < 40 && sdd1_dma_active(s, ch) && s->channels[ch].remaining <= 4096; k++)
      sdd1_dma_get_byte(s, ch);
  // A watch stream over the last bytes of the ROM, and one at its start.
  sdd1_dma_channel_write(s, 0x4302, 0xC0);
  sdd1_dma_channel_write(s, 0x4303, 0xFF);
  sdd1_dma_channel_write(s, 0x4304, 0xC3);
  sdd1_dma_channel_write(s, 0x4305, (uint8_t)((settings & 0x3F) + 1));
  sdd1_dma_channel_write(s, 0x4306, 0);
  sdd1_write(s, 0x4800, 0xFF);
  sdd1_write(s, 0x4801, 0xFF);
  uint8_t v;
  for (int k = 0; k < 8; k++) sdd1_cpu_read(s, 0xC3FFC0, &v);
  sdd1_write(s, 0x4804 + (settings & 3), settings);
  sdd1_dma_init(s, settings & 7, 0xC00000, (uint32_t)(settings & 0x7F) + 1);
  for (int k = 0; k < 64 && sdd1_dma_active(s, settings & 7); k++) sdd1_dma_get_byte(s, settings & 7);
  sdd1_mmc_read(s, 0xF12345);
  sdd1_lorom_window_offset(s, 0xA3, 0x8123);

  // The caller-buffer decoder on an allocation of exactly the stream's size.
  const uint32_t n = 1 + settings * 3u;
  std::vector<uint8_t> out(n);
  uint8_t* exact = (uint8_t*)malloc(stream_len ? stream_len : 1);
  if (stream_len) memcpy(exact, stream, stream_len);
  sdd1_decompress(out.data(), exact, stream_len, n);
  free(exact);
  sdd1_decompress_to_buf(s, 0xC3FFF0, n, out.data(), n);
  sdd1_test_decompress(s, 0xC3FFF0, n, out.data(), n);
  sdd1_destroy(s);
  return 0;
}
