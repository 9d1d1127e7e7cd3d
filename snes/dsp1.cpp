/*
 * Emulates the DSP-1 coprocessor in one of two modes, chosen by dsp1_load_firmware: interpreting
 * an 8,192-byte firmware image, or handing the host port to the firmware-free HLE. dsp1_sync turns
 * elapsed master clocks into chip cycles, then runs one instruction per cycle or counts down the
 * HLE's busy time. Host bytes pass through the 16-bit register dr, with rqm saying whose turn it
 * is and drs which half comes next. In firmware mode the port functions do not advance the chip,
 * so a caller has to sync first to see current data.
 */
#include "snes/dsp1.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/platform.h"
#include "snes/int_math.h"
#include "snes/state_block.h"

namespace {

// Most DSP cycles one firmware-mode sync may run (0.2 s of chip time). Syncs
// come at least once a frame; only a crafted owed count or a clock far ahead
// of the chip's reaches this, and the excess is dropped instead of hanging.
constexpr int64_t kMaxOwed = 1520000;

// Registers, flags and clock: the part a reset clears.
void clear_processor(Dsp1* d) {
  // Data RAM, both ROMs, the HLE block and the counters keep their contents.
  memset(d->stack, 0, sizeof d->stack);
  d->pc = d->rp = d->dp = 0;
  d->sp = 0;
  d->si = d->so = 0;
  d->k = d->l = d->m = d->n = d->a = d->b = 0;
  d->tr = d->trb = d->dr = 0;
  d->p0 = d->p1 = d->ei = d->sic = d->soc = d->drc = d->dma = d->drs = 0;
  d->usf0 = d->usf1 = d->rqm = d->siack = d->soack = 0;
  memset(&d->flags_a, 0, sizeof d->flags_a);
  memset(&d->flags_b, 0, sizeof d->flags_b);
  // The next dsp1_sync measures from clock zero unless dsp1_reanchor sets a base first.
  d->last_master = 0;
  d->remainder = 0;
  d->owed = 0;
}

// The environment is read once and the answer kept, so changing the variable later has no effect.
// Only the first character is compared.
bool timing_trace_on() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = getenv("CORVANE_DSP1_TIMING_TRACE");
    cached = (v && v[0] == '1') ? 1 : 0;
  }
  return cached == 1;
}

// Called when the host finishes a 16-bit transfer. Saving the instruction count here lets
// trace_rqm_rose report how long the chip took to raise rqm again.
void trace_new_stage(Dsp1* d) {
  d->trace_stage++;
  d->trace_stage_start = d->instructions;
}

void trace_rqm_rose(Dsp1* d) {
  const unsigned long long cycles = (unsigned long long)(d->instructions - d->trace_stage_start);
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->trace_command, d->trace_stage, cycles);
  int params = 0, results = 0;
  if (dsp1_hle_command_shape(d->trace_command, &params, &results) && d->trace_stage == params + 1) {
    std::string line = "[dsp1-compute] command=";
    char buf[32];
    snprintf(buf, sizeof buf, "%02x input=", d->trace_command);
    line += buf;
    // dsp1_write stores no more than seven words, hence the same bound here.
    for (int k = 0; k < d->trace_input_count && k < 7; k++) {
      snprintf(buf, sizeof buf, "%s%04x", k ? "," : "", d->trace_inputs[k]);
      line += buf;
    }
    snprintf(buf, sizeof buf, " dsp_cycles=%llu\n", cycles);
    line += buf;
    fputs(line.c_str(), stderr);
  }
}

// Bits 2-6 read as zero, and DRS is hidden while DRC selects 8-bit transfers. With only RQM and
// DRC set the word is $8400, so the host's status byte is $84.
uint16_t read_sr(const Dsp1* d) {
  return (uint16_t)(d->rqm << 15 | d->usf1 << 14 | d->usf0 << 13 | (d->drc ? 0 : d->drs << 12) | d->dma << 11 |
                    d->drc << 10 | d->soc << 9 | d->sic << 8 | d->ei << 7 | d->p1 << 1 | d->p0);
}

// Bits 12 and 15 of the value are ignored: drs and rqm belong to the transfer handshake, and
// firmware cannot set them by writing this register.
void write_sr(Dsp1* d, uint16_t v) {
  const uint8_t old_drc = d->drc;
  d->p0 = v & 1;
  d->p1 = (v >> 1) & 1;
  d->ei = (v >> 7) & 1;
  d->sic = (v >> 8) & 1;
  d->soc = (v >> 9) & 1;
  d->drc = (v >> 10) & 1;
  d->dma = (v >> 11) & 1;
  d->usf0 = (v >> 13) & 1;
  d->usf1 = (v >> 14) & 1;
  if (old_drc) d->drs = 0;  // DRS survives only a write made in 16-bit mode
}

uint16_t read_source(Dsp1* d, uint8_t src) {
  switch (src) {
    case 0: return d->trb;
    case 1: return (uint16_t)d->a;
    case 2: return (uint16_t)d->b;
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    case 6: return d->data_rom[d->rp & 0x3FF];
    // Saturation limit, taken from A's flags even when B is being worked on. $7000 + $7000 gives
    // $E000 with s1 set, so the limit read here is $7FFF, the largest positive value.
    case 7: return d->flags_a.s1 ? 0x7FFF : 0x8000;
    // Reading dr this way also hands the port back to the host by raising rqm; source 9 reads the
    // same register without that effect.
    case 8: d->rqm = 1; return d->dr;
    case 9: return d->dr;
    case 10: return read_sr(d);
    case 11: case 12: return d->si;
    case 13: return (uint16_t)d->k;
    case 14: return (uint16_t)d->l;
    default: return d->data_ram[d->dp & 0xFF];
  }
}

// Besides the plain moves, some destinations have side effects: 6 raises rqm, and 11 and 12 fill
// both multiplier inputs at once. dsp1_op steps the pointers only after this call, so rp and dp
// still hold their old values here.
void store(Dsp1* d, uint8_t dst, uint16_t v) {
  switch (dst) {
    case 0: break;
    case 1: d->a = (int16_t)v; break;
    case 2: d->b = (int16_t)v; break;
    case 3: d->tr = v; break;
    case 4: d->dp = v & 0xFF; break;
    case 5: d->rp = v & 0x3FF; break;
    case 6: d->dr = v; d->rqm = 1; break;
    case 7: write_sr(d, v); break;
    case 8: case 9: d->so = v; break;
    case 10: d->k = (int16_t)v; break;
    case 11: d->k = (int16_t)v; d->l = (int16_t)d->data_rom[d->rp & 0x3FF]; break;
    // K comes from the upper half of the 128-word bank: with dp at $05 it is read from word $45.
    case 12: d->l = (int16_t)v; d->k = (int16_t)d->data_ram[(d->dp | 0x40) & 0xFF]; break;
    case 13: d->l = (int16_t)v; break;
    case 14: d->trb = v; break;
    default: d->data_ram[d->dp & 0xFF] = v; break;
  }
}

void alu(Dsp1* d, uint8_t op, uint8_t psel, bool use_b, uint16_t bus) {
  uint16_t p;
  switch (psel) {
    case 0: p = d->data_ram[d->dp & 0xFF]; break;
    case 1: p = bus; break;
    case 2: p = (uint16_t)d->m; break;
    default: p = (uint16_t)d->n; break;
  }
  int16_t& acc = use_b ? d->b : d->a;
  Dsp1Flags& f = use_b ? d->flags_b : d->flags_a;
  // The carry comes from the other accumulator's flags. This allows 32-bit sums: add the low
  // halves in A, then the high halves in B with A's carry.
  const uint16_t carry = use_b ? d->flags_a.c : d->flags_b.c;
  const uint16_t q = (uint16_t)acc;
  uint16_t r = 0;
  int kind = 0;  // 0 logic, 1 addition, 2 subtraction
  uint8_t shift_carry = 0;
  switch (op) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = (uint16_t)(q - p); kind = 2; break;
    case 5: r = (uint16_t)(q + p); kind = 1; break;
    case 6: r = (uint16_t)(q - p - carry); kind = 2; break;
    case 7: r = (uint16_t)(q + p + carry); kind = 1; break;
    // p is replaced by 1 because the overflow and carry formulas below read it; the operand picked
    // by psel would give wrong flags for a step of one.
    case 8: p = 1; r = (uint16_t)(q - 1); kind = 2; break;
    case 9: p = 1; r = (uint16_t)(q + 1); kind = 1; break;
    case 10: r = (uint16_t)~q; break;
    case 11: r = (uint16_t)((q >> 1) | (q & 0x8000)); shift_carry = q & 1; break;
    case 12: r = (uint16_t)((q << 1) | carry); shift_carry = (uint8_t)(q >> 15); break;
    // The two wide shifts fill with ones: $0001 becomes $0007 here and $001F in the next case.
    case 13: r = (uint16_t)((q << 2) | 3); break;
    case 14: r = (uint16_t)((q << 4) | 15); break;
    default: r = (uint16_t)((q >> 8) | (q << 8)); break;
  }
  const uint8_t old_ov1 = f.ov1;
  f.s0 = (uint8_t)(r >> 15);
  f.z = r == 0;
  // s1 freezes while ov1 is set, so it remembers the sign produced by the first overflow. That is
  // why the old ov1 is saved before the flags change.
  if (!old_ov1) f.s1 = f.s0;
  if (kind) {
    // An addition overflows when the result's sign differs from both operands; a subtraction when
    // the operands differ in sign and the result's sign differs from the accumulator's.
    const uint16_t v = kind == 1 ? (uint16_t)((r ^ p) & (r ^ q)) : (uint16_t)((q ^ p) & (r ^ q));
    f.ov0 = (uint8_t)(v >> 15);
    // Recovers the carry or borrow out of bit 15 without wider arithmetic. $FFFF + 1 gives 0 with
    // v clear, and the top bits 1, 0, 0, 0 combine to a carry of 1.
    f.c = (uint8_t)(((q ^ p ^ r ^ v) >> 15) & 1);
    // A second overflow in the opposite direction cancels the first. After $7000 + $7000 = $E000,
    // adding $9000 gives $7000: s0 is 0 while s1 is still 1, so ov1 clears and the total is right
    // again.
    f.ov1 = (f.ov0 && old_ov1) ? (uint8_t)(f.s0 == f.s1) : (uint8_t)(f.ov0 | old_ov1);
  } else {
    // Logic operations, the byte swap and the two wide shifts clear the carry; only the one-bit
    // shifts put the lost bit there.
    f.c = shift_carry;
    f.ov0 = 0;
    f.ov1 = 0;
  }
  acc = (int16_t)r;
}

// Codes not listed count as not taken, so execution simply goes on. The dp tests look at the low
// four bits only, the part that wraps within a row.
bool jump_taken(const Dsp1* d, uint16_t cond, uint8_t rqm_before) {
  const Dsp1Flags& fa = d->flags_a;
  const Dsp1Flags& fb = d->flags_b;
  switch (cond) {
    case 0x080: return !fa.c;
    case 0x082: return fa.c;
    case 0x084: return !fb.c;
    case 0x086: return fb.c;
    case 0x088: return !fa.z;
    case 0x08A: return fa.z;
    case 0x08C: return !fb.z;
    case 0x08E: return fb.z;
    case 0x090: return !fa.ov0;
    case 0x092: return fa.ov0;
    case 0x094: return !fb.ov0;
    case 0x096: return fb.ov0;
    case 0x098: return !fa.ov1;
    case 0x09A: return fa.ov1;
    case 0x09C: return !fb.ov1;
    case 0x09E: return fb.ov1;
    case 0x0A0: return !fa.s0;
    case 0x0A2: return fa.s0;
    case 0x0A4: return !fb.s0;
    case 0x0A6: return fb.s0;
    case 0x0A8: return !fa.s1;
    case 0x0AA: return fa.s1;
    case 0x0AC: return !fb.s1;
    case 0x0AE: return fb.s1;
    case 0x0B0: return (d->dp & 15) == 0;
    case 0x0B1: return (d->dp & 15) != 0;
    case 0x0B2: return (d->dp & 15) == 15;
    case 0x0B3: return (d->dp & 15) != 15;
    case 0x0B4: return !d->siack;
    case 0x0B6: return d->siack;
    case 0x0B8: return !d->soack;
    case 0x0BA: return d->soack;
    case 0x0BC: return !rqm_before;
    case 0x0BE: return rqm_before;
    case 0x100: case 0x101: return true;
    default: return false;
  }
}

// The target sits in bits 2-12 and the condition in bits 13-21. Condition 0 ignores the target and
// jumps to the address held in so.
void jp(Dsp1* d, uint32_t w, uint8_t rqm_before) {
  const uint16_t target = (w >> 2) & 0x7FF;
  const uint16_t cond = (w >> 13) & 0x1FF;
  if (cond == 0x000) {
    d->pc = d->so & 0x7FF;
  } else if (cond == 0x140 || cond == 0x141) {
    // dsp1_step has already advanced pc, so this is the return address. The stack wraps at 16
    // entries, and a seventeenth nested call overwrites the oldest.
    d->stack[d->sp & 15] = d->pc;
    d->sp = (d->sp + 1) & 15;
    d->pc = target;
  } else if (jump_taken(d, cond, rqm_before)) {
    d->pc = target;
  }
}

// busy makes a nested dsp1_sync return at once, so the loop cannot be re-entered while owed is
// being counted down.
void run_firmware(Dsp1* d) {
  d->busy = 1;
  while (d->owed > 0) {
    dsp1_step(d);
    d->owed--;
  }
  d->busy = 0;
}

// The image is 2,048 three-byte instructions (6,144 bytes) followed by 1,024 two-byte data words,
// both in the same byte order. The bytes 00 C0 97 make $97C000 in little-endian order.
void load_image(Dsp1* d, const uint8_t* img, bool big_endian) {
  for (int k = 0; k < 2048; k++) {
    const uint8_t* p = img + 3 * k;
    d->program_rom[k] = big_endian ? ((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2])
                                   : ((uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
  }
  for (int j = 0; j < 1024; j++) {
    const uint8_t* p = img + 6144 + 2 * j;
    d->data_rom[j] = big_endian ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
  }
}

// The order here is part of the saved format, and get_flags has to match it.
void put_flags(snes_state::Writer& w, const Dsp1Flags& f) {
  w.u8(f.ov0);
  w.u8(f.ov1);
  w.u8(f.z);
  w.u8(f.c);
  w.u8(f.s0);
  w.u8(f.s1);
}

// Masking to one bit matters because the ALU adds the carry as a number and flags are compared
// with each other.
void get_flags(snes_state::Reader& r, Dsp1Flags& f) {
  f.ov0 = r.u8() & 1;
  f.ov1 = r.u8() & 1;
  f.z = r.u8() & 1;
  f.c = r.u8() & 1;
  f.s0 = r.u8() & 1;
  f.s1 = r.u8() & 1;
}

// Fields are written one by one with explicit padding, so the sequence, not the compiler, sets the
// layout. get_hle has to follow it exactly.
void put_hle(snes_state::Writer& w, const Dsp1HleBlock& h) {
  const Dsp1HleProjection& p = h.projection;
  const int16_t proj[18] = {p.sin_aas, p.cos_aas, p.sin_azs, p.cos_azs, p.nx,       p.ny,      p.nz,
                            p.gx,      p.gy,      p.gz,      p.c_les,   p.e_les,    p.g_les,   p.vplane_c,
                            p.vplane_e, p.voffset, p.secazs_c, p.secazs_e};
  for (int16_t v : proj) w.u16((uint16_t)v);
  w.u8(p.valid);
  w.pad(1);
  for (int16_t v : h.params) w.u16((uint16_t)v);
  for (int16_t v : h.results) w.u16((uint16_t)v);
  w.u8(h.phase);
  w.u8(h.command);
  w.u8(h.param_count);
  w.u8(h.result_count);
  w.u8(h.input_index);
  w.u8(h.output_index);
  w.u8(h.written);
  w.u8(h.failed_command);
  w.u32(h.busy);
  for (int16_t v : h.saved02) w.u16((uint16_t)v);
  w.pad(2);
  w.u64(h.last_access_master);
  w.u8(h.access_seen);
  w.pad(7);
}

// Values are taken as they come; dsp1_saveload passes the block to dsp1_hle_sanitise afterwards.
void get_hle(snes_state::Reader& r, Dsp1HleBlock& h) {
  memset(&h, 0, sizeof h);
  Dsp1HleProjection& p = h.projection;
  int16_t* const proj[18] = {&p.sin_aas, &p.cos_aas, &p.sin_azs, &p.cos_azs, &p.nx,       &p.ny,
                             &p.nz,      &p.gx,      &p.gy,      &p.gz,      &p.c_les,    &p.e_les,
                             &p.g_les,   &p.vplane_c, &p.vplane_e, &p.voffset, &p.secazs_c, &p.secazs_e};
  for (int16_t* v : proj) *v = (int16_t)r.u16();
  p.valid = r.u8();
  r.skip(1);
  for (int16_t& v : h.params) v = (int16_t)r.u16();
  for (int16_t& v : h.results) v = (int16_t)r.u16();
  h.phase = r.u8();
  h.command = r.u8();
  h.param_count = r.u8();
  h.result_count = r.u8();
  h.input_index = r.u8();
  h.output_index = r.u8();
  h.written = r.u8();
  h.failed_command = r.u8();
  h.busy = r.u32();
  for (int16_t& v : h.saved02) v = (int16_t)r.u16();
  r.skip(2);
  h.last_access_master = r.u64();
  h.access_seen = r.u8();
  r.skip(7);
}

}  // namespace

// A size change in either struct stops the build here, since put_hle and get_hle list the fields
// by hand.
static_assert(sizeof(Dsp1HleProjection) == 38, "projection state is 38 bytes");
static_assert(sizeof(Dsp1HleBlock) == kDsp1HleBlockSize, "HLE block is 104 bytes");

extern "C" {

// Null when memory runs out. The zeroed object has neither firmware nor HLE selected, so
// dsp1_load_firmware has to run before a sync can do any work.
Dsp1* dsp1_create(void) { return (Dsp1*)calloc(1, sizeof(Dsp1)); }

void dsp1_destroy(Dsp1* d) { free(d); }

void dsp1_reset(Dsp1* d) {
  if (!d) return;
  clear_processor(d);
  // Comes after the clear, which would otherwise wipe any register or flag it sets.
  if (d->hle_active) dsp1_hle_ready(d);
}

// Moves the time base without crediting cycles; the owed count and the fractional remainder stay.
void dsp1_reanchor(Dsp1* d, uint64_t master) {
  if (d) d->last_master = master;
}

int dsp1_load_firmware_file(Dsp1* d, const char* path) {
  if (!d || !path || !*path) return 0;
  // The spare byte makes a file that is too long read as 8,193 bytes instead of passing as an
  // exact fit.
  uint8_t img[kDsp1FirmwareSize + 1];
  size_t got = 0;
  if (!plat_read_file_head(path, img, sizeof img, &got)) return 0;  // unopenable: passed over silently
  if (got != kDsp1FirmwareSize) {
    fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path, (unsigned)got);
    return 0;
  }
  // $97C000 decodes as a jump to address 0 taken while rqm is set, a wait loop at the start of the
  // program. If the first word is that in either order, the order is known. Otherwise a top byte
  // with both high bits set, a load instruction, decides, and little-endian is the fallback.
  const uint8_t b0 = img[0], b1 = img[1], b2 = img[2];
  bool big_endian;
  if ((uint32_t)(b0 | b1 << 8 | b2 << 16) == 0x97C000u) big_endian = false;
  else if ((uint32_t)(b0 << 16 | b1 << 8 | b2) == 0x97C000u) big_endian = true;
  else if ((b2 & 0xC0) == 0xC0) big_endian = false;
  else big_endian = (b0 & 0xC0) == 0xC0;
  load_image(d, img, big_endian);
  d->firmware_loaded = 1;
  d->hle_active = 0;  // the image is what runs from now on
  clear_processor(d);
  fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, big_endian ? "reversed" : "standard");
  return 1;
}

// Tries the environment variable, then fixed names relative to the working directory, then the
// directory of path_hint; the first file of the right size wins. A result of 0 means the HLE has
// taken over, not that the chip is unusable.
int dsp1_load_firmware(Dsp1* d, const char* path_hint) {
  if (!d) return 0;
  d->firmware_loaded = 0;
  d->hle_active = 0;
  const char* env = getenv("CORVANE_DSP1_ROM");
  if (env && *env && dsp1_load_firmware_file(d, env)) return 1;
  static const char* const kNames[] = {"dsp1b.rom",          "dsp1.rom",          "dsp1.bin",
                                       "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
  for (const char* name : kNames)
    if (dsp1_load_firmware_file(d, name)) return 1;
  if (path_hint && *path_hint && strlen(path_hint) <= 1003) {
    std::string dir(path_hint);
    const size_t cut = dir.find_last_of("/\\");
    // Keeps the separator: "games/x.sfc" gives "games/". A hint without one gives an empty
    // directory.
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    for (const char* name : {"dsp1b.rom", "dsp1.rom", "dsp1.bin"})
      if (dsp1_load_firmware_file(d, (dir + name).c_str())) return 1;
  }
  // Must be set before the reset, which calls dsp1_hle_ready only in HLE mode.
  d->hle_active = 1;
  dsp1_reset(d);
  fprintf(stderr,
          "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and request "
          "firmware.\n");
  return 0;
}

void dsp1_sync(Dsp1* d, uint64_t target) {
  if (!d || d->busy) return;
  // A clock that stands still or moves backwards only resets the base; subtracting would wrap to a
  // huge unsigned count.
  if (target <= d->last_master) {
    d->last_master = target;
    return;
  }
  // The remainder carries the fraction of a chip cycle into the next call, so many short syncs add
  // up to the same total as one long one.
  const unsigned __int128 wide = snes_master_to_chip_cycles(target - d->last_master, kDsp1ClockHz, &d->remainder);
  d->last_master = target;
  const uint64_t cycles = wide > (unsigned __int128)UINT32_MAX ? UINT32_MAX : (uint64_t)wide;
  d->cycles_credited += cycles;
  if (d->hle_active) {
    // The HLE spends its computing time here: a busy count of 300 credited with 100 cycles leaves
    // 200, and rqm rises only when it reaches zero.
    if (d->hle.busy) {
      d->hle.busy = cycles >= d->hle.busy ? 0 : d->hle.busy - (uint32_t)cycles;
      if (d->hle.busy == 0) d->rqm = 1;
    }
    return;
  }
  // The new cycles are capped before the addition and the sum again after it, so neither one long
  // gap nor an accumulated debt exceeds kMaxOwed.
  d->owed += cycles > (uint64_t)kMaxOwed ? kMaxOwed : (int64_t)cycles;
  if (d->owed > kMaxOwed) d->owed = kMaxOwed;
  // A loaded state may hold a negative count, which has to be worked off before any instruction
  // runs.
  if (d->owed <= 0) return;
  if (!d->firmware_loaded) {
    // Dropped so that time spent without firmware does not pile up. The message appears once per
    // object.
    d->owed = 0;
    if (d->missing_reports++ == 0)
      fprintf(stderr,
              "[dsp1] firmware missing; DSP-1 will not execute. Set CORVANE_DSP1_ROM or place dsp1b.rom/dsp1.rom "
              "nearby.\n");
    return;
  }
  run_firmware(d);
}

void dsp1_op(Dsp1* d, uint32_t w) {
  const uint8_t psel = (w >> 20) & 3;
  const uint8_t op = (w >> 16) & 15;
  const bool use_b = (w >> 15) & 1;
  const uint8_t dpl = (w >> 13) & 3;
  const uint8_t dphm = (w >> 9) & 15;
  const bool rpdcr = (w >> 8) & 1;
  const uint8_t src = (w >> 4) & 15;
  const uint8_t dst = w & 15;
  // The source is read before the ALU runs, so moving an accumulator that the same instruction
  // changes delivers its old value. The store comes last and wins if it targets that accumulator.
  const uint16_t bus = read_source(d, src);
  if (op) alu(d, op, psel, use_b, bus);
  store(d, dst, bus);
  // An explicit write to dp or rp suppresses that pointer's automatic step. The low digit of dp
  // wraps without carrying and dphm flips row bits: $1F with an increment and dphm 1 becomes $10,
  // then $00.
  if (dst != 4) {
    uint16_t low = d->dp & 15;
    if (dpl == 1) low = (low + 1) & 15;
    else if (dpl == 2) low = (low - 1) & 15;
    else if (dpl == 3) low = 0;
    d->dp = (uint16_t)(((d->dp & 0xF0) | low) ^ (dphm << 4)) & 0xFF;
  }
  if (dst != 5 && rpdcr) d->rp = (d->rp - 1) & 0x3FF;
}

// The 16-bit immediate sits in bits 6-21. Going through store keeps the side effects, such as
// raising rqm, but no pointer moves.
void dsp1_ld(Dsp1* d, uint32_t w) { store(d, w & 15, (uint16_t)(w >> 6)); }

// rqm is sampled before execution so that the trace fires only when this instruction raised it.
void dsp1_step(Dsp1* d) {
  const uint8_t rqm_before = d->rqm;
  const uint32_t w = d->program_rom[d->pc & 0x7FF];
  d->pc = (d->pc + 1) & 0x7FF;
  switch ((w >> 22) & 3) {
    case 0: dsp1_op(d, w); break;
    case 1:
      dsp1_op(d, w);
      // The operation is carried out first, then the return address is popped.
      d->sp = (d->sp - 1) & 15;
      d->pc = d->stack[d->sp] & 0x7FF;
      break;
    case 2: jp(d, w, rqm_before); break;
    default: dsp1_ld(d, w); break;
  }
  // Recomputed after every instruction, so an operation using m or n sees the product of the K and
  // L left by the one before. With both at $4000 the product is $10000000, giving m = $2000 and n
  // = 0.
  const int32_t product = (int32_t)d->k * (int32_t)d->l;
  d->m = (int16_t)(product >> 15);
  d->n = (int16_t)((uint32_t)product << 1);
  d->instructions++;
  if (!rqm_before && d->rqm && timing_trace_on()) trace_rqm_rose(d);
}

uint8_t dsp1_status_byte(const Dsp1* d) { return (uint8_t)(read_sr(d) >> 8); }

// A ring that overwrites its oldest entry once full. The status is assembled by hand and, unlike
// read_sr, shows drs in 8-bit mode too.
void dsp1_log_host(Dsp1* d, uint8_t value, uint8_t direction) {
  Dsp1HostEvent& e = d->host_log[d->host_log_count % kDsp1HostLogSize];
  e.master = d->last_master;
  e.value = value;
  e.direction = direction;
  e.status = (uint8_t)(d->rqm << 7 | d->drs << 4 | d->drc << 2);
  e.phase = d->hle.phase;
  e.command = d->hle.command;
  e.input_index = d->hle.input_index;
  e.output_index = d->hle.output_index;
  d->host_log_count++;
}

uint8_t dsp1_read(Dsp1* d, uint8_t port) {
  if (!d) return 0;
  d->host_reads++;
  if (d->hle_active) {
    dsp1_hle_note_access(d);
    if (port & 1) return dsp1_status_byte(d);
    return dsp1_hle_read_data(d);
  }
  if (port & 1) return dsp1_status_byte(d);
  // In 8-bit mode one access completes the transfer. In 16-bit mode the low byte goes first and
  // leaves rqm alone; the high byte clears it, so $1234 is read as $34, then $12.
  if (d->drc) {
    d->rqm = 0;
    return (uint8_t)d->dr;
  }
  if (!d->drs) {
    d->drs = 1;
    return (uint8_t)d->dr;
  }
  d->rqm = 0;
  d->drs = 0;
  if (timing_trace_on()) trace_new_stage(d);
  return (uint8_t)(d->dr >> 8);
}

void dsp1_write(Dsp1* d, uint8_t port, uint8_t value) {
  if (!d || (port & 1)) return;  // the status register takes no writes
  d->host_writes++;
  if (d->hle_active) {
    dsp1_hle_note_access(d);
    dsp1_hle_write_data(d, value);
    return;
  }
  if (d->drc) {
    // A byte counts as a command only in 8-bit mode with rqm set, that is, while the chip is
    // waiting for it.
    if (d->rqm) {
      d->command_counts[value]++;
      if (timing_trace_on()) {
        d->trace_command = value;
        d->trace_stage = 0;
        d->trace_stage_start = d->instructions;
        d->trace_input_count = 0;
      }
    }
    d->rqm = 0;
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
  } else if (!d->drs) {
    d->drs = 1;
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
  } else {
    // Only the second byte clears rqm, so firmware polling the flag never sees half a word.
    d->rqm = 0;
    d->drs = 0;
    d->dr = (uint16_t)((d->dr & 0x00FF) | value << 8);
    if (timing_trace_on()) {
      if (d->trace_input_count < 7) d->trace_inputs[d->trace_input_count++] = d->dr;
      trace_new_stage(d);
    }
  }
}

// Byte view of the 256 words, low byte at the even address. Addresses wrap at 512: $203 is the
// high byte of word 1.
uint8_t dsp1_read_data_ram(Dsp1* d, uint16_t address) {
  if (!d) return 0;
  const uint16_t word = d->data_ram[(address & 0x1FF) >> 1];
  return (address & 1) ? (uint8_t)(word >> 8) : (uint8_t)word;
}

void dsp1_write_data_ram(Dsp1* d, uint16_t address, uint8_t value) {
  if (!d) return;
  uint16_t& word = d->data_ram[(address >> 1) & 0xFF];
  word = (address & 1) ? (uint16_t)((word & 0x00FF) | value << 8) : (uint16_t)((word & 0xFF00) | value);
}

// The block is filled even for a load, where the transfer replaces its contents. A failed load
// returns before the chip is touched. ROMs, last_master and the mode flags are not in the block.
void dsp1_saveload(Dsp1* d, SaveLoadInfo* sli) {
  if (!d || !sli) return;
  uint8_t block[kDsp1StreamSize];
  {
    snes_state::Writer w(block);
    for (uint16_t v : d->data_ram) w.u16(v);
    for (uint16_t v : d->stack) w.u16(v);
    w.u16(d->pc);
    w.u16(d->rp);
    w.u16(d->dp);
    w.u8(d->sp);
    w.pad(1);
    for (uint16_t v : {d->si, d->so, (uint16_t)d->k, (uint16_t)d->l, (uint16_t)d->m, (uint16_t)d->n, (uint16_t)d->a,
                       (uint16_t)d->b, d->tr, d->trb, d->dr})
      w.u16(v);
    for (uint8_t v : {d->p0, d->p1, d->ei, d->sic, d->soc, d->drc, d->dma, d->drs, d->usf0, d->usf1, d->rqm, d->siack,
                      d->soack})
      w.u8(v);
    w.pad(1);
    put_flags(w, d->flags_a);
    put_flags(w, d->flags_b);
    w.u64((uint64_t)d->owed);
    w.u32(d->remainder);
    put_hle(w, d->hle);
    // Catches a field added or dropped above without a matching change to the stream size.
    if (w.position() != sizeof block) abort();
  }
  sli_transfer(sli, block, sizeof block);
  if (!sli_is_loading(sli) || sli_failed(sli)) return;
  snes_state::Reader r(block);
  for (uint16_t& v : d->data_ram) v = r.u16();
  for (uint16_t& v : d->stack) v = r.u16();
  // Widths are enforced here: every one of these indexes a table.
  d->pc = r.u16() & 0x7FF;
  d->rp = r.u16() & 0x3FF;
  d->dp = r.u16() & 0xFF;
  d->sp = r.u8() & 15;
  r.skip(1);
  d->si = r.u16();
  d->so = r.u16();
  d->k = (int16_t)r.u16();
  d->l = (int16_t)r.u16();
  d->m = (int16_t)r.u16();
  d->n = (int16_t)r.u16();
  d->a = (int16_t)r.u16();
  d->b = (int16_t)r.u16();
  d->tr = r.u16();
  d->trb = r.u16();
  d->dr = r.u16();
  for (uint8_t* v : {&d->p0, &d->p1, &d->ei, &d->sic, &d->soc, &d->drc, &d->dma, &d->drs, &d->usf0, &d->usf1, &d->rqm,
                     &d->siack, &d->soack})
    *v = r.u8() & 1;
  r.skip(1);
  get_flags(r, d->flags_a);
  get_flags(r, d->flags_b);
  d->owed = (int64_t)r.u64();
  // The count bounds the loop in run_firmware, so a loaded value is held to the same limit as a
  // sync.
  if (d->owed > kMaxOwed) d->owed = kMaxOwed;
  if (d->owed < -kMaxOwed) d->owed = -kMaxOwed;
  // Kept below the master clock rate, the range a remainder of that division can have.
  d->remainder = r.u32() % (uint32_t)kSnesMasterHz;
  get_hle(r, d->hle);
  dsp1_hle_sanitise(&d->hle);
}

uint32_t dsp1_firmware_loaded(const Dsp1* d) { return d ? d->firmware_loaded : 0; }
uint32_t dsp1_hle_active(const Dsp1* d) { return d ? d->hle_active : 0; }
// True only in HLE mode, whatever phase the block holds while firmware is running.
bool dsp1_hle_failed(const Dsp1* d) { return d && d->hle_active && d->hle.phase == kDsp1HleStopped; }
uint8_t dsp1_hle_failed_command(const Dsp1* d) { return d ? d->hle.failed_command : 0; }
uint64_t dsp1_instructions_executed(const Dsp1* d) { return d ? d->instructions : 0; }
uint64_t dsp1_host_reads(const Dsp1* d) { return d ? d->host_reads : 0; }
uint64_t dsp1_host_writes(const Dsp1* d) { return d ? d->host_writes : 0; }
uint64_t dsp1_command_count(const Dsp1* d, uint8_t command) { return d ? d->command_counts[command] : 0; }

}  // extern "C"
