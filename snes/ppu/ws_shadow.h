// The widescreen tile shadow: a world-coordinate map of tilemap entries for
// background layers 0 (BG1) and 1 (BG2), 4,096 x 512 cells each. It learns
// cells from the game's own tilemap writes and from a per-frame capture of the
// visible tilemap window, and the background renderers ask it for the entry of
// every tile column outside the console's 256 columns. When nothing is known
// for a cell it folds the tilemap row by its repeat period or gives a blank
// tile. The rebuilt game's display code says where the screen is in the world
// (WsShadowSetWorld) and calls WsShadowFrame once a frame.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;

enum {
  kWsShadowLayers = 2,
  kWsShadowMapWidth = 4096,   // cells
  kWsShadowMapHeight = 512,
};

// Counters of the margin look-ups ("left" = screen x < 0, "right" = x >= 256).
typedef struct WsShadowMarginStats {
  uint64_t leftHits, leftMisses, rightHits, rightMisses;
  uint64_t prefills, prefillReplacements;
  uint64_t leftFolds, rightFolds;
  uint64_t leftBlanks, rightBlanks;
  uint64_t leftDefaults, rightDefaults;
} WsShadowMarginStats;

// ---------------------------------------------------------------------------
// Setup (a layer above 1 is ignored everywhere).

void WsShadowSetWorld(int layer, int32_t world_x, int32_t world_y);
void WsShadowSetScroll(int layer, int32_t x, int32_t y);
void WsShadowSetPeriodicFold(int layer);
// Tile 0-$FFFF; anything above clears the blank tile.
void WsShadowSetBlankTile(int layer, uint32_t tile);
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, int n);
void WsShadowSetWestKeep(int layer, int n);
void WsShadowSetEastKeep(int layer, int n);
void WsShadowSetRespectGameWrites(int layer, int frames);
void WsShadowSetRejectEastEcho(int layer, int on);
// Forgets every cell (the memory and the settings stay).
void WsShadowReset(void);
// The picture processor owning `vram` goes away: layers folding from it stop
// reading it until the next WsShadowFrame.
void WsShadowForgetVram(const uint16_t* vram);
// Once a frame, after the game's frame ran.
void WsShadowFrame(Ppu* ppu);

// ---------------------------------------------------------------------------
// Cell edits.

// Called after every VRAM data write with the word address and the word's new
// value.
void WsShadowOnVramWrite(uint16_t word_address, uint16_t value);
void WsShadowPrefillTile(int layer, int x, int y, uint16_t value);
void WsShadowForceTile(int layer, int x, int y, uint16_t value);
void WsShadowForceWestViewportTile(int layer, int x, int y, uint16_t value);
void WsShadowPrefillWestViewportTile(int layer, int x, int y, uint16_t value);
void WsShadowInvalidateTile(int layer, int x, int y);

// ---------------------------------------------------------------------------
// Queries.

// The tilemap entry for the tile column at screen x (background row by,
// background scroll column bx), given the entry the console's own tilemap
// holds at word `address`: that default for columns on screen, a world-map
// entry in the margins.
uint16_t WsShadowTile(int layer, int x, int by, int bx, uint16_t address, uint16_t default_entry);
bool WsShadowLookupWorldTile(int layer, int x, int y, uint16_t* out);
// 0 invalid, 1 game-written, 2 prefilled; the value when out is not null.
int WsShadowDebugCell(int layer, int x, int y, uint16_t* out);
// Layer 0 (BG1) or 1 (BG2) has a world map the renderers may ask.
bool WsShadowLayerActive(int layer);
int32_t WsShadowWorldX(int layer);
int32_t WsShadowWorldY(int layer);
int32_t WsShadowScrollX(int layer);
int32_t WsShadowScrollY(int layer);
int32_t WsShadowPresentWorldY(int layer);
void WsShadowGetMarginStats(int layer, WsShadowMarginStats* out);

// Kept for callers of an older interface; they do nothing.
void WsShadowExtendEdges(int layer);
void WsShadowExtendSolidEdges(int layer);
void WsShadowContinueSeam(int layer);

#ifdef __cplusplus
}
#endif
