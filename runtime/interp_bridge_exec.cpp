// The interpreter's execution bound to the bridge bus (see interp816_exec.inc):
// the run core's steps reach plain memory in line and the rest of the bus
// through the same bridge functions the context's callbacks are, with the
// same bookkeeping, so a step computes exactly what interp816_runOpcode
// computes over those callbacks. Only for the run core's context, inside a
// run (where the bus key is current).
#include "runtime/interp_bridge_internal.h"

namespace {

inline uint8_t exec_read8(Interp816* c, uint32_t a) {
  CpuState* cpu = (CpuState*)c->user;
  a &= 0xFFFFFF;
  const BridgePage& pg = bridge_page_of(cpu, a);
  if (pg.base) return bridge_plain_read(cpu, pg, a);
  return bridge_bus_read(cpu, a);
}

inline void exec_write8(Interp816* c, uint32_t a, uint8_t v) {
  CpuState* cpu = (CpuState*)c->user;
  a &= 0xFFFFFF;
  const BridgePage& pg = bridge_page_of(cpu, a);
  if (pg.base && bridge_plain_write_allowed()) {
    bridge_plain_write(cpu, pg, a, v);
    return;
  }
  bridge_bus_write(cpu, a, v);
}

// The word callbacks answer only for the register area; elsewhere they
// decline and the bytes go one by one, as they do here without the call.
inline bool exec_read16(Interp816* c, uint32_t lo, uint32_t hi, uint16_t* out) {
  if (!bridge_word_in_register_area(lo & 0xFFFFFF, hi & 0xFFFFFF)) return false;
  return bridge_bus_read_word(c->user, lo, hi, out);
}

inline bool exec_write16(Interp816* c, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
  if (high_first || !bridge_word_in_register_area(lo & 0xFFFFFF, hi & 0xFFFFFF)) return false;
  return bridge_bus_write_word(c->user, lo, hi, v, high_first);
}

}  // namespace

#define I816_BUS_READ8(c, a) exec_read8((c), (a))
#define I816_BUS_WRITE8(c, a, v) exec_write8((c), (a), (v))
#define I816_BUS_READ16(c, lo, hi, out) exec_read16((c), (lo), (hi), (out))
#define I816_BUS_WRITE16(c, lo, hi, v, hfirst) exec_write16((c), (lo), (hi), (v), (hfirst))
#define I816_RUN_OPCODE_DECL int interp816_runOpcode_bridge(Interp816* c)
#include "snes/interp816_exec.inc"
