// The SA-1 coprocessor: the chip's state, the main CPU's and the SA-1's views of
// the cartridge, the register file, the arithmetic unit, the bit reader, DMA and
// character conversion, the timer and the master-clock sync that runs the SA-1's
// 65816 behind the main CPU.
#include "snes/sa1.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/tier2.h"

#define SA1_INLINE [[gnu::always_inline]] inline

namespace {

// Master clocks per SA-1 cycle.
constexpr uint64_t kClocksPerCycle = 2;
// The SA-1 is synced on every cartridge access, so its clock never trails the
// machine's by more than a few frames in play. A larger gap only comes from a
// reset or a restored clock that does not belong to this machine: replaying it
// step by step would stall the game, so the clock jumps instead.
constexpr uint64_t kMaxCatchUp = 21477272;  // one second of master clock

constexpr uint32_t kHvLineClocks = 1364;
constexpr uint32_t kHvLines = 262;
constexpr uint32_t kLinearLineClocks = 2048;
constexpr uint32_t kLinearLines = 512;

// Reduces an offset to the memory's size, by mask for a power of two and by remainder otherwise.
// With size 0 the mask is all ones and the offset comes back unreduced, so callers must test for
// an empty memory before indexing.
SA1_INLINE uint32_t wrap(uint32_t offset, uint32_t size) {
  return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

// Either processor's enable bit opens the whole BW-RAM to both. With both clear, the first 256 <<
// bwram_protect bytes are locked: a value of 2 locks offsets 0-$3FF, and 10 or more locks the full
// 256 KB that the mask keeps. The test uses the offset before it is wrapped to the real memory
// size.
inline bool bwram_writable(const Sa1* s, uint32_t offset) {
  const Sa1Regs& r = s->regs;
  return r.cpu_bwram_write || r.sa1_bwram_write || (offset & 0x3FFFF) >= (256u << (r.bwram_protect & 15));
}

// A BW-RAM byte, or fallback when the cartridge has none.
inline uint8_t bwram_read(const Sa1* s, uint32_t offset, uint8_t fallback) {
  return s->bwram_size ? s->bwram[wrap(offset, s->bwram_size)] : fallback;
}

inline void bwram_write(Sa1* s, uint32_t offset, uint8_t value) {
  if (!s->bwram_size || !bwram_writable(s, offset)) return;
  s->bwram[wrap(offset, s->bwram_size)] = value;
}

// The bitmap view: pixel p of a packed 4- or 2-bit bitmap over BW-RAM.
uint8_t bitmap_read(const Sa1* s, uint32_t p) {
  // The lowest bits of a byte hold its first pixel. Pixel 5 is bits 2-3 of byte 1 in 2-bit mode,
  // and the high nibble of byte 2 in 4-bit mode.
  if (s->regs.bitmap_2bpp) return (uint8_t)((bwram_read(s, p >> 2, s->bus_latch) >> (2 * (p & 3))) & 3);
  const uint8_t b = bwram_read(s, p >> 1, s->bus_latch);
  return (uint8_t)((p & 1) ? b >> 4 : b & 0x0F);
}

void bitmap_write(Sa1* s, uint32_t p, uint8_t value) {
  const bool two = s->regs.bitmap_2bpp;
  const uint32_t byte = two ? p >> 2 : p >> 1;
  // Protection is tested on the byte offset, not the pixel number. The write then replaces one
  // pixel's bits and keeps its neighbours in the same byte.
  if (!s->bwram_size || !bwram_writable(s, byte)) return;
  uint8_t& b = s->bwram[wrap(byte, s->bwram_size)];
  const unsigned shift = two ? 2 * (p & 3) : 4 * (p & 1);
  const unsigned mask = (two ? 3u : 15u) << shift;
  b = (uint8_t)((b & ~mask) | (((unsigned)value << shift) & mask));
}

inline bool on_rom(uint32_t a24) {
  const uint8_t bank = (uint8_t)(a24 >> 16);
  return (!(bank & 0x40) && (a24 & 0x8000)) || bank >= 0xC0;
}

// ROM offset of a mapped address (before the reduction by the ROM size).
SA1_INLINE bool rom_offset(const Sa1* s, uint8_t bank, uint16_t address, uint32_t* out) {
  const Sa1Regs& r = s->regs;
  // Banks $00-$3F and $80-$BF show 32 KB each in their upper half. Bank $21 address $8123 gives
  // offset $108123, which lies in 1 MB region 1. If rom_use_bank[1] is set and rom_bank[1] is 5,
  // the megabyte is replaced and the offset becomes $508123.
  if ((bank & 0x7F) < 0x40) {
    if (!(address & 0x8000)) return false;
    uint32_t off = (uint32_t)(bank >> 7) * 0x200000 + (uint32_t)(bank & 0x7F) * 0x8000 + (address & 0x7FFF);
    const uint32_t region = off >> 20;
    if (r.rom_use_bank[region]) off = (uint32_t)(r.rom_bank[region] & 7) * 0x100000 + (off & 0xFFFFF);
    *out = off;
    return true;
  }
  // Banks $C0-$FF show 64 KB each, sixteen banks to a region, and go through rom_bank whatever
  // rom_use_bank says. Bank $D2 is region 1 with $20000 + address inside the chosen megabyte.
  if (bank >= 0xC0) {
    const uint32_t off = (uint32_t)(bank - 0xC0) * 0x10000 + address;
    const uint32_t region = (uint32_t)(bank - 0xC0) >> 4;
    *out = (uint32_t)(r.rom_bank[region] & 7) * 0x100000 + (off & 0xFFFFF);
    return true;
  }
  return false;
}

// Reads ROM without the vector substitution. The bit reader uses it directly, while rom_read adds
// the substitution on top.
SA1_INLINE uint8_t rom_read_plain(const Sa1* s, uint8_t bank, uint16_t address, uint8_t open_bus) {
  uint32_t off;
  if (!s->rom || !s->rom_size || !rom_offset(s, bank, address, &off)) return open_bus;
  return s->rom[wrap(off, s->rom_size)];
}

// True (with the byte) when the main CPU's vector substitution replaces this ROM byte.
SA1_INLINE bool substituted_vector(const Sa1* s, uint8_t bank, uint16_t address, uint8_t* out) {
  // The range spans $FFEA-$FFEF, but $FFEC and $FFED match neither branch below and keep their ROM
  // bytes. Each pair is replaced only while its own substitution bit is set.
  if ((bank != 0x00 && bank != 0x80) || address < 0xFFEA || address > 0xFFEF) return false;
  const Sa1Regs& r = s->regs;
  uint16_t vector;
  if (address <= 0xFFEB && r.cpu_nmi_vector_sub) vector = r.cpu_nmi_vector;
  else if (address >= 0xFFEE && r.cpu_irq_vector_sub) vector = r.cpu_irq_vector;
  else return false;
  *out = (uint8_t)((address & 1) ? vector >> 8 : vector);
  return true;
}

// Rebuilds rom_base after a change of the bank registers (or of the whole state).
void refresh_rom_map(Sa1* s) {
  s->rom_mask_valid = s->rom && s->rom_size && (s->rom_size & (s->rom_size - 1)) == 0;
  s->rom_mask = s->rom_size - 1;
  s->cpu_on_rom = on_rom(s->cpu_bus_address);
  // One base per bank is enough because a mapped bank is 32 or 64 KB and never crosses a 1 MB
  // region. Banks with no ROM get 0, which the fast fetches do not use.
  for (uint32_t bank = 0; bank < 256; bank++) {
    uint32_t off = 0;
    if (!rom_offset(s, (uint8_t)bank, bank >= 0xC0 ? 0x0000 : 0x8000, &off)) off = 0;
    s->rom_base[bank] = off;
  }
}

// A ROM-area byte outside the vectors the substitution may replace: $8000-$FFFF
// of a bank with bit 6 clear, or any address of $C0-$FF.
SA1_INLINE uint8_t rom_fetch_low(const Sa1* s, uint8_t bank, uint16_t address) {
  // No check is made here: the caller must have seen rom_mask_valid, which means that ROM is
  // present and its size is a power of two. Other sizes go through rom_read, where wrap takes a
  // remainder.
  return s->rom[(s->rom_base[bank] + (address & 0x7FFFu)) & s->rom_mask];
}
SA1_INLINE uint8_t rom_fetch_high(const Sa1* s, uint8_t bank, uint16_t address) {
  return s->rom[(s->rom_base[bank] + address) & s->rom_mask];
}

SA1_INLINE uint8_t rom_read(const Sa1* s, uint8_t bank, uint16_t address, uint8_t open_bus) {
  uint8_t v;
  if (substituted_vector(s, bank, address, &v)) return v;
  return rom_read_plain(s, bank, address, open_bus);
}

// ---------------------------------------------------------------------------
// Timer.

// Advances the H/V timer by n master clocks. The result equals stepping one
// clock at a time (count, wrap, match test after each clock); it is computed
// per line so that a long run costs no more than a short one.
void timer_advance_lines(Sa1* s, uint64_t n) {
  const Sa1Regs& r = s->regs;
  const bool linear = r.timer_linear;
  const uint32_t period = linear ? kLinearLineClocks : kHvLineClocks;
  const uint32_t lines = linear ? kLinearLines : kHvLines;
  // A count left past the line's end by a mode change wraps on the next clock.
  uint32_t h = s->timer_h >= period ? period - 1 : s->timer_h;
  const uint32_t v = s->timer_v;
  const bool he = r.timer_h_enable, ve = r.timer_v_enable;
  // The target is scaled to clocks. A target past the end of the line is never reached, so with
  // the H match enabled it gives no match at all.
  const uint32_t ht = 4u * r.timer_h_target;
  const uint32_t vt = r.timer_v_target;
  bool match = false;
  const uint64_t before_wrap = period - 1 - h;
  if (n <= before_wrap) {
    const uint32_t h2 = h + (uint32_t)n;
    // The position the count starts from is excluded and the one it ends on is included, so a
    // target is not reported twice when two runs meet on it.
    if (he && ht > h && ht <= h2 && (!ve || v == vt)) match = true;
    s->timer_h = h2;
  } else {
    const uint32_t v1 = linear ? ((v + 1) & (kLinearLines - 1)) : (v + 1 >= kHvLines ? 0 : v + 1);
    const uint64_t rest = n - before_wrap - 1;  // clocks after the first wrap
    const uint64_t wraps = 1 + rest / period;
    const uint32_t h2 = (uint32_t)(rest % period);
    // Lines after the first wrap are numbered k = 1..wraps; line k has V = (v1 + k - 1) mod lines
    // and covers H 0..period-1, except the last, which ends at h2.
    const uint64_t first_v_line = vt < lines ? 1 + (uint64_t)((vt + lines - v1) % lines) : 0;
    if (he && ht < period) {
      if (ht > h && (!ve || v == vt)) match = true;  // rest of the current line
      else if (!ve) match = wraps >= 2 || ht <= h2;
      else if (first_v_line) match = first_v_line < wraps || (first_v_line == wraps && ht <= h2);
    } else if (!he && ve && first_v_line) {
      // With V alone the match belongs to the moment V changes, so a run that starts on the target
      // line does not set the flag again until V comes round.
      match = first_v_line <= wraps;  // at the wrap that brings V to the target
    }
    s->timer_h = h2;
    s->timer_v = (uint16_t)((v1 + (wraps - 1) % lines) % lines);
  }
  // The flag is set whether or not the timer interrupt is enabled, and stays set until the SA-1
  // clears it through $220B.
  if (match) s->regs.sa1_timer_flag = 1;
}

// Without a wrap V cannot change, so a V-only match cannot occur either and the count can simply
// move. The shorter H/V line length is used in both modes; a linear-mode step beyond it just takes
// the full routine.
SA1_INLINE void timer_advance(Sa1* s, uint64_t n) {
  // Most steps stay inside the line with the H match off: only the count moves.
  if (!s->regs.timer_h_enable && s->timer_h + n < kHvLineClocks) {
    s->timer_h += (uint32_t)n;
    return;
  }
  if (n) timer_advance_lines(s, n);
}

// ---------------------------------------------------------------------------
// Arithmetic and the variable-length reader.

void math_start(Sa1* s) {
  Sa1Regs& r = s->regs;
  const int64_t a = (int16_t)r.math_a;
  if (r.math_accumulate) {
    // The running sum is an unsigned 40-bit value and the product is signed. A sum of 5 plus -2 *
    // 3 is -1, which is stored as $FFFFFFFFFF with overflow set. The overflow flag describes the
    // latest accumulation, so an earlier overflow is lost when the next one fits.
    const int64_t sum = (int64_t)r.math_result + a * (int16_t)r.math_b;
    r.math_result = (uint64_t)sum & 0xFFFFFFFFFFull;
    r.math_overflow = (sum < 0 || sum > (int64_t)0xFFFFFFFFFFll) ? 1 : 0;
    r.math_b = 0;
  } else if (r.math_divide) {
    // The dividend is signed and the divisor unsigned. C++ division truncates toward zero, so a
    // negative inexact quotient is lowered by one to keep the remainder non-negative: -7 / 2
    // becomes -4 remainder 1, stored as $0001FFFC with the quotient in the low 16 bits.
    const int64_t d = r.math_b;
    if (d == 0) {
      r.math_result = 0;
    } else {
      int64_t q = a / d;
      if (a % d != 0 && a < 0) q -= 1;  // floor
      const int64_t rem = a - q * d;
      r.math_result = (uint64_t)rem << 16 | ((uint64_t)q & 0xFFFF);
    }
    r.math_a = 0;
    r.math_b = 0;
  } else {
    // The cast to 32 bits clears bits 32-39, so a negative product is not sign-extended into the
    // fifth result byte.
    r.math_result = (uint32_t)(a * (int16_t)r.math_b);
    r.math_b = 0;
  }
}

// A byte of the bit reader's source, without side effects.
uint8_t variable_read(const Sa1* s, uint32_t a24) {
  const uint8_t bank = (uint8_t)(a24 >> 16);
  const uint16_t addr = (uint16_t)a24;
  if (!(bank & 0x40)) {
    // Vector substitution is bypassed here, so the bit reader sees the cartridge's own bytes at
    // the vector addresses. Unmapped addresses read as $FF.
    if (addr & 0x8000) return rom_read_plain(s, bank, addr, 0xFF);
    if (addr < 0x0800 || (addr >= 0x3000 && addr < 0x3800)) return s->iram[addr & 0x7FF];
    if (addr >= 0x6000) return bwram_read(s, (uint32_t)s->regs.cpu_bwram_block * 0x2000 + (addr & 0x1FFF), s->bus_latch);
    return 0xFF;
  }
  if (bank <= 0x4F) return bwram_read(s, (uint32_t)(bank & 0x0F) * 0x10000 + addr, s->bus_latch);
  if (bank >= 0xC0) return rom_read_plain(s, bank, addr, 0xFF);
  return 0xFF;
}

// Three bytes are needed because a start bit of up to 7 plus 16 data bits spans as many as 23
// bits. After the shift, the next unread bit is bit 0. Bits above vbit_width are left in for the
// program to mask.
uint32_t variable_value(const Sa1* s) {
  const uint32_t a = s->regs.vbit_addr;
  const uint32_t v = variable_read(s, a) | (uint32_t)variable_read(s, (a + 1) & 0xFFFFFF) << 8 |
                     (uint32_t)variable_read(s, (a + 2) & 0xFFFFFF) << 16;
  return v >> (s->regs.vbit_pos & 7);
}

void variable_advance(Sa1* s) {
  Sa1Regs& r = s->regs;
  // Whole bytes move the address and the remainder becomes the new start bit. From bit 6 a width
  // of 4 gives 10, which is one byte on and bit 2.
  const uint32_t bits = (uint32_t)(r.vbit_pos & 7) + r.vbit_width;
  r.vbit_addr = (r.vbit_addr + (bits >> 3)) & 0xFFFFFF;
  r.vbit_pos = (uint8_t)(bits & 7);
}

// ---------------------------------------------------------------------------
// DMA and character conversion.

void dma_normal(Sa1* s) {
  Sa1Regs& r = s->regs;
  // A count of zero means 65,536 bytes. As the count is cleared at the end, a program must write
  // it again before the next transfer or it gets the full 64 KB.
  const uint32_t count = r.dma_count ? r.dma_count : 0x10000;
  // Extra SA-1 cycles per byte: one for ROM to I-RAM, two for the other combinations.
  const uint32_t cost = r.dma_source != 0 ? 2 : (r.dma_dest_bwram ? 2 : 1);
  uint32_t src = r.dma_source_addr, dst = r.dma_dest_addr;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t value;
    switch (r.dma_source) {
      // This route includes the main CPU's vector substitution, unlike the bit reader's.
      case 0: value = rom_cpu_read(s, (uint8_t)(src >> 16), (uint16_t)src, s->bus_latch); break;
      case 1: value = bwram_read(s, src, s->bus_latch); break;
      case 2: value = s->iram[src & 0x7FF]; break;
      default: value = s->bus_latch; break;
    }
    // BW-RAM writes obey the write protection. I-RAM writes are not checked against the page
    // enables.
    if (r.dma_dest_bwram) bwram_write(s, dst, value);
    else s->iram[dst & 0x7FF] = value;
    src = (src + 1) & 0xFFFFFF;
    dst = (dst + 1) & 0xFFFFFF;
    s->wait_cycles += cost;
  }
  r.dma_count = 0;
  r.sa1_dma_flag = 1;
}

// Character conversion type 1: the main CPU reads BW-RAM offset o of a packed
// bitmap and gets the planar tile built in I-RAM.
uint8_t cc1_read(Sa1* s, uint32_t o, uint8_t open_bus) {
  const Sa1Regs& r = s->regs;
  const uint32_t depth = r.cc_depth > 2 ? 2 : r.cc_depth;
  const uint32_t width = r.cc_width > 5 ? 5 : r.cc_width;
  const uint32_t char_size = 64u >> depth;
  const uint32_t dest = r.dma_dest_addr;
  const uint32_t t = o & (char_size - 1);
  // The conversion is lazy: reading a tile's first byte builds the whole tile in I-RAM, and the
  // other offsets just fetch from there. The main CPU must therefore read each tile from its
  // start, since a read into the middle returns whatever tile was built last.
  if (t) return s->iram[(dest + t) & 0x7FF];
  const uint32_t bpp = 8u >> depth;
  const uint32_t row_bytes = (8u << width) >> depth;
  const uint32_t src = r.dma_source_addr;
  // Without BW-RAM every source byte is the open-bus value, so the tile is the
  // same wherever it is taken from.
  const uint32_t k = s->bwram_size ? wrap(o - src, s->bwram_size) / char_size : 0;
  // Turns the tile number into a place in the bitmap, which stores whole pixel rows across all
  // tiles of a line. At 4 bits per pixel and 4 tiles per line, offset 192 from the source is tile
  // 6, so row 1 and column 2. A row has 16 bytes, and the tile starts at 8 + 128 = 136.
  const uint32_t row = k >> width, column = k & ((1u << width) - 1);
  const uint32_t start = src + column * bpp + row * row_bytes * 8;
  // Each pass takes one row of eight packed pixels, with the first pixel in the lowest bits, and
  // spreads their bits over the planes, where the first pixel is the highest bit.
  for (uint32_t i = 0; i < 8; i++) {
    uint64_t packed = 0;
    for (uint32_t b = 0; b < bpp; b++)
      packed |= (uint64_t)bwram_read(s, start + i * row_bytes + b, open_bus) << (8 * b);
    uint8_t planes[8] = {};
    for (uint32_t x = 0; x < 8; x++) {
      const uint32_t pixel = (uint32_t)(packed >> (x * bpp)) & ((1u << bpp) - 1);
      for (uint32_t p = 0; p < bpp; p++)
        if ((pixel >> p) & 1) planes[p] |= (uint8_t)(0x80 >> x);
    }
    // Console tiles store planes in pairs: two bytes per row, sixteen bytes per pair, and the next
    // pair after that. The I-RAM mask wraps a tile that would run past the end of the 2 KB.
    for (uint32_t pair = 0; pair < bpp / 2; pair++) {
      s->iram[(dest + 2 * i + 16 * pair) & 0x7FF] = planes[2 * pair];
      s->iram[(dest + 2 * i + 16 * pair + 1) & 0x7FF] = planes[2 * pair + 1];
    }
  }
  return s->iram[dest & 0x7FF];
}

// Character conversion type 2: one line of eight pixels from the bitmap
// register file into the planar tile in I-RAM.
void cc2_line(Sa1* s) {
  const Sa1Regs& r = s->regs;
  const uint32_t depth = r.cc_depth > 2 ? 2 : r.cc_depth;
  const uint32_t bpp = 8u >> depth;
  const uint8_t line = s->cc2_line & 15;
  // Sixteen pixel registers hold two lines. Even lines take the first eight and odd lines the last
  // eight, matching the writes to $2247 and $224F that trigger them.
  const uint8_t* pixels = r.bitmap_regs + ((line & 1) ? 8 : 0);
  const uint32_t base = (r.dma_dest_addr & ~((1u << (7 - depth)) - 1)) + 2u * (line & 7) + (line >= 8 ? 64u >> depth : 0);
  for (uint32_t p = 0; p < bpp; p++) {
    uint8_t plane = 0;
    for (uint32_t x = 0; x < 8; x++)
      if ((pixels[x] >> p) & 1) plane |= (uint8_t)(0x80 >> x);
    s->iram[(base + (p & 1) + 16 * (p >> 1)) & 0x7FF] = plane;
  }
  s->cc2_line = (uint8_t)((line + 1) & 15);
}

// $2231-$2237, written by either processor.
void io_write_shared(Sa1* s, uint16_t address, uint8_t v) {
  Sa1Regs& r = s->regs;
  switch (address) {
    case 0x2231: {
      r.cc_end = v >> 7;
      const uint8_t width = (v >> 2) & 7;
      r.cc_width = width > 5 ? 5 : width;
      // Depth 3 is stored as 2 and widths above 5 as 5, keeping the shifts in the conversion code
      // within the supported tile sizes. Setting bit 7 also ends a running type 1 conversion,
      // after which BW-RAM reads are plain again.
      r.cc_depth = (v & 3) == 3 ? 2 : (v & 3);
      if (v & 0x80) s->cc1_active = 0;
      break;
    }
    case 0x2232: r.dma_source_addr = (r.dma_source_addr & 0xFFFF00) | v; break;
    case 0x2233: r.dma_source_addr = (r.dma_source_addr & 0xFF00FF) | (uint32_t)v << 8; break;
    case 0x2234: r.dma_source_addr = (r.dma_source_addr & 0x00FFFF) | (uint32_t)v << 16; break;
    case 0x2235: r.dma_dest_addr = (r.dma_dest_addr & 0xFFFF00) | v; break;
    case 0x2236:
      r.dma_dest_addr = (r.dma_dest_addr & 0xFF00FF) | (uint32_t)v << 8;
      // I-RAM addresses fit in the lower two bytes, so this write starts a transfer to I-RAM; a
      // BW-RAM destination needs the third byte and starts at $2237. The control, source and count
      // registers must be set before. A type 1 conversion only becomes active here, and the work
      // is done in cc1_read.
      if (r.dma_enable) {
        if (r.dma_char_conv && r.dma_cc_type1) {
          s->cc1_active = 1;
          r.cpu_chdma_flag = 1;
        } else if (!r.dma_char_conv && !r.dma_dest_bwram) {
          dma_normal(s);
        }
      }
      break;
    case 0x2237:
      r.dma_dest_addr = (r.dma_dest_addr & 0x00FFFF) | (uint32_t)v << 16;
      if (r.dma_enable && !r.dma_char_conv && r.dma_dest_bwram) dma_normal(s);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Registers.

// $2200, from the main CPU.
void write_control(Sa1* s, uint8_t v) {
  Sa1Regs& r = s->regs;
  Interp816* c = s->cpu;
  // Only a change from held to released restarts the processor, so this must be worked out before
  // sa1_reset_hold is overwritten below.
  const bool released = !(v & 0x20) && r.sa1_reset_hold;
  if (released) {
    // The reset reads its vector through the SA-1 bus; keep the bus state the
    // main CPU's write left.
    const uint8_t latch = s->bus_latch;
    const uint32_t wait = s->wait_cycles;
    interp816_reset(c);
    s->bus_latch = latch;
    s->wait_cycles = wait;
    // The start address comes from the register the main CPU filled, replacing what the
    // processor's own reset loaded.
    c->PC = r.sa1_reset_vector;
    c->PB = c->DB = 0;
    c->waiting = c->stopped = 0;
    // After a release the SA-1 cannot write I-RAM until it enables pages itself through $222A.
    r.sa1_iram_write = 0;
  }
  r.sa1_message = v & 0x0F;
  r.sa1_nmi_request = (v >> 4) & 1;
  r.sa1_reset_hold = (v >> 5) & 1;
  r.sa1_halt = (v >> 6) & 1;
  r.sa1_irq_request = v >> 7;
  // A one bit sets the flag but a zero bit does not clear it: the request stays until the SA-1
  // acknowledges it through $220B.
  if (v & 0x80) r.sa1_cpu_irq_flag = 1;
  if (v & 0x10) r.sa1_nmi_flag = 1;
  // The NMI is requested once for each setting of the flag (and once more on a
  // release from reset with the flag still set); a request every step would
  // re-enter the handler before it could acknowledge.
  if (((v & 0x10) || released) && r.sa1_nmi_enable && r.sa1_nmi_flag) c->nmi_pending = 1;
}

void cpu_reg_write(Sa1* s, uint16_t address, uint8_t v) {
  Sa1Regs& r = s->regs;
  switch (address) {
    case 0x2200: write_control(s, v); break;
    case 0x2201:
      r.cpu_irq_enable = v >> 7;
      r.cpu_chdma_irq_enable = (v >> 5) & 1;
      break;
    case 0x2202:
      // Writing a one acknowledges that flag and a zero leaves it alone, so the two sources can be
      // cleared independently.
      if (v & 0x80) r.cpu_irq_flag = 0;
      if (v & 0x20) r.cpu_chdma_flag = 0;
      break;
    case 0x2203: r.sa1_reset_vector = (uint16_t)((r.sa1_reset_vector & 0xFF00) | v); break;
    case 0x2204: r.sa1_reset_vector = (uint16_t)((r.sa1_reset_vector & 0x00FF) | v << 8); break;
    case 0x2205: r.sa1_nmi_vector = (uint16_t)((r.sa1_nmi_vector & 0xFF00) | v); break;
    case 0x2206: r.sa1_nmi_vector = (uint16_t)((r.sa1_nmi_vector & 0x00FF) | v << 8); break;
    case 0x2207: r.sa1_irq_vector = (uint16_t)((r.sa1_irq_vector & 0xFF00) | v); break;
    case 0x2208: r.sa1_irq_vector = (uint16_t)((r.sa1_irq_vector & 0x00FF) | v << 8); break;
    case 0x2220:
    case 0x2221:
    case 0x2222:
    case 0x2223:
      // The ROM map must be rebuilt at once, because the SA-1's next instruction fetch may go
      // through the cached bank bases.
      r.rom_use_bank[address - 0x2220] = v >> 7;
      r.rom_bank[address - 0x2220] = v & 7;
      refresh_rom_map(s);
      break;
    case 0x2224: r.cpu_bwram_block = v & 0x1F; break;
    case 0x2226: r.cpu_bwram_write = v >> 7; break;
    case 0x2228: r.bwram_protect = v & 0x0F; break;
    case 0x2229: r.cpu_iram_write = v; break;
    default:
      if (address >= 0x2231 && address <= 0x2237) io_write_shared(s, address, v);
      break;
  }
}

void sa1_reg_write(Sa1* s, uint16_t address, uint8_t v) {
  Sa1Regs& r = s->regs;
  switch (address) {
    case 0x2209:
      r.cpu_irq_request = v >> 7;
      r.cpu_irq_vector_sub = (v >> 6) & 1;
      r.cpu_nmi_vector_sub = (v >> 4) & 1;
      r.cpu_message = v & 0x0F;
      if (v & 0x80) r.cpu_irq_flag = 1;
      break;
    case 0x220A: {
      const bool nmi_was_enabled = r.sa1_nmi_enable;
      r.sa1_cpu_irq_enable = v >> 7;
      r.sa1_timer_irq_enable = (v >> 6) & 1;
      r.sa1_dma_irq_enable = (v >> 5) & 1;
      r.sa1_nmi_enable = (v >> 4) & 1;
      // If the request came while NMIs were disabled, enabling them delivers it now. Writing the
      // register again with the bit already on does not repeat the NMI.
      if (!nmi_was_enabled && r.sa1_nmi_enable && r.sa1_nmi_flag) s->cpu->nmi_pending = 1;
      break;
    }
    case 0x220B:
      if (v & 0x10) r.sa1_nmi_flag = 0;
      if (v & 0x20) r.sa1_dma_flag = 0;
      if (v & 0x40) r.sa1_timer_flag = 0;
      if (v & 0x80) r.sa1_cpu_irq_flag = 0;
      break;
    case 0x220C: r.cpu_nmi_vector = (uint16_t)((r.cpu_nmi_vector & 0xFF00) | v); break;
    case 0x220D: r.cpu_nmi_vector = (uint16_t)((r.cpu_nmi_vector & 0x00FF) | v << 8); break;
    case 0x220E: r.cpu_irq_vector = (uint16_t)((r.cpu_irq_vector & 0xFF00) | v); break;
    case 0x220F: r.cpu_irq_vector = (uint16_t)((r.cpu_irq_vector & 0x00FF) | v << 8); break;
    case 0x2210:
      r.timer_linear = v >> 7;
      r.timer_v_enable = (v >> 1) & 1;
      r.timer_h_enable = v & 1;
      break;
    case 0x2211:
      // The value written does not matter: any write restarts both counts.
      s->timer_h = 0;
      s->timer_v = 0;
      break;
    case 0x2212: r.timer_h_target = (uint16_t)((r.timer_h_target & 0xFF00) | v); break;
    case 0x2213: r.timer_h_target = (uint16_t)((r.timer_h_target & 0x00FF) | v << 8); break;
    case 0x2214: r.timer_v_target = (uint16_t)((r.timer_v_target & 0xFF00) | v); break;
    case 0x2215: r.timer_v_target = (uint16_t)((r.timer_v_target & 0x00FF) | v << 8); break;
    case 0x2225:
      r.sa1_bwram_bitmap = v >> 7;
      r.sa1_bwram_block = v & 0x7F;
      break;
    case 0x2227: r.sa1_bwram_write = v >> 7; break;
    case 0x222A: r.sa1_iram_write = v; break;
    case 0x2230:
      r.dma_enable = v >> 7;
      r.dma_priority = (v >> 6) & 1;
      r.dma_char_conv = (v >> 5) & 1;
      r.dma_cc_type1 = (v >> 4) & 1;
      r.dma_dest_bwram = (v >> 2) & 1;
      r.dma_source = v & 3;
      if (!(v & 0x80)) s->cc2_line = 0;
      break;
    case 0x2238: r.dma_count = (uint16_t)((r.dma_count & 0xFF00) | v); break;
    case 0x2239: r.dma_count = (uint16_t)((r.dma_count & 0x00FF) | v << 8); break;
    case 0x223F: r.bitmap_2bpp = v >> 7; break;
    case 0x2250:
      r.math_accumulate = (v >> 1) & 1;
      r.math_divide = v & 1;
      // Choosing accumulation starts a new sum at zero; the overflow flag keeps its value until
      // the next accumulation.
      if (v & 2) r.math_result = 0;
      break;
    case 0x2251: r.math_a = (uint16_t)((r.math_a & 0xFF00) | v); break;
    case 0x2252: r.math_a = (uint16_t)((r.math_a & 0x00FF) | v << 8); break;
    case 0x2253: r.math_b = (uint16_t)((r.math_b & 0xFF00) | v); break;
    case 0x2254:
      r.math_b = (uint16_t)((r.math_b & 0x00FF) | v << 8);
      math_start(s);
      break;
    case 0x2258:
      // A width of 0 means 16 bits. With bit 7 clear, this write itself skips the width just set.
      // With bit 7 set, the skip happens on each read of $230D instead.
      r.vbit_width = (v & 0x0F) ? (v & 0x0F) : 16;
      r.vbit_advance = v >> 7;
      if (!(v & 0x80)) variable_advance(s);
      break;
    case 0x2259: r.vbit_addr = (r.vbit_addr & 0xFFFF00) | v; break;
    case 0x225A: r.vbit_addr = (r.vbit_addr & 0xFF00FF) | (uint32_t)v << 8; break;
    case 0x225B:
      r.vbit_addr = (r.vbit_addr & 0x00FFFF) | (uint32_t)v << 16;
      // The top address byte must be written last, since it puts the reader back at bit 0 of the
      // new address.
      r.vbit_pos = 0;
      break;
    default:
      if (address >= 0x2231 && address <= 0x2237) {
        io_write_shared(s, address, v);
      } else if (address >= 0x2240 && address <= 0x224F) {
        r.bitmap_regs[address - 0x2240] = v;
        // The last register of each half triggers the conversion, so a program has to fill a half
        // before writing its last pixel and has to alternate the halves, beginning with the first.
        if ((address == 0x2247 || address == 0x224F) && r.dma_enable && r.dma_char_conv && !r.dma_cc_type1)
          cc2_line(s);
      }
      break;
  }
}

uint8_t sa1_reg_read(Sa1* s, uint16_t address) {
  Sa1Regs& r = s->regs;
  switch (address) {
    case 0x2301:
      return (uint8_t)(r.sa1_cpu_irq_flag << 7 | r.sa1_timer_flag << 6 | r.sa1_dma_flag << 5 | r.sa1_nmi_flag << 4 |
                       (r.sa1_message & 0x0F));
    case 0x2302:
      // Reading the low H byte latches both counts, and the three registers after it return the
      // latched values. The four bytes then belong to one moment even though the timer runs on
      // between the reads. H is given in four-clock units, so clock 1000 reads as 250.
      r.latched_h = (uint16_t)(s->timer_h >> 2);
      r.latched_v = s->timer_v;
      return (uint8_t)r.latched_h;
    case 0x2303: return (uint8_t)(r.latched_h >> 8);
    case 0x2304: return (uint8_t)r.latched_v;
    case 0x2305: return (uint8_t)(r.latched_v >> 8);
    case 0x2306:
    case 0x2307:
    case 0x2308:
    case 0x2309:
    case 0x230A: return (uint8_t)(r.math_result >> (8 * (address - 0x2306)));
    case 0x230B: return (uint8_t)(r.math_overflow << 7);
    case 0x230C: return (uint8_t)variable_value(s);
    case 0x230D: {
      // The value is taken before the reader advances. A program must read $230C first and $230D
      // second, or the low byte would already belong to the next field.
      const uint8_t v = (uint8_t)(variable_value(s) >> 8);
      if (r.vbit_advance) variable_advance(s);
      return v;
    }
    default: return 0xFF;
  }
}

// These are the 65816's NMI and IRQ vectors in native and emulation mode. The reset vector is not
// needed because write_control sets PC directly.
inline bool is_sa1_vector(uint16_t address) {
  switch (address) {
    case 0xFFEA: case 0xFFEB: case 0xFFEE: case 0xFFEF:
    case 0xFFFA: case 0xFFFB: case 0xFFFE: case 0xFFFF:
      return true;
    default:
      return false;
  }
}

// A ROM-area access of the SA-1 waits a cycle while the main CPU is on ROM too.
inline void rom_contention(Sa1* s) { s->wait_cycles += s->cpu_on_rom; }

// Each enable bit covers 256 bytes of I-RAM: $3500 and its mirror $0500 both depend on bit 5.
inline bool iram_write_enabled(uint8_t enables, uint16_t address) { return (enables >> ((address >> 8) & 7)) & 1; }

// Loaded fields used as shifts, widths, indexes and flags, brought into the
// ranges the register writes give them.
void sanitise(Sa1* s) {
  Sa1Regs& r = s->regs;
  uint8_t* flags[] = {&r.sa1_irq_request, &r.sa1_halt, &r.sa1_reset_hold, &r.sa1_nmi_request, &r.cpu_irq_enable,
                      &r.cpu_chdma_irq_enable, &r.cpu_irq_request, &r.cpu_irq_vector_sub, &r.cpu_nmi_vector_sub,
                      &r.sa1_cpu_irq_enable, &r.sa1_timer_irq_enable, &r.sa1_dma_irq_enable, &r.sa1_nmi_enable,
                      &r.timer_linear, &r.timer_v_enable, &r.timer_h_enable, &r.rom_use_bank[0], &r.rom_use_bank[1],
                      &r.rom_use_bank[2], &r.rom_use_bank[3], &r.sa1_bwram_bitmap, &r.cpu_bwram_write,
                      &r.sa1_bwram_write, &r.dma_enable, &r.dma_priority, &r.dma_char_conv, &r.dma_cc_type1,
                      &r.dma_dest_bwram, &r.cc_end, &r.bitmap_2bpp, &r.math_accumulate, &r.math_divide,
                      &r.math_overflow, &r.vbit_advance, &r.cpu_irq_flag, &r.cpu_chdma_flag, &r.sa1_cpu_irq_flag,
                      &r.sa1_timer_flag, &r.sa1_dma_flag, &r.sa1_nmi_flag};
  // Flags must be exactly 0 or 1, because the status reads shift them into place and the interrupt
  // test combines them with bitwise AND.
  for (uint8_t* f : flags) *f = *f ? 1 : 0;
  r.sa1_message &= 0x0F;
  r.cpu_message &= 0x0F;
  for (uint8_t& b : r.rom_bank) b &= 7;
  r.cpu_bwram_block &= 0x1F;
  r.sa1_bwram_block &= 0x7F;
  r.bwram_protect &= 0x0F;
  r.dma_source &= 3;
  const uint8_t width = r.cc_width & 7;
  r.cc_width = width > 5 ? 5 : width;
  r.cc_depth = (r.cc_depth & 3) == 3 ? 2 : (r.cc_depth & 3);
  r.dma_source_addr &= 0xFFFFFF;
  r.dma_dest_addr &= 0xFFFFFF;
  r.math_result &= 0xFFFFFFFFFFull;
  r.vbit_width = (r.vbit_width & 0x0F) ? (r.vbit_width & 0x0F) : 16;
  r.vbit_pos &= 7;
  r.vbit_addr &= 0xFFFFFF;
  r.reserved7 = r.reserved29 = r.reserved59 = r.reserved89 = 0;
  memset(r.reserved94, 0, sizeof r.reserved94);
  memset(r.reserved122, 0, sizeof r.reserved122);
  // The wider linear ranges are used in both modes. An H count too large for an H/V line is
  // handled by the next timer run that wraps it.
  s->timer_h &= kLinearLineClocks - 1;
  s->timer_v &= kLinearLines - 1;
  s->cc2_line &= 15;
  s->cc1_active = s->cc1_active ? 1 : 0;
  // Between steps no interrupt is being entered.
  s->vector_source = 0;
  s->cpu_bus_address &= 0xFFFFFF;
  refresh_rom_map(s);
}

}  // namespace

extern "C" {

// The ROM and BW-RAM pointers are borrowed: the caller keeps ownership and must keep them alive as
// long as the chip. A null pointer forces its size to 0, which the access helpers test. The
// processor has to exist before sa1_reset, which resets it too.
Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size) {
  Sa1* s = (Sa1*)calloc(1, sizeof(Sa1));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  s->bwram = bwram;
  s->bwram_size = bwram ? bwram_size : 0;
  s->cpu = interp816_init(s, sa1_bus_read, sa1_bus_write);
  if (!s->cpu) {
    free(s);
    return nullptr;
  }
  interp816_set_brk_hook_enabled(s->cpu, 0);
  sa1_reset(s);
  return s;
}

// Returns the registers, I-RAM, clock and timer to power-on state. BW-RAM contents and an
// installed observer are left as they are.
void sa1_reset(Sa1* s) {
  if (!s) return;
  memset(&s->regs, 0, sizeof s->regs);
  memset(s->iram, 0, sizeof s->iram);
  interp816_reset(s->cpu);
  interp816_set_brk_hook_enabled(s->cpu, 0);
  Sa1Regs& r = s->regs;
  // The SA-1 starts held, and runs only after the main CPU writes $2200 with bit 5 clear.
  r.sa1_reset_hold = 1;
  for (int i = 0; i < 4; i++) r.rom_bank[i] = (uint8_t)i;
  r.bwram_protect = 15;
  r.vbit_width = 16;
  s->master_clock = 0;
  s->insns = 0;
  s->timer_h = 0;
  s->timer_v = 0;
  s->cc2_line = 0;
  s->cc1_active = 0;
  s->vector_source = 0;
  // These come after interp816_reset because its bus reads alter the wait count and the latch.
  s->wait_cycles = 0;
  s->cpu_bus_address = 0;
  s->bus_latch = 0xFF;
  refresh_rom_map(s);
}

// Frees the processor and the state, but not the ROM or BW-RAM memory that was passed in.
void sa1_destroy(Sa1* s) {
  if (!s) return;
  interp816_free(s->cpu);
  free(s);
}

void sa1_set_cpu_bus_address(Sa1* s, uint32_t address) {
  if (!s) return;
  // The SA-1 is charged for ROM contention by the address stored here, so it has to be updated as
  // the main CPU moves between ROM and other memory.
  s->cpu_bus_address = address & 0xFFFFFF;
  s->cpu_on_rom = on_rom(s->cpu_bus_address);
}

// Moves the clock without running the SA-1 or its timer, for use when the machine's own clock has
// been changed.
void sa1_reanchor(Sa1* s, uint64_t master) {
  if (s) s->master_clock = master;
}

void sa1_sync(Sa1* s, uint64_t target) {
  if (!s) return;
  // For a target of 30,000,000 and a clock at 0, the clock jumps to 8,522,728 and the last second
  // is replayed. A clock more than a second ahead is pulled back to the target; with a smaller
  // lead the next line returns without running anything.
  if (target > s->master_clock && target - s->master_clock > kMaxCatchUp) s->master_clock = target - kMaxCatchUp;
  else if (s->master_clock > target && s->master_clock - target > kMaxCatchUp) s->master_clock = target;
  if (s->master_clock >= target) return;
  Interp816* c = s->cpu;
  Sa1Regs& r = s->regs;
  // Only the main CPU holds or halts the SA-1, and it does not run during a sync.
  if (r.sa1_reset_hold || r.sa1_halt) {
    // Rounding up to an even number keeps the clock in two-clock ticks: a gap of 5 becomes 6. The
    // timer goes on counting while the SA-1 is held or halted.
    const uint64_t gap = (target - s->master_clock + 1) & ~1ull;  // whole two-clock ticks to the target
    s->master_clock += gap;
    timer_advance(s, gap);
    return;
  }
  while (s->master_clock < target) {
    const bool irq_line = (r.sa1_timer_irq_enable & r.sa1_timer_flag) | (r.sa1_dma_irq_enable & r.sa1_dma_flag) |
                          (r.sa1_cpu_irq_enable & r.sa1_cpu_irq_flag);
    // The IRQ line is a level: a request that stayed latched after the handler
    // acknowledged it would run the handler a second time.
    c->irq_pending = irq_line ? 1 : 0;
    if (__builtin_expect(c->waiting | c->stopped | c->nmi_pending | c->irq_pending, 0)) {
      // Capture needs every step recorded separately, and a pending NMI can wake the processor, so
      // both rule out the shortcut.
      if ((c->waiting | c->stopped) && !g_tier2_capture_active && !c->nmi_pending) {
        // A stopped processor, or one waiting with nothing that could wake it
        // before the target (no request, no timer interrupt), spends one
        // two-clock idle step per tick: take them all at once.
        const bool idle_wait = c->waiting && !c->irq_pending && !r.sa1_timer_irq_enable;
        if (c->stopped || idle_wait) {
          const uint64_t gap = (target - s->master_clock + 1) & ~1ull;
          s->master_clock += gap;
          timer_advance(s, gap);
          // Counts the skipped idle steps as if each had been run, so the total is the same as
          // when stepping.
          s->insns += gap / kClocksPerCycle;
          return;
        }
      }
      // The vectors the SA-1 reads are its own while it enters an interrupt.
      s->vector_source = c->nmi_pending ? 1 : (c->irq_pending && !c->i) ? 2 : 0;
    }
    // Bus accesses add their delays to this during the instruction, so it must start from zero
    // each time.
    s->wait_cycles = 0;
    if (__builtin_expect(s->observer != nullptr, 0)) {
      const uint32_t pc24 = (uint32_t)c->PB << 16 | c->PC;
      // Reports only when the instruction at PC will really run, not when the processor is
      // stopped, waiting or about to enter an interrupt. The callback comes before execution, so
      // it sees memory and X as the instruction will find them.
      const bool executes = !c->stopped && !c->nmi_pending && !(c->waiting && !c->irq_pending) &&
                            !(c->irq_pending && !c->i);
      for (uint64_t k = 0; executes && k < s->observer_count; k++) {
        // The search ends at the first match, so an address listed twice is reported once.
        if (s->observer_pcs[k] != pc24) continue;
        Sa1Observation o;
        memset(&o, 0, sizeof o);
        o.pc24 = pc24;
        o.master_clock = s->master_clock;
        o.iram = s->iram;
        o.bwram = s->bwram;
        o.iram_size = kSa1IramSize;
        o.bwram_size = s->bwram_size;
        o.x = c->X;
        s->observer(s->observer_user, &o);
        break;
      }
    }
    int cycles;
    if (__builtin_expect(g_tier2_capture_active != 0, 0)) {
      const uint32_t pc24 = (uint32_t)c->PB << 16 | c->PC;
      // The mode bits are saved before the run because the instruction can change them, and the
      // capture must describe the mode it was decoded in.
      const uint8_t x = c->x, m = c->m, e = c->e;
      cycles = interp816_runOpcode(c);
      if (cycles < 1) cycles = 1;
      tier2_capture_cpu_instruction(1, pc24, (uint8_t)(x + 2 * m), e, (uint32_t)cycles);
    } else {
      cycles = interp816_runOpcode(c);
      // At least one cycle is charged, so the clock moves forward on each pass and the loop ends.
      if (cycles < 1) cycles = 1;
    }
    // An instruction of 3 cycles with 1 wait cycle takes 8 master clocks. Instructions are not
    // split, so the clock may end past the target and the next sync then has less to run.
    const uint64_t step = kClocksPerCycle * ((uint64_t)cycles + s->wait_cycles);
    s->master_clock += step;
    // The timer runs after the instruction, so a match it finds here reaches the IRQ line on the
    // next pass.
    timer_advance(s, step);
    s->insns++;
    // Interrupt entry is over, so vector addresses read by ordinary code show ROM again.
    s->vector_source = 0;
  }
}

uint8_t rom_cpu_read(Sa1* s, uint8_t bank, uint16_t address, uint8_t open_bus) {
  return s ? rom_read(s, bank, address, open_bus) : open_bus;
}

// The main CPU's view of the cartridge. The result is left in bus_latch, which the SA-1 side
// shares as its open-bus value.
uint8_t sa1_cpu_read(Sa1* s, uint8_t bank, uint16_t address, uint8_t open_bus) {
  if (!s) return open_bus;
  s->bus_latch = open_bus;
  uint8_t v;
  if (!(bank & 0x40)) {
    if (address >= 0x2200 && address <= 0x23FF) {
      const Sa1Regs& r = s->regs;
      v = address == 0x2300 ? (uint8_t)(r.cpu_irq_flag << 7 | r.cpu_irq_vector_sub << 6 | r.cpu_chdma_flag << 5 |
                                        r.cpu_nmi_vector_sub << 4 | (r.cpu_message & 0x0F))
                            : open_bus;
    } else if (address >= 0x3000 && address <= 0x37FF) {
      v = s->iram[address & 0x7FF];
    } else if (address >= 0x6000 && address <= 0x7FFF) {
      const uint32_t off = (uint32_t)s->regs.cpu_bwram_block * 0x2000 + (address & 0x1FFF);
      // While a type 1 conversion is active, BW-RAM reads return converted tile bytes and may
      // overwrite I-RAM as they do so. The offset is wrapped first so that the tile number is
      // computed from a position inside the memory.
      if (s->cc1_active) v = cc1_read(s, s->bwram_size ? wrap(off, s->bwram_size) : off, open_bus);
      else v = bwram_read(s, off, open_bus);
    } else {
      v = rom_cpu_read(s, bank, address, open_bus);
    }
  } else if (bank <= 0x4F) {
    const uint32_t off = (uint32_t)(bank & 0x0F) * 0x10000 + address;
    if (s->cc1_active) v = cc1_read(s, s->bwram_size ? wrap(off, s->bwram_size) : off, open_bus);
    else v = bwram_read(s, off, open_bus);
  } else {
    v = rom_cpu_read(s, bank, address, open_bus);
  }
  s->bus_latch = v;
  return v;
}

void sa1_cpu_write(Sa1* s, uint8_t bank, uint16_t address, uint8_t value) {
  if (!s) return;
  s->bus_latch = value;
  if (!(bank & 0x40)) {
    if (address >= 0x2200 && address <= 0x23FF) {
      cpu_reg_write(s, address, value);
    } else if (address >= 0x3000 && address <= 0x37FF) {
      if (iram_write_enabled(s->regs.cpu_iram_write, address)) s->iram[address & 0x7FF] = value;
    } else if (address >= 0x6000 && address <= 0x7FFF) {
      bwram_write(s, (uint32_t)s->regs.cpu_bwram_block * 0x2000 + (address & 0x1FFF), value);
    }
  } else if (bank <= 0x4F) {
    // Writes go to the real BW-RAM even while a type 1 conversion redirects the reads. Writes to
    // the ROM area change only the latch.
    bwram_write(s, (uint32_t)(bank & 0x0F) * 0x10000 + address, value);
  }
}

uint8_t sa1_bus_read(void* user, uint32_t a) {
  Sa1* s = (Sa1*)user;
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t addr = (uint16_t)a;
  uint8_t v;
  if (!(bank & 0x40)) {
    if (addr & 0x8000) {
      // Vector addresses of banks $00 and $80 must leave the fast path, since their bytes may come
      // from registers instead of ROM.
      if (s->rom_mask_valid && (addr < 0xFFEA || (bank & 0x7F))) {
        // Code and data in ROM: the common case, through the bank table.
        rom_contention(s);
        v = rom_fetch_low(s, bank, addr);
      } else if (bank == 0 && s->vector_source && addr >= 0xFFEA && is_sa1_vector(addr)) {
        // During interrupt entry the SA-1 fetches its own vector from the registers, with no ROM
        // contention because ROM is not read.
        const uint16_t vector = s->vector_source == 1 ? s->regs.sa1_nmi_vector : s->regs.sa1_irq_vector;
        v = (uint8_t)((addr & 1) ? vector >> 8 : vector);
      } else {
        rom_contention(s);
        v = rom_read(s, bank, addr, s->bus_latch);
      }
    } else if (addr < 0x0800) {
      v = s->iram[addr];
    } else if (addr >= 0x3000 && addr < 0x3800) {
      v = s->iram[addr & 0x7FF];
    } else if (addr >= 0x2200 && addr < 0x2400) {
      v = sa1_reg_read(s, addr);
    } else if (addr >= 0x6000) {
      s->wait_cycles++;
      // The block is in steps of 8 KB. In bitmap mode the same number counts pixels, so the window
      // shows 8192 pixels, not bytes.
      const uint32_t p = (uint32_t)s->regs.sa1_bwram_block * 0x2000 + (addr & 0x1FFF);
      v = s->regs.sa1_bwram_bitmap ? bitmap_read(s, p) : bwram_read(s, p, s->bus_latch);
    } else {
      rom_contention(s);
      v = s->bus_latch;  // nothing is mapped here
    }
  } else if (bank < 0x60) {
    s->wait_cycles++;
    v = bwram_read(s, a - 0x400000, s->bus_latch);
  } else if (bank < 0x70) {
    s->wait_cycles++;
    // Banks $60-$6F give each pixel its own address, so consecutive addresses step through the
    // bitmap one pixel at a time.
    v = bitmap_read(s, a - 0x600000);
  } else {
    rom_contention(s);
    v = bank >= 0xC0 && s->rom_mask_valid ? rom_fetch_high(s, bank, addr) : rom_read(s, bank, addr, s->bus_latch);
  }
  s->bus_latch = v;
  return v;
}

void sa1_bus_write(void* user, uint32_t a, uint8_t value) {
  Sa1* s = (Sa1*)user;
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t addr = (uint16_t)a;
  s->bus_latch = value;
  if (!(bank & 0x40)) {
    if (addr & 0x8000) {
      rom_contention(s);
    } else if (addr < 0x0800 || (addr >= 0x3000 && addr < 0x3800)) {
      // Both I-RAM mirrors obey the SA-1's page enables; a blocked write still changes the latch.
      if (iram_write_enabled(s->regs.sa1_iram_write, addr)) s->iram[addr & 0x7FF] = value;
    } else if (addr >= 0x2200 && addr < 0x2400) {
      sa1_reg_write(s, addr, value);
    } else if (addr >= 0x6000) {
      s->wait_cycles++;
      const uint32_t p = (uint32_t)s->regs.sa1_bwram_block * 0x2000 + (addr & 0x1FFF);
      if (s->regs.sa1_bwram_bitmap) bitmap_write(s, p, value);
      else bwram_write(s, p, value);
    } else {
      rom_contention(s);
    }
  } else if (bank < 0x60) {
    s->wait_cycles++;
    bwram_write(s, a - 0x400000, value);
  } else if (bank < 0x70) {
    s->wait_cycles++;
    bitmap_write(s, a - 0x600000, value);
  } else {
    rom_contention(s);
  }
}

// This is a level, not an event: it stays true until the main CPU acknowledges the flag through
// $2202 or disables the source.
bool sa1_cpu_irq_pending(Sa1* s) {
  if (!s) return false;
  const Sa1Regs& r = s->regs;
  if (r.cpu_irq_enable && r.cpu_irq_flag) return true;
  return r.cpu_chdma_irq_enable && r.cpu_chdma_flag;
}

// Gives direct access to the byte behind a main CPU address, bypassing write protection, page
// enables and type 1 conversion. The pointer reflects the bank registers at the time of the call,
// so it must be fetched again after they change. Registers and unmapped addresses give null.
uint8_t* sa1_cpu_memory_ptr(Sa1* s, uint8_t bank, uint16_t address) {
  if (!s) return nullptr;
  if (!(bank & 0x40)) {
    if (address >= 0x3000 && address <= 0x37FF) return s->iram + (address & 0x7FF);
    if (address >= 0x6000 && address <= 0x7FFF) {
      if (!s->bwram_size) return nullptr;
      return s->bwram + wrap((uint32_t)s->regs.cpu_bwram_block * 0x2000 + (address & 0x1FFF), s->bwram_size);
    }
  } else if (bank <= 0x4F) {
    if (!s->bwram_size) return nullptr;
    return s->bwram + wrap((uint32_t)(bank & 0x0F) * 0x10000 + address, s->bwram_size);
  }
  uint8_t unused;
  uint32_t off;
  // A substituted vector lives in registers rather than in ROM, so there is no memory to point to.
  if (substituted_vector(s, bank, address, &unused)) return nullptr;
  if (!s->rom || !s->rom_size || !rom_offset(s, bank, address, &off)) return nullptr;
  return s->rom + wrap(off, s->rom_size);
}

// The count includes idle steps of a waiting or stopped SA-1, but not time spent held or halted.
uint64_t sa1_instructions_executed(const Sa1* s) { return s ? s->insns : 0; }

uint64_t sa1_master_clock(const Sa1* s) { return s ? s->master_clock : 0; }

// Every check comes before the first store, so a rejected call leaves the previous observer
// working. The address list is copied and the caller may release it afterwards. A null callback
// removes the observer.
bool sa1_set_observer(Sa1* s, const uint32_t* pcs, uint64_t count, Sa1ObserverFn callback, void* user) {
  if (!s || count > kSa1MaxObservedPcs) return false;
  if (callback) {
    if (!pcs || count == 0) return false;
    for (uint64_t k = 0; k < count; k++)
      if (pcs[k] > 0xFFFFFF) return false;
    memcpy(s->observer_pcs, pcs, (size_t)count * sizeof pcs[0]);
  } else {
    count = 0;
    user = nullptr;
  }
  s->observer_count = count;
  s->observer_user = user;
  s->observer = callback;
  return true;
}

// Saving and loading share this one sequence, so the order and sizes of the transfers are the
// state format; changing them breaks existing states. ROM and BW-RAM contents are not transferred
// here.
void sa1_saveload(Sa1* s, SaveLoadInfo* sli) {
  if (!s || !sli) return;
  interp816_saveload(s->cpu, sli);
  sli_transfer(sli, &s->regs, sizeof s->regs);
  sli_transfer(sli, s->iram, sizeof s->iram);
  SLI_FIELD(sli, s->master_clock);
  SLI_FIELD(sli, s->insns);
  SLI_FIELD(sli, s->timer_h);
  SLI_FIELD(sli, s->timer_v);
  SLI_FIELD(sli, s->cc2_line);
  SLI_FIELD(sli, s->cc1_active);
  SLI_FIELD(sli, s->bus_latch);
  SLI_FIELD(sli, s->vector_source);
  SLI_FIELD(sli, s->wait_cycles);
  SLI_FIELD(sli, s->cpu_bus_address);
  // Loaded bytes can hold values the register writes never produce, so the fields are limited
  // before use. This also rebuilds the ROM map, which is not part of the state.
  if (sli_is_loading(sli)) sanitise(s);
}

}  // extern "C"
