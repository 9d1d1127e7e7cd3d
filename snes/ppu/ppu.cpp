// The picture processor's object, its $2100-$213F registers, the VRAM, CGRAM
// and OAM ports, the snapshot part and the rollback residue.
#include "snes/ppu/ppu.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "mods/mod_services.h"
#include "snes/ppu/ppu_internal.h"
#include "snes/ppu/ws_shadow.h"

// Stream layouts: any change here breaks every snapshot and rollback blob.
static_assert(sizeof(PpuRegs) == 64, "register file is a 64-byte stream layout");
static_assert(offsetof(PpuRegs, setini) == 13);
static_assert(offsetof(PpuRegs, hofs) == 14);
static_assert(offsetof(PpuRegs, vofs) == 22);
static_assert(offsetof(PpuRegs, m7matrix) == 30);
static_assert(offsetof(PpuRegs, m7x) == 38);
static_assert(offsetof(PpuRegs, m7y) == 40);
static_assert(offsetof(PpuRegs, m7hofs) == 42);
static_assert(offsetof(PpuRegs, m7vofs) == 44);
static_assert(offsetof(PpuRegs, fixedColor) == 46);
static_assert(offsetof(PpuRegs, w12sel) == 48);
static_assert(offsetof(PpuRegs, wh) == 52);
static_assert(offsetof(PpuRegs, wbglog) == 56);
static_assert(offsetof(PpuRegs, tm) == 58);
static_assert(offsetof(PpuRegs, cgadsub) == 62);
// The last two fields stand in reverse register order: $2131 sits at 62 and $2130 at 63, so code
// that finds a field by register number needs a map such as plain_register_offset.
static_assert(offsetof(PpuRegs, cgwsel) == 63);

static_assert(sizeof(PpuRbResidue) == 920, "rollback residue is a 920-byte stream layout");
static_assert(offsetof(PpuRbResidue, lastLine) == 4);
static_assert(offsetof(PpuRbResidue, lastX) == 6);
// lastX ends at byte 6 + 256 = 262; two reserved bytes bring the 32-bit keys to 264, so no hidden
// padding enters the stream.
static_assert(offsetof(PpuRbResidue, lastKey) == 264);
static_assert(offsetof(PpuRbResidue, seen) == 776);
static_assert(offsetof(PpuRbResidue, keep) == 792);

// The four memories lie back to back so that the snapshot moves them as one block.
static_assert(offsetof(Ppu, oam) == offsetof(Ppu, cgram) + 512);
static_assert(offsetof(Ppu, highOam) == offsetof(Ppu, oam) + 512);
static_assert(offsetof(Ppu, vram) == offsetof(Ppu, highOam) + 32);
// 512 bytes of CGRAM, 512 + 32 of OAM and 65,536 of VRAM make 66,592, the count that ppu_saveload
// copies starting from cgram.
static_assert(sizeof(Ppu) - offsetof(Ppu, cgram) >= kPpuMemoryBlockSize);
static_assert(offsetof(Ppu, oamInHigh) == offsetof(Ppu, oamAddress) + 1 &&
              offsetof(Ppu, oamSecondByte) == offsetof(Ppu, oamAddress) + 2 &&
              offsetof(Ppu, oamLatch) == offsetof(Ppu, oamAddress) + 3);

// The "PPU0" block as it stands in the machine stream.
struct PpuStreamBlock {
  char tag[4];
  // Counts the bytes after the tag and this word, 66,664 - 8 = 66,656, not the whole block.
  uint32_t size;
  PpuRegs regs;
  uint16_t cgram[256];
  uint16_t oam[256];
  uint8_t highOam[32];
  uint16_t vram[0x8000];
};
static_assert(sizeof(PpuStreamBlock) == kPpuStreamSize, "PPU0 block is 66,664 bytes");
static_assert(offsetof(PpuStreamBlock, regs) == 8);
static_assert(offsetof(PpuStreamBlock, cgram) == 72);
static_assert(offsetof(PpuStreamBlock, oam) == 584);
static_assert(offsetof(PpuStreamBlock, highOam) == 1096);
static_assert(offsetof(PpuStreamBlock, vram) == 1128);
static_assert(kPpuStreamSize - 8 == kPpuStreamPayload);

Ppu* g_ppu = nullptr;
uint8_t g_snes_ppu_dbg_layer_mask = 255;
int g_ppu_scanout_latch_bypass = 0;

// Null means no hook; vram_write tests it on each byte. It is process-wide, so it sees the writes
// of every Ppu.
static PpuVramWriteLogHook s_vram_write_log_hook = nullptr;

extern "C" {

// Zeroed memory is a valid start except for two fields: a step of 0 would leave the VRAM pointer
// standing still, and a last line of 0 would look like real sprite history. The caller owns the
// object and g_ppu is not set here. Gives null when memory runs out.
Ppu* ppu_init(void) {
  Ppu* ppu = (Ppu*)calloc(1, sizeof(Ppu));
  if (!ppu) return nullptr;
  ppu->vramIncrement = 1;
  ppu->wsOamLastLine = -1;
  return ppu;
}

// Accepts null. The global is cleared if it points at this object, and the tile shadow is told
// while the VRAM address still belongs to a live object, hence before free.
void ppu_free(Ppu* ppu) {
  if (g_ppu == ppu) g_ppu = nullptr;
  if (ppu) WsShadowForgetVram(ppu->vram);
  free(ppu);
}

// Saves the host's bindings in locals, clears the whole record and puts them back. Capture
// rectangles, the line enhancer and the extra objects are not saved, so a host has to set those
// again after a reset.
void ppu_reset(Ppu* ppu) {
  if (!ppu) return;
  // Host bindings survive; everything else, settings included, starts over.
  uint8_t* fb = ppu->renderBuffer;
  uint32_t fbPitch = ppu->renderPitch;
  uint64_t fbSize = ppu->renderBufferSize;
  uint32_t flags = ppu->renderFlags;
  uint32_t* m7 = ppu->mode7HdPixels;
  uint64_t m7Pitch = ppu->mode7HdPitch;
  uint32_t m7W = ppu->mode7HdWidth, m7H = ppu->mode7HdHeight, m7S = ppu->mode7HdScale;
  uint32_t ovPitch[kPpuOverlaySlots];
  uint32_t* ovPixels[kPpuOverlaySlots];
  uint64_t ovSize[kPpuOverlaySlots];
  memcpy(ovPitch, ppu->overlayPitch, sizeof ovPitch);
  memcpy(ovPixels, ppu->overlayPixels, sizeof ovPixels);
  memcpy(ovSize, ppu->overlaySize, sizeof ovSize);

  // This wipes every field, so a new binding that should outlive a reset has to be added to both
  // the save above and the restore below.
  memset(ppu, 0, sizeof *ppu);

  ppu->renderBuffer = fb;
  ppu->renderPitch = fbPitch;
  ppu->renderBufferSize = fbSize;
  ppu->renderFlags = flags;
  ppu->mode7HdPixels = m7;
  ppu->mode7HdPitch = m7Pitch;
  ppu->mode7HdWidth = m7W;
  ppu->mode7HdHeight = m7H;
  ppu->mode7HdScale = m7S;
  memcpy(ppu->overlayPitch, ovPitch, sizeof ovPitch);
  memcpy(ppu->overlayPixels, ovPixels, sizeof ovPixels);
  memcpy(ppu->overlaySize, ovSize, sizeof ovSize);
  // These two non-zero defaults have to match the ones in ppu_init.
  ppu->vramIncrement = 1;
  ppu->wsOamLastLine = -1;
}

// Rotates the low 8, 9 or 10 address bits left by three, so that the tile row number moves to the
// bottom and consecutive addresses walk across tiles. In mode 1, address 0x0025 has column 5 and
// row 1: 5 << 3 | 1 gives 0x0029. The bits above the rotated field stay as they are.
uint16_t ppu_getVramRemap(uint16_t adr, uint8_t mode) {
  switch (mode & 3) {
    case 1: return (uint16_t)((adr & 0xFF00) | ((adr & 0x1F) << 3) | ((adr >> 5) & 7));
    case 2: return (uint16_t)((adr & 0xFE00) | ((adr & 0x3F) << 3) | ((adr >> 6) & 7));
    case 3: return (uint16_t)((adr & 0xFC00) | ((adr & 0x7F) << 3) | ((adr >> 7) & 7));
    default: return adr;
  }
}

void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook) { s_vram_write_log_hook = hook; }

void ppu_checkOverscan(Ppu* ppu) {
  if (!ppu) return;
  ppu->overscanLatch = (ppu->regs.setini >> 2) & 1;
}

// Reloads the OAM address from $2102/$2103, undoing the steps made by port accesses, but only
// while forced blank is off. The interlace bit is latched in either case.
void ppu_handleVblank(Ppu* ppu) {
  if (!ppu) return;
  if (!(ppu->regs.inidisp & 0x80)) {
    ppu->oamAddress = ppu->regs.oamaddl;
    ppu->oamInHigh = ppu->regs.oamaddh & 1;
    ppu->oamSecondByte = 0;
  }
  ppu->interlaceLatch = ppu->regs.setini & 1;
}

}  // extern "C"

// The pointer keeps 16 bits but VRAM has 32,768 words, so the mask folds the upper half onto the
// lower: 0x8000 reaches word 0. Every VRAM access goes through here, which keeps the index in
// range.
static inline uint16_t vram_word_index(const Ppu* ppu) {
  return (uint16_t)(ppu_getVramRemap(ppu->vramPointer, ppu->vramRemapMode) & 0x7FFF);
}

// Fills the read buffer without moving the pointer; used when an address byte is written.
static void vram_prefetch(Ppu* ppu) { ppu->vramReadBuffer = ppu->vram[vram_word_index(ppu)]; }

// Loads first and steps afterwards, so reads lag by one. After the address is set to A, the buffer
// holds word A; the first read returns it and loads A again, the second returns A once more and
// the third returns A + 1 (with a step of 1).
static void vram_refill(Ppu* ppu) {
  vram_prefetch(ppu);
  ppu->vramPointer = (uint16_t)(ppu->vramPointer + ppu->vramIncrement);
}

// Replaces one half of the addressed word and keeps the other. The change counter rises even if
// the byte is the same as before.
static void vram_write(Ppu* ppu, bool high, uint8_t v) {
  uint16_t w = vram_word_index(ppu);
  uint16_t word = ppu->vram[w];
  word = high ? (uint16_t)((word & 0x00FF) | (v << 8)) : (uint16_t)((word & 0xFF00) | v);
  // The word is stored before the calls below, so a listener that looks at VRAM finds the new
  // contents.
  ppu->vram[w] = word;
  ppu->vramChanges++;
  // The hook takes a byte address: word w gives 2w for the low half and 2w + 1 for the high half,
  // at most 65,535.
  if (s_vram_write_log_hook) s_vram_write_log_hook((uint16_t)(2 * w + (high ? 1 : 0)), v);
  snes_text_xlate_on_vram_write_c(w);
  WsShadowOnVramWrite(w, word);
  // The step follows only the half chosen by VMAIN bit 7. With the bit set, a low write followed
  // by a high write fills one word and then moves on; w was taken before the step.
  if (high == (ppu->vramIncrementOnHigh != 0)) ppu->vramPointer = (uint16_t)(ppu->vramPointer + ppu->vramIncrement);
}

// The OAM address steps one word; leaving word 255 of the low table enters the
// high table, leaving word 255 of the high table returns to the low one.
static void oam_advance(Ppu* ppu) {
  ppu->oamAddress = (uint8_t)(ppu->oamAddress + 1);
  // The 8-bit address wraps from 255 to 0, so zero after the increment means that a table was just
  // left.
  if (ppu->oamAddress == 0) ppu->oamInHigh = ppu->oamInHigh ? 0 : 1;
}

// Only the low four bits of the word address count, so the 32 bytes repeat through the high table.
// Address 0x13 with the second byte selected gives (0x26 & 0x1E) | 1 = 7. The byte flag must be 0
// or 1 for the index to stay below 32.
static inline uint8_t oam_high_index(const Ppu* ppu) {
  return (uint8_t)(((ppu->oamAddress * 2) & 0x1E) | ppu->oamSecondByte);
}

// The two tables behave differently: a high-table byte is stored at once, while a low-table byte
// waits in oamLatch until its partner arrives, so a single write leaves oam and the change counter
// untouched.
static void oam_write(Ppu* ppu, uint8_t v) {
  if (ppu->oamInHigh) {
    ppu->highOam[oam_high_index(ppu)] = v;
    ppu->oamChanges++;
    if (!ppu->oamSecondByte) {
      ppu->oamSecondByte = 1;
    } else {
      ppu->oamSecondByte = 0;
      oam_advance(ppu);
    }
    return;
  }
  if (!ppu->oamSecondByte) {
    ppu->oamLatch = v;
    ppu->oamSecondByte = 1;
    return;
  }
  ppu->oam[ppu->oamAddress] = (uint16_t)((v << 8) | ppu->oamLatch);
  ppu->oamChanges++;
  ppu->oamSecondByte = 0;
  oam_advance(ppu);
}

// Uses the same address and byte flag as oam_write, so a read between two writes shifts which half
// the next write is taken for. The latch is left alone.
static uint8_t oam_read(Ppu* ppu) {
  uint8_t value;
  if (ppu->oamInHigh) {
    value = ppu->highOam[oam_high_index(ppu)];
    if (!ppu->oamSecondByte) {
      ppu->oamSecondByte = 1;
    } else {
      ppu->oamSecondByte = 0;
      oam_advance(ppu);
    }
    return value;
  }
  uint16_t word = ppu->oam[ppu->oamAddress];
  if (!ppu->oamSecondByte) {
    ppu->oamSecondByte = 1;
    return (uint8_t)(word & 0xFF);
  }
  ppu->oamSecondByte = 0;
  oam_advance(ppu);
  return (uint8_t)(word >> 8);
}

// Register file offset of the plain byte registers, -1 for the others.
static int plain_register_offset(uint8_t r) {
  switch (r) {
    case 0x00: return offsetof(PpuRegs, inidisp);
    case 0x01: return offsetof(PpuRegs, obsel);
    case 0x05: return offsetof(PpuRegs, bgmode);
    case 0x06: return offsetof(PpuRegs, mosaic);
    // The four registers map to consecutive array bytes: $2109 gives bgsc + 2.
    case 0x07: case 0x08: case 0x09: case 0x0A: return (int)offsetof(PpuRegs, bgsc) + (r - 0x07);
    case 0x0B: return offsetof(PpuRegs, bg12nba);
    case 0x0C: return offsetof(PpuRegs, bg34nba);
    case 0x1A: return offsetof(PpuRegs, m7sel);
    case 0x23: return offsetof(PpuRegs, w12sel);
    case 0x24: return offsetof(PpuRegs, w34sel);
    case 0x25: return offsetof(PpuRegs, wobjsel);
    case 0x26: case 0x27: case 0x28: case 0x29: return (int)offsetof(PpuRegs, wh) + (r - 0x26);
    case 0x2A: return offsetof(PpuRegs, wbglog);
    case 0x2B: return offsetof(PpuRegs, wobjlog);
    case 0x2C: return offsetof(PpuRegs, tm);
    case 0x2D: return offsetof(PpuRegs, ts);
    case 0x2E: return offsetof(PpuRegs, tmw);
    case 0x2F: return offsetof(PpuRegs, tsw);
    case 0x30: return offsetof(PpuRegs, cgwsel);
    case 0x31: return offsetof(PpuRegs, cgadsub);
    case 0x33: return offsetof(PpuRegs, setini);
    // The caller handles these one by one, because they involve latches, pointers or memory, or
    // ignores them.
    default: return -1;
  }
}

static void write_hscroll(Ppu* ppu, int layer, uint8_t v) {
  // Each write recomputes the full scroll value; there is no first or second write flag. Writing
  // 0x34 and then 0x01 gives 0x0134 & 0x3F8 = 0x130, plus the low bits 0x34 & 7 = 4, so 0x134. The
  // low three bits have their own latch, which vertical scroll writes do not disturb.
  ppu->regs.hofs[layer] =
      (uint16_t)((((v << 8) | ppu->scrollLatch) & 0x3F8) | (ppu->hscrollLowLatch & 7));
  ppu->scrollLatch = v;
  ppu->hscrollLowLatch = v;
}

static void write_vscroll(Ppu* ppu, int layer, uint8_t v) {
  // The previous scroll byte becomes the low eight bits and the new one supplies bits 8 and 9. The
  // latch is shared by all layers and both directions, so the two bytes of one register should be
  // written back to back.
  ppu->regs.vofs[layer] = (uint16_t)(((v & 3) << 8) | ppu->scrollLatch);
  ppu->scrollLatch = v;
}

extern "C" {

// Logs and records the write first, then either stores a plain register byte directly or runs the
// port's own logic in the switch. Null is ignored.
void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val) {
  if (!ppu) return;
  const uint8_t r = adr;
  // The OAM, VRAM and CGRAM data ports are left out of this log; the register and address writes
  // go in.
  if (r <= 0x33 && r != 0x04 && r != 0x18 && r != 0x19 && r != 0x22) ppu_wlog_append((uint16_t)(0x2100 + r), val);
  // The recorder is process-wide state, so only writes to the machine's own Ppu are recorded;
  // those of another instance would mix into the same field. Unlike the log, it is also given the
  // data ports.
  if (r <= 0x33 && ppu_is_machine_ppu(ppu)) {
    uint16_t dot = 0, line = 0;
    ppu_machine_beam(&dot, &line);
    ppu_rasterRecord((uint16_t)(0x2100 + r), line, val);
  }

  int plain = plain_register_offset(r);
  if (plain >= 0) {
    ((uint8_t*)&ppu->regs)[plain] = val;
    if (r == 0x06) ppu->mosaicStart = 0;
    return;
  }
  switch (r) {
    // Writing either address register reloads the complete OAM position from both stored bytes and
    // restarts at the low byte, dropping a half-finished pair.
    case 0x02:
      ppu->regs.oamaddl = val;
      ppu->oamAddress = val;
      ppu->oamInHigh = ppu->regs.oamaddh & 1;
      ppu->oamSecondByte = 0;
      break;
    case 0x03:
      ppu->regs.oamaddh = val;
      ppu->oamInHigh = val & 1;
      ppu->oamAddress = ppu->regs.oamaddl;
      ppu->oamSecondByte = 0;
      break;
    case 0x04: oam_write(ppu, val); break;
    // One address feeds two registers: the 13-bit Mode-7 scroll through m7Latch and the BG1 scroll
    // through the ordinary scroll latches. Both are updated in every mode, each with its own
    // previous byte.
    case 0x0D:
      ppu->regs.m7hofs = (uint16_t)(((val & 0x1F) << 8) | ppu->m7Latch);
      ppu->m7Latch = val;
      write_hscroll(ppu, 0, val);
      break;
    case 0x0E:
      ppu->regs.m7vofs = (uint16_t)(((val & 0x1F) << 8) | ppu->m7Latch);
      ppu->m7Latch = val;
      write_vscroll(ppu, 0, val);
      break;
    // Odd addresses select the layer by pairs: $210F gives 1, $2111 gives 2 and $2113 gives 3.
    case 0x0F: case 0x11: case 0x13: write_hscroll(ppu, (r - 0x0D) / 2, val); break;
    case 0x10: case 0x12: case 0x14: write_vscroll(ppu, (r - 0x0E) / 2, val); break;
    case 0x15: {
      // The two low bits of VMAIN choose the step; values 2 and 3 both mean 128 words.
      static const uint8_t kIncrement[4] = {1, 32, 128, 128};
      ppu->vramIncrement = kIncrement[val & 3];
      ppu->vramRemapMode = (val >> 2) & 3;
      ppu->vramIncrementOnHigh = (val >> 7) & 1;
      break;
    }
    // Either address byte refreshes the read buffer, so the first read after setting the address
    // returns the word there.
    case 0x16:
      ppu->vramPointer = (uint16_t)((ppu->vramPointer & 0xFF00) | val);
      vram_prefetch(ppu);
      break;
    case 0x17:
      ppu->vramPointer = (uint16_t)((ppu->vramPointer & 0x00FF) | (val << 8));
      vram_prefetch(ppu);
      break;
    case 0x18: vram_write(ppu, false, val); break;
    case 0x19: vram_write(ppu, true, val); break;
    // The previous Mode-7 byte becomes the low half and this one the high half. m7Latch is shared
    // with the scroll and centre registers, so any of them written in between changes the low
    // half.
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      ppu->regs.m7matrix[r - 0x1B] = (int16_t)(uint16_t)((val << 8) | ppu->m7Latch);
      ppu->m7Latch = val;
      break;
    case 0x1F:
      // The 13-bit value is stored without sign extension, so the field holds 0 to 8,191.
      ppu->regs.m7x = (int16_t)(((val & 0x1F) << 8) | ppu->m7Latch);
      ppu->m7Latch = val;
      break;
    case 0x20:
      ppu->regs.m7y = (int16_t)(((val & 0x1F) << 8) | ppu->m7Latch);
      ppu->m7Latch = val;
      break;
    case 0x21:
      ppu->cgramPointer = val;
      ppu->cgramSecondByte = 0;
      break;
    case 0x22:
      // The first byte only waits in the latch; the colour changes when the second arrives. All 16
      // bits are kept, and the read port masks the top one.
      if (!ppu->cgramSecondByte) {
        ppu->cgramLatch = val;
        ppu->cgramSecondByte = 1;
      } else {
        ppu->cgram[ppu->cgramPointer] = (uint16_t)((val << 8) | ppu->cgramLatch);
        ppu->cgramPointer = (uint8_t)(ppu->cgramPointer + 1);
        ppu->cgramSecondByte = 0;
      }
      break;
    // Bits 5, 6 and 7 choose red, green and blue, and the low five bits are the intensity for each
    // chosen channel. 0x3F sets red to 31 and keeps the others; 0xE0 clears all three.
    case 0x32: {
      uint16_t c = ppu->regs.fixedColor;
      uint16_t part = val & 0x1F;
      if (val & 0x80) c = (uint16_t)((c & ~(0x1F << 10)) | (part << 10));
      if (val & 0x40) c = (uint16_t)((c & ~(0x1F << 5)) | (part << 5));
      if (val & 0x20) c = (uint16_t)((c & ~0x1F) | part);
      ppu->regs.fixedColor = c;
      break;
    }
    default: break;  // $34-$3F and above: no effect
  }
}

uint8_t ppu_read(Ppu* ppu, uint8_t adr) {
  if (!ppu) return 0;
  switch (adr) {
    // The three ports return the low, middle and high byte of M7A times the signed high byte of
    // M7B. With M7A = 0x0100 and M7B = 0x0200 the product is 256 * 2 = 512, read as 0x00, 0x02,
    // 0x00.
    case 0x34: case 0x35: case 0x36: {
      int32_t product = (int32_t)ppu->regs.m7matrix[0] * (int32_t)(int8_t)((uint16_t)ppu->regs.m7matrix[1] >> 8);
      int shift = (adr - 0x34) * 8;
      return (uint8_t)((uint32_t)(product >> shift) & 0xFF);
    }
    // The read is used for its side effect: it captures the beam position, with four dot units to
    // one horizontal count, and rewinds both counter ports to their low byte. The returned value
    // is always 0.
    case 0x37: {
      uint16_t dot = 0, line = 0;
      ppu_machine_beam(&dot, &line);
      ppu->hCounterLatch = (uint16_t)(dot / 4);
      ppu->vCounterLatch = line;
      ppu->hReadHigh = 0;
      ppu->vReadHigh = 0;
      ppu->countersLatched = 1;
      return 0;
    }
    case 0x38: return oam_read(ppu);
    case 0x39: {
      // The value is taken before the refill, which would otherwise replace it. Only the port
      // matching VMAIN bit 7 refills and steps.
      uint8_t value = (uint8_t)(ppu->vramReadBuffer & 0xFF);
      if (!ppu->vramIncrementOnHigh) vram_refill(ppu);
      return value;
    }
    case 0x3A: {
      uint8_t value = (uint8_t)(ppu->vramReadBuffer >> 8);
      if (ppu->vramIncrementOnHigh) vram_refill(ppu);
      return value;
    }
    // Shares the pointer and byte flag with the $2122 write port. The pointer advances after the
    // high byte, whose unused top bit reads as 0.
    case 0x3B: {
      uint16_t word = ppu->cgram[ppu->cgramPointer];
      if (!ppu->cgramSecondByte) {
        ppu->cgramSecondByte = 1;
        return (uint8_t)(word & 0xFF);
      }
      ppu->cgramSecondByte = 0;
      ppu->cgramPointer = (uint8_t)(ppu->cgramPointer + 1);
      return (uint8_t)((word >> 8) & 0x7F);
    }
    // Successive reads alternate between the low byte and bit 8. A count of 261 reads as 0x05 and
    // then 0x01.
    case 0x3C: {
      uint8_t value = ppu->hReadHigh ? (uint8_t)((ppu->hCounterLatch >> 8) & 1) : (uint8_t)(ppu->hCounterLatch & 0xFF);
      ppu->hReadHigh ^= 1;
      return value;
    }
    case 0x3D: {
      uint8_t value = ppu->vReadHigh ? (uint8_t)((ppu->vCounterLatch >> 8) & 1) : (uint8_t)(ppu->vCounterLatch & 0xFF);
      ppu->vReadHigh ^= 1;
      return value;
    }
    case 0x3E: return (uint8_t)(((ppu->timeOver & 1) << 7) | ((ppu->rangeOver & 1) << 6) | 1);
    case 0x3F: {
      // The status is composed before the latch flag is cleared, so a latch is reported once. The
      // read also rewinds both counter ports.
      uint8_t value = (uint8_t)(((ppu->interlaceField & 1) << 7) | ((ppu->countersLatched & 1) << 6) | 3);
      ppu->countersLatched = 0;
      ppu->hReadHigh = 0;
      ppu->vReadHigh = 0;
      return value;
    }
    default: return 0;
  }
}

// Saving and loading share one path, with sli deciding the direction of each transfer. A failed
// allocation, a wrong header or a failed stream leaves the Ppu as it was.
void ppu_saveload(Ppu* ppu, SaveLoadInfo* sli) {
  if (!ppu || !sli) return;
  // The block goes through a staging copy in both directions: a save reads
  // it unchanged, a load lands in it first and reaches the Ppu only when the
  // tag and size word prove the stream is aligned on a PPU part.
  PpuStreamBlock* block = (PpuStreamBlock*)malloc(sizeof(PpuStreamBlock));
  if (!block) {
    RtlStateStreamFail(sli);
    return;
  }
  memcpy(block->tag, "PPU0", 4);
  block->size = kPpuStreamPayload;
  block->regs = ppu->regs;
  // Copies all four memories in one go, starting from cgram; the layout checks near the top of the
  // file make this valid.
  memcpy(block->cgram, ppu->cgram, kPpuMemoryBlockSize);

  // A save leaves the tag and size as just set, so the check below passes; a load overwrites them
  // with the stream's bytes.
  sli_transfer(sli, block->tag, 8);
  sli_transfer(sli, &block->regs, sizeof block->regs);
  sli_transfer(sli, block->cgram, kPpuMemoryBlockSize);

  if (memcmp(block->tag, "PPU0", 4) != 0 || block->size != kPpuStreamPayload) {
    RtlStateStreamFail(sli);
  } else if (!sli_failed(sli)) {
    // Compared before the copy below, after which they would always be equal. On a save nothing
    // differs, so the counters stay put and the copy writes back the same bytes.
    bool vramDiffers = memcmp(block->vram, ppu->vram, sizeof ppu->vram) != 0;
    bool oamDiffers = memcmp(block->oam, ppu->oam, sizeof ppu->oam) != 0 ||
                      memcmp(block->highOam, ppu->highOam, sizeof ppu->highOam) != 0;
    ppu->regs = block->regs;
    memcpy(ppu->cgram, block->cgram, kPpuMemoryBlockSize);
    if (vramDiffers) ppu->vramChanges++;
    if (oamDiffers) ppu->oamChanges++;
  }
  free(block);
}

// Forgets the sprite history only; OAM itself, its address latch and the widescreen settings stay.
void PpuResetWidescreenOamHistory(Ppu* ppu) {
  if (!ppu) return;
  ppu->wsOamLastLine = -1;
  memset(ppu->wsOamLastX, 0, sizeof ppu->wsOamLastX);
  memset(ppu->wsOamLastKey, 0, sizeof ppu->wsOamLastKey);
  memset(ppu->wsOamSeen, 0, sizeof ppu->wsOamSeen);
  memset(ppu->wsOamKeep, 0, sizeof ppu->wsOamKeep);
}

void ppu_rb_residue_get(const Ppu* ppu, PpuRbResidue* residue) {
  if (!ppu || !residue) return;
  // Clears the reserved bytes too, so that equal states give identical blobs.
  memset(residue, 0, sizeof *residue);
  residue->oamAddress = ppu->oamAddress;
  residue->oamInHigh = ppu->oamInHigh;
  residue->oamSecondByte = ppu->oamSecondByte;
  residue->oamLatch = ppu->oamLatch;
  residue->lastLine = ppu->wsOamLastLine;
  memcpy(residue->lastX, ppu->wsOamLastX, sizeof residue->lastX);
  memcpy(residue->lastKey, ppu->wsOamLastKey, sizeof residue->lastKey);
  memcpy(residue->seen, ppu->wsOamSeen, sizeof residue->seen);
  memcpy(residue->keep, ppu->wsOamKeep, sizeof residue->keep);
}

// Restores exactly what ppu_rb_residue_get collects; registers and memories travel in the
// ppu_saveload block instead.
void ppu_rb_residue_set(Ppu* ppu, const PpuRbResidue* residue) {
  if (!ppu || !residue) return;
  ppu->oamAddress = residue->oamAddress;
  // Both flags are brought back to 0 or 1, since oam_high_index ORs the byte flag straight into an
  // array index.
  ppu->oamInHigh = residue->oamInHigh ? 1 : 0;
  ppu->oamSecondByte = residue->oamSecondByte ? 1 : 0;
  ppu->oamLatch = residue->oamLatch;
  ppu->wsOamLastLine = residue->lastLine;
  memcpy(ppu->wsOamLastX, residue->lastX, sizeof ppu->wsOamLastX);
  memcpy(ppu->wsOamLastKey, residue->lastKey, sizeof ppu->wsOamLastKey);
  memcpy(ppu->wsOamSeen, residue->seen, sizeof ppu->wsOamSeen);
  memcpy(ppu->wsOamKeep, residue->keep, sizeof ppu->wsOamKeep);
}

}  // extern "C"
