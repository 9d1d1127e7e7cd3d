// The game's widescreen display policy (see kesh_display.h).
#include "game/kesh/kesh_display.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "snes/ppu/ppu.h"

extern "C" {
// Turns the stored switches, the netplay pin and the environment into one frame width, then steers
// the picture processor from it frame by frame. BeginSession fixes the width, margin and active
// flag and must run before the per-frame step, which returns at once while no pixel buffer is
// bound. That step reads the BG1 registers to choose between open and black margins, then sets the
// layers one by one. Apart from the two globals here, everything is kept in one static State,
// shared by the session, the frame policy and the presentation settings. The viewport and window
// sizes are plain arithmetic on that state and the arguments.
uint16_t g_ws_extra = 0;
bool g_ws_active = false;

const KeshHudBand kBands[kKeshHudBandCount] = {
    {0, 24, 32, 88, 112, 144, 168, "row58 names + TIME label"},
    {1, 32, 40, 8, 120, 136, 248, "row59 health gauges"},
    {2, 40, 48, 24, 120, 136, 232, "row60 boost gauges"},
    {3, 48, 72, 87, 88, 168, 169, "rows61-63 counters + win markers"},
    {4, 72, 73, 0, 0, 0, 0, "line72 transitional"},
};
}

namespace {

constexpr int kRows = 224;
constexpr int kDefaultFrameWidth = 342;  // a margin of 43 per side
constexpr int kMaxFrameWidth = 800;
// The arena's BG1 tilemap register value, and the BG2 one of its backdrop.
constexpr uint8_t kArenaBg1Sc = 0x6B;
constexpr uint8_t kArenaBg2Sc = 0x7A;
constexpr int kBg1 = 0, kBg2 = 1;
// The HUD rows are centred and clamped on these lines when the elastic bands
// cannot be used, and on 22-23 always (the row above the names).
constexpr int kHudClampFirst = 22, kHudClampEnd = 24, kHudFallbackEnd = 73;

struct Aspect {
  int num, den;
};
// Indexed by the stored aspect setting. With 7/6, a 256-column picture counts as about 298.7 wide,
// which against 224 rows gives 4:3.
constexpr Aspect kAspects[3] = {{7, 6}, {1, 1}, {7, 8}};

enum Bg2Mode { kBg2Wrap = 0, kBg2Mirror = 1, kBg2Clamp = 2 };

struct State {
  bool widescreen_enabled = false;
  int net_ws_extra = -1;
  int frame_width = 256;
  uint32_t* render_pixels = nullptr;
  uint64_t buffer_bytes = 0;  // 0 = not stated
  int base_render_flags = 0;
  int aspect = 0;
  bool ignore_aspect = false;
  bool integer_scale = false;
  // Environment switches: -1 until read.
  int ws_bg = -1, ws_bg1_mirror = -1, ws_hud = -1, ws_bg3 = -1, ws_bg2_mode = -1;
  // Screen log memory.
  int last_kind = -1;
  // These are compared with values that are never negative, so -1 guarantees that the first
  // resolved screen is logged.
  int last_mode = -1, last_sub = -1, last_bg1sc = -1, last_bg1chr = -1;
  bool hud_refusal_logged = false;
  // -2 means no override. It cannot be -1, because a negative margin is itself a usable answer: it
  // tells the width calculation to look further.
  int override_for_tests = -2;
  KeshElasticSplitFn elastic = nullptr;
};
State s;

int extra_override() { return s.override_for_tests != -2 ? s.override_for_tests : PpuWsExtraOverride(); }

// Unset or empty: on; otherwise on when the integer reading is non-zero.
int read_switch(int* cache, const char* name, const char* what) {
  if (*cache >= 0) return *cache;
  const char* v = getenv(name);
  *cache = (!v || !*v) ? 1 : (atoi(v) != 0 ? 1 : 0);
  if (*cache == 0 && what) fprintf(stderr, "[ws] %s=0 - %s disabled\n", name, what);
  return *cache;
}

int ws_bg_enabled() {
  if (s.ws_bg < 0) {
    // The null description keeps read_switch silent, so only the message below is printed. It
    // appears once, because later calls find the cached value.
    read_switch(&s.ws_bg, "CORVANE_WS_BG", nullptr);
    if (s.ws_bg == 0) fprintf(stderr, "[ws] CORVANE_WS_BG=0 — background/layer policy disabled\n");
  }
  return s.ws_bg;
}

int bg2_mode() {
  if (s.ws_bg2_mode >= 0) return s.ws_bg2_mode;
  const char* v = getenv("CORVANE_WS_BG2_MODE");
  // Wrap is cached before the value is parsed, so an unknown word keeps it and is reported only
  // once.
  s.ws_bg2_mode = kBg2Wrap;
  if (!v || !*v || strcasecmp(v, "wrap") == 0) return s.ws_bg2_mode;
  if (strcasecmp(v, "mirror") == 0) {
    s.ws_bg2_mode = kBg2Mirror;
    fprintf(stderr, "[ws] BG2 margin mode = %s\n", "mirror");
  } else if (strcasecmp(v, "clamp") == 0) {
    s.ws_bg2_mode = kBg2Clamp;
    fprintf(stderr, "[ws] BG2 margin mode = %s\n", "clamp");
  } else {
    fprintf(stderr, "[ws] CORVANE_WS_BG2_MODE=%s not recognised - using wrap\n", v);
  }
  return s.ws_bg2_mode;
}

bool elastic_split(Ppu* ppu, int slot, int layer, int top, int bottom, uint16_t x1, uint16_t x2, uint16_t x3,
                   uint16_t x4) {
  if (s.elastic) return s.elastic(ppu, slot, layer, top, bottom, x1, x2, x3, x4);
  return PpuSetWidescreenLayerElasticSplitBandSlot(ppu, slot, layer, top, bottom, x1, x2, x3, x4);
}

// The HUD rows of the arena reach the screen edges through the elastic bands;
// when the picture processor refuses one, the whole HUD stays centred.
void apply_hud_policy(Ppu* ppu) {
  PpuSetWidescreenLayerClampBand(ppu, kBg1, kHudClampFirst, kHudClampEnd);
  for (const KeshHudBand& b : kBands) {
    if (elastic_split(ppu, b.slot, kBg1, b.first_line, b.end_line, b.x1, b.x2, b.x3, b.x4)) continue;
    // The bands are tried again on each arena frame, so without this flag a steady refusal would
    // fill the log.
    if (!s.hud_refusal_logged) {
      s.hud_refusal_logged = true;
      fprintf(stderr, "[ws] HUD elastic band %d (%s) refused by the PPU - falling back to the centred clamp\n", b.slot,
              b.name);
    }
    // Bands accepted earlier in the loop must not stay in force beside the clamp, so every slot is
    // given an empty line range first. Otherwise part of the HUD could be stretched while the rest
    // is centred.
    for (const KeshHudBand& z : kBands) elastic_split(ppu, z.slot, kBg1, 0, 0, 0, 0, 0, 0);
    PpuSetWidescreenLayerClampBand(ppu, kBg1, kHudClampFirst, kHudFallbackEnd);
    return;
  }
}

uint16_t wram16(uint32_t offset) {
  if (!g_ram) return 0;
  // Low byte first: bytes 34 12 read as 0x1234.
  return (uint16_t)(g_ram[offset] | g_ram[offset + 1] << 8);
}

// Black margins on every row of the bound buffer, so a centred screen after an
// arena frame shows no stale world pixels.
void clear_margins() {
  const int width = s.frame_width, m = g_ws_extra;
  if (!s.render_pixels || m <= 0 || width <= 256) return;
  for (int row = 0; row < kRows; row++) {
    const uint64_t row_end = ((uint64_t)row + 1) * (uint64_t)width * 4u;
    // Later rows end even further on, so the first row that does not fit ends the loop. A size of
    // 0 means the caller stated none, and all 224 rows are cleared.
    if (s.buffer_bytes && row_end > s.buffer_bytes) break;
    uint32_t* p = s.render_pixels + (size_t)row * (size_t)width;
    memset(p, 0, (size_t)m * 4);
    // At width 342 and margin 43, the two calls clear columns 0 to 42 and 299 to 341, leaving the
    // 256 picture columns between them untouched.
    memset(p + 256 + m, 0, (size_t)(width - 256 - m) * 4);
  }
}

}  // namespace

extern "C" {

void KeshDisplay_SetWidescreenEnabled(bool on) { s.widescreen_enabled = on; }
bool KeshDisplay_IsWidescreenEnabled(void) { return s.widescreen_enabled; }
bool KeshDisplay_IsWidescreenActive(void) { return g_ws_active; }

void KeshDisplay_SetNetplayWsExtra(int ws_extra) {
  if (ws_extra < 0) {
    s.net_ws_extra = -1;
    return;
  }
  s.net_ws_extra = ws_extra;
  fprintf(stderr, "[ws] netplay pinned the margin at ws_extra=%d (the window's own aspect is not used this session)\n",
          ws_extra);
}

int KeshDisplay_ComputeFrameWidth(bool widescreen_wanted) {
  if (!widescreen_wanted) return 256;
  int m = extra_override();
  // The override wins over the netplay pin, and the default width is used only when both are
  // negative. A margin of 0 is a real answer: it gives 256 columns, so the session is not
  // widescreen even though it was wanted.
  if (m < 0) m = s.net_ws_extra;
  if (m < 0) return kDefaultFrameWidth;
  // The product is formed in 64 bits so that a huge margin cannot overflow before it is capped. A
  // margin of 271 gives 798 columns; 272 and above give 800.
  if (2LL * m >= kMaxFrameWidth - 256) return kMaxFrameWidth;
  return 256 + 2 * m;
}

void KeshDisplay_BeginSession(uint32_t* pixels, size_t buffer_bytes, int render_flags) {
  int width = KeshDisplay_ComputeFrameWidth(s.widescreen_enabled);
  s.render_pixels = pixels;
  s.buffer_bytes = buffer_bytes;
  s.base_render_flags = render_flags;
  // A width of 342 needs 342 * 224 * 4 = 306432 bytes. With a smaller stated size the session
  // continues at 256 columns and widescreen ends up off.
  if (buffer_bytes != 0 && (uint64_t)buffer_bytes < (uint64_t)width * kRows * 4u) {
    fprintf(stderr, "[ws] frame buffer too small for width %d — falling back to 256\n", width);
    width = 256;
  }
  s.frame_width = width;
  // The width is 256 plus an even number, so the halving is exact. Both globals must be set before
  // the first frame is prepared below, which reads them.
  g_ws_extra = (uint16_t)((width - 256) / 2);
  g_ws_active = width != 256;
  fprintf(stderr, "[ws] widescreen %s — frame %dx%d (margin %d/side)\n", g_ws_active ? "on" : "off", width, kRows,
          (int)g_ws_extra);
  KeshDisplay_PreparePpuFrame();
}

int KeshDisplay_GetCurrentFrameWidth(void) { return s.frame_width > 0 ? s.frame_width : 256; }

int KeshDisplay_ResolveScreen(void) {
  Ppu* ppu = g_ppu;
  const int bg1sc = ppu ? ppu->regs.bgsc[0] : 0xFF;
  const int bg1chr = ppu ? (ppu->regs.bg12nba & 0x0F) : 0xFF;
  // Both registers must match. Without a picture processor they read as 0xFF, which matches
  // neither, so the screen counts as bounded.
  const int kind = (bg1sc == kArenaBg1Sc && bg1chr == 0) ? 1 : 0;
  const int mode = wram16(0x1000), sub = wram16(0x1004);
  // Mode and sub only feed the log and have no say in the result. Logging on change keeps this
  // per-frame call from printing every time.
  if (kind != s.last_kind || mode != s.last_mode || sub != s.last_sub || bg1sc != s.last_bg1sc ||
      bg1chr != s.last_bg1chr) {
    s.last_kind = kind;
    s.last_mode = mode;
    s.last_sub = sub;
    s.last_bg1sc = bg1sc;
    s.last_bg1chr = bg1chr;
    fprintf(stderr, "[ws] screen=%s frame=%d mode=%04x sub=%04x bg1sc=%02x bg1chr=%x%s\n", kind ? "World" : "Bounded",
            (int)snes_frame_counter, mode, sub, bg1sc, bg1chr,
            (!kind && bg1sc == kArenaBg1Sc) ? "  <-- arena map, but BG1 char base is not 0" : "");
  }
  return kind;
}

void KeshDisplay_PreparePpuFrame(void) {
  Ppu* ppu = g_ppu;
  if (!ppu || !s.render_pixels) return;
  const int width = KeshDisplay_GetCurrentFrameWidth();
  // The picture processor refuses a pitch narrower than its own rows, so its
  // margin must be this session's before the buffer is bound (a machine kept
  // from a wider session would otherwise never be bound again).
  if (ppu->ws.extraSpace != g_ws_extra) PpuSetExtraSpaceCentered(ppu, g_ws_extra);
  const uint64_t size = s.buffer_bytes ? s.buffer_bytes : (uint64_t)width * kRows * 4u;
  // Bit 0 is added to the caller's flags only while the frame is wider than 256.
  const uint32_t flags = (uint32_t)s.base_render_flags | (g_ws_active ? 1u : 0u);
  PpuBeginDrawing(ppu, s.render_pixels, (size_t)size, (uint32_t)width * 4u, flags);
  if (!g_ws_active) return;
  if (!ws_bg_enabled()) {
    // Without the game's layer policy the margins show what the picture
    // processor draws there by itself; nobody else would open them.
    if (ppu->ws.extraLeft != g_ws_extra || ppu->ws.extraRight != g_ws_extra) PpuSetExtraSpace(ppu, g_ws_extra);
    return;
  }

  if (!KeshDisplay_ResolveScreen()) {
    PpuSetExtraSpaceCentered(ppu, g_ws_extra);
    // The mask has one bit per layer, with BG1 in bit 0, so 0x0F clamps all four.
    PpuSetWidescreenLayerClamp(ppu, 0x0F);
    clear_margins();
    return;
  }
  PpuSetExtraSpace(ppu, g_ws_extra);
  if (read_switch(&s.ws_bg1_mirror, "CORVANE_WS_BG1_MIRROR", "BG1 world-mirror margins"))
    PpuSetWidescreenLayerWorldMirrorBand(ppu, kBg1, 0, 225, 64, 448);
  if (read_switch(&s.ws_hud, "CORVANE_WS_HUD", "HUD anchoring (falls back to a centred clamp)"))
    apply_hud_policy(ppu);
  else
    PpuSetWidescreenLayerClampBand(ppu, kBg1, kHudClampFirst, kHudFallbackEnd);

  // BG2 stays clamped unless its tilemap register holds the arena backdrop's value. With that
  // value, wrap mode neither clamps nor mirrors it, and mirror mode gets its own band.
  bool bg2_clamped = true;
  if (ppu->regs.bgsc[1] == kArenaBg2Sc) {
    const int mode = bg2_mode();
    bg2_clamped = mode == kBg2Clamp;
    if (mode == kBg2Mirror) PpuSetWidescreenLayerWorldMirrorBand(ppu, kBg2, 0, 225, 0, 256);
  }
  const bool bg3 = read_switch(&s.ws_bg3, "CORVANE_WS_BG3", "BG3 clamp policy") != 0;
  // BG1 is left out of this mask because its bands were set above, and a whole-layer clamp would
  // work against them.
  const int mask = (bg2_clamped ? 0x02 : 0) | (bg3 ? 0x04 : 0);
  if (mask) PpuSetWidescreenLayerClamp(ppu, mask);
}

void KeshDisplay_SetPresentation(int aspect, bool ignore_aspect, bool integer_scale) {
  s.aspect = (aspect >= 0 && aspect <= 2) ? aspect : 0;
  s.ignore_aspect = ignore_aspect;
  s.integer_scale = integer_scale;
}
int KeshDisplay_GetAspect(void) { return s.aspect; }
bool KeshDisplay_GetIgnoreAspect(void) { return s.ignore_aspect; }
bool KeshDisplay_GetIntegerScale(void) { return s.integer_scale; }

void KeshDisplay_ComputeViewport(int frame_width, int frame_height, int output_width, int output_height,
                                 KeshRect* out) {
  if (!out) return;
  out->x = 0;
  out->y = 0;
  // The whole output is the starting answer and stays so when a size is unusable or the aspect is
  // ignored. A size of zero or less becomes 1, so the rectangle is never empty here.
  out->w = output_width > 0 ? output_width : 1;
  out->h = output_height > 0 ? output_height : 1;
  if (frame_width <= 0 || frame_height <= 0 || output_width <= 0 || output_height <= 0 || s.ignore_aspect) return;
  const Aspect a = kAspects[s.aspect >= 0 && s.aspect <= 2 ? s.aspect : 0];
  const double dw = (double)frame_width * a.num / a.den;
  double scale = fmin((double)output_width / dw, (double)output_height / frame_height);
  // Scales below 1 are left fractional, since floor would make them 0 and the picture would
  // vanish.
  if (s.integer_scale && scale >= 1.0) scale = floor(scale);
  int w = (int)(dw * scale + 0.5), h = (int)(frame_height * scale + 0.5);
  if (!s.integer_scale) {
    // Within one scaled source pixel of the output: fill it.
    const int snap_w = (output_width + frame_width - 1) / frame_width;
    const int snap_h = (output_height + frame_height - 1) / frame_height;
    if (output_width - w > 0 && output_width - w <= snap_w) w = output_width;
    if (output_height - h > 0 && output_height - h <= snap_h) h = output_height;
  }
  out->w = w;
  out->h = h;
  out->x = (output_width - w) / 2;
  out->y = (output_height - h) / 2;
}

int KeshDisplay_GetWindowBaseWidth(int frame_width, int window_height) {
  const int64_t h = window_height > 0 ? window_height : 224;
  const int64_t f = frame_width > 0 ? frame_width : 256;
  const Aspect a = kAspects[s.aspect >= 0 && s.aspect <= 2 ? s.aspect : 0];
  // Adding half the divisor rounds to the nearest column: 256 columns at height 224 and 7/6 come
  // to 298.67, returned as 299. The 64-bit operands keep the products from overflowing an int.
  return (int)((h * f * a.num + (int64_t)a.den * 112) / ((int64_t)a.den * 224));
}

void KeshDisplay_ResetForTests(void) {
  s = State();
  g_ws_extra = 0;
  g_ws_active = false;
}

void KeshDisplay_SetElasticSplitForTests(KeshElasticSplitFn fn) { s.elastic = fn; }
void KeshDisplay_SetExtraOverrideForTests(int margin) { s.override_for_tests = margin; }

}  // extern "C"
