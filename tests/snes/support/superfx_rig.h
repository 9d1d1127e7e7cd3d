// A SuperFX core on its own for tests: a 32 KiB ROM whose first byte is GSU
// address $00:8000, 64 KiB of RAM, and the CPU's side of starting and running
// a job.
#pragma once
#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "snes/superfx.h"

namespace vtest {

struct Gsu {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0x00);  // STOP everywhere else
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  SuperFx* fx = nullptr;
  uint64_t clock = 0;

  explicit Gsu(std::initializer_list<uint8_t> program = {}) {
    std::copy(program.begin(), program.end(), rom.begin());
    fx = superfx_create(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  }
  ~Gsu() { superfx_destroy(fx); }
  Gsu(const Gsu&) = delete;
  Gsu& operator=(const Gsu&) = delete;
  void io(uint16_t address, uint8_t value) { superfx_cpu_write_io(fx, address, value); }
  uint8_t io(uint16_t address) { return superfx_cpu_read_io(fx, address); }
  // The CPU's job start: R15 through $301E/$301F.
  void start(uint16_t pc = 0x8000) {
    io(0x301E, (uint8_t)pc);
    io(0x301F, (uint8_t)(pc >> 8));
  }
  // Runs until the job stops, then lets a pending RAM write land.
  bool run(int slices = 10000) {
    for (int i = 0; i < slices; i++) {
      clock += 64;
      superfx_sync(fx, clock);
      if (!superfx_is_running(fx)) {
        clock += 64;
        superfx_sync(fx, clock);
        return true;
      }
    }
    return false;
  }
  uint16_t r(int n) const { return superfx_reg(fx, n); }
  bool flag(uint16_t bit) const { return (fx->s.sfr & bit) != 0; }
};

}  // namespace vtest
