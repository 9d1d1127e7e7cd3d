// A bare SA-1 over a test ROM and BW-RAM, with helpers for both processors'
// buses and for starting a hand-assembled SA-1 program.
#pragma once
#include <stdint.h>

#include <vector>

#include "snes/sa1.h"

namespace sa1test {

struct Chip {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> bwram;
  Sa1* s = nullptr;

  explicit Chip(size_t bwram_size = 0x20000, size_t rom_size = 0x10000) : rom(rom_size, 0xEA), bwram(bwram_size) {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(((uint32_t)i * 2654435761u) >> 24);
    s = sa1_create(rom.data(), (uint32_t)rom.size(), bwram.empty() ? nullptr : bwram.data(), (uint32_t)bwram.size());
  }
  ~Chip() { sa1_destroy(s); }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // The main CPU's bus (bank $00 unless given).
  void cpu_w(uint16_t a, uint8_t v, uint8_t bank = 0) { sa1_cpu_write(s, bank, a, v); }
  uint8_t cpu_r(uint16_t a, uint8_t bank = 0) { return sa1_cpu_read(s, bank, a, 0xFF); }
  // The SA-1's own bus.
  void w(uint32_t a, uint8_t v) { sa1_bus_write(s, a, v); }
  uint8_t r(uint32_t a) { return sa1_bus_read(s, a); }

  // Places code at $00:addr (ROM offset addr - $8000 in bank $00).
  void code(uint16_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) rom[(addr - 0x8000u + i) % rom.size()] = bytes[i];
  }
  // Sets the SA-1 vectors through the main CPU and releases the reset.
  void start(uint16_t reset, uint16_t nmi = 0x8000, uint16_t irq = 0x8000) {
    const uint16_t v[3] = {reset, nmi, irq};
    for (int k = 0; k < 3; k++) {
      cpu_w((uint16_t)(0x2203 + 2 * k), (uint8_t)v[k]);
      cpu_w((uint16_t)(0x2204 + 2 * k), (uint8_t)(v[k] >> 8));
    }
    cpu_w(0x2200, 0x00);
  }
  void run(uint64_t clocks) { sa1_sync(s, s->master_clock + clocks); }
};

}  // namespace sa1test
