// The fixture title's game module, linked only into the test program that
// runs the product's main and host code over a ca65 ROM: its SnesInit makes the
// machine from the ROM and lets the generic frame driver run the program
// through the interpreter, as a rebuilt game's generated SnesInit would run
// its recompiled code. Never part of the product.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/netplay_services.h"
#include "net/game/np_state.h"
#include "platform/platform.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/game/program/fixture_lobby.h"
#include "tests/launcher/imgui_item_log.h"

namespace {
RtlGameInfo s_info;

// With DUV_ITEM_LOG set, the launcher's widgets go to that file as the launcher
// harness writes them, so that a test can find a button to click.
struct ItemLogSwitch {
  ItemLogSwitch() {
    const char* path = getenv("DUV_ITEM_LOG");
    if (FILE* f = path && *path ? fopen(path, "w") : nullptr) imgui_item_log::write_to(f);
  }
} s_item_log_switch;

// With FIXTURE_LOBBY_ROLE set, the launcher is the lobby stand-in.
struct LobbySwitch {
  LobbySwitch() { fixture_lobby::install_from_environment(); }
} s_lobby_switch;

// FIXTURE_NETCODE_SLOWDOWN=k (2 to 10): the netcode's clocks (the
// transport's and the glue's, which the rollback driver reads too) run k times
// slower than the machine's from start-up, so that every budget they measure,
// the 1.5 s of peer silence that ends a match above all, lasts k times longer.
// The sanitized check build's tests ask for it: there a seat that a loaded
// machine starves, or that writes a save state, can be silent for longer
// without being lost. Frame pacing keeps the machine's clock.
int s_slowdown = 1;
uint64_t s_clock_origin_ns = 0;

uint64_t slowed_ms() {
  const uint64_t now = plat_monotonic_ns();
  return (s_clock_origin_ns + (now - s_clock_origin_ns) / (uint64_t)s_slowdown) / 1000000u;
}

struct ClockSwitch {
  ClockSwitch() {
    const char* v = getenv("FIXTURE_NETCODE_SLOWDOWN");
    const int k = v && *v ? atoi(v) : 1;
    if (k < 2 || k > 10) return;
    s_slowdown = k;
    s_clock_origin_ns = plat_monotonic_ns();
    np_clock_override(slowed_ms);
  }
} s_clock_switch;

const char* fixture_identity() { return "vantaris-fixture-title-1"; }

// Test hooks of the netplay runs, read once. FIXTURE_DIGEST_LOG names a file
// that gets "frame digest pad1 pad2" after every frame, re-simulated ones too
// (the last line of a frame is what that frame became): the machine's digest
// in hex, then the title's running sums of joypad 1 and of joypad 2 as the
// console read them (work RAM $16 and $18, in hex), which a test compares with
// the sums of the pad scripts it gave each seat. FIXTURE_CORRUPT_AT_FRAME makes
// this copy's machine differ from its peers' from that frame on: one work-RAM
// byte the title never touches is flipped every time that frame is run, as a
// machine with a fault would do. A lobby rematch is a new play session whose
// frames count from 0 again: session n > 1 logs to "<file>.<n>".
FILE* s_digest_log = nullptr;
uint32_t s_corrupt_at = 0;
unsigned s_sessions = 0;

void read_hooks() {
  s_sessions++;
  fixture_lobby::session_started();
  const char* path = getenv("FIXTURE_DIGEST_LOG");
  if (path && *path) {
    if (s_digest_log) fclose(s_digest_log);
    char name[1024];
    if (s_sessions == 1) snprintf(name, sizeof name, "%s", path);
    else snprintf(name, sizeof name, "%s.%u", path, s_sessions);
    s_digest_log = fopen(name, "w");
  }
  const char* at = getenv("FIXTURE_CORRUPT_AT_FRAME");
  if (at && *at) s_corrupt_at = (uint32_t)strtoul(at, nullptr, 10);
}

void after_frame() {
  if (s_corrupt_at && snes_frame_counter == s_corrupt_at) g_ram[0x1000] ^= 0x5A;
  fixture_lobby::after_frame(snes_frame_counter);
  if (!s_digest_log) return;
  const unsigned pad1 = g_ram[0x16] | g_ram[0x17] << 8, pad2 = g_ram[0x18] | g_ram[0x19] << 8;
  fprintf(s_digest_log, "%u %08x %04x %04x\n", snes_frame_counter, snes_state_digest(0), pad1, pad2);
  fflush(s_digest_log);
}
}  // namespace

// The transport's clock hook, which its monotonic clock asks first.
extern "C" int vorn_os_clock_override_ms(uint64_t* now_ms) {
  if (s_slowdown < 2) return 0;
  *now_ms = slowed_ms();
  return 1;
}

extern "C" int SnesInit(const uint8_t* rom, size_t size) {
  if (!rom || size == 0 || size > (size_t)0x7FFFFFFF) return 0;
  memset(g_ram, 0, kRtlWramSize);
  Snes* snes = snes_init(g_ram);
  if (!snes) return 0;
  if (!snes_loadRom(snes, rom, (int)size)) {
    snes_free(snes);
    return 0;
  }
  g_snes = snes;
  g_ppu = snes->ppu;
  g_snes_cpu = snes->cpu;
  g_dma = snes->dma;
  g_rom = snes->cart->rom;
  g_sram = snes->cart->ram;
  g_sram_size = snes->cart->ramSize;
  cpu_state_init(g_cpu, g_ram);
  interp_bridge_reset_nested_state();
  snes_generic_frame_driver_reset();
  // The driver's hooks with a snapshot identity of the fixture's own, so its
  // save states never pass for the game's.
  s_info = *snes_generic_frame_driver_game_info("fixture");
  s_info.snapshot_identity = fixture_identity;
  s_info.after_frame = after_frame;
  read_hooks();
  RtlRegisterGame(&s_info);
  RtlReset(1);
  snes_frame_counter = 0;
  RtlReadSram();  // the player's battery save, as a game loads it at power-on
  return 1;
}
