// The on-screen display (see osd.h).
#include "game/osd.h"

#include <SDL3/SDL.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "game/overlay_painter.h"

namespace {

// Turns frame ticks, status flags, messages and volume changes into two small ARGB images and
// draws them through SDL. The setters only change the shared state `s` and mark what is stale; the
// pixels are painted when an image is next asked for. Expiry works the same way: no timer runs,
// the image and needs_present calls compare the clock and drop what is over. needs_clear then
// remembers that the screen may still show it, until a draw or snes_osd_present_done clears the
// flag.
constexpr int kFpsSamples = 64;
constexpr int kTextMax = 63;  // characters of the status line and the message
constexpr int kImageMaxChars = 64;
constexpr uint32_t kImageBackground = 0xFF202020u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Rows are counted in font pixels, each drawn 2 output pixels high: row 2 covers y 4 to 19 and row
// 11 covers y 22 to 37, which fits the 42-pixel image of two lines.
constexpr int kStatusRow = 2, kMessageRowBelowStatus = 11;

struct Osd {
  bool fps_visible = false;
  float fps_history[kFpsSamples] = {};
  int fps_pos = 0;
  bool fps_filled = false;
  // Sum of all 64 slots divided by 64, empty slots counting as 0; snes_osd_fps corrects for a ring
  // that is not full yet.
  float fps_average = 0;
  uint64_t fps_last_tick = 0;  // 0 = none
  bool turbo = false;
  bool paused = false;
  char status[kTextMax + 1] = {};
  bool status_active = false;
  char msg[kTextMax + 1] = {};
  uint64_t expire_ms = 0;
  bool msg_active = false;
  bool needs_clear = false;
  bool img_current = false;  // img matches the texts
  uint32_t img[kSnesOsdImageMaxWidth * kSnesOsdImageMaxHeight] = {};
  int img_w = 0, img_h = 0;
  SDL_Texture* tex = nullptr;
  int tw = 0, th = 0;
  SDL_Renderer* ren = nullptr;
  // -1 lies outside the clamped 0 to 100, so the first snes_osd_note_volume differs from it and
  // causes the bar to be painted.
  int vol_percent = -1;
  bool vol_dirty = false;
  bool vol_active = false;
  uint64_t vol_expire_ms = 0;
  uint32_t vol_img[kSnesOsdVolumeWidth * kSnesOsdVolumeHeight] = {};
  SDL_Texture* vol_tex = nullptr;
  SDL_Renderer* vol_ren = nullptr;
};

Osd s;

uint64_t sdl_ticks() { return SDL_GetTicks(); }
uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t (*s_ticks_ms)(void) = sdl_ticks;
uint64_t (*s_counter)(void) = sdl_counter;
uint64_t s_frequency = 0;  // 0 = ask SDL

// The frequency has to match the counter in use: SDL's own for SDL's counter, else the value given
// with the replacement. With a replacement and frequency 0, snes_osd_note_frame takes no samples.
uint64_t frequency() { return s_counter == sdl_counter ? SDL_GetPerformanceFrequency() : s_frequency; }

void clear_history() {
  memset(s.fps_history, 0, sizeof s.fps_history);
  s.fps_pos = 0;
  s.fps_filled = false;
  s.fps_average = 0;
  s.fps_last_tick = 0;
}

// Composes the status line from the flags and the rate, and leaves the image alone when the text
// is unchanged. That keeps the call from snes_osd_note_frame cheap: 59.8 and 60.3 both round to
// "60 FPS" and cost no repaint.
void rebuild_status() {
  char text[kTextMax + 1];
  const int fps = (int)(snes_osd_fps() + 0.5f);
  if (s.fps_visible && s.turbo) snprintf(text, sizeof text, "%d FPS  TURBO", fps);
  else if (s.fps_visible) snprintf(text, sizeof text, "%d FPS", fps);
  else if (s.turbo) snprintf(text, sizeof text, "TURBO");
  else text[0] = 0;
  if (s.paused) {
    const size_t n = strlen(text);
    snprintf(text + n, sizeof text - n, "%sPAUSED", n ? "  " : "");
  }
  if (strcmp(text, s.status) == 0) return;
  const bool was_shown = s.status_active;
  memcpy(s.status, text, sizeof text);
  s.status_active = text[0] != 0;
  if (was_shown && !s.status_active) s.needs_clear = true;
  s.img_current = false;
}

void drop_expired_message() {
  if (!s.msg_active || s_ticks_ms() < s.expire_ms) return;
  s.msg[0] = 0;
  s.msg_active = false;
  s.needs_clear = true;
  s.img_current = false;
}

// Hides the bar once its time is over; true while it shows.
bool volume_shown() {
  if (!s.vol_active) return false;
  if (s_ticks_ms() < s.vol_expire_ms) return true;
  s.vol_active = false;
  s.needs_clear = true;
  return false;
}

// Glyph pixel (c, g) of character i as a white 2x2 block at
// (16i + 4 + 2c, 2(row + g)).
void draw_line(const char* text, int row) {
  const int len = (int)strlen(text);
  for (int i = 0; i < len && i < kImageMaxChars; i++) {
    // The cast keeps bytes above 127 from turning negative where char is signed. A byte outside
    // printable ASCII becomes '?', so a two-byte UTF-8 character shows as two of them.
    int code = (unsigned char)text[i];
    if (code < 32 || code > 126) code = '?';
    const uint8_t* glyph = FONT8X8 + (code - 32) * 8;
    for (int g = 0; g < 8; g++)
      for (int c = 0; c < 8; c++)
        if (glyph[g] & (1u << c))
          snes_ovl_fill_rect(s.img, s.img_w, s.img_h, 16 * i + 4 + 2 * c, 2 * (row + g), 2, 2, kWhite);
  }
}

// Sizes the image to the longest line and repaints all of it. "60 FPS" alone gives 16 * 6 + 8 =
// 104 by 18 + 6 = 24 pixels. Rows are packed at img_w, so the size has to be set before the
// background and the glyphs are written.
void render_image() {
  const int lines = (s.msg_active ? 1 : 0) + (s.status_active ? 1 : 0);
  int longest = 0;
  if (s.status_active) longest = (int)strlen(s.status);
  if (s.msg_active && (int)strlen(s.msg) > longest) longest = (int)strlen(s.msg);
  if (longest > kImageMaxChars) longest = kImageMaxChars;
  s.img_w = 16 * longest + 8;
  s.img_h = 18 * lines + 6;
  for (int i = 0; i < s.img_w * s.img_h; i++) s.img[i] = kImageBackground;
  if (s.status_active) draw_line(s.status, kStatusRow);
  if (s.msg_active) draw_line(s.msg, s.status_active ? kMessageRowBelowStatus : kStatusRow);
  s.img_current = true;
}

void render_volume() {
  const int w = kSnesOsdVolumeWidth, h = kSnesOsdVolumeHeight;
  for (uint32_t& p : s.vol_img) p = 0xC0202020u;
  snes_ovl_fill_rect(s.vol_img, w, h, 22, 4, 16, 128, 0xFF505050u);
  // Rounds the percentage to 64 steps of 2 pixels, growing up from y = 132: 50 gives (3200 + 50) /
  // 100 = 32, a fill from y 68 to 131. 0 gives a height of 0, which the painter skips.
  const int d = (s.vol_percent * 64 + 50) / 100;
  snes_ovl_fill_rect(s.vol_img, w, h, 22, 132 - 2 * d, 16, 2 * d, kWhite);
  // Marks on both sides of the bar at the heights the fill reaches for 75, 50 and 25 percent.
  for (int row : {36, 68, 100}) {
    snes_ovl_fill_rect(s.vol_img, w, h, 20, row, 2, 2, 0xFFC0C0C0u);
    snes_ovl_fill_rect(s.vol_img, w, h, 38, row, 2, 2, 0xFFC0C0C0u);
  }
  char label[8];
  const int len = snprintf(label, sizeof label, "%d%%", s.vol_percent);
  // Centred on x = 30; the start is even (30 - 8 len), so no rounding is needed.
  const int x0 = 30 - 8 * len;
  // "100%" starts at x = 30 - 32 = -2 and spans 64 pixels in an image of 60; the painter clips the
  // columns outside.
  for (int i = 0; i < len; i++) {
    const uint8_t* glyph = FONT8X8 + (label[i] - 32) * 8;
    for (int g = 0; g < 8; g++)
      for (int c = 0; c < 8; c++)
        if (glyph[g] & (1u << c)) snes_ovl_fill_rect(s.vol_img, w, h, x0 + 16 * i + 2 * c, 138 + 2 * g, 2, 2, kWhite);
  }
  s.vol_dirty = false;
}

void push_slot(const char* format, int slot) {
  char text[kTextMax + 1];
  snprintf(text, sizeof text, format, slot + 1);
  snes_osd_push(text, kSnesOsdMessageMs);
}

// True while the texture exists as the one made for the renderer it was made
// for: a renderer destroyed since then took its textures with it.
bool texture_alive() { return s.tex && s.ren && SDL_GetRendererFromTexture(s.tex) == s.ren; }

// The rectangles are half-open, so boxes that merely touch do not overlap: a box at x = 8 with
// width 104 is clear of one starting at x = 112.
bool overlaps(int x, int y, int w, int h, const SDL_Rect& r) {
  return x < r.x + r.w && r.x < x + w && y < r.y + r.h && r.y < y + h;
}

// Uploads an image into a blended texture kept for the renderer (made anew for
// another renderer or size) and draws it at (x, y) in its own size.
void draw_image(SDL_Renderer* renderer, SDL_Texture** tex, SDL_Renderer** made_for, const uint32_t* pixels, int w,
                int h, int x, int y) {
  float tw = 0, th = 0;
  const bool alive = *tex && *made_for == renderer && SDL_GetRendererFromTexture(*tex) == renderer;
  if (!alive || !SDL_GetTextureSize(*tex, &tw, &th) || (int)tw != w || (int)th != h) {
    if (alive) SDL_DestroyTexture(*tex);
    *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    *made_for = *tex ? renderer : nullptr;
    if (!*tex) return;
    SDL_SetTextureBlendMode(*tex, SDL_BLENDMODE_BLEND);
  }
  SDL_UpdateTexture(*tex, nullptr, pixels, w * 4);
  const SDL_FRect dst = {(float)x, (float)y, (float)w, (float)h};
  SDL_RenderTexture(renderer, *tex, nullptr, &dst);
}

}  // namespace

extern "C" {

void snes_osd_toggle_fps(void) {
  s.fps_visible = !s.fps_visible;
  if (s.fps_visible) clear_history();
  rebuild_status();
}

void snes_osd_set_fps_visible(bool visible) {
  if (visible == s.fps_visible) return;
  s.fps_visible = visible;
  if (visible) clear_history();
  rebuild_status();
}

bool snes_osd_fps_visible(void) { return s.fps_visible; }

void snes_osd_note_frame(void) {
  const uint64_t now = s_counter();
  const uint64_t freq = frequency();
  // The first frame and a counter that did not advance give no sample, which also rules out a
  // division by zero.
  if (s.fps_last_tick != 0 && now > s.fps_last_tick && freq != 0) {
    const float sample = (float)((double)freq / (double)(now - s.fps_last_tick));
    // Replaces the oldest sample in the running mean without summing the ring again, so the old
    // value has to be subtracted before its slot is overwritten. At a 10 MHz counter, 166,667
    // ticks make a sample of about 60.
    s.fps_average += (sample - s.fps_history[s.fps_pos]) / kFpsSamples;
    s.fps_history[s.fps_pos] = sample;
    s.fps_pos = (s.fps_pos + 1) % kFpsSamples;
    if (s.fps_pos == 0) s.fps_filled = true;
    if (s.fps_visible) rebuild_status();
  }
  s.fps_last_tick = now;
}

float snes_osd_fps(void) {
  if (s.fps_filled) return s.fps_average;
  if (s.fps_pos == 0) return 0.0f;
  // Undoes the division by 64 and divides by the samples there are: three samples of 60 leave an
  // average of 2.8125, and 2.8125 * 64 / 3 = 60.
  return s.fps_average * kFpsSamples / s.fps_pos;
}

void snes_osd_set_turbo(bool on) {
  if (on == s.turbo) return;
  s.turbo = on;
  rebuild_status();
}

bool snes_osd_turbo(void) { return s.turbo; }

void snes_osd_push(const char* text, int duration_ms) {
  if (!text || !text[0]) return;
  snprintf(s.msg, sizeof s.msg, "%s", text);
  s.expire_ms = s_ticks_ms() + (uint64_t)(duration_ms > 0 ? duration_ms : kSnesOsdMessageMs);
  s.msg_active = true;
  s.img_current = false;
}

void snes_osd_push_slot_saved(int slot) { push_slot("Slot %d saved", slot); }
void snes_osd_push_slot_loaded(int slot) { push_slot("Slot %d loaded", slot); }
void snes_osd_push_slot_empty(int slot) { push_slot("Slot %d empty", slot); }

void snes_osd_note_volume(int percent) {
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  if (percent != s.vol_percent) {
    s.vol_percent = percent;
    s.vol_dirty = true;
  }
  s.vol_active = true;
  s.vol_expire_ms = s_ticks_ms() + kSnesOsdVolumeMs;
}

int snes_osd_volume_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
  const bool shown = volume_shown();
  if (shown && s.vol_dirty) render_volume();
  if (out_pixels) *out_pixels = shown ? s.vol_img : nullptr;
  if (out_width) *out_width = shown ? kSnesOsdVolumeWidth : 0;
  if (out_height) *out_height = shown ? kSnesOsdVolumeHeight : 0;
  return shown ? 1 : 0;
}

int snes_osd_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
  drop_expired_message();
  const bool shown = s.msg_active || s.status_active;
  if (shown && !s.img_current) render_image();
  if (out_pixels) *out_pixels = shown ? s.img : nullptr;
  if (out_width) *out_width = shown ? s.img_w : 0;
  if (out_height) *out_height = shown ? s.img_h : 0;
  return shown ? 1 : 0;
}

// The expiry checks come before needs_clear is read, so when the last item has just run out, this
// same call already asks for the present that removes it.
int snes_osd_needs_present(void) {
  drop_expired_message();
  if (s.msg_active || s.status_active) return 1;
  if (volume_shown()) return 1;
  return s.needs_clear ? 1 : 0;
}

void snes_osd_present_done(void) { s.needs_clear = false; }

void snes_osd_set_paused(bool on) {
  if (on == s.paused) return;
  s.paused = on;
  rebuild_status();
}

bool snes_osd_paused(void) { return s.paused; }

// Tries the candidates in order and takes the first that passes; when none does, x and y stay
// untouched. For a bar 60 wide on an output 1280 wide, the right-hand position is 1280 - 60 - 8 =
// 1212.
int snes_osd_place(int w, int h, int ow, int oh, const SDL_Rect* avoid, bool right_first, int* x, int* y) {
  const int left = 8, top = 8, right = ow - w - 8, bottom = oh - h - 8;
  int candidates[6][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}, {left, top}, {left, top}};
  if (right_first) {
    candidates[0][0] = right;
    candidates[1][0] = left;
    candidates[2][0] = right;
    candidates[3][0] = left;
  }
  int count = 4;
  if (avoid) {
    // Just below and just above the avoided rectangle, at the left edge.
    candidates[count][0] = left;
    candidates[count++][1] = avoid->y + avoid->h + 8;
    candidates[count][0] = left;
    candidates[count++][1] = avoid->y - h - 8;
  }
  for (int i = 0; i < count; i++) {
    const int cx = candidates[i][0], cy = candidates[i][1];
    const bool inside = ow <= 0 || oh <= 0 || (cx >= 0 && cy >= 0 && cx + w <= ow && cy + h <= oh);
    if (!inside && i > 0) continue;  // (8, 8) is kept on an output too small for anything
    if (avoid && avoid->w > 0 && avoid->h > 0 && overlaps(cx, cy, w, h, *avoid)) continue;
    if (x) *x = cx;
    if (y) *y = cy;
    return 1;
  }
  return 0;
}

void snes_osd_draw_sdl(SDL_Renderer* renderer) { snes_osd_draw_sdl_clear_of(renderer, nullptr); }

void snes_osd_draw_sdl_clear_of(SDL_Renderer* renderer, const SDL_Rect* avoid) {
  if (!renderer) return;
  int ow = 0, oh = 0;
  if (!SDL_GetRenderOutputSize(renderer, &ow, &oh)) ow = oh = 0;
  const uint32_t* bar = nullptr;
  int bw = 0, bh = 0, bx = 0, by = 0;
  if (snes_osd_volume_image(&bar, &bw, &bh) && snes_osd_place(bw, bh, ow, oh, avoid, true, &bx, &by))
    draw_image(renderer, &s.vol_tex, &s.vol_ren, bar, bw, bh, bx, by);
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&pixels, &w, &h)) {
    s.needs_clear = false;
    return;
  }
  int x = 0, y = 0;
  // Over an open menu there may be no free place: the text waits (its time
  // runs on), rather than covering what the menu shows.
  if (!snes_osd_place(w, h, ow, oh, avoid, false, &x, &y)) {
    s.needs_clear = false;
    return;
  }
  // A new texture is needed after a change of text size or renderer. The pixels are uploaded below
  // on every draw, so a reused texture gets the current text too.
  if (!texture_alive() || s.tw != w || s.th != h || s.ren != renderer) {
    if (texture_alive()) SDL_DestroyTexture(s.tex);
    s.tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (s.tex && !SDL_SetTextureBlendMode(s.tex, SDL_BLENDMODE_BLEND)) {
      SDL_DestroyTexture(s.tex);
      s.tex = nullptr;
    }
    if (!s.tex) {
      s.ren = nullptr;
      s.needs_clear = false;
      return;  // the next call tries again
    }
    s.tw = w;
    s.th = h;
    s.ren = renderer;
  }
  SDL_UpdateTexture(s.tex, nullptr, pixels, w * 4);
  const SDL_FRect dst = {(float)x, (float)y, (float)w, (float)h};
  SDL_RenderTexture(renderer, s.tex, nullptr, &dst);
  s.needs_clear = false;
}

void snes_osd_set_clocks_for_tests(uint64_t (*ticks_ms)(void), uint64_t (*counter)(void), uint64_t freq) {
  s_ticks_ms = ticks_ms ? ticks_ms : sdl_ticks;
  s_counter = counter ? counter : sdl_counter;
  s_frequency = freq;
}

// The clocks live outside `s`, so replacements set by snes_osd_set_clocks_for_tests stay in force.
void snes_osd_reset_for_tests(void) { s = Osd(); }

}  // extern "C"
