// Save-state extra chunks from outside into GameStateLoadExtra and
// GameOnStateLoaded, then one frame. Never a crash; a booted state is only
// taken with a plausible resume address, and the frame never starts the
// program at an implausible one.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/kesh/game_descriptor.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/snapshot.h"
#include "snes/ppu/ppu.h"
#include "snes/cart.h"
#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

// A 32 KiB LoROM program: NMI on, then WAI forever; the NMI handler counts.
std::vector<uint8_t> program() {
  std::vector<uint8_t> rom(0x8000, 0xFF);
  const uint8_t code[] = {0x78, 0x18, 0xFB,        // sei; clc; xce
                          0xA9, 0x80, 0x8D, 0x00, 0x42,  // lda #$80; sta $4200
                          0xCB, 0x80, 0xFD};       // wai; bra -3
  memcpy(rom.data(), code, sizeof code);
  const uint8_t nmi[] = {0xEE, 0x10, 0x00, 0x40};  // inc $0010; rti
  memcpy(rom.data() + 0x10, nmi, sizeof nmi);
  rom[0x14] = 0x40;  // rti for the IRQ
  uint8_t* h = rom.data() + 0x7FC0;
  memset(h, ' ', 21);
  memcpy(h, "VANTARIS FUZZ", 13);
  h[21] = 0x20;
  h[22] = 0x00;
  h[23] = 0x05;
  h[24] = 0x00;
  h[25] = 0x01;
  h[26] = 0x00;
  h[27] = 0x00;
  h[28] = 0xFF;
  h[29] = 0xFF;
  h[30] = 0x00;
  h[31] = 0x00;
  for (int v = 0x7FE0; v < 0x8000; v += 2) {
    rom[v] = 0x14;
    rom[v + 1] = 0x80;
  }
  rom[0x7FEA] = rom[0x7FFA] = 0x10;  // NMI
  rom[0x7FFC] = 0x00;                // reset
  return rom;
}

std::vector<uint8_t> s_image;
std::vector<uint8_t> s_baseline;

void on_run(uint32_t pc) {
  if (!snes_frame_driver_resume_plausible(pc)) {
    fprintf(stderr, "frame ran the program at implausible $%06X\n", pc);
    abort();
  }
}

std::vector<uint8_t> save_chunk() {
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  GameStateSaveExtra(&count.sli);
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo w;
  memory_sli_init(&w, out.data(), out.size(), true);
  GameStateSaveExtra(&w.sli);
  return out;
}

bool load_chunk(const uint8_t* data, size_t size) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(data), size, false);
  GameStateLoadExtra(&m.sli, 10);
  if (m.failed) {
    rtl_exec_record_discard_loaded();
    return false;
  }
  GameOnStateLoaded(10);
  return true;
}

void setup() {
  s_image = program();
  memset(g_ram, 0, kRtlWramSize);
  Snes* snes = snes_init(g_ram);
  if (!snes || !snes_loadRom(snes, s_image.data(), (int)s_image.size())) abort();
  g_snes = snes;
  g_ppu = snes->ppu;
  g_snes_cpu = snes->cpu;
  g_dma = snes->dma;
  g_rom = snes->cart->rom;
  g_sram = snes->cart->ram;
  g_sram_size = snes->cart->ramSize;
  interp_bridge_reset_nested_state();
  RtlRegisterGame(&kGameInfo);
  RtlReset(1);
  kGameInfo.initialize();
  for (int i = 0; i < 3; i++) RtlRunFrame(0);
  s_baseline = save_chunk();
  game_frame_driver_set_run_observer(on_run);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (!load_chunk(s_baseline.data(), s_baseline.size())) abort();
  load_chunk(data, size);
  if (g_booted && !snes_frame_driver_resume_plausible(g_resume_pc)) {
    fprintf(stderr, "a booted state took the implausible resume address $%06X\n", g_resume_pc);
    abort();
  }
  RtlRunFrame(0);
  return 0;
}
