// The game's widescreen display policy: how wide the frame of a play session
// is, which margin policy each background layer gets before every frame (the
// arena's world extends into the margins, every other screen stays a centred
// 256-column picture with black margins), and the presentation settings with
// the output viewport and the window's base width. Main thread only.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;

// Margin per side of the current session, (frame width - 256) / 2.
extern uint16_t g_ws_extra;
// The current session's frame is wider than 256 columns.
extern bool g_ws_active;

// The widescreen plug-in's switch; it takes effect at the next BeginSession.
void KeshDisplay_SetWidescreenEnabled(bool on);
bool KeshDisplay_IsWidescreenEnabled(void);
bool KeshDisplay_IsWidescreenActive(void);
// Pins the margin of the next session to what a netplay match agreed; a
// negative value clears the pin.
void KeshDisplay_SetNetplayWsExtra(int ws_extra);
// The frame width a session would use (256..800).
int KeshDisplay_ComputeFrameWidth(bool widescreen_wanted);
// Starts a play session's picture on a frame buffer of buffer_bytes bytes
// (0 = not stated) with the picture processor's render flags, and prepares
// the first frame.
void KeshDisplay_BeginSession(uint32_t* pixels, size_t buffer_bytes, int render_flags);
int KeshDisplay_GetCurrentFrameWidth(void);
// Before every frame is drawn: binds the frame buffer and applies the
// per-screen margin policy.
void KeshDisplay_PreparePpuFrame(void);
// 1 while the arena ("World") shows, 0 for every other screen ("Bounded").
int KeshDisplay_ResolveScreen(void);

// Presentation: pixel aspect 0 (7/6, 4:3 picture), 1 (square pixels), 2 (7/8);
// other values become 0.
void KeshDisplay_SetPresentation(int aspect, bool ignore_aspect, bool integer_scale);
int KeshDisplay_GetAspect(void);
bool KeshDisplay_GetIgnoreAspect(void);
bool KeshDisplay_GetIntegerScale(void);

typedef struct KeshRect {
  int32_t x, y, w, h;
} KeshRect;
// Where a frame goes in the renderer's output.
void KeshDisplay_ComputeViewport(int frame_width, int frame_height, int output_width, int output_height,
                                 KeshRect* out);
// The window width that shows the frame at the current aspect at that height.
int KeshDisplay_GetWindowBaseWidth(int frame_width, int window_height);

// The HUD's elastic split bands on BG1 (x in the console picture's 256
// columns, lines [first, end)).
typedef struct KeshHudBand {
  int slot;
  int first_line, end_line;
  uint16_t x1, x2, x3, x4;
  const char* name;
} KeshHudBand;
enum { kKeshHudBandCount = 5 };
extern const KeshHudBand kBands[kKeshHudBandCount];

// ---- For tests: back to the power-on state with every switch unread, a
// stand-in for the picture processor's elastic split call (null restores the
// real one), and a margin in place of CORVANE_WS_EXTRA (-2 restores the
// picture processor's own reading).
void KeshDisplay_ResetForTests(void);
typedef bool (*KeshElasticSplitFn)(Ppu* ppu, int slot, int layer, int top, int bottom, uint16_t x1, uint16_t x2,
                                   uint16_t x3, uint16_t x4);
void KeshDisplay_SetElasticSplitForTests(KeshElasticSplitFn fn);
void KeshDisplay_SetExtraOverrideForTests(int margin);

#ifdef __cplusplus
}
#endif
