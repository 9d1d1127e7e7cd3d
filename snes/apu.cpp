// The sound unit: bus, timers, the stamped port-write queue, the IPL upload
// handshake and the machine-stream part. See snes/apu.h.
#include "snes/apu.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "snes/dsp.h"
#include "snes/spc.h"

uint64_t g_apu_timer0_total_ticks = 0;

// The console's S-SMP boot program: clears the direct page, signals readiness
// with $AA/$BB in output ports 0/1 and runs the standard upload protocol. Its
// reset vector (the last word) is $FFC0.
const uint8_t bootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

constexpr uint8_t kTimerReload[3] = {128, 128, 16};

inline bool queue_empty(const Apu* apu) { return apu->queueWrite == apu->queueRead; }

inline const ApuPortWrite& queue_oldest(const Apu* apu) {
  return apu->queue[apu->queueRead & (APU_PORT_QUEUE_SIZE - 1)];
}

// 2^56 APU cycles is more than two thousand years of emulated time.
constexpr uint64_t kMaxPlausibleApuCycles = (uint64_t)1 << 56;

// a + b, saturating at the top of u64 (crafted anchors cannot wrap a stamp around).
inline uint64_t add_sat(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

void clear_mapping(Apu* apu) {
  apu->anchorGuest = 0;
  apu->anchorApu = 0;
  apu->lastGuest = 0;
  apu->lastStamp = 0;
  apu->mappingValid = 0;
}

// Brings the machine-stream fields back into their ranges after a load. A live
// state already satisfies all of these, so running it after any transfer is a
// no-op for states this system wrote.
void sanitize_stream_part(Apu* apu) {
  apu->iplMapped = apu->iplMapped ? 1 : 0;
  memset(apu->reserved0, 0, sizeof apu->reserved0);
  memset(apu->reserved1, 0, sizeof apu->reserved1);
  for (ApuTimer& t : apu->timer) {
    t.counter &= 15;
    t.enabled = t.enabled ? 1 : 0;
  }
}

}  // namespace

extern "C" {

Apu* apu_init(void) {
  Apu* apu = (Apu*)calloc(1, sizeof(Apu));
  if (!apu) Die("out of memory creating the sound unit");
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->ram);
  return apu;
}

void apu_free(Apu* apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  free(apu);
}

void apu_reset(Apu* apu) {
  apu->iplMapped = 1;
  spc_reset(apu->spc);  // reset vector through the bus: the IPL ROM's $FFC0
  dsp_reset(apu->dsp);
  memset(apu->ram, 0, sizeof apu->ram);
  apu->dspAdr = 0;
  memset(apu->reserved0, 0, sizeof apu->reserved0);
  apu->cycleCounter = 0;
  memset(apu->inPorts, 0, sizeof apu->inPorts);
  memset(apu->ramRegs, 0, sizeof apu->ramRegs);
  memset(apu->outPorts, 0, sizeof apu->outPorts);
  memset(apu->timer, 0, sizeof apu->timer);
  memset(apu->reserved1, 0, sizeof apu->reserved1);
  apu->wait = 7;
  apu->queueRead = 0;
  apu->queueWrite = 0;
  apu->apuCycles = 0;
  clear_mapping(apu);
}

void apu_cycle(Apu* apu) {
  while (!queue_empty(apu) && queue_oldest(apu).stamp <= apu->apuCycles) {
    const ApuPortWrite& w = queue_oldest(apu);
    apu->inPorts[w.port & 3] = w.value;
    audio_trace_on_cpu_port_apply(w.port & 3, w.value);
    apu->queueRead++;
  }
  if (apu->wait > 0) {
    apu->wait--;
  } else {
    uint8_t cycles = spc_runOpcode(apu->spc);
    apu->wait = cycles ? (uint8_t)(cycles - 1) : 0;
  }
  if ((apu->cycleCounter & 31) == 0) dsp_cycle(apu->dsp);
  for (int t = 0; t < 3; t++) {
    ApuTimer& tm = apu->timer[t];
    if (tm.prescaler == 0) {
      if (tm.enabled) {
        tm.divider++;
        if (tm.divider == tm.target) {
          tm.divider = 0;
          tm.counter = (tm.counter + 1) & 15;
          if (t == 0) g_apu_timer0_total_ticks++;
        }
      }
      tm.prescaler = kTimerReload[t];
    }
    tm.prescaler--;
  }
  apu->cycleCounter++;
  apu->apuCycles++;
}

namespace {

// How many of the coming cycles apu_cycle would spend only counting down:
// the SPC700 still waiting on its last instruction, no port write coming due,
// no S-DSP cycle and no timer's prescaler running out. Those cycles change
// nothing but the counters, so they can be taken in one step.
inline uint32_t idle_cycles_ahead(const Apu* apu) {
  uint32_t k = apu->wait;
  if (k == 0) return 0;
  const uint32_t phase = apu->cycleCounter & 31;
  if (phase == 0) return 0;
  if (32 - phase < k) k = 32 - phase;
  for (const ApuTimer& tm : apu->timer)
    if (tm.prescaler < k) k = tm.prescaler;
  if (k && !queue_empty(apu)) {
    const uint64_t stamp = queue_oldest(apu).stamp;
    if (stamp <= apu->apuCycles) return 0;
    if (stamp - apu->apuCycles < k) k = (uint32_t)(stamp - apu->apuCycles);
  }
  return k;
}

inline void skip_idle_cycles(Apu* apu, uint32_t k) {
  apu->wait = (uint8_t)(apu->wait - k);
  for (ApuTimer& tm : apu->timer) tm.prescaler = (uint8_t)(tm.prescaler - k);
  apu->cycleCounter += k;
  apu->apuCycles += k;
}

}  // namespace

void apu_run_cycles(Apu* apu, uint64_t n) {
  while (n) {
    uint32_t k = idle_cycles_ahead(apu);
    if (k > n) k = (uint32_t)n;
    if (k) {
      skip_idle_cycles(apu, k);
      n -= k;
    } else {
      apu_cycle(apu);
      n--;
    }
  }
}

uint8_t apu_cpuRead(Apu* apu, uint16_t adr) {
  if ((adr & 0xFFF0) == 0x00F0) {
    switch (adr) {
      case 0xF0: case 0xF1: case 0xFA: case 0xFB: case 0xFC:
        return 0;
      case 0xF2:
        return apu->dspAdr;
      case 0xF3:
        return dsp_read(apu->dsp, apu->dspAdr & 0x7F);
      case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
        uint8_t v = apu->inPorts[adr - 0xF4];
        audio_trace_on_spc_port_read(adr - 0xF4, v);
        return v;
      }
      case 0xF8: case 0xF9:
        return apu->ramRegs[adr - 0xF8];
      default: {  // $FD-$FF: the read clears the counter
        ApuTimer& t = apu->timer[adr - 0xFD];
        uint8_t v = t.counter;
        t.counter = 0;
        return v;
      }
    }
  }
  if (adr >= 0xFFC0 && apu->iplMapped) return bootRom[adr - 0xFFC0];
  return apu->ram[adr];
}

void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val) {
  if ((adr & 0xFFF0) == 0x00F0) {
    switch (adr) {
      case 0xF1:
        for (int t = 0; t < 3; t++) {
          uint8_t on = (val >> t) & 1;
          if (on && !apu->timer[t].enabled) {
            apu->timer[t].divider = 0;
            apu->timer[t].counter = 0;
          }
          apu->timer[t].enabled = on;
        }
        if (val & 0x10) apu->inPorts[0] = apu->inPorts[1] = 0;
        if (val & 0x20) apu->inPorts[2] = apu->inPorts[3] = 0;
        apu->iplMapped = (val >> 7) & 1;
        break;
      case 0xF2:
        apu->dspAdr = val;
        break;
      case 0xF3:
        if (apu->dspAdr < 0x80) dsp_write(apu->dsp, apu->dspAdr, val);
        break;
      case 0xF4: case 0xF5: case 0xF6: case 0xF7:
        apu->outPorts[adr - 0xF4] = val;
        audio_trace_on_spc_port_write(adr - 0xF4, val);
        break;
      case 0xF8: case 0xF9:
        apu->ramRegs[adr - 0xF8] = val;
        break;
      case 0xFA: case 0xFB: case 0xFC:
        apu->timer[adr - 0xFA].target = val;
        break;
      default:  // $F0, $FD-$FF: no register effect
        break;
    }
  }
  apu->ram[adr] = val;
}

void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value) {
  apu->inPorts[port & 3] = value;
  audio_trace_on_cpu_port_apply(port & 3, value);
}

bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest) {
  if (apu->queueWrite - apu->queueRead >= APU_PORT_QUEUE_SIZE) return false;
  if (!apu->mappingValid || guest < apu->lastGuest || guest < apu->anchorGuest) {
    apu->anchorGuest = guest;
    apu->anchorApu = apu->apuCycles;
    apu->mappingValid = 1;
  }
  uint64_t stamp = add_sat(apu->anchorApu, guest - apu->anchorGuest);
  // A mapped time in the processor's past, or implausibly far in its future,
  // re-anchors at the present.
  if (stamp < apu->apuCycles || stamp - apu->apuCycles > APU_MAX_STAMP_LEAD) {
    apu->anchorGuest = guest;
    apu->anchorApu = apu->apuCycles;
    stamp = apu->apuCycles;
  }
  if (stamp < apu->lastStamp) stamp = apu->lastStamp;
  ApuPortWrite& e = apu->queue[apu->queueWrite & (APU_PORT_QUEUE_SIZE - 1)];
  e.stamp = stamp;
  e.port = port & 3;
  e.value = value;
  memset(e.reserved, 0, sizeof e.reserved);
  apu->queueWrite++;
  apu->lastGuest = guest;
  apu->lastStamp = stamp;
  return true;
}

uint8_t apu_outPort(const Apu* apu, int port) { return apu->outPorts[port & 3]; }

uint32_t apu_portQueueDepth(const Apu* apu) { return apu->queueWrite - apu->queueRead; }

void apu_clearPortQueue(Apu* apu) {
  apu->queueRead = 0;
  apu->queueWrite = 0;
  clear_mapping(apu);
}

bool apu_runUntilPortQueueEmpty(Apu* apu, uint32_t max_cycles) {
  if (queue_empty(apu)) return true;
  for (uint32_t n = 0; n < max_cycles; n++) {
    apu_cycle(apu);
    if (queue_empty(apu)) return true;
  }
  return false;
}

bool apu_runToGuestCycle(Apu* apu, uint64_t guest, uint32_t max_cycles) {
  if (!apu->mappingValid || guest < apu->anchorGuest) return true;
  uint64_t target = add_sat(apu->anchorApu, guest - apu->anchorGuest);
  if (target < apu->lastStamp) target = apu->lastStamp;
  for (uint32_t n = 0;;) {
    bool due = !queue_empty(apu) && queue_oldest(apu).stamp <= target;
    if (!due && apu->apuCycles >= target) return true;
    if (n >= max_cycles) return false;
    if (!due) {
      // No pending write falls due before the target, and cycles only take
      // writes off the queue: the test above can only change when the clock
      // reaches the target, so the cycles up to it run in one batch.
      uint64_t k = target - apu->apuCycles;
      if (k > max_cycles - n) k = max_cycles - n;
      apu_run_cycles(apu, k);
      n += (uint32_t)k;
      continue;
    }
    uint32_t k = idle_cycles_ahead(apu);
    if (k > max_cycles - n) k = max_cycles - n;
    if (k) {
      skip_idle_cycles(apu, k);
      n += k;
    } else {
      apu_cycle(apu);
      n++;
    }
  }
}

bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint32_t max_cycles) {
  for (uint32_t n = 0;; n++) {
    if (apu->outPorts[0] == 0xAA && apu->outPorts[1] == 0xBB) return true;
    if (apu->inPorts[port & 3] != value) apu_writePortNow(apu, port, value);
    if (n >= max_cycles) return false;
    apu_cycle(apu);
  }
}

bool apu_finishHleTransfer(Apu* apu, uint16_t start, uint32_t max_cycles) {
  apu_writePortNow(apu, 2, (uint8_t)(start & 0xFF));
  apu_writePortNow(apu, 3, (uint8_t)(start >> 8));
  apu_writePortNow(apu, 1, 0);
  apu_writePortNow(apu, 0, 0xCC);
  for (uint32_t n = 0; n < max_cycles; n++) {
    apu_cycle(apu);
    if (apu->outPorts[0] == 0xCC) {
      memset(apu->inPorts, 0, sizeof apu->inPorts);
      return true;
    }
  }
  return false;
}

void apu_port_sched_save(const Apu* apu, ApuPortSchedState* out) {
  if (!apu || !out) return;
  memcpy(out->entries, apu->queue, sizeof out->entries);
  out->readCursor = apu->queueRead;
  out->writeCursor = apu->queueWrite;
  out->apuCycles = apu->apuCycles;
  out->anchorGuest = apu->anchorGuest;
  out->anchorApu = apu->anchorApu;
  out->lastGuest = apu->lastGuest;
  out->lastStamp = apu->lastStamp;
  out->mappingValid = apu->mappingValid;
}

// The record comes from save states and from netplay peers, so nothing in it is
// trusted: a clock beyond any reachable value discards the schedule; cursors more than a queue apart empty the queue; pending stamps are
// kept in order and within APU_MAX_STAMP_LEAD of the restored clock; a mapping
// that could not have been produced by scheduling (anchor in the future, guest
// times out of order, a last stamp beyond the lead) is dropped, and the next
// write anchors afresh. Entries that are not pending are copied as they are.
void apu_port_sched_restore(Apu* apu, const ApuPortSchedState* in) {
  if (!apu || !in) return;
  memcpy(apu->queue, in->entries, sizeof apu->queue);
  if (in->apuCycles > kMaxPlausibleApuCycles) {
    // A clock no session can reach (it would wrap past every stamp): the whole
    // schedule is corrupt. Keep the live clock and start with an empty queue.
    apu->queueRead = apu->queueWrite = 0;
    clear_mapping(apu);
    return;
  }
  apu->apuCycles = in->apuCycles;
  apu->queueRead = in->readCursor;
  apu->queueWrite = in->writeCursor;
  apu->anchorGuest = in->anchorGuest;
  apu->anchorApu = in->anchorApu;
  apu->lastGuest = in->lastGuest;
  apu->lastStamp = in->lastStamp;
  apu->mappingValid = in->mappingValid ? 1 : 0;

  const uint64_t limit = add_sat(apu->apuCycles, APU_MAX_STAMP_LEAD);
  if (apu->queueWrite - apu->queueRead > APU_PORT_QUEUE_SIZE) apu->queueRead = apu->queueWrite;
  uint64_t prev = 0;
  for (uint32_t c = apu->queueRead; c != apu->queueWrite; c++) {
    ApuPortWrite& e = apu->queue[c & (APU_PORT_QUEUE_SIZE - 1)];
    if (e.stamp < prev) e.stamp = prev;
    if (e.stamp > limit) e.stamp = limit;
    e.port &= 3;
    prev = e.stamp;
  }
  if (apu->mappingValid) {
    bool sound = apu->anchorApu <= apu->apuCycles && apu->anchorGuest <= apu->lastGuest &&
                 apu->lastStamp <= limit &&
                 add_sat(apu->anchorApu, apu->lastGuest - apu->anchorGuest) <= limit;
    if (!sound) clear_mapping(apu);
  }
  if (!apu->mappingValid) {
    // Without a mapping only the pending stamps bound the next one.
    apu->lastStamp = 0;
  }
  if (apu->queueWrite != apu->queueRead && apu->lastStamp < prev) apu->lastStamp = prev;
}

void apu_saveload(Apu* apu, SaveLoadInfo* sli) {
  sli_transfer(sli, (uint8_t*)apu + offsetof(Apu, ram), APU_STREAM_PART_SIZE);
  sanitize_stream_part(apu);
  dsp_saveload(apu->dsp, sli);
  spc_saveload(apu->spc, sli);
}

}  // extern "C"
