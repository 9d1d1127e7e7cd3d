// The DMA controller: general DMA when $420B is written, HDMA once per visible
// line (at dot 1024 on the beam, or replayed by the frame drawing).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;

// One channel; 26 bytes transferred raw by the machine stream, so the layout
// is a file format.
typedef struct DmaChannel {
  uint8_t bAdr;  // B-bus address low byte ($21xx)
  uint8_t reserved1;
  uint16_t aAdr;
  uint8_t aBank;  // also the bank of the HDMA table
  uint8_t reserved5;
  uint16_t size;  // byte count for general DMA; the indirect address for indirect HDMA
  uint8_t indBank;
  uint8_t reserved9;
  uint16_t tableAdr;     // current HDMA table address
  uint8_t repCount;      // HDMA line count byte (bit 7 = repeat)
  uint8_t unusedByte;    // spare register $43xB / $43xF
  uint8_t dmaActive;     // general DMA armed for this channel
  uint8_t hdmaActive;
  uint8_t mode;          // 0-7
  uint8_t fixed;
  uint8_t dec;
  uint8_t indirect;
  uint8_t fromB;
  uint8_t unusedBit;     // $43x0 bit 5
  uint8_t doTransfer;    // this line's HDMA unit is to be transferred
  uint8_t terminated;    // the HDMA table ended
  uint8_t offIndex;      // position within the current transfer unit (0-3)
  uint8_t reserved25;
} DmaChannel;

typedef struct Dma {
  Snes* snes;
  uint8_t hdmaInitPending;  // bit n: channel n still needs its HDMA table loaded
  DmaChannel channel[8];
  uint32_t dmaTimer;  // pacing steps still to wait inside the general-DMA loop
  uint8_t dmaBusy;
  // The data bus as the controller last drove it: what a transfer reads from
  // an A-bus address no device answers (open bus). Not in the machine stream:
  // a general DMA starts it from the $420B value and an HDMA pass from 0.
  uint8_t busByte;
} Dma;

typedef void (*DmaVramNotifyHook)(uint8_t bank, uint16_t addr, uint16_t vram_addr, uint16_t count);
extern DmaVramNotifyHook g_vram_notify_hook;

enum { kDmaStreamBlockSize = 222, kDmaLegacyStreamBlockSize = 216 };

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
uint8_t dma_read(Dma* dma, uint16_t addr);
void dma_write(Dma* dma, uint16_t addr, uint8_t value);
void dma_saveload(Dma* dma, SaveLoadInfo* sli);
void dma_startDma(Dma* dma, uint8_t value, bool hdma);
bool dma_cycle(Dma* dma);
void dma_doDma(Dma* dma);
void dma_transferByte(Dma* dma, uint16_t aAdr, uint8_t aBank, uint8_t bAdr, bool fromB, int channel);
// Moves up to n bytes of channel c's armed general DMA, as dma_doDma does one
// at a time; answers the bytes moved. The channel is disarmed when its count
// runs out.
uint32_t dma_general_transfer(Dma* dma, int c, uint32_t n);
// HDMA takes channel c while its general DMA is pending or running: the DMA
// stops with its registers as far as it got, after moving `moved` bytes.
void dma_general_preempt(Dma* dma, int c, uint32_t moved);
// Whether HDMA takes channel c at one of its points: the frame's set-up
// (line -1) takes every HDMA-enabled channel, a visible line's transfer the
// enabled channels whose table is still running on that line. With HDMA on
// the beam the channel's own state tells; otherwise its table is walked from
// `table`, where the frame's set-up found it.
bool dma_hdma_takes_channel(const Dma* dma, int c, int line, uint16_t table);
void dma_initHdma(Dma* dma);
void dma_hdmaLoadDescriptor(Dma* dma, int channel);
void dma_doHdma(Dma* dma);
void dma_primeHdmaFirstLine(Dma* dma);
uint64_t dma_hdmaMasterEstimate(const Dma* dma);
uint8_t dma_hdma_pending_init_get(const Dma* dma);
void dma_hdma_pending_init_set(Dma* dma, uint8_t mask);
void dma_set_vram_notify_hook(DmaVramNotifyHook fn);
bool dma_source_is_offmap(uint8_t cart_type, bool fromB, uint8_t bank, uint16_t addr);
// True for the A-bus addresses a transfer cannot reach: the B-bus registers
// ($2100-$21FF), the controller's own registers ($4300-$437F) and MDMAEN/HDMAEN
// ($420B-$420C), in banks $00-$3F and $80-$BF.
bool dma_a_bus_blocked(uint8_t bank, uint16_t addr);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DmaChannel) == 26, "DmaChannel is 26 bytes");
static_assert(offsetof(DmaChannel, aAdr) == 2);
static_assert(offsetof(DmaChannel, aBank) == 4);
static_assert(offsetof(DmaChannel, size) == 6);
static_assert(offsetof(DmaChannel, indBank) == 8);
static_assert(offsetof(DmaChannel, tableAdr) == 10);
static_assert(offsetof(DmaChannel, repCount) == 12);
static_assert(offsetof(DmaChannel, unusedByte) == 13);
static_assert(offsetof(DmaChannel, dmaActive) == 14);
static_assert(offsetof(DmaChannel, hdmaActive) == 15);
static_assert(offsetof(DmaChannel, mode) == 16);
static_assert(offsetof(DmaChannel, fromB) == 20);
static_assert(offsetof(DmaChannel, unusedBit) == 21);
static_assert(offsetof(DmaChannel, doTransfer) == 22);
static_assert(offsetof(DmaChannel, terminated) == 23);
static_assert(offsetof(DmaChannel, offIndex) == 24);
#endif
