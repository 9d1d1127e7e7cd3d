// Fuzzes the SuperFX stream block and GSU programs: the input is a 696-byte
// block loaded through the stream part, then a knob byte and up to 4 KiB of
// data. With knob bit 0 clear the data is a program run from RAM bank $70 for
// a bounded number of clocks, with CPU register window reads in between. With
// it set the chip runs in widescreen mode: a fixed span plotter whose geometry
// words, line, colour, plot options, margins and zero words come from the data,
// so the replay (which may run up to its 20,000,000-step guard on code that
// behaves differently the second time) stays bounded. Nothing may read or write
// outside the core, its buffers or its RAM.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "snes/saveload.h"
#include "snes/superfx.h"

namespace {

constexpr uint16_t kOffsetWord = 0x1000;
constexpr uint16_t kEdgeWord = 0x1002;

// Plots the colour in the line word's high byte on the line in its low byte, from x = 0 to
// the edge word, then one pixel at the offset word, then stops.
const uint8_t kSpanPlotter[] = {
    0x3D, 0xF0, 0x04, 0x10,  // LM R0,($1004)
    0x4D, 0x4E,              // SWAP; COLOR
    0x4D, 0x12, 0x9E,        // SWAP; TO R2; LOB
    0xA1, 0x00,              // IBT R1,#0
    0x3D, 0xFC, 0x02, 0x10,  // LM R12,($1002)
    0xDC, 0x2F, 0x1D,        // INC R12; R13 = the LOOP
    0x3C, 0x4C,              // LOOP; PLOT
    0x3D, 0xF1, 0x00, 0x10,  // LM R1,($1000)
    0x4C, 0x3D, 0x4C,        // PLOT; RPIX
    0x00, 0x01,              // STOP; NOP
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> rom(0x20000);
  static bool filled = false;
  if (!filled) {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 131 + 7);
    filled = true;
  }
  std::vector<uint8_t> ram(0x20000, 0);
  SuperFx* fx = superfx_create(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  if (!fx) return 0;
  std::vector<uint8_t> block(SUPERFX_STATE_SIZE, 0);
  const size_t used = size < block.size() ? size : block.size();
  memcpy(block.data(), data, used);
  MemorySaveLoadInfo load;
  memory_sli_init(&load, block.data(), block.size(), false);
  superfx_saveload(fx, &load.sli);
  const uint8_t knobs = size > used ? data[used] : 0;
  const uint8_t* rest = size > used + 1 ? data + used + 1 : nullptr;
  const size_t rest_size = rest ? size - used - 1 : 0;
  const bool widescreen = knobs & 1;
  if (widescreen) {
    memcpy(ram.data(), kSpanPlotter, sizeof kSpanPlotter);
    uint8_t words[8] = {0};
    if (rest) memcpy(words, rest, rest_size < 8 ? rest_size : 8);
    memcpy(ram.data() + kOffsetWord, words, 6);  // offset, edge and line words
    uint16_t zero[8];
    for (int i = 0; i < 8; i++) zero[i] = (uint16_t)(words[6] << 8 | words[7]) + (uint16_t)(i * 0x2001);
    superfx_set_enhancement_mode(fx, 1);
    superfx_set_widescreen(fx, (uint16_t)(knobs * 3), 0x70, 0x0000, kOffsetWord, kEdgeWord, (uint8_t)(knobs >> 1));
    superfx_set_widescreen_replay_zero_words(fx, zero, knobs >> 5);
    // The plotter starts clean; the rest of the loaded block stays.
    fx->s.pipeline = 0x01;
    fx->s.sfr &= (uint16_t)~(kSfxSfrAlt1 | kSfxSfrAlt2 | kSfxSfrB);
    fx->s.src = fx->s.dst = 0;
    fx->s.cbr = 0x8000;  // keep the cache away from the plotter
  } else if (rest) {
    memcpy(ram.data(), rest, rest_size < 4096 ? rest_size : 4096);
  }
  superfx_cpu_write_io(fx, 0x3034, 0x70);  // program bank: RAM
  superfx_cpu_write_io(fx, 0x303A, (uint8_t)(knobs >> 2));
  superfx_cpu_write_io(fx, 0x3039, (uint8_t)(knobs >> 5));
  superfx_cpu_write_io(fx, 0x301E, 0x00);
  superfx_cpu_write_io(fx, 0x301F, 0x00);
  uint64_t clock = fx->s.last_target;
  for (int slice = 0; slice < 32 && superfx_is_running(fx); slice++) {
    clock += widescreen ? 8000 : 1000;
    superfx_sync(fx, clock);
    if (!widescreen) (void)superfx_cpu_read_io(fx, (uint16_t)(0x3000 + (slice * 37) % 0x300));
  }
  superfx_latch_widescreen_frame(fx);
  const uint8_t* colour = nullptr;
  uint16_t width = 0;
  uint8_t lines = 0;
  if (superfx_get_widescreen_frame(fx, &colour, nullptr, &width, &lines) && width && lines)
    (void)colour[(size_t)width * lines - 1];
  // Save again: the block must still be whole.
  std::vector<uint8_t> out(SUPERFX_STATE_SIZE);
  MemorySaveLoadInfo save;
  memory_sli_init(&save, out.data(), out.size(), true);
  superfx_saveload(fx, &save.sli);
  superfx_destroy(fx);
  return 0;
}
