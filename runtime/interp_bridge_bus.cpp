// The bridge bus: the interpreter context's four callbacks. Every access goes
// through the same guest bus generated code uses, so interpreted and recompiled
// code see one machine. On top of the access the callbacks measure the
// instruction's bus time, keep the audio processor in step around APU port
// accesses, and maintain the progress epochs and the small cache of polled
// values from which the run core tells progress from idling. Also here: the
// register moves between CpuState and the context, the edge recorder and the
// cooperative yield of the idle detectors.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "runtime/common_rtl.h"
#include "runtime/guest_bus_internal.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/rtl_regs.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/snes.h"

// Carries each interpreted memory access to the guest bus by one of two routes. A byte access
// looks up its 256-byte page: a page with a base pointer is plain memory and takes the short
// inline path, while the rest go through cpu_read8 or cpu_write8 with timing, epochs and APU
// upkeep around the call. The word callbacks accept only pairs in the register area and otherwise
// return false before changing anything. Page classifications hold for one bus key, so the key
// must be checked before the table is relied on. Around a port access, owed audio time is flushed
// first and a write is synchronised afterwards.
uint64_t s_apu_pending_master = 0;
uint64_t s_interp_bus_master = 0;
uint32_t s_interp_bus_cycles = 0;
uint32_t s_interp_bus_timing_active = 0;
uint64_t g_interp_bridge_write_epoch = 0;
uint64_t s_interp_continuous_read_epoch = 0;
uint64_t s_interp_dynamic_progress_epoch = 0;
// Counts reads whose value may change without a CPU write; the continuous epoch above counts
// tracked reads instead, and one read can advance both.
uint64_t s_interp_volatile_read_epoch = 0;
BridgeDynamicValue s_bridge_dynamic_values[kBridgeDynamicValues];
uint64_t s_interp_edge_hints[kInterpEdgeHints];

namespace {

// In these three switches -1 means the environment has not been asked yet; env_flag then stores 0
// or 1.
int s_regwrite_diag = -1;
int s_apu_port_diag = -1;
int s_noapu = -1;
uint32_t s_port_write_reports = 0;
uint32_t s_port_wordwrite_reports = 0;
uint32_t s_port_read_reports = 0;
// Only a word that differs from the last reported one is printed, so a polling loop does not use
// up the read report limit.
uint16_t s_port_last_read_word = 0xFFFF;

enum { kPortWriteReports = 131072, kPortReadReports = 256 };

bool env_flag(int& cache, const char* name) {
  // Only the variable's presence counts, so an empty value or "0" also turns the switch on. The
  // answer is kept until the test reset.
  if (cache < 0) cache = getenv(name) ? 1 : 0;
  return cache == 1;
}

Cart* cart() { return g_snes ? g_snes->cart : nullptr; }
bool cart_is_sdd1() { return cart() && cart()->type == kCartSdd1; }
// Bit 6 of the bank decides: $80 & $40 is 0, so it is low, while $7E & $40 is $40, so it is not.
bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }  // $00-$3F and $80-$BF

// I/O and coprocessor offsets whose values the progress test watches.
bool tracked_io(uint16_t off) {
  // The first range takes in the PPU's readable registers and the APU ports with their mirrors;
  // $4016 and $4017 are the joypad ports and $4212 the blanking and joypad status.
  return (off >= 0x2134 && off <= 0x217F) || (off >= 0x3000 && off <= 0x32FF) || off == 0x4016 || off == 0x4017 ||
         off == 0x4212;
}

// In low banks the offset decides: $00:0010 and $00:2140 are tracked, ROM at $00:8000 is not. In
// the other banks the cartridge type alone decides, so without an S-DD1 an access through $7E is
// untracked although the same RAM seen through $00 is tracked.
bool read_is_tracked(uint32_t a) {
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t off = (uint16_t)a;
  if (low_bank(bank)) return off < 0x2000 || tracked_io(off);
  return cart_is_sdd1();  // work RAM, and banks $40-$7D and $C0-$FF
}

bool read_is_volatile(uint32_t a) {
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t off = (uint16_t)a;
  // Work RAM changes through writes, which the write epoch already counts, so it is not volatile
  // here or in its low-bank mirror below.
  if (bank == 0x7E || bank == 0x7F) return false;
  if (low_bank(bank)) {
    if (off < 0x2000) return false;
    if (off < 0x8000) return true;
  }
  Cart* c = cart();
  // With no cartridge, nothing shows that the byte is constant ROM, so it counts as volatile.
  if (!c) return true;
  // This must precede the ROM pointer test, which could otherwise report these banks as constant.
  if (c->type == kCartSdd1 && bank >= 0xC0) return true;
  return cart_getRomPtr(c, bank, off) == nullptr;
}

void note_dynamic(uint32_t a, uint8_t value) { bridge_note_dynamic(a, value); }

void time_access(uint32_t a) {
  // Callers charge the time before the access, so a write that changes the memory speed is itself
  // timed at the old speed.
  if (!s_interp_bus_timing_active) return;
  s_interp_bus_cycles++;
  s_interp_bus_master += cpu_region_speed(a);
}

// The mask keeps bank bit 6 and offset bits 6 to 15, so the low six bits are free: $80:2143 gives
// $002140 and matches, while $7E:2140 gives $402140 and does not.
bool is_apu_port(uint32_t a) { return (a & 0x40FFC0) == 0x2140; }

void sync_apu_after_port_write() {
  if (!g_snes || !g_snes->apu) return;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

bool word_in_register_area(uint32_t lo, uint32_t hi) { return bridge_word_in_register_area(lo, hi); }

// ---- The page table (interp_bridge_internal.h). A page is classified on first
// use in a generation; the classification holds for one bus key (machine,
// cartridge, its images and battery RAM, the work RAM), and a new key starts
// a new generation.

struct BusKey {
  // Pointers and sizes are compared, not contents. Plain pages hold host pointers into these
  // buffers, so a buffer that moves must change the key, or those pointers would refer to the old
  // memory.
  const Snes* snes;
  Cart* cart;
  int type;
  const uint8_t* rom;
  uint32_t rom_size;
  const uint8_t* ram;
  uint32_t ram_size;
  const uint8_t* sram;
  uint32_t sram_size;
  const uint8_t* wram;
  const void* chips[5];
  bool operator==(const BusKey&) const = default;
};

BusKey s_key{};

BusKey current_key(const CpuState* cpu) {
  // Zeroed first, so that with no cartridge its fields are null and two such keys compare equal.
  BusKey k{};
  k.snes = g_snes;
  k.cart = cart();
  if (Cart* c = k.cart) {
    k.type = c->type;
    k.rom = c->rom;
    k.rom_size = c->romSize;
    k.ram = c->ram;
    k.ram_size = c->ramSize;
    k.chips[0] = c->superfx;
    k.chips[1] = c->cx4;
    k.chips[2] = c->dsp1;
    k.chips[3] = c->sa1;
    k.chips[4] = c->sdd1;
  }
  k.sram = g_sram;
  k.sram_size = g_sram_size;
  k.wram = cpu ? cpu->ram : nullptr;
  return k;
}

// One byte's classification.
struct ByteClass {
  uint8_t* ptr;
  uint8_t route;
  uint8_t flags;
  // Index 0 is the speed while g_memsel is zero, index 1 while it is not; keeping both means a
  // speed change needs no reclassification.
  uint8_t speed[2];
};

// Whether read_is_volatile answers from the address alone (otherwise it asks
// the cartridge, whose answer may move with a board's bank registers).
bool volatility_is_static(uint32_t a) {
  // These are the addresses for which read_is_volatile returns before it looks at the cartridge;
  // the two functions must be changed together.
  const uint8_t bank = (uint8_t)(a >> 16);
  return bank == 0x7E || bank == 0x7F || (low_bank(bank) && (uint16_t)a < 0x8000);
}

ByteClass classify_byte(const CpuState* cpu, uint32_t a) {
  ByteClass b{};
  b.route = (uint8_t)cpu_byte_route(cpu, (uint8_t)(a >> 16), (uint16_t)a, &b.ptr);
  b.speed[0] = (uint8_t)cpu_region_speed_for(a, false);
  b.speed[1] = (uint8_t)cpu_region_speed_for(a, true);
  b.flags = read_is_tracked(a) ? kBridgePageTracked : 0;
  // A plain byte's map is fixed for the key, so its ROM test is too.
  if (b.route != kCpuByteBus || volatility_is_static(a)) {
    if (read_is_volatile(a)) b.flags |= kBridgePageVolatile;
  } else {
    // No answer is stored for such a byte; the flag makes every read of it ask read_is_volatile
    // again.
    b.flags |= kBridgePageVolatileVaries;
  }
  return b;
}

}  // namespace

// One entry per 256 bytes of the 24-bit address space, indexed by the address shifted right by 8:
// $00:2140 is in entry $0021.
BridgePage s_bridge_pages[1 << 16];
uint32_t s_bridge_page_gen = 1;
Cart* s_bridge_note_cart = nullptr;

namespace {
// The pages classified in this generation, cleared when the next one starts.
uint32_t s_classified[1 << 16];
uint32_t s_classified_n = 0;
}  // namespace

void bridge_classify_page(const CpuState* cpu, uint32_t index) {
  BridgePage& pg = s_bridge_pages[index];
  // An index is listed once per generation, because a second classification finds the generation
  // already current. The list therefore needs no more than one slot per page.
  if (pg.gen != s_bridge_page_gen && s_classified_n < (1u << 16)) s_classified[s_classified_n++] = index;
  // Clears any earlier base pointer, so a page that no longer qualifies as plain cannot keep one.
  pg = BridgePage{};
  pg.gen = s_bridge_page_gen;
  const uint32_t first = index << 8;
  const ByteClass c0 = classify_byte(cpu, first);
  bool plain = c0.route != kCpuByteBus;
  uint8_t varies = 0;
  for (uint32_t i = 1; i < 256; i++) {
    const ByteClass c = classify_byte(cpu, first + i);
    // A plain page needs a single route and contiguous host memory: byte i must lie exactly i
    // bytes after byte 0, since only the first pointer is kept.
    if (c.route != c0.route || (plain && c.ptr != c0.ptr + i)) plain = false;
    if (c.speed[0] != c0.speed[0] || c.speed[1] != c0.speed[1]) varies |= kBridgePageSpeedVaries;
    if ((c.flags ^ c0.flags) & kBridgePageTracked) varies |= kBridgePageTrackedVaries;
    // A difference in either volatility flag means the first byte cannot answer for the page, so
    // reads there ask per address.
    if ((c.flags ^ c0.flags) & (kBridgePageVolatile | kBridgePageVolatileVaries)) varies |= kBridgePageVolatileVaries;
  }
  // The first byte's flags and speeds stand for the whole page only where the matching varies flag
  // is clear; readers must test that flag first.
  pg.flags = (uint8_t)(c0.flags | varies);
  pg.speed[0] = c0.speed[0];
  pg.speed[1] = c0.speed[1];
  // Mixed speed or tracking also rules out the short path, even if the memory is contiguous.
  if (plain && !varies) {
    pg.base = c0.ptr;
    pg.route = c0.route;
  }
}

namespace {

// Outside any run nothing else vouches for the key (tests and tools call the
// bus directly), so it is checked on every access there.
inline void check_key_outside_runs(const CpuState* cpu) {
  if (__builtin_expect(s_interp_bridge_depth == 0, 0)) interp_bridge_bus_check_key(cpu);
}

}  // namespace

bool bridge_plain_write_allowed(void) {
  // Diagnostics and write observers need to see each write, so either one sends plain memory the
  // long way as well.
  return !env_flag(s_regwrite_diag, "CORVANE_REGWRITE_DIAG") && cpu_write_unobserved();
}

void interp_bridge_bus_check_key(const CpuState* cpu) {
  const BusKey k = current_key(cpu);
  if (k == s_key) return;
  s_key = k;
  s_bridge_note_cart = k.cart;
  // Clears only the pages listed as classified, which avoids sweeping all 65536 entries on a key
  // change.
  for (uint32_t i = 0; i < s_classified_n; i++) s_bridge_pages[s_classified[i]] = BridgePage{};
  s_classified_n = 0;
  if (++s_bridge_page_gen == 0) s_bridge_page_gen = 1;  // 0 is what an unclassified page holds
}

extern "C" {

uint8_t bridge_bus_read(void* user, uint32_t a) {
  CpuState* cpu = (CpuState*)user;
  a &= 0xFFFFFF;
  check_key_outside_runs(cpu);
  const BridgePage& pg = bridge_page_of(cpu, a);
  if (pg.base) return bridge_plain_read(cpu, pg, a);
  if (s_interp_bus_timing_active) {
    // Uses the stored speed for the current g_memsel setting and computes it per address only on
    // pages of mixed speed.
    s_interp_bus_cycles++;
    s_interp_bus_master += (pg.flags & kBridgePageSpeedVaries) ? cpu_region_speed(a) : pg.speed[g_memsel != 0];
  }
  const bool tracked = (pg.flags & kBridgePageTrackedVaries) ? read_is_tracked(a) : (pg.flags & kBridgePageTracked) != 0;
  const bool volatile_read =
      (pg.flags & kBridgePageVolatileVaries) ? read_is_volatile(a) : (pg.flags & kBridgePageVolatile) != 0;
  if (volatile_read) s_interp_volatile_read_epoch++;
  if (tracked) s_interp_continuous_read_epoch++;
  // The audio processor must first run through the time owed to it, or the port would show a value
  // from too early.
  if (is_apu_port(a)) bridge_apu_flush(cpu);
  const uint8_t value = cpu_read8(cpu, (uint8_t)(a >> 16), (uint16_t)a);
  // The value is noted after the read because it is what the progress test compares; a repeated
  // poll returning the same byte can then be told from one that changed.
  if (tracked) note_dynamic(a, value);
  return value;
}

// MDMAEN in the bank of a register ($00-$3F, $80-$BF).
inline bool is_mdmaen(uint32_t a) { return low_bank((uint8_t)(a >> 16)) && (uint16_t)a == 0x420B; }

void bridge_bus_write(void* user, uint32_t a, uint8_t v) {
  CpuState* cpu = (CpuState*)user;
  a &= 0xFFFFFF;
  check_key_outside_runs(cpu);
  // The order of these two lines matters. This write first ends an earlier DMA's claim to be the
  // last access, then may make that claim itself: a nonzero write to $420B sets it and the next
  // write turns it into followed. Writing zero there starts no channel and claims nothing.
  if (s_bridge_dma_note == kBridgeDmaLastAccess) s_bridge_dma_note = kBridgeDmaFollowed;
  if (v && is_mdmaen(a)) s_bridge_dma_note = kBridgeDmaLastAccess;
  const BridgePage& pg = bridge_page_of(cpu, a);
  if (pg.base && bridge_plain_write_allowed()) {
    bridge_plain_write(cpu, pg, a, v);
    return;
  }
  const uint16_t off = (uint16_t)a;
  const bool diag = env_flag(s_regwrite_diag, "CORVANE_REGWRITE_DIAG") && off >= 0x2100 && off <= 0x43FF;
  if (diag) fprintf(stderr, "[regwrite] -> $%04X = %02X\n", off, v);
  time_access(a);
  g_interp_bridge_write_epoch++;
  const bool port = is_apu_port(a);
  if (port) {
    if (env_flag(s_apu_port_diag, "CORVANE_APU_PORT_DIAG") && s_port_write_reports < kPortWriteReports) {
      s_port_write_reports++;
      fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", a & 0x217F, v,
              (unsigned long long)cpu->master_clock);
    }
    // The owed time runs with the old port value still in place; the new value becomes visible
    // only at the write below.
    bridge_apu_flush(cpu);
  }
  cpu_write8(cpu, (uint8_t)(a >> 16), off, v);
  if (port) sync_apu_after_port_write();
  if (diag) fprintf(stderr, "[regwrite]    $%04X done\n", off);
}

bool bridge_bus_read_word(void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
  CpuState* cpu = (CpuState*)user;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  // Refusal comes before any timing or epoch change, so a caller that falls back to two byte reads
  // does not count the access twice.
  if (!out || !word_in_register_area(lo, hi)) return false;
  time_access(lo);
  time_access(hi);
  s_interp_volatile_read_epoch++;
  const uint16_t lo_off = (uint16_t)lo;
  // The word is tracked if either half is. With $2133 and $2134, the low half is not but the high
  // half is, so both bytes are noted.
  bool tracked = tracked_io(lo_off);
  if (!tracked) {
    if (hi & 0x400000) tracked = cart_is_sdd1();
    else tracked = (uint16_t)hi < 0x2000 || tracked_io((uint16_t)hi);
  }
  if (tracked) s_interp_continuous_read_epoch++;
  if ((lo_off & 0xFFC0) == 0x2140) bridge_apu_flush(cpu);
  const uint16_t word = cpu_read16(cpu, (uint8_t)(lo >> 16), lo_off);
  *out = word;
  if (lo_off == 0x2140 && env_flag(s_apu_port_diag, "CORVANE_APU_PORT_DIAG") && word != s_port_last_read_word &&
      s_port_read_reports < kPortReadReports) {
    s_port_read_reports++;
    fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", word,
            (unsigned long long)cpu->master_clock, (unsigned long long)s_apu_pending_master);
    s_port_last_read_word = word;
  }
  if (tracked) {
    note_dynamic(lo, (uint8_t)word);
    note_dynamic(hi, (uint8_t)(word >> 8));
  }
  return true;
}

bool bridge_bus_write_word(void* user, uint32_t lo, uint32_t hi, uint16_t v, bool high_byte_first) {
  CpuState* cpu = (CpuState*)user;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  // The 16-bit write below stores the low byte first, so an instruction that needs the opposite
  // order is refused and must write its bytes separately.
  if (high_byte_first || !word_in_register_area(lo, hi)) return false;
  time_access(lo);
  time_access(hi);
  g_interp_bridge_write_epoch++;
  // Which half hits $420B matters. Writing $0100 at $420A puts 01 there as the final byte, so the
  // DMA is the last access; writing $0001 at $420B starts it with the low byte, and the write to
  // $420C follows.
  if (s_bridge_dma_note == kBridgeDmaLastAccess) s_bridge_dma_note = kBridgeDmaFollowed;
  // The low byte first: a DMA it starts has the high byte's write after it.
  if ((v & 0xFF) && is_mdmaen(lo)) s_bridge_dma_note = kBridgeDmaFollowed;
  else if ((v >> 8) && is_mdmaen(hi)) s_bridge_dma_note = kBridgeDmaLastAccess;
  const uint16_t lo_off = (uint16_t)lo;
  const bool port = (lo_off & 0xFFC0) == 0x2140;
  if (port) {
    if (env_flag(s_apu_port_diag, "CORVANE_APU_PORT_DIAG") && s_port_wordwrite_reports < kPortWriteReports) {
      s_port_wordwrite_reports++;
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", lo & 0x217F, v,
              (unsigned long long)cpu->master_clock);
    }
    bridge_apu_flush(cpu);
  }
  cpu_write16(cpu, (uint8_t)(lo >> 16), lo_off, v);
  if (port) sync_apu_after_port_write();
  return true;
}

void bridge_apu_flush(CpuState* cpu) {
  if (env_flag(s_noapu, "CORVANE_INTERP_NOAPU")) {
    // With the switch on, the owed time is dropped rather than left to build up.
    s_apu_pending_master = 0;
    return;
  }
  if (!s_apu_pending_master) return;
  // Time is only owed while a machine runs; without one there is nothing to
  // hand it to.
  if (!g_snes || !g_snes->apu || !cpu) {
    s_apu_pending_master = 0;
    return;
  }
  RtlApuLock();
  Cart* c = g_snes->cart;
  // Both a cartridge of this type and a live chip object are required.
  const bool sa1 = c && c->type == kCartSa1 && c->sa1;
  if (rtl_apu_frame_timeline_active() && (sa1 || (rtl_apu_extended_frame_timing() && g_snes->apu->mappingValid))) {
    // In this case the pending clocks are not converted to owed cycles; only the sync point moves
    // to the current master clock.
    g_apu_last_sync_master = cpu->master_clock;
  } else {
    // Converts master clocks to APU cycles: 357368 pending clocks add 17088 cycles, and 1364 add
    // about 65.2. The owed count keeps the fraction, so small flushes lose nothing to rounding.
    g_snes->timing.apuCyclesOwed += (double)s_apu_pending_master * 17088.0 / 357368.0;
    g_apu_last_sync_master = cpu->master_clock;
    snes_catchupApu(g_snes);
  }
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  // Cleared once handed over, so the next flush does not deliver the same time again.
  s_apu_pending_master = 0;
}

// Records a control transfer, folding repeats into a count. Opcode and stack pointer are not
// compared, so a folded entry keeps those of its first occurrence.
void interp_edge_note(uint32_t from, uint32_t to, int kind, uint8_t opcode, uint16_t s) {
  to &= 0xFFFFFF;
  const uint64_t n = g_interp_edges_n;
  uint64_t& hint = s_interp_edge_hints[interp_edge_hint_slot(from, to, kind)];
  // Looks at the eight newest entries at most, so a loop of up to eight distinct edges adds counts
  // instead of filling the ring. With three entries recorded it checks numbers 2, 1 and 0 and
  // stops.
  for (uint64_t back = 1; back <= 8 && back <= n; back++) {
    InterpEdgeEntry& e = g_interp_edges[(n - back) % kInterpEdgeRingCapacity];
    if (e.to == to && e.from == from && e.kind == (uint8_t)kind) {
      e.count++;
      e.last_frame = snes_frame_counter;
      // The hint is the running entry number, not the ring slot, so it does not wrap with the
      // ring.
      hint = n - back;
      return;
    }
  }
  hint = n;
  InterpEdgeEntry& e = g_interp_edges[n % kInterpEdgeRingCapacity];
  e.from = from;
  e.to = to;
  e.first_frame = e.last_frame = snes_frame_counter;
  e.count = 1;
  e.s = s;
  e.kind = (uint8_t)kind;
  e.opcode = opcode;
  g_interp_edges_n++;
}

}  // extern "C"

// Flags come from the separate flag fields; P is not read, so a stale P does no harm. The program
// counter is not copied in either direction.
void sync_cpu_to_interp(const CpuState* cpu, Interp816* ctx) {
  ctx->A = cpu->A;
  ctx->X = cpu->X;
  ctx->Y = cpu->Y;
  ctx->SP = cpu->S;
  ctx->DP = cpu->D;
  ctx->DB = cpu->DB;
  ctx->PB = cpu->PB;
  ctx->c = cpu->flag_c ? 1 : 0;
  ctx->z = cpu->flag_z ? 1 : 0;
  ctx->v = cpu->flag_v ? 1 : 0;
  ctx->n = cpu->flag_n ? 1 : 0;
  ctx->i = cpu->flag_i ? 1 : 0;
  ctx->d = cpu->flag_d ? 1 : 0;
  ctx->x = cpu->flag_x ? 1 : 0;
  ctx->m = cpu->flag_m ? 1 : 0;
  ctx->e = cpu->flag_e ? 1 : 0;
}

void sync_interp_to_cpu(const Interp816* ctx, CpuState* cpu) {
  cpu->A = ctx->A;
  cpu->X = ctx->X;
  cpu->Y = ctx->Y;
  cpu->S = ctx->SP;
  cpu->D = ctx->DP;
  cpu->DB = ctx->DB;
  cpu->PB = ctx->PB;
  cpu->flag_c = ctx->c ? 1 : 0;
  cpu->flag_z = ctx->z ? 1 : 0;
  cpu->flag_v = ctx->v ? 1 : 0;
  cpu->flag_n = ctx->n ? 1 : 0;
  cpu->flag_i = ctx->i ? 1 : 0;
  cpu->flag_d = ctx->d ? 1 : 0;
  cpu->flag_x = ctx->x ? 1 : 0;
  cpu->flag_m = ctx->m ? 1 : 0;
  cpu->flag_e = ctx->e ? 1 : 0;
  // P is rebuilt so that it agrees with the flags, which must be 0 or 1 for the shifts to work:
  // carry and M alone give $01 | $20 = $21. The emulation flag has no bit in P.
  cpu->P = (uint8_t)(cpu->flag_c | cpu->flag_z << 1 | cpu->flag_i << 2 | cpu->flag_d << 3 | cpu->flag_x << 4 |
                     cpu->flag_m << 5 | cpu->flag_v << 6 | cpu->flag_n << 7);
}

void bridge_cooperative_yield(CpuState* cpu, Interp816* ctx, uint32_t resume_pc, int in_scheduler, int site) {
  // Taken from the context because cpu->S is not brought up to date until the register move below.
  const uint16_t s = ctx->SP;
  if (in_scheduler) {
    lle_resume_set(resume_pc, site, s);
  } else {
    // Outside a scheduler there is no resume PC to set here, so an unwind is armed with a depth
    // one less than the current run's.
    interp_unwind_arm(resume_pc, s_interp_bridge_depth - 1, 0, site, s);
  }
  sync_interp_to_cpu(ctx, cpu);
  // Delivers the owed audio time before control leaves the run.
  bridge_apu_flush(cpu);
}

// Resets only this file's private switches and report limits; epochs, pending time and the page
// table are left as they are.
void interp_bridge_bus_reset_for_tests(void) {
  s_regwrite_diag = s_apu_port_diag = s_noapu = -1;
  s_port_write_reports = s_port_wordwrite_reports = s_port_read_reports = 0;
  s_port_last_read_word = 0xFFFF;
}
