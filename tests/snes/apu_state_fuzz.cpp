// Loads mutated sound-unit state: the machine-stream part (APU, S-DSP, SPC700)
// and the port-write schedule record, then runs the unit, drives the queue the
// way the runtime does (retrying a refused write one cycle at a time) and saves
// again. Nothing may crash, read out of bounds, or spin without bound.
//
// Input: a list of patches applied to a known-good state: one byte selecting the
// record (bit 0: stream or schedule; bit 1: truncate the stream here), three
// bytes of offset, one byte of length, then that many bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snes/apu.h"
#include "snes/spc.h"

namespace {

struct Base {
  std::vector<uint8_t> stream;
  ApuPortSchedState sched;
};

std::vector<uint8_t> save(Apu* apu) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, nullptr, 0, true);
  apu_saveload(apu, &m.sli);
  std::vector<uint8_t> out(m.position);
  memory_sli_init(&m, out.data(), out.size(), true);
  apu_saveload(apu, &m.sli);
  if (m.failed) __builtin_trap();
  return out;
}

const Base& base() {
  static Base* b = [] {
    Base* r = new Base();
    Apu* apu = apu_init();
    apu_reset(apu);
    for (int k = 0; k < 4000; k++) apu_cycle(apu);
    for (int k = 0; k < 8; k++) apu_schedulePortWrite(apu, (uint8_t)k, (uint8_t)k, 10000 + 700 * (uint64_t)k);
    for (int k = 0; k < 100; k++) apu_cycle(apu);
    r->stream = save(apu);
    memset(&r->sched, 0, sizeof r->sched);
    apu_port_sched_save(apu, &r->sched);
    apu_free(apu);
    return r;
  }();
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Base& b = base();
  std::vector<uint8_t> stream = b.stream;
  ApuPortSchedState sched = b.sched;
  size_t streamLen = stream.size();
  uint8_t* schedBytes = reinterpret_cast<uint8_t*>(&sched);

  size_t p = 0;
  while (p + 5 <= size) {
    uint8_t sel = data[p];
    uint32_t off = (uint32_t)data[p + 1] | (uint32_t)data[p + 2] << 8 | (uint32_t)data[p + 3] << 16;
    size_t len = data[p + 4];
    p += 5;
    if (len > size - p) len = size - p;
    uint8_t* dst = (sel & 1) ? schedBytes : stream.data();
    size_t cap = (sel & 1) ? sizeof sched : stream.size();
    off %= cap;
    if (len > cap - off) len = cap - off;
    memcpy(dst + off, data + p, len);
    p += len;
    if (sel & 2) streamLen = off % stream.size();
  }

  Apu* apu = apu_init();
  apu_reset(apu);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, stream.data(), streamLen, false);
  apu_saveload(apu, &m.sli);
  apu_port_sched_restore(apu, &sched);
  if (apu_portQueueDepth(apu) > APU_PORT_QUEUE_SIZE) __builtin_trap();

  for (int k = 0; k < 5000; k++) apu_cycle(apu);
  // The runtime's write path: retry a refused write after one cycle.
  uint64_t spins = 0;
  uint64_t guest = sched.lastGuest;
  for (int k = 0; k < 1100; k++) {
    while (!apu_schedulePortWrite(apu, (uint8_t)k, (uint8_t)k, guest + 3 * (uint64_t)k)) {
      apu_cycle(apu);
      if (++spins > 3 * APU_MAX_STAMP_LEAD) __builtin_trap();
    }
  }
  // Pending stamps stay in order.
  uint64_t prev = 0;
  for (uint32_t c = apu->queueRead; c != apu->queueWrite; c++) {
    uint64_t s = apu->queue[c & (APU_PORT_QUEUE_SIZE - 1)].stamp;
    if (s < prev) __builtin_trap();
    prev = s;
  }
  apu_runToGuestCycle(apu, guest + 5000, 20000);
  std::vector<uint8_t> again = save(apu);
  if (again.size() != b.stream.size()) __builtin_trap();
  apu_free(apu);
  return 0;
}
