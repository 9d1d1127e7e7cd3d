// The 65C816 interpreter: one step per call over the context's bus callbacks.
// Instruction decoding is a single 256-way switch; the addressing modes and the
// operations are small inline helpers so each case compiles to straight code.
#include "snes/interp816.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/platform.h"
#include "snes/interp816_internal.h"

extern "C" {

// The row is the opcode's high hex digit and the column its low one: $AF is the last entry of row
// $A0, 5 cycles.
const int32_t cyclesPerOpcode[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // $00
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // $10
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // $20
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // $30
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // $40
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // $50
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // $60
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // $70
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // $80
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // $90
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // $A0
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // $B0
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // $C0
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // $D0
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // $E0
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // $F0
};

uint32_t g_interp816_cur_pc;

}  // extern "C"

// ---------------------------------------------------------------------------
// Process-wide counters and diagnostics state.

namespace interp816_shared {
uint64_t s_interp816_opcodes_run;
uint64_t s_interp816_insns;
uint64_t s_interp816_cycles;
uint64_t s_interp_page_cycles[65536];
uint64_t s_interp_page_insns[65536];
uint32_t s_oh_count[256];
uint32_t s_oh_tot[256];
uint32_t s_oh_sample;
int32_t s_brk_reports;
// Starting non-zero makes the single per-step test of this byte also catch the first use, when the
// environment still has to be read.
uint8_t s_diag = kDiagUnread;
}  // namespace interp816_shared
using namespace interp816_shared;

// A bucket holds the count for a hash of the program address, and s_pc24 the address last seen
// there. Both must be cleared together, or counts would be printed against stale addresses.
static uint32_t s_pc_buckets[4096];
static uint32_t s_pc24[4096];
static uint32_t s_pc_bucket_total;
static uint32_t s_pc_sample_skip;

// Negative means not derived yet; zero means the clock is unusable.
static double s_host_ns_scale = -1.0;

void interp816_shared::interp816_load_env(void) {
  // Building the byte from zero is what drops kDiagUnread, so the environment is not read again.
  uint8_t d = 0;
  // Presence alone turns this switch on, even with the value "0", unlike the histogram switch
  // below.
  if (getenv("CORVANE_PHASE_MS") != nullptr) d |= kDiagPhase;
  const char* h = getenv("CORVANE_INTERP_OPCODE_HIST");
  if (h && h[0] && h[0] != '0') d |= kDiagOpcodeHist;
  s_diag = d;
}

void interp816_shared::sample_pc(const Interp816* c) {
  // Seven calls in eight stop here, which keeps the cost of sampling low.
  if (++s_pc_sample_skip < 8) return;
  s_pc_sample_skip = 0;
  uint32_t pc24 = ((uint32_t)c->PB << 16) | c->PC;
  // The multiplication spreads neighbouring addresses, and the top 12 bits of the 32-bit product
  // index the 4,096 buckets. Address 1 gives $9E3779B1 >> 20 = $9E3, bucket 2531.
  uint32_t bucket = (uint32_t)(pc24 * 0x9E3779B1u) >> 20;
  s_pc_buckets[bucket]++;
  // Addresses that collide share one count, and the dump names only the latest of them.
  s_pc24[bucket] = pc24;
  s_pc_bucket_total++;
}

// ---------------------------------------------------------------------------
// The execution, bound to the context's callbacks.

#define I816_BUS_READ8(c, a) ((c)->read8((c)->user, (a)))
// These macros evaluate the context argument more than once, so it must have no side effects.
#define I816_BUS_WRITE8(c, a, v) ((c)->write8((c)->user, (a), (v)))
// False when the optional hook is absent or declines the access; the word must then be moved as
// two bytes.
#define I816_BUS_READ16(c, lo, hi, out) ((c)->read16 && (c)->read16((c)->user, (lo), (hi), (out)))
#define I816_BUS_WRITE16(c, lo, hi, v, hfirst) ((c)->write16 && (c)->write16((c)->user, (lo), (hi), (v), (hfirst)))
// Must be defined before the include below, which takes from it the name and linkage of the step
// function built here.
#define I816_RUN_OPCODE_DECL extern "C" int interp816_runOpcode(Interp816* c)
#include "snes/interp816_exec.inc"

// ---------------------------------------------------------------------------
// Public interface.

extern "C" {

// The 16-bit hooks stay null until the caller sets them. Registers and flags are all zero, which
// is not the power-on state: interp816_reset must still run, and it needs a working read8.
Interp816* interp816_init(void* user, Interp816Read8Fn read8, Interp816Write8Fn write8) {
  Interp816* c = (Interp816*)calloc(1, sizeof(Interp816));
  if (!c) return nullptr;
  c->user = user;
  c->read8 = read8;
  c->write8 = write8;
  c->brk_hook_enabled = 1;
  return c;
}

void interp816_free(Interp816* ctx) { free(ctx); }

// Callbacks and the BRK report setting survive a reset. Clearing stopped and waiting lets a
// context halted by STP or WAI run again.
void interp816_reset(Interp816* c) {
  c->A = c->X = c->Y = 0;
  c->SP = 0x0100;
  c->DP = 0;
  c->PB = c->DB = 0;
  c->c = c->z = c->v = c->n = c->d = 0;
  c->i = c->x = c->m = c->e = 1;
  c->cycles = 0;
  c->irq_pending = c->nmi_pending = c->waiting = c->stopped = 0;
  // The low byte is read in its own statement because C++ does not fix the order of two reads
  // within one expression. Bytes $00 and $80 give PC $8000.
  uint8_t lo = rd8(c, 0xFFFC);
  c->PC = (uint16_t)(lo | (rd8(c, 0xFFFD) << 8));
}

void interp816_set_brk_hook_enabled(Interp816* ctx, int on) {
  if (ctx) ctx->brk_hook_enabled = on ? 1 : 0;
}

void interp816_saveload(Interp816* c, SaveLoadInfo* sli) {
  // Six 16-bit registers and sixteen single bytes make 28. The words are split by hand, low byte
  // first, so the stream does not depend on the host's byte order. Callbacks and the last step's
  // cycle count are not part of it.
  uint8_t b[28];
  const uint16_t words[6] = {c->A, c->X, c->Y, c->SP, c->PC, c->DP};
  for (int k = 0; k < 6; k++) {
    b[2 * k] = (uint8_t)words[k];
    b[2 * k + 1] = (uint8_t)(words[k] >> 8);
  }
  // From the third entry on, this order must match the flags table below, which unpacks the same
  // bytes from offset 14. A change to one needs the same change to the other.
  const uint8_t bytes[16] = {c->PB, c->DB, c->c, c->z, c->v, c->n, c->i, c->d,
                             c->x, c->m, c->e, c->irq_pending, c->nmi_pending, c->waiting, c->stopped,
                             c->brk_hook_enabled};
  memcpy(b + 12, bytes, sizeof bytes);
  sli->transfer(sli, b, sizeof b);
  // A saving or failed stream leaves the buffer as built, so unpacking is a no-op
  // then. Loaded flag bytes are normalised to 0/1: the rest of the system treats
  // them as booleans and the stream may come from a file or a peer.
  auto w = [&](int k) { return (uint16_t)(b[2 * k] | (b[2 * k + 1] << 8)); };
  c->A = w(0);
  c->X = w(1);
  c->Y = w(2);
  c->SP = w(3);
  c->PC = w(4);
  c->DP = w(5);
  // The two bank registers use all eight bits, so they are copied whole and kept out of the 0/1
  // normalisation.
  c->PB = b[12];
  c->DB = b[13];
  uint8_t* flags[14] = {&c->c, &c->z, &c->v, &c->n, &c->i, &c->d, &c->x, &c->m, &c->e,
                        &c->irq_pending, &c->nmi_pending, &c->waiting, &c->stopped, &c->brk_hook_enabled};
  for (int k = 0; k < 14; k++) *flags[k] = b[14 + k] ? 1 : 0;
}

uint8_t interp816_get_p(const Interp816* c) { return get_p(c); }
void interp816_set_p(Interp816* c, uint8_t p) { apply_p(c, p); }



uint64_t interp816_insns_total(void) { return s_interp816_insns; }
uint64_t interp816_cycles_total(void) { return s_interp816_cycles; }
uint64_t interp816_opcodes_run_total(void) { return s_interp816_opcodes_run; }
// The range check protects the 65,536-entry table; a page beyond it reads as zero.
uint64_t interp816_page_cycles(uint32_t page) { return page > 0xFFFF ? 0 : s_interp_page_cycles[page]; }
uint64_t interp816_page_insns(uint32_t page) { return page > 0xFFFF ? 0 : s_interp_page_insns[page]; }
uint32_t interp816_page_count(void) { return 65536; }

void interp816_perf_dump(void) {
  // Static to keep 8 KiB off the stack. It is refilled on every call, since the stable sort breaks
  // ties by the order it starts from.
  static uint16_t order[4096];
  for (int k = 0; k < 4096; k++) order[k] = (uint16_t)k;
  // Highest count first, equal counts in ascending bucket order.
  std::stable_sort(order, order + 4096, [](uint16_t a, uint16_t b) { return s_pc_buckets[a] > s_pc_buckets[b]; });
  fprintf(stderr, "[phase] top interp PCs (sampled %u):\n", s_pc_bucket_total);
  for (int k = 0; k < 16; k++) {
    uint32_t cnt = s_pc_buckets[order[k]];
    // Counts are sorted downwards, so the first empty bucket ends the list.
    if (cnt == 0) break;
    fprintf(stderr, "  $%06X  %u (%.1f%%)\n", s_pc24[order[k]], cnt,
            (double)cnt * 100.0 / (double)(s_pc_bucket_total ? s_pc_bucket_total : 1));
  }
  // Clearing makes the next dump cover only samples taken since this one. The 1-in-8 skip counter
  // is left alone, so the sampling rhythm carries on.
  memset(s_pc_buckets, 0, sizeof s_pc_buckets);
  memset(s_pc24, 0, sizeof s_pc24);
  s_pc_bucket_total = 0;
}

void interp816_opcode_hist_dump(void) {
  uint32_t samples = 0;
  // The sum is 64 bits wide because 256 totals of 32 bits could overflow a 32-bit one.
  uint64_t total = 0;
  for (int k = 0; k < 256; k++) {
    samples += s_oh_count[k];
    total += s_oh_tot[k];
  }
  uint8_t order[256];
  for (int k = 0; k < 256; k++) order[k] = (uint8_t)k;
  // Ranked by total time and not by count, so a rare but slow opcode can stand above a frequent
  // cheap one.
  std::stable_sort(order, order + 256, [](uint8_t a, uint8_t b) { return s_oh_tot[a] > s_oh_tot[b]; });
  fprintf(stderr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", (int)samples, (unsigned long long)total);
  for (int k = 0; k < 24; k++) {
    uint8_t o = order[k];
    uint32_t cnt = s_oh_count[o];
    if (cnt == 0) break;
    uint32_t tot = s_oh_tot[o];
    fprintf(stderr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", o, cnt, tot,
            (unsigned long long)(tot / (cnt ? cnt : 1)), (double)tot * 100.0 / (double)(total ? total : 1));
  }
  memset(s_oh_count, 0, sizeof s_oh_count);
  memset(s_oh_tot, 0, sizeof s_oh_tot);
}

// The platform's monotonic clock already counts nanoseconds, so its frequency
// is 10^9 and the scale is exactly 1; the scale is still derived once so a
// coarser counter could stand behind the same interface.
uint64_t corvane_host_now_ns(void) {
  static const uint64_t kCounterFrequency = 1000000000ull;
  if (s_host_ns_scale < 0) s_host_ns_scale = kCounterFrequency > 0 ? 1e9 / (double)kCounterFrequency : 0.0;
  if (s_host_ns_scale == 0) return 0;
  uint64_t counter = plat_monotonic_ns();
  // Returning the integer directly keeps every bit. A double is exact only up to 2^53, about 104
  // days in nanoseconds.
  if (s_host_ns_scale == 1.0) return counter;
  return (uint64_t)((double)counter * s_host_ns_scale);
}

}  // extern "C"
