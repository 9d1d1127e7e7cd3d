// Loads mutated SA-1 stream parts, then runs the chip and drives its registers
// from both processors: character conversion, DMA, the bit reader, the bitmap
// view and the arithmetic unit all take their widths, shifts and addresses from
// what was loaded. Nothing may crash or touch memory outside the chip, its ROM
// and its BW-RAM, and a saved part must load back to itself.
//
// Input: a selector byte (BW-RAM size), then patches over the part of a running
// SA-1: two bytes of offset (little-endian, modulo the part size), one byte of
// length, then that many bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snes/sa1.h"
#include "tests/snes/part_fuzz.h"

namespace {

std::vector<uint8_t> save(Sa1* s) { return partfuzz::save(s, sa1_saveload, kSa1StreamSize); }

struct Base {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x20000);
  std::vector<uint8_t> part;
  Base() {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(((uint32_t)i * 2654435761u) >> 24);
    // LDA #$FF / STA $222A / loop: INC $0000 / LDA $2306 / STA $2251 / STA $2254 / BRA loop
    const uint8_t program[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x00, 0x00, 0xAD, 0x06,
                               0x23, 0x8D, 0x51, 0x22, 0x8D, 0x54, 0x22, 0x80, 0xF2};
    memcpy(rom.data(), program, sizeof program);
    std::vector<uint8_t> bwram(0x2000);
    Sa1* s = sa1_create(rom.data(), (uint32_t)rom.size(), bwram.data(), (uint32_t)bwram.size());
    sa1_cpu_write(s, 0, 0x2203, 0x00);
    sa1_cpu_write(s, 0, 0x2204, 0x80);
    sa1_cpu_write(s, 0, 0x2200, 0x00);
    sa1_bus_write(s, 0x2250, 0x02);
    sa1_bus_write(s, 0x2210, 0x03);
    sa1_sync(s, 20000);
    part = save(s);
    sa1_destroy(s);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Base* base = new Base();
  if (size < 1) return 0;
  static const uint32_t kBwramSizes[4] = {0, 0x2000, 0x6000, 0x40000};
  std::vector<uint8_t> bwram(kBwramSizes[data[0] & 3]);
  std::vector<uint8_t> part = base->part;
  for (size_t i = 1; i + 3 <= size;) {
    const uint32_t off = ((uint32_t)data[i] | (uint32_t)data[i + 1] << 8) % kSa1StreamSize;
    const uint8_t len = data[i + 2];
    i += 3;
    for (uint8_t k = 0; k < len && i < size; k++, i++) part[(off + k) % kSa1StreamSize] = data[i];
  }
  Sa1* s = sa1_create(base->rom.data(), (uint32_t)base->rom.size(), bwram.empty() ? nullptr : bwram.data(),
                      (uint32_t)bwram.size());
  if (!s) return 0;
  // What loaded must save and load back to itself.
  partfuzz::load_round_trip(s, sa1_saveload, kSa1StreamSize, part);

  sa1_sync(s, sa1_master_clock(s) + 4000);
  for (uint32_t a = 0x2300; a <= 0x230D; a++) sa1_bus_read(s, a);
  for (uint16_t a = 0; a < 0x100; a += 17) sa1_cpu_read(s, 0x40, a, 0xFF);
  sa1_cpu_read(s, 0x00, 0x6000, 0xFF);
  sa1_cpu_read(s, 0x00, 0x7FC0, 0xFF);
  sa1_bus_read(s, 0x006123);
  sa1_bus_read(s, 0x654321);
  sa1_bus_write(s, 0x654321, 0x0F);
  sa1_bus_write(s, 0x006001, 0x0A);
  sa1_bus_write(s, 0x2247, 0x11);  // a type-2 line when that mode loaded
  sa1_bus_write(s, 0x224F, 0x22);
  sa1_bus_write(s, 0x2254, 0x01);  // the arithmetic unit in the loaded mode
  sa1_bus_write(s, 0x2236, (uint8_t)(s->regs.dma_dest_addr >> 8));  // DMA or type 1 as loaded
  sa1_bus_write(s, 0x2237, (uint8_t)(s->regs.dma_dest_addr >> 16));
  for (uint16_t a = 0; a < 0x100; a += 13) sa1_cpu_read(s, 0x40, a, 0xFF);
  sa1_cpu_irq_pending(s);
  sa1_cpu_memory_ptr(s, 0x00, 0xFFEA);
  sa1_cpu_memory_ptr(s, 0x41, 0x1234);
  sa1_sync(s, sa1_master_clock(s) + 4000);
  sa1_destroy(s);
  return 0;
}
