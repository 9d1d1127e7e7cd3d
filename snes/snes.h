// The emulated console: owns the CPU register record, the audio processor, the
// PPU, the DMA controller and the cartridge, holds the work RAM pointer, the
// master clock and the beam position, and decodes every CPU bus access.
//
// Time is counted in master clocks. A line is 1364 clocks (dots 0-1363, dot 1024
// starts horizontal blank where HDMA runs), a frame 262 lines (0-261); line 225
// starts vertical blank.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Cpu Cpu;
typedef struct Apu Apu;
typedef struct Ppu Ppu;
typedef struct Dma Dma;
typedef struct Cart Cart;
typedef struct Snes Snes;

enum {
  kSnesWramSize = 0x20000,
  kSnesDotsPerLine = 1364,
  kSnesLinesPerFrame = 262,
  kSnesClocksPerFrame = kSnesDotsPerLine * kSnesLinesPerFrame,  // 357,368
  kSnesHblankDot = 1024,
  kSnesLastVisibleLine = 224,
  kSnesAutoJoypadClocks = 4224,
  kSnesTimingRecordSize = 96,
};

// The beam and interrupt state. Its bytes are the machine stream's timing
// record, so the layout is a file format: every offset is pinned below.
typedef struct SnesTiming {
  uint16_t dot;   // 0-1363
  uint16_t line;  // 0-261
  uint8_t reserved4[4];
  double apuCyclesOwed;  // SPC700 cycles the audio processor is behind
  uint8_t hIrqEnabled;
  uint8_t vIrqEnabled;
  uint8_t nmiEnabled;
  uint8_t reserved19;
  uint16_t hTimer;  // HTIME, 9 bits
  uint16_t vTimer;  // VTIME, 9 bits
  uint8_t nmiInProgress;  // set while an NMI handler is being run for the guest
  uint8_t timeUp;         // TIMEUP, the IRQ flag read at $4211
  uint8_t reserved26[2];
  // Interrupt statistics.
  uint32_t irqCount;           // IRQs raised
  uint32_t irqMissedFrames;    // frames with an IRQ enabled and none raised
  uint16_t irqMissedVtime;     // VTIME at the last such frame
  uint8_t irqRaisedThisFrame;
  uint8_t reserved39;
  uint32_t irqLateCount;  // enabled match positions the beam had already passed when a step began
  uint32_t irqLateKey;    // dot | line << 16 of the last late match
  uint16_t irqLateLine;
  uint16_t irqLateDistance;  // master clocks between the match dot and the step start
  uint32_t vtimeLateWrites;  // VTIME writes that landed behind the beam
  uint16_t vtimeLateValue;
  uint16_t vtimeLateLine;
  // NMI delivery statistics kept by the game's run-frame hook.
  uint16_t nmiLastLine;
  uint8_t reserved62[2];
  uint32_t nmiEarlyCount;  // NMIs delivered on a line of at most 199
  uint8_t reserved68[4];
  uint64_t nmiLeadClocks;  // master clocks from the count to the frame target at the last delivery
  uint8_t inVblank;        // line > 224
  uint8_t hdmaOffBeam;     // 1 = the beam does not run HDMA
  uint8_t autoJoyEnabled;  // $4200 bit 0
  uint8_t reserved83;
  uint16_t autoJoyBusy;  // countdown in master clocks
  uint8_t ppuLatch4201;  // $4201 bit 7 as last written
  uint8_t multiplyA;     // WRMPYA
  uint16_t multiplyResult;  // product or remainder
  uint16_t divideA;         // dividend
  uint16_t divideResult;    // quotient
  uint8_t reserved94[2];
} SnesTiming;

struct Snes {
  Cpu* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  uint16_t input1;  // 12-bit button words of pads 1 and 2 as the frame loop last set them
  uint16_t input2;
  uint8_t strobeLatch;  // bit 0 of the last $4016 write
  uint8_t serialCount1;
  uint8_t serialCount2;
  uint16_t latchedWord1;
  uint16_t latchedWord2;
  uint8_t pictureNotNeeded;  // a speculative or re-simulated frame whose picture is discarded
  uint32_t ramAdr;           // 17-bit address of the $2180 data port
  uint8_t* wram;             // 128 KiB, the caller's
  uint8_t nmiFlag;           // RDNMI: set entering line 225, cleared by $4210 and at the frame wrap
  uint64_t masterClock;
  SnesTiming timing;
};

extern Snes* g_snes;
// The last value the guest wrote to HDMAEN; the draw path replays it.
extern uint8_t g_corvane_last_hdmaen;

typedef void (*SnesMasterClockChargeHook)(Snes* snes, uint64_t clocks);
typedef void (*SnesWramWriteLogHook)(uint32_t offset, uint8_t value, const char* tag);

Snes* snes_init(uint8_t* wram);
void snes_free(Snes* snes);
void snes_reset(Snes* snes, int clear_wram);

uint8_t snes_read(Snes* snes, uint32_t addr);
void snes_write(Snes* snes, uint32_t addr, uint8_t value);
uint8_t snes_readBBus(Snes* snes, uint8_t low);
void snes_writeBBus(Snes* snes, uint8_t low, uint8_t value);
uint8_t snes_readReg(Snes* snes, uint16_t addr);
// snes_readReg with the bits no register drives (bits 4-6 of $4210, 0-6 of
// $4211, 1-5 of $4212, 2-7 of $4016, 5-7 of $4017, all of the write-only
// registers) taken from the data bus: open_bus is the last byte on it, as the
// CPU's access leaves it (for BIT $4210 the address high byte $42).
// snes_readReg reads them as 0.
uint8_t snes_read_reg_open_bus(Snes* snes, uint16_t addr, uint8_t open_bus);
void snes_writeReg(Snes* snes, uint16_t addr, uint8_t value);

uint32_t snes_advance_beam(Snes* snes, uint32_t clocks, bool hdma_and_irq);
uint32_t snes_advance_master_cycles(Snes* snes, uint32_t clocks);
void snes_sync_master_clock(Snes* snes, uint64_t target);
void snes_beam_hold(int on);

uint32_t snes_master_clocks_until_line(const Snes* snes, int line);
uint32_t snes_master_clocks_until_irq(const Snes* snes);
bool snes_next_irq_master(const Snes* snes, uint64_t now, uint64_t* out);

void snes_set_hdma_beam_enabled(Snes* snes, bool on);
void snes_set_raster_irq_beam_enabled(bool on);
void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn);
SnesMasterClockChargeHook snes_get_master_clock_charge_hook(void);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn);

void snes_catchupApu(Snes* snes);
void snes_catchup_stats(uint64_t* out_calls, uint64_t* out_cycles);

uint16_t SwapInputBits(uint16_t word);

// The machine stream (every part, in a fixed order). A loading stream that
// fails, or carries out-of-range beam state, leaves the machine as it was.
void snes_saveload(Snes* snes, SaveLoadInfo* sli);
void snes_saveload_set_version(int version);  // 0 means the current version
int snes_saveload_get_version(void);
enum { kSnesStreamVersion = 10, kSnesStreamOldestVersion = 6 };
// Size of a snapshot's 8-byte head plus the machine stream of g_snes.
uint64_t RtlSnapshotGuestSize(int* out_version);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(SnesTiming) == 96, "timing record is 96 bytes");
static_assert(offsetof(SnesTiming, apuCyclesOwed) == 8);
static_assert(offsetof(SnesTiming, hIrqEnabled) == 16);
static_assert(offsetof(SnesTiming, nmiEnabled) == 18);
static_assert(offsetof(SnesTiming, hTimer) == 20);
static_assert(offsetof(SnesTiming, vTimer) == 22);
static_assert(offsetof(SnesTiming, nmiInProgress) == 24);
static_assert(offsetof(SnesTiming, timeUp) == 25);
static_assert(offsetof(SnesTiming, irqCount) == 28);
static_assert(offsetof(SnesTiming, irqMissedFrames) == 32);
static_assert(offsetof(SnesTiming, irqMissedVtime) == 36);
static_assert(offsetof(SnesTiming, irqRaisedThisFrame) == 38);
static_assert(offsetof(SnesTiming, irqLateCount) == 40);
static_assert(offsetof(SnesTiming, irqLateKey) == 44);
static_assert(offsetof(SnesTiming, irqLateLine) == 48);
static_assert(offsetof(SnesTiming, irqLateDistance) == 50);
static_assert(offsetof(SnesTiming, vtimeLateWrites) == 52);
static_assert(offsetof(SnesTiming, vtimeLateValue) == 56);
static_assert(offsetof(SnesTiming, vtimeLateLine) == 58);
static_assert(offsetof(SnesTiming, nmiLastLine) == 60);
static_assert(offsetof(SnesTiming, nmiEarlyCount) == 64);
static_assert(offsetof(SnesTiming, nmiLeadClocks) == 72);
static_assert(offsetof(SnesTiming, inVblank) == 80);
static_assert(offsetof(SnesTiming, hdmaOffBeam) == 81);
static_assert(offsetof(SnesTiming, autoJoyEnabled) == 82);
static_assert(offsetof(SnesTiming, autoJoyBusy) == 84);
static_assert(offsetof(SnesTiming, ppuLatch4201) == 86);
static_assert(offsetof(SnesTiming, multiplyA) == 87);
static_assert(offsetof(SnesTiming, multiplyResult) == 88);
static_assert(offsetof(SnesTiming, divideA) == 90);
static_assert(offsetof(SnesTiming, divideResult) == 92);
#endif
