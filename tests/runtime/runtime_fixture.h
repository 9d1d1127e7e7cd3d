// A play session as the rebuilt game's start-up binds it: the machine around
// the runtime's work RAM, a ROM image loaded, the globals pointed at its parts,
// g_cpu initialised and the runtime reset. A C++ function registered as
// run_frame stands in for generated code.
#pragma once
#include <cstring>
#include <vector>

#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl_regs.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace rtltest {

// An image with a plausible header at `at` (LoROM $7FC0, HiROM $FFC0).
inline std::vector<uint8_t> make_image(size_t size, size_t at, uint8_t map, uint8_t sram_byte) {
  std::vector<uint8_t> img(size);
  for (size_t i = 0; i < size; i++) img[i] = (uint8_t)(i * 7 + 3);
  uint8_t* h = img.data() + at;
  memset(h, ' ', 21);
  memcpy(h, "RUNTIME TEST", 12);
  h[21] = map;
  h[22] = sram_byte ? 0x02 : 0x00;  // ROM + RAM + battery
  h[23] = 0x08;
  h[24] = sram_byte;
  h[25] = 0x01;
  h[26] = 0x00;
  h[27] = 0x00;
  h[28] = 0xCB;
  h[29] = 0xED;
  h[30] = 0x34;
  h[31] = 0x12;
  h[60] = 0x00;
  h[61] = 0x80;
  img[at - 0x7FC0] = 0x78;  // SEI at the reset vector
  return img;
}

struct Session {
  std::vector<uint8_t> image;
  Snes* snes = nullptr;
  RtlGameInfo info{};

  explicit Session(bool hirom = false, uint8_t sram_byte = 3) {
    image = hirom ? make_image(0x10000, 0xFFC0, 0x21, sram_byte) : make_image(0x20000, 0x7FC0, 0x20, sram_byte);
    memset(g_ram, 0, kRtlWramSize);
    snes = snes_init(g_ram);
    g_snes = snes;
    g_ppu = snes->ppu;
    g_snes_cpu = snes->cpu;
    snes_loadRom(snes, image.data(), (int)image.size());
    g_rom = snes->cart->rom;
    g_sram = snes->cart->ram;
    g_sram_size = snes->cart->ramSize;
    cpu_state_init(g_cpu, g_ram);
    info.title = "rtltest";
    info.save_prefix = "save";
    RtlRegisterGame(&info);
    RtlReset(1);
  }

  ~Session() {
    RtlRegisterGame(nullptr);
    snes_free(snes);
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    g_fail = 0;
    g_memsel = 0;
    g_extended_frame_timing = 0;
    g_apu_frame_time_valid = 0;
    g_interp_apu_driving = 0;
    snes_frame_counter = 0;
    joypad_set_multitap(0, 0);
    joypad_set_multitap(1, 0);
    cpu_set_bus_write_probe(nullptr);
    cpu_set_stage_window_store_hook(nullptr);
    rtl_watchdog_set_clock(nullptr);
    rtl_watchdog_set_limit_seconds(0);
  }

  Apu* apu() const { return snes->apu; }
};

}  // namespace rtltest
