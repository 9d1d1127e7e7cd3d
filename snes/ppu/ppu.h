// The picture processor: registers, port latches, video/palette/sprite memory,
// the widescreen configuration, the renderer's line buffers and the host's
// output bindings; the raster recorder that keeps mid-frame register writes
// for the line renderer, and the always-on register write log.
//
// Plain structured code: one zero-initialised record per machine (`Ppu`),
// process-wide recorder and log state behind prefixed functions.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Sizes shared with the renderers.

enum {
  kPpuExtraMax = 272,                  // widest side margin
  kPpuLineBufferSize = 800,            // line buffer entries, index = x + 272
  kPpuLineBufferOrigin = 272,          // index of screen x = 0
  kPpuMaxRowPixels = 256 + 2 * 272,    // widest frame-buffer row
  kPpuPictureRows = 224,               // rows of the frame buffer
  kPpuOverlaySlots = 5,
  kPpuOverlayMinPitch = 1024,
  kPpuOverlayMaxPitch = 3200,
  kPpuOverlayRows = 240,               // capture rows 0-239
  kPpuAnchorSlots = 2,
  kPpuWorldMirrorSlots = 2,
  kPpuElasticSlots = 6,
  kPpuElasticSegments = 8,
  kPpuBackdropCode = 0x0500,
  kPpuStreamPayload = 66656,           // bytes after the "PPU0" tag and size word
  kPpuStreamSize = 66664,
  kPpuMemoryBlockSize = 66592,         // CGRAM + OAM low + OAM high + VRAM
};

// Render flags of PpuBeginDrawing.
enum {
  kPpuRenderLineRenderer = 1u << 0,  // line renderer; clear = legacy per-pixel path
  kPpuRenderNoSpriteLimits = 1u << 3,
};

// ---------------------------------------------------------------------------
// The 64-byte register file. Its byte layout is a stream layout: it is copied
// raw into snapshots and into the raster recorder's field bases. Little-endian.

typedef struct PpuRegs {
  uint8_t inidisp;      // 0  $2100: bit 7 forced blank, bits 0-3 brightness
  uint8_t obsel;        // 1  $2101
  uint8_t oamaddl;      // 2  $2102
  uint8_t oamaddh;      // 3  $2103: bit 0 table select, bit 7 priority rotation
  uint8_t bgmode;       // 4  $2105
  uint8_t mosaic;       // 5  $2106: bits 0-3 layer enables, bits 4-7 size - 1
  uint8_t bgsc[4];      // 6  $2107-$210A
  uint8_t bg12nba;      // 10 $210B
  uint8_t bg34nba;      // 11 $210C
  uint8_t m7sel;        // 12 $211A
  uint8_t setini;       // 13 $2133
  uint16_t hofs[4];     // 14 BG1-BG4 horizontal scroll (10 bits)
  uint16_t vofs[4];     // 22 BG1-BG4 vertical scroll (10 bits)
  int16_t m7matrix[4];  // 30 M7A, M7B, M7C, M7D
  int16_t m7x;          // 38 (13 bits)
  int16_t m7y;          // 40 (13 bits)
  uint16_t m7hofs;      // 42 Mode-7 horizontal scroll (13 bits)
  uint16_t m7vofs;      // 44 Mode-7 vertical scroll (13 bits)
  uint16_t fixedColor;  // 46 BGR 5:5:5
  uint8_t w12sel;       // 48 $2123
  uint8_t w34sel;       // 49 $2124
  uint8_t wobjsel;      // 50 $2125
  uint8_t reserved51;   // 51 always 0
  uint8_t wh[4];        // 52 $2126-$2129
  uint8_t wbglog;       // 56 $212A
  uint8_t wobjlog;      // 57 $212B
  uint8_t tm;           // 58 $212C
  uint8_t ts;           // 59 $212D
  uint8_t tmw;          // 60 $212E
  uint8_t tsw;          // 61 $212F
  uint8_t cgadsub;      // 62 $2131
  uint8_t cgwsel;       // 63 $2130
} PpuRegs;

// ---------------------------------------------------------------------------
// Widescreen records.

// Source columns [srcLo, srcHi) of the 256-column layer line are drawn over
// target columns [dstLo, dstHi), which may lie in the margins.
typedef struct PpuElasticSegment {
  int16_t srcLo, srcHi, dstLo, dstHi;
} PpuElasticSegment;

// One overlay slot's capture rectangle: columns [x0, x1) in screen x, rows
// [y0, y1) in output rows 0-239. flags bit 0 = cut-out (the captured pixels are
// removed from the picture). The OAM range is used by slot 4 only.
typedef struct PpuOverlayCapture {
  int16_t x0, x1, y0, y1;
  uint8_t flags;
  uint8_t oamStart;
  uint8_t oamCount;
} PpuOverlayCapture;

// A host-drawn sprite. Skipped when pixels is null, depth is 0, priority is
// above 3, order is negative, or pitch is below width.
typedef struct PpuExtraObject {
  int32_t x;          // screen x of the bitmap's left column
  int32_t y;          // output row of the bitmap's first row
  uint16_t width;
  uint16_t height;
  uint16_t pitch;     // pixels per bitmap row
  uint8_t priority;   // 0-3
  uint8_t math;       // non-zero: colour math like sprite palettes 4-7
  int8_t order;       // OAM slot it sorts with
  uint32_t depth;     // tie-break within the slot, lower in front
  const uint16_t* pixels;  // BGR 5:5:5, bit 15 = opaque
} PpuExtraObject;

typedef struct Ppu Ppu;
typedef void (*PpuLineEnhancerFn)(Ppu* ppu, int line, int screen, void* context);

// Per-layer band tables (cleared as one block by PpuSetExtraSpace*), indexed
// by BG layer 0-3. Bands cover lines [top, bottom).
typedef struct PpuWsBands {
  uint8_t clampBits, mirrorBits, repeatBits;  // bit n = layer n
  uint8_t clampTop[4], clampBottom[4];
  uint8_t repeatTop[4], repeatBottom[4];
  uint8_t stretchTop[4], stretchBottom[4];
  uint8_t anchorTop[kPpuAnchorSlots][4], anchorBottom[kPpuAnchorSlots][4];
  uint8_t anchorLo[kPpuAnchorSlots][4], anchorHi[kPpuAnchorSlots][4];
  uint8_t gapLeft[4], gapRight[4];
  uint8_t worldMirrorTop[kPpuWorldMirrorSlots][4], worldMirrorBottom[kPpuWorldMirrorSlots][4];
  uint16_t worldMirrorLo[kPpuWorldMirrorSlots][4], worldMirrorHi[kPpuWorldMirrorSlots][4];
  uint8_t elasticTop[kPpuElasticSlots][4], elasticBottom[kPpuElasticSlots][4];
  uint8_t elasticCount[kPpuElasticSlots][4];
  PpuElasticSegment elasticSegments[kPpuElasticSlots][4][kPpuElasticSegments];
  uint8_t insetLeft[4], insetRight[4];
  uint8_t windowExpandLayers;  // 6 bits: BG1-BG4, sprites, colour window
  uint8_t windowExpandMode;    // 2 bits: window 1, window 2
} PpuWsBands;

// The widescreen configuration; it lives inside the Ppu and is cleared by
// ppu_reset.
typedef struct PpuWidescreenConfig {
  uint16_t extraSpace;   // E, 0-272: rows are 256 + 2E pixels
  uint16_t extraLeft;    // 0-E, the part of the margins in use now
  uint16_t extraRight;
  uint8_t extraEdge;     // 0-16, stored only
  uint8_t hudMode;       // bit 7 always visible, bits 0-6 HUD line count
  uint8_t hudSplitLeft, hudSplitRight;
  uint8_t hudOamShiftStart, hudOamShiftLength;    // shift range 1
  uint8_t hudOamLine;    // sprites with Y below this (or Y >= 224) are HUD sprites; 0 = none
  uint8_t hudOamShift2Start, hudOamShift2Length;  // shift range 2
  uint8_t bg3WidenLine;  // 0 = BG3 never widened
  uint8_t layerMask;     // 4 bits; 0 = every BG layer may be widened
  uint8_t mode2CaptureSelect;  // 0 off, 1 BG1, 2 BG2
  uint8_t mode2Capture[kPpuPictureRows][256];     // captured colour indices, row n = line n + 1
  uint8_t mode2Bg1Palette[kPpuPictureRows][256];  // captured BG1 palette numbers
  PpuWsBands bands;
  uint8_t oamLeftHintsOn;
  uint8_t oamLeftHints[16];   // bit n & 7 of byte n / 8 is sprite n
  uint8_t oamRightHintsOn;
  uint8_t oamRightHints[16];
} PpuWidescreenConfig;

// ---------------------------------------------------------------------------
// The picture processor.

struct Ppu {
  // 1. Register file.
  PpuRegs regs;

  // 2. Port and latch state.
  uint16_t vramPointer;        // VRAM word address
  uint8_t vramIncrementOnHigh; // VMAIN bit 7
  uint8_t vramRemapMode;       // VMAIN bits 2-3
  uint8_t vramIncrement;       // 1, 32 or 128
  uint16_t vramReadBuffer;
  uint8_t cgramPointer;
  uint8_t cgramSecondByte;
  uint8_t cgramLatch;
  // The OAM address latch: these four bytes travel in the rollback residue.
  uint8_t oamAddress;
  uint8_t oamInHigh;
  uint8_t oamSecondByte;
  uint8_t oamLatch;
  uint8_t timeOver;
  uint8_t rangeOver;
  uint8_t scrollLatch;         // previous byte written to any BG scroll register
  uint8_t hscrollLowLatch;     // horizontal-scroll low-bits latch
  uint8_t mosaicStart;         // 1 at line 0, 0 after a MOSAIC write
  uint8_t m7Latch;             // previous byte written to a Mode-7 register
  uint8_t interlaceField;      // toggled at every line 0
  uint8_t overscanLatch;
  uint8_t interlaceLatch;
  uint16_t hCounterLatch;
  uint16_t vCounterLatch;
  uint8_t hReadHigh;
  uint8_t vReadHigh;
  uint8_t countersLatched;

  // 3. Widescreen configuration.
  PpuWidescreenConfig ws;

  // 4. Widescreen sprite history.
  int16_t wsOamLastLine;  // -1 = none
  int16_t wsOamLastX[128];
  uint32_t wsOamLastKey[128];
  uint8_t wsOamSeen[16];
  uint8_t wsOamKeep[128];

  // 5. Renderer caches.
  uint8_t mosaicSizeCached;     // size + 1 the mosaic table was built for
  uint8_t brightnessCached;
  uint8_t lineHasSprites;
  uint32_t renderFlags;         // host binding (kPpuRender*)

  // 6. Line buffers, index = x + 272.
  uint16_t bgBuffers[2][kPpuLineBufferSize];  // main, sub
  uint16_t objBuffer[kPpuLineBufferSize];
  const PpuExtraObject* extraObjects;
  uint32_t extraObjectCount;
  uint16_t extraObjColor[kPpuLineBufferSize];
  uint64_t extraObjKey[kPpuLineBufferSize];
  uint16_t overlayObjBuffer[kPpuLineBufferSize];              // overlay slot 4
  uint16_t overlayScratch[kPpuOverlaySlots - 1][kPpuLineBufferSize];  // slots 0-3
  int32_t mode7StartX, mode7StartY;  // per-line Mode-7 start of the legacy path

  // 7. Host output bindings (all but the capture rectangles survive ppu_reset).
  PpuOverlayCapture overlayCapture[kPpuOverlaySlots];
  uint32_t renderPitch;        // frame buffer pitch in bytes
  uint8_t* renderBuffer;       // 32-bit pixels 0x00RRGGBB
  uint64_t renderBufferSize;   // bytes the host said the buffer holds
  uint32_t* mode7HdPixels;
  uint64_t mode7HdPitch;
  uint32_t mode7HdWidth, mode7HdHeight, mode7HdScale;
  uint32_t overlayPitch[kPpuOverlaySlots];
  uint32_t* overlayPixels[kPpuOverlaySlots];
  uint64_t overlaySize[kPpuOverlaySlots];  // bytes the host said each surface holds

  // 8. Tables and the line enhancer.
  uint8_t brightnessTable[127];
  uint8_t mosaicTable[256];
  PpuLineEnhancerFn lineEnhancer;
  void* lineEnhancerContext;

  // 9. Change counters (only grow).
  uint32_t vramChanges;
  uint32_t oamChanges;

  // 10. Memories, back to back: the snapshot moves them as one block.
  uint16_t cgram[256];
  uint16_t oam[256];      // sprite n at words 2n and 2n + 1
  uint8_t highOam[32];
  uint16_t vram[0x8000];
};

// The OAM latch, the sprite history: the PPU's share of the rollback
// execution record. 920 bytes, a stream layout.
typedef struct PpuRbResidue {
  uint8_t oamAddress;
  uint8_t oamInHigh;
  uint8_t oamSecondByte;
  uint8_t oamLatch;
  int16_t lastLine;
  int16_t lastX[128];
  uint8_t reserved262[2];
  uint32_t lastKey[128];
  uint8_t seen[16];
  uint8_t keep[128];
} PpuRbResidue;

// ---------------------------------------------------------------------------
// Globals.

extern Ppu* g_ppu;                        // the machine's Ppu, for the draw path
extern uint8_t g_snes_ppu_dbg_layer_mask; // debug layer mask (bits 0-3 BG, 4 sprites), 255
extern uint8_t g_ppu_wlog_src;            // write-log source: 0 CPU, 1 DMA, 2 HDMA, 3 replay
// Non-zero (a debugging host's choice): the game's drawing shows the live OAM
// and CGRAM instead of the copies latched at the start of the frame.
extern int g_ppu_scanout_latch_bypass;

enum { kPpuWlogCpu = 0, kPpuWlogDma = 1, kPpuWlogHdma = 2, kPpuWlogReplay = 3 };

typedef void (*PpuVramWriteLogHook)(uint16_t byte_address, uint8_t value);

// ---------------------------------------------------------------------------
// Object, registers and memories.

Ppu* ppu_init(void);
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
uint8_t ppu_read(Ppu* ppu, uint8_t adr);
void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val);
uint16_t ppu_getVramRemap(uint16_t adr, uint8_t mode);
void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook);
void ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
// The "PPU0" snapshot part. A load whose tag or size word is wrong fails the
// stream and leaves the Ppu unchanged.
void ppu_saveload(Ppu* ppu, SaveLoadInfo* sli);
void PpuResetWidescreenOamHistory(Ppu* ppu);
void ppu_rb_residue_get(const Ppu* ppu, PpuRbResidue* residue);
void ppu_rb_residue_set(Ppu* ppu, const PpuRbResidue* residue);

// ---------------------------------------------------------------------------
// Raster recorder.

enum { kPpuRasterFieldEntries = 4096, kPpuRasterBoundaryLine = 225 };

void ppu_rasterBegin(Ppu* ppu);
void ppu_rasterFieldBoundary(void);
void ppu_rasterRecord(uint16_t reg, int line, uint8_t value);
void ppu_rasterReset(void);
void ppu_rasterRenderBegin(Ppu* ppu);
void ppu_rasterApplyLine(Ppu* ppu, int line);
bool ppu_rasterTakeHdmaen(uint8_t* out);
void ppu_rasterRenderEnd(Ppu* ppu);
// Line code of a beam line: (line - 225) mod 262.
uint16_t ppu_rasterLineCode(int line);
// JSON text of the recorder's state; returns the characters written (the text
// is always NUL-terminated when size > 0).
int ppu_rasterDebugDump(char* buffer, size_t size);

// ---------------------------------------------------------------------------
// Register write log.

enum { kPpuWlogCapacity = 131072 };

typedef struct PpuWlogEntry {
  uint32_t frame;
  int16_t line;
  uint16_t reg;
  uint8_t value;
  uint8_t source;
} PpuWlogEntry;

void ppu_wlog_note_reg(uint16_t reg, uint8_t value);
void ppu_wlog_position(uint32_t* out_frame, int* out_line);
// Set by the line renderer: writes from now on carry this line while the frame
// counter equals frame.
void ppu_wlog_set_line(int line, uint32_t frame);
int ppu_wlog_collect(uint32_t frame, PpuWlogEntry* items, int capacity, int* out_truncated);
// Empties the log (for tests and the state-dump tool's fresh start).
void ppu_wlog_clear(void);

// ---------------------------------------------------------------------------
// Widescreen configuration.

// Binds the frame buffer (size bytes, rows pitch bytes apart) and the render
// flags. Refuses (false, frame buffer unbound) a buffer that is not 4-byte
// aligned or whose pitch cannot hold a row of 256 + 2E pixels or that holds
// less than one row; rows past the end of a shorter buffer are clipped
// (PpuFrameRow gives null for them). A null buffer unbinds; true.
bool PpuBeginDrawing(Ppu* ppu, void* frame_buffer, size_t size, uint32_t pitch, uint32_t render_flags);
// Row `row` (0-223) of the bound frame buffer when a whole row of 256 + 2E
// pixels fits in the buffer the host bound; else null.
uint32_t* PpuFrameRow(Ppu* ppu, int row);
// Row `row` of overlay surface `slot` when the whole pitch of it lies inside
// the bound surface; else null.
uint32_t* PpuOverlayRow(Ppu* ppu, int slot, int row);

void PpuSetExtraSpace(Ppu* ppu, int n);
void PpuSetExtraSpaceCentered(Ppu* ppu, int n);
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int edge);
int PpuWsExtraOverride(void);
// The parse rule of CORVANE_WS_EXTRA (exposed for tests): -1 for null, empty,
// unparsable or below -1; capped at 272.
int PpuWsParseExtraOverride(const char* text);
// The parse rule of CORVANE_LAYER_MASK: false for null or empty.
bool PpuParseLayerMask(const char* text, uint8_t* out_mask);

void PpuSetWidescreenHudSplit(Ppu* ppu, int lines, int split_left, int split_right);
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on);
void PpuSetWsHudOamBand(Ppu* ppu, int sprite_line, int split_left, int split_right);
void PpuSetWsHudOamShift(Ppu* ppu, int n);
void PpuSetWsHudOamShiftRange(Ppu* ppu, int start, int length);
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int start, int length);
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* hints16);
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* hints16);
void PpuSetWidescreenBg3Widen(Ppu* ppu, int line);

void PpuSetWidescreenLayerMask(Ppu* ppu, int bits);
void PpuSetWidescreenLayerClamp(Ppu* ppu, int bits);
void PpuSetWidescreenLayerMirror(Ppu* ppu, int bits);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, int bits);

void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int top, int bottom);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int top, int bottom);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int top, int bottom);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, int left, int right);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, int left, int right);
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int top, int bottom, int lo, int hi);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom, int lo, int hi);
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int top, int bottom, uint16_t lo, uint16_t hi);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom, uint16_t lo,
                                              uint16_t hi);
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int top, int bottom, const PpuElasticSegment* segments,
                                      int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom,
                                          const PpuElasticSegment* segments, int count);
bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int top, int bottom, uint16_t c0,
                                               uint16_t c1, uint16_t c2, uint16_t c3);

void PpuSetWidescreenWindowExpansion(Ppu* ppu, int layers, int mode);

bool PpuBindOverlaySurface(Ppu* ppu, int slot, void* pixels, size_t size, uint32_t pitch);
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int cut_out);
bool PpuSetOverlayOamRange(Ppu* ppu, int start, int count);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);

bool PpuBindMode7HdSurface(Ppu* ppu, void* pixels, size_t size, uint64_t pitch, uint32_t width, uint32_t height,
                           uint32_t scale);

void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn callback, void* context);
void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, int count);
bool PpuComposeExtraObjects(const PpuExtraObject* objects, int count, int row, int x0, int limit, int first_sprite,
                            uint16_t* code_buffer, uint16_t* colour_buffer, uint64_t* key_buffer);

int PpuSetMode2LayerCapture(Ppu* ppu, int layer);
uint8_t* PpuGetMode2LayerCapture(Ppu* ppu);
uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu);

// ---------------------------------------------------------------------------
// The line renderer: line 1-224 becomes frame-buffer row line - 1; line 0 does
// the start-of-frame work (mosaic table, interlace field, sprite flags).

void ppu_runLine(Ppu* ppu, int line);

#ifdef __cplusplus
}  // extern "C"
#endif
