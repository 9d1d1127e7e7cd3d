// The 65C816 interpreter: one step per call over the context's bus callbacks.
// Instruction decoding is a single 256-way switch; the addressing modes and the
// operations are small inline helpers so each case compiles to straight code.
#include "snes/interp816.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/platform.h"

#define I816_INLINE [[gnu::always_inline]] static inline

extern "C" {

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

static uint64_t s_interp816_opcodes_run;
static uint64_t s_interp816_insns;
static uint64_t s_interp816_cycles;
static uint64_t s_interp_page_cycles[65536];
static uint64_t s_interp_page_insns[65536];

static uint32_t s_pc_buckets[4096];
static uint32_t s_pc24[4096];
static uint32_t s_pc_bucket_total;
static uint32_t s_pc_sample_skip;

static uint32_t s_oh_count[256];
static uint32_t s_oh_tot[256];
static uint32_t s_oh_sample;

static int32_t s_brk_reports;

// Environment switches, read once per process on first use.
// Both switches live in one byte so a step without diagnostics tests it once.
enum : uint8_t {
  kDiagUnread = 1,      // the environment has not been looked at yet
  kDiagPhase = 2,       // CORVANE_PHASE_MS present
  kDiagOpcodeHist = 4,  // CORVANE_INTERP_OPCODE_HIST non-empty and not "0..."
};
static uint8_t s_diag = kDiagUnread;

static double s_host_ns_scale = -1.0;

static void interp816_load_env(void) {
  uint8_t d = 0;
  if (getenv("CORVANE_PHASE_MS") != nullptr) d |= kDiagPhase;
  const char* h = getenv("CORVANE_INTERP_OPCODE_HIST");
  if (h && h[0] && h[0] != '0') d |= kDiagOpcodeHist;
  s_diag = d;
}

// ---------------------------------------------------------------------------
// Bus access.

namespace {

struct Ea {
  uint32_t lo, hi;  // addresses of the low and the high byte
};

I816_INLINE Ea ea24(uint32_t lo) { return Ea{lo & 0xFFFFFF, (lo + 1) & 0xFFFFFF}; }
I816_INLINE Ea ea_bank0(uint32_t off) { return Ea{off & 0xFFFF, (off + 1) & 0xFFFF}; }

I816_INLINE uint8_t rd8(Interp816* c, uint32_t a) { return c->read8(c->user, a); }
I816_INLINE void wr8(Interp816* c, uint32_t a, uint8_t v) { c->write8(c->user, a, v); }

I816_INLINE uint16_t rd16(Interp816* c, uint32_t lo, uint32_t hi) {
  uint16_t w;
  if (c->read16 && c->read16(c->user, lo, hi, &w)) return w;
  uint8_t l = rd8(c, lo);
  return (uint16_t)(l | (rd8(c, hi) << 8));
}
I816_INLINE uint16_t rd16(Interp816* c, Ea e) { return rd16(c, e.lo, e.hi); }

// Store: low byte first.
I816_INLINE void wr16(Interp816* c, Ea e, uint16_t v) {
  if (c->write16 && c->write16(c->user, e.lo, e.hi, v, false)) return;
  wr8(c, e.lo, (uint8_t)v);
  wr8(c, e.hi, (uint8_t)(v >> 8));
}
// Read-modify-write: high byte first.
I816_INLINE void wr16_rmw(Interp816* c, Ea e, uint16_t v) {
  if (c->write16 && c->write16(c->user, e.lo, e.hi, v, true)) return;
  wr8(c, e.hi, (uint8_t)(v >> 8));
  wr8(c, e.lo, (uint8_t)v);
}

I816_INLINE uint8_t fetch8(Interp816* c) {
  uint8_t v = rd8(c, ((uint32_t)c->PB << 16) | c->PC);
  c->PC = (uint16_t)(c->PC + 1);
  return v;
}
I816_INLINE uint16_t fetch16(Interp816* c) {
  uint8_t l = fetch8(c);
  return (uint16_t)(l | (fetch8(c) << 8));
}
I816_INLINE uint32_t fetch24(Interp816* c) {
  uint32_t w = fetch16(c);
  return w | ((uint32_t)fetch8(c) << 16);
}

// Stack: bank 0; emulation mode keeps SP in page 1 after every byte.
I816_INLINE void push8(Interp816* c, uint8_t v) {
  wr8(c, c->SP, v);
  c->SP = (uint16_t)(c->SP - 1);
  if (c->e) c->SP = (uint16_t)(0x0100 | (c->SP & 0xFF));
}
I816_INLINE uint8_t pull8(Interp816* c) {
  c->SP = (uint16_t)(c->SP + 1);
  if (c->e) c->SP = (uint16_t)(0x0100 | (c->SP & 0xFF));
  return rd8(c, c->SP);
}
I816_INLINE void push16(Interp816* c, uint16_t v) {
  push8(c, (uint8_t)(v >> 8));
  push8(c, (uint8_t)v);
}
I816_INLINE uint16_t pull16(Interp816* c) {
  uint8_t l = pull8(c);
  return (uint16_t)(l | (pull8(c) << 8));
}

// ---------------------------------------------------------------------------
// Flags.

I816_INLINE uint8_t get_p(const Interp816* c) {
  return (uint8_t)(c->c | (c->z << 1) | (c->i << 2) | (c->d << 3) | (c->x << 4) | (c->m << 5) | (c->v << 6) |
                   (c->n << 7));
}

// REP, SEP, PLP, RTI and XCE all end here.
static void apply_p(Interp816* c, uint8_t p) {
  c->c = p & 1;
  c->z = (p >> 1) & 1;
  c->i = (p >> 2) & 1;
  c->d = (p >> 3) & 1;
  c->x = (p >> 4) & 1;
  c->m = (p >> 5) & 1;
  c->v = (p >> 6) & 1;
  c->n = (p >> 7) & 1;
  if (c->e) {
    c->x = 1;
    c->m = 1;
    c->SP = (uint16_t)(0x0100 | (c->SP & 0xFF));
  }
  if (c->e || c->x) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}

I816_INLINE void nz8(Interp816* c, uint32_t v) {
  c->z = (v & 0xFF) == 0;
  c->n = (v >> 7) & 1;
}
I816_INLINE void nz16(Interp816* c, uint32_t v) {
  c->z = (v & 0xFFFF) == 0;
  c->n = (v >> 15) & 1;
}

// ---------------------------------------------------------------------------
// Addressing modes. Each returns the effective address pair and adds its own
// extra cycles. "_r" variants are for reads, which pay the index/page cycle.

I816_INLINE uint32_t db_base(const Interp816* c) { return (uint32_t)c->DB << 16; }

I816_INLINE void dp_penalty(Interp816* c) {
  if (c->DP & 0xFF) c->cycles++;
}

I816_INLINE void index_penalty(Interp816* c, uint32_t base, uint32_t index) {
  if (!c->x || (((base + index) ^ base) & 0x1FF00)) c->cycles++;
}

I816_INLINE Ea am_dp(Interp816* c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea_bank0((uint32_t)c->DP + op);
}
I816_INLINE Ea am_dpx(Interp816* c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea_bank0((uint32_t)c->DP + op + c->X);
}
I816_INLINE Ea am_dpy(Interp816* c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea_bank0((uint32_t)c->DP + op + c->Y);
}
I816_INLINE uint16_t dp_pointer(Interp816* c, uint32_t off) {
  Ea p = ea_bank0(off);
  return rd16(c, p);
}
I816_INLINE Ea am_dpind(Interp816* c) {  // (dp)
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea24(db_base(c) + dp_pointer(c, (uint32_t)c->DP + op));
}
I816_INLINE Ea am_dpxind(Interp816* c) {  // (dp,X)
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea24(db_base(c) + dp_pointer(c, (uint32_t)c->DP + op + c->X));
}
template <bool Read>
I816_INLINE Ea am_dpindy(Interp816* c) {  // (dp),Y
  uint8_t op = fetch8(c);
  dp_penalty(c);
  uint16_t ptr = dp_pointer(c, (uint32_t)c->DP + op);
  if (Read) index_penalty(c, ptr, c->Y);
  return ea24(db_base(c) + ptr + c->Y);
}
I816_INLINE uint32_t dp_long_pointer(Interp816* c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  uint32_t off = ((uint32_t)c->DP + op) & 0xFFFF;
  uint16_t ptr = dp_pointer(c, off);
  uint8_t bank = rd8(c, (off + 2) & 0xFFFF);
  return ((uint32_t)bank << 16) | ptr;
}
I816_INLINE Ea am_dplong(Interp816* c) { return ea24(dp_long_pointer(c)); }
I816_INLINE Ea am_dplongy(Interp816* c) { return ea24(dp_long_pointer(c) + c->Y); }
I816_INLINE Ea am_abs(Interp816* c) { return ea24(db_base(c) | fetch16(c)); }
template <bool Read>
I816_INLINE Ea am_absx(Interp816* c) {
  uint16_t op = fetch16(c);
  if (Read) index_penalty(c, op, c->X);
  return ea24(db_base(c) + op + c->X);
}
template <bool Read>
I816_INLINE Ea am_absy(Interp816* c) {
  uint16_t op = fetch16(c);
  if (Read) index_penalty(c, op, c->Y);
  return ea24(db_base(c) + op + c->Y);
}
I816_INLINE Ea am_long(Interp816* c) { return ea24(fetch24(c)); }
I816_INLINE Ea am_longx(Interp816* c) { return ea24(fetch24(c) + c->X); }
I816_INLINE Ea am_sr(Interp816* c) { return ea_bank0((uint32_t)c->SP + fetch8(c)); }
I816_INLINE Ea am_sriy(Interp816* c) {
  uint16_t ptr = dp_pointer(c, (uint32_t)c->SP + fetch8(c));
  return ea24(db_base(c) + ptr + c->Y);
}

// Immediate data operands of loads, ALU and compares: read as data (the 16-bit
// hook may answer), PC advanced past the whole operand first.
I816_INLINE uint16_t imm_data(Interp816* c, bool wide) {
  uint32_t bank = (uint32_t)c->PB << 16;
  uint16_t pc = c->PC;
  if (!wide) {
    c->PC = (uint16_t)(pc + 1);
    return rd8(c, bank | pc);
  }
  c->PC = (uint16_t)(pc + 2);
  c->cycles++;
  return rd16(c, bank | pc, bank | (uint16_t)(pc + 1));
}
I816_INLINE uint16_t imm_m(Interp816* c) { return imm_data(c, !c->m); }
I816_INLINE uint16_t imm_x(Interp816* c) { return imm_data(c, !c->x); }

// Operand reads at the accumulator / index width (16-bit reads add a cycle).
I816_INLINE uint16_t read_m(Interp816* c, Ea e) {
  if (c->m) return rd8(c, e.lo);
  c->cycles++;
  return rd16(c, e);
}
I816_INLINE uint16_t read_x(Interp816* c, Ea e) {
  if (c->x) return rd8(c, e.lo);
  c->cycles++;
  return rd16(c, e);
}
I816_INLINE void store_m(Interp816* c, Ea e, uint16_t v) {
  if (c->m) {
    wr8(c, e.lo, (uint8_t)v);
    return;
  }
  c->cycles++;
  wr16(c, e, v);
}
I816_INLINE void store_x(Interp816* c, Ea e, uint16_t v) {
  if (c->x) {
    wr8(c, e.lo, (uint8_t)v);
    return;
  }
  c->cycles++;
  wr16(c, e, v);
}

// ---------------------------------------------------------------------------
// Operations.

I816_INLINE void set_a(Interp816* c, uint32_t r) {  // result at width m, keeps B when 8-bit
  if (c->m) {
    c->A = (uint16_t)((c->A & 0xFF00) | (r & 0xFF));
    nz8(c, r);
  } else {
    c->A = (uint16_t)r;
    nz16(c, r);
  }
}
I816_INLINE void op_lda(Interp816* c, uint16_t v) { set_a(c, v); }
I816_INLINE void op_ora(Interp816* c, uint16_t v) { set_a(c, c->A | v); }
I816_INLINE void op_and(Interp816* c, uint16_t v) { set_a(c, c->A & v); }
I816_INLINE void op_eor(Interp816* c, uint16_t v) { set_a(c, c->A ^ v); }

I816_INLINE void compare(Interp816* c, uint16_t reg, uint16_t v, bool narrow) {
  if (narrow) {
    uint32_t r = (uint32_t)(reg & 0xFF) - (v & 0xFF);
    c->c = (reg & 0xFF) >= (v & 0xFF);
    nz8(c, r);
  } else {
    uint32_t r = (uint32_t)reg - v;
    c->c = reg >= v;
    nz16(c, r);
  }
}
I816_INLINE void op_cmp(Interp816* c, uint16_t v) { compare(c, c->A, v, c->m); }
I816_INLINE void op_cpx(Interp816* c, uint16_t v) { compare(c, c->X, v, c->x); }
I816_INLINE void op_cpy(Interp816* c, uint16_t v) { compare(c, c->Y, v, c->x); }

static void op_adc(Interp816* c, uint16_t operand) {
  if (c->m) {
    int a = c->A & 0xFF, op = operand & 0xFF, s;
    if (!c->d) {
      s = a + op + c->c;
    } else {
      s = (a & 0x0F) + (op & 0x0F) + c->c;
      if (s >= 0x0A) s = ((s + 0x06) & 0x0F) + 0x10;
      s += (a & 0xF0) + (op & 0xF0);
    }
    c->v = ((~(a ^ op) & (a ^ s)) >> 7) & 1;
    if (c->d && s >= 0xA0) s += 0x60;
    c->c = s >= 0x100;
    set_a(c, (uint32_t)s);
  } else {
    int a = c->A, op = operand, s;
    if (!c->d) {
      s = a + op + c->c;
    } else {
      s = (a & 0x0F) + (op & 0x0F) + c->c;
      if (s >= 0x0A) s = ((s + 0x06) & 0x0F) + 0x10;
      s += (a & 0xF0) + (op & 0xF0);
      if (s >= 0xA0) s = ((s + 0x60) & 0xFF) + 0x100;
      s += (a & 0xF00) + (op & 0xF00);
      if (s >= 0xA00) s = ((s + 0x600) & 0xFFF) + 0x1000;
      s += (a & 0xF000) + (op & 0xF000);
    }
    c->v = ((~(a ^ op) & (a ^ s)) >> 15) & 1;
    if (c->d && s >= 0xA000) s += 0x6000;
    c->c = s >= 0x10000;
    set_a(c, (uint32_t)s);
  }
}

static void op_sbc(Interp816* c, uint16_t operand) {
  if (c->m) {
    int a = c->A & 0xFF, op = ~operand & 0xFF, s;
    if (!c->d) {
      s = a + op + c->c;
    } else {
      s = (a & 0x0F) + (op & 0x0F) + c->c;
      if (s < 0x10) s = (s + 0x1A) & (s < 0x06 ? 0x0F : 0x1F);
      s += (a & 0xF0) + (op & 0xF0);
    }
    c->v = ((~(a ^ op) & (a ^ s)) >> 7) & 1;
    if (c->d && s < 0x100) s -= 0x60;
    c->c = s >= 0x100;
    set_a(c, (uint32_t)s);
  } else {
    int a = c->A, op = ~operand & 0xFFFF, s;
    if (!c->d) {
      s = a + op + c->c;
    } else {
      s = (a & 0x0F) + (op & 0x0F) + c->c;
      if (s < 0x10) s = (s + 0x1A) & (s < 0x06 ? 0x0F : 0x1F);
      s += (a & 0xF0) + (op & 0xF0);
      if (s < 0x100) s = (s + 0x1A0) & (s < 0x60 ? 0xFF : 0x1FF);
      s += (a & 0xF00) + (op & 0xF00);
      if (s < 0x1000) s = (s + 0x1A00) & (s < 0x600 ? 0xFFF : 0x1FFF);
      s += (a & 0xF000) + (op & 0xF000);
    }
    c->v = ((~(a ^ op) & (a ^ s)) >> 15) & 1;
    if (c->d && s < 0x10000) s -= 0x6000;
    c->c = s >= 0x10000;
    set_a(c, (uint32_t)s);
  }
}

I816_INLINE void op_bit(Interp816* c, uint16_t v) {
  if (c->m) {
    c->z = ((c->A & v) & 0xFF) == 0;
    c->n = (v >> 7) & 1;
    c->v = (v >> 6) & 1;
  } else {
    c->z = (c->A & v) == 0;
    c->n = (v >> 15) & 1;
    c->v = (v >> 14) & 1;
  }
}

// Shifts and increments on a value of width 8 (narrow) or 16.
I816_INLINE uint16_t sh_asl(Interp816* c, uint16_t v, bool narrow) {
  uint32_t r = (uint32_t)v << 1;
  if (narrow) {
    c->c = (v >> 7) & 1;
    nz8(c, r);
  } else {
    c->c = (v >> 15) & 1;
    nz16(c, r);
  }
  return (uint16_t)r;
}
I816_INLINE uint16_t sh_rol(Interp816* c, uint16_t v, bool narrow) {
  uint32_t r = ((uint32_t)v << 1) | c->c;
  if (narrow) {
    c->c = (v >> 7) & 1;
    nz8(c, r);
  } else {
    c->c = (v >> 15) & 1;
    nz16(c, r);
  }
  return (uint16_t)r;
}
I816_INLINE uint16_t sh_lsr(Interp816* c, uint16_t v, bool narrow) {
  if (narrow) v &= 0xFF;
  uint16_t r = (uint16_t)(v >> 1);
  c->c = v & 1;
  if (narrow) nz8(c, r); else nz16(c, r);
  return r;
}
I816_INLINE uint16_t sh_ror(Interp816* c, uint16_t v, bool narrow) {
  uint16_t r;
  if (narrow) {
    v &= 0xFF;
    r = (uint16_t)((v >> 1) | (c->c << 7));
    nz8(c, r);
  } else {
    r = (uint16_t)((v >> 1) | (c->c << 15));
    nz16(c, r);
  }
  c->c = v & 1;
  return r;
}
I816_INLINE uint16_t sh_inc(Interp816* c, uint16_t v, bool narrow) {
  uint16_t r = (uint16_t)(v + 1);
  if (narrow) nz8(c, r); else nz16(c, r);
  return r;
}
I816_INLINE uint16_t sh_dec(Interp816* c, uint16_t v, bool narrow) {
  uint16_t r = (uint16_t)(v - 1);
  if (narrow) nz8(c, r); else nz16(c, r);
  return r;
}
I816_INLINE uint16_t sh_tsb(Interp816* c, uint16_t v, bool narrow) {
  c->z = ((v & c->A) & (narrow ? 0xFF : 0xFFFF)) == 0;
  return (uint16_t)(v | c->A);
}
I816_INLINE uint16_t sh_trb(Interp816* c, uint16_t v, bool narrow) {
  c->z = ((v & c->A) & (narrow ? 0xFF : 0xFFFF)) == 0;
  return (uint16_t)(v & ~c->A);
}

// Accumulator form: width m, 8-bit results keep B.
template <uint16_t (*Op)(Interp816*, uint16_t, bool)>
I816_INLINE void acc_op(Interp816* c) {
  if (c->m) {
    uint16_t r = Op(c, c->A & 0xFF, true);
    c->A = (uint16_t)((c->A & 0xFF00) | (r & 0xFF));
  } else {
    c->A = Op(c, c->A, false);
  }
}

// Memory read-modify-write at width m (16 bits: +2 cycles, high byte written first).
template <uint16_t (*Op)(Interp816*, uint16_t, bool)>
I816_INLINE void rmw(Interp816* c, Ea e) {
  if (c->m) {
    uint8_t v = rd8(c, e.lo);
    wr8(c, e.lo, (uint8_t)Op(c, v, true));
  } else {
    c->cycles += 2;
    uint16_t v = rd16(c, e);
    wr16_rmw(c, e, Op(c, v, false));
  }
}

// Index register result at width x.
I816_INLINE uint16_t set_index(Interp816* c, uint32_t v) {
  if (c->x) {
    nz8(c, v);
    return (uint16_t)(v & 0xFF);
  }
  nz16(c, v);
  return (uint16_t)v;
}

I816_INLINE void branch(Interp816* c, bool taken) {
  int8_t off = (int8_t)fetch8(c);
  if (taken) {
    c->cycles++;
    c->PC = (uint16_t)(c->PC + off);
  }
}

I816_INLINE uint16_t read_vector(Interp816* c, uint16_t addr) { return rd16(c, addr, (uint16_t)(addr + 1)); }

// NMI and IRQ: the native frame and vectors in both modes.
static void enter_interrupt(Interp816* c, uint16_t vector) {
  push8(c, c->PB);
  push16(c, c->PC);
  push8(c, get_p(c));
  c->cycles++;
  c->i = 1;
  c->d = 0;
  c->PB = 0;
  c->PC = read_vector(c, vector);
}

static void op_brk(Interp816* c) {
  if (c->brk_hook_enabled && s_brk_reports < 8) {
    s_brk_reports++;
    fprintf(stderr,
            "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that reaches "
            "BRK is off the rails\n",
            c->PB, (uint16_t)(c->PC - 1), c->m, c->x, c->e, c->SP);
  }
  fetch8(c);  // signature byte
  if (!c->e) push8(c, c->PB);
  push16(c, c->PC);
  push8(c, (uint8_t)(get_p(c) | (c->e << 4)));
  c->i = 1;
  c->d = 0;
  c->PB = 0;
  c->PC = read_vector(c, c->e ? 0xFFFE : 0xFFE6);
}

static void op_cop(Interp816* c) {
  fetch8(c);
  push8(c, c->PB);
  push16(c, c->PC);
  push8(c, get_p(c));
  c->cycles++;
  c->i = 1;
  c->d = 0;
  c->PB = 0;
  c->PC = read_vector(c, 0xFFE4);
}

// MVN (step +1) and MVP (step -1): one byte per step; the instruction repeats
// itself by moving PC back until A runs out.
static void op_block_move(Interp816* c, int step) {
  uint8_t dst = fetch8(c);
  uint8_t src = fetch8(c);
  c->DB = dst;
  uint8_t v = rd8(c, ((uint32_t)src << 16) | c->X);
  wr8(c, ((uint32_t)dst << 16) | c->Y, v);
  uint16_t before = c->A;
  c->A = (uint16_t)(c->A - 1);
  c->X = (uint16_t)(c->X + step);
  c->Y = (uint16_t)(c->Y + step);
  if (before != 0) c->PC = (uint16_t)(c->PC - 3);
  if (c->x) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}

// ---------------------------------------------------------------------------
// Instruction dispatch.

// The eight accumulator read groups share their addressing columns.
#define ALU_READ_GROUP(base, OP)                                          \
  case (base) + 0x01: OP(c, read_m(c, am_dpxind(c))); break;              \
  case (base) + 0x03: OP(c, read_m(c, am_sr(c))); break;                  \
  case (base) + 0x05: OP(c, read_m(c, am_dp(c))); break;                  \
  case (base) + 0x07: OP(c, read_m(c, am_dplong(c))); break;              \
  case (base) + 0x09: OP(c, imm_m(c)); break;                             \
  case (base) + 0x0D: OP(c, read_m(c, am_abs(c))); break;                 \
  case (base) + 0x0F: OP(c, read_m(c, am_long(c))); break;                \
  case (base) + 0x11: OP(c, read_m(c, am_dpindy<true>(c))); break;        \
  case (base) + 0x12: OP(c, read_m(c, am_dpind(c))); break;               \
  case (base) + 0x13: OP(c, read_m(c, am_sriy(c))); break;                \
  case (base) + 0x15: OP(c, read_m(c, am_dpx(c))); break;                 \
  case (base) + 0x17: OP(c, read_m(c, am_dplongy(c))); break;             \
  case (base) + 0x19: OP(c, read_m(c, am_absy<true>(c))); break;          \
  case (base) + 0x1D: OP(c, read_m(c, am_absx<true>(c))); break;          \
  case (base) + 0x1F: OP(c, read_m(c, am_longx(c))); break;

// Memory read-modify-write columns: dp, abs, dp,X, abs,X.
#define RMW_GROUP(dp_op, OP)                                \
  case (dp_op): rmw<OP>(c, am_dp(c)); break;                \
  case (dp_op) + 0x08: rmw<OP>(c, am_abs(c)); break;        \
  case (dp_op) + 0x10: rmw<OP>(c, am_dpx(c)); break;        \
  case (dp_op) + 0x18: rmw<OP>(c, am_absx<false>(c)); break;

I816_INLINE void execute(Interp816* c, uint8_t op) {
  switch (op) {
    ALU_READ_GROUP(0x00, op_ora)
    ALU_READ_GROUP(0x20, op_and)
    ALU_READ_GROUP(0x40, op_eor)
    ALU_READ_GROUP(0x60, op_adc)
    ALU_READ_GROUP(0xA0, op_lda)
    ALU_READ_GROUP(0xC0, op_cmp)
    ALU_READ_GROUP(0xE0, op_sbc)

    // STA
    case 0x81: store_m(c, am_dpxind(c), c->A); break;
    case 0x83: store_m(c, am_sr(c), c->A); break;
    case 0x85: store_m(c, am_dp(c), c->A); break;
    case 0x87: store_m(c, am_dplong(c), c->A); break;
    case 0x8D: store_m(c, am_abs(c), c->A); break;
    case 0x8F: store_m(c, am_long(c), c->A); break;
    case 0x91: store_m(c, am_dpindy<false>(c), c->A); break;
    case 0x92: store_m(c, am_dpind(c), c->A); break;
    case 0x93: store_m(c, am_sriy(c), c->A); break;
    case 0x95: store_m(c, am_dpx(c), c->A); break;
    case 0x97: store_m(c, am_dplongy(c), c->A); break;
    case 0x99: store_m(c, am_absy<false>(c), c->A); break;
    case 0x9D: store_m(c, am_absx<false>(c), c->A); break;
    case 0x9F: store_m(c, am_longx(c), c->A); break;

    // STZ, STX, STY
    case 0x64: store_m(c, am_dp(c), 0); break;
    case 0x74: store_m(c, am_dpx(c), 0); break;
    case 0x9C: store_m(c, am_abs(c), 0); break;
    case 0x9E: store_m(c, am_absx<false>(c), 0); break;
    case 0x86: store_x(c, am_dp(c), c->X); break;
    case 0x96: store_x(c, am_dpy(c), c->X); break;
    case 0x8E: store_x(c, am_abs(c), c->X); break;
    case 0x84: store_x(c, am_dp(c), c->Y); break;
    case 0x94: store_x(c, am_dpx(c), c->Y); break;
    case 0x8C: store_x(c, am_abs(c), c->Y); break;

    // LDX, LDY, CPX, CPY
    case 0xA2: c->X = set_index(c, imm_x(c)); break;
    case 0xA6: c->X = set_index(c, read_x(c, am_dp(c))); break;
    case 0xB6: c->X = set_index(c, read_x(c, am_dpy(c))); break;
    case 0xAE: c->X = set_index(c, read_x(c, am_abs(c))); break;
    case 0xBE: c->X = set_index(c, read_x(c, am_absy<true>(c))); break;
    case 0xA0: c->Y = set_index(c, imm_x(c)); break;
    case 0xA4: c->Y = set_index(c, read_x(c, am_dp(c))); break;
    case 0xB4: c->Y = set_index(c, read_x(c, am_dpx(c))); break;
    case 0xAC: c->Y = set_index(c, read_x(c, am_abs(c))); break;
    case 0xBC: c->Y = set_index(c, read_x(c, am_absx<true>(c))); break;
    case 0xE0: op_cpx(c, imm_x(c)); break;
    case 0xE4: op_cpx(c, read_x(c, am_dp(c))); break;
    case 0xEC: op_cpx(c, read_x(c, am_abs(c))); break;
    case 0xC0: op_cpy(c, imm_x(c)); break;
    case 0xC4: op_cpy(c, read_x(c, am_dp(c))); break;
    case 0xCC: op_cpy(c, read_x(c, am_abs(c))); break;

    // BIT: the immediate form is fetched as instruction bytes and only sets z.
    case 0x89: {
      uint16_t v;
      if (c->m) {
        v = fetch8(c);
      } else {
        c->cycles++;
        v = fetch16(c);
      }
      c->z = ((c->A & v) & (c->m ? 0xFF : 0xFFFF)) == 0;
      break;
    }
    case 0x24: op_bit(c, read_m(c, am_dp(c))); break;
    case 0x34: op_bit(c, read_m(c, am_dpx(c))); break;
    case 0x2C: op_bit(c, read_m(c, am_abs(c))); break;
    case 0x3C: op_bit(c, read_m(c, am_absx<true>(c))); break;

    // Read-modify-write on memory.
    RMW_GROUP(0x06, sh_asl)
    RMW_GROUP(0x26, sh_rol)
    RMW_GROUP(0x46, sh_lsr)
    RMW_GROUP(0x66, sh_ror)
    RMW_GROUP(0xC6, sh_dec)
    RMW_GROUP(0xE6, sh_inc)
    case 0x04: rmw<sh_tsb>(c, am_dp(c)); break;
    case 0x0C: rmw<sh_tsb>(c, am_abs(c)); break;
    case 0x14: rmw<sh_trb>(c, am_dp(c)); break;
    case 0x1C: rmw<sh_trb>(c, am_abs(c)); break;

    // Accumulator shifts and increments.
    case 0x0A: acc_op<sh_asl>(c); break;
    case 0x2A: acc_op<sh_rol>(c); break;
    case 0x4A: acc_op<sh_lsr>(c); break;
    case 0x6A: acc_op<sh_ror>(c); break;
    case 0x1A: acc_op<sh_inc>(c); break;
    case 0x3A: acc_op<sh_dec>(c); break;

    // Index increments.
    case 0xE8: c->X = set_index(c, (uint16_t)(c->X + 1)); break;
    case 0xC8: c->Y = set_index(c, (uint16_t)(c->Y + 1)); break;
    case 0xCA: c->X = set_index(c, (uint16_t)(c->X - 1)); break;
    case 0x88: c->Y = set_index(c, (uint16_t)(c->Y - 1)); break;

    // Branches.
    case 0x10: branch(c, !c->n); break;
    case 0x30: branch(c, c->n); break;
    case 0x50: branch(c, !c->v); break;
    case 0x70: branch(c, c->v); break;
    case 0x90: branch(c, !c->c); break;
    case 0xB0: branch(c, c->c); break;
    case 0xD0: branch(c, !c->z); break;
    case 0xF0: branch(c, c->z); break;
    case 0x80: {
      int8_t off = (int8_t)fetch8(c);
      c->PC = (uint16_t)(c->PC + off);
      break;
    }
    case 0x82: {
      uint16_t off = fetch16(c);
      c->PC = (uint16_t)(c->PC + off);
      break;
    }

    // Jumps, calls and returns.
    case 0x4C: c->PC = fetch16(c); break;
    case 0x5C: {
      uint32_t t = fetch24(c);
      c->PC = (uint16_t)t;
      c->PB = (uint8_t)(t >> 16);
      break;
    }
    case 0x6C: c->PC = read_vector(c, fetch16(c)); break;
    case 0x7C: {
      uint16_t p = (uint16_t)(fetch16(c) + c->X);
      uint32_t bank = (uint32_t)c->PB << 16;
      c->PC = rd16(c, bank | p, bank | (uint16_t)(p + 1));
      break;
    }
    case 0xDC: {
      uint16_t p = fetch16(c);
      uint16_t w = read_vector(c, p);
      c->PB = rd8(c, (uint16_t)(p + 2));
      c->PC = w;
      break;
    }
    case 0x20: {
      uint16_t t = fetch16(c);
      push16(c, (uint16_t)(c->PC - 1));
      c->PC = t;
      break;
    }
    case 0xFC: {
      uint16_t p = (uint16_t)(fetch16(c) + c->X);
      uint32_t bank = (uint32_t)c->PB << 16;
      uint16_t t = rd16(c, bank | p, bank | (uint16_t)(p + 1));
      push16(c, (uint16_t)(c->PC - 1));
      c->PC = t;
      break;
    }
    case 0x22: {
      uint16_t t = fetch16(c);
      uint8_t bank = fetch8(c);
      push8(c, c->PB);
      push16(c, (uint16_t)(c->PC - 1));
      c->PC = t;
      c->PB = bank;
      break;
    }
    case 0x60: c->PC = (uint16_t)(pull16(c) + 1); break;
    case 0x6B: {
      c->PC = (uint16_t)(pull16(c) + 1);
      c->PB = pull8(c);
      break;
    }
    case 0x40: {
      apply_p(c, pull8(c));
      c->cycles++;
      c->PC = pull16(c);
      c->PB = pull8(c);
      break;
    }

    // Interrupt-like instructions and processor control.
    case 0x00: op_brk(c); break;
    case 0x02: op_cop(c); break;
    case 0xCB: c->waiting = 1; break;
    case 0xDB: c->stopped = 1; break;
    case 0x42: fetch8(c); break;  // WDM
    case 0xEA: break;             // NOP
    case 0x54: op_block_move(c, +1); break;
    case 0x44: op_block_move(c, -1); break;

    // Stack.
    case 0x48:
      if (c->m) {
        push8(c, (uint8_t)c->A);
      } else {
        c->cycles++;
        push16(c, c->A);
      }
      break;
    case 0xDA:
    case 0x5A: {
      uint16_t r = op == 0xDA ? c->X : c->Y;
      if (c->x) {
        push8(c, (uint8_t)r);
      } else {
        c->cycles++;
        push16(c, r);
      }
      break;
    }
    case 0x68:
      if (c->m) {
        set_a(c, pull8(c));
      } else {
        c->cycles++;
        set_a(c, pull16(c));
      }
      break;
    case 0xFA:
    case 0x7A: {
      uint16_t r;
      if (c->x) {
        r = pull8(c);
      } else {
        c->cycles++;
        r = pull16(c);
      }
      if (op == 0xFA) c->X = set_index(c, r); else c->Y = set_index(c, r);
      break;
    }
    case 0x08: push8(c, get_p(c)); break;
    case 0x28: apply_p(c, pull8(c)); break;
    case 0x8B: push8(c, c->DB); break;
    case 0xAB: c->DB = pull8(c); nz8(c, c->DB); break;
    case 0x4B: push8(c, c->PB); break;
    case 0x0B: push16(c, c->DP); break;
    case 0x2B: c->DP = pull16(c); nz16(c, c->DP); break;
    case 0xF4: {
      uint16_t v = fetch16(c);
      if (v == 0xC2AE) c->Y = 0;  // the game's own workaround, kept bit-exact
      push16(c, v);
      break;
    }
    case 0xD4: {
      Ea e = am_dp(c);
      push16(c, rd16(c, e));
      break;
    }
    case 0x62: {
      uint16_t off = fetch16(c);
      push16(c, (uint16_t)(c->PC + off));
      break;
    }

    // Register transfers.
    case 0xAA: c->X = set_index(c, c->A); break;
    case 0xA8: c->Y = set_index(c, c->A); break;
    case 0xBA: c->X = set_index(c, c->SP); break;
    case 0x8A: set_a(c, c->X); break;
    case 0x98: set_a(c, c->Y); break;
    case 0x9B: c->Y = set_index(c, c->X); break;
    case 0xBB: c->X = set_index(c, c->Y); break;
    case 0x9A: c->SP = c->X; break;
    case 0x1B: c->SP = c->A; break;
    case 0x3B: c->A = c->SP; nz16(c, c->A); break;
    case 0x5B: c->DP = c->A; nz16(c, c->DP); break;
    case 0x7B: c->A = c->DP; nz16(c, c->A); break;
    case 0xEB: c->A = (uint16_t)((c->A >> 8) | (c->A << 8)); nz8(c, c->A); break;

    // Flags.
    case 0x18: c->c = 0; break;
    case 0x38: c->c = 1; break;
    case 0x58: c->i = 0; break;
    case 0x78: c->i = 1; break;
    case 0xB8: c->v = 0; break;
    case 0xD8: c->d = 0; break;
    case 0xF8: c->d = 1; break;
    case 0xC2: {
      uint8_t mask = fetch8(c);
      apply_p(c, (uint8_t)(get_p(c) & ~mask));
      break;
    }
    case 0xE2: {
      uint8_t mask = fetch8(c);
      apply_p(c, (uint8_t)(get_p(c) | mask));
      break;
    }
    case 0xFB: {
      uint8_t old_e = c->e;
      c->e = c->c;
      c->c = old_e;
      apply_p(c, get_p(c));
      break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface.

extern "C" {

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

void interp816_reset(Interp816* c) {
  c->A = c->X = c->Y = 0;
  c->SP = 0x0100;
  c->DP = 0;
  c->PB = c->DB = 0;
  c->c = c->z = c->v = c->n = c->d = 0;
  c->i = c->x = c->m = c->e = 1;
  c->cycles = 0;
  c->irq_pending = c->nmi_pending = c->waiting = c->stopped = 0;
  uint8_t lo = rd8(c, 0xFFFC);
  c->PC = (uint16_t)(lo | (rd8(c, 0xFFFD) << 8));
}

void interp816_set_brk_hook_enabled(Interp816* ctx, int on) {
  if (ctx) ctx->brk_hook_enabled = on ? 1 : 0;
}

void interp816_saveload(Interp816* c, SaveLoadInfo* sli) {
  uint8_t b[28];
  const uint16_t words[6] = {c->A, c->X, c->Y, c->SP, c->PC, c->DP};
  for (int k = 0; k < 6; k++) {
    b[2 * k] = (uint8_t)words[k];
    b[2 * k + 1] = (uint8_t)(words[k] >> 8);
  }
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
  c->PB = b[12];
  c->DB = b[13];
  uint8_t* flags[14] = {&c->c, &c->z, &c->v, &c->n, &c->i, &c->d, &c->x, &c->m, &c->e,
                        &c->irq_pending, &c->nmi_pending, &c->waiting, &c->stopped, &c->brk_hook_enabled};
  for (int k = 0; k < 14; k++) *flags[k] = b[14 + k] ? 1 : 0;
}

uint8_t interp816_get_p(const Interp816* c) { return get_p(c); }
void interp816_set_p(Interp816* c, uint8_t p) { apply_p(c, p); }

static void sample_pc(const Interp816* c) {
  if (++s_pc_sample_skip < 8) return;
  s_pc_sample_skip = 0;
  uint32_t pc24 = ((uint32_t)c->PB << 16) | c->PC;
  uint32_t bucket = (uint32_t)(pc24 * 0x9E3779B1u) >> 20;
  s_pc_buckets[bucket]++;
  s_pc24[bucket] = pc24;
  s_pc_bucket_total++;
}

int interp816_runOpcode(Interp816* c) {
  c->cycles = 0;
  s_interp816_opcodes_run++;
  bool timed = false;
  if (__builtin_expect(s_diag != 0, 0)) {
    if (s_diag & kDiagUnread) interp816_load_env();
    if (s_diag & kDiagPhase) sample_pc(c);
    // Counted per executed instruction; resolved below once the step is one.
    timed = (s_diag & kDiagOpcodeHist) != 0;
  }

  // One test for the common case: running, nothing pending that can be taken.
  if (__builtin_expect((c->stopped | c->nmi_pending | c->waiting) | (c->irq_pending && !c->i), 0)) {
    if (c->stopped) return 1;
    if (c->nmi_pending) {
      c->waiting = 0;
      c->nmi_pending = 0;
      c->cycles = 7;
      enter_interrupt(c, 0xFFEA);
      return c->cycles;
    }
    if (c->waiting) {
      if (!c->irq_pending) return 1;
      c->waiting = 0;
    }
    if (!c->i && c->irq_pending) {
      c->irq_pending = 0;
      c->cycles = 7;
      enter_interrupt(c, 0xFFEE);
      return c->cycles;
    }
  }

  uint32_t pc24 = ((uint32_t)c->PB << 16) | c->PC;
  uint8_t op = rd8(c, pc24);
  c->PC = (uint16_t)(c->PC + 1);
  g_interp816_cur_pc = pc24;
  c->cycles = (uint8_t)cyclesPerOpcode[op];

  uint64_t t0 = 0;
  if (__builtin_expect(timed, 0)) {
    timed = (s_oh_sample++ % 64) == 0;
    if (timed) t0 = corvane_host_now_ns();
  }
  execute(c, op);
  if (__builtin_expect(timed, 0)) {
    uint64_t dt = corvane_host_now_ns() - t0;
    s_oh_count[op]++;
    s_oh_tot[op] += dt > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)dt;
  }

  uint8_t cyc = c->cycles;
  s_interp816_insns++;
  s_interp816_cycles += cyc;
  uint32_t page = pc24 >> 8;
  s_interp_page_cycles[page] += cyc;
  s_interp_page_insns[page]++;
  return cyc;
}

uint64_t interp816_insns_total(void) { return s_interp816_insns; }
uint64_t interp816_cycles_total(void) { return s_interp816_cycles; }
uint64_t interp816_opcodes_run_total(void) { return s_interp816_opcodes_run; }
uint64_t interp816_page_cycles(uint32_t page) { return page > 0xFFFF ? 0 : s_interp_page_cycles[page]; }
uint64_t interp816_page_insns(uint32_t page) { return page > 0xFFFF ? 0 : s_interp_page_insns[page]; }
uint32_t interp816_page_count(void) { return 65536; }

void interp816_perf_dump(void) {
  static uint16_t order[4096];
  for (int k = 0; k < 4096; k++) order[k] = (uint16_t)k;
  // Highest count first, equal counts in ascending bucket order.
  std::stable_sort(order, order + 4096, [](uint16_t a, uint16_t b) { return s_pc_buckets[a] > s_pc_buckets[b]; });
  fprintf(stderr, "[phase] top interp PCs (sampled %u):\n", s_pc_bucket_total);
  for (int k = 0; k < 16; k++) {
    uint32_t cnt = s_pc_buckets[order[k]];
    if (cnt == 0) break;
    fprintf(stderr, "  $%06X  %u (%.1f%%)\n", s_pc24[order[k]], cnt,
            (double)cnt * 100.0 / (double)(s_pc_bucket_total ? s_pc_bucket_total : 1));
  }
  memset(s_pc_buckets, 0, sizeof s_pc_buckets);
  memset(s_pc24, 0, sizeof s_pc24);
  s_pc_bucket_total = 0;
}

void interp816_opcode_hist_dump(void) {
  uint32_t samples = 0;
  uint64_t total = 0;
  for (int k = 0; k < 256; k++) {
    samples += s_oh_count[k];
    total += s_oh_tot[k];
  }
  uint8_t order[256];
  for (int k = 0; k < 256; k++) order[k] = (uint8_t)k;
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
  if (s_host_ns_scale == 1.0) return counter;
  return (uint64_t)((double)counter * s_host_ns_scale);
}

}  // extern "C"
