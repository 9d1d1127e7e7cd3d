// The game's hook table and frame callbacks (see game_descriptor.h).
#include "game/kesh/game_descriptor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/kesh/kesh_display.h"
#include "game/kesh/kesh_ws_patch.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/snapshot.h"
#include "snes/dma.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

constexpr char kSnapshotIdentity[] = "vantaris-state-layout-02";
static_assert(sizeof kSnapshotIdentity - 1 == 24, "the snapshot identity is 24 characters");

constexpr uint64_t kFrameClocks = 357368;  // 262 lines of 1,364 master clocks
constexpr uint32_t kLineClocks = 1364;
constexpr uint16_t kResetVector = 0xFFFC;
constexpr int kRunPasses = 400;
constexpr int kFinishPasses = 600;
constexpr int kVblankLine = 225;
constexpr uint32_t kForcedBadResume = 0x002100;
constexpr uint32_t kForcedBadLastGood = 0x004200;

// The scan-out latch and the execution record pending from the last load.
SnesScanoutLatch s_scanout;
uint8_t s_execution_loaded = 0;
// A WAI halts the program until the next interrupt or the end of the frame;
// cleared at every frame start, so it never needs to travel in a save state.
bool s_wai_halted = false;

struct ParkStats {
  int enabled = -1;  // read once
  uint64_t events = 0;
  uint32_t last_resume = 0;
  int last_frame = 0;
};
ParkStats s_park;

struct ForceBadResume {
  int period = -1;  // -1 until read
  bool sticky = false;
  uint32_t count = 0;
};
ForceBadResume s_force;

GameRunObserver s_run_observer = nullptr;

uint16_t vector_nmi() { return g_cpu->flag_e ? 0xFFFA : 0xFFEA; }
uint16_t vector_irq() { return g_cpu->flag_e ? 0xFFFE : 0xFFEE; }

uint32_t read_vector(uint16_t v) {
  return (uint32_t)snes_read(g_snes, v) | (uint32_t)snes_read(g_snes, (uint16_t)(v + 1)) << 8;
}

void take_resume() {
  g_resume_pc = interp_bridge_lle_resume_pc() & 0xFFFFFF;
  if (g_resume_pc && snes_frame_driver_resume_plausible(g_resume_pc)) g_last_good_resume_pc = g_resume_pc;
}

// An interrupt handler returns to the frame pushed for g_resume_pc; the bridge
// must resume there too when the handler leaves its cursor alone (after a
// state without an execution record, its cursor is the old session's).
void run_handler(uint16_t vector, uint64_t deadline) {
  if (interp_bridge_lle_resume_pc() != g_resume_pc) interp_bridge_set_lle_resume_pc(g_resume_pc);
  cpu_push_interrupt_frame_at(g_resume_pc);
  interp_bridge_set_master_deadline(deadline);
  snes_beam_hold(1);
  interp_bridge_run_interrupt(g_cpu, read_vector(vector));
  snes_beam_hold(0);
  interp_bridge_set_master_deadline(0);
  take_resume();
}

void take_latch() {
  Ppu* ppu = g_ppu;
  if (!ppu) return;
  memcpy(s_scanout.oam, ppu->oam, sizeof s_scanout.oam);
  memcpy(s_scanout.high_oam, ppu->highOam, sizeof s_scanout.high_oam);
  memcpy(s_scanout.cgram, ppu->cgram, sizeof s_scanout.cgram);
  s_scanout.valid = 1;
}

void cold_boot() {
  g_resume_pc = read_vector(kResetVector);
  g_booted = 1;
  if (g_ppu) ppu_rasterBegin(g_ppu);
  take_latch();
}

void read_force_switches() {
  if (s_force.period >= 0) return;
  const char* v = getenv("GAME_FORCE_BAD_RESUME_PC");
  s_force.period = (v && *v) ? atoi(v) : 0;
  if (s_force.period < 0) s_force.period = 0;
  const char* sticky = getenv("GAME_FORCE_BAD_RESUME_STICKY");
  s_force.sticky = sticky && *sticky && atoi(sticky) != 0;
  if (s_force.period > 0)
    fprintf(stderr, "game: FORCING a bad resume pc every %d frames (validation only)\n", s_force.period);
}

// Test of the recovery path: a bad resume address every N booted frames.
void force_bad_resume(int booted) {
  read_force_switches();
  if (s_force.period <= 0 || !booted) return;
  s_force.count++;
  if (s_force.count % (uint32_t)s_force.period != 0) return;
  g_resume_pc = kForcedBadResume;
  if (s_force.sticky) g_last_good_resume_pc = kForcedBadLastGood;
  fprintf(stderr, "game: forced bad resume pc at frame %lu\n", (unsigned long)s_force.count);
}

bool park_stats_on() {
  if (s_park.enabled < 0) {
    const char* v = getenv("CORVANE_PARK_STATS");
    s_park.enabled = (v && *v && v[0] != '0') ? 1 : 0;
  }
  return s_park.enabled == 1;
}

void frame_start(uint64_t deadline) {
  Snes* snes = g_snes;
  if (g_ppu) {
    ppu_checkOverscan(g_ppu);
    ppu_handleVblank(g_ppu);
    ppu_rasterBegin(g_ppu);
  }
  if (snes->timing.nmiEnabled && snes->nmiFlag) {
    const uint16_t line = snes->timing.line;
    snes->timing.nmiLastLine = line;
    snes->timing.nmiLeadClocks =
        g_cpu->master_clock > snes->masterClock ? g_cpu->master_clock - snes->masterClock : 0;
    if (line < 200) snes->timing.nmiEarlyCount++;
    snes->timing.nmiInProgress = 1;
    if (g_ram) g_q22_at_nmi[snes_frame_counter & 0xFF] = g_ram[0x22];
    run_handler(vector_nmi(), deadline);
    snes->timing.nmiInProgress = 0;
  }
  take_latch();
  const uint64_t hdma = snes->dma ? dma_hdmaMasterEstimate(snes->dma) : 0;
  if (hdma) {
    snes_beam_hold(1);
    g_cpu->master_clock += hdma;
    snes_refresh_exempt();
    snes_sync_master_clock(snes, g_cpu->master_clock);
    snes_beam_hold(0);
  }
}

void park(uint64_t deadline) {
  const bool stats = park_stats_on();
  if (stats) {
    if ((int)snes_frame_counter != s_park.last_frame) {
      if (s_park.last_frame != 0)
        fprintf(stderr, "[park] f=%d events=%llu skipped_master=%llu last_resume_pc=$%06X\n", s_park.last_frame,
                (unsigned long long)s_park.events, (unsigned long long)g_park_skipped_master, s_park.last_resume);
      s_park.last_frame = (int)snes_frame_counter;
      s_park.events = 0;
      g_park_skipped_master = 0;
    }
    s_park.events++;
    s_park.last_resume = g_resume_pc;
  }
  const uint64_t now = g_cpu->master_clock;
  const uint64_t next = game_park_step_target(now, deadline, snes_master_clocks_until_irq(g_snes));
  if (stats) g_park_skipped_master += next - now;
  g_cpu->master_clock = next;
  snes_refresh_exempt();
  snes_sync_master_clock(g_snes, next);
}

// One run of the program from g_resume_pc; false when there is no address it
// may run from (the next frame cold-boots).
bool run_program(uint64_t deadline) {
  if (!snes_frame_driver_resume_plausible(g_resume_pc) &&
      !snes_frame_driver_recover_resume(&g_resume_pc, &g_last_good_resume_pc)) {
    g_booted = 0;
    return false;
  }
  if (s_run_observer) s_run_observer(g_resume_pc);
  interp_bridge_set_master_deadline(deadline);
  interp_bridge_run_until_quiescent(g_cpu, g_resume_pc);
  interp_bridge_set_master_deadline(0);
  take_resume();
  if (interp_bridge_lle_took_wai()) s_wai_halted = true;
  return true;
}

void run_loop(uint64_t deadline) {
  for (int pass = 0; pass < kRunPasses && g_cpu->master_clock < deadline; pass++) {
    if (!snes_frame_driver_irq_line() && !s_wai_halted && !run_program(deadline)) return;
    if (snes_frame_driver_irq_line()) {
      s_wai_halted = false;
      run_handler(vector_irq(), deadline);
    } else if (g_cpu->master_clock >= deadline) {
      return;
    } else {
      park(deadline);
    }
  }
}

// The frame ends with the beam at line 225, the start of vertical blank.
void finish_frame() {
  Snes* snes = g_snes;
  for (int pass = 0; pass < kFinishPasses && snes->timing.line <= kSnesLastVisibleLine; pass++) {
    if (snes_frame_driver_irq_line()) {
      s_wai_halted = false;
      run_handler(vector_irq(), 0);
      continue;
    }
    const uint32_t n = snes_master_clocks_until_line(snes, kVblankLine);
    if (n == 0) break;
    // n counts from the beam, which stops at every IRQ it raises and stands
    // still while a handler runs, so the CPU's clock may lead it: adding n to
    // that lead would carry the beam past line 225 into the next frame's IRQs,
    // again and again. The CPU's clock goes to the beam's line 225, or, as a
    // park step does, to one clock past an IRQ due before it, and never back.
    // The jump is idle time, so no DRAM refresh is owed for it (charged later,
    // it would push every following frame's start past line 225).
    const uint32_t irq = snes_master_clocks_until_irq(snes);
    const uint64_t target = snes->masterClock + ((irq >= 1 && irq < n) ? (uint64_t)irq + 1 : n);
    if (g_cpu->master_clock < target) g_cpu->master_clock = target;
    snes_refresh_exempt();
    snes_sync_master_clock(snes, g_cpu->master_clock);
  }
}

}  // namespace

extern "C" {

int g_booted = 0;
uint32_t g_resume_pc = 0;
uint32_t g_last_good_resume_pc = 0;
uint8_t g_q22_at_nmi[256];
uint64_t g_park_skipped_master = 0;

const RtlGameInfo kGameInfo = {
    .title = "vantaris",
    .initialize = GameInitialize,
    .run_frame = GameRunOneFrame,
    .draw_ppu_frame = GameDrawPpuFrame,
    .reserved = nullptr,
    .save_prefix = "save",
    .save_extra = GameStateSaveExtra,
    .load_extra = GameStateLoadExtra,
    .on_state_loaded = GameOnStateLoaded,
    .session_reset = GameSessionReset,
    .post_reset = nullptr,
    .data = {.capture_default = 0, .min_snapshot_version = 0},
    .rollback_extra_bound = nullptr,
    .rollback_extra_save = nullptr,
    .rollback_extra_load = nullptr,
    .snapshot_identity = GameSnapshotIdentity,
    .snapshot_validator = nullptr,
    .snapshot_gate = nullptr,
    .input_filter = nullptr,
    .after_frame = nullptr,
};

uint64_t game_park_step_target(uint64_t clock, uint64_t deadline, uint32_t until_irq) {
  const uint64_t step = (until_irq >= 1 && until_irq < kLineClocks) ? (uint64_t)until_irq + 1 : kLineClocks;
  const uint64_t next = clock + step;
  return next < deadline ? next : (deadline > clock ? deadline : clock);
}

void GameInitialize(void) {
  cpu_state_init(g_cpu, g_ram);
  if (g_snes) snes_set_hdma_beam_enabled(g_snes, false);
}

void GameRunOneFrame(void) {
  if (!g_snes || !g_cpu) return;
  const int booted = g_booted;
  const uint64_t deadline = g_cpu->master_clock + kFrameClocks;
  force_bad_resume(booted);
  s_wai_halted = false;
  interp_bridge_lle_took_wai();  // a WAI of another driver's run is not this frame's
  if (!booted || !snes_frame_driver_recover_resume(&g_resume_pc, &g_last_good_resume_pc))
    cold_boot();
  else
    frame_start(deadline);
  run_loop(deadline);
  finish_frame();
}

void GameDrawPpuFrame(void) {
  Ppu* ppu = g_ppu;
  if (!ppu || !g_snes || !g_snes->dma) return;
  Dma* dma = g_snes->dma;
  // The live memories are put back afterwards, so drawing never changes what
  // the program sees.
  static uint8_t live_oam[512], live_high_oam[32], live_cgram[512];
  const bool swap = s_scanout.valid && !g_ppu_scanout_latch_bypass;
  if (swap) {
    memcpy(live_oam, ppu->oam, sizeof live_oam);
    memcpy(live_high_oam, ppu->highOam, sizeof live_high_oam);
    memcpy(live_cgram, ppu->cgram, sizeof live_cgram);
    memcpy(ppu->oam, s_scanout.oam, sizeof s_scanout.oam);
    memcpy(ppu->highOam, s_scanout.high_oam, sizeof s_scanout.high_oam);
    memcpy(ppu->cgram, s_scanout.cgram, sizeof s_scanout.cgram);
  }
  ppu_rasterRenderBegin(ppu);
  dma_initHdma(dma);
  dma_primeHdmaFirstLine(dma);
  ppu_runLine(ppu, 0);  // start-of-frame work: mosaic start, sprite flags, interlace field
  for (int line = 1; line <= kPpuPictureRows; line++) {
    ppu_rasterApplyLine(ppu, line - 1);
    uint8_t hdmaen;
    if (ppu_rasterTakeHdmaen(&hdmaen)) dma_startDma(dma, hdmaen, true);
    ppu_runLine(ppu, line);
    dma_doHdma(dma);
  }
  // Puts the newest register values and the OAM port back for the program.
  ppu_rasterRenderEnd(ppu);
  if (swap) {
    memcpy(ppu->oam, live_oam, sizeof live_oam);
    memcpy(ppu->highOam, live_high_oam, sizeof live_high_oam);
    memcpy(ppu->cgram, live_cgram, sizeof live_cgram);
  }
}

void GameStateSaveExtra(SaveLoadInfo* sli) {
  snes_frame_driver_save_extra(sli, g_resume_pc, g_booted != 0, &s_scanout);
}

void GameStateLoadExtra(SaveLoadInfo* sli, uint32_t) {
  s_execution_loaded = 0;
  static SnesDriverStateExtra extra;  // main thread; keeps 1 KiB off the stack
  if (!snes_frame_driver_load_extra(sli, &extra)) return;
  g_resume_pc = extra.resume_pc;
  g_booted = extra.booted ? 1 : 0;
  if (!extra.has_latch) {
    s_scanout.valid = 0;
    return;
  }
  s_scanout = extra.latch;
  s_execution_loaded = extra.execution_loaded ? 1 : 0;
}

void GameOnStateLoaded(uint32_t) {
  if (s_execution_loaded) RtlApplyExecutionState();
  s_execution_loaded = 0;
  g_last_good_resume_pc = g_resume_pc;
}

void GameSessionReset(void) {
  g_resume_pc = 0;
  g_booted = 0;
  g_last_good_resume_pc = 0;
  s_execution_loaded = 0;
  s_wai_halted = false;
  cpu_state_init(g_cpu, g_ram);
  memset(&s_scanout, 0, sizeof s_scanout);
  memset(g_q22_at_nmi, 0, sizeof g_q22_at_nmi);
  KeshWsPatch_Disarm();
  fprintf(stderr, "game: session reset (cold boot for rematch)\n");
}

const char* GameSnapshotIdentity(void) { return kSnapshotIdentity; }

void RtlDrawPpuFrame(uint32_t* dest, uint32_t pitch) {
  Ppu* ppu = g_ppu;
  if (!ppu) return;
  KeshDisplay_PreparePpuFrame();
  if (!ppu->renderBuffer) return;
  if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  const int width = KeshDisplay_GetCurrentFrameWidth();
  // Only the rows the bound buffer holds whole are copied.
  int rows = kPpuPictureRows;
  while (rows > 0 && !PpuFrameRow(ppu, rows - 1)) rows--;
  if (dest && rows > 0) RtlWidescreenPresent(dest, pitch, (const uint32_t*)ppu->renderBuffer, width, rows);
}

bool game_scanout_latch_valid(void) { return s_scanout.valid != 0; }

void game_frame_driver_set_run_observer(GameRunObserver fn) { s_run_observer = fn; }

void game_frame_driver_reread_env_for_tests(void) {
  s_force = ForceBadResume();
  s_park = ParkStats();
}

}  // extern "C"
