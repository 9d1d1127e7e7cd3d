// The SuperFX core: clocking against the master clock, the GSU bus with its
// instruction cache and ROM/RAM buffers, the instruction set, the plot unit,
// the CPU's register window, hooks, the job log and the stream part.
#include "snes/superfx.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "snes/superfx_internal.h"

// Runs one coprocessor per SuperFx record. The CPU side calls superfx_sync, which turns elapsed
// master clocks into a budget and calls step until fewer than 6 clocks are left. A step executes
// the byte waiting in the pipeline while the next one is fetched. Costs go through tick, which
// also lands the delayed ROM read and RAM write. A CPU write to the high byte of R15 starts a job
// and op_stop ends it. The state in c->s is saved as one raw block, while hooks, redirects and the
// job log stay outside it.
static_assert(sizeof(SuperFxState) == SUPERFX_STATE_SIZE, "the stream block is 696 bytes");
// superfx_saveload transfers the record as raw bytes, so these offsets are the stream format.
// Moving or resizing a field would make existing streams load into the wrong places.
static_assert(offsetof(SuperFxState, sfr) == 64 && offsetof(SuperFxState, cbr) == 70, "block layout");
static_assert(offsetof(SuperFxState, pipeline) == 80 && offsetof(SuperFxState, ram_addr) == 82, "block layout");
static_assert(offsetof(SuperFxState, rom_countdown) == 88 && offsetof(SuperFxState, ram_countdown) == 96,
              "block layout");
static_assert(offsetof(SuperFxState, cache) == 103 && offsetof(SuperFxState, cache_valid) == 615, "block layout");
static_assert(offsetof(SuperFxState, pixel) == 648 && sizeof(SuperFxPixelCache) == 12, "block layout");
static_assert(offsetof(SuperFxState, last_target) == 672 && offsetof(SuperFxState, irq) == 688, "block layout");

using namespace superfx_internal;

namespace {

// The bytes a CPU ROM read sees while the GSU owns the ROM: the interrupt
// vectors point into low work RAM.
constexpr uint8_t kRomVectorTable[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                         0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};
// Indexed by scmr & 3. Values 1 and 2 both select 4 bits per pixel.
constexpr uint8_t kBppByDepth[4] = {2, 4, 4, 8};
// Most budget one sync may hold: a clock jump beyond it (after a load, say)
// is not worth running; the step guard caps one call anyway.
constexpr int64_t kBudgetCeiling = 12000000;
// A core leaves a budget below 6 behind (or a small debt); a loaded one beyond
// a frame of master clocks either way would stall it or make the next syncs
// run their whole guard.
constexpr int64_t kLoadedBudgetLimit = 357368;
// The longest a buffer countdown can legitimately run (one memory access).
constexpr uint32_t kMaxCountdown = 6;

// A ring shared by all cores. Indexes are masked with the size minus one, so the size has to be a
// power of two. s_job_head counts the jobs started and is not wrapped at the ring size, which lets
// the reader tell how many entries are filled.
SuperFxJobRecord s_jobs[SUPERFX_JOB_LOG_SIZE];
uint32_t s_job_head = 0;
// The core that started the newest job. complete_job_record compares against it so that one core's
// STOP cannot close another core's record.
const SuperFx* s_job_owner = nullptr;

// Clocks for one memory access. The slower value, 6, is also the longest countdown a loaded state
// may hold (kMaxCountdown).
inline uint32_t mem_speed(const SuperFxState& s) { return s.clsr ? 5 : 6; }
inline uint32_t cache_hit_cost(const SuperFxState& s) { return s.clsr ? 1 : 2; }

// A masked index is at most size - 1, so it stays in bounds, but every byte is reachable only when
// the size is a power of two. Size 0 gives mask 0, which would still index byte 0, so users of the
// mask test the size first.
inline uint32_t mask_for(uint32_t size) { return size ? size - 1 : 0; }

// Charges no clocks; callers pay with tick, which keeps this usable for uncharged peeks. Unmapped
// banks and absent memory read as 0.
uint8_t bus_read(const SuperFx* c, uint32_t a) {
  const uint8_t bank = (uint8_t)(a >> 16);
  if (bank <= 0x3F) {
    if (!c->rom_size) return 0;
    // Packs the 32 KiB halves together by dropping address bit 15: 0x018123 gives 0x8000 from the
    // bank and 0x0123 from the offset, so ROM byte 0x8123. Both halves of a bank show the same
    // bytes.
    return c->rom[((((a >> 1) & 0x1F8000u) | (a & 0x7FFFu))) & c->rom_mask];
  }
  // These banks are linear: the address is used as it is and the mask removes the high bits.
  if (bank <= 0x5F) return c->rom_size ? c->rom[a & c->rom_mask] : 0;
  if (bank == 0x70 || bank == 0x71) return c->ram_size ? c->ram[a & c->ram_mask] : 0;
  return 0;
}

void bus_write(SuperFx* c, uint32_t a, uint8_t v) {
  const uint8_t bank = (uint8_t)(a >> 16);
  if ((bank == 0x70 || bank == 0x71) && c->ram_size) c->ram[a & c->ram_mask] = v;
}

// step(n): the buffers count down, the budget pays.
void tick(SuperFx* c, uint32_t n) {
  SuperFxState& s = c->s;
  if (s.rom_countdown) {
    if (s.rom_countdown > n) {
      s.rom_countdown -= n;
    } else {
      // The byte is read when the countdown ends, with the bank and R14 of that moment. This is
      // why ROMB waits for the buffer before it changes rombr.
      s.rom_countdown = 0;
      s.sfr &= (uint16_t)~kSfxSfrR;
      s.rom_data = bus_read(c, (uint32_t)s.rombr << 16 | s.r[14].value);
    }
  }
  if (s.ram_countdown) {
    if (s.ram_countdown > n) {
      s.ram_countdown -= n;
    } else {
      s.ram_countdown = 0;
      // The delayed write lands here, using the current rambr and not the one in force when the
      // store executed. RAMB therefore waits before it switches banks.
      if (s.rambr <= 1 && c->ram_size)
        c->ram[((uint32_t)s.rambr << 16 | s.ram_buffer_addr) & c->ram_mask] = s.ram_buffer_data;
    }
  }
  // May go below zero, since an instruction is not split. The debt is carried into the next sync.
  s.budget -= (int64_t)n;
}

// Pays exactly the remaining countdown, so tick lands the byte before this returns. The RAM
// countdown advances by the same clocks.
inline void wait_rom(SuperFx* c) {
  if (c->s.rom_countdown) tick(c, c->s.rom_countdown);
}
inline void wait_ram(SuperFx* c) {
  if (c->s.ram_countdown) tick(c, c->s.ram_countdown);
}

// Clears just the valid flags; the old bytes stay in the cache until a line is refilled or the CPU
// overwrites them.
inline void invalidate_cache(SuperFxState& s) { memset(s.cache_valid, 0, sizeof s.cache_valid); }

// The byte at a in the program bank, through the cache when a lies in it.
uint8_t fetch(SuperFx* c, uint16_t a) {
  SuperFxState& s = c->s;
  const uint16_t offset = (uint16_t)(a - s.cbr);
  if (offset < 512) {
    const unsigned line = offset >> 4;
    if (s.cache_valid[line]) {
      tick(c, cache_hit_cost(s));
    } else {
      // A miss loads the whole 16-byte line, costing 96 clocks at 6 per access or 80 at 5. Later
      // fetches from that line cost 1 or 2 each.
      const uint16_t base = (uint16_t)((s.cbr + (offset & 0x1F0)) & 0xFFF0);
      const uint32_t m = mem_speed(s);
      for (unsigned i = 0; i < 16; i++) {
        tick(c, m);
        s.cache[(offset & 0x1F0) + i] = bus_read(c, (uint32_t)s.pbr << 16 | (uint16_t)(base + i));
      }
      s.cache_valid[line] = 1;
    }
    return s.cache[offset];
  }
  // An uncached fetch shares the memory with the buffers, so it first lets a pending access to the
  // same kind of memory finish.
  if (s.pbr < 0x60) wait_rom(c);
  else wait_ram(c);
  tick(c, mem_speed(s));
  return bus_read(c, (uint32_t)s.pbr << 16 | a);
}

// An operand byte: the pipeline's, with the next byte fetched behind it.
inline uint8_t operand(SuperFx* c) {
  SuperFxState& s = c->s;
  const uint8_t v = s.pipeline;
  // R15 moves on before the fetch, so the pipeline again holds the byte after the operand. Reading
  // two operands in a row therefore walks through the code in order.
  s.r[15].value++;
  c->fetch_address = (uint32_t)s.pbr << 16 | s.r[15].value;
  s.pipeline = fetch(c, s.r[15].value);
  return v;
}

// The modified mark is what step acts on: for R14 it starts a ROM read, for R15 it suppresses the
// normal increment. Assigning value directly skips both effects.
inline void write_reg(SuperFxState& s, unsigned n, uint16_t v) {
  s.r[n & 15].value = v;
  s.r[n & 15].modified = 1;
}

// Ends the effect of prefixes: source and destination fall back to R0. Prefix instructions and
// branches return from execute before reaching this, so their settings carry over to the next
// instruction.
inline void reset_rule(SuperFxState& s) {
  s.sfr &= (uint16_t)~(kSfxSfrB | kSfxSfrAlt1 | kSfxSfrAlt2);
  s.src = 0;
  s.dst = 0;
}

inline void set_flag(SuperFxState& s, uint16_t bit, bool on) {
  if (on) s.sfr |= bit;
  else s.sfr &= (uint16_t)~bit;
}

inline void set_sz(SuperFxState& s, uint16_t v) {
  set_flag(s, kSfxSfrS, (v & 0x8000) != 0);
  set_flag(s, kSfxSfrZ, v == 0);
}

inline uint16_t sreg(const SuperFxState& s) { return s.r[s.src & 15].value; }
// Going through write_reg means that a result sent to R15 acts as a jump and one sent to R14
// starts a ROM read.
inline void dreg(SuperFxState& s, uint16_t v) { write_reg(s, s.dst, v); }

// A pending store is completed first, so a load right after a store to the same address sees the
// new byte.
uint8_t ram_read_byte(SuperFx* c, uint16_t addr) {
  wait_ram(c);
  return bus_read(c, 0x700000u + ((uint32_t)c->s.rambr << 16) + addr);
}

// Stores are delayed: the byte sits in a one-entry buffer and tick writes it when the countdown
// ends. A second store has to wait for the first, or it would overwrite the buffer.
void ram_write_byte(SuperFx* c, uint16_t addr, uint8_t v) {
  wait_ram(c);
  SuperFxState& s = c->s;
  s.ram_buffer_addr = addr;
  s.ram_buffer_data = v;
  s.ram_countdown = mem_speed(s);
}

// The high byte comes from addr ^ 1, not addr + 1: for 0x1001 the low byte is at 0x1001 and the
// high byte at 0x1000. The address is kept in ram_addr for a later SBK.
uint16_t ram_read_word(SuperFx* c, uint16_t addr) {
  c->s.ram_addr = addr;
  const uint8_t lo = ram_read_byte(c, addr);
  const uint8_t hi = ram_read_byte(c, (uint16_t)(addr ^ 1));
  return (uint16_t)(lo | hi << 8);
}

void ram_write_word(SuperFx* c, uint16_t addr, uint16_t v) {
  c->s.ram_addr = addr;
  ram_write_byte(c, addr, (uint8_t)v);
  ram_write_byte(c, (uint16_t)(addr ^ 1), (uint8_t)(v >> 8));
}

// With colr 0x52 and v 0xA7, POR bit 2 gives 0x5A (high nibble of v), bit 3 gives 0x57 (low
// nibble), and neither gives 0xA7. Bit 2 wins when both are set.
uint8_t colour_rule(const SuperFxState& s, uint8_t v) {
  if (s.por & 0x04) return (uint8_t)((s.colr & 0xF0) | (v >> 4));
  if (s.por & 0x08) return (uint8_t)((s.colr & 0xF0) | (v & 0x0F));
  return v;
}

// GSU address of the first plane byte of pixel row (x, y).
uint32_t pixel_address(const SuperFxState& s, uint8_t x, uint8_t y) {
  const uint32_t bpp = kBppByDepth[s.scmr & 3];
  // The two height bits are apart in scmr, at bits 2 and 5. Heights 0, 1 and 2 lay characters out
  // in columns of 16, 20 and 24; height 3, or POR bit 4, uses four blocks of 16 by 16 characters
  // instead.
  const unsigned height = ((s.scmr >> 2) & 1) | ((s.scmr >> 4) & 2);
  uint32_t ch;
  if ((s.por & 0x10) || height == 3)
    ch = ((y & 0x80u) << 2) + ((x & 0x80u) << 1) + ((y & 0x78u) << 1) + ((x & 0x78u) >> 3);
  else if (height == 0)
    ch = ((x & 0xF8u) << 1) + (y >> 3);
  else if (height == 1)
    ch = ((x & 0xF8u) << 1) + ((x & 0xF8u) >> 1) + (y >> 3);
  else
    ch = ((x & 0xF8u) << 1) + (x & 0xF8u) + (y >> 3);
  // For x 0x10, y 9, 2 bits per pixel, height 0 and scbr 0, the character is 0x21. At 16 bytes
  // each that is 0x210, plus 2 for the second row: 0x700212.
  return 0x700000u + ch * bpp * 8 + (uint32_t)s.scbr * 1024 + (y & 7u) * 2;
}

// Planes come in pairs of adjacent bytes, with pairs 16 bytes apart: planes 0 to 7 are at 0, 1,
// 16, 17, 32, 33, 48 and 49.
inline uint32_t plane_offset(unsigned k) { return (k & 1) + (k >> 1) * 16; }

// POR bit 0 makes colour 0 draw as well. Otherwise the low nibble decides below 8 bits per pixel,
// while at 8 bits the whole byte must be 0 unless POR bit 3 limits the test to the low nibble.
inline bool transparent(const SuperFxState& s) {
  if (s.por & 0x01) return false;
  if ((s.scmr & 3) == 3) return s.colr == 0 || ((s.por & 0x08) && (s.colr & 0x0F) == 0);
  return (s.colr & 0x0F) == 0;
}

void plot(SuperFx* c) {
  SuperFxState& s = c->s;
  const uint8_t x = (uint8_t)s.r[1].value;
  const uint8_t y = (uint8_t)s.r[2].value;
  if (!transparent(s)) {
    uint8_t colour = s.colr;
    // Dithering picks a nibble in a checkerboard: colr 0x3A draws 0xA where x and y have equal
    // parity and 0x3 elsewhere. Transparency was already decided from colr itself, before this
    // choice.
    if ((s.por & 0x02) && (s.scmr & 3) != 3) {
      if ((x ^ y) & 1) colour = (uint8_t)(s.colr >> 4);
      colour &= 0x0F;
    }
    // Identifies a row of eight pixels: x 0x13, y 9 gives 9 * 32 + 2 = 0x122. flush_pixel_cache
    // reverses this packing.
    const uint16_t offset = (uint16_t)((y << 5) + (x >> 3));
    SuperFxPixelCache& p0 = s.pixel[0];
    if (offset != p0.offset) {
      // Slot 1 has to reach RAM before it is overwritten, or its pixels would be lost. The row in
      // slot 0 then moves there and slot 0 starts the new row.
      flush_pixel_cache(c, 1);
      s.pixel[1] = p0;
      p0.mask = 0;
      p0.offset = offset;
    }
    const unsigned j = (x & 7u) ^ 7u;
    p0.colour[j] = colour;
    p0.mask = (uint8_t)(p0.mask | 1u << j);
    // A complete row moves to slot 1 and waits there for the next flush. Clearing the mask of slot
    // 0 keeps the same row from being written twice.
    if (p0.mask == 0xFF) {
      flush_pixel_cache(c, 1);
      s.pixel[1] = p0;
      p0.mask = 0;
    }
  }
  // X advances for transparent pixels too, as a full 16-bit value even though drawing uses its low
  // byte.
  write_reg(s, 1, (uint16_t)(s.r[1].value + 1));
}

uint8_t rpix(SuperFx* c) {
  SuperFxState& s = c->s;
  // Slot 1 holds the older pixels and goes first. Both slots may hold the same row, and in this
  // order the newer pixels end up in RAM before the read.
  flush_pixel_cache(c, 1);
  flush_pixel_cache(c, 0);
  const uint8_t x = (uint8_t)s.r[1].value;
  const uint8_t y = (uint8_t)s.r[2].value;
  const uint32_t a = pixel_address(s, x, y);
  const unsigned bpp = kBppByDepth[s.scmr & 3];
  const unsigned bit = (x & 7u) ^ 7u;
  const uint32_t m = mem_speed(s);
  uint8_t colour = 0;
  for (unsigned k = 0; k < bpp; k++) {
    tick(c, m);
    colour = (uint8_t)(colour | ((bus_read(c, a + plane_offset(k)) >> bit) & 1u) << k);
  }
  return colour;
}

void complete_job_record(const SuperFx* c) {
  if (!s_job_head || s_job_owner != c) return;
  SuperFxJobRecord& rec = s_jobs[(s_job_head - 1) & (SUPERFX_JOB_LOG_SIZE - 1)];
  if (rec.stop_master) return;
  const int64_t owed = c->s.budget > 0 ? c->s.budget : 0;
  // The budget still unspent is time the core has not reached yet: with last_target 1000 and 40
  // clocks left, the job stopped at 960. A debt counts as 0.
  rec.stop_master = c->s.last_target - (uint64_t)owed;
}

void op_stop(SuperFx* c) {
  SuperFxState& s = c->s;
  if (c->replay && c->replay->state == 1) {
    c->replay->state = 0;
    c->replay->pending = 1;
  }
  if (c->ws_armed) {
    c->ws_armed = 0;
    if (c->enhancement_mode == 1) c->ws_requested = 1;
  }
  // CFGR bit 7 masks the interrupt; the status flag and the line are raised together.
  if (!(s.cfgr & 0x80)) {
    s.sfr |= kSfxSfrIrq;
    s.irq = 1;
  }
  complete_job_record(c);
  // Opcode 0x01 does nothing, so the first step of the next job executes it harmlessly while
  // fetching the real first instruction. It has no address, hence the cleared fetch_address, which
  // keeps hooks from firing on it.
  s.pipeline = 0x01;
  c->fetch_address = kNoFetchAddress;
  s.sfr &= (uint16_t)~kSfxSfrGo;
  reset_rule(s);
}

// Called with 0x05 to 0x0F, so default stands for the last one. After a compare, S different from
// OV means signed less than: 1 - 2 sets S and clears OV, and 0x07 branches.
bool branch_taken(const SuperFxState& s, uint8_t op) {
  const bool z = s.sfr & kSfxSfrZ, cy = s.sfr & kSfxSfrCy, sn = s.sfr & kSfxSfrS, ov = s.sfr & kSfxSfrOv;
  switch (op) {
    case 0x05: return true;
    case 0x06: return sn == ov;
    case 0x07: return sn != ov;
    case 0x08: return !z;
    case 0x09: return z;
    case 0x0A: return !sn;
    case 0x0B: return sn;
    case 0x0C: return !cy;
    case 0x0D: return cy;
    case 0x0E: return !ov;
    default: return ov;  // 0x0F
  }
}

// Reached with the next byte already in the pipeline and R15 still pointing at that byte. Leaving
// a case by break drops the prefixes at the bottom; leaving by return keeps them.
void execute(SuperFx* c, uint8_t op) {
  SuperFxState& s = c->s;
  const unsigned alt = (s.sfr >> 8) & 3;  // 0 ALT0, 1 ALT1, 2 ALT2, 3 ALT3
  const unsigned n = op & 15;
  switch (op >> 4) {
    case 0x0:
      switch (op) {
        case 0x00:
          op_stop(c);
          return;
        case 0x01:
          break;
        case 0x02: {
          // R15 is the address after this opcode, so an opcode at 0x800F selects base 0x8010.
          // Running it again with the same base keeps the filled lines, which a loop depends on
          // for speed.
          const uint16_t base = (uint16_t)(s.r[15].value & 0xFFF0);
          if (base != s.cbr) {
            s.cbr = base;
            invalidate_cache(s);
          }
          break;
        }
        case 0x03: {
          const uint16_t v = sreg(s);
          const uint16_t r = (uint16_t)(v >> 1);
          set_flag(s, kSfxSfrCy, v & 1);
          set_flag(s, kSfxSfrS, false);
          set_flag(s, kSfxSfrZ, r == 0);
          dreg(s, r);
          break;
        }
        case 0x04: {
          const uint16_t v = sreg(s);
          const uint16_t r = (uint16_t)(v << 1 | ((s.sfr & kSfxSfrCy) ? 1 : 0));
          set_flag(s, kSfxSfrCy, v & 0x8000);
          set_sz(s, r);
          dreg(s, r);
          break;
        }
        default: {  // 0x05-0x0F: branches, with the delay slot
          const int8_t d = (int8_t)s.pipeline;
          s.r[15].value++;
          c->fetch_address = (uint32_t)s.pbr << 16 | s.r[15].value;
          s.pipeline = fetch(c, s.r[15].value);
          if (branch_taken(s, op)) {
            // The displacement counts from the delay slot, whose byte is already in the pipeline
            // and still executes. A branch at 0x8000 with displacement -2 has R15 at 0x8002 here
            // and so returns to 0x8000.
            s.r[15].value = (uint16_t)(s.r[15].value + d);
            s.r[15].modified = 1;
          }
          return;
        }
      }
      reset_rule(s);
      return;
    case 0x1:  // TO / MOVE
      if (!(s.sfr & kSfxSfrB)) {
        s.dst = (uint8_t)n;
        return;
      }
      write_reg(s, n, sreg(s));
      break;
    case 0x2:  // WITH
      s.src = s.dst = (uint8_t)n;
      s.sfr |= kSfxSfrB;
      return;
    case 0x3:
      if (n <= 11) {
        const uint16_t addr = s.r[n].value;
        if (alt & 1) {  // STB
          s.ram_addr = addr;
          ram_write_byte(c, addr, (uint8_t)sreg(s));
        } else {
          ram_write_word(c, addr, sreg(s));
        }
        break;
      }
      if (n == 12) {  // LOOP
        const uint16_t r = (uint16_t)(s.r[12].value - 1);
        write_reg(s, 12, r);
        set_sz(s, r);
        // The count is tested after the decrement: R12 of 1 ends the loop, while 0 wraps to 0xFFFF
        // and keeps looping.
        if (r != 0) write_reg(s, 15, s.r[13].value);
        break;
      }
      // ALT1, ALT2, ALT3
      s.sfr &= (uint16_t)~kSfxSfrB;
      // The bits are added to those already set, so ALT1 followed by ALT2 acts as ALT3. Source and
      // destination choices are left alone.
      if (n == 13) s.sfr |= kSfxSfrAlt1;
      else if (n == 14) s.sfr |= kSfxSfrAlt2;
      else s.sfr |= kSfxSfrAlt1 | kSfxSfrAlt2;
      return;
    case 0x4:
      if (n <= 11) {
        const uint16_t addr = s.r[n].value;
        if (alt & 1) {  // LDB
          s.ram_addr = addr;
          dreg(s, ram_read_byte(c, addr));
        } else {
          dreg(s, ram_read_word(c, addr));
        }
        break;
      }
      switch (n) {
        case 12:
          if (alt & 1) {
            const uint8_t colour = c->ws_active ? ws_rpix(c) : rpix(c);
            set_flag(s, kSfxSfrS, false);
            set_flag(s, kSfxSfrZ, colour == 0);
            dreg(s, colour);
          } else if (c->ws_active) {
            ws_plot(c);
          } else {
            plot(c);
          }
          break;
        case 13: {
          const uint16_t v = sreg(s);
          const uint16_t r = (uint16_t)(v >> 8 | v << 8);
          set_sz(s, r);
          dreg(s, r);
          break;
        }
        case 14:
          if (alt & 1) s.por = (uint8_t)(sreg(s) & 0x1F);
          else s.colr = colour_rule(s, (uint8_t)sreg(s));
          break;
        default: {
          const uint16_t r = (uint16_t)~sreg(s);
          set_sz(s, r);
          dreg(s, r);
          break;
        }
      }
      break;
    case 0x5: {  // ADD / ADC / ADD # / ADC #
      const uint32_t a = sreg(s);
      const uint32_t b = (alt & 2) ? n : s.r[n].value;
      const uint32_t r = a + b + ((alt & 1) && (s.sfr & kSfxSfrCy) ? 1 : 0);
      // Overflow means both operands share a sign that the result lacks: 0x7FFF + 1 gives 0x8000
      // with OV set and carry clear.
      set_flag(s, kSfxSfrOv, (~(a ^ b) & (b ^ r) & 0x8000) != 0);
      set_flag(s, kSfxSfrCy, r > 0xFFFF);
      set_sz(s, (uint16_t)r);
      dreg(s, (uint16_t)r);
      break;
    }
    case 0x6: {  // SUB / SBC / SUB # / CMP
      const int32_t a = sreg(s);
      const int32_t b = alt == 2 ? (int32_t)n : (int32_t)s.r[n].value;
      // Carry means no borrow. 5 - 7 gives 0xFFFE with carry clear, and a following SBC then
      // subtracts one more.
      const int32_t r = a - b - (alt == 1 && !(s.sfr & kSfxSfrCy) ? 1 : 0);
      set_flag(s, kSfxSfrOv, ((a ^ b) & (a ^ r) & 0x8000) != 0);
      set_flag(s, kSfxSfrCy, r >= 0);
      set_sz(s, (uint16_t)r);
      if (alt != 3) dreg(s, (uint16_t)r);
      break;
    }
    case 0x7: {
      if (n == 0) {  // MERGE
        // The flags test groups of high bits in both bytes, and Z is set when its bits are not
        // zero, the reverse of set_sz. R7 0x1234 and R8 0x5678 give 0x1256 with OV, carry and Z
        // set and S clear.
        const uint16_t r = (uint16_t)((s.r[7].value & 0xFF00) | (s.r[8].value >> 8));
        set_flag(s, kSfxSfrS, (r & 0x8080) != 0);
        set_flag(s, kSfxSfrOv, (r & 0xC0C0) != 0);
        set_flag(s, kSfxSfrCy, (r & 0xE0E0) != 0);
        set_flag(s, kSfxSfrZ, (r & 0xF0F0) != 0);
        dreg(s, r);
        break;
      }
      const uint16_t b = (alt & 2) ? (uint16_t)n : s.r[n].value;
      const uint16_t r = (alt & 1) ? (uint16_t)(sreg(s) & ~b) : (uint16_t)(sreg(s) & b);
      set_sz(s, r);
      dreg(s, r);
      break;
    }
    case 0x8: {  // MULT / UMULT / MULT # / UMULT #
      const uint16_t b = (alt & 2) ? (uint16_t)n : s.r[n].value;
      uint16_t r;
      // The low bytes are multiplied, unsigned here and signed otherwise: 0xFF times 2 is 0x01FE
      // unsigned and 0xFFFE signed.
      if (alt & 1) r = (uint16_t)((uint8_t)sreg(s) * (uint8_t)b);
      else r = (uint16_t)((int8_t)(uint8_t)sreg(s) * (int8_t)(uint8_t)b);
      set_sz(s, r);
      dreg(s, r);
      if (!(s.cfgr & 0x20)) tick(c, s.clsr ? 1 : 2);
      break;
    }
    case 0x9:
      switch (n) {
        case 0:  // SBK
          // Writes back to the address left by the last RAM load or store. The second byte waits
          // for the first to leave the buffer.
          ram_write_byte(c, s.ram_addr, (uint8_t)sreg(s));
          ram_write_byte(c, (uint16_t)(s.ram_addr ^ 1), (uint8_t)(sreg(s) >> 8));
          break;
        case 1: case 2: case 3: case 4:  // LINK #n
          // R15 is the address after this opcode. LINK #4 at 0x8000 stores 0x8005, just past a
          // three-byte jump and its delay slot.
          write_reg(s, 11, (uint16_t)(s.r[15].value + n));
          break;
        case 5: {  // SEX
          const uint16_t r = (uint16_t)(int16_t)(int8_t)(uint8_t)sreg(s);
          set_sz(s, r);
          dreg(s, r);
          break;
        }
        case 6: {  // ASR / DIV2
          const uint16_t v = sreg(s);
          uint16_t r = (uint16_t)((int16_t)v >> 1);
          // An arithmetic shift would leave -1 at -1; DIV2 rounds that one value to 0. Carry still
          // takes the bit shifted out.
          if ((alt & 1) && v == 0xFFFF) r = 0;
          set_flag(s, kSfxSfrCy, v & 1);
          set_sz(s, r);
          dreg(s, r);
          break;
        }
        case 7: {  // ROR
          const uint16_t v = sreg(s);
          const uint16_t r = (uint16_t)(v >> 1 | ((s.sfr & kSfxSfrCy) ? 0x8000 : 0));
          set_flag(s, kSfxSfrCy, v & 1);
          set_sz(s, r);
          dreg(s, r);
          break;
        }
        case 14: {  // LOB
          const uint16_t r = (uint16_t)(sreg(s) & 0xFF);
          // Bit 15 of the result is 0 here, so the sign has to come from bit 7 and set_sz cannot
          // be used.
          set_flag(s, kSfxSfrS, (r & 0x80) != 0);
          set_flag(s, kSfxSfrZ, r == 0);
          dreg(s, r);
          break;
        }
        case 15: {  // FMULT / LMULT
          const int32_t p = (int32_t)(int16_t)sreg(s) * (int32_t)(int16_t)s.r[6].value;
          const uint16_t hi = (uint16_t)((uint32_t)p >> 16);
          // R4 first: a destination of R4 ends up holding the high word.
          if (alt & 1) write_reg(s, 4, (uint16_t)p);
          dreg(s, hi);
          // Carry is the highest product bit below the kept word, which lets code round with an
          // ADC. 0x4000 times 0x4000 is 0x10000000, giving 0x1000 with carry clear.
          set_flag(s, kSfxSfrCy, ((uint32_t)p >> 15) & 1);
          set_flag(s, kSfxSfrS, p < 0);
          set_flag(s, kSfxSfrZ, hi == 0);
          tick(c, ((s.cfgr & 0x20) ? 3u : 7u) * (s.clsr ? 1u : 2u));
          break;
        }
        default:  // 8-13: JMP / LJMP
          if (alt & 1) {
            const uint16_t target = sreg(s);
            // The bank comes from Rn and the address from the source register. The cache has to be
            // dropped because its lines hold bytes of the previous bank; the delay slot is already
            // in the pipeline.
            s.pbr = (uint8_t)(s.r[n].value & 0x7F);
            write_reg(s, 15, target);
            s.cbr = (uint16_t)(target & 0xFFF0);
            invalidate_cache(s);
          } else {
            write_reg(s, 15, s.r[n].value);
          }
          break;
      }
      break;
    case 0xA:  // IBT / LMS / SMS
      if (alt == 0) {
        write_reg(s, n, (uint16_t)(int16_t)(int8_t)operand(c));
      } else {
        // The operand is a word index: 0x80 addresses 0x100, and the reach is the even addresses
        // from 0 to 0x1FE.
        const uint16_t addr = (uint16_t)(operand(c) << 1);
        if (alt == 2) ram_write_word(c, addr, s.r[n].value);
        else write_reg(s, n, ram_read_word(c, addr));
      }
      break;
    case 0xB:  // FROM / MOVES
      if (!(s.sfr & kSfxSfrB)) {
        s.src = (uint8_t)n;
        return;
      } else {
        const uint16_t v = s.r[n].value;
        set_flag(s, kSfxSfrOv, (v & 0x80) != 0);
        set_sz(s, v);
        dreg(s, v);
      }
      break;
    case 0xC: {
      if (n == 0) {  // HIB
        const uint16_t v = sreg(s);
        const uint16_t r = (uint16_t)(v >> 8);
        // S follows bit 15 of the source, which is bit 7 of the result.
        set_flag(s, kSfxSfrS, (v & 0x8000) != 0);
        set_flag(s, kSfxSfrZ, r == 0);
        dreg(s, r);
        break;
      }
      const uint16_t b = (alt & 2) ? (uint16_t)n : s.r[n].value;
      const uint16_t r = (alt & 1) ? (uint16_t)(sreg(s) ^ b) : (uint16_t)(sreg(s) | b);
      set_sz(s, r);
      dreg(s, r);
      break;
    }
    case 0xD:
      if (n < 15) {  // INC
        const uint16_t r = (uint16_t)(s.r[n].value + 1);
        write_reg(s, n, r);
        set_sz(s, r);
      } else if (alt == 2) {  // RAMB
        wait_ram(c);
        s.rambr = (uint8_t)(sreg(s) & 1);
      } else if (alt == 3) {  // ROMB
        wait_rom(c);
        s.rombr = (uint8_t)(sreg(s) & 0x7F);
      } else {  // GETC
        wait_rom(c);
        s.colr = colour_rule(s, s.rom_data);
      }
      break;
    case 0xE:
      if (n < 15) {  // DEC
        const uint16_t r = (uint16_t)(s.r[n].value - 1);
        write_reg(s, n, r);
        set_sz(s, r);
      } else {  // GETB / GETBH / GETBL / GETBS
        // Waiting here makes rom_data the byte for the latest R14 value, however soon after the
        // R14 write this runs.
        wait_rom(c);
        const uint8_t b = s.rom_data;
        uint16_t r;
        switch (alt) {
          case 0: r = b; break;
          case 1: r = (uint16_t)(b << 8 | (sreg(s) & 0xFF)); break;
          case 2: r = (uint16_t)((sreg(s) & 0xFF00) | b); break;
          default: r = (uint16_t)(int16_t)(int8_t)b; break;
        }
        dreg(s, r);
      }
      break;
    default: {  // 0xF: IWT / LM / SM
      // Separate statements fix the order: each call advances the pipeline, and the low byte comes
      // first in the code.
      const uint8_t lo = operand(c);
      const uint8_t hi = operand(c);
      const uint16_t word = (uint16_t)(lo | hi << 8);
      if (alt == 0) write_reg(s, n, word);
      else if (alt == 2) ram_write_word(c, word, s.r[n].value);
      else write_reg(s, n, ram_read_word(c, word));
      break;
    }
  }
  reset_rule(s);
}

// Starts a job from the CPU's R15 high-byte write.
void start_job(SuperFx* c) {
  SuperFxState& s = c->s;
  s.sfr |= kSfxSfrGo;
  s_job_owner = c;
  SuperFxJobRecord& rec = s_jobs[s_job_head & (SUPERFX_JOB_LOG_SIZE - 1)];
  // The time of the last sync, so it is exact when the core was synced up to the CPU's write
  // beforehand.
  rec.start_master = s.last_target;
  rec.stop_master = 0;
  rec.pc24 = (uint32_t)s.pbr << 16 | s.r[15].value;
  s_job_head++;
  apply_job_start_triggers(c);
}

void set_create_values(SuperFx* c) {
  c->s.vcr = 4;
  c->s.pipeline = 0x01;
  // A real row number is at most 255 * 32 + 31 = 0x1FFF, so 0xFFFF matches none and the first plot
  // opens a fresh row.
  c->s.pixel[0].offset = 0xFFFF;
  c->s.pixel[1].offset = 0xFFFF;
  c->fetch_address = kNoFetchAddress;
}

// A loaded block may hold what no core leaves behind: bring every field that
// indexes or bounds a loop back into range.
void sanitise_loaded(SuperFxState& s) {
  s.src &= 15;
  s.dst &= 15;
  s.rambr &= 1;
  s.rom_countdown = std::min(s.rom_countdown, kMaxCountdown);
  s.ram_countdown = std::min(s.ram_countdown, kMaxCountdown);
  s.budget = std::clamp(s.budget, -kLoadedBudgetLimit, kLoadedBudgetLimit);
}

}  // namespace

namespace superfx_internal {

// Turns up to eight pixels into one byte per bit plane. The address comes from the screen
// registers at flush time, not at plot time.
void flush_pixel_cache(SuperFx* c, int which) {
  SuperFxState& s = c->s;
  SuperFxPixelCache& pc = s.pixel[which & 1];
  if (!pc.mask) return;
  // Undoes the packing in plot: 0x122 gives x 0x10, the left edge of the row, and y 9.
  const uint8_t x = (uint8_t)((pc.offset << 3) & 0xFF);
  const uint8_t y = (uint8_t)(pc.offset >> 5);
  const uint32_t a = pixel_address(s, x, y);
  const unsigned bpp = kBppByDepth[s.scmr & 3];
  const uint32_t m = mem_speed(s);
  for (unsigned k = 0; k < bpp; k++) {
    uint8_t byte = 0;
    for (unsigned j = 0; j < 8; j++) byte = (uint8_t)(byte | ((pc.colour[j] >> k) & 1u) << j);
    const uint32_t pa = a + plane_offset(k);
    // A partial row must keep the pixels already in RAM, so each plane is read first and costs
    // double: 48 clocks instead of 24 at 4 bits per pixel and 6 per access.
    if (pc.mask != 0xFF) {
      tick(c, m);
      byte = (uint8_t)((byte & pc.mask) | (bus_read(c, pa) & ~pc.mask));
    }
    tick(c, m);
    bus_write(c, pa, byte);
  }
  pc.mask = 0;
}

// Reads RAM as it stands: pixels still in the pixel cache or a store still in its buffer do not
// show.
uint8_t read_pixel_uncharged(const SuperFx* c, uint8_t x, uint8_t y) {
  const uint32_t a = pixel_address(c->s, x, y);
  const unsigned bpp = kBppByDepth[c->s.scmr & 3];
  const unsigned bit = (x & 7u) ^ 7u;
  uint8_t colour = 0;
  for (unsigned k = 0; k < bpp; k++)
    colour = (uint8_t)(colour | ((bus_read(c, a + plane_offset(k)) >> bit) & 1u) << k);
  return colour;
}

void step(SuperFx* c) {
  SuperFxState& s = c->s;
  // An idle step still pays 6 clocks, which lets pending buffer accesses finish and the sync loop
  // come to an end.
  if (!(s.sfr & kSfxSfrGo)) {
    tick(c, 6);
    return;
  }
  if (c->hook_count && c->fetch_address != kNoFetchAddress) {
    for (unsigned i = 0; i < c->hook_count; i++) {
      if (c->hooks[i].address != c->fetch_address) continue;
      const SuperFxPcHook hook = c->hooks[i];  // the callback may change the array
      hook.callback(c, hook.address, hook.user);
      break;
    }
    if (c->redirect_request) {
      // The waiting opcode is dropped unexecuted. The target is fetched in its place with R15 one
      // past it, and it runs on the next step, where a hook on the target can fire as well.
      c->redirect_request = 0;
      const uint16_t target = c->redirect_target;
      c->fetch_address = (uint32_t)s.pbr << 16 | target;
      s.pipeline = fetch(c, target);
      s.r[15].value = (uint16_t)(target + 1);
      s.r[15].modified = 0;
      return;
    }
  }
  const uint8_t op = s.pipeline;
  c->fetch_address = (uint32_t)s.pbr << 16 | s.r[15].value;
  s.pipeline = fetch(c, s.r[15].value);
  // A mark left by a CPU write to R15 would otherwise suppress the increment below and make the
  // same byte execute twice.
  s.r[15].modified = 0;
  execute(c, op);
  // The ROM read starts after the instruction has finished, so its own clocks do not count towards
  // the delay.
  if (s.r[14].modified) {
    s.r[14].modified = 0;
    s.sfr |= kSfxSfrR;
    s.rom_countdown = mem_speed(s);
  }
  if (!s.r[15].modified) s.r[15].value++;
  s.r[15].modified = 0;
}

// Ignores the budget, which may go far below zero; max_steps is the bound. Also returns true when
// the core was not running at all.
bool run_until_stopped(SuperFx* c, uint32_t max_steps) {
  for (uint32_t i = 0; i < max_steps && (c->s.sfr & kSfxSfrGo); i++) step(c);
  return !(c->s.sfr & kSfxSfrGo);
}

}  // namespace superfx_internal

extern "C" {

SuperFx* superfx_create(const uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  SuperFx* c = (SuperFx*)calloc(1, sizeof(SuperFx));
  if (!c) return nullptr;
  // The pointers are kept, not copied, so both memories must outlive the core. A null pointer or a
  // size of 0 clears the pair, which lets later code test the size alone.
  c->rom = rom_size ? rom : nullptr;
  c->rom_size = rom ? rom_size : 0;
  c->rom_mask = mask_for(c->rom_size);
  c->ram = ram_size ? ram : nullptr;
  c->ram_size = ram ? ram_size : 0;
  c->ram_mask = mask_for(c->ram_size);
  set_create_values(c);
  return c;
}

void superfx_reset(SuperFx* c) {
  if (!c) return;
  // Also sets last_target to 0, so the clock needs anchoring again before the next sync. Memory
  // pointers, hooks and the replay allocation survive a reset.
  memset(&c->s, 0, sizeof c->s);
  c->redirect_request = 0;
  c->redirect_target = 0;
  c->ws_frame_width = 0;
  c->ws_line_limit = 0;
  c->ws_trigger_bank = 0;
  c->ws_trigger_address = 0;
  c->ws_offset_word = 0;
  c->ws_edge_word = 0;
  c->ws_h = 0;
  c->ws_l = 0;
  c->ws_armed = c->ws_requested = c->ws_active = c->ws_presented = c->ws_frame_ready = 0;
  c->ws_zero_count = 0;
  memset(c->ws_zero_words, 0, sizeof c->ws_zero_words);
  if (c->replay) {
    c->replay->state = 0;
    c->replay->pending = 0;
  }
  set_create_values(c);
}

void superfx_destroy(SuperFx* c) {
  if (!c) return;
  free_widescreen_buffers(c);
  if (c->replay) {
    free(c->replay->ram);
    free(c->replay);
  }
  free(c->hooks);
  // Keeps the static from pointing at freed memory, where a later core at the same address could
  // pass for the owner.
  if (s_job_owner == c) s_job_owner = nullptr;
  free(c);
}

void superfx_anchor_clock(SuperFx* c, uint64_t master_clock) {
  if (!c) return;
  c->s.last_target = master_clock;
  c->s.budget = 0;
}

void superfx_sync(SuperFx* c, uint64_t target) {
  if (!c) return;
  SuperFxState& s = c->s;
  // The clock moved backwards, so the core takes the new time as its base and runs nothing.
  if (target < s.last_target) {
    s.last_target = target;
    s.budget = 0;
    return;
  }
  // Saturate: a delta this large only comes from a clock jump, and the guard
  // below caps what one call runs anyway.
  const uint64_t delta = std::min<uint64_t>(target - s.last_target, (uint64_t)kBudgetCeiling);
  s.budget = std::min<int64_t>(s.budget + (int64_t)delta, kBudgetCeiling);
  // Set before running, because complete_job_record derives the stop time from this target and the
  // remaining budget.
  s.last_target = target;
  if (s.budget < 6) return;
  uint32_t steps = 0;
  while (steps < SUPERFX_SYNC_STEP_GUARD) {
    if (!(s.sfr & kSfxSfrGo) && !s.rom_countdown && !s.ram_countdown && !c->ws_requested &&
        !(c->replay && c->replay->pending)) {
      // Stopped with nothing in flight: every remaining step only pays 6 clocks.
      const uint64_t want = (uint64_t)(s.budget - 6) / 6 + 1;
      // Pays for the idle steps at once with the same result as looping: a budget of 20 takes 3
      // steps and leaves 2. The guard limits this as it limits real steps, and the rest stays for
      // the next sync.
      const uint64_t k = std::min<uint64_t>(want, SUPERFX_SYNC_STEP_GUARD - steps);
      s.budget -= (int64_t)(6 * k);
      break;
    }
    step(c);
    steps++;
    // op_stop just raises the pending and requested flags; they are served here, once the step has
    // completed.
    serve_presentation_replay(c);
    serve_widescreen_replay(c);
    if (s.budget < 6) break;
  }
}

bool superfx_is_running(const SuperFx* c) { return c && (c->s.sfr & kSfxSfrGo); }

bool superfx_holds_rom(const SuperFx* c) { return c && (c->s.sfr & kSfxSfrGo) && (c->s.scmr & 0x10); }

bool superfx_irq_line(const SuperFx* c) { return c && c->s.irq; }

uint8_t superfx_cpu_read_io(SuperFx* c, uint16_t address) {
  SuperFxState& s = c->s;
  const uint16_t a = address & 0x3FF;
  // The 512-byte cache window is rotated by cbr: offset 0x120 with cbr 0x8040 reads cache byte
  // 0x60. Writes use the same mapping.
  if (a >= 0x100) return s.cache[((a ^ 0x100) + s.cbr) & 0x1FF];
  if (a < 0x20) {
    const uint16_t v = s.r[(a >> 1) & 15].value;
    return (a & 1) ? (uint8_t)(v >> 8) : (uint8_t)v;
  }
  switch (a) {
    case 0x30:
      return (uint8_t)s.sfr;
    case 0x31: {
      // Reading this byte acknowledges the interrupt, so the value is taken before the flag and
      // the line are cleared.
      const uint8_t v = (uint8_t)(s.sfr >> 8);
      s.sfr &= (uint16_t)~kSfxSfrIrq;
      s.irq = 0;
      return v;
    }
    case 0x34: return s.pbr;
    case 0x36: return s.rombr;
    case 0x3B: return s.vcr;
    case 0x3C: return s.rambr;
    case 0x3E: return (uint8_t)s.cbr;
    case 0x3F: return (uint8_t)(s.cbr >> 8);
    default: return 0;
  }
}

void superfx_cpu_write_io(SuperFx* c, uint16_t address, uint8_t v) {
  SuperFxState& s = c->s;
  const uint16_t a = address & 0x3FF;
  if (a >= 0x100) {
    const unsigned i = ((a ^ 0x100u) + s.cbr) & 0x1FF;
    s.cache[i] = v;
    // A line becomes valid when its last byte is written, so an upload has to fill the line in
    // ascending order.
    if ((i & 15) == 15) s.cache_valid[i >> 4] = 1;
    return;
  }
  if (a < 0x20) {
    SuperFxReg& r = s.r[(a >> 1) & 15];
    r.value = (a & 1) ? (uint16_t)((r.value & 0x00FF) | v << 8) : (uint16_t)((r.value & 0xFF00) | v);
    r.modified = 1;
    // Writing either half of R14 restarts the ROM read, so after both halves the buffer receives
    // the byte at the complete address.
    if (((a >> 1) & 15) == 14) {
      s.sfr |= kSfxSfrR;
      s.rom_countdown = mem_speed(s);
    }
    // The high byte of R15 starts the job, so the low byte has to be written first.
    if (a == 0x1F) start_job(c);
    return;
  }
  switch (a) {
    case 0x30: {
      const bool was_running = s.sfr & kSfxSfrGo;
      s.sfr = (uint16_t)((s.sfr & 0xFF00) | v);
      // Clearing GO from the CPU aborts the job without passing through op_stop, so no interrupt
      // is raised here.
      if (was_running && !(s.sfr & kSfxSfrGo)) {
        s.cbr = 0;
        invalidate_cache(s);
      }
      break;
    }
    case 0x31: s.sfr = (uint16_t)((s.sfr & 0x00FF) | v << 8); break;
    case 0x33: s.bramr = v & 1; break;
    case 0x34:
      s.pbr = v & 0x7F;
      // Cached lines belong to the old program bank and would be executed as code of the new one.
      invalidate_cache(s);
      break;
    case 0x37: s.cfgr = v & 0xA0; break;
    case 0x38: s.scbr = v; break;
    case 0x39: s.clsr = v & 1; break;
    case 0x3A: s.scmr = v & 0x3F; break;
    default: break;  // ROMBR and RAMBR are the GSU's own
  }
}

uint8_t superfx_cpu_read_rom(SuperFx* c, uint32_t offset) {
  if (superfx_holds_rom(c)) return kRomVectorTable[offset & 15];
  return c->rom_size ? c->rom[offset & c->rom_mask] : 0;
}

uint8_t superfx_cpu_read_ram(SuperFx* c, uint32_t offset, uint8_t open_bus) {
  if ((c->s.sfr & kSfxSfrGo) && (c->s.scmr & 0x08)) return open_bus;
  return c->ram_size ? c->ram[offset & c->ram_mask] : open_bus;
}

void superfx_cpu_write_ram(SuperFx* c, uint32_t offset, uint8_t v) {
  if (c->ram_size) c->ram[offset & c->ram_mask] = v;
}

void superfx_saveload(SuperFx* c, SaveLoadInfo* sli) {
  SuperFxState before;
  memcpy(&before, &c->s, sizeof before);
  sli_transfer(sli, &c->s, sizeof c->s);
  // The same call serves saving and loading. Unchanged bytes mean a save, or a load of the
  // identical state, and the derived fields below are then still right.
  if (memcmp(&before, &c->s, sizeof before) == 0) return;
  sanitise_loaded(c->s);
  // In straight-line code the pipeline holds the byte just before R15. This rebuilds the hook
  // address, which is not in the stream.
  c->fetch_address = (c->s.sfr & kSfxSfrGo) ? ((uint32_t)c->s.pbr << 16 | (uint16_t)(c->s.r[15].value - 1))
                                            : kNoFetchAddress;
  c->redirect_request = 0;
}

uint16_t superfx_reg(const SuperFx* c, int n) { return c->s.r[n & 15].value; }

// Setting R14 starts a ROM read as a CPU write does, but setting R15 does not start a job.
void superfx_set_reg(SuperFx* c, int n, uint16_t value) {
  SuperFxState& s = c->s;
  s.r[n & 15].value = value;
  if ((n & 15) == 14) {
    s.sfr |= kSfxSfrR;
    s.rom_countdown = mem_speed(s);
  }
}

uint8_t superfx_ram_peek(const SuperFx* c, uint16_t address) {
  // A store still in the buffer is newer than RAM, so it is looked at first.
  if (c->s.ram_countdown && c->s.ram_buffer_addr == address) return c->s.ram_buffer_data;
  if (!c->ram_size) return 0;
  return c->ram[((uint32_t)(c->s.rambr & 1) << 16 | address) & c->ram_mask];
}

bool superfx_set_pc_hook(SuperFx* c, uint32_t address, SuperFxPcHookFn callback, void* user) {
  if (!c) return false;
  address &= 0xFFFFFF;
  for (unsigned i = 0; i < c->hook_count; i++) {
    if (c->hooks[i].address != address) continue;
    if (callback) {
      c->hooks[i].callback = callback;
      c->hooks[i].user = user;
    } else {
      // The last hook fills the gap, so removal changes the order. That is harmless to lookup
      // because an address has at most one hook.
      c->hooks[i] = c->hooks[c->hook_count - 1];
      c->hook_count--;
    }
    return true;
  }
  if (!callback) return true;
  if (c->hook_count == c->hook_capacity) {
    const uint32_t grown = c->hook_capacity ? (uint32_t)c->hook_capacity * 2 : 8;
    // The capacity is a 16-bit field and doubles from 8, so it can reach 32768; the next doubling
    // is refused.
    if (grown > 0xFFFF) return false;
    SuperFxPcHook* h = (SuperFxPcHook*)realloc(c->hooks, grown * sizeof *h);
    // On failure the old array is still valid and still in c->hooks, so the existing hooks keep
    // working.
    if (!h) return false;
    c->hooks = h;
    c->hook_capacity = (uint16_t)grown;
  }
  c->hooks[c->hook_count++] = SuperFxPcHook{address, callback, user};
  return true;
}

void superfx_clear_pc_hooks(SuperFx* c) {
  if (c) c->hook_count = 0;
}

void superfx_hook_redirect(SuperFx* c, uint16_t address) {
  // Meant for use inside a hook: step picks the request up when the callback returns. The target
  // is an address in the current program bank.
  c->redirect_request = 1;
  c->redirect_target = address;
}

int superfx_job_log(SuperFxJobRecord* out, int count) {
  if (!out || count <= 0) return 0;
  uint32_t n = std::min<uint32_t>((uint32_t)count, s_job_head);
  n = std::min<uint32_t>(n, SUPERFX_JOB_LOG_SIZE);
  // Copies the newest n records, oldest first. A job still running shows a stop_master of 0.
  const uint32_t first = s_job_head - n;
  for (uint32_t i = 0; i < n; i++) out[i] = s_jobs[(first + i) & (SUPERFX_JOB_LOG_SIZE - 1)];
  return (int)n;
}

}  // extern "C"
