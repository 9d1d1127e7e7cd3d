// Frames per second of the frame-driver benchmark's busy PPU demo through the
// game's own hook table: RtlRunFrame and the draw with its copy, 600 frames a
// measurement, on one core.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/kesh/game_descriptor.h"
#include "game/kesh/kesh_display.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"

namespace {

// Fails when the machine cannot be built or the ROM is refused. In the second case the globals
// already point to the new machine, so the caller runs close_machine() after a failure too.
bool open_machine(std::vector<uint8_t>& rom, std::vector<uint32_t>& frame_buffer) {
  memset(g_ram, 0, kRtlWramSize);
  Snes* snes = snes_init(g_ram);
  if (!snes) return false;
  g_snes = snes;
  g_ppu = snes->ppu;
  g_snes_cpu = snes->cpu;
  g_dma = snes->dma;
  if (!snes_loadRom(snes, rom.data(), (int)rom.size())) return false;
  g_rom = snes->cart->rom;
  g_sram = snes->cart->ram;
  g_sram_size = snes->cart->ramSize;
  interp_bridge_reset_nested_state();
  // Makes the next frame a cold boot, so each measurement starts from the reset vector and not
  // from the previous one's resume address.
  GameSessionReset();
  RtlRegisterGame(&kGameInfo);
  RtlReset(1);
  kGameInfo.initialize();
  snes_frame_counter = 0;
  // The size is in bytes: 800 x 224 pixels of 4 bytes are 716800.
  KeshDisplay_BeginSession(frame_buffer.data(), frame_buffer.size() * 4, kPpuRenderLineRenderer);
  return true;
}

void close_machine() {
  RtlRegisterGame(nullptr);
  RtlFreeMachine();
}

void BM_GameFrameRings(benchmark::State& state) {
  const std::string path = vtest::testdata_dir("peterlemon-snes") + "/PPU/Rings/Rings.sfc";
  std::vector<uint8_t> rom = vtest::read_file(path);
  std::vector<uint32_t> frame_buffer(800 * 224), picture(800 * 224);
  for (auto _ : state) {
    // The machine is rebuilt inside the timed loop, so set-up and tear-down count towards the
    // result, spread over 600 frames.
    if (!open_machine(rom, frame_buffer)) {
      close_machine();
      state.SkipWithError("the ROM could not be loaded");
      return;
    }
    for (int i = 0; i < 600; i++) {
      RtlRunFrame(0);
      // The pitch is in bytes and follows the current frame width.
      RtlDrawPpuFrame(picture.data(), (uint32_t)KeshDisplay_GetCurrentFrameWidth() * 4);
    }
    benchmark::DoNotOptimize(picture.data());
    close_machine();
  }
  // kIsRate divides by the elapsed time: 10 iterations in 20 seconds give 6000 / 20 = 300 fps.
  state.counters["fps"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GameFrameRings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
