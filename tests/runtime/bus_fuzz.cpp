// Arbitrary guest accesses, host-pointer reads and SPC uploads over a bound
// session: nothing may read or write outside the runtime's buffers.
//
// Input: byte 0 picks the board (bit 0: HiROM) and the battery RAM size byte;
// then records of 6 bytes: op, bank, address (2), value (2).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/runtime/runtime_fixture.h"

volatile uint32_t g_fuzz_sink;  // keeps the reads from being optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  rtltest::Session s((data[0] & 1) != 0, (uint8_t)((data[0] >> 1) & 7));
  uint32_t sink = 0;
  for (size_t at = 1; at + 6 <= size; at += 6) {
    const uint8_t op = data[at];
    const uint8_t bank = data[at + 1];
    const uint16_t addr = (uint16_t)(data[at + 2] | data[at + 3] << 8);
    const uint16_t value = (uint16_t)(data[at + 4] | data[at + 5] << 8);
    // DMA starts ($420B) would spend most of the budget copying; leave them out.
    const bool dma_start = (bank & 0x40) == 0 && addr == 0x420B;
    switch (op % 10) {
      case 0: sink += cpu_read8(g_cpu, bank, addr); break;
      case 1: sink += cpu_read16(g_cpu, bank, addr); break;
      case 2: if (!dma_start) cpu_write8(g_cpu, bank, addr, (uint8_t)value); break;
      case 3: if (!dma_start && addr != 0x420A) cpu_write16(g_cpu, bank, addr, value); break;
      case 4: {
        const uint8_t* p = RomPtr((uint32_t)bank << 16 | addr);
        sink += p[0] + p[1];
        break;
      }
      case 5: {
        const uint8_t* p = IndirPtrDB((uint8_t)value, addr);
        sink += p[0] + p[1];
        break;
      }
      case 6: {
        LongPtr lp{addr, bank};
        const uint8_t* p = IndirPtr_Slow(lp, value);
        sink += p[0] + p[1];
        break;
      }
      case 7:
        g_cpu->D = value;
        g_ram[(uint16_t)value] = (uint8_t)addr;
        g_ram[(uint16_t)(value + 1)] = (uint8_t)(addr >> 8);
        g_ram[(uint16_t)(value + 2)] = bank;
        sink += RtlUploadSpcImageFromDp(g_cpu);
        break;
      case 8: sink += cpu_read16_paced(g_cpu, bank, addr); break;
      default: g_cpu->master_clock += value; break;
    }
  }
  g_fuzz_sink = sink;
  return 0;
}
