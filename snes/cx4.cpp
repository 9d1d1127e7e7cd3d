/*
 * Emulates the CX4 cartridge coprocessor, a 24-bit processor that runs 16-bit instruction words
 * from a two-page cache. cx4_sync turns elapsed master clock time into owed chip cycles and loops
 * over cache fills, DMA and instructions; cx4_step spends those cycles and completes a delayed bus
 * access when its wait runs out. The CPU and the chip share one view of data RAM and I/O
 * registers, and register writes are what start DMA, cache loads and programs. After cx4_create,
 * load the data ROM with cx4_load_firmware and set the time with cx4_reanchor before syncing.
 */
#include "snes/cx4.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/platform.h"
#include "snes/int_math.h"
#include "snes/state_block.h"

namespace {

// Most chip cycles one sync may run (0.2 s of chip time). A sync comes at
// least once a frame, so only a crafted owed count or a clock far ahead of the
// chip's reaches it; the excess is dropped instead of hanging the program.
constexpr int64_t kMaxOwed = 4000000;
// Registers hold 24-bit values in 32-bit words, so results are cut back with this mask. The
// multiplier result uses the 48-bit mask below.
constexpr uint32_t kMask24 = 0xFFFFFF;
constexpr uint64_t kMask48 = 0xFFFFFFFFFFFFull;

// Read through register numbers 0x50-0x5F; writes to those numbers are ignored.
constexpr uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                                     0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Shared by the whole process, so the message from cx4_sync appears once and not once per chip.
bool s_guard_reported = false;

// ROM is the upper half of a bank whose bit 6 is clear, such as $018000 or $808000, plus the full
// banks from $C0.
inline bool bus_is_rom(uint32_t a) { return (a & 0x408000) == 0x8000 || a >= 0xC00000; }
// Cartridge RAM is the low half of banks $70-$77.
inline bool bus_is_ram(uint32_t a) { return (a & 0xF88000) == 0x700000; }

// The wait settings run from 0 to 7 and mean one clock more than their value. Data RAM and I/O
// cost a single clock.
inline uint32_t wait_of(const Cx4* c, uint32_t a) {
  if (bus_is_rom(a)) return c->rom_wait + 1u;
  if (bus_is_ram(a)) return c->ram_wait + 1u;
  return 1;
}

// Any of the three activities counts as holding the cartridge bus. The status byte and cart_read's
// vector override both depend on this test.
inline bool owns_bus(const Cx4* c) { return c->cache_enable || c->dma_enable || c->bus_enable; }

// Data RAM index of a 12-bit address: $C00-$FFF fold onto $800-$BFF.
inline uint32_t ram_index(uint32_t x) { return x < 0xC00 ? x : x - 0x400; }

// Moves bit 23 into the sign position and shifts back, so 0xFFFFFF becomes -1 and the unused top
// byte is lost.
inline int32_t sign24(uint32_t x) { return (int32_t)(x << 8) >> 8; }

// Raises two separate things: i, the flag shown in the status byte, and irq_line, the pending
// request that cx4_irq_acknowledge clears. With interrupts disabled the chip stops silently.
void halt_chip(Cx4* c) {
  c->halt = 1;
  if (!c->irq_disable) {
    c->i = 1;
    c->irq_line = 1;
  }
}

// The CPU window and the chip bus share this view of $6000-$7FFF.
uint8_t window_read(Cx4* c, uint16_t addr) {
  const uint16_t hi = addr & 0xF000;
  if (hi != 0x6000 && hi != 0x7000) return 0;
  const uint16_t low = addr & 0xFFF;
  if (low < 0xC00) return c->data_ram[low];
  // The top 1 KiB of either 4 KiB half is I/O, so $6F48 and $7F48 both reach register 0x348.
  return cx4_io_read(c, addr & 0x3FF);
}

void window_write(Cx4* c, uint16_t addr, uint8_t v) {
  const uint16_t hi = addr & 0xF000;
  if (hi != 0x6000 && hi != 0x7000) return;
  const uint16_t low = addr & 0xFFF;
  if (low < 0xC00) c->data_ram[low] = v;
  else cx4_io_write(c, addr & 0x3FF, v);
}

// Bit 7 means the bus is held. Bit 6 means the chip is active, and it is set even for a halted
// chip while DMA or a cache load is pending.
uint8_t status_byte(const Cx4* c) {
  const bool busy = owns_bus(c);
  return (uint8_t)((c->suspend_enable ? 1 : 0) | (c->i ? 2 : 0) | ((busy || !c->halt) ? 0x40 : 0) | (busy ? 0x80 : 0));
}

inline void set_byte(uint32_t* word, int k, uint8_t v) {
  *word = (*word & ~(0xFFu << (8 * k))) | (uint32_t)v << (8 * k);
}

// Only schedules the access; cx4_step performs it once the wait is spent. The address is captured
// now, so a later change to mar does not move it, while the byte for a write is taken from mdr at
// completion.
void start_bus(Cx4* c, bool write, uint32_t wait) {
  c->bus_enable = 1;
  c->bus_reading = write ? 0 : 1;
  c->bus_writing = write ? 1 : 0;
  c->bus_address = c->mar & kMask24;
  c->bus_pending = (uint8_t)wait;
}

// ---- ALU.

inline void set_nz(Cx4* c, uint32_t r) {
  // Bit 23 is the sign, and the zero test ignores a carry into bit 24.
  c->n = (r >> 23) & 1;
  c->z = (r & kMask24) == 0;
}

// 0x800000 + 0x800000 gives 0 with carry, overflow and zero set: the sum reaches bit 24, and two
// negative inputs gave a non-negative result.
uint32_t alu_add(Cx4* c, uint32_t x, uint32_t y) {
  const uint64_t z = (uint64_t)x + y;
  set_nz(c, (uint32_t)z);
  c->c = z > kMask24;
  c->v = ((~(x ^ y) & (x ^ (uint32_t)z)) >> 23) & 1;
  return (uint32_t)z & kMask24;
}

// The overflow flag follows the addition rule on (x, y, z), as the chip does.
uint32_t alu_sub(Cx4* c, uint32_t x, uint32_t y) {
  const int64_t z = (int64_t)x - (int64_t)y;
  set_nz(c, (uint32_t)z);
  // Carry means no borrow: 5 - 3 sets it, while 3 - 5 clears it and gives 0xFFFFFE.
  c->c = z >= 0;
  c->v = ((~(x ^ y) & (x ^ (uint32_t)z)) >> 23) & 1;
  return (uint32_t)z & kMask24;
}

// Fills the vacated top bits with the sign. Shifting 0x800000 by 4 gives 0x080000, and the fill
// 0xF00000 makes it 0xF80000. Expects an amount of at most 24, which shift_amount ensures.
uint32_t alu_asr(uint32_t a, uint32_t n) {
  if (n == 0) return a;
  if (n == 24) return (a & 0x800000) ? kMask24 : 0;
  uint32_t r = a >> n;
  if (a & 0x800000) r |= (kMask24 << (24 - n)) & kMask24;
  return r;
}

// Rotates within 24 bits, so 0x000001 rotated by 1 becomes 0x800000.
uint32_t alu_ror(uint32_t a, uint32_t n) {
  if (n == 0 || n == 24) return a;
  return ((a >> n) | (a << (24 - n))) & kMask24;
}

// Amounts from 25 to 31 count as no shift at all, and just the low five bits of the operand
// matter.
inline uint32_t shift_amount(uint32_t operand) {
  const uint32_t n = operand & 0x1F;
  return n >= 25 ? 0 : n;
}

// Loads the rom register from one of 1024 table entries and records the access for the cx4_rdrom_*
// queries. The missing-table warning is printed once per chip.
void rdrom(Cx4* c, uint32_t index) {
  index &= 0x3FF;
  if (!c->data_rom_ready && !c->rdrom_warned) {
    c->rdrom_warned = 1;
    fprintf(stderr,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
            "[cx4] every result derived from it will be wrong (reading zeros).\n"
            "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  }
  c->rom = c->data_rom_ready ? c->data_rom[index] & kMask24 : 0;
  c->rdrom_count++;
  c->rdrom_map[index >> 3] |= (uint8_t)(1u << (index & 7));
  c->rdrom_block[index >> 8]++;
  // rdrom_any marks whether the limits hold a real index yet; without it the initial 0 would pass
  // for the lowest one seen.
  if (!c->rdrom_any || index < c->rdrom_lowest) c->rdrom_lowest = index;
  if (!c->rdrom_any || index > c->rdrom_highest) c->rdrom_highest = index;
  c->rdrom_any = 1;
}

// PC advance with the page change at the end of a page.
void advance(Cx4* c) {
  // pc counts 256 words and wraps to 0 at the end of a page. A program may run on from page 0 into
  // page 1, whose bank comes from p, but leaving page 1 halts the chip. So does a locked page 1,
  // or a failed cache load.
  c->pc = (uint8_t)(c->pc + 1);
  if (c->pc != 0) return;
  if (c->cache_page == 1) {
    halt_chip(c);
    return;
  }
  c->cache_page = 1;
  if (c->cache_lock[1]) {
    halt_chip(c);
    return;
  }
  c->pb = c->p & 0x7FFF;
  if (!cx4_cache(c)) halt_chip(c);
}

// A jump opcode and the call opcode 8 above it share a condition.
bool condition(const Cx4* c, uint8_t op) {
  switch (op) {
    case 0x02: case 0x0A: return true;
    case 0x03: case 0x0B: return c->z;
    case 0x04: case 0x0C: return c->c;
    case 0x05: case 0x0D: return c->n;
    default: return c->v;  // 0x06, 0x0E
  }
}

void jump(Cx4* c, uint16_t word) {
  // Bit 9 of the word makes the jump leave the current bank and take the bank held in p; the low
  // byte is the new pc.
  if (word & 0x200) c->pb = c->p & 0x7FFF;
  c->pc = (uint8_t)word;
  cx4_step(c, 2);
}

// Copies the whole block in one go and charges wait clocks for both sides of each byte. That can
// drive owed far below zero; later credits pay it off before the chip does more work.
void run_dma(Cx4* c) {
  for (uint32_t k = 0; k < c->dma_length; k++) {
    const uint32_t s = (c->dma_source + k) & kMask24;
    const uint32_t t = (c->dma_target + k) & kMask24;
    // Source and target may not be on the same kind of cartridge memory. The test comes before the
    // clocks are spent, so a locked transfer costs nothing here.
    if ((bus_is_rom(s) && bus_is_rom(t)) || (bus_is_ram(s) && bus_is_ram(t))) {
      c->lock = 1;  // the DMA stays enabled until the CPU clears the lock
      return;
    }
    cx4_step(c, wait_of(c, s));
    const uint8_t v = cx4_bus_read(c, s);
    cx4_step(c, wait_of(c, t));
    cx4_bus_write(c, t, v);
  }
  c->dma_enable = 0;
}

// The top six bits select the operation, the next two a variant, and the low byte is an immediate,
// a register number or a jump target. pc has already moved past this word, which calls and skips
// rely on.
void execute_word(Cx4* c, uint16_t word) {
  const uint8_t op = (uint8_t)(word >> 10);
  const uint8_t b = (word >> 8) & 3;
  const uint8_t imm = (uint8_t)word;
  const uint8_t reg = word & 0x7F;
  static const int kShift[4] = {0, 1, 8, 16};
  // The variant bits pre-shift the accumulator by 0, 1, 8 or 16: with a = 0x12 and variant 2,
  // arithmetic sees 0x1200.
  const uint32_t as = (c->a << kShift[b]) & kMask24;
  // Odd opcodes use the immediate. Reading a register can start a bus access, so the operand
  // should be fetched once per instruction.
  auto operand = [&](bool immediate) { return immediate ? (uint32_t)imm : cx4_read_register(c, reg); };
  switch (op) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
      if (condition(c, op)) jump(c, word);
      break;
    case 0x07:
      // Spends exactly the remaining wait, so cx4_step completes the access and mdr is ready for
      // the next instruction.
      if (c->bus_enable) cx4_step(c, c->bus_pending);
      break;
    case 0x09: {
      const uint8_t flag = b == 0 ? c->v : b == 1 ? c->c : b == 2 ? c->z : c->n;
      if (flag == (word & 1)) {
        // Skips the next word by stepping over it. Using advance keeps the page change rules when
        // the skipped word is the last one of a page.
        advance(c);
        cx4_step(c, 1);
      }
      break;
    }
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
      if (condition(c, op)) {
        // The stack holds eight entries; a ninth nested call loses the oldest.
        for (int k = 7; k > 0; k--) c->stack[k] = c->stack[k - 1];
        // Bank 0x12 and pc 0x34 are packed as 0x1234. As pc has already advanced, the return lands
        // on the word after the call.
        c->stack[0] = (uint32_t)(c->pb & 0x7FFF) << 8 | c->pc;
        jump(c, word);
      }
      break;
    case 0x0F: {
      const uint32_t e = c->stack[0];
      c->pb = (e >> 8) & 0x7FFF;
      c->pc = (uint8_t)e;
      for (int k = 0; k < 7; k++) c->stack[k] = c->stack[k + 1];
      c->stack[7] = 0;
      cx4_step(c, 2);
      break;
    }
    case 0x10:
      c->mar = (c->mar + 1) & kMask24;
      break;
    case 0x12: case 0x13:
      // A comparison: the difference is thrown away and the flags remain. The next pair does the
      // same with the operands swapped.
      alu_sub(c, operand(op & 1), as);
      break;
    case 0x14: case 0x15:
      alu_sub(c, as, operand(op & 1));
      break;
    case 0x16:
      // Sign-extends the low 8 or 16 bits, so 0x80 becomes 0xFFFF80. Other variants leave both the
      // accumulator and the flags alone.
      if (b == 1) c->a = (uint32_t)(int32_t)(int8_t)c->a & kMask24;
      else if (b == 2) c->a = (uint32_t)(int32_t)(int16_t)c->a & kMask24;
      else break;
      set_nz(c, c->a);
      break;
    case 0x18:
      if (b == 3) {
        c->p = (uint16_t)(c->r[word & 15] & 0x7FFF);
      } else {
        const uint32_t v = cx4_read_register(c, reg) & kMask24;
        if (b == 0) c->a = v;
        else if (b == 1) c->mdr = v;
        else c->mar = v;
      }
      break;
    case 0x19:
      if (b == 0) c->a = imm;
      else if (b == 1) c->mdr = imm;
      else if (b == 2) c->mar = imm;
      else c->p = imm;
      break;
    case 0x1A:
      // ram is a 24-bit register filled one byte at a time from data_ram; the variant picks the
      // byte, and variant 3 does nothing.
      if (b < 3) set_byte(&c->ram, b, c->data_ram[ram_index(c->a & 0xFFF)]);
      break;
    case 0x1B:
      if (b < 3) set_byte(&c->ram, b, c->data_ram[ram_index((c->dpr + imm) & 0xFFF)]);
      break;
    case 0x1C:
      rdrom(c, c->a);
      break;
    case 0x1D:
      // The whole instruction word is passed because rdrom keeps just its low ten bits, which are
      // the table index.
      rdrom(c, word);
      break;
    case 0x1F:
      if (b == 0) c->p = (uint16_t)((c->p & 0x7F00) | imm);
      else if (b == 1) c->p = (uint16_t)((c->p & 0x00FF) | (imm & 0x7F) << 8);
      break;
    case 0x20: case 0x21:
      c->a = alu_add(c, as, operand(op & 1));
      break;
    case 0x22: case 0x23:
      c->a = alu_sub(c, operand(op & 1), as);
      break;
    case 0x24: case 0x25:
      c->a = alu_sub(c, as, operand(op & 1));
      break;
    case 0x26:
      // Signed 24 by 24 bits: -1 times 2 is stored as 0xFFFFFFFFFFFE. No flags change.
      c->mul = (uint64_t)((int64_t)sign24(c->a) * (int64_t)sign24(cx4_read_register(c, reg) & kMask24)) & kMask48;
      break;
    case 0x27:
      // The accumulator is signed, but the immediate counts as 0 to 255.
      c->mul = (uint64_t)((int64_t)sign24(c->a) * (int64_t)imm) & kMask48;
      break;
    case 0x28: case 0x29:
      c->a = ~(as ^ operand(op & 1)) & kMask24;
      set_nz(c, c->a);
      break;
    case 0x2A: case 0x2B:
      c->a = (as ^ operand(op & 1)) & kMask24;
      set_nz(c, c->a);
      break;
    case 0x2C: case 0x2D:
      c->a = (as & operand(op & 1)) & kMask24;
      set_nz(c, c->a);
      if (op & 1) c->n = 0;
      break;
    case 0x2E: case 0x2F:
      c->a = (as | operand(op & 1)) & kMask24;
      set_nz(c, c->a);
      break;
    case 0x30: case 0x31:
      // The shifts work on the accumulator itself, not on the pre-shifted value, so the variant
      // bits have no effect here.
      c->a = (c->a & kMask24) >> shift_amount(operand(op & 1));
      set_nz(c, c->a);
      break;
    case 0x32: case 0x33:
      c->a = alu_asr(c->a & kMask24, shift_amount(operand(op & 1)));
      set_nz(c, c->a);
      break;
    case 0x34: case 0x35:
      c->a = alu_ror(c->a & kMask24, shift_amount(operand(op & 1)));
      set_nz(c, c->a);
      break;
    case 0x36: case 0x37:
      c->a = (c->a << shift_amount(operand(op & 1))) & kMask24;
      set_nz(c, c->a);
      break;
    case 0x38:
      if (b == 0) cx4_write_register(c, reg, c->a);
      else if (b == 1) cx4_write_register(c, reg, c->mdr);
      break;
    case 0x3A:
      if (b < 3) c->data_ram[ram_index(c->a & 0xFFF)] = (uint8_t)(c->ram >> (8 * b));
      break;
    case 0x3B:
      if (b < 3) c->data_ram[ram_index((c->dpr + imm) & 0xFFF)] = (uint8_t)(c->ram >> (8 * b));
      break;
    case 0x3C: {
      const uint32_t t = c->a;
      c->a = c->r[word & 15] & kMask24;
      c->r[word & 15] = t & kMask24;
      break;
    }
    case 0x3E:
      c->a = 0;
      c->p = 0;
      c->ram = 0;
      c->dpr = 0;
      break;
    case 0x3F:
      halt_chip(c);
      break;
    default:  // NOP and the unassigned rows
      break;
  }
}

// Computes the 1024 table entries. Entry 0 stands for 1 / 0 and is saturated; entries 1 to 255 are
// reciprocals scaled by 0x800000, so entry 3 is 0x2AAAAA.
void synthesize(uint32_t* out) {
  const double pi = 3.141592653589793;
  out[0] = 0xFFFFFF;
  for (uint32_t k = 1; k < 256; k++) out[k] = (0x800000u / k) & kMask24;
  // Square roots with 20 fractional bits: shifting j by 40 scales its root by 2^20, so j = 4 gives
  // 0x200000.
  for (uint32_t j = 0; j < 256; j++) out[256 + j] = (uint32_t)snes_isqrt64((uint64_t)j << 40) & kMask24;
  for (uint32_t j = 0; j < 128; j++) {
    // The angle is j / 256 of pi, so 128 entries stay below a quarter turn.
    const double theta = ((double)j * pi) * 0.00390625;
    out[512 + j] = (uint32_t)(int64_t)floor(sin(theta) * 16777216.0) & kMask24;
    // The factor is 2^24 / pi, which makes the result a fraction of a half turn: j = 64 is
    // asin(0.5), a sixth of 2^24.
    out[640 + j] = (uint32_t)(int64_t)floor(asin((double)j * 0.0078125) * 5340353.715440872) & kMask24;
    // The tangent of pi / 4 is exactly 1, but floating point may land just below it and floor
    // would then give 0xFFFF, so that entry is fixed.
    out[768 + j] = j == 64 ? 0x10000u : (uint32_t)(int64_t)floor(tan(theta) * 65536.0) & kMask24;
    const double cv = floor(cos(theta) * 16777216.0);
    // The cosine of 0 scales to 0x1000000, which needs 25 bits; without the clamp the mask would
    // turn it into 0.
    out[896 + j] = cv > 16777215.0 ? 0xFFFFFFu : (uint32_t)(int64_t)cv & kMask24;
  }
}

// Clamps loaded values into the widths and ranges the core indexes with.
void sanitise(Cx4* c) {
  c->pb &= 0x7FFF;
  c->n &= 1;
  c->z &= 1;
  c->c &= 1;
  c->v &= 1;
  c->i &= 1;
  c->a &= kMask24;
  c->p &= 0x7FFF;
  c->mul &= kMask48;
  c->mdr &= kMask24;
  c->rom &= kMask24;
  c->ram &= kMask24;
  c->mar &= kMask24;
  c->dpr &= kMask24;
  for (uint32_t& r : c->r) r &= kMask24;
  c->lock &= 1;
  c->halt &= 1;
  c->irq_disable &= 1;
  c->rom_mode &= 1;
  c->rom_wait &= 7;
  c->ram_wait &= 7;
  c->suspend_enable &= 1;
  c->cache_enable &= 1;
  // Selects one of two pages in cache, cache_lock and cache_address, so a larger value would index
  // outside them.
  c->cache_page &= 1;
  c->cache_lock[0] &= 1;
  c->cache_lock[1] &= 1;
  c->cache_address[0] &= kMask24;
  c->cache_address[1] &= kMask24;
  c->cache_base &= kMask24;
  c->cache_pb &= 0x7FFF;
  c->dma_enable &= 1;
  c->dma_source &= kMask24;
  c->dma_target &= kMask24;
  c->bus_enable &= 1;
  c->bus_reading &= 1;
  c->bus_writing &= 1;
  c->bus_address &= kMask24;
  // An entry is a 15-bit bank above an 8-bit pc, 23 bits in total.
  for (uint32_t& e : c->stack) e &= 0x7FFFFF;
  c->irq_line &= 1;
  // Bounds the work that one loaded state can demand from the next sync, and the debt that later
  // syncs would have to pay off.
  if (c->owed > kMaxOwed) c->owed = kMaxOwed;
  if (c->owed < -kMaxOwed) c->owed = -kMaxOwed;
  c->remainder %= (uint32_t)kSnesMasterHz;
}

// Returns the chip to its power-on state: halted, with RAM and cache cleared. The data ROM, the
// cartridge pointers and the statistics survive. last_master goes to 0, so the caller must follow
// with cx4_reanchor.
void reset_state(Cx4* c) {
  memset(c->cache, 0, sizeof c->cache);
  memset(c->data_ram, 0, sizeof c->data_ram);
  memset(c->data_ram_guard, 0, sizeof c->data_ram_guard);
  c->pb = 0;
  c->pc = 0;
  c->n = c->z = c->c = c->v = c->i = 0;
  c->a = 0;
  c->p = 0;
  c->mul = 0;
  c->mdr = c->rom = c->ram = c->mar = c->dpr = 0;
  memset(c->r, 0, sizeof c->r);
  c->lock = 0;
  c->halt = 1;
  c->irq_disable = 0;
  c->rom_mode = 1;
  memset(c->vectors, 0, sizeof c->vectors);
  c->rom_wait = 3;
  c->ram_wait = 3;
  c->suspend_enable = c->suspend_duration = 0;
  c->cache_enable = c->cache_page = 0;
  c->cache_lock[0] = c->cache_lock[1] = 0;
  c->cache_address[0] = c->cache_address[1] = 0;
  c->cache_base = 0;
  c->cache_pb = 0;
  c->cache_pc = 0;
  c->dma_enable = 0;
  c->dma_source = c->dma_target = 0;
  c->dma_length = 0;
  c->bus_enable = c->bus_reading = c->bus_writing = c->bus_pending = 0;
  c->bus_address = 0;
  memset(c->stack, 0, sizeof c->stack);
  c->irq_line = 0;
  c->last_master = 0;
  c->owed = 0;
  c->remainder = 0;
  c->busy = 0;
}

}  // namespace

extern "C" {

// Keeps the cartridge pointers without copying, so both buffers must outlive the chip. A missing
// buffer gets size 0, and bus reads from it return 0.
Cx4* cx4_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
  Cx4* c = (Cx4*)calloc(1, sizeof(Cx4));
  if (!c) return nullptr;
  c->cart_rom = rom;
  c->cart_rom_size = rom ? rom_size : 0;
  c->cart_sram = sram;
  c->cart_sram_size = sram ? sram_size : 0;
  reset_state(c);
  return c;
}

void cx4_reset(Cx4* c) {
  if (c) reset_state(c);
}

void cx4_destroy(Cx4* c) { free(c); }

// Moves the chip's time without running it, so the skipped interval earns no cycles.
void cx4_reanchor(Cx4* c, uint64_t master) {
  if (c) c->last_master = master;
}

void cx4_synthesize_data_rom(Cx4* c) {
  if (!c) return;
  synthesize(c->data_rom);
  c->data_rom_ready = 1;
}

// Compares a data ROM dump with the computed table and then uses the file's values even when they
// differ. Returns 1 when the file was used, 0 when it is missing or too short, in which case the
// chip is left unchanged.
int cx4_verify_against_file(Cx4* c, const char* path) {
  if (!c || !path || !*path) return 0;
  uint8_t bytes[kCx4DataRomFileSize];
  size_t got = 0;
  if (!plat_read_file_head(path, bytes, sizeof bytes, &got)) return 0;  // unreadable: passed over silently
  if (got < sizeof bytes) {
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, (unsigned)got);
    return 0;
  }
  uint32_t synth[kCx4DataRomEntries];
  synthesize(synth);
  uint32_t differ = 0, first = 0, first_synth = 0, first_file = 0;
  for (uint32_t k = 0; k < kCx4DataRomEntries; k++) {
    // Entries are three bytes, low byte first: 34 12 00 reads as 0x001234.
    const uint32_t v = (uint32_t)bytes[3 * k] | (uint32_t)bytes[3 * k + 1] << 8 | (uint32_t)bytes[3 * k + 2] << 16;
    if (v != synth[k]) {
      if (!differ) {
        first = k;
        first_synth = synth[k];
        first_file = v;
      }
      differ++;
    }
    c->data_rom[k] = v;
  }
  c->data_rom_ready = 1;
  if (!differ) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
  } else {
    fprintf(stderr,
            "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
            "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n"
            "[cx4] The closed-form model disagrees with this platform's maths library; please report the\n"
            "[cx4] platform and the first differing entry so the model can be corrected.\n",
            differ, path, first, first_synth, first_file);
  }
  return 1;
}

// The computed table goes in first, so the chip works with no file at all, and the result is 1 for
// a valid chip either way. A file from the environment variable, the working directory or the
// hint's directory then replaces it; the first usable one ends the search.
int cx4_load_firmware(Cx4* c, const char* path_hint) {
  if (!c) return 0;
  cx4_synthesize_data_rom(c);
  const char* env = getenv("CORVANE_CX4_ROM");
  if (env && *env && cx4_verify_against_file(c, env)) return 1;
  static const char* const kNames[] = {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"};
  for (const char* name : kNames)
    if (cx4_verify_against_file(c, name)) return 1;
  if (path_hint && *path_hint && strlen(path_hint) <= 1007) {
    std::string dir(path_hint);
    const size_t cut = dir.find_last_of("/\\");
    // Keeps the separator, so a hint of roms/game.sfc leads to roms/cx4.rom. A hint without a
    // directory looks in the working directory.
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    if (cx4_verify_against_file(c, (dir + "cx4.rom").c_str())) return 1;
  }
  fprintf(stderr,
          "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
          "required)\n");
  return 1;
}

uint32_t cx4_firmware_loaded(const Cx4* c) { return c ? c->data_rom_ready : 0; }

// The single place where chip time is spent. owed may drop below zero, and the sync loop then
// waits for later credit.
void cx4_step(Cx4* c, uint32_t clocks) {
  c->owed -= clocks;
  if (!c->bus_enable) return;
  // A wait of 4 with 1 clock spent leaves 3; spending 4 or more completes the access now.
  if (c->bus_pending > clocks) {
    c->bus_pending = (uint8_t)(c->bus_pending - clocks);
    return;
  }
  // Cleared before the access is made, so a status register read through it does not report the
  // bus as still held by it.
  c->bus_enable = 0;
  c->bus_pending = 0;
  if (c->bus_reading) c->mdr = cx4_bus_read(c, c->bus_address);
  else if (c->bus_writing) cx4_bus_write(c, c->bus_address, (uint8_t)c->mdr);
}

// Runs the chip up to a master clock time. busy turns a nested call into a no-op while the loop
// below is active.
void cx4_sync(Cx4* c, uint64_t target) {
  if (!c || c->busy) return;
  // A clock that stands still or moves backwards runs nothing; the chip just adopts the new time.
  if (target <= c->last_master) {
    c->last_master = target;
    return;
  }
  // The remainder carries the fraction of a chip cycle into the next call, so frequent short syncs
  // do not lose time. The wide result is capped before it is narrowed to 64 bits.
  const unsigned __int128 cycles = snes_master_to_chip_cycles(target - c->last_master, kCx4ClockHz, &c->remainder);
  c->last_master = target;
  const int64_t credit = cycles > (unsigned __int128)kMaxOwed ? kMaxOwed : (int64_t)cycles;
  c->cycles_credited += (uint64_t)credit;
  c->owed += credit;
  if (c->owed > kMaxOwed) c->owed = kMaxOwed;
  if (c->owed <= 0) return;
  if (!owns_bus(c) && c->halt && !c->lock && !c->suspend_enable) {
    c->owed = 0;  // idle time is not banked
    return;
  }
  c->busy = 1;
  // An iteration can cost no clocks, such as a cache load that hits or an empty DMA. The extra
  // 4096 allow for those, while a chip that never spends its time still leaves the loop.
  const int64_t limit = c->owed + 4096;
  // The order of the tests is the priority: a lock stops everything, a suspension comes next, then
  // cache loads and DMA, which also run while halted, and last the program.
  for (int64_t iteration = 0; c->owed >= 1; iteration++) {
    if (iteration >= limit) {
      if (!s_guard_reported) {
        s_guard_reported = true;
        fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
      }
      c->owed = 0;
      break;
    }
    // Locked, suspended without an end, and halted all spend the rest of the
    // time one clock at a time with nothing else changing: take it at once.
    if (c->lock) {
      cx4_step(c, (uint32_t)c->owed);
    } else if (c->suspend_enable) {
      if (c->suspend_duration == 0) {
        cx4_step(c, (uint32_t)c->owed);
      } else {
        // A timed suspension is spent in one step, even if that overdraws owed, and then ends.
        cx4_step(c, c->suspend_duration);
        c->suspend_enable = 0;
        c->suspend_duration = 0;
      }
    } else if (c->cache_enable) {
      cx4_cache(c);
    } else if (c->dma_enable) {
      run_dma(c);
    } else if (c->halt) {
      cx4_step(c, (uint32_t)c->owed);
    } else {
      cx4_execute(c);
    }
  }
  c->busy = 0;
}

// Makes the page for pb current and reports whether it could. A page is 256 words, so pb 3 with
// base 0x028000 starts at 0x028600. It tries the current page, then the other; on a miss it
// refills the other one, or the current one if the other is locked. Two locked pages make it fail.
bool cx4_cache(Cx4* c) {
  const uint32_t address = (c->cache_base + (uint32_t)(c->pb & 0x7FFF) * 512) & kMask24;
  bool ok = true;
  if (c->cache_address[c->cache_page] != address) {
    c->cache_page ^= 1;
    if (c->cache_address[c->cache_page] != address) {
      if (c->cache_lock[c->cache_page]) {
        c->cache_page ^= 1;
        if (c->cache_lock[c->cache_page]) ok = false;
      }
      if (ok) {
        const uint8_t page = c->cache_page;
        c->cache_address[page] = address;
        uint32_t a = address;
        for (int k = 0; k < 256; k++) {
          // One wait is charged per 16-bit word, not per byte.
          cx4_step(c, wait_of(c, a));
          const uint8_t lo = cx4_bus_read(c, a);
          const uint8_t hi = cx4_bus_read(c, (a + 1) & kMask24);
          c->cache[page][k] = (uint16_t)(lo | hi << 8);
          a = (a + 2) & kMask24;
        }
      }
    }
  }
  c->cache_enable = 0;
  return ok;
}

void cx4_execute(Cx4* c) {
  if (!cx4_cache(c)) {
    halt_chip(c);
    return;
  }
  // Fetched before advance, which may switch the page or the bank.
  const uint16_t word = c->cache[c->cache_page & 1][c->pc];
  advance(c);  // a halt here still lets the fetched instruction run
  // The base cost of one clock is spent before the instruction runs, so a bus access started
  // earlier can complete first and its data is then visible.
  cx4_step(c, 1);
  c->instructions++;
  execute_word(c, word);
}

uint8_t cx4_bus_read(Cx4* c, uint32_t a) {
  a &= kMask24;
  if (bus_is_rom(a)) {
    if (!c->cart_rom || !c->cart_rom_size) return 0;
    // Squeezes address bit 15 out so the upper halves join up: $028123 becomes 0x010123. The
    // modulo repeats a small image.
    return c->cart_rom[((((a >> 1) & 0x1F8000) | (a & 0x7FFF))) % c->cart_rom_size];
  }
  if (bus_is_ram(a)) {
    if (!c->cart_sram || !c->cart_sram_size) return 0;
    // The same packing for RAM banks: $710010 becomes 0x8010.
    return c->cart_sram[((((a >> 1) & 0x38000) | (a & 0x7FFF))) % c->cart_sram_size];
  }
  // The low halves of the remaining banks show the window that the CPU sees, so the chip can reach
  // its own data RAM and registers over the bus.
  if (!(a & 0x400000)) return window_read(c, (uint16_t)a);
  return 0;
}

void cx4_bus_write(Cx4* c, uint32_t a, uint8_t v) {
  a &= kMask24;
  if (bus_is_rom(a)) return;
  if (bus_is_ram(a)) {
    if (c->cart_sram && c->cart_sram_size) c->cart_sram[((((a >> 1) & 0x38000) | (a & 0x7FFF))) % c->cart_sram_size] = v;
    return;
  }
  if (!(a & 0x400000)) window_write(c, (uint16_t)a, v);
}

uint32_t cx4_read_register(Cx4* c, uint8_t number) {
  number &= 0x7F;
  // Sixteen general registers appear twice, so 0x60 and 0x70 are both r[0].
  if (number >= 0x60) return c->r[number & 15] & kMask24;
  if (number >= 0x50 && number <= 0x5F) return kConstants[number - 0x50];
  switch (number) {
    case 0x01: return (uint32_t)(c->mul >> 24) & kMask24;
    case 0x02: return (uint32_t)c->mul & kMask24;
    case 0x03: return c->mdr;
    case 0x08: return c->rom;
    case 0x0C: return c->ram;
    case 0x13: return c->mar;
    case 0x1C: return c->dpr;
    case 0x20: return c->pc;
    case 0x28: return c->p;
    case 0x2E:
      // Reading this number starts a ROM-timed bus read at mar and yields 0 at once; the byte
      // arrives in mdr when the wait ends. The next number does the same with RAM timing.
      start_bus(c, false, c->rom_wait + 1u);
      return 0;
    case 0x2F:
      start_bus(c, false, c->ram_wait + 1u);
      return 0;
    default: return 0;
  }
}

void cx4_write_register(Cx4* c, uint8_t number, uint32_t value) {
  number &= 0x7F;
  value &= kMask24;
  if (number >= 0x60) {
    c->r[number & 15] = value;
    return;
  }
  switch (number) {
    // Replaces the upper 24 bits of the product; the next number replaces the lower 24.
    case 0x01: c->mul = (c->mul & kMask24) | (uint64_t)value << 24; break;
    case 0x02: c->mul = (c->mul & ~(uint64_t)kMask24) | value; break;
    case 0x03: c->mdr = value; break;
    case 0x08: c->rom = value; break;
    case 0x0C: c->ram = value; break;
    case 0x13: c->mar = value; break;
    case 0x1C: c->dpr = value; break;
    case 0x20: c->pc = (uint8_t)value; break;
    case 0x28: c->p = (uint16_t)(value & 0x7FFF); break;
    // The written value is ignored: the write goes to mar and takes its byte from mdr.
    case 0x2E: start_bus(c, true, c->rom_wait + 1u); break;
    case 0x2F: start_bus(c, true, c->ram_wait + 1u); break;
    default: break;  // the constants and unassigned numbers ignore writes
  }
}

uint8_t cx4_read(Cx4* c, uint16_t address) { return c ? window_read(c, address) : 0; }

void cx4_write(Cx4* c, uint16_t address, uint8_t value) {
  if (c) window_write(c, address, value);
}

uint8_t cx4_io_read(Cx4* c, uint16_t reg) {
  if (!c) return 0;
  reg &= 0x3FF;
  if ((reg >= 0x380 && reg <= 0x3AF) || (reg >= 0x3C0 && reg <= 0x3EF)) {
    // A register occupies three bytes, low byte first: 0x3C4 gives r = 4, which is byte 1 of r[1].
    // The two address ranges show the same sixteen registers.
    const int r = reg & 0x3F;
    return (uint8_t)(c->r[r / 3] >> (8 * (r % 3)));
  }
  if (reg >= 0x360 && reg <= 0x37F) return c->vectors[reg - 0x360];
  switch (reg) {
    case 0x340: case 0x341: case 0x342: return (uint8_t)(c->dma_source >> (8 * (reg - 0x340)));
    case 0x343: return (uint8_t)c->dma_length;
    case 0x344: return (uint8_t)(c->dma_length >> 8);
    case 0x345: case 0x346: case 0x347: return (uint8_t)(c->dma_target >> (8 * (reg - 0x345)));
    case 0x348: return c->cache_page;
    case 0x349: case 0x34A: case 0x34B: return (uint8_t)(c->cache_base >> (8 * (reg - 0x349)));
    case 0x34C: return (uint8_t)(c->cache_lock[1] << 1 | c->cache_lock[0]);
    case 0x34D: return (uint8_t)c->cache_pb;
    case 0x34E: return (uint8_t)(c->cache_pb >> 8);
    case 0x34F: return c->cache_pc;
    case 0x350: return (uint8_t)(c->rom_wait << 4 | c->ram_wait);
    case 0x351: return c->irq_disable;
    case 0x352: return c->rom_mode;
    case 0x358: case 0x35A: return 0;
    default:
      if (reg >= 0x353 && reg <= 0x35F) return status_byte(c);
      return 0;
  }
}

void cx4_io_write(Cx4* c, uint16_t reg, uint8_t v) {
  if (!c) return;
  reg &= 0x3FF;
  if ((reg >= 0x380 && reg <= 0x3AF) || (reg >= 0x3C0 && reg <= 0x3EF)) {
    const int r = reg & 0x3F;
    set_byte(&c->r[r / 3], r % 3, v);
    return;
  }
  if (reg >= 0x360 && reg <= 0x37F) {
    c->vectors[reg - 0x360] = v;
    return;
  }
  switch (reg) {
    case 0x340: case 0x341: case 0x342: set_byte(&c->dma_source, reg - 0x340, v); break;
    case 0x343: c->dma_length = (uint16_t)((c->dma_length & 0xFF00) | v); break;
    case 0x344: c->dma_length = (uint16_t)((c->dma_length & 0x00FF) | v << 8); break;
    case 0x345: case 0x346: case 0x347:
      set_byte(&c->dma_target, reg - 0x345, v);
      // Writing the top byte of the target starts the transfer, so source, length and the other
      // target bytes must be set beforehand. A running chip just stores the value.
      if (reg == 0x347 && c->halt) c->dma_enable = 1;
      break;
    case 0x348:
      c->cache_page = v & 1;
      // Asks for a cache load on the next sync, but only while the chip is halted.
      if (c->halt) c->cache_enable = 1;
      break;
    case 0x349: case 0x34A: case 0x34B: set_byte(&c->cache_base, reg - 0x349, v); break;
    case 0x34C:
      c->cache_lock[0] = v & 1;
      c->cache_lock[1] = (v >> 1) & 1;
      break;
    case 0x34D: c->cache_pb = (uint16_t)((c->cache_pb & 0x7F00) | v); break;
    case 0x34E: c->cache_pb = (uint16_t)((c->cache_pb & 0x00FF) | (v & 0x7F) << 8); break;
    case 0x34F:
      c->cache_pc = v;
      // On a halted chip this write starts the program at the latched bank, so the bank and base
      // have to be written first. While it runs, just the latch changes.
      if (c->halt) {
        c->halt = 0;
        c->pb = c->cache_pb & 0x7FFF;
        c->pc = v;
        // Records the start in a ring that overwrites its oldest entry; the mask requires a
        // power-of-two size.
        Cx4RunRecord& rec = c->run_ring[c->run_count & (kCx4RunRingSize - 1)];
        rec.sequence = c->run_count;
        rec.pb = c->cache_pb;
        rec.pc = c->cache_pc;
        rec.base = c->cache_base;
        c->run_count++;
      }
      break;
    case 0x350:
      c->ram_wait = v & 7;
      c->rom_wait = (v >> 4) & 7;
      break;
    case 0x351:
      c->irq_disable = v & 1;
      // Disabling interrupts also withdraws one that was already raised.
      if (v & 1) {
        c->i = 0;
        c->irq_line = 0;
      }
      break;
    case 0x352: c->rom_mode = v & 1; break;
    case 0x353:
      // Releases a lock and stops the chip without raising an interrupt.
      c->lock = 0;
      c->halt = 1;
      break;
    case 0x355: case 0x356: case 0x357: case 0x359: case 0x35B: case 0x35C:
      c->suspend_enable = 1;
      // The register number gives the length in steps of 32 clocks: 0x355 gives 0, which means
      // until register 0x35D is written, and 0x357 gives 64.
      c->suspend_duration = (uint8_t)((reg - 0x355) * 32);
      break;
    case 0x35D: c->suspend_enable = 0; break;
    // Clears the status flag; the request line stays up until it is acknowledged.
    case 0x35E: c->i = 0; break;
    default: break;  // $7F54, $7F58, $7F5A, $7F5F and unassigned registers
  }
}

// Gives direct access to data RAM through either 4 KiB half. I/O addresses return null because
// they need the register logic. The bank is ignored.
uint8_t* cx4_ram_ptr(Cx4* c, uint32_t addr24) {
  if (!c) return nullptr;
  const uint16_t addr = (uint16_t)addr24;
  const uint16_t hi = addr & 0xF000;
  if ((hi != 0x6000 && hi != 0x7000) || (addr & 0xFFF) >= 0xC00) return nullptr;
  return c->data_ram + (addr & 0xFFF);
}

bool cx4_owns_bus(const Cx4* c) { return c && owns_bus(c); }

uint8_t cx4_read_vector_override(Cx4* c, uint16_t address) {
  // Maps the CPU's vector addresses onto the registers from 0x340: $FFE4 becomes 0x364, which is
  // vectors[4].
  return c ? cx4_io_read(c, (uint16_t)(0x340 + (address & 0x3F))) : 0;
}

bool cx4_irq_pending(Cx4* c) { return c && c->irq_line; }

void cx4_irq_acknowledge(Cx4* c) {
  if (c) c->irq_line = 0;
}

bool cx4_locked(const Cx4* c) { return c && c->lock; }

// Packs the state into a fixed block, transfers it, and on loading unpacks it again. The read
// order must repeat the write order field by field, padding included. The data ROM, the statistics
// and last_master are not in this block; the clock has its own transfer.
void cx4_saveload(Cx4* c, SaveLoadInfo* sli) {
  if (!c || !sli) return;
  uint8_t block[kCx4StreamSize];
  {
    snes_state::Writer w(block);
    for (int page = 0; page < 2; page++)
      for (int k = 0; k < 256; k++) w.u16(c->cache[page][k]);
    w.bytes(c->data_ram, sizeof c->data_ram);
    // Registers (112 bytes).
    w.u16(c->pb);
    w.u8(c->pc);
    w.u8(c->n);
    w.u8(c->z);
    w.u8(c->c);
    w.u8(c->v);
    w.u8(c->i);
    w.u32(c->a);
    w.u16(c->p);
    w.pad(2);
    w.u64(c->mul);
    w.u32(c->mdr);
    w.u32(c->rom);
    w.u32(c->ram);
    w.u32(c->mar);
    w.u32(c->dpr);
    for (uint32_t r : c->r) w.u32(r);
    w.pad(4);
    // I/O (84 bytes).
    w.u8(c->lock);
    w.u8(c->halt);
    w.u8(c->irq_disable);
    w.u8(c->rom_mode);
    w.bytes(c->vectors, sizeof c->vectors);
    w.u8(c->rom_wait);
    w.u8(c->ram_wait);
    w.u8(c->suspend_enable);
    w.u8(c->suspend_duration);
    w.u8(c->cache_enable);
    w.u8(c->cache_page);
    w.u8(c->cache_lock[0]);
    w.u8(c->cache_lock[1]);
    w.u32(c->cache_address[0]);
    w.u32(c->cache_address[1]);
    w.u32(c->cache_base);
    w.u16(c->cache_pb);
    w.u8(c->cache_pc);
    w.pad(1);
    w.u8(c->dma_enable);
    w.pad(3);
    w.u32(c->dma_source);
    w.u32(c->dma_target);
    w.u16(c->dma_length);
    w.pad(2);
    w.u8(c->bus_enable);
    w.u8(c->bus_reading);
    w.u8(c->bus_writing);
    w.u8(c->bus_pending);
    w.u32(c->bus_address);
    for (uint32_t e : c->stack) w.u32(e);
    w.u8(c->irq_line);
    w.u64((uint64_t)c->owed);
    w.u32(c->remainder);
    // Catches a field added or dropped without adjusting the declared stream size.
    if (w.position() != sizeof block) abort();
  }
  sli_transfer(sli, block, sizeof block);
  // A failed load leaves the chip as it was, because nothing has been unpacked yet.
  if (!sli_is_loading(sli) || sli_failed(sli)) return;
  snes_state::Reader r(block);
  for (int page = 0; page < 2; page++)
    for (int k = 0; k < 256; k++) c->cache[page][k] = r.u16();
  r.bytes(c->data_ram, sizeof c->data_ram);
  c->pb = r.u16();
  c->pc = r.u8();
  c->n = r.u8();
  c->z = r.u8();
  c->c = r.u8();
  c->v = r.u8();
  c->i = r.u8();
  c->a = r.u32();
  c->p = r.u16();
  r.skip(2);
  c->mul = r.u64();
  c->mdr = r.u32();
  c->rom = r.u32();
  c->ram = r.u32();
  c->mar = r.u32();
  c->dpr = r.u32();
  for (uint32_t& v : c->r) v = r.u32();
  r.skip(4);
  c->lock = r.u8();
  c->halt = r.u8();
  c->irq_disable = r.u8();
  c->rom_mode = r.u8();
  r.bytes(c->vectors, sizeof c->vectors);
  c->rom_wait = r.u8();
  c->ram_wait = r.u8();
  c->suspend_enable = r.u8();
  c->suspend_duration = r.u8();
  c->cache_enable = r.u8();
  c->cache_page = r.u8();
  c->cache_lock[0] = r.u8();
  c->cache_lock[1] = r.u8();
  c->cache_address[0] = r.u32();
  c->cache_address[1] = r.u32();
  c->cache_base = r.u32();
  c->cache_pb = r.u16();
  c->cache_pc = r.u8();
  r.skip(1);
  c->dma_enable = r.u8();
  r.skip(3);
  c->dma_source = r.u32();
  c->dma_target = r.u32();
  c->dma_length = r.u16();
  r.skip(2);
  c->bus_enable = r.u8();
  c->bus_reading = r.u8();
  c->bus_writing = r.u8();
  c->bus_pending = r.u8();
  c->bus_address = r.u32();
  for (uint32_t& e : c->stack) e = r.u32();
  c->irq_line = r.u8();
  c->owed = (int64_t)r.u64();
  c->remainder = r.u32();
  // Must follow the last read: loaded values are used as array indexes and loop bounds later.
  sanitise(c);
}

// Carries last_master separately from the main block. After loading a state without it, the chip's
// time has to be set by other means, such as cx4_reanchor.
void cx4_saveload_clock(Cx4* c, SaveLoadInfo* sli) {
  if (!c || !sli) return;
  uint8_t block[8];
  snes_state::Writer(block).u64(c->last_master);
  sli_transfer(sli, block, sizeof block);
  if (sli_is_loading(sli) && !sli_failed(sli)) c->last_master = snes_state::Reader(block).u64();
}

uint32_t cx4_run_ring_count(const Cx4* c) { return c ? c->run_count : 0; }

// Copies the latest starts, oldest first, limited to what was recorded and what the ring still
// holds. With 100 starts and a request for 10, sequences 90 to 99 come out if the ring is that
// large.
uint32_t cx4_run_ring_copy(const Cx4* c, Cx4RunRecord* out, uint32_t count) {
  if (!c || !out || count == 0) return 0;
  uint32_t n = count;
  if (n > c->run_count) n = c->run_count;
  if (n > kCx4RunRingSize) n = kCx4RunRingSize;
  const uint32_t start = c->run_count - n;
  for (uint32_t k = 0; k < n; k++) out[k] = c->run_ring[(start + k) & (kCx4RunRingSize - 1)];
  return n;
}

uint64_t cx4_instructions_executed(const Cx4* c) { return c ? c->instructions : 0; }
uint32_t cx4_rdrom_hits(const Cx4* c) { return c ? c->rdrom_count : 0; }

// A block is 256 table entries, so there are four; other numbers return 0.
uint32_t cx4_rdrom_block_hits(const Cx4* c, int block) {
  return c && block >= 0 && block < 4 ? c->rdrom_block[block] : 0;
}

// Counts the bits of the usage map, where each table entry owns one bit however often it was read.
uint32_t cx4_rdrom_distinct(const Cx4* c) {
  if (!c) return 0;
  uint32_t n = 0;
  for (uint8_t byte : c->rdrom_map) n += (uint32_t)__builtin_popcount(byte);
  return n;
}

// Returns 0 and sets both outputs to 0 when no table read has happened, which tells that case
// apart from a range starting at 0. Either output may be null.
uint32_t cx4_rdrom_index_range(const Cx4* c, uint32_t* out_lowest, uint32_t* out_highest) {
  const bool any = c && c->rdrom_any;
  if (out_lowest) *out_lowest = any ? c->rdrom_lowest : 0;
  if (out_highest) *out_highest = any ? c->rdrom_highest : 0;
  return any ? 1 : 0;
}

}  // extern "C"
