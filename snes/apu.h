// The sound unit: SPC700, S-DSP, 64 KiB of audio RAM, three timers, the four
// ports in each direction, the 64-byte IPL boot ROM, and the stamped queue that
// holds the main CPU's port writes until the sound unit's own clock reaches them.
//
// Generated game code runs the main CPU far ahead of the sound unit, so a CPU
// write to an input port is stamped with the guest time it happened at and kept
// in a 1,024-entry ring; apu_cycle applies it once the processor's cycle count
// reaches the stamp. The rest of the machine reaches the sound unit only through
// the functions below, under the APU lock.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Spc Spc;
typedef struct Dsp Dsp;

// One timer, five bytes, in the order the machine stream carries them.
typedef struct ApuTimer {
  uint8_t prescaler;  // counts down; reloaded with 128 (timers 0, 1) or 16 (timer 2)
  uint8_t divider;    // counts up to the target
  uint8_t target;     // $FA-$FC; 0 acts as 256
  uint8_t counter;    // four bits, read (and cleared) at $FD-$FF
  uint8_t enabled;
} ApuTimer;

// A pending input-port write; 16 bytes, the same shape it has in ApuPortSchedState.
typedef struct ApuPortWrite {
  uint64_t stamp;  // APU cycle at which the write applies
  uint8_t port;    // 0-3
  uint8_t value;
  uint8_t reserved[6];
} ApuPortWrite;

#define APU_PORT_QUEUE_SIZE 1024
// Bytes of the machine-stream part, from ram to the end of the reserved tail.
#define APU_STREAM_PART_SIZE 65576

// The members from ram to reserved2 are laid out exactly as the machine stream
// carries them (little-endian host), so the part is one raw transfer.
typedef struct Apu {
  Spc* spc;  // owned
  Dsp* dsp;  // owned
  uint8_t ram[65536];
  uint8_t iplMapped;     // IPL ROM visible to reads of $FFC0-$FFFF
  uint8_t dspAdr;        // the $F2 register
  uint8_t reserved0[2];  // 0 in every stream written
  uint32_t cycleCounter; // wrapping; its low five bits schedule the S-DSP
  uint8_t inPorts[4];    // CPU to APU, as the SPC700 reads them at $F4-$F7
  uint8_t ramRegs[2];    // $F8, $F9
  uint8_t outPorts[4];   // APU to CPU, read by the main CPU at $2140-$2143
  ApuTimer timer[3];
  uint8_t wait;          // SPC700 cycles still to wait before its next instruction
  uint8_t reserved1[6];  // 0 in every stream written
  // Not in the machine stream: the port-write schedule (ApuPortSchedState).
  ApuPortWrite queue[APU_PORT_QUEUE_SIZE];
  uint32_t queueRead;   // oldest pending write, free-running (slot = cursor & 1023)
  uint32_t queueWrite;  // next free entry, free-running
  uint64_t apuCycles;   // cycles since reset: the clock stamps are measured on
  uint64_t anchorGuest;
  uint64_t anchorApu;
  uint64_t lastGuest;
  uint64_t lastStamp;
  uint8_t mappingValid;
} Apu;

// Sub-record at offset 64 of the execution-state record: the queue, its cursors,
// the 64-bit cycle count and the guest-clock mapping, little-endian.
typedef struct ApuPortSchedState {
  ApuPortWrite entries[APU_PORT_QUEUE_SIZE];  // slot order
  uint32_t readCursor;
  uint32_t writeCursor;
  uint64_t apuCycles;
  uint64_t anchorGuest;
  uint64_t anchorApu;
  uint64_t lastGuest;
  uint64_t lastStamp;
  uint8_t mappingValid;
  uint8_t reserved[7];  // left as they are in the caller's buffer by a save; ignored by a restore
} ApuPortSchedState;

#ifdef __cplusplus
static_assert(sizeof(ApuTimer) == 5, "timer layout");
static_assert(sizeof(ApuPortWrite) == 16, "queue entry layout");
static_assert(offsetof(Apu, iplMapped) - offsetof(Apu, ram) == 65536, "APU stream part layout");
static_assert(offsetof(Apu, dspAdr) - offsetof(Apu, ram) == 65537, "APU stream part layout");
static_assert(offsetof(Apu, cycleCounter) - offsetof(Apu, ram) == 65540, "APU stream part layout");
static_assert(offsetof(Apu, inPorts) - offsetof(Apu, ram) == 65544, "APU stream part layout");
static_assert(offsetof(Apu, ramRegs) - offsetof(Apu, ram) == 65548, "APU stream part layout");
static_assert(offsetof(Apu, outPorts) - offsetof(Apu, ram) == 65550, "APU stream part layout");
static_assert(offsetof(Apu, timer) - offsetof(Apu, ram) == 65554, "APU stream part layout");
static_assert(offsetof(Apu, wait) - offsetof(Apu, ram) == 65569, "APU stream part layout");
static_assert(offsetof(Apu, reserved1) - offsetof(Apu, ram) == 65570, "APU stream part layout");
static_assert(offsetof(Apu, queue) - offsetof(Apu, ram) >= APU_STREAM_PART_SIZE, "APU stream part layout");
static_assert(offsetof(Apu, reserved1) + sizeof(((Apu*)0)->reserved1) - offsetof(Apu, ram) == APU_STREAM_PART_SIZE,
              "APU stream part size");
static_assert(sizeof(ApuPortSchedState) == 16440, "ApuPortSchedState size");
static_assert(offsetof(ApuPortSchedState, readCursor) == 16384, "ApuPortSchedState layout");
static_assert(offsetof(ApuPortSchedState, writeCursor) == 16388, "ApuPortSchedState layout");
static_assert(offsetof(ApuPortSchedState, apuCycles) == 16392, "ApuPortSchedState layout");
static_assert(offsetof(ApuPortSchedState, anchorGuest) == 16400, "ApuPortSchedState layout");
static_assert(offsetof(ApuPortSchedState, anchorApu) == 16408, "ApuPortSchedState layout");
static_assert(offsetof(ApuPortSchedState, lastGuest) == 16416, "ApuPortSchedState layout");
static_assert(offsetof(ApuPortSchedState, lastStamp) == 16424, "ApuPortSchedState layout");
static_assert(offsetof(ApuPortSchedState, mappingValid) == 16432, "ApuPortSchedState layout");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stream parts are transferred raw");
#endif

// Every increment of timer 0's counter since start-up.
extern uint64_t g_apu_timer0_total_ticks;

// The 64-byte IPL boot ROM seen at $FFC0-$FFFF while it is mapped.
extern const uint8_t bootRom[64];

// Zeroed object with its SPC700 and S-DSP; ends through Die when memory runs out
// (the machine cannot run without them).
Apu* apu_init(void);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
// One APU cycle: queued port writes due now, the SPC700 (one instruction, then
// its cycles waited out), the S-DSP every 32nd cycle, the timers.
void apu_cycle(Apu* apu);
// n calls of apu_cycle, taking runs of idle cycles (the SPC700 waiting, no
// S-DSP, timer or port-write event) in one step each.
void apu_run_cycles(Apu* apu, uint64_t n);

// The SPC700's bus.
uint8_t apu_cpuRead(Apu* apu, uint16_t adr);
void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val);

// Input port (port & 3) = value at once, bypassing the queue.
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value);
// Queues a write stamped with guest time; false (nothing changes) when full.
bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest);
uint32_t apu_portQueueDepth(const Apu* apu);
// Cursors, mapping anchor, last guest, last stamp and the valid flag to 0.
void apu_clearPortQueue(Apu* apu);
// True when the queue is empty (runs at most max_cycles cycles to empty it).
bool apu_runUntilPortQueueEmpty(Apu* apu, uint32_t max_cycles);
// True when the processor has reached guest time (at most max_cycles cycles).
bool apu_runToGuestCycle(Apu* apu, uint64_t guest, uint32_t max_cycles);

// The two ends of the IPL upload handshake.
bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint32_t max_cycles);
bool apu_finishHleTransfer(Apu* apu, uint16_t start, uint32_t max_cycles);

// Copy the schedule out or back; nothing happens when either pointer is null.
// A restore validates what it takes: a record that breaks the queue's
// invariants cannot leave writes that never drain.
void apu_port_sched_save(const Apu* apu, ApuPortSchedState* out);
void apu_port_sched_restore(Apu* apu, const ApuPortSchedState* in);

// The machine-stream part (65,576 bytes), then the S-DSP's, then the SPC700's.
void apu_saveload(Apu* apu, SaveLoadInfo* sli);

// The APU-to-CPU output port byte (port & 3) the main CPU reads at $2140-$2143.
uint8_t apu_outPort(const Apu* apu, int port);

// How far past the processor's present a queued stamp may lie. Legitimate
// stamps are at most a few frames ahead (17,088 cycles a frame); a mapping that
// would put one further away re-anchors at the present instead, so that a
// corrupt guest clock or a crafted state cannot fill the queue with writes that
// never come due (the runtime's queue-full retry would spin on them for ever).
#define APU_MAX_STAMP_LEAD ((uint64_t)1 << 20)

#ifdef __cplusplus
}
#endif
