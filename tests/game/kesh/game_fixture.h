// A play session of a test ROM through the game's own hook table, set up the
// way the program's start-up does it: the machine around the runtime's work
// RAM, kGameInfo registered and initialised, and the widescreen policy's
// session begun on an 800 x 224 frame buffer.
#pragma once
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/kesh/game_descriptor.h"
#include "game/kesh/kesh_display.h"
#include "game/kesh/kesh_ws_patch.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"

namespace gametest {

constexpr int kFrameBufferPixels = 800 * 224;

struct GameSession {
  std::vector<uint8_t> rom;
  std::vector<uint32_t> frame_buffer = std::vector<uint32_t>(kFrameBufferPixels, 0);
  std::vector<uint32_t> picture;  // the last copied frame, width() x 224
  bool open = false;

  // widescreen: the plug-in's switch before the session begins.
  explicit GameSession(const std::string& rom_name, bool widescreen = false) {
    rom = vtest::read_file(vtest::rom_path(rom_name));
    if (rom.empty()) return;
    open_image(widescreen);
  }
  GameSession(std::vector<uint8_t> image, bool widescreen) : rom(std::move(image)) { open_image(widescreen); }

  void open_image(bool widescreen) {
    memset(g_ram, 0, kRtlWramSize);
    Snes* snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    g_ppu = snes->ppu;
    g_snes_cpu = snes->cpu;
    g_dma = snes->dma;
    ASSERT_TRUE(snes_loadRom(snes, rom.data(), (int)rom.size()));
    g_rom = snes->cart->rom;
    g_sram = snes->cart->ram;
    g_sram_size = snes->cart->ramSize;
    interp_bridge_reset_nested_state();
    KeshWsPatch_ResetForTests();
    GameSessionReset();
    RtlRegisterGame(&kGameInfo);
    RtlReset(1);
    kGameInfo.initialize();
    snes_frame_counter = 0;
    KeshDisplay_ResetForTests();
    KeshDisplay_SetWidescreenEnabled(widescreen);
    KeshDisplay_BeginSession(frame_buffer.data(), frame_buffer.size() * 4, kPpuRenderLineRenderer);
    open = true;
  }

  ~GameSession() {
    if (!open) return;
    RtlRegisterGame(nullptr);
    RtlFreeMachine();
    KeshDisplay_ResetForTests();
    KeshWsPatch_ResetForTests();
  }

  int width() const { return KeshDisplay_GetCurrentFrameWidth(); }
  void run(int frames = 1) {
    for (int i = 0; i < frames; i++) RtlRunFrame(0);
  }
  // Prepares, draws and copies the frame as a host would.
  void draw() {
    picture.assign((size_t)width() * 224, 0xDEADBEEF);
    RtlDrawPpuFrame(picture.data(), (uint32_t)width() * 4);
  }
  void frame() {
    run();
    draw();
  }
  uint32_t pixel(int x, int y) const { return picture[(size_t)y * width() + x]; }
  uint8_t ram(uint32_t a) const { return g_ram[a]; }
};

}  // namespace gametest
