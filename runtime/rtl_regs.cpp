// Register access for generated code and the APU synchronisation behind it.
#include "runtime/rtl_regs.h"

#include <stdio.h>
#include <stdlib.h>

#include "game/host_services.h"
#include "mods/mod_services.h"
#include "net/game/netplay_services.h"
#include "runtime/audio_output.h"
#include "runtime/common_rtl.h"
#include "runtime/interp_bridge.h"
#include "runtime/machine_extras.h"
#include "runtime/runahead.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/ppu/ws_shadow.h"
#include "snes/snes.h"

namespace {

// The two constants form the ratio between the APU's cycles and the master clock: 357,368 clocks
// convert to exactly 17,088 cycles.
constexpr uint64_t kSpcCyclesPerFrame = 17088;
constexpr uint64_t kMasterClocksPerFrame = 357368;
// A port write the queue still refuses after this many cycles run for it is
// applied at once rather than spinning: the queue's stamps lie at most
// APU_MAX_STAMP_LEAD ahead, so this only trips on a state that is already wrong.
constexpr uint64_t kQueueFullRetryLimit = 2 * APU_MAX_STAMP_LEAD + APU_PORT_QUEUE_SIZE;

inline Apu* machine_apu() { return g_snes ? g_snes->apu : nullptr; }
// Prefers the machine's own PPU and falls back to the global one; machine_dma below looks in the
// opposite order.
inline Ppu* machine_ppu() { return g_snes && g_snes->ppu ? g_snes->ppu : g_ppu; }
inline Dma* machine_dma() { return g_dma ? g_dma : (g_snes ? g_snes->dma : nullptr); }
inline Cart* machine_cart() { return g_snes ? g_snes->cart : nullptr; }
inline uint64_t master_clock() { return g_cpu->master_clock; }

inline bool in(uint16_t a, uint16_t lo, uint16_t hi) { return a >= lo && a <= hi; }

// True only for an SA-1 cartridge whose core object exists. The second range overlaps the Super FX
// registers at 0x3000, so the cartridge type decides which chip answers.
inline bool sa1_register(Cart* cart, uint16_t addr) {
  return cart && cart->type == kCartSa1 && cart->sa1 && (in(addr, 0x2200, 0x23FF) || in(addr, 0x3000, 0x37FF));
}

// elapsed x 17,088 / 357,368 over the full product.
inline uint64_t scale_to_spc(uint64_t elapsed) {
  // The product is taken in 128 bits because 64 would overflow past about 1.08e15 clocks. The
  // result rounds down: 1,024 clocks give 48 cycles.
  return (uint64_t)((unsigned __int128)elapsed * kSpcCyclesPerFrame / kMasterClocksPerFrame);
}

// The touch scale of CORVANE_APU_TOUCH_CYCLES (-1 until resolved).
double s_touch_scale = -1.0;
uint32_t s_last_read_cursor = 0;
// Wall time at which the read cursor was last seen to move; 0 until it first does, which counts as
// no consumer.
uint64_t s_consume_ms = 0;
uint64_t s_prev_call_ms = 0;

double touch_scale() {
  if (s_touch_scale < 0) {
    double scale = 1.0;
    const char* v = getenv("CORVANE_APU_TOUCH_CYCLES");
    if (v && v[0]) {
      // The variable is in 256ths, so 512 doubles the rate. Zero, negative, non-numeric and NaN
      // values all fail the test below and fall back to 1.0.
      scale = strtod(v, nullptr) / 256.0;
      if (!(scale > 0)) scale = 1.0;
    }
    s_touch_scale = scale;
  }
  return s_touch_scale;
}

}  // namespace

extern "C" {

uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_last_sync_master = 0;
uint64_t s_apu_boundary_ns = 0;
uint64_t s_apu_boundary_calls = 0;
int g_rtl_speculative_frame = 0;

uint64_t rtl_apu_guest_cycle(void) {
  const uint64_t m = master_clock();
  if (g_extended_frame_timing) {
    // The pair holds a master clock and the APU cycle that belongs to it; a clock before that
    // start yields the base cycle, so the subtraction cannot wrap.
    const uint64_t start = g_apu_frame_clock[0], base = g_apu_frame_clock[1];
    return m >= start ? base + scale_to_spc(m - start) : base;
  }
  uint64_t elapsed = m - g_apu_frame_start_master;  // a clock behind the frame start counts as the frame's end
  // Keeps a late clock from running into the next frame: the scaled part is at most 17,087, so
  // frame 2 spans cycles 34,176 to 51,263.
  if (elapsed > kMasterClocksPerFrame - 1) elapsed = kMasterClocksPerFrame - 1;
  return (uint64_t)snes_frame_counter * kSpcCyclesPerFrame + scale_to_spc(elapsed);
}

// ---------------------------------------------------------------------------
// Register reads and writes.

uint8_t ReadRegOpenBus(uint16_t addr, uint8_t ob) {
  Snes* snes = g_snes;
  Cart* cart = machine_cart();
  // Coprocessor registers are read after the chip has been brought up to the CPU's clock;
  // otherwise the CPU would see its state from an earlier moment.
  if (sa1_register(cart, addr)) {
    cart_sync_coprocessors(cart, master_clock());
    return sa1_cpu_read(cart->sa1, 0, addr, ob);
  }
  if (in(addr, 0x2000, 0x2007)) return msu1_enabled() ? msu1_read(addr) : ob;
  // Reading this address latches the beam position, so the machine's clock is synchronised first.
  // The test must stay ahead of the general 0x2100 range below, which does not synchronise.
  if (addr == 0x2137) {
    if (snes) snes_sync_master_clock(snes, master_clock());
    Ppu* ppu = machine_ppu();
    return ppu ? ppu_read(ppu, 0x37) : ob;
  }
  if (in(addr, 0x3000, 0x32FF) && cart && cart->type == kCartSuperFx) {
    cart_sync_coprocessors(cart, master_clock());
    return cart_read(cart, 0, addr);
  }
  if (in(addr, 0x2140, 0x217F)) return snes ? snes_read(snes, addr) : ob;
  if (in(addr, 0x2100, 0x213F)) {
    Ppu* ppu = machine_ppu();
    return ppu ? ppu_read(ppu, (uint8_t)addr) : ob;
  }
  if (addr == 0x2180) return snes ? snes_readBBus(snes, 0x80) : ob;
  if (addr == 0x4016 || addr == 0x4017 || in(addr, 0x4200, 0x421F))
    return snes ? snes_read_reg_open_bus(snes, addr, ob) : ob;
  if (in(addr, 0x4300, 0x437F)) {
    Dma* dma = machine_dma();
    return dma ? dma_read(dma, addr) : ob;
  }
  if (in(addr, 0x4800, 0x4807) && cart && cart->type == kCartSdd1) {
    cart_sync_coprocessors(cart, master_clock());
    return cart_read(cart, 0, addr);
  }
  // An address no branch claims returns the open-bus value, the byte last left on the bus.
  return ob;
}

uint8_t ReadReg(uint16_t addr) { return ReadRegOpenBus(addr, g_cpu->open_bus); }

uint16_t ReadRegWord(uint16_t addr) {
  uint8_t lo, hi;
  // Both ports are read under one lock after one synchronisation, so the APU cannot change one
  // between the two bytes. The port number wraps: a word at 0x2143 takes ports 3 and 0.
  if (in(addr, 0x2140, 0x217F)) {
    lo = hi = 0;
    Apu* apu = machine_apu();
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    if (apu) {
      lo = apu_outPort(apu, addr & 3);
      hi = apu_outPort(apu, (addr + 1) & 3);
    }
    RtlApuUnlock();
    // Observers see each byte after the lock is released and may replace the value the CPU
    // receives.
    lo = rtl_apu_port_observers_read(addr, lo);
    hi = rtl_apu_port_observers_read((uint32_t)addr + 1, hi);
  } else {
    lo = ReadRegOpenBus(addr, g_cpu->open_bus);
    // The low byte becomes the bus value for the second read, so an unmapped word with 0x21 on the
    // bus reads as 0x2121.
    g_cpu->open_bus = lo;
    hi = ReadRegOpenBus((uint16_t)(addr + 1), lo);
  }
  g_cpu->open_bus = hi;
  return (uint16_t)(lo | hi << 8);
}

void WriteReg(uint16_t addr, uint8_t v) {
  Snes* snes = g_snes;
  // The machine's clock is brought up to the CPU's before the write is routed, so its effect lands
  // at the right moment.
  if (snes) snes_sync_master_clock(snes, master_clock());
  Cart* cart = machine_cart();
  if (sa1_register(cart, addr)) {
    cart_sync_coprocessors(cart, master_clock());
    cart_write(cart, 0, addr, v);
  } else if (in(addr, 0x2000, 0x2007)) {
    if (msu1_enabled()) msu1_write(addr, v);
  } else if (in(addr, 0x3000, 0x32FF) && cart && cart->type == kCartSuperFx) {
    cart_sync_coprocessors(cart, master_clock());
    cart_write(cart, 0, addr, v);
  } else if (in(addr, 0x2140, 0x217F)) {
    // A non-zero answer from the mod filter means the write goes no further and the APU never sees
    // it.
    if (!snes_mod_runtime_filter_apu_write_c(addr, v)) RtlApuWrite(addr, v);
  } else if (in(addr, 0x2100, 0x213F)) {
    Ppu* ppu = machine_ppu();
    if (ppu) ppu_write(ppu, (uint8_t)addr, v);
  } else if (in(addr, 0x2180, 0x2183)) {
    if (snes) snes_writeBBus(snes, (uint8_t)addr, v);
  } else if (addr == 0x4016) {
    // The serial pad strobe, as the machine's own bus handles it.
    if (snes) joypad_write_strobe(snes, v);
  } else if (in(addr, 0x4200, 0x421F)) {
    // These two globals only mirror the last value written; the write still goes on to the machine
    // below.
    if (addr == 0x420D) g_memsel = v & 1;
    if (addr == 0x420C) g_corvane_last_hdmaen = v;
    if (snes) recomp_write_internal_reg(addr, v);
  } else if (in(addr, 0x4300, 0x437F)) {
    Dma* dma = machine_dma();
    if (dma) dma_write(dma, addr, v);
  } else if (in(addr, 0x4800, 0x4807) && cart && cart->type == kCartSdd1) {
    cart_sync_coprocessors(cart, master_clock());
    cart_write(cart, 0, addr, v);
  }
  // Anything else is dropped.
}

void WriteRegWord(uint16_t addr, uint16_t v) {
  const uint8_t lo = (uint8_t)v, hi = (uint8_t)(v >> 8);
  // Word writes to the VRAM data port bypass WriteReg, so the work done for a VRAM write has to be
  // repeated here: the change counter, the translation hook and the widescreen shadow.
  if (addr == 0x2118) {
    Ppu* ppu = machine_ppu();
    if (!ppu) return;
    // A whole VRAM word at the unremapped address; the address steps once.
    uint16_t w = ppu->vramPointer & 0x7FFF;
    ppu->vram[w] = v;
    ppu->vramChanges++;
    // Like every other VRAM data-port write: the translation engine must look
    // at its VRAM patches again after an upload.
    snes_text_xlate_on_vram_write_c(w);
    WsShadowOnVramWrite(w, v);
    ppu->vramPointer = (uint16_t)(ppu->vramPointer + ppu->vramIncrement);
  } else if (in(addr, 0x2140, 0x217F)) {
    // An APU program waiting on the low port then finds the high byte already written when the low
    // one changes.
    WriteReg((uint16_t)(addr + 1), hi);  // the high port first
    WriteReg(addr, lo);
  } else {
    WriteReg(addr, lo);
    WriteReg((uint16_t)(addr + 1), hi);
  }
}

// Shared by WriteReg and direct callers; without a machine the write is dropped, and the read
// below returns 0.
void recomp_write_internal_reg(uint16_t addr, uint8_t value) {
  if (g_snes) snes_writeReg(g_snes, addr, value);
}

uint8_t recomp_read_internal_reg(uint16_t addr) { return g_snes ? snes_readReg(g_snes, addr) : 0; }

// ---------------------------------------------------------------------------
// APU ports.

void RtlApuWrite(uint32_t addr, uint8_t v) {
  // An observer can swallow the write; this is settled before the lock is taken and before the APU
  // is run.
  if (rtl_apu_port_observers_filter(addr, v)) return;
  const uint8_t port = addr & 3;
  Apu* apu = machine_apu();
  if (!apu) return;
  RtlApuLock();
  // Without a valid frame clock the write cannot be stamped with a time. The APU is instead run
  // through the cycles it owes, and the byte is then applied at once.
  if (!g_apu_frame_time_valid) {
    rtl_accumulate_apu_catchup();
    snes_catchupApu(g_snes);
  }
  audio_trace_on_cpu_port_write(port, v);
  if (g_apu_frame_time_valid) {
    // The write is queued for the APU cycle matching the CPU's current clock, so the APU sees it
    // at that point of its own timeline and not as soon as the CPU makes it.
    const uint64_t t = rtl_apu_guest_cycle();
    uint64_t spins = 0;
    // A refused write runs the APU one cycle and tries again, as queued writes that come due make
    // room.
    while (!apu_schedulePortWrite(apu, port, v, t)) {
      if (++spins > kQueueFullRetryLimit) {
        static int s_reported = 0;
        if (!s_reported++) fprintf(stderr, "[apu] port queue never drained; applying the write at once\n");
        apu_writePortNow(apu, port, v);
        break;
      }
      apu_cycle(apu);
    }
  } else {
    apu_writePortNow(apu, port, v);
  }
  RtlApuUnlock();
}

// Expects the APU lock to be held, as ReadRegWord and rtl_apu_pace_check do. With a valid frame
// clock it runs the APU to the CPU's present cycle; otherwise it pays off the owed cycles.
void rtl_sync_apu_to_cpu_locked(void) {
  Apu* apu = machine_apu();
  if (!apu) return;
  if (!g_apu_frame_time_valid) {
    rtl_accumulate_apu_catchup();
    snes_catchupApu(g_snes);
    return;
  }
  audio_trace_set_producer(1);
  const uint64_t before = apu->apuCycles;
  // The last argument bounds the run. Falling short is reported, and the caller carries on with
  // the APU where it stopped.
  const bool reached = apu_runToGuestCycle(apu, rtl_apu_guest_cycle(), 0x100000);
  audio_trace_on_guest_sync(0, apu->apuCycles - before);
  audio_trace_set_producer(0);
  if (!reached) fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void rtl_accumulate_apu_catchup(void) {
  // Returning before the marks move loses nothing: the skipped cycles are part of the delta on the
  // next call that gets through.
  if (g_interp_apu_driving || !g_snes) return;
  const uint64_t delta = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  const double scale = touch_scale();
  // The scaled delta is cut to a whole number and then multiplied by 2/7: at scale 1, 3,500
  // estimated cycles add 1,000 owed APU cycles.
  g_snes->timing.apuCyclesOwed += (double)(uint64_t)((double)delta * scale) * 2.0 / 7.0;
  g_apu_last_sync_master = master_clock();

  // Wall-clock bonus while nobody consumes the DSP output (no audio device).
  const uint64_t w = audio_trace_wall_ms();
  // The bonus depends on the host's clock, so it would make re-run frames or netplay peers differ.
  // The call time is still noted, so that time spent in these modes is not paid out as bonus
  // later.
  if (snes_rb_probe_armed() || snes_runahead_active() || snes_netplay_active()) {
    s_prev_call_ms = w;
    audio_trace_on_pace(1, 0);
    return;
  }
  const uint32_t cursor = rtl_dsp_output_read_cursor();
  if (cursor != s_last_read_cursor) {
    s_last_read_cursor = cursor;
    s_consume_ms = w;
  }
  // Output counts as consumed if the read cursor moved within the last 250 ms.
  const bool consumed = s_consume_ms != 0 && w - s_consume_ms < 250;
  uint64_t bonus = 0;
  // The first call has no earlier time to measure from and earns nothing.
  if (!consumed && s_prev_call_ms != 0) {
    uint64_t ms = w > s_prev_call_ms ? w - s_prev_call_ms : 0;
    // Caps the gain after a long pause: 20 ms earns 20,480 cycles, while anything from 32 ms up
    // earns 32,768.
    if (ms > 32) ms = 32;
    bonus = ms * 1024;
    g_snes->timing.apuCyclesOwed += (double)bonus;
  }
  s_prev_call_ms = w;
  audio_trace_on_pace(consumed ? 1 : 0, bonus);
}

void rtl_apu_pace_check(void) {
  if (snes_frame_counter == 0) return;
  const uint64_t m = master_clock();
  // Limits synchronisation to once per 1,024 master clocks, so frequent calls stay cheap.
  if (m - g_apu_last_sync_master < 1024) return;
  RtlApuLock();
  // Set here because rtl_sync_apu_to_cpu_locked does not move this mark when the frame clock is
  // valid; without it, every call past the first 1,024 clocks would synchronise.
  g_apu_last_sync_master = m;
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

void rtl_apu_perf_snapshot(uint64_t* out_ns, uint64_t* out_calls) {
  if (out_ns) *out_ns = s_apu_boundary_ns;
  if (out_calls) *out_calls = s_apu_boundary_calls;
}

void RtlSetSpeculativeFrame(int on) { g_rtl_speculative_frame = on; }
int RtlSpeculativeFrame(void) { return g_rtl_speculative_frame; }

// Re-reads CORVANE_APU_TOUCH_CYCLES on the next catch-up (tests).
void rtl_apu_touch_scale_reread_for_tests(void) { s_touch_scale = -1.0; }
// Resolves and caches the scale if needed, so a changed variable shows only after the reread call
// above.
double rtl_apu_touch_scale_for_tests(void) { return touch_scale(); }

}  // extern "C"
