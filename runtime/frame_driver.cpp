// The generic and beam frame drivers (see frame_driver.h).
#include "runtime/frame_driver.h"

#include <stdio.h>
#include <string.h>

#include "platform/byte_order.h"
#include "runtime/interp_bridge.h"
#include "runtime/snapshot.h"
#include "runtime/machine_extras.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

constexpr uint16_t kResetVector = 0xFFFC;
constexpr uint16_t kNmiVector = 0xFFEA;
constexpr uint16_t kIrqVector = 0xFFEE;
// Bytes of one HDMA unit and the B-bus offsets of its bytes, by transfer mode.
constexpr uint8_t kUnitLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
constexpr uint8_t kUnitOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                        {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

uint32_t read_vector(uint16_t v) {
  if (!g_snes) return 0;
  return (uint32_t)snes_read(g_snes, v) | (uint32_t)snes_read(g_snes, (uint16_t)(v + 1)) << 8;
}

void sync_coprocessors(uint64_t master) {
  if (g_snes && g_snes->cart) cart_sync_coprocessors(g_snes->cart, master);
}

// Runs the handler at a vector with the master deadline set, and answers the
// bridge's resume address (or the given one when the bridge has none).
uint32_t run_handler(uint16_t vector, uint64_t deadline, uint32_t resume) {
  interp_bridge_set_master_deadline(deadline);
  interp_bridge_run_interrupt(g_cpu, read_vector(vector));
  interp_bridge_set_master_deadline(0);
  const uint32_t r = interp_bridge_lle_resume_pc();
  return r ? r : resume;
}

// A general DMA halts the CPU for its whole time, so while a driver runs the
// program the DMA's clocks are the CPU's: the beam and the next NMI stay
// where the console has them. The DRAM refresh of the lines the DMA crossed
// is part of that time, so the CPU's own refresh count passes over it.
void charge_dma_to_cpu(Snes*, uint64_t clocks) {
  if (!g_cpu) return;
  g_cpu->master_clock += clocks;
  uint64_t phase = 0, upto = 0;
  snes_refresh_state_get(&phase, &upto);
  if (upto) snes_refresh_state_set(phase, upto + clocks);
}

// The charge for the length of a driver call; the hook before it comes back.
struct DmaChargeScope {
  SnesMasterClockChargeHook saved = snes_get_master_clock_charge_hook();
  DmaChargeScope() { snes_set_master_clock_charge_hook(charge_dma_to_cpu); }
  ~DmaChargeScope() { snes_set_master_clock_charge_hook(saved); }
  DmaChargeScope(const DmaChargeScope&) = delete;
  DmaChargeScope& operator=(const DmaChargeScope&) = delete;
};

// The deadline of a frame: the beam's next line 225 (a whole frame when it is
// there), where the NMI comes.
uint64_t nmi_deadline(const Snes* snes) {
  uint64_t until = snes_master_clocks_until_line(snes, 225);
  if (until == 0) until = kSnesClocksPerFrame;
  return snes->masterClock + until;
}

// Nothing the program waits on changes before the next IRQ match or line
// (nor before the deadline): the CPU's clock moves there, outside the
// refresh count, and the machine and the coprocessors follow.
void wait_for_next_event(Snes* snes, uint64_t deadline) {
  if (g_cpu->master_clock > snes->masterClock) {
    snes_sync_master_clock(snes, g_cpu->master_clock);
  } else {
    const uint32_t n = snes_master_clocks_until_irq(snes);
    const uint64_t step = (n >= 1 && n <= 1363) ? (uint64_t)n + 1 : (uint64_t)kSnesDotsPerLine;
    uint64_t next = g_cpu->master_clock + step;
    if (next > deadline) next = deadline;
    g_cpu->master_clock = next;
    snes_refresh_exempt();
    snes_sync_master_clock(snes, next);
  }
  sync_coprocessors(g_cpu->master_clock);
}

// WAI: the CPU sleeps until the IRQ line rises (masked or not) or the
// deadline comes.
void sleep_until_irq(Snes* snes, uint64_t deadline) {
  for (int i = 0; i < 4096 && g_cpu->master_clock < deadline && !snes_frame_driver_irq_line(); i++)
    wait_for_next_event(snes, deadline);
}

// The end of a frame: the CPU's clock (when the program stopped short of it)
// and the beam reach the deadline.
void finish_frame(Snes* snes, uint64_t deadline) {
  if (g_cpu->master_clock < deadline) {
    g_cpu->master_clock = deadline;
    snes_refresh_exempt();
    snes_sync_master_clock(snes, deadline);
  }
  for (int i = 0; i < 1200 && snes->masterClock < deadline; i++) {
    const uint64_t left = deadline - snes->masterClock;
    const uint32_t ask = left > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)left;
    if (snes_advance_master_cycles(snes, ask) == 0) break;
  }
  sync_coprocessors(deadline);
}

// One slice of the program up to the deadline.
uint32_t run_slice(uint32_t resume, uint64_t deadline) {
  interp_bridge_set_master_deadline(deadline);
  interp_bridge_run_until_quiescent(g_cpu, resume);
  interp_bridge_set_master_deadline(0);
  const uint32_t r = interp_bridge_lle_resume_pc();
  return r ? r : resume;
}

// ---- Generic driver state.
SnesGenericBootPolicy s_boot;
uint32_t s_resume_pc = 0;
RtlGameInfo s_game_info;
char s_title[64] = "variant";

uint32_t s_last_good_pc = 0;
// Slices a generic frame may run (a slice ends at an IRQ, a wait or the deadline).
constexpr int kGenericSlices = 1024;
bool s_unmapped_table_reported = false;

// ---- Beam driver state.
uint32_t s_beam_resume_pc = 0;
uint32_t s_beam_last_good_pc = 0;
uint8_t s_wai_halted = 0;
RtlGameInfo s_beam_info;
char s_beam_title[64] = "variant";

// The execution record read by the last load, applied once the snapshot is in.
uint8_t s_execution_loaded = 0;

void generic_save_extra(SaveLoadInfo* sli) {
  snes_frame_driver_save_extra(sli, s_resume_pc, s_resume_pc != 0, nullptr);
}
void beam_save_extra(SaveLoadInfo* sli) {
  snes_frame_driver_save_extra(sli, s_beam_resume_pc, s_beam_resume_pc != 0, nullptr);
}

// The drivers treat resume address 0 as "not started": a chunk saved before the
// first frame restarts from the reset vector.
void load_extra(SaveLoadInfo* sli, uint32_t* resume, uint32_t* last_good) {
  s_execution_loaded = 0;
  static SnesDriverStateExtra extra;  // main thread; keeps 1 KiB off the stack
  if (!snes_frame_driver_load_extra(sli, &extra)) return;
  *resume = extra.booted ? extra.resume_pc : 0;
  *last_good = *resume;
  s_execution_loaded = extra.execution_loaded ? 1 : 0;
}

void on_state_loaded(uint32_t) {
  if (s_execution_loaded) RtlApplyExecutionState();
  s_execution_loaded = 0;
}

void generic_load_extra(SaveLoadInfo* sli, uint32_t) { load_extra(sli, &s_resume_pc, &s_last_good_pc); }
void beam_load_extra(SaveLoadInfo* sli, uint32_t) {
  load_extra(sli, &s_beam_resume_pc, &s_beam_last_good_pc);
  s_wai_halted = 0;
}

bool in_wram(const uint8_t* p) { return g_ram && p >= g_ram && p < g_ram + kRtlWramSize; }
bool in_rom(const uint8_t* p) {
  const Cart* c = g_snes ? g_snes->cart : nullptr;
  return c && c->rom && p >= c->rom && p < c->rom + c->romSize;
}
bool readable(const uint8_t* p) { return p && (in_wram(p) || in_rom(p)); }

// The next byte of a simplified table, or -1 (and the channel stops) when its
// pointer has left WRAM and the ROM image.
int next_byte(SimpleHdmaState* st, const uint8_t** p) {
  if (!readable(*p)) {
    st->table = nullptr;
    return -1;
  }
  const uint8_t v = **p;
  // A table running off the end of bank $7F's half or of the ROM stops at the
  // boundary instead of reading past it.
  const uint8_t* next = *p + 1;
  *p = next;
  return v;
}

uint32_t beam_run_interrupt(uint16_t vector, uint64_t deadline) {
  cpu_push_interrupt_frame_at(s_beam_resume_pc);
  s_beam_resume_pc = run_handler(vector, deadline, s_beam_resume_pc);
  return s_beam_resume_pc;
}

}  // namespace

extern "C" {

bool snes_frame_driver_resume_plausible(uint32_t p) {
  const uint8_t bank = (uint8_t)(p >> 16);
  const uint16_t a = (uint16_t)p;
  if (p == 0) return false;
  if (!(bank & 0x40) && a >= 0x2000 && a <= 0x5FFF) return false;
  if ((bank == 0x00 || bank == 0x80) && a >= 0xFFE0) return false;
  return true;
}

void snes_frame_driver_save_extra(SaveLoadInfo* sli, uint32_t resume_pc, bool booted, const SnesScanoutLatch* latch) {
  if (!sli) return;
  uint8_t header[kDriverStateHeaderSize];
  memcpy(header, "XSCK", 4);
  le_put32(header + 4, resume_pc & 0xFFFFFF);
  le_put32(header + 8, booted ? 1 : 0);
  le_put32(header + 12, kDriverStateExtraVersion);
  sli_transfer(sli, header, sizeof header);
  uint8_t block[kDriverStateLatchSize] = {};
  if (latch) {
    memcpy(block, latch->oam, sizeof latch->oam);
    memcpy(block + 512, latch->high_oam, sizeof latch->high_oam);
    memcpy(block + 544, latch->cgram, sizeof latch->cgram);
    le_put32(block + 1056, latch->valid ? 1 : 0);
  }
  sli_transfer(sli, block, sizeof block);
  RtlSaveExecutionState(sli);
}

bool snes_frame_driver_load_extra(SaveLoadInfo* sli, SnesDriverStateExtra* out) {
  if (!sli || !out) return false;
  memset(out, 0, sizeof *out);
  uint8_t header[kDriverStateHeaderSize] = {};
  sli_transfer(sli, header, sizeof header);
  if (sli_failed(sli)) return false;
  if (memcmp(header, "XSCK", 4) != 0) {
    fprintf(stderr, "game: state extra chunk bad magic $%08X — ignored\n", le_get32(header));
    return false;
  }
  // The address is a 24-bit bus address and the flag a truth value whatever
  // else the stored words carry; the rule is applied to what will be used.
  const uint32_t pc = le_get32(header + 4) & 0xFFFFFF;
  const bool booted = le_get32(header + 8) != 0;
  const uint32_t version = le_get32(header + 12);
  if (booted && !snes_frame_driver_resume_plausible(pc)) {
    fprintf(stderr, "game: state extra carries an implausible resume pc $%06X — ignoring it\n", pc);
    return false;
  }
  if (version >= 1) {
    uint8_t block[kDriverStateLatchSize] = {};
    sli_transfer(sli, block, sizeof block);
    if (sli_failed(sli)) return false;
    memcpy(out->latch.oam, block, sizeof out->latch.oam);
    memcpy(out->latch.high_oam, block + 512, sizeof out->latch.high_oam);
    memcpy(out->latch.cgram, block + 544, sizeof out->latch.cgram);
    out->latch.valid = le_get32(block + 1056) != 0 ? 1 : 0;
    out->has_latch = true;
  }
  if (version >= 2) {
    out->execution_loaded = RtlLoadExecutionState(sli);
    if (sli_failed(sli)) {
      rtl_exec_record_discard_loaded();
      return false;
    }
  }
  out->resume_pc = pc;
  out->booted = booted;
  out->version = version;
  return true;
}

bool snes_frame_driver_recover_resume(uint32_t* resume, uint32_t* last_good) {
  if (snes_frame_driver_resume_plausible(*resume)) {
    *last_good = *resume;
    return true;
  }
  if (snes_frame_driver_resume_plausible(*last_good)) {
    fprintf(stderr, "game: resume pc $%06X implausible — recovering to last good $%06X\n", *resume, *last_good);
    *resume = *last_good;
    return true;
  }
  fprintf(stderr,
          "game: resume pc $%06X implausible and no good cursor to fall back to — cold booting. Expect a reset, "
          "not a resume.\n",
          *resume);
  *resume = 0;
  *last_good = 0;
  return false;
}

bool snes_frame_driver_irq_line(void) {
  if (!g_snes) return false;
  if (g_snes->timing.timeUp) return true;
  Cart* c = g_snes->cart;
  if (!c) return false;
  return superfx_irq_line(c->superfx) || cx4_irq_pending(c->cx4) || sa1_cpu_irq_pending(c->sa1);
}

void cpu_push_interrupt_frame_at(uint32_t r) {
  CpuState* c = g_cpu;
  const uint8_t p = (uint8_t)((c->flag_n & 1) << 7 | (c->flag_v & 1) << 6 | (c->flag_m & 1) << 5 |
                              (c->flag_x & 1) << 4 | (c->flag_d & 1) << 3 | (c->flag_i & 1) << 2 |
                              (c->flag_z & 1) << 1 | (c->flag_c & 1));
  c->P = p;
  auto push = [c](uint8_t v) {
    cpu_write8(c, 0, c->S, v);
    c->S--;
  };
  if (!c->flag_e) push((uint8_t)(r >> 16));
  push((uint8_t)(r >> 8));
  push((uint8_t)r);
  push(p);
}

// ---- Generic driver.

void snes_generic_frame_driver_set_boot_policy(const SnesGenericBootPolicy* policy) {
  if (!policy) {
    memset(&s_boot, 0, sizeof s_boot);
    return;
  }
  s_boot = *policy;
  if (s_boot.poke_count > kBootPolicyMaxPokes) s_boot.poke_count = kBootPolicyMaxPokes;
}

const SnesGenericBootPolicy* snes_generic_frame_driver_boot_policy(void) { return &s_boot; }

const RtlGameInfo* snes_generic_frame_driver_game_info(const char* variant_id) {
  memset(&s_game_info, 0, sizeof s_game_info);
  if (variant_id && *variant_id) {
    strncpy(s_title, variant_id, sizeof s_title - 1);
    s_title[sizeof s_title - 1] = 0;
  }
  s_game_info.title = s_title;
  s_game_info.run_frame = snes_generic_frame_driver_run_frame;
  s_game_info.draw_ppu_frame = snes_generic_frame_driver_draw_ppu_frame;
  s_game_info.save_prefix = "save";
  s_game_info.session_reset = snes_generic_frame_driver_reset;
  s_game_info.save_extra = generic_save_extra;
  s_game_info.load_extra = generic_load_extra;
  s_game_info.on_state_loaded = on_state_loaded;
  return &s_game_info;
}

void snes_generic_frame_driver_reset(void) {
  s_resume_pc = 0;
  s_last_good_pc = 0;
}
uint32_t snes_generic_frame_driver_resume_pc(void) { return s_resume_pc; }

void snes_generic_frame_driver_run_frame(void) {
  if (!g_snes || !g_cpu) return;
  Snes* snes = g_snes;
  DmaChargeScope charge;
  const uint64_t deadline = nmi_deadline(snes);
  if (s_resume_pc != 0) snes_frame_driver_recover_resume(&s_resume_pc, &s_last_good_pc);
  if (s_resume_pc == 0) {
    s_resume_pc = read_vector(kResetVector);
    for (uint32_t i = 0; i < s_boot.poke_count && i < kBootPolicyMaxPokes; i++)
      snes_write(snes, s_boot.pokes[i].address & 0xFFFFFF, s_boot.pokes[i].value);
    if (s_boot.entry) s_resume_pc = s_boot.entry & 0xFFFFFF;
    if (s_boot.poke_count || s_boot.entry)
      fprintf(stderr, "[frame-driver] boot policy: %u poke(s), entry $%06X\n", (unsigned)s_boot.poke_count,
              s_resume_pc);
  } else if (snes->timing.nmiEnabled && !interp_bridge_cpu_stopped()) {
    snes->timing.nmiInProgress = 1;
    cpu_push_interrupt_frame_at(s_resume_pc);
    s_resume_pc = run_handler(kNmiVector, deadline, s_resume_pc);
    snes->timing.nmiInProgress = 0;
  }
  // Slices until the deadline. A slice that ends in a loop the repeat
  // detector found quiescent gives the time up to the next event. One that
  // ends on WAI sleeps until the IRQ line rises, or to the deadline, where
  // the NMI wakes it; but a V-IRQ on a visible line is the drawing's to
  // deliver (it runs the handler there, at its line), so such a wait ends the
  // frame. Either way the frame runs the whole of its time.
  for (int slice = 0; slice < kGenericSlices && g_cpu->master_clock < deadline; slice++) {
    if (interp_bridge_cpu_stopped()) break;
    s_resume_pc = run_slice(s_resume_pc, deadline);
    const bool waited = interp_bridge_lle_took_wai() != 0;
    const bool quiescent = interp_bridge_lle_took_quiescent() != 0;
    if (waited) {
      if (snes->timing.vIrqEnabled && snes->timing.vTimer <= 224) break;
      sleep_until_irq(snes, deadline);
    }
    // The same IRQ line as the beam driver's and the one the slice stops for:
    // the H/V timer or a coprocessor's output.
    if (snes_frame_driver_irq_line() && !g_cpu->flag_i && !interp_bridge_cpu_stopped()) {
      cpu_push_interrupt_frame_at(s_resume_pc);
      s_resume_pc = run_handler(kIrqVector, deadline, s_resume_pc);
    } else if (quiescent && !waited) {
      wait_for_next_event(snes, deadline);
    }
  }
  finish_frame(snes, deadline);
}

const uint8_t* SimpleHdma_GetPtr(uint32_t a) {
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t off = (uint16_t)a;
  if (!g_ram) return nullptr;
  if (bank == 0x7F) return g_ram + 0x10000 + off;
  if (bank == 0x7E || ((bank <= 0x3F || (bank >= 0x80 && bank <= 0xBF)) && off < 0x2000)) return g_ram + off;
  // The ROM as the cartridge maps it; an address with no ROM behind it is a
  // table the channel cannot read (it stops), not the image's first byte.
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  const uint8_t* p = cart ? cart_getRomPtr(cart, bank, off) : nullptr;
  if (!p && !s_unmapped_table_reported) {
    s_unmapped_table_reported = true;
    fprintf(stderr, "[frame-driver] HDMA table at $%06X is not ROM or work RAM on this cartridge; the channel stops\n",
            a & 0xFFFFFF);
  }
  return p;
}

void SimpleHdma_Init(SimpleHdmaState* st, int channel) {
  memset(st, 0, sizeof *st);
  if (!g_snes || !g_snes->dma || channel < 0 || channel > 7) return;
  snes_set_hdma_beam_enabled(g_snes, false);
  const DmaChannel& ch = g_snes->dma->channel[channel];
  if (!ch.hdmaActive) return;
  st->table = SimpleHdma_GetPtr((uint32_t)ch.aBank << 16 | ch.aAdr);
  st->counter = 0;
  st->mode = (uint8_t)((ch.indirect ? 1 : 0) << 6 | (ch.mode & 7));
  st->b_adr = ch.bAdr;
  st->ind_bank = ch.indBank;
}

void SimpleHdma_DoLine(SimpleHdmaState* st) {
  if (!st->table || !g_ppu) return;
  if ((st->counter & 0x7F) != 0 && !(st->counter & 0x80)) {
    st->counter--;
    return;
  }
  const bool indirect = (st->mode >> 6) & 1;
  if ((st->counter & 0x7F) == 0) {
    const int count = next_byte(st, &st->table);
    if (count <= 0) {
      st->table = nullptr;
      return;
    }
    st->counter = (uint8_t)count;
    if (indirect) {
      const int lo = next_byte(st, &st->table);
      if (lo < 0) return;
      const int hi = next_byte(st, &st->table);
      if (hi < 0) return;
      st->indirect = SimpleHdma_GetPtr((uint32_t)st->ind_bank << 16 | (uint32_t)hi << 8 | (uint32_t)lo);
    }
  }
  const int mode = st->mode & 7;
  const int len = kUnitLength[mode] ? kUnitLength[mode] : 1;
  const uint8_t saved_src = g_ppu_wlog_src;
  g_ppu_wlog_src = 2;
  for (int i = 0; i < len; i++) {
    const int v = next_byte(st, indirect ? &st->indirect : &st->table);
    if (v < 0) break;
    ppu_write(g_ppu, (uint8_t)(st->b_adr + kUnitOffsets[mode][i]), (uint8_t)v);
  }
  g_ppu_wlog_src = saved_src;
  st->counter--;
}

void snes_generic_frame_driver_draw_ppu_frame(void) {
  if (!g_snes || !g_ppu || !g_snes->dma) return;
  DmaChargeScope charge;  // the replayed IRQ handlers may start DMAs
  dma_startDma(g_snes->dma, g_corvane_last_hdmaen, true);
  SimpleHdmaState ch[8];
  for (int i = 0; i < 8; i++) SimpleHdma_Init(&ch[i], i);
  auto irq_line = []() -> int {
    return g_snes->timing.vIrqEnabled ? (int)g_snes->timing.vTimer : -1;
  };
  int irq = interp_bridge_cpu_stopped() ? -1 : irq_line();
  for (int line = 0; line <= 224; line++) {
    if (line == irq) {
      g_snes->timing.timeUp = 1;
      cpu_push_interrupt_frame_at(s_resume_pc);
      s_resume_pc = run_handler(kIrqVector, 0, s_resume_pc);
      g_snes->timing.timeUp = 0;
      irq = interp_bridge_cpu_stopped() ? -1 : irq_line();
      if (irq == line) irq = -1;  // one delivery per line
    }
    ppu_runLine(g_ppu, line);
    // The line's horizontal blank: what HDMA transfers there shows from the
    // next line on (line 0 draws nothing, so line 1 shows the first unit).
    for (int i = 0; i < 8; i++) SimpleHdma_DoLine(&ch[i]);
  }
}

// ---- Beam driver.

void snes_beam_frame_driver_reset(void) {
  s_beam_resume_pc = 0;
  s_beam_last_good_pc = 0;
  s_wai_halted = 0;
}

const RtlGameInfo* snes_beam_frame_driver_game_info(const char* variant_id) {
  memset(&s_beam_info, 0, sizeof s_beam_info);
  if (variant_id && *variant_id) {
    strncpy(s_beam_title, variant_id, sizeof s_beam_title - 1);
    s_beam_title[sizeof s_beam_title - 1] = 0;
  }
  s_beam_info.title = s_beam_title;
  s_beam_info.run_frame = snes_beam_frame_driver_run_frame;
  s_beam_info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  s_beam_info.save_prefix = "save";
  s_beam_info.session_reset = snes_beam_frame_driver_reset;
  s_beam_info.save_extra = beam_save_extra;
  s_beam_info.load_extra = beam_load_extra;
  s_beam_info.on_state_loaded = on_state_loaded;
  return &s_beam_info;
}
uint32_t snes_beam_frame_driver_resume_pc(void) { return s_beam_resume_pc; }

void snes_beam_frame_driver_run_frame(void) {
  if (!g_snes || !g_cpu) return;
  Snes* snes = g_snes;
  DmaChargeScope charge;
  const uint64_t deadline = nmi_deadline(snes);
  if (s_beam_resume_pc != 0 && !snes_frame_driver_recover_resume(&s_beam_resume_pc, &s_beam_last_good_pc))
    s_wai_halted = 0;
  const bool first = s_beam_resume_pc == 0;
  if (first) {
    s_beam_resume_pc = read_vector(kResetVector);
  } else if (g_ppu) {
    ppu_checkOverscan(g_ppu);
    ppu_handleVblank(g_ppu);
  }
  snes_set_hdma_beam_enabled(snes, false);
  snes_set_raster_irq_beam_enabled(true);
  if (g_ppu) ppu_rasterBegin(g_ppu);
  if (!first && snes->timing.nmiEnabled && !interp_bridge_cpu_stopped()) {
    snes->timing.nmiInProgress = 1;
    s_wai_halted = 0;
    beam_run_interrupt(kNmiVector, deadline);
    snes->timing.nmiInProgress = 0;
  }
  // A CPU stopped by STP runs nothing: the frame's time just passes.
  for (int pass = 0; pass < 1024 && g_cpu->master_clock < deadline && !interp_bridge_cpu_stopped(); pass++) {
    bool pending = snes_frame_driver_irq_line();
    if (s_wai_halted && pending) s_wai_halted = 0;
    if (!s_wai_halted && !(!g_cpu->flag_i && pending)) {
      s_beam_resume_pc = run_slice(s_beam_resume_pc, deadline);
      if (interp_bridge_lle_took_wai()) s_wai_halted = 1;
    }
    if (g_cpu->master_clock >= deadline || interp_bridge_cpu_stopped()) break;
    pending = snes_frame_driver_irq_line();
    if (!g_cpu->flag_i && pending) {
      s_wai_halted = 0;
      beam_run_interrupt(kIrqVector, deadline);
    } else {
      wait_for_next_event(snes, deadline);
    }
  }
  finish_frame(snes, deadline);
}

void snes_beam_frame_driver_draw_ppu_frame_observed(SnesBeamLineObserver observer, void* user) {
  if (!g_snes || !g_ppu || !g_snes->dma) return;
  Dma* dma = g_snes->dma;
  snes_set_hdma_beam_enabled(g_snes, false);
  ppu_rasterRenderBegin(g_ppu);
  dma_initHdma(dma);
  // The game's drawing primes line 1 with the first unit and then transfers
  // it again after the line, which shows every table one line late; other
  // programs get the console's order, where the unit transferred in the
  // horizontal blank of line L - 1 is what line L shows.
  const bool game_order = rtl_rom_is_game();
  if (game_order) dma_primeHdmaFirstLine(dma);
  for (int line = 1; line <= 224; line++) {
    ppu_rasterApplyLine(g_ppu, line - 1);
    uint8_t hdmaen;
    if (ppu_rasterTakeHdmaen(&hdmaen)) dma_startDma(dma, hdmaen, true);
    if (!game_order) dma_doHdma(dma);
    // Line 0 draws nothing but starts the frame: time/range over cleared, the
    // interlace field toggled, the mosaic start and table set.
    if (line == 1) ppu_runLine(g_ppu, 0);
    ppu_runLine(g_ppu, line);
    if (observer) observer(g_ppu, line, user);
    if (game_order) dma_doHdma(dma);
  }
  ppu_rasterRenderEnd(g_ppu);
}

void snes_beam_frame_driver_draw_ppu_frame(void) { snes_beam_frame_driver_draw_ppu_frame_observed(nullptr, nullptr); }

}  // extern "C"
