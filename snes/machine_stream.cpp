// The machine stream: every part of the machine, in a fixed order, through one
// SaveLoadInfo. Saving and loading run the same code.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/apu_sync.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

// Moves the whole machine through one SaveLoadInfo, with a version number choosing which fields
// the stream holds. One walk over the parts serves saving, loading and counting bytes, so the
// order of its steps is the layout of the stream. A load first writes the live machine into a
// memory backup, then reads the stream, and reads the backup back if the stream fails. The version
// is shared state: set it before a load, and put it back after any internal pass that changes it.
int s_saveload_version = kSnesStreamVersion;

enum { kLegacyTimingSize = 40, kPpuBlockPayload = 66656 };

// Streams of version 7 and older may carry the 216-byte DMA block; it is
// recognised by the PPU block's magic right behind it.
bool legacy_dma_block_ahead(SaveLoadInfo* sli) {
  // Without a peek function the legacy form cannot be recognised, and the stream is read in the
  // current layout.
  if (!sli->peek) return false;
  uint8_t b[8];
  if (!sli->peek(sli, kDmaLegacyStreamBlockSize, b, sizeof b)) return false;
  // The size is little-endian: 66656 is 0x00010460, stored as 60 04 01 00.
  uint32_t size = (uint32_t)b[4] | (uint32_t)b[5] << 8 | (uint32_t)b[6] << 16 | (uint32_t)b[7] << 24;
  return memcmp(b, "PPU0", 4) == 0 && size == kPpuBlockPayload;
}

// Runs during loads alone. Bytes 0-25 keep their place and bytes 32-39 move to 88-95; whatever the
// short record has no value for stays zero.
void transfer_legacy_timing(Snes* snes, SaveLoadInfo* sli) {
  uint8_t rec[kLegacyTimingSize];
  sli_transfer(sli, rec, sizeof rec);
  uint8_t full[kSnesTimingRecordSize] = {};
  memcpy(full, rec, 26);
  memcpy(full + 88, rec + 32, 8);
  SnesTiming t;
  memcpy(&t, full, sizeof t);
  // These three are set by name after the copy, because the old record holds them at offsets
  // 26-29.
  t.inVblank = rec[26];
  t.autoJoyEnabled = rec[27] ? 1 : 0;
  t.autoJoyBusy = (uint16_t)(rec[28] | rec[29] << 8);
  snes->timing = t;
}

// Loaded beam state bounds the beam's step arithmetic and its line walk;
// anything outside the hardware's ranges marks the stream as corrupt.
void validate_loaded_timing(Snes* snes, SaveLoadInfo* sli) {
  SnesTiming* t = &snes->timing;
  // The isfinite test is needed beside the sign test, since a NaN compares false with everything
  // and would pass "< 0".
  bool bad = t->dot >= kSnesDotsPerLine || t->line >= kSnesLinesPerFrame || !isfinite(t->apuCyclesOwed) ||
             t->apuCyclesOwed < 0;
  if (bad) {
    fprintf(stderr, "[snes] machine stream rejected: beam state out of range (dot %u, line %u, APU owed %g)\n",
            t->dot, t->line, t->apuCyclesOwed);
    RtlStateStreamFail(sli);
    return;
  }
  // The timer targets are cut to nine bits (0-511), and the flags below become exactly 0 or 1.
  t->hTimer &= 0x1FF;
  t->vTimer &= 0x1FF;
  t->hIrqEnabled = t->hIrqEnabled ? 1 : 0;
  t->vIrqEnabled = t->vIrqEnabled ? 1 : 0;
  t->nmiEnabled = t->nmiEnabled ? 1 : 0;
  t->nmiInProgress = t->nmiInProgress ? 1 : 0;
  t->timeUp = t->timeUp ? 1 : 0;
  t->irqRaisedThisFrame = t->irqRaisedThisFrame ? 1 : 0;
  t->hdmaOffBeam = t->hdmaOffBeam ? 1 : 0;
  t->autoJoyEnabled = t->autoJoyEnabled ? 1 : 0;
  t->ppuLatch4201 = t->ppuLatch4201 ? 1 : 0;
  // Derived from the line instead of taken from the stream, so the flag cannot contradict the beam
  // position.
  t->inVblank = t->line > kSnesLastVisibleLine;
}

void saveload_parts(Snes* snes, SaveLoadInfo* sli) {
  const int v = s_saveload_version;
  const bool loading = sli_is_loading(sli);
  cpu_saveload(snes->cpu, sli);
  apu_saveload(snes->apu, sli);
  // Must run before dma_saveload: the peek counts from the start of the DMA block, which that call
  // consumes.
  bool legacy_dma = v <= 7 && loading && legacy_dma_block_ahead(sli);
  dma_saveload(snes->dma, sli);
  if (legacy_dma) dma_hdma_pending_init_set(snes->dma, 0);
  ppu_saveload(snes->ppu, sli);
  cart_saveload(snes->cart, sli);
  // Streams older than version 6 have no timing record, so a load leaves the live timing as it
  // was.
  if (v >= 6) {
    if (legacy_dma) transfer_legacy_timing(snes, sli);
    else sli_transfer(sli, &snes->timing, sizeof(SnesTiming));
    if (loading) validate_loaded_timing(snes, sli);
  }
  sli_transfer(sli, snes->wram, kSnesWramSize);
  SLI_FIELD(sli, snes->ramAdr);
  // Keeps the address within 17 bits, the 128 KiB of work RAM.
  if (loading) snes->ramAdr &= 0x1FFFF;
  if (v >= 7) {
    SLI_FIELD(sli, snes->strobeLatch);
    SLI_FIELD(sli, snes->serialCount1);
    SLI_FIELD(sli, snes->serialCount2);
    SLI_FIELD(sli, snes->latchedWord1);
    SLI_FIELD(sli, snes->latchedWord2);
    if (loading) {
      snes->strobeLatch &= 1;
      if (snes->serialCount1 > 16) snes->serialCount1 = 16;
      if (snes->serialCount2 > 16) snes->serialCount2 = 16;
    }
  } else if (loading) {
    // Older streams lack these fields; clearing them keeps the previous session's serial state out
    // of the loaded machine.
    snes->strobeLatch = 0;
    snes->serialCount1 = snes->serialCount2 = 0;
    snes->latchedWord1 = snes->latchedWord2 = 0;
  }
  if (v >= 8) joypad_saveload(sli);
  if (v >= 10) {
    SLI_FIELD(sli, snes->nmiFlag);
    if (loading) snes->nmiFlag = snes->nmiFlag ? 1 : 0;
  } else if (loading) {
    snes->nmiFlag = 0;
  }
  // Happens on saving and counting passes too, so callers that must leave the live CPU unchanged
  // keep e and put it back.
  snes->cpu->e = 0;
}

// Saves the whole machine at the current version into a new buffer.
uint8_t* save_backup(Snes* snes, uint64_t* out_size) {
  // The first pass has no buffer and just counts; the second fills a buffer of that size. The
  // caller frees the result.
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  saveload_parts(snes, &count.sli);
  if (count.failed || count.position > ((uint64_t)1 << 32)) return nullptr;
  // Asks for at least one byte, so a null result means failure.
  uint8_t* buf = (uint8_t*)malloc(count.position ? (size_t)count.position : 1);
  if (!buf) return nullptr;
  MemorySaveLoadInfo m;
  memory_sli_init(&m, buf, count.position, true);
  saveload_parts(snes, &m.sli);
  if (m.failed) {
    free(buf);
    return nullptr;
  }
  *out_size = count.position;
  return buf;
}

}  // namespace

extern "C" {

// Zero selects the current version. The range is checked when a load starts, not here.
void snes_saveload_set_version(int version) { s_saveload_version = version ? version : kSnesStreamVersion; }

int snes_saveload_get_version(void) { return s_saveload_version; }

void snes_saveload(Snes* snes, SaveLoadInfo* sli) {
  if (!snes || !sli) return;
  if (!sli_is_loading(sli)) {
    saveload_parts(snes, sli);
    return;
  }
  if (sli_failed(sli)) return;
  const int version = s_saveload_version;
  if (version < kSnesStreamOldestVersion || version > kSnesStreamVersion) {
    fprintf(stderr, "[snes] machine stream version %d is not supported (%d-%d)\n", version,
            kSnesStreamOldestVersion, kSnesStreamVersion);
    RtlStateStreamFail(sli);
    return;
  }
  // A stream that fails part-way would leave the machine half overwritten:
  // keep a copy of the live machine and put it back when the load fails.
  const uint8_t live_e = snes->cpu->e;
  // The backup uses the current version whatever the stream's own, because older layouts leave out
  // state such as nmiFlag (before version 10).
  s_saveload_version = kSnesStreamVersion;
  uint64_t backup_size = 0;
  uint8_t* backup = save_backup(snes, &backup_size);
  snes->cpu->e = live_e;
  s_saveload_version = version;
  if (!backup) {
    fprintf(stderr, "[snes] out of memory keeping the machine while loading a stream\n");
    RtlStateStreamFail(sli);
    return;
  }
  saveload_parts(snes, sli);
  if (sli_failed(sli)) {
    // The backup must be read at the version it was written with. It goes through its own
    // SaveLoadInfo, so the caller's one still reports the failure.
    s_saveload_version = kSnesStreamVersion;
    MemorySaveLoadInfo m;
    memory_sli_init(&m, backup, backup_size, false);
    saveload_parts(snes, &m.sli);
    snes->cpu->e = live_e;
    s_saveload_version = version;
  }
  free(backup);
}

// Measures a snapshot by a counting pass at the current version, under the APU lock. Returns 0
// when there is no machine or the pass fails.
uint64_t RtlSnapshotGuestSize(int* out_version) {
  if (out_version) *out_version = kSnesStreamVersion;
  Snes* snes = g_snes;
  if (!snes || !snes->cpu) return 0;
  RtlApuLock();
  const int version = s_saveload_version;
  const uint8_t e = snes->cpu->e;
  s_saveload_version = kSnesStreamVersion;
  MemorySaveLoadInfo m;
  memory_sli_init(&m, nullptr, 0, true);
  m.position = 8;  // the snapshot's magic and version word
  snes_saveload(snes, &m.sli);
  s_saveload_version = version;
  snes->cpu->e = e;
  RtlApuUnlock();
  return m.failed ? 0 : m.position;
}

}  // extern "C"
