// SPC700 interpreter. See snes/spc.h.
//
// Bus traffic follows fixed rules because port and timer-counter reads have side
// effects: stores read their target once before writing it (MOV (X)+,A and
// MOV dp,dp do not), read-modify-write instructions read once and write once,
// two-operand memory forms read the source before the target, words are read
// and written low byte first and pushed high byte first.
#include "snes/spc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "snes/apu.h"

// Base cost in cycles for each opcode, which spc_runOpcode loads into spc->cycles before it
// executes the instruction. Branch rows hold the cost when not taken, and branch() adds 2 when the
// jump happens: BNE (0xD0) is 2 here and 4 when taken. The BRA entry (0x2F) already holds the full
// cost of 4.
const uint8_t spcCyclesPerOpcode[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,  // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5, // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,  // Fx
};

namespace {

// ---- Instruction trace (CORVANE_SPC_TRACE) ----

constexpr uint32_t kTraceSize = 65536;
// A HALT report dumps up to 65,536 lines; a core that is reset and halts again
// and again must not flood the log, so only the first few are printed.
constexpr int kMaxHaltReports = 4;

// One executed instruction: pc is the address of the opcode byte itself, captured before the fetch
// moves spc->pc on.
struct TraceEntry {
  uint16_t pc;
  uint8_t opcode;
};

// Ring of the latest instructions, one for the whole process and so shared by every Spc that runs.
// head is the next slot to write. Its 16 bits wrap at 65,536, exactly kTraceSize, so indexing
// needs no mask; changing the ring size would break that.
struct SpcTrace {
  TraceEntry ring[kTraceSize];
  uint16_t head;
  uint32_t count;  // saturates at kTraceSize
  int enabled;     // -1: not read from the environment yet
  int halts;       // HALT reports printed
} s_trace = {{}, 0, 0, -1, 0};

// Prints the traced instructions from oldest to newest when a core halts. After kMaxHaltReports
// reports it prints one suppression notice and steps halts past the limit, so later halts print
// nothing until spc_trace_configure resets the counter.
void trace_halt(uint16_t pc, uint8_t opcode) {
  if (s_trace.halts >= kMaxHaltReports) {
    if (s_trace.halts == kMaxHaltReports) {
      fprintf(stderr, "[spc] further HALT reports suppressed\n");
      s_trace.halts++;
    }
    s_trace.count = 0;
    return;
  }
  s_trace.halts++;
  const char* name = opcode == 0xEF ? "SLEEP" : opcode == 0xFF ? "STOP" : "other";
  fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, opcode, name,
          (unsigned)s_trace.count);
  // Index of the oldest entry, modulo 65,536. With head 3 and count 5 it is 65,534, and the loop
  // below visits 65534, 65535, 0, 1 and 2.
  uint16_t first = (uint16_t)(s_trace.head - s_trace.count);  // count == 65,536 wraps to head itself
  for (uint32_t k = 0; k < s_trace.count; k++) {
    const TraceEntry& e = s_trace.ring[(uint16_t)(first + k)];
    fprintf(stderr, "[spc] %04x: %02x\n", e.pc, e.opcode);
  }
  // Emptying the ring makes the next report cover only the instructions run since this halt.
  s_trace.count = 0;
}

// ---- Bus ----

uint8_t null_read(void*, uint16_t) { return 0; }
// Stand as defaults for the bus callbacks, so that spc_read and spc_write can call through the
// pointers without a null test.
void null_write(void*, uint16_t, uint8_t) {}

// An attached Apu takes every access; the callbacks from spc_setBus are used only when apu is
// null. Opcode and operand fetches come through here too, so they count as bus reads.
inline uint8_t spc_read(Spc* spc, uint16_t adr) {
  if (__builtin_expect(spc->apu != nullptr, 1)) return apu_cpuRead(spc->apu, adr);
  return spc->busRead(spc->busCtx, adr);
}

// Routes the same way as spc_read; the two must agree, or a core would read from one memory and
// write to another.
inline void spc_write(Spc* spc, uint16_t adr, uint8_t val) {
  if (__builtin_expect(spc->apu != nullptr, 1)) apu_cpuWrite(spc->apu, adr, val);
  else spc->busWrite(spc->busCtx, adr, val);
}

// Steps pc past the byte it fetched. Callers rely on this: once the last operand has been read, pc
// is the address of the next instruction.
inline uint8_t spc_readOpcode(Spc* spc) { return spc_read(spc, spc->pc++); }

inline uint16_t spc_readOpcodeWord(Spc* spc) {
  // The low byte is fetched in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated, and both fetches move pc.
  uint8_t lo = spc_readOpcode(spc);
  return (uint16_t)(lo | spc_readOpcode(spc) << 8);
}

// Two byte reads, low address first.
inline uint16_t spc_readWord(Spc* spc, uint16_t adrl, uint16_t adrh) {
  uint8_t lo = spc_read(spc, adrl);
  return (uint16_t)(lo | spc_read(spc, adrh) << 8);
}

// Takes two separate addresses because the high byte of a direct-page word may wrap to the start
// of the page instead of following the low one.
inline void spc_writeWord(Spc* spc, uint16_t adrl, uint16_t adrh, uint16_t value) {
  spc_write(spc, adrl, (uint8_t)value);
  spc_write(spc, adrh, (uint8_t)(value >> 8));
}

// The stack lives in page 1 whatever the P flag says. sp names the next free byte, so the write
// comes before the decrement: with sp at 0xEF the byte goes to 0x1EF and sp becomes 0xEE.
inline void spc_pushByte(Spc* spc, uint8_t val) {
  spc_write(spc, (uint16_t)(0x100 | spc->sp), val);
  spc->sp--;
}

// Mirror of spc_pushByte: sp is raised first, then the byte there is read. From sp 0xEE it reads
// 0x1EF.
inline uint8_t spc_pullByte(Spc* spc) {
  spc->sp++;
  return spc_read(spc, (uint16_t)(0x100 | spc->sp));
}

// Pushing the high byte first leaves the low byte at the lower address, which is the order in
// which spc_pullWord takes them back.
inline void spc_pushWord(Spc* spc, uint16_t value) {
  spc_pushByte(spc, (uint8_t)(value >> 8));
  spc_pushByte(spc, (uint8_t)value);
}

inline uint16_t spc_pullWord(Spc* spc) {
  uint8_t lo = spc_pullByte(spc);
  return (uint16_t)(lo | spc_pullByte(spc) << 8);
}

// ---- Operand addresses ----

inline uint16_t page(const Spc* spc) { return spc->p ? 0x100 : 0; }

// The operand byte is an offset into the page chosen by P: 0x0000-0x00FF when clear, 0x0100-0x01FF
// when set.
inline uint16_t spc_adrDp(Spc* spc) { return (uint16_t)(page(spc) | spc_readOpcode(spc)); }
// The cast to 8 bits drops the carry, so indexing stays inside the direct page: operand 0xF0 with
// X 0x20 gives offset 0x10, not 0x110.
inline uint16_t spc_adrDpx(Spc* spc) { return (uint16_t)(page(spc) | (uint8_t)(spc_readOpcode(spc) + spc->x)); }
inline uint16_t spc_adrDpy(Spc* spc) { return (uint16_t)(page(spc) | (uint8_t)(spc_readOpcode(spc) + spc->y)); }
inline uint16_t spc_adrAbs(Spc* spc) { return spc_readOpcodeWord(spc); }
// Unlike the direct-page forms, the index carries into the high byte here; only the 16-bit address
// space wraps.
inline uint16_t spc_adrAbx(Spc* spc) { return (uint16_t)(spc_readOpcodeWord(spc) + spc->x); }
inline uint16_t spc_adrAby(Spc* spc) { return (uint16_t)(spc_readOpcodeWord(spc) + spc->y); }

// [dp+X]: the pointer's two bytes come from the direct page, wrapping within it.
inline uint16_t spc_adrIdx(Spc* spc) {
  uint8_t d = (uint8_t)(spc_readOpcode(spc) + spc->x);
  return spc_readWord(spc, (uint16_t)(page(spc) | d), (uint16_t)(page(spc) | (uint8_t)(d + 1)));
}

// [dp]+Y
inline uint16_t spc_adrIdy(Spc* spc) {
  uint8_t d = spc_readOpcode(spc);
  uint16_t ptr = spc_readWord(spc, (uint16_t)(page(spc) | d), (uint16_t)(page(spc) | (uint8_t)(d + 1)));
  // Y is added to the fetched pointer, not to the operand, and carries across pages: pointer
  // 0x12F0 with Y 0x20 gives 0x1310.
  return (uint16_t)(ptr + spc->y);
}

// 13-bit address with the bit number in the top three bits of the operand.
inline uint16_t spc_adrAbsBit(Spc* spc, uint8_t* bit) {
  // Operand word 0xA123 splits into bit 5 and address 0x0123. These instructions therefore reach
  // only 0x0000-0x1FFF.
  uint16_t w = spc_readOpcodeWord(spc);
  *bit = (uint8_t)(w >> 13);
  return w & 0x1FFF;
}

// Two direct-page operands, source first; returns the target.
inline uint16_t spc_adrDpDp(Spc* spc, uint16_t* src) {
  *src = spc_adrDp(spc);
  // The target's operand byte follows the source's in the instruction, so the two calls must stay
  // in this order.
  return spc_adrDp(spc);
}

// Immediate then direct page; *src is the immediate's address.
inline uint16_t spc_adrDpImm(Spc* spc, uint16_t* src) {
  *src = spc->pc++;
  // The immediate has only been stepped over at this point. The caller reads it through *src
  // later, after this operand byte has been fetched.
  return spc_adrDp(spc);
}

// Low and high address of a direct-page word (the high one wraps in the page).
inline uint16_t spc_adrDpWord(Spc* spc, uint16_t* high) {
  // With operand 0xFF the low byte sits at offset 0xFF and the high byte at offset 0x00 of the
  // same page.
  uint8_t d = spc_readOpcode(spc);
  *high = (uint16_t)(page(spc) | (uint8_t)(d + 1));
  return (uint16_t)(page(spc) | d);
}

// Returns the address of the immediate byte and steps over it, which lets the immediate forms use
// the same operand-at-address functions as the memory forms.
inline uint16_t spc_adrImm(Spc* spc) { return spc->pc++; }
inline uint16_t spc_adrIndX(const Spc* spc) { return (uint16_t)(page(spc) | spc->x); }
inline uint16_t spc_adrIndY(const Spc* spc) { return (uint16_t)(page(spc) | spc->y); }

// ---- Flags and arithmetic on values ----

inline void setZN(Spc* spc, uint8_t v) {
  // Both flags are kept as exactly 0 or 1, since spc_getFlags shifts them into place without
  // masking.
  spc->z = v == 0;
  spc->n = v >> 7;
}

// Word version: Z looks at all 16 bits and N is bit 15.
inline void setZN16(Spc* spc, uint16_t v) {
  spc->z = v == 0;
  spc->n = v >> 15;
}

// Core of every 8-bit add and subtract. V is set when both operands have the same sign and the
// result has the other. For 0x7F + 0x01 with C clear the result is 0x80, with V and H set and C
// clear.
inline uint8_t adc8(Spc* spc, uint8_t a, uint8_t b) {
  int r = a + b + spc->c;
  spc->v = ((~(a ^ b) & (a ^ r)) & 0x80) != 0;
  // H needs the incoming carry, so it has to be computed before the next line replaces C.
  spc->h = ((a & 0xF) + (b & 0xF) + spc->c) > 0xF;
  spc->c = r > 0xFF;
  setZN(spc, (uint8_t)r);
  return (uint8_t)r;
}

// a - b - (1 - C) equals a + ~b + C, so C set means no borrow, both going in and coming out. 0x10
// - 0x01 with C set is 0x10 + 0xFE + 1 = 0x10F: result 0x0F, C set, and H clear because the low
// nibble borrowed.
inline uint8_t sbc8(Spc* spc, uint8_t a, uint8_t b) { return adc8(spc, a, (uint8_t)~b); }

// Ignores the incoming carry and leaves V and H alone, unlike sbc8. C set means a >= b, unsigned.
inline void cmp8(Spc* spc, uint8_t a, uint8_t b) {
  spc->c = a >= b;
  setZN(spc, (uint8_t)(a - b));
}

// The 16-bit register pair, with Y as the high byte and A as the low byte.
inline uint16_t ya(const Spc* spc) { return (uint16_t)(spc->y << 8 | spc->a); }
inline void setYa(Spc* spc, uint16_t v) {
  spc->a = (uint8_t)v;
  spc->y = (uint8_t)(v >> 8);
}

// ---- A-register ALU: operand at adr, result into A (CMP: flags only) ----

inline void spc_or(Spc* spc, uint16_t adr) { spc->a |= spc_read(spc, adr); setZN(spc, spc->a); }
inline void spc_and(Spc* spc, uint16_t adr) { spc->a &= spc_read(spc, adr); setZN(spc, spc->a); }
inline void spc_eor(Spc* spc, uint16_t adr) { spc->a ^= spc_read(spc, adr); setZN(spc, spc->a); }
inline void spc_adc(Spc* spc, uint16_t adr) { spc->a = adc8(spc, spc->a, spc_read(spc, adr)); }
inline void spc_sbc(Spc* spc, uint16_t adr) { spc->a = sbc8(spc, spc->a, spc_read(spc, adr)); }
inline void spc_cmp(Spc* spc, uint16_t adr) { cmp8(spc, spc->a, spc_read(spc, adr)); }
inline void spc_cmpx(Spc* spc, uint16_t adr) { cmp8(spc, spc->x, spc_read(spc, adr)); }
inline void spc_cmpy(Spc* spc, uint16_t adr) { cmp8(spc, spc->y, spc_read(spc, adr)); }

// ---- Memory-memory ALU: source read first, then the target ----

inline void spc_orm(Spc* spc, uint16_t dst, uint16_t src) {
  // Holding the source in a local fixes the bus order. Merged into one expression, the two reads
  // could happen in either order.
  uint8_t s = spc_read(spc, src);
  uint8_t r = spc_read(spc, dst) | s;
  setZN(spc, r);
  spc_write(spc, dst, r);
}
inline void spc_andm(Spc* spc, uint16_t dst, uint16_t src) {
  uint8_t s = spc_read(spc, src);
  uint8_t r = spc_read(spc, dst) & s;
  setZN(spc, r);
  spc_write(spc, dst, r);
}
inline void spc_eorm(Spc* spc, uint16_t dst, uint16_t src) {
  uint8_t s = spc_read(spc, src);
  uint8_t r = spc_read(spc, dst) ^ s;
  setZN(spc, r);
  spc_write(spc, dst, r);
}
inline void spc_adcm(Spc* spc, uint16_t dst, uint16_t src) {
  uint8_t s = spc_read(spc, src);
  // The flags come from target + source + C, and the sum goes back to the target; A takes no part.
  spc_write(spc, dst, adc8(spc, spc_read(spc, dst), s));
}
inline void spc_sbcm(Spc* spc, uint16_t dst, uint16_t src) {
  uint8_t s = spc_read(spc, src);
  spc_write(spc, dst, sbc8(spc, spc_read(spc, dst), s));
}
// Compares the target with the source, so C means target >= source. Neither operand is written.
inline void spc_cmpm(Spc* spc, uint16_t dst, uint16_t src) {
  uint8_t s = spc_read(spc, src);
  cmp8(spc, spc_read(spc, dst), s);
}

// ---- Memory shifts and steps: read, modify, write ----

inline void spc_asl(Spc* spc, uint16_t adr) {
  uint8_t v = spc_read(spc, adr);
  spc->c = v >> 7;
  v = (uint8_t)(v << 1);
  setZN(spc, v);
  spc_write(spc, adr, v);
}
inline void spc_lsr(Spc* spc, uint16_t adr) {
  uint8_t v = spc_read(spc, adr);
  spc->c = v & 1;
  v >>= 1;
  setZN(spc, v);
  spc_write(spc, adr, v);
}
inline void spc_rol(Spc* spc, uint16_t adr) {
  uint8_t v = spc_read(spc, adr);
  // The old carry is saved because the next line overwrites it with the outgoing bit. With C set,
  // 0x80 rotates to 0x01 and C stays set.
  uint8_t c = spc->c;
  spc->c = v >> 7;
  v = (uint8_t)(v << 1 | c);
  setZN(spc, v);
  spc_write(spc, adr, v);
}
inline void spc_ror(Spc* spc, uint16_t adr) {
  uint8_t v = spc_read(spc, adr);
  // Same saving of the old carry as in spc_rol, but it enters at bit 7: 0x01 with C clear becomes
  // 0x00 with C and Z set.
  uint8_t c = spc->c;
  spc->c = v & 1;
  v = (uint8_t)(v >> 1 | c << 7);
  setZN(spc, v);
  spc_write(spc, adr, v);
}
// Changes only Z and N, so a loop can step a counter in memory without losing the carry of a
// multi-byte sum.
inline void spc_inc(Spc* spc, uint16_t adr) {
  uint8_t v = (uint8_t)(spc_read(spc, adr) + 1);
  setZN(spc, v);
  spc_write(spc, adr, v);
}
inline void spc_dec(Spc* spc, uint16_t adr) {
  uint8_t v = (uint8_t)(spc_read(spc, adr) - 1);
  setZN(spc, v);
  spc_write(spc, adr, v);
}

// ---- Stores: one read of the target, then the write ----

inline void spc_movs(Spc* spc, uint16_t adr) { spc_read(spc, adr); spc_write(spc, adr, spc->a); }
// The first read is made only for its effect on the bus; its value is dropped. Stores change no
// flags.
inline void spc_movsx(Spc* spc, uint16_t adr) { spc_read(spc, adr); spc_write(spc, adr, spc->x); }
inline void spc_movsy(Spc* spc, uint16_t adr) { spc_read(spc, adr); spc_write(spc, adr, spc->y); }

// The displacement is fetched even when the branch is not taken, because pc has to move past it.
// It is signed and counts from the next instruction: a two-byte branch at 0x0200 with displacement
// 0xFE jumps from 0x0202 back to 0x0200.
inline void branch(Spc* spc, bool taken) {
  int8_t rel = (int8_t)spc_readOpcode(spc);
  if (taken) {
    spc->pc = (uint16_t)(spc->pc + rel);
    spc->cycles += 2;
  }
}

// Returns exactly 0 or 1, which lets the carry operations combine the result, or its negation with
// !, directly into C.
inline uint8_t read_bit(Spc* spc, uint16_t adr, uint8_t bit) { return (spc_read(spc, adr) >> bit) & 1; }

}  // namespace

extern "C" {

// Creates a core with zeroed registers and no program counter loaded; spc_reset must run before
// the first spc_runOpcode to fetch the start address. A null apu selects the callback bus, which
// reads 0 and drops writes until spc_setBus is called.
Spc* spc_init(Apu* apu) {
  Spc* spc = (Spc*)calloc(1, sizeof(Spc));
  if (!spc) Die("out of memory creating the SPC700");
  spc->apu = apu;
  spc->busRead = null_read;
  spc->busWrite = null_write;
  return spc;
}

// Releases the core alone; the Apu and the bus context remain the caller's.
void spc_free(Spc* spc) { free(spc); }

// A null callback restores the matching default. The callbacks have no effect on a core created
// with an Apu, since spc_read and spc_write test apu first.
void spc_setBus(Spc* spc, SpcBusRead read, SpcBusWrite write, void* ctx) {
  spc->busRead = read ? read : null_read;
  spc->busWrite = write ? write : null_write;
  spc->busCtx = ctx;
}

// Fetches the start address through the bus, so the bus must already be connected and able to
// answer at 0xFFFE and 0xFFFF. Clearing stopped lets a core halted by SLEEP or STOP run again.
void spc_reset(Spc* spc) {
  spc->a = spc->x = spc->y = spc->sp = 0;
  spc->pc = spc_readWord(spc, 0xFFFE, 0xFFFF);
  spc->c = spc->z = spc->v = spc->n = spc->i = spc->h = spc->p = spc->b = 0;
  spc->stopped = 0;
  spc->cycles = 0;
}

// Packs the flags as N V P B H I Z C from bit 7 down to bit 0. N, Z and C set alone give 0x83.
// Each field must be 0 or 1, or it would spill into its neighbours.
uint8_t spc_getFlags(const Spc* spc) {
  return (uint8_t)(spc->n << 7 | spc->v << 6 | spc->p << 5 | spc->b << 4 | spc->h << 3 | spc->i << 2 |
                   spc->z << 1 | spc->c);
}

// Exact inverse of spc_getFlags. It also sets P, so restoring a PSW can switch the direct page for
// the instructions that follow.
void spc_setFlags(Spc* spc, uint8_t psw) {
  spc->n = psw >> 7;
  spc->v = (psw >> 6) & 1;
  spc->p = (psw >> 5) & 1;
  spc->b = (psw >> 4) & 1;
  spc->h = (psw >> 3) & 1;
  spc->i = (psw >> 2) & 1;
  spc->z = (psw >> 1) & 1;
  spc->c = psw & 1;
}

// A negative value makes the next instruction read the environment again, 0 turns tracing off and
// anything else turns it on. The ring and the count of printed halts start afresh in each case.
void spc_trace_configure(int enabled) {
  s_trace.enabled = enabled < 0 ? -1 : enabled ? 1 : 0;
  s_trace.head = 0;
  s_trace.count = 0;
  s_trace.halts = 0;
}

// Runs one instruction and returns its cost in cycles. Fetches the opcode, records it if tracing
// is on, loads the base cost and hands over to spc_doOpcode, which may adjust the cost. A stopped
// core touches no bus and returns 1, so a caller that counts cycles still moves forward.
uint8_t spc_runOpcode(Spc* spc) {
  spc->cycles = 0;
  if (spc->stopped) return 1;
  uint16_t at = spc->pc;
  uint8_t opcode = spc_readOpcode(spc);
  // Nonzero covers both "on" and "not read yet", so once tracing is known to be off this single
  // test is all it costs.
  if (__builtin_expect(s_trace.enabled != 0, 0)) {
    // Only the presence of the variable matters: any value, even 0, turns tracing on.
    if (s_trace.enabled < 0) s_trace.enabled = getenv("CORVANE_SPC_TRACE") != nullptr;
    if (s_trace.enabled) {
      s_trace.ring[s_trace.head++] = {at, opcode};
      if (s_trace.count < kTraceSize) s_trace.count++;
    }
  }
  // The base cost must be in place before the instruction runs, because branch() adds to it and
  // BRA subtracts from it.
  spc->cycles = spcCyclesPerOpcode[opcode];
  spc_doOpcode(spc, opcode);
  if (spc->stopped && s_trace.enabled > 0) trace_halt(at, opcode);
  return spc->cycles;
}

void spc_saveload(Spc* spc, SaveLoadInfo* sli) {
  // Transfers the fields from a onward as one raw block, so their order and sizes in Spc are part
  // of the stream format. Moving or resizing one breaks existing streams.
  sli_transfer(sli, (uint8_t*)spc + offsetof(Spc, a), SPC_STREAM_PART_SIZE);
  // Flags and the stopped bit are 0/1 in every state this system writes.
  uint8_t* bits[] = {&spc->c, &spc->z, &spc->v, &spc->n, &spc->i, &spc->h, &spc->p, &spc->b, &spc->stopped};
  // Runs after the transfer so that a loaded byte such as 0x80 becomes 1. Without it, spc_getFlags
  // would shift the stray bits into other flags.
  for (uint8_t* f : bits) *f = *f ? 1 : 0;
}

// The 256-way dispatch. ALU rows share their addressing columns: in the even
// rows x4 dp, x5 abs, x6 (X), x7 [dp+X], x8 #imm, x9 dp,dp; in the odd rows
// x4 dp+X, x5 abs+X, x6 abs+Y, x7 [dp]+Y, x8 dp,#imm, x9 (X),(Y).
void spc_doOpcode(Spc* spc, uint8_t opcode) {
  uint16_t adr, src;
  uint8_t bit;
// base is the even row of an instruction pair, and offsets from 0x14 up fall in the odd row after
// it: base 0x80 yields 0x84 for ADC A,dp and 0x99 for ADC (X),(Y). The dp,dp and dp,#imm cases
// assign adr in a separate statement because that call also fills src, which must be set before
// opm's arguments are evaluated.
#define ALU_ROWS(base, op, opm)                                                           \
  case base + 0x04: op(spc, spc_adrDp(spc)); break;                                       \
  case base + 0x05: op(spc, spc_adrAbs(spc)); break;                                      \
  case base + 0x06: op(spc, spc_adrIndX(spc)); break;                                     \
  case base + 0x07: op(spc, spc_adrIdx(spc)); break;                                      \
  case base + 0x08: op(spc, spc_adrImm(spc)); break;                                      \
  case base + 0x09: adr = spc_adrDpDp(spc, &src); opm(spc, adr, src); break;              \
  case base + 0x14: op(spc, spc_adrDpx(spc)); break;                                      \
  case base + 0x15: op(spc, spc_adrAbx(spc)); break;                                      \
  case base + 0x16: op(spc, spc_adrAby(spc)); break;                                      \
  case base + 0x17: op(spc, spc_adrIdy(spc)); break;                                      \
  case base + 0x18: adr = spc_adrDpImm(spc, &src); opm(spc, adr, src); break;             \
  case base + 0x19: opm(spc, spc_adrIndX(spc), spc_adrIndY(spc)); break;
// Table calls take their vectors downward from 0xFFDE: TCALL 0 uses 0xFFDE/0xFFDF and TCALL 15
// uses 0xFFC0/0xFFC1. pc already points past the one-byte opcode, so it is pushed unchanged as the
// return address.
#define TCALL(n)                                                                         \
  case (n) << 4 | 0x01:                                                                  \
    spc_pushWord(spc, spc->pc);                                                          \
    spc->pc = spc_readWord(spc, 0xFFDE - 2 * (n), 0xFFDF - 2 * (n));                     \
    break;
// The bit number is the top three bits of the opcode. For bit 3, 0x62 sets it, 0x72 clears it,
// 0x63 branches if it is set and 0x73 if it is clear. The tested byte is read before branch()
// fetches the displacement, and no flags change.
#define BIT_ROWS(n)                                                                      \
  case (n) << 5 | 0x02: adr = spc_adrDp(spc); spc_write(spc, adr, spc_read(spc, adr) | (1 << (n))); break; \
  case (n) << 5 | 0x12: adr = spc_adrDp(spc); spc_write(spc, adr, spc_read(spc, adr) & ~(1 << (n))); break; \
  case (n) << 5 | 0x03: adr = spc_adrDp(spc); branch(spc, read_bit(spc, adr, n)); break; \
  case (n) << 5 | 0x13: adr = spc_adrDp(spc); branch(spc, !read_bit(spc, adr, n)); break;

  switch (opcode) {
    ALU_ROWS(0x00, spc_or, spc_orm)
    ALU_ROWS(0x20, spc_and, spc_andm)
    ALU_ROWS(0x40, spc_eor, spc_eorm)
    ALU_ROWS(0x60, spc_cmp, spc_cmpm)
    ALU_ROWS(0x80, spc_adc, spc_adcm)
    ALU_ROWS(0xA0, spc_sbc, spc_sbcm)
    TCALL(0) TCALL(1) TCALL(2) TCALL(3) TCALL(4) TCALL(5) TCALL(6) TCALL(7)
    TCALL(8) TCALL(9) TCALL(10) TCALL(11) TCALL(12) TCALL(13) TCALL(14) TCALL(15)
    BIT_ROWS(0) BIT_ROWS(1) BIT_ROWS(2) BIT_ROWS(3) BIT_ROWS(4) BIT_ROWS(5) BIT_ROWS(6) BIT_ROWS(7)

    // Column 0: flags, branches
    case 0x00: break;                                   // NOP
    case 0x10: branch(spc, !spc->n); break;             // BPL
    // P takes effect from the next direct-page operand on, as page() reads it at each use.
    case 0x20: spc->p = 0; break;                       // CLRP
    case 0x30: branch(spc, spc->n); break;              // BMI
    case 0x40: spc->p = 1; break;                       // SETP
    case 0x50: branch(spc, !spc->v); break;             // BVC
    case 0x60: spc->c = 0; break;                       // CLRC
    case 0x70: branch(spc, spc->v); break;              // BVS
    case 0x80: spc->c = 1; break;                       // SETC
    case 0x90: branch(spc, !spc->c); break;             // BCC
    case 0xA0: spc->i = 1; break;                       // EI
    case 0xB0: branch(spc, spc->c); break;              // BCS
    case 0xC0: spc->i = 0; break;                       // DI
    case 0xD0: branch(spc, !spc->z); break;             // BNE
    // Clears the half carry together with V.
    case 0xE0: spc->v = 0; spc->h = 0; break;           // CLRV
    case 0xF0: branch(spc, spc->z); break;              // BEQ

    // Absolute-bit operations on C
    case 0x0A: adr = spc_adrAbsBit(spc, &bit); spc->c |= read_bit(spc, adr, bit); break;          // OR1 C,m.b
    case 0x2A: adr = spc_adrAbsBit(spc, &bit); spc->c |= !read_bit(spc, adr, bit); break;         // OR1 C,/m.b
    case 0x4A: adr = spc_adrAbsBit(spc, &bit); spc->c &= read_bit(spc, adr, bit); break;          // AND1 C,m.b
    case 0x6A: adr = spc_adrAbsBit(spc, &bit); spc->c &= !read_bit(spc, adr, bit); break;         // AND1 C,/m.b
    case 0x8A: adr = spc_adrAbsBit(spc, &bit); spc->c ^= read_bit(spc, adr, bit); break;          // EOR1 C,m.b
    case 0xAA: adr = spc_adrAbsBit(spc, &bit); spc->c = read_bit(spc, adr, bit); break;           // MOV1 C,m.b
    case 0xCA: {                                                                                   // MOV1 m.b,C
      adr = spc_adrAbsBit(spc, &bit);
      uint8_t v = spc_read(spc, adr);
      // Clears the chosen bit, then places C there; the other seven bits are written back as read.
      v = (uint8_t)((v & ~(1 << bit)) | spc->c << bit);
      spc_write(spc, adr, v);
      break;
    }
    case 0xEA: adr = spc_adrAbsBit(spc, &bit); spc_write(spc, adr, spc_read(spc, adr) ^ (1 << bit)); break;  // NOT1

    // Shifts
    case 0x0B: spc_asl(spc, spc_adrDp(spc)); break;
    case 0x0C: spc_asl(spc, spc_adrAbs(spc)); break;
    case 0x1B: spc_asl(spc, spc_adrDpx(spc)); break;
    // The accumulator forms repeat the shift logic inline because their operand has no bus
    // address.
    case 0x1C: spc->c = spc->a >> 7; spc->a = (uint8_t)(spc->a << 1); setZN(spc, spc->a); break;
    case 0x2B: spc_rol(spc, spc_adrDp(spc)); break;
    case 0x2C: spc_rol(spc, spc_adrAbs(spc)); break;
    case 0x3B: spc_rol(spc, spc_adrDpx(spc)); break;
    case 0x3C: {
      uint8_t c = spc->c;
      spc->c = spc->a >> 7;
      spc->a = (uint8_t)(spc->a << 1 | c);
      setZN(spc, spc->a);
      break;
    }
    case 0x4B: spc_lsr(spc, spc_adrDp(spc)); break;
    case 0x4C: spc_lsr(spc, spc_adrAbs(spc)); break;
    case 0x5B: spc_lsr(spc, spc_adrDpx(spc)); break;
    case 0x5C: spc->c = spc->a & 1; spc->a >>= 1; setZN(spc, spc->a); break;
    case 0x6B: spc_ror(spc, spc_adrDp(spc)); break;
    case 0x6C: spc_ror(spc, spc_adrAbs(spc)); break;
    case 0x7B: spc_ror(spc, spc_adrDpx(spc)); break;
    case 0x7C: {
      uint8_t c = spc->c;
      spc->c = spc->a & 1;
      spc->a = (uint8_t)(spc->a >> 1 | c << 7);
      setZN(spc, spc->a);
      break;
    }

    // Increments and decrements
    case 0x8B: spc_dec(spc, spc_adrDp(spc)); break;
    case 0x8C: spc_dec(spc, spc_adrAbs(spc)); break;
    case 0x9B: spc_dec(spc, spc_adrDpx(spc)); break;
    case 0x9C: spc->a--; setZN(spc, spc->a); break;
    case 0x1D: spc->x--; setZN(spc, spc->x); break;
    case 0xDC: spc->y--; setZN(spc, spc->y); break;
    case 0xAB: spc_inc(spc, spc_adrDp(spc)); break;
    case 0xAC: spc_inc(spc, spc_adrAbs(spc)); break;
    case 0xBB: spc_inc(spc, spc_adrDpx(spc)); break;
    case 0xBC: spc->a++; setZN(spc, spc->a); break;
    case 0x3D: spc->x++; setZN(spc, spc->x); break;
    case 0xFC: spc->y++; setZN(spc, spc->y); break;

    // Stack
    case 0x0D: spc_pushByte(spc, spc_getFlags(spc)); break;  // PUSH PSW
    case 0x2D: spc_pushByte(spc, spc->a); break;
    case 0x4D: spc_pushByte(spc, spc->x); break;
    case 0x6D: spc_pushByte(spc, spc->y); break;
    case 0x8E: spc_setFlags(spc, spc_pullByte(spc)); break;  // POP PSW
    // Pulling A, X or Y leaves Z and N as they were, unlike the load instructions.
    case 0xAE: spc->a = spc_pullByte(spc); break;
    case 0xCE: spc->x = spc_pullByte(spc); break;
    case 0xEE: spc->y = spc_pullByte(spc); break;

    // Test-and-set / test-and-clear: flags from A - m
    case 0x0E: {
      adr = spc_adrAbs(spc);
      uint8_t v = spc_read(spc, adr);
      // The flags compare A with the byte as it was before the change, so Z means the two were
      // equal, not that they share no bits. C is not touched.
      setZN(spc, (uint8_t)(spc->a - v));
      spc_write(spc, adr, v | spc->a);
      break;
    }
    case 0x4E: {
      adr = spc_adrAbs(spc);
      uint8_t v = spc_read(spc, adr);
      setZN(spc, (uint8_t)(spc->a - v));
      spc_write(spc, adr, v & ~spc->a);
      break;
    }

    // Calls, jumps, returns
    case 0x0F:  // BRK
      spc_pushWord(spc, spc->pc);
      spc_pushByte(spc, spc_getFlags(spc));
      spc->i = 0;
      spc->b = 1;
      // The same vector as TCALL 0.
      spc->pc = spc_readWord(spc, 0xFFDE, 0xFFDF);
      break;
    case 0x1F: {  // JMP [!abs+X]
      uint16_t ptr = spc_adrAbx(spc);
      // The pointer's high byte comes from the next address even across a page boundary; only the
      // 16-bit space wraps.
      spc->pc = spc_readWord(spc, ptr, (uint16_t)(ptr + 1));
      break;
    }
    case 0x2F: branch(spc, true); spc->cycles -= 2; break;  // BRA: the table value only
    // The target must be read before the push, so that pc has passed both operand bytes and is the
    // address to return to.
    case 0x3F: adr = spc_adrAbs(spc); spc_pushWord(spc, spc->pc); spc->pc = adr; break;  // CALL
    case 0x4F: {  // PCALL
      uint8_t n = spc_readOpcode(spc);
      spc_pushWord(spc, spc->pc);
      // One operand byte is enough because the target always lies in 0xFF00-0xFFFF.
      spc->pc = (uint16_t)(0xFF00 | n);
      break;
    }
    case 0x5F: spc->pc = spc_adrAbs(spc); break;  // JMP !abs
    // Calls push the address of the next instruction itself, so no correction is needed here.
    case 0x6F: spc->pc = spc_pullWord(spc); break;  // RET
    case 0x7F:  // RETI
      spc_setFlags(spc, spc_pullByte(spc));
      spc->pc = spc_pullWord(spc);
      break;

    // Compare-and-branch, decrement-and-branch
    case 0x2E: {  // CBNE dp,rel
      adr = spc_adrDp(spc);
      uint8_t v = spc_read(spc, adr);
      // The comparison decides only the jump; unlike CMP, it leaves the flags alone.
      branch(spc, spc->a != v);
      break;
    }
    case 0xDE: {  // CBNE dp+X,rel
      adr = spc_adrDpx(spc);
      uint8_t v = spc_read(spc, adr);
      branch(spc, spc->a != v);
      break;
    }
    case 0x6E: {  // DBNZ dp,rel
      adr = spc_adrDp(spc);
      // Decrements before testing, so a starting value of 0 wraps to 0xFF and loops 256 times. The
      // flags stay unchanged.
      uint8_t v = (uint8_t)(spc_read(spc, adr) - 1);
      spc_write(spc, adr, v);
      branch(spc, v != 0);
      break;
    }
    case 0xFE: spc->y--; branch(spc, spc->y != 0); break;  // DBNZ Y,rel

    // Index-register compares
    case 0x1E: spc_cmpx(spc, spc_adrAbs(spc)); break;
    case 0x3E: spc_cmpx(spc, spc_adrDp(spc)); break;
    case 0xC8: spc_cmpx(spc, spc_adrImm(spc)); break;
    case 0x5E: spc_cmpy(spc, spc_adrAbs(spc)); break;
    case 0x7E: spc_cmpy(spc, spc_adrDp(spc)); break;
    case 0xAD: spc_cmpy(spc, spc_adrImm(spc)); break;

    // 16-bit word operations
    case 0x1A:    // DECW dp
    case 0x3A: {  // INCW dp
      uint16_t hi;
      adr = spc_adrDpWord(spc, &hi);
      uint16_t w = spc_readWord(spc, adr, hi);
      // Both bytes are read before either is written, and the carry moves between them inside w:
      // 0x00FF steps to 0x0100. C is left alone.
      w = (uint16_t)(opcode == 0x3A ? w + 1 : w - 1);
      spc_writeWord(spc, adr, hi, w);
      setZN16(spc, w);
      break;
    }
    case 0x5A: {  // CMPW YA,dp
      uint16_t hi;
      adr = spc_adrDpWord(spc, &hi);
      uint16_t w = spc_readWord(spc, adr, hi);
      uint16_t v = ya(spc);
      // Sets only C, Z and N; H and V keep their values, which sets it apart from SUBW.
      spc->c = v >= w;
      setZN16(spc, (uint16_t)(v - w));
      break;
    }
    case 0x7A: {  // ADDW YA,dp
      uint16_t hi;
      adr = spc_adrDpWord(spc, &hi);
      uint16_t w = spc_readWord(spc, adr, hi);
      uint16_t v = ya(spc);
      uint32_t r = (uint32_t)v + w;
      spc->c = r > 0xFFFF;
      // H is the carry out of bit 11. The incoming C plays no part: 0x0FFF + 0x0001 gives 0x1000
      // with H set, while C and V are clear.
      spc->h = ((v & 0xFFF) + (w & 0xFFF)) > 0xFFF;
      spc->v = ((~(v ^ w) & (v ^ r)) & 0x8000) != 0;
      setYa(spc, (uint16_t)r);
      setZN16(spc, (uint16_t)r);
      break;
    }
    case 0x9A: {  // SUBW YA,dp
      uint16_t hi;
      adr = spc_adrDpWord(spc, &hi);
      uint16_t w = spc_readWord(spc, adr, hi);
      uint16_t v = ya(spc);
      uint16_t r = (uint16_t)(v - w);
      // C and H set mean no borrow, from the whole word and from the low 12 bits. For 0x8000 -
      // 0x0001 the result is 0x7FFF: C set, H clear, and V set because the sign changed.
      spc->c = v >= w;
      spc->h = (v & 0xFFF) >= (w & 0xFFF);
      spc->v = (((v ^ w) & (v ^ r)) & 0x8000) != 0;
      setYa(spc, r);
      setZN16(spc, r);
      break;
    }
    case 0xBA: {  // MOVW YA,dp
      uint16_t hi;
      adr = spc_adrDpWord(spc, &hi);
      uint16_t w = spc_readWord(spc, adr, hi);
      setYa(spc, w);
      setZN16(spc, w);
      break;
    }
    case 0xDA: {  // MOVW dp,YA: reads the low byte, then writes both
      uint16_t hi;
      adr = spc_adrDpWord(spc, &hi);
      // Made only for its bus effect; the value is dropped. The high byte is not read, and no
      // flags change.
      spc_read(spc, adr);
      spc_write(spc, adr, spc->a);
      spc_write(spc, hi, spc->y);
      break;
    }

    // Multiply, divide, decimal adjust, nibble exchange
    case 0xCF: {  // MUL YA
      uint16_t r = (uint16_t)(spc->y * spc->a);
      setYa(spc, r);
      // Z and N describe the high byte alone: 0x02 * 0x10 = 0x0020 leaves Y at 0 and sets Z
      // although the product is not zero.
      setZN(spc, spc->y);
      break;
    }
    case 0x9E: {  // DIV YA,X
      // The quotient goes to A and the remainder to Y. YA 0x0107 divided by X 0x10 gives A 0x10
      // and Y 0x07. Both old registers are saved first because H is derived from the old Y.
      uint16_t dividend = ya(spc);
      uint8_t oldY = spc->y, oldA = spc->a;
      uint32_t quotient, remainder;
      if (spc->x != 0) {
        quotient = dividend / spc->x;
        remainder = dividend % spc->x;
      } else {
        quotient = 0xFFFF;
        remainder = oldA;
      }
      spc->h = (oldY & 0xF) >= (spc->x & 0xF);
      spc->v = quotient > 0xFF;
      spc->a = (uint8_t)quotient;
      spc->y = (uint8_t)remainder;
      setZN(spc, spc->a);
      break;
    }
    case 0xDF:  // DAA
      // Corrects A after adding packed decimal values. The high digit is tested first, on the
      // unadjusted A: 0x99 + 0x01 leaves 0x9A, which becomes 0xFA with C set, and then 0x00
      // through the low-digit step. C is set here when needed but not cleared.
      if (spc->c || spc->a > 0x99) {
        spc->a = (uint8_t)(spc->a + 0x60);
        spc->c = 1;
      }
      if (spc->h || (spc->a & 0xF) > 9) spc->a = (uint8_t)(spc->a + 6);
      setZN(spc, spc->a);
      break;
    case 0xBE:  // DAS
      // Counterpart after a subtraction, where clear C or H means a borrow. 0x42 - 0x27 leaves
      // 0x1B with C set and H clear, so only 6 is taken off, giving 0x15.
      if (!spc->c || spc->a > 0x99) {
        spc->a = (uint8_t)(spc->a - 0x60);
        spc->c = 0;
      }
      if (!spc->h || (spc->a & 0xF) > 9) spc->a = (uint8_t)(spc->a - 6);
      setZN(spc, spc->a);
      break;
    case 0x9F: spc->a = (uint8_t)(spc->a >> 4 | spc->a << 4); setZN(spc, spc->a); break;  // XCN

    // Register transfers and immediates
    case 0x5D: spc->x = spc->a; setZN(spc, spc->x); break;
    case 0x7D: spc->a = spc->x; setZN(spc, spc->a); break;
    case 0x9D: spc->x = spc->sp; setZN(spc, spc->x); break;
    // The one register transfer that sets no flags.
    case 0xBD: spc->sp = spc->x; break;
    case 0xDD: spc->a = spc->y; setZN(spc, spc->a); break;
    case 0xFD: spc->y = spc->a; setZN(spc, spc->y); break;
    case 0xED: spc->c ^= 1; break;  // NOTC
    case 0x8D: spc->y = spc_readOpcode(spc); setZN(spc, spc->y); break;
    case 0xCD: spc->x = spc_readOpcode(spc); setZN(spc, spc->x); break;
    case 0xE8: spc->a = spc_readOpcode(spc); setZN(spc, spc->a); break;

    // Memory-immediate and memory-memory moves
    case 0x8F: {  // MOV dp,#imm
      adr = spc_adrDpImm(spc, &src);
      // The immediate is read after both operand bytes have been stepped over, and before the
      // dummy read of the target.
      uint8_t v = spc_read(spc, src);
      spc_read(spc, adr);
      spc_write(spc, adr, v);
      break;
    }
    case 0xFA: {  // MOV dp,dp: reads only the source
      adr = spc_adrDpDp(spc, &src);
      spc_write(spc, adr, spc_read(spc, src));
      break;
    }

    // Loads into A
    case 0xE4: spc->a = spc_read(spc, spc_adrDp(spc)); setZN(spc, spc->a); break;
    case 0xE5: spc->a = spc_read(spc, spc_adrAbs(spc)); setZN(spc, spc->a); break;
    case 0xE6: spc->a = spc_read(spc, spc_adrIndX(spc)); setZN(spc, spc->a); break;
    case 0xE7: spc->a = spc_read(spc, spc_adrIdx(spc)); setZN(spc, spc->a); break;
    case 0xF4: spc->a = spc_read(spc, spc_adrDpx(spc)); setZN(spc, spc->a); break;
    case 0xF5: spc->a = spc_read(spc, spc_adrAbx(spc)); setZN(spc, spc->a); break;
    case 0xF6: spc->a = spc_read(spc, spc_adrAby(spc)); setZN(spc, spc->a); break;
    case 0xF7: spc->a = spc_read(spc, spc_adrIdy(spc)); setZN(spc, spc->a); break;
    // The access uses X before it advances, and the flags describe the loaded byte, not X.
    case 0xBF: spc->a = spc_read(spc, spc_adrIndX(spc)); spc->x++; setZN(spc, spc->a); break;  // MOV A,(X)+
    // Loads into X and Y
    case 0xE9: spc->x = spc_read(spc, spc_adrAbs(spc)); setZN(spc, spc->x); break;
    case 0xF8: spc->x = spc_read(spc, spc_adrDp(spc)); setZN(spc, spc->x); break;
    // X cannot index its own load, so this form, like the matching store at 0xD9, indexes with Y.
    case 0xF9: spc->x = spc_read(spc, spc_adrDpy(spc)); setZN(spc, spc->x); break;
    case 0xEB: spc->y = spc_read(spc, spc_adrDp(spc)); setZN(spc, spc->y); break;
    case 0xEC: spc->y = spc_read(spc, spc_adrAbs(spc)); setZN(spc, spc->y); break;
    case 0xFB: spc->y = spc_read(spc, spc_adrDpx(spc)); setZN(spc, spc->y); break;

    // Stores
    case 0xC4: spc_movs(spc, spc_adrDp(spc)); break;
    case 0xC5: spc_movs(spc, spc_adrAbs(spc)); break;
    case 0xC6: spc_movs(spc, spc_adrIndX(spc)); break;
    case 0xC7: spc_movs(spc, spc_adrIdx(spc)); break;
    case 0xD4: spc_movs(spc, spc_adrDpx(spc)); break;
    case 0xD5: spc_movs(spc, spc_adrAbx(spc)); break;
    case 0xD6: spc_movs(spc, spc_adrAby(spc)); break;
    case 0xD7: spc_movs(spc, spc_adrIdy(spc)); break;
    case 0xAF: spc_write(spc, spc_adrIndX(spc), spc->a); spc->x++; break;  // MOV (X)+,A: no read
    case 0xC9: spc_movsx(spc, spc_adrAbs(spc)); break;
    case 0xD8: spc_movsx(spc, spc_adrDp(spc)); break;
    case 0xD9: spc_movsx(spc, spc_adrDpy(spc)); break;
    case 0xCB: spc_movsy(spc, spc_adrDp(spc)); break;
    case 0xCC: spc_movsy(spc, spc_adrAbs(spc)); break;
    case 0xDB: spc_movsy(spc, spc_adrDpx(spc)); break;

    case 0xEF:  // SLEEP
    case 0xFF:  // STOP
      // pc already points past the opcode. From now on spc_runOpcode returns early until stopped
      // is cleared, for example by spc_reset.
      spc->stopped = 1;
      break;
  }
#undef ALU_ROWS
#undef TCALL
#undef BIT_ROWS
}

}  // extern "C"
