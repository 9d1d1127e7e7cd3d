// The machine object, the beam and the CPU bus decode.
#include "snes/snes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "runtime/apu_sync.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/sdd1.h"

extern "C" {

Snes* g_snes = nullptr;
uint8_t g_corvane_last_hdmaen = 0;

}  // extern "C"

namespace {

uint8_t s_raster_irq_beam_off = 0;
int s_beam_hold = 0;
SnesMasterClockChargeHook s_master_clock_charge_hook = nullptr;
SnesWramWriteLogHook s_wram_write_log_hook = nullptr;
uint64_t s_catchup_calls = 0;
uint64_t s_catchup_cycles_total = 0;

// CORVANE_REG_TRACE, read once: set, non-empty and not starting with '0'.
int s_reg_trace = -1;
int s_trace_4200_lines = 0;
int s_trace_420b_writes = 0;

bool reg_trace_on() {
  if (s_reg_trace < 0) {
    const char* v = getenv("CORVANE_REG_TRACE");
    s_reg_trace = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return s_reg_trace != 0;
}

inline void wram_store(Snes* snes, uint32_t offset, uint8_t value, const char* tag) {
  offset &= 0x1FFFF;
  uint8_t old = snes->wram[offset];
  snes->wram[offset] = value;
  if (s_wram_write_log_hook) s_wram_write_log_hook(offset, value, tag);
  debug_on_wram_write_byte(offset, old, value);
}

// The B bus by its low byte; full_addr is what the APU port observers see.
uint8_t read_bbus(Snes* snes, uint8_t low, uint32_t full_addr) {
  if (low < 0x40) return g_ppu ? (uint8_t)ppu_read(g_ppu, low) : 0;
  if (low < 0x80) {
    int port = low & 3;
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    uint8_t value = snes->apu ? apu_outPort(snes->apu, port) : 0;
    value = rtl_apu_port_observers_read(full_addr, value);
    audio_trace_on_cpu_port_read(port, value);
    RtlApuUnlock();
    return value;
  }
  if (low == 0x80) {
    uint8_t value = snes->wram[snes->ramAdr & 0x1FFFF];
    snes->ramAdr = (snes->ramAdr + 1) & 0x1FFFF;
    return value;
  }
  return 0;
}

uint32_t dma_channel_bytes(const DmaChannel& ch) { return ch.size ? ch.size : 0x10000u; }

uint8_t dma_channel_dmap(const DmaChannel& ch) {
  return (uint8_t)((ch.mode & 7) | (ch.fixed & 1) << 3 | (ch.dec & 1) << 4 | (ch.unusedBit & 1) << 5 |
                   (ch.indirect & 1) << 6 | (ch.fromB & 1) << 7);
}

// Set while a general DMA runs inside its $420B write.
bool s_general_dma_running = false;

// Clocks from the beam at (dot, line) to the next point where HDMA takes its
// channels: a visible line's transfer at the start of its horizontal blank
// (*point_line = that line) or the frame's set-up when line 261 ends (-1).
uint32_t clocks_to_hdma_point(uint32_t dot, uint32_t line, int* point_line) {
  if (line <= kSnesLastVisibleLine && dot < kSnesHblankDot) {
    *point_line = (int)line;
    return kSnesHblankDot - dot;
  }
  if (line < kSnesLastVisibleLine) {
    *point_line = (int)line + 1;
    return kSnesDotsPerLine - dot + kSnesHblankDot;
  }
  *point_line = -1;
  return (kSnesLinesPerFrame - line) * kSnesDotsPerLine - dot;
}

// The DRAM refresh: 40 clocks of every line, from dot 538, in which the bus
// is the memory's and a general DMA moves nothing.
constexpr uint32_t kRefreshDot = 538;
constexpr uint32_t kRefreshClocks = 40;
constexpr uint32_t kDmaClocksPerLine = kSnesDotsPerLine - kRefreshClocks;

// A general DMA's own clocks (the beam's less the refresh) in the first span
// beam clocks from dot.
uint64_t dma_work_in(uint32_t dot, uint64_t span) {
  // From dot 0 of a line: the clocks before the refresh, then after it.
  auto from_line_start = [](uint64_t clocks) -> uint64_t {
    const uint64_t lines = clocks / kSnesDotsPerLine, rest = clocks % kSnesDotsPerLine;
    uint64_t work = lines * kDmaClocksPerLine;
    if (rest <= kRefreshDot) work += rest;
    else if (rest <= kRefreshDot + kRefreshClocks) work += kRefreshDot;
    else work += rest - kRefreshClocks;
    return work;
  };
  // As if the line had started at dot 0, less what lies before dot.
  return from_line_start(dot + span) - from_line_start(dot);
}

// The beam clocks from dot that hold work clocks of a general DMA: the
// refresh windows on the way are added, and the span ends with the last of
// them (not inside the refresh that may follow).
uint64_t dma_beam_for(uint32_t dot, uint64_t work) {
  if (work == 0) return 0;
  // The line-start form of the position dot + span whose work before it,
  // counted from dot 0, is work_before + work.
  uint64_t before = dma_work_in(0, dot);
  const uint64_t target = before + work;
  const uint64_t lines = (target - 1) / kDmaClocksPerLine, rest = target - lines * kDmaClocksPerLine;
  const uint64_t end = lines * kSnesDotsPerLine + (rest <= kRefreshDot ? rest : rest + kRefreshClocks);
  return end - dot;
}

// The time a general DMA spends, as the beam sees it. Without a charge hook
// the beam runs on (HDMA, IRQs and line changes happen on the way; an IRQ
// coming due is raised but waits for the DMA, which halts the CPU) and the
// master clock counts what it ran; with one the beam stays, its position is
// projected, and the hook is charged the whole time at the end.
struct DmaTime {
  Snes* snes;
  bool hooked;
  uint32_t dot, line;
  uint64_t charged;

  void pass(uint64_t clocks) {
    charged += clocks;
    if (hooked) {
      const uint64_t at = ((uint64_t)line * kSnesDotsPerLine + dot + clocks) % kSnesClocksPerFrame;
      line = (uint32_t)(at / kSnesDotsPerLine);
      dot = (uint32_t)(at % kSnesDotsPerLine);
      return;
    }
    while (clocks > 0) {
      const uint32_t ask = clocks > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)clocks;
      const uint32_t run = snes_advance_beam(snes, ask, true);
      snes->masterClock += run;
      clocks -= run;
      if (run == 0) break;  // cannot happen: the beam always moves
    }
    dot = snes->timing.dot;
    line = snes->timing.line;
  }
};

// The armed channels of a general DMA one after another, interleaved with the
// beam: 12 clocks of set-up, then for each channel 8 clocks and 8 a byte, the
// DRAM refresh of each line pausing it. At each HDMA point on the way the
// bytes due before it are moved and HDMA takes its channels, which stops
// their DMA (pending or running) where it got. Between points the beam moves
// first and the bytes follow, so a transfer that meets no point moves its
// bytes with the beam at its end.
void run_general_dma(Snes* snes, Dma* dma) {
  DmaTime time{snes, s_master_clock_charge_hook != nullptr, 0, 0, 0};
  time.dot = snes->timing.dot < kSnesDotsPerLine ? snes->timing.dot : kSnesDotsPerLine - 1;
  time.line = snes->timing.line < kSnesLinesPerFrame ? snes->timing.line : kSnesLinesPerFrame - 1;
  // The slot being run: channel c (-1 for the set-up), its length in clocks,
  // the clocks run into it, its byte count and the bytes moved.
  int c = -1;
  uint32_t len = 12, into = 0, total = 0, moved = 0;
  // Where HDMA tables start this frame, for a beam that leaves HDMA to the
  // drawing: the addresses as the write finds them, before the transfer
  // moves them (a program rarely rewrites an HDMA channel's address mid-frame).
  uint16_t tables[8];
  for (int k = 0; k < 8; k++) tables[k] = dma->channel[k].aAdr;
  auto next_channel = [&] {
    for (c++; c < 8 && !dma->channel[c].dmaActive; c++) {
    }
    if (c < 8) {
      total = dma_channel_bytes(dma->channel[c]);
      len = 8 + 8 * total;
      into = moved = 0;
    }
  };
  while (c < 8) {
    int point_line;
    const uint32_t to_point = clocks_to_hdma_point(time.dot, time.line, &point_line);
    struct {
      int channel;
      uint32_t bytes;
    } due[9];
    int n_due = 0;
    // The DMA's own clocks up to the point.
    const uint64_t work = dma_work_in(time.dot, to_point);
    uint64_t budget = work;
    bool at_point = false;
    while (c < 8) {
      const uint32_t rest = len - into;
      if (rest <= budget) {
        budget -= rest;
        if (c >= 0) due[n_due++] = {c, total - moved};
        next_channel();
        continue;
      }
      into += (uint32_t)budget;
      budget = 0;
      if (c >= 0) {
        const uint32_t done = into >= 8 ? (into - 8) / 8 : 0;
        due[n_due++] = {c, done - moved};
        moved = done;
      }
      at_point = true;
      break;
    }
    time.pass(at_point ? to_point - 1 : dma_beam_for(time.dot, work - budget));
    for (int i = 0; i < n_due; i++) dma_general_transfer(dma, due[i].channel, due[i].bytes);
    if (!at_point) break;
    for (int k = c < 0 ? 0 : c; k < 8; k++) {
      if (dma->channel[k].dmaActive && dma_hdma_takes_channel(dma, k, point_line, tables[k]))
        dma_general_preempt(dma, k, k == c ? moved : 0);
    }
    time.pass(1);  // the beam reaches the point (and runs HDMA there when it runs HDMA at all)
    if (c >= 0 && !dma->channel[c].dmaActive) next_channel();
  }
  dma->dmaBusy = 0;
  dma->dmaTimer = 0;
  if (time.hooked) s_master_clock_charge_hook(snes, time.charged);
}

void write_mdmaen(Snes* snes, uint8_t value) {
  Dma* dma = snes->dma;
  // The transfer itself cannot reach $420B (the controller does not drive its
  // own registers), but nothing reached from inside it (a hook, a coprocessor)
  // may start another one either: each level would nest one call deeper.
  if (s_general_dma_running) return;
  if (reg_trace_on() && value && s_trace_420b_writes < 30) {
    for (int n = 0; n < 8 && dma; n++) {
      if (!(value & (1 << n))) continue;
      const DmaChannel& ch = dma->channel[n];
      fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", n, ch.bAdr, ch.aBank, ch.aAdr,
              ch.size);
    }
    s_trace_420b_writes++;
  }
  for (int n = 0; n < 8 && dma; n++) {
    if (!(value & (1 << n))) continue;
    const DmaChannel& ch = dma->channel[n];
    ppudma_record_dma(n, dma_channel_dmap(ch), ch.bAdr, ch.aBank, ch.aAdr, ch.size);
  }
  if (!dma) {
    if (s_master_clock_charge_hook) s_master_clock_charge_hook(snes, 12);
    else snes->masterClock += snes_advance_beam(snes, 12, true);
    return;
  }
  s_general_dma_running = true;
  dma_startDma(dma, value, false);
  run_general_dma(snes, dma);
  s_general_dma_running = false;
}

}  // namespace

extern "C" {

Snes* snes_init(uint8_t* wram) {
  Snes* snes = (Snes*)calloc(1, sizeof(Snes));
  if (!snes) return nullptr;
  snes->wram = wram;
  snes->cpu = cpu_init();
  snes->apu = apu_init();
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init();
  snes->cart = cart_init(snes);
  if (!snes->cpu || !snes->apu || !snes->dma || !snes->ppu || !snes->cart) {
    fprintf(stderr, "[snes] out of memory creating the machine\n");
    snes_free(snes);
    return nullptr;
  }
  return snes;
}

void snes_free(Snes* snes) {
  if (!snes) return;
  // Globals that point into this machine would dangle.
  if (g_snes == snes) g_snes = nullptr;
  if (g_ppu && g_ppu == snes->ppu) g_ppu = nullptr;
  if (snes->cpu) cpu_free(snes->cpu);
  if (snes->apu) apu_free(snes->apu);
  if (snes->dma) dma_free(snes->dma);
  if (snes->ppu) ppu_free(snes->ppu);
  if (snes->cart) cart_free(snes->cart);
  free(snes);
}

void snes_reset(Snes* snes, int clear_wram) {
  if (!snes) return;
  cart_reset(snes->cart);
  cpu_reset(snes->cpu);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  ppu_rasterReset();
  // HDMAEN's shadow follows the controller, which the reset left with no
  // channel enabled; a drawing that re-applies it must not bring back the
  // channels of a session before.
  g_corvane_last_hdmaen = 0;
  if (clear_wram && snes->wram) memset(snes->wram, 0, kSnesWramSize);
  SnesTiming* t = &snes->timing;
  snes->ramAdr = 0;
  t->dot = 0;
  t->line = 0;
  t->apuCyclesOwed = 0;
  t->hIrqEnabled = t->vIrqEnabled = t->nmiEnabled = 0;
  t->hTimer = 0x1FF;
  t->vTimer = 0x1FF;
  t->nmiInProgress = 0;
  t->timeUp = 0;
  snes->nmiFlag = 0;
  t->inVblank = 0;
  t->autoJoyEnabled = 0;
  t->autoJoyBusy = 0;
  snes->strobeLatch = 0;
  snes->serialCount1 = snes->serialCount2 = 0;
  snes->latchedWord1 = snes->latchedWord2 = 0;
  joypad_reset_state();
  t->ppuLatch4201 = 0;
  t->multiplyA = 0xFF;
  t->multiplyResult = 0xFE01;
  t->divideA = 0xFFFF;
  t->divideResult = 0x0101;
}

uint8_t snes_read(Snes* snes, uint32_t addr) {
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t offset = (uint16_t)addr;
  if ((bank & 0xFE) == 0x7E) return snes->wram[addr & 0x1FFFF];
  if (bank & 0x40) return cart_read(snes->cart, bank, offset);
  if (offset < 0x2000) return snes->wram[offset];
  if ((offset & 0xFF00) == 0x2100) return read_bbus(snes, (uint8_t)offset, addr);
  if (offset == 0x4016 || offset == 0x4017 || (offset >= 0x4200 && offset <= 0x421F)) return snes_readReg(snes, offset);
  if (offset >= 0x4300 && offset <= 0x437F) return dma_read(snes->dma, offset);
  return cart_read(snes->cart, bank, offset);
}

void snes_write(Snes* snes, uint32_t addr, uint8_t value) {
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t offset = (uint16_t)addr;
  if ((bank & 0xFE) == 0x7E) {
    wram_store(snes, addr & 0x1FFFF, value, "snes_write");
  } else if (!(bank & 0x40)) {
    if (offset < 0x2000) {
      wram_store(snes, offset, value, "snes_write_mirror");
    } else if ((offset & 0xFF00) == 0x2100) {
      snes_writeBBus(snes, (uint8_t)offset, value);
    } else if (offset >= 0x4200 && offset <= 0x421F) {
      snes_writeReg(snes, offset, value);
    } else if (offset == 0x4016) {
      joypad_write_strobe(snes, value);
    } else if (offset >= 0x4300 && offset <= 0x437F) {
      dma_write(snes->dma, offset, value);
      Cart* cart = snes->cart;
      if (cart && cart->type == kCartSdd1 && cart->sdd1) sdd1_dma_channel_write(cart->sdd1, offset, value);
    }
  }
  cart_write(snes->cart, bank, offset, value);
}

uint8_t snes_readBBus(Snes* snes, uint8_t low) { return read_bbus(snes, low, 0x2100u | low); }

void snes_writeBBus(Snes* snes, uint8_t low, uint8_t value) {
  if (low < 0x40) {
    if (g_ppu) ppu_write(g_ppu, low, value);
  } else if (low < 0x80) {
    RtlApuWrite(0x2100u | low, value);
  } else if (low == 0x80) {
    wram_store(snes, snes->ramAdr, value, "wmdata");
    snes->ramAdr = (snes->ramAdr + 1) & 0x1FFFF;
  } else if (low == 0x81) {
    snes->ramAdr = (snes->ramAdr & 0x1FF00) | value;
  } else if (low == 0x82) {
    snes->ramAdr = (snes->ramAdr & 0x100FF) | (uint32_t)value << 8;
  } else if (low == 0x83) {
    snes->ramAdr = (snes->ramAdr & 0x0FFFF) | (uint32_t)(value & 1) << 16;
  }
}

uint8_t snes_readReg(Snes* snes, uint16_t addr) { return snes_read_reg_open_bus(snes, addr, 0); }

uint8_t snes_read_reg_open_bus(Snes* snes, uint16_t addr, uint8_t open_bus) {
  SnesTiming* t = &snes->timing;
  switch (addr) {
    case 0x4016:
      return (uint8_t)(joypad_read_port(snes, 0) | (open_bus & 0xFC));
    case 0x4017:
      // Bits 2-4 of the second port are tied high.
      return (uint8_t)(joypad_read_port(snes, 1) | 0x1C | (open_bus & 0xE0));
    case 0x4210: {
      uint8_t v = snes->nmiFlag ? 0x82 : (uint8_t)(((t->nmiInProgress & 1) << 7) | 2);
      snes->nmiFlag = 0;
      t->nmiInProgress = 0;
      return (uint8_t)(v | (open_bus & 0x70));
    }
    case 0x4211: {
      uint8_t v = (uint8_t)((t->timeUp & 1) << 7);
      t->timeUp = 0;
      return (uint8_t)(v | (open_bus & 0x7F));
    }
    case 0x4212: {
      // Polling loops spin on this register; each read moves the beam so the
      // loop can see vblank or hblank arrive. Not counted on the master clock.
      if (!g_interp_apu_driving) snes_advance_beam(snes, 64, false);
      uint8_t v = open_bus & 0x3E;
      if (t->autoJoyBusy) v |= 0x01;
      if (t->dot >= kSnesHblankDot) v |= 0x40;
      if (t->inVblank || t->line >= 225) v |= 0x80;
      return v;
    }
    case 0x4213:
      return joypad_read_iobit();
    case 0x4214:
      return (uint8_t)t->divideResult;
    case 0x4215:
      return (uint8_t)(t->divideResult >> 8);
    case 0x4216:
      return (uint8_t)t->multiplyResult;
    case 0x4217:
      return (uint8_t)(t->multiplyResult >> 8);
    default:
      if (addr >= 0x4218 && addr <= 0x421F) return joypad_auto_read_reg_addr(snes, addr);
      return open_bus;  // the write-only registers drive nothing
  }
}

void snes_writeReg(Snes* snes, uint16_t addr, uint8_t value) {
  SnesTiming* t = &snes->timing;
  switch (addr) {
    case 0x4016:
      joypad_write_strobe(snes, value);
      break;
    case 0x4200:
      t->autoJoyEnabled = value & 1;
      if (!t->autoJoyEnabled) t->autoJoyBusy = 0;
      t->hIrqEnabled = (value >> 4) & 1;
      t->vIrqEnabled = (value >> 5) & 1;
      t->nmiEnabled = (value >> 7) & 1;
      if (!t->hIrqEnabled && !t->vIrqEnabled) t->timeUp = 0;
      if (reg_trace_on() && s_trace_4200_lines < 20) {
        s_trace_4200_lines++;
        fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, t->nmiEnabled,
                t->hIrqEnabled, t->vIrqEnabled, t->autoJoyEnabled);
      }
      break;
    case 0x4201:
      // A falling edge of bit 7 latches the PPU's H/V counters.
      if (!(value & 0x80) && t->ppuLatch4201 && g_ppu) ppu_read(g_ppu, 0x37);
      t->ppuLatch4201 = (value >> 7) & 1;
      joypad_write_iobit(snes, value);
      break;
    case 0x4202:
      t->multiplyA = value;
      break;
    case 0x4203:
      t->multiplyResult = (uint16_t)(t->multiplyA * value);
      // The multiplier shifts through the quotient register, which is left
      // holding it (high byte 0), as programs that read RDDIV after a
      // multiply see on the console.
      t->divideResult = value;
      break;
    case 0x4204:
      t->divideA = (uint16_t)((t->divideA & 0xFF00) | value);
      break;
    case 0x4205:
      t->divideA = (uint16_t)((t->divideA & 0x00FF) | value << 8);
      break;
    case 0x4206:
      if (value == 0) {
        t->divideResult = 0xFFFF;
        t->multiplyResult = t->divideA;
      } else {
        t->divideResult = (uint16_t)(t->divideA / value);
        t->multiplyResult = (uint16_t)(t->divideA % value);
      }
      break;
    case 0x4207:
      t->hTimer = (uint16_t)((t->hTimer & 0x100) | value);
      break;
    case 0x4208:
      t->hTimer = (uint16_t)((t->hTimer & 0x0FF) | (value & 1) << 8);
      break;
    case 0x4209:
      t->vTimer = (uint16_t)((t->vTimer & 0x100) | value);
      if (t->vIrqEnabled && t->line < 225 && t->vTimer < t->line) {
        t->vtimeLateWrites++;
        t->vtimeLateValue = t->vTimer;
        t->vtimeLateLine = t->line;
      }
      break;
    case 0x420A:
      t->vTimer = (uint16_t)((t->vTimer & 0x0FF) | (value & 1) << 8);
      break;
    case 0x420B:
      write_mdmaen(snes, value);
      break;
    case 0x420C:
      g_corvane_last_hdmaen = value;
      ppu_wlog_note_reg(0x420C, value);
      ppu_rasterRecord(0x420C, t->line, value);
      if (snes->dma) dma_startDma(snes->dma, value, true);
      break;
    default:
      break;
  }
}

uint32_t snes_advance_beam(Snes* snes, uint32_t clocks, bool hdma_and_irq) {
  SnesTiming* t = &snes->timing;
  // The stream loader keeps dot and line in range; clamp anyway so a bad
  // value can never produce a negative step or a line that never wraps.
  uint32_t dot = t->dot < kSnesDotsPerLine ? t->dot : kSnesDotsPerLine - 1;
  uint32_t line = t->line < kSnesLinesPerFrame ? t->line : kSnesLinesPerFrame - 1;
  uint32_t run = 0;
  uint32_t remaining = clocks;
  bool irq_test = hdma_and_irq && !s_raster_irq_beam_off && (t->hIrqEnabled || t->vIrqEnabled);
  while (remaining > 0) {
    uint32_t end = (hdma_and_irq && line <= kSnesLastVisibleLine && dot < kSnesHblankDot) ? kSnesHblankDot
                                                                                           : kSnesDotsPerLine;
    uint32_t step = end - dot;
    if (step > remaining) step = remaining;
    uint32_t start = dot;

    if (t->autoJoyEnabled && line == 225 && dot == 0) {
      t->dot = 0;
      t->line = 225;
      t->autoJoyBusy = kSnesAutoJoypadClocks;
      joypad_auto_read(snes);
    }
    t->autoJoyBusy = t->autoJoyBusy > step ? (uint16_t)(t->autoJoyBusy - step) : 0;

    if (irq_test) {
      uint32_t m = t->hIrqEnabled ? (uint32_t)t->hTimer * 4 : 0;
      bool line_ok = !t->vIrqEnabled || line == t->vTimer;
      if (line_ok && m < kSnesDotsPerLine) {
        uint32_t key = m | line << 16;
        if (!t->irqRaisedThisFrame && m < start && key != t->irqLateKey) {
          t->irqLateCount++;
          t->irqLateKey = key;
          t->irqLateLine = (uint16_t)line;
          t->irqLateDistance = (uint16_t)(start - m);
        }
        if (m >= start && m < start + step) {
          t->timeUp = 1;
          t->irqCount++;
          t->irqRaisedThisFrame = 1;
          run += m - start + 1;
          dot = m + 1;
          break;
        }
      }
    }

    dot += step;
    run += step;
    remaining -= step;
    if (hdma_and_irq && !t->hdmaOffBeam && line <= kSnesLastVisibleLine && dot == kSnesHblankDot) {
      // Store the beam first: HDMA reaches the bus, which may look at it.
      t->dot = (uint16_t)dot;
      t->line = (uint16_t)line;
      dma_doHdma(snes->dma);
    } else if (dot >= kSnesDotsPerLine) {
      if (line == kSnesLastVisibleLine) {
        snes->nmiFlag = 1;
        t->dot = 0;
        t->line = 225;
        t->inVblank = 1;
        ppu_rasterFieldBoundary();
        line = 225;
      } else if (line < kSnesLinesPerFrame - 1) {
        line++;
      } else {
        snes->nmiFlag = 0;
        if (hdma_and_irq && !t->hdmaOffBeam) dma_initHdma(snes->dma);
        if (hdma_and_irq && (t->hIrqEnabled || t->vIrqEnabled) && !t->irqRaisedThisFrame) {
          t->irqMissedFrames++;
          t->irqMissedVtime = t->vTimer;
        }
        t->irqRaisedThisFrame = 0;
        line = 0;
      }
      dot = 0;
    }
  }
  t->dot = (uint16_t)dot;
  t->line = (uint16_t)line;
  t->inVblank = line > kSnesLastVisibleLine;
  return run;
}

uint32_t snes_advance_master_cycles(Snes* snes, uint32_t clocks) {
  uint32_t run = snes_advance_beam(snes, clocks, true);
  snes->masterClock += run;
  return run;
}

namespace {

// snes_advance_beam(snes, clocks, true) when the step stays inside one
// segment of the line (before the horizontal blank of a visible line, or
// before the line's end) and meets no event on its way: no auto-joypad start,
// no IRQ point to raise or note as passed. Answers false, having changed
// nothing, when the full walk is needed. The interpreter syncs the beam after
// every instruction, and nearly every such step is of this kind.
inline bool advance_beam_within_segment(Snes* snes, uint32_t clocks) {
  SnesTiming* t = &snes->timing;
  const uint32_t dot = t->dot, line = t->line;
  if (dot >= kSnesDotsPerLine || line >= kSnesLinesPerFrame) return false;
  const uint32_t end = (line <= kSnesLastVisibleLine && dot < kSnesHblankDot) ? kSnesHblankDot : kSnesDotsPerLine;
  if (clocks >= end - dot) return false;
  if (t->autoJoyEnabled && line == 225 && dot == 0) return false;
  if (!s_raster_irq_beam_off && (t->hIrqEnabled || t->vIrqEnabled)) {
    const uint32_t m = t->hIrqEnabled ? (uint32_t)t->hTimer * 4 : 0;
    const bool line_ok = !t->vIrqEnabled || line == t->vTimer;
    if (line_ok && m < kSnesDotsPerLine) {
      if (!t->irqRaisedThisFrame && m < dot && (m | line << 16) != t->irqLateKey) return false;
      if (m >= dot && m < dot + clocks) return false;
    }
  }
  t->autoJoyBusy = t->autoJoyBusy > clocks ? (uint16_t)(t->autoJoyBusy - clocks) : 0;
  t->dot = (uint16_t)(dot + clocks);
  t->inVblank = line > kSnesLastVisibleLine;
  snes->masterClock += clocks;
  return true;
}

}  // namespace

void snes_sync_master_clock(Snes* snes, uint64_t target) {
  if (!snes || s_beam_hold) return;
  if (target < snes->masterClock) {
    snes->masterClock = target;
    return;
  }
  if (target == snes->masterClock) return;
  if (target - snes->masterClock < kSnesDotsPerLine &&
      advance_beam_within_segment(snes, (uint32_t)(target - snes->masterClock)))
    return;
  while (snes->masterClock < target) {
    uint64_t diff = target - snes->masterClock;
    uint32_t piece = diff > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)diff;
    uint32_t run = snes_advance_beam(snes, piece, true);
    snes->masterClock += run;
    if (run < piece) break;  // an IRQ was raised
  }
}

void snes_beam_hold(int on) { s_beam_hold = on; }

uint32_t snes_master_clocks_until_line(const Snes* snes, int line) {
  if (!snes || line < 0 || line >= kSnesLinesPerFrame) return 0;
  const SnesTiming* t = &snes->timing;
  if (t->line == line && t->dot == 0) return 0;
  int64_t lines = line - (int)t->line;
  if (lines <= 0) lines += kSnesLinesPerFrame;
  int64_t clocks = lines * kSnesDotsPerLine - t->dot;
  return clocks > 0 ? (uint32_t)clocks : 0;
}

uint32_t snes_master_clocks_until_irq(const Snes* snes) {
  if (!snes) return 0;
  const SnesTiming* t = &snes->timing;
  if (t->timeUp || (!t->hIrqEnabled && !t->vIrqEnabled)) return 0;
  // HTIME only matters with the H-IRQ on; a V-only IRQ matches at dot 0.
  if (t->hIrqEnabled && t->hTimer > 340) return 0;
  if (t->vIrqEnabled && t->vTimer > 261) return 0;
  int64_t m = t->hIrqEnabled ? (int64_t)t->hTimer * 4 : 0;
  int64_t dot = t->dot;
  if (!t->vIrqEnabled) return (uint32_t)(dot < m ? m - dot : m - dot + kSnesDotsPerLine);
  int64_t lines;
  if (t->vTimer > t->line) lines = t->vTimer - t->line;
  else if (t->vTimer < t->line) lines = (int64_t)t->vTimer - t->line + kSnesLinesPerFrame;
  else lines = dot < m ? 0 : kSnesLinesPerFrame;
  int64_t r = lines * kSnesDotsPerLine + m - dot;
  if (r < 0) return 0;
  return r > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)r;
}

bool snes_next_irq_master(const Snes* snes, uint64_t now, uint64_t* out) {
  if (!snes || !out) return false;
  const SnesTiming* t = &snes->timing;
  if (!t->hIrqEnabled && !t->vIrqEnabled) return false;
  if (t->hIrqEnabled && t->hTimer > 340) return false;
  uint64_t m = t->hIrqEnabled ? (uint64_t)t->hTimer * 4 : 0;
  uint64_t dot = t->dot;
  if (!t->vIrqEnabled) {
    *out = dot <= m ? now + m - dot : now + (kSnesDotsPerLine - dot) + m;
    return true;
  }
  if (t->line == t->vTimer && dot <= m) {
    *out = now + m - dot;
    return true;
  }
  uint64_t acc = dot < kSnesDotsPerLine ? kSnesDotsPerLine - dot : 0;
  uint32_t l = t->line >= kSnesLinesPerFrame - 1 ? 0 : t->line + 1u;
  for (int i = 0; i < kSnesLinesPerFrame; i++) {
    if (l == t->vTimer) {
      *out = now + acc + m;
      return true;
    }
    acc += kSnesDotsPerLine;
    l = l >= kSnesLinesPerFrame - 1 ? 0 : l + 1;
  }
  return false;
}

void snes_set_hdma_beam_enabled(Snes* snes, bool on) {
  if (snes) snes->timing.hdmaOffBeam = on ? 0 : 1;
}

void snes_set_raster_irq_beam_enabled(bool on) { s_raster_irq_beam_off = on ? 0 : 1; }

void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn) { s_master_clock_charge_hook = fn; }
SnesMasterClockChargeHook snes_get_master_clock_charge_hook(void) { return s_master_clock_charge_hook; }

void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn) { s_wram_write_log_hook = fn; }

void snes_catchupApu(Snes* snes) {
  SnesTiming* t = &snes->timing;
  double owed = t->apuCyclesOwed;
  if (!(owed > 0)) owed = 0;  // also catches NaN
  if (owed > 10000) owed = 10000;
  t->apuCyclesOwed = owed;
  int n = (int)owed;
  audio_trace_set_producer(1);
  if (n > 0) apu_run_cycles(snes->apu, (uint64_t)n);
  audio_trace_set_producer(0);
  owed -= n;
  t->apuCyclesOwed = owed > 0 ? owed : 0;
  s_catchup_calls++;
  s_catchup_cycles_total += (uint64_t)n;
}

void snes_catchup_stats(uint64_t* out_calls, uint64_t* out_cycles) {
  if (out_calls) *out_calls = s_catchup_calls;
  if (out_cycles) *out_cycles = s_catchup_cycles_total;
}

uint16_t SwapInputBits(uint16_t word) {
  uint16_t r = 0;
  for (int i = 0; i < 16; i++) r |= (uint16_t)(((word >> i) & 1) << (15 - i));
  return r;
}

}  // extern "C"
