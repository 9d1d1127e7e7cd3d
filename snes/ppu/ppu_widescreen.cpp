// The widescreen configuration: the frame-buffer binding, side margins, HUD
// split, sprite hints, per-layer bits and bands, window expansion, overlay
// surfaces and capture rectangles, the Mode-7 HD surface, the line enhancer,
// host-drawn extra objects and the Mode-2 layer capture.
//
// Setters never fail loudly: out-of-range layers and slots are ignored, invalid
// bands are stored as cleared, and the bool setters answer false, leaving the
// previous binding in place.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snes/ppu/ppu.h"

// Checks and stores the settings that the PPU line renderers read from the Ppu, and hands them row
// pointers into host-owned pixel memory. Most values are narrowed to their stored width first and
// then tested, so the tests see what will be kept. Order matters: setting the extra space wipes
// the whole bands block, so per-layer bits, bands and window expansion go after it, and the side
// margins are capped by it. Surfaces and object lists are held as plain pointers, so the caller
// keeps that memory alive while it is bound. Composing extra objects works only on the caller's
// buffers.
static inline uint8_t min_u8(int a, int b) { return (uint8_t)(a < b ? a : b); }
static inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
static inline bool layer_ok(int layer) { return layer >= 0 && layer < 4; }

// Bytes one output row needs: 256 picture columns plus the extra space on both sides, 4 bytes a
// pixel. With no extra space that is 1024; with 272 it is 800 * 4 = 3200. It uses the reserved
// extraSpace, not the current left and right margins.
static uint32_t row_bytes(const Ppu* ppu) { return (uint32_t)(256 + 2 * ppu->ws.extraSpace) * 4u; }

extern "C" {

// ---------------------------------------------------------------------------
// Environment switches.

bool PpuParseLayerMask(const char* text, uint8_t* out_mask) {
  if (!text || !*text) return false;
  // Base 0 lets the prefix choose the radix: "0x1F" and "31" give the same mask, while "010" is
  // octal and gives 8.
  unsigned long v = strtoul(text, nullptr, 0);
  if (out_mask) *out_mask = (uint8_t)(v & 0xFF);
  return true;
}

// Returns the margin width, or -1 for no setting. Text after the number is ignored, so "64px"
// gives 64, and values above kPpuExtraMax are lowered to it.
int PpuWsParseExtraOverride(const char* text) {
  if (!text || !*text) return -1;
  // strtol sets errno only on failure, so an older ERANGE has to be cleared or it would be taken
  // for this call's result.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text) return -1;         // no number at all
  // An out-of-range number is mapped by sign onto the normal checks below: a huge negative becomes
  // -2 and is refused as -1, a huge positive ends at the maximum.
  if (errno == ERANGE) v = v < 0 ? -2 : kPpuExtraMax;
  if (v < -1) return -1;              // refused: a negative margin is no margin setting
  if (v > kPpuExtraMax) return kPpuExtraMax;
  return (int)v;
}

// Reads the environment once and caches the answer, so later changes to the variable have no
// effect. The parser never returns -2, which keeps the unread marker distinct from every real
// result, -1 included.
int PpuWsExtraOverride(void) {
  static int s_value = -2;  // -2 = not read yet
  if (s_value == -2) {
    const char* text = getenv("CORVANE_WS_EXTRA");
    s_value = PpuWsParseExtraOverride(text);
    // An explicit "-1" is a valid way to ask for no override, so it gives no warning.
    if (text && *text && s_value == -1 && strcmp(text, "-1") != 0)
      fprintf(stderr, "[ppu] CORVANE_WS_EXTRA=%s not understood (expected 0-272); ignoring\n", text);
  }
  return s_value;
}

// ---------------------------------------------------------------------------
// Frame binding and margins.

bool PpuBeginDrawing(Ppu* ppu, void* frame_buffer, size_t size, uint32_t pitch, uint32_t render_flags) {
  // The debug mask is read on the first call only, before the null test, so even a call without a
  // Ppu uses up that one read. Without the variable the global mask keeps its value.
  static bool s_mask_read = false;
  if (!s_mask_read) {
    s_mask_read = true;
    uint8_t mask;
    if (PpuParseLayerMask(getenv("CORVANE_LAYER_MASK"), &mask)) g_snes_ppu_dbg_layer_mask = mask;
  }
  if (!ppu) return false;
  // The flags are stored before the buffer is checked, so they take effect even when the binding
  // is refused or removed.
  ppu->renderFlags = render_flags;
  if (!frame_buffer) {
    ppu->renderBuffer = nullptr;
    ppu->renderPitch = 0;
    ppu->renderBufferSize = 0;
    return true;
  }
  // Only alignment and room for one full row are required here. A buffer with fewer rows than the
  // picture is accepted, and PpuFrameRow then answers null for each row that does not fit.
  bool ok = ((uintptr_t)frame_buffer & 3) == 0 && (pitch & 3) == 0 && pitch >= row_bytes(ppu) &&
            size >= row_bytes(ppu);
  // Unlike the overlay and Mode-7 HD binders, a refused frame buffer also drops the previous one,
  // so nothing is drawn into a stale buffer.
  if (!ok) {
    ppu->renderBuffer = nullptr;
    ppu->renderPitch = 0;
    ppu->renderBufferSize = 0;
    return false;
  }
  ppu->renderBuffer = (uint8_t*)frame_buffer;
  ppu->renderPitch = pitch;
  ppu->renderBufferSize = size;
  return true;
}

// Pointer to the first pixel of a frame row, which is the leftmost column of the reserved margin,
// or null when the row cannot be written. Callers must test for null on each row.
uint32_t* PpuFrameRow(Ppu* ppu, int row) {
  if (!ppu || !ppu->renderBuffer || row < 0 || row >= kPpuPictureRows) return nullptr;
  uint64_t need = row_bytes(ppu);
  if (ppu->renderPitch < need) return nullptr;  // the margins grew after binding
  uint64_t start = (uint64_t)row * ppu->renderPitch;
  // The last row needs only its pixels, not a full pitch, so a buffer without trailing padding
  // still fits. The 64-bit sum keeps row * pitch from wrapping.
  if (start + need > ppu->renderBufferSize) return nullptr;
  return (uint32_t*)(ppu->renderBuffer + start);
}

uint32_t* PpuOverlayRow(Ppu* ppu, int slot, int row) {
  if (!ppu || slot < 0 || slot >= kPpuOverlaySlots || row < 0 || row >= kPpuOverlayRows) return nullptr;
  if (!ppu->overlayPixels[slot] || !ppu->overlayPitch[slot]) return nullptr;
  uint64_t start = (uint64_t)row * ppu->overlayPitch[slot];
  // Here a row must fit with its full pitch, since the overlay stores no separate row width. A
  // short surface thus loses its bottom rows instead of being overrun.
  if (start + ppu->overlayPitch[slot] > ppu->overlaySize[slot]) return nullptr;
  return (uint32_t*)((uint8_t*)ppu->overlayPixels[slot] + start);
}

// Reserves n columns on each side and opens both margins fully. The value is cut to 16 bits before
// the cap, so a negative n such as -1 becomes 65535 and ends at kPpuExtraMax.
void PpuSetExtraSpace(Ppu* ppu, int n) {
  if (!ppu) return;
  uint16_t e = (uint16_t)n;
  if (e > kPpuExtraMax) e = kPpuExtraMax;
  ppu->ws.extraSpace = e;
  ppu->ws.extraLeft = e;
  ppu->ws.extraRight = e;
  // Bands belong to the old geometry, elastic split bands even contain the old margins, so all of
  // them are dropped and must be set again.
  memset(&ppu->ws.bands, 0, sizeof ppu->ws.bands);
}

// Reserves the same row width as PpuSetExtraSpace but leaves both margins closed.
// PpuSetExtraSideSpace can open them afterwards.
void PpuSetExtraSpaceCentered(Ppu* ppu, int n) {
  if (!ppu) return;
  uint16_t e = (uint16_t)n;
  if (e > kPpuExtraMax) e = kPpuExtraMax;
  ppu->ws.extraSpace = e;
  ppu->ws.extraLeft = 0;
  ppu->ws.extraRight = 0;
  memset(&ppu->ws.bands, 0, sizeof ppu->ws.bands);
}

// Each side is limited to the reserved extra space, so call this after setting that space;
// otherwise a wider margin is cut to the old limit. Bands are left alone here.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int edge) {
  if (!ppu) return;
  ppu->ws.extraLeft = (uint16_t)clamp_int(left, 0, ppu->ws.extraSpace);
  ppu->ws.extraRight = (uint16_t)clamp_int(right, 0, ppu->ws.extraSpace);
  ppu->ws.extraEdge = (uint8_t)clamp_int(edge, 0, 16);
}

// ---------------------------------------------------------------------------
// HUD and sprites.

void PpuSetWidescreenHudSplit(Ppu* ppu, int lines, int split_left, int split_right) {
  if (!ppu) return;
  uint8_t sl = (uint8_t)split_left, sr = (uint8_t)split_right;
  // The split counts only when 0 < left < right after narrowing to 8 bits; otherwise the line
  // count becomes 0, which turns it off. The count is kept to 7 bits because bit 7 of hudMode
  // holds the always-visible flag.
  uint8_t count = (0 < sl && sl < sr) ? (uint8_t)(lines & 0x7F) : 0;
  ppu->ws.hudMode = (uint8_t)((ppu->ws.hudMode & 0x80) | count);
  // The sprite band follows the background split by default. To give sprites another height, call
  // PpuSetWsHudOamBand after this, as each split call overwrites it.
  ppu->ws.hudOamLine = count;
  ppu->ws.hudSplitLeft = sl;
  ppu->ws.hudSplitRight = sr;
}

void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on) {
  if (!ppu) return;
  ppu->ws.hudMode = (uint8_t)((ppu->ws.hudMode & 0x7F) | ((on & 1) << 7));
}

// Changes the sprite line limit without touching the line count in hudMode, but it writes the same
// split columns that the background split uses. PpuDrawSprites takes a limit of 0 as no HUD sprite
// rows.
void PpuSetWsHudOamBand(Ppu* ppu, int sprite_line, int split_left, int split_right) {
  if (!ppu) return;
  uint8_t sl = (uint8_t)split_left, sr = (uint8_t)split_right;
  ppu->ws.hudOamLine = (0 < sl && sl < sr) ? (uint8_t)sprite_line : 0;
  ppu->ws.hudSplitLeft = sl;
  ppu->ws.hudSplitRight = sr;
}

void PpuSetWsHudOamShift(Ppu* ppu, int n) {
  if (!ppu) return;
  ppu->ws.hudOamShiftStart = 0;
  ppu->ws.hudOamShiftLength = min_u8((uint8_t)n, 128);
}

// Keeps start + length within the 128 sprites: start 120 with length 20 is stored as length 8. A
// bad start or a length below 1 clears both fields, which means no shift.
static void set_shift_range(int start, int length, uint8_t* out_start, uint8_t* out_length) {
  if (start < 0 || start >= 128 || length <= 0) {
    *out_start = 0;
    *out_length = 0;
    return;
  }
  *out_start = (uint8_t)start;
  *out_length = min_u8(length > 128 ? 128 : length, 128 - start);
}

void PpuSetWsHudOamShiftRange(Ppu* ppu, int start, int length) {
  if (!ppu) return;
  set_shift_range(start, length, &ppu->ws.hudOamShiftStart, &ppu->ws.hudOamShiftLength);
}

void PpuSetWsHudOamShiftRange2(Ppu* ppu, int start, int length) {
  if (!ppu) return;
  set_shift_range(start, length, &ppu->ws.hudOamShift2Start, &ppu->ws.hudOamShift2Length);
}

// Copies the 16 bytes, so the caller's array may go away afterwards. Null zeroes the stored hints
// and switches them off, which differs from passing 16 zero bytes, where the hints stay on.
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* hints16) {
  if (!ppu) return;
  if (hints16) memcpy(ppu->ws.oamLeftHints, hints16, 16);
  else memset(ppu->ws.oamLeftHints, 0, 16);
  ppu->ws.oamLeftHintsOn = hints16 ? 1 : 0;
}

void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* hints16) {
  if (!ppu) return;
  if (hints16) memcpy(ppu->ws.oamRightHints, hints16, 16);
  else memset(ppu->ws.oamRightHints, 0, 16);
  ppu->ws.oamRightHintsOn = hints16 ? 1 : 0;
}

void PpuSetWidescreenBg3Widen(Ppu* ppu, int line) {
  if (ppu) ppu->ws.bg3WidenLine = (uint8_t)line;
}

// ---------------------------------------------------------------------------
// Per-layer bits and bands.

void PpuSetWidescreenLayerMask(Ppu* ppu, int bits) {
  if (ppu) ppu->ws.layerMask = (uint8_t)(bits & 0x0F);
}
void PpuSetWidescreenLayerClamp(Ppu* ppu, int bits) {
  if (ppu) ppu->ws.bands.clampBits = (uint8_t)bits;
}
void PpuSetWidescreenLayerMirror(Ppu* ppu, int bits) {
  if (ppu) ppu->ws.bands.mirrorBits = (uint8_t)bits;
}
void PpuSetWidescreenLayerRepeat(Ppu* ppu, int bits) {
  if (ppu) ppu->ws.bands.repeatBits = (uint8_t)bits;
}

// The limits are stored as given, without a check. PpuBandCovers treats top >= bottom as covering
// no line, so 0, 0 makes an empty band.
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int top, int bottom) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->ws.bands.clampTop[layer] = (uint8_t)top;
  ppu->ws.bands.clampBottom[layer] = (uint8_t)bottom;
}

void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int top, int bottom) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->ws.bands.repeatTop[layer] = (uint8_t)top;
  ppu->ws.bands.repeatBottom[layer] = (uint8_t)bottom;
}

void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int top, int bottom) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->ws.bands.stretchTop[layer] = (uint8_t)top;
  ppu->ws.bands.stretchBottom[layer] = (uint8_t)bottom;
}

void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, int left, int right) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->ws.bands.gapLeft[layer] = (uint8_t)left;
  ppu->ws.bands.gapRight[layer] = (uint8_t)right;
}

void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, int left, int right) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->ws.bands.insetLeft[layer] = (uint8_t)left;
  ppu->ws.bands.insetRight[layer] = (uint8_t)right;
}

void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom, int lo, int hi) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot >= kPpuAnchorSlots) return;
  uint8_t t = (uint8_t)top, b = (uint8_t)bottom, l = (uint8_t)lo, h = (uint8_t)hi;
  // A lower bound of 0 marks an unused slot, so it is refused as input. An invalid band stores
  // four zeros rather than leaving parts of the old one behind.
  bool valid = l != 0 && t < b && l < h;
  PpuWsBands& bands = ppu->ws.bands;
  bands.anchorTop[slot][layer] = valid ? t : 0;
  bands.anchorBottom[slot][layer] = valid ? b : 0;
  bands.anchorLo[slot][layer] = valid ? l : 0;
  bands.anchorHi[slot][layer] = valid ? h : 0;
}

void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int top, int bottom, int lo, int hi) {
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, top, bottom, lo, hi);
}

void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom, uint16_t lo,
                                              uint16_t hi) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot >= kPpuWorldMirrorSlots) return;
  uint8_t t = (uint8_t)top, b = (uint8_t)bottom;
  // Here lo may be 0, unlike for anchor bands; only an empty line range or an empty lo-hi range
  // clears the slot.
  bool valid = t < b && lo < hi;
  PpuWsBands& bands = ppu->ws.bands;
  bands.worldMirrorTop[slot][layer] = valid ? t : 0;
  bands.worldMirrorBottom[slot][layer] = valid ? b : 0;
  bands.worldMirrorLo[slot][layer] = valid ? lo : 0;
  bands.worldMirrorHi[slot][layer] = valid ? hi : 0;
}

void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int top, int bottom, uint16_t lo, uint16_t hi) {
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, top, bottom, lo, hi);
}

}  // extern "C"

// Source ranges must be non-empty and lie in 0 to 256. Destinations must be non-empty, ordered and
// without overlap, though gaps are allowed. Sources may repeat or come in any order.
static bool elastic_valid(uint8_t top, uint8_t bottom, const PpuElasticSegment* segments, int count) {
  if (!(top < bottom) || !segments || count < 1 || count > kPpuElasticSegments) return false;
  for (int i = 0; i < count; i++) {
    const PpuElasticSegment& s = segments[i];
    if (!(0 <= s.srcLo && s.srcLo < s.srcHi && s.srcHi <= 256)) return false;
    if (!(s.dstLo < s.dstHi)) return false;
    if (i > 0 && s.dstLo < segments[i - 1].dstHi) return false;
  }
  return true;
}

// Stores a checked elastic band, or clears the slot; true when stored.
static bool elastic_store(Ppu* ppu, int slot, int layer, int top, int bottom, const PpuElasticSegment* segments,
                          int count) {
  PpuWsBands& bands = ppu->ws.bands;
  uint8_t t = (uint8_t)top, b = (uint8_t)bottom;
  bool valid = elastic_valid(t, b, segments, count);
  // Validity is settled before this wipe. Clearing the whole array first leaves no old segments
  // behind when the new list is shorter.
  memset(bands.elasticSegments[slot][layer], 0, sizeof bands.elasticSegments[slot][layer]);
  if (valid) {
    bands.elasticTop[slot][layer] = t;
    bands.elasticBottom[slot][layer] = b;
    bands.elasticCount[slot][layer] = (uint8_t)count;
    memcpy(bands.elasticSegments[slot][layer], segments, (size_t)count * sizeof *segments);
  } else {
    bands.elasticTop[slot][layer] = 0;
    bands.elasticBottom[slot][layer] = 0;
    bands.elasticCount[slot][layer] = 0;
  }
  return valid;
}

extern "C" {

void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom,
                                          const PpuElasticSegment* segments, int count) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot >= kPpuElasticSlots) return;
  elastic_store(ppu, slot, layer, top, bottom, segments, count);
}

void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int top, int bottom, const PpuElasticSegment* segments,
                                      int count) {
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, top, bottom, segments, count);
}

// Builds up to five segments from the cut columns and the current side margins. The margins are
// baked in, so call it again after PpuSetExtraSideSpace changes them.
bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom, uint16_t c0,
                                               uint16_t c1, uint16_t c2, uint16_t c3) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot >= kPpuElasticSlots) return false;
  const int L = ppu->ws.extraLeft, R = ppu->ws.extraRight;
  PpuElasticSegment seg[kPpuElasticSegments];
  int n = 0;
  auto add = [&](int sLo, int sHi, int dLo, int dHi) {
    seg[n++] = PpuElasticSegment{(int16_t)sLo, (int16_t)sHi, (int16_t)dLo, (int16_t)dHi};
  };
  if (c0 < c1 || c2 < c3) {
    // If either pair is in use, both must be non-empty, ordered and within 256. Otherwise the slot
    // is cleared, so the old band does not survive the refusal.
    if (!(c0 < c1 && c2 < c3 && c1 <= c2 && c3 <= 256)) {
      elastic_store(ppu, slot, layer, top, bottom, nullptr, 0);
      return false;
    }
    // The outer parts shift by the margins, the parts next to the centre
    // stretch into them, the centre stays.
    if (c0 > 0) add(0, c0, -L, c0 - L);
    // With margins of 40 and cuts 32, 64, 192, 224, columns 0-32 go to -40 to -8, 32-64 stretch
    // over -8 to 64, 64-192 stay, 192-224 stretch over 192 to 264, and 224-256 go to 264 to 296.
    // Each part starts where the last one ends, as elastic_valid requires.
    add(c0, c1, c0 - L, c1);
    if (c1 < c2) add(c1, c2, c1, c2);
    add(c2, c3, c2, c3 + R);
    if (c3 < 256) add(c3, 256, c3 + R, 256 + R);
  } else {
    // With both pairs empty the picture maps onto itself and no segment reaches the margins.
    add(0, 256, 0, 256);
  }
  return elastic_store(ppu, slot, layer, top, bottom, seg, n);
}

void PpuSetWidescreenWindowExpansion(Ppu* ppu, int layers, int mode) {
  if (!ppu) return;
  // Six bits, one for each window area: BG1-BG4, sprites and the colour window.
  ppu->ws.bands.windowExpandLayers = (uint8_t)(layers & 0x3F);
  ppu->ws.bands.windowExpandMode = (uint8_t)(mode & 3);
}

// ---------------------------------------------------------------------------
// Overlays.

bool PpuBindOverlaySurface(Ppu* ppu, int slot, void* pixels, size_t size, uint32_t pitch) {
  if (!ppu || slot < 0 || slot >= kPpuOverlaySlots) return false;
  // Unbinding also drops the slot's capture rectangle, whereas binding a new surface keeps it.
  if (!pixels) {
    ppu->overlayPixels[slot] = nullptr;
    ppu->overlayPitch[slot] = 0;
    ppu->overlaySize[slot] = 0;
    memset(&ppu->overlayCapture[slot], 0, sizeof ppu->overlayCapture[slot]);
    return true;
  }
  if (pitch < kPpuOverlayMinPitch || pitch > kPpuOverlayMaxPitch || (pitch & 3) != 0) return false;
  // A surface shorter than the capture rows is clipped row by row; one that
  // cannot hold a single row, or is misaligned for 32-bit pixels, is refused.
  if (((uintptr_t)pixels & 3) != 0 || size < pitch) return false;
  ppu->overlayPixels[slot] = (uint32_t*)pixels;
  ppu->overlayPitch[slot] = pitch;
  ppu->overlaySize[slot] = size;
  return true;
}

bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int cut_out) {
  if (!ppu || slot < 0 || slot >= kPpuOverlaySlots || width <= 0 || height <= 0) return false;
  // The rectangle is clipped to the widest line, 272 columns either side of the picture, and to
  // the overlay rows. x = -300 with width 100 becomes -272 to -200. The sums are 64-bit so that a
  // large x plus width cannot overflow.
  int64_t x0 = x < -272 ? -272 : x;
  int64_t x1 = (int64_t)x + width;
  if (x1 > 528) x1 = 528;
  int64_t y0 = y < 0 ? 0 : y;
  int64_t y1 = (int64_t)y + height;
  if (y1 > kPpuOverlayRows) y1 = kPpuOverlayRows;
  // A rectangle wholly outside is refused, and the earlier one stays in force.
  if (x0 >= x1 || y0 >= y1) return false;
  PpuOverlayCapture& c = ppu->overlayCapture[slot];
  c.x0 = (int16_t)x0;
  c.x1 = (int16_t)x1;
  c.y0 = (int16_t)y0;
  c.y1 = (int16_t)y1;
  c.flags = (uint8_t)(cut_out & 1);
  c.oamStart = 0;
  // Slot 4 starts with all 128 sprites, so a narrower range has to be set after each capture call.
  c.oamCount = slot == 4 ? 128 : 0;
  return true;
}

bool PpuSetOverlayOamRange(Ppu* ppu, int start, int count) {
  // Comparing count with 128 - start avoids an overflowing sum; start 100 allows at most 28.
  if (!ppu || start < 0 || start >= 128 || count < 1 || count > 128 - start) return false;
  PpuOverlayCapture& c = ppu->overlayCapture[4];
  // The range belongs to slot 4's rectangle, so without a non-empty one there is nothing to attach
  // it to.
  if (!(c.x0 < c.x1 && c.y0 < c.y1)) return false;
  c.oamStart = (uint8_t)start;
  c.oamCount = (uint8_t)count;
  return true;
}

void PpuClearOverlayCaptures(Ppu* ppu) {
  if (ppu) memset(ppu->overlayCapture, 0, sizeof ppu->overlayCapture);
}

void PpuClearOverlayBindings(Ppu* ppu) {
  if (!ppu) return;
  memset(ppu->overlayCapture, 0, sizeof ppu->overlayCapture);
  memset(ppu->overlayPixels, 0, sizeof ppu->overlayPixels);
  memset(ppu->overlayPitch, 0, sizeof ppu->overlayPitch);
  memset(ppu->overlaySize, 0, sizeof ppu->overlaySize);
}

// ---------------------------------------------------------------------------
// Mode-7 HD surface.

bool PpuBindMode7HdSurface(Ppu* ppu, void* pixels, size_t size, uint64_t pitch, uint32_t width, uint32_t height,
                           uint32_t scale) {
  if (!ppu) return false;
  if (!pixels) {
    ppu->mode7HdPixels = nullptr;
    ppu->mode7HdPitch = 0;
    ppu->mode7HdWidth = ppu->mode7HdHeight = ppu->mode7HdScale = 0;
    return true;
  }
  if (width < 256 || width > 800 || (width & 1)) return false;
  if (((uintptr_t)pixels & 3) != 0 || (pitch & 3) != 0) return false;
  if (height < 1 || height > 240 || scale < 1 || scale > 4) return false;
  // Width and scale are bounded by now, so the product is at most 800 * 4 * 4 = 12800 bytes.
  if (pitch < (uint64_t)width * scale * 4) return false;
  uint64_t rows = (uint64_t)height * scale;
  // Tested by division because pitch is a caller's 64-bit value and rows * pitch could wrap to a
  // small number and pass the size check. For width 256, height 224 and scale 2, the smallest
  // pitch is 2048 and 448 rows need 917504 bytes.
  if (pitch != 0 && rows > UINT64_MAX / pitch) return false;
  if (rows * pitch > size) return false;
  ppu->mode7HdPixels = (uint32_t*)pixels;
  ppu->mode7HdPitch = pitch;
  ppu->mode7HdWidth = width;
  ppu->mode7HdHeight = height;
  ppu->mode7HdScale = scale;
  return true;
}

// ---------------------------------------------------------------------------
// Line enhancer and extra objects.

void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn callback, void* context) {
  if (!ppu) return;
  ppu->lineEnhancer = callback;
  // Without a callback the context is dropped too, so no pointer to host data lingers.
  ppu->lineEnhancerContext = callback ? context : nullptr;
}

void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, int count) {
  if (!ppu) return;
  // Only the pointer is kept, so the array must outlive its use. A null list or a count below 1
  // stores a count of 0.
  ppu->extraObjects = objects;
  ppu->extraObjectCount = (objects && count > 0) ? (uint32_t)count : 0;
}

// Merges one row of the objects into three parallel buffers of limit entries, entry 0 being screen
// x0. The caller must fill key_buffer beforehand, since an object pixel is stored only where its
// key is lower. True means at least one pixel was written.
bool PpuComposeExtraObjects(const PpuExtraObject* objects, int count, int row, int x0, int limit, int first_sprite,
                            uint16_t* code_buffer, uint16_t* colour_buffer, uint64_t* key_buffer) {
  if (!objects || count <= 0 || limit <= 0 || !code_buffer || !colour_buffer || !key_buffer) return false;
  bool wrote = false;
  for (int k = 0; k < count; k++) {
    const PpuExtraObject& o = objects[k];
    // Unusable records; a pitch below the width would read past each bitmap row.
    if (!o.pixels || o.depth == 0 || o.priority > 3 || o.order < 0 || o.pitch < o.width) continue;
    if (!((int64_t)o.y <= row && (int64_t)row < (int64_t)o.y + o.height)) continue;
    // rel is the object's left edge in buffer entries and may be negative. With x0 = -272, x =
    // -280 and width 16, rel is -8, so entries 0-7 take bitmap columns 8-15.
    const int64_t rel = (int64_t)o.x - x0;
    const int64_t jBegin = rel > 0 ? rel : 0;
    const int64_t jEnd = rel + o.width < limit ? rel + o.width : limit;
    if (jBegin >= jEnd) continue;
    const uint16_t* src = o.pixels + (int64_t)o.pitch * (row - o.y);
    // Lower keys win. The high half is the distance from first_sprite around the 128 sprites: with
    // first_sprite 10, order 10 gives 0 and order 5 gives 123. The added 128 is needed because %
    // keeps the sign of a negative difference. Depth decides between equal orders.
    const uint64_t key = ((uint64_t)(((o.order - first_sprite) % 128 + 128) % 128) << 32) | o.depth;
    // Pixel code in line-buffer format: depth is priority * 4 + 2, and the layer code is 4 with
    // math or 6 without. Priority 3 with math gives 0xE4C0, that is depth 14, layer 4, index 0xC0.
    const uint16_t code = (uint16_t)((o.priority << 14) | (o.math ? 0x24C0 : 0x2680));
    for (int64_t j = jBegin; j < jEnd; j++) {
      uint16_t px = src[j - rel];
      // Bit 15 marks a pixel as present; without it the buffers are left as they were.
      if (!(px & 0x8000)) continue;
      // An equal key does not replace, so of two objects with the same key the earlier in the list
      // stays.
      if (key >= key_buffer[j]) continue;
      code_buffer[j] = code;
      colour_buffer[j] = px;
      key_buffer[j] = key;
      wrote = true;
    }
  }
  return wrote;
}

// ---------------------------------------------------------------------------
// Mode-2 layer capture.

int PpuSetMode2LayerCapture(Ppu* ppu, int layer) {
  if (!ppu) return 0;
  // The layer is stored plus one, leaving 0 to mean off; BG1 is returned as 1 and BG2 as 2. Any
  // other layer switches the capture off.
  ppu->ws.mode2CaptureSelect = (layer == 0 || layer == 1) ? (uint8_t)(layer + 1) : 0;
  return ppu->ws.mode2CaptureSelect;
}

// Points into the Ppu itself, so it lives no longer than the Ppu does, and it is null while no
// layer is selected.
uint8_t* PpuGetMode2LayerCapture(Ppu* ppu) {
  if (!ppu || !ppu->ws.mode2CaptureSelect) return nullptr;
  return &ppu->ws.mode2Capture[0][0];
}

uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu) {
  if (!ppu) return nullptr;
  return &ppu->ws.mode2Bg1Palette[0][0];
}

}  // extern "C"
