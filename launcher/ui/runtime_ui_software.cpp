// The in-game menu drawn straight into the game's finished 32-bit frame, with
// integer arithmetic and a built-in 5x7 font, for games that present without a
// GPU user interface. Everything scales with the frame height in whole
// multiples of 224 lines, so the layout looks the same at any multiple.
//
// It runs on every presented frame while the menu or a toast shows: it
// allocates nothing, touches every pixel once for dimming and then only the
// panel, and divides by 255 with a multiply-free shift formula.
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/pixel_io.h"
#include "launcher/ui/recomp_runtime_ui.h"
#include "launcher/ui/runtime_ui_internal.h"

namespace {

// 64 glyphs for the codes 32 (space) to 95 ("_"): row r (0 = top) is bits
// 5r..5r+4, bit 4 of a row being its leftmost column. 0x100420A2E is the
// question-mark shape that stands in for every character without a glyph.
constexpr uint64_t kGlyphs5x7[64] = {
    0x0,         0x100421084, 0x100420A2E, 0x15F52BEA,  0x100420A2E, 0x460821051, 0x100420A2E, 0x884,
    0x88842082,  0x208210888, 0x100420A2E, 0x84F9080,   0x10C600000, 0xF8000,     0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x85F928C2,  0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x8401080,   0x100420A2E, 0x88882082,  0x1F07C00,   0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};
constexpr uint64_t kPlaceholderGlyph = 0x100420A2E;

// floor(x / 255) for 0 <= x <= 255 * 255, without a division.
constexpr uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// The same on the two 16-bit lanes of x at once (bits 0-15 and 16-31, each at
// most 255 * 255): no lane carries into the other, so red and blue of a pixel
// are scaled together.
constexpr uint32_t div255_lanes(uint32_t x) {
  return ((x + 0x00010001u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

constexpr bool div255_exact() {
  for (uint32_t x = 0; x <= 255 * 255; x++) {
    if (div255(x) != x / 255) return false;
    uint32_t other = 255 * 255 - x;
    if (div255_lanes(x | other << 16) != (x / 255 | (other / 255) << 16)) return false;
  }
  return true;
}
static_assert(div255_exact(), "the shift formula must match the division on every product of two bytes");

// alpha x colour + (255 - alpha) x pixel, per channel, divided by 255; the
// colour side comes premultiplied as red/blue lanes and green.
inline uint32_t blend_pixel(uint32_t o, uint32_t c_rb, uint32_t c_g, uint32_t inv) {
  uint32_t rb = div255_lanes(c_rb + inv * (o & 0x00FF00FFu));
  uint32_t g = div255(c_g + inv * ((o >> 8) & 0xFFu));
  return 0xFF000000u | rb | (g << 8);
}

struct Canvas {
  uint8_t* base;
  int64_t width, height, pitch;
  uint32_t* row(int64_t y) const { return reinterpret_cast<uint32_t*>(base + y * pitch); }
};

// Pixels are read and written through memcpy (px_load, px_store) so that a
// pitch that is not a multiple of 4 stays well defined.

// One row of n pixels becomes (alpha x colour + (255 - alpha) x pixel) / 255
// per channel, alpha 0xFF: four pixels a step on SSE2, in 16-bit lanes where
// no intermediate exceeds 65,280.
void blend_row(uint32_t* p, int64_t n, uint32_t colour, uint32_t alpha) {
  const uint32_t inv = 255 - alpha;
  const uint32_t c_rb = alpha * (colour & 0x00FF00FFu), c_g = alpha * ((colour >> 8) & 0xFFu);
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), opaque = _mm_set1_epi32((int)0xFF000000u);
  const __m128i vinv = _mm_set1_epi16((short)inv);
  // Memory order of a pixel: blue, green, red, alpha.
  const short cb = (short)(c_rb & 0xFFFF), cg = (short)c_g, cr = (short)(c_rb >> 16);
  const __m128i vc = _mm_setr_epi16(cb, cg, cr, 0, cb, cg, cr, 0);
  auto lanes = [&](__m128i v) {
    v = _mm_add_epi16(_mm_mullo_epi16(v, vinv), vc);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
  };
  for (; i + 4 <= n; i += 4) {
    __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i lo = lanes(_mm_unpacklo_epi8(px, zero)), hi = lanes(_mm_unpackhi_epi8(px, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
  }
#endif
  for (; i < n; i++) px_store(p + i, blend_pixel(px_load(p + i), c_rb, c_g, inv));
}

uint32_t rgb_of(const LauncherColor& c) {
  auto ch = [](float v) -> uint32_t {
    float x = v * 255.0f;
    if (!(x > 0.0f)) return 0;
    return x >= 255.0f ? 255u : (uint32_t)x;
  };
  return (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

struct Palette {
  uint32_t panel, link, border, text, text_dim, frame_hover;
};

// Clips a rectangle to the canvas; false when nothing is left.
bool clip(const Canvas& cv, int64_t& x, int64_t& y, int64_t& w, int64_t& h) {
  if (w <= 0 || h <= 0) return false;
  int64_t x1 = x + w, y1 = y + h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x1 > cv.width) x1 = cv.width;
  if (y1 > cv.height) y1 = cv.height;
  if (x >= x1 || y >= y1) return false;
  w = x1 - x;
  h = y1 - y;
  return true;
}

void rect(const Canvas& cv, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour, uint32_t alpha) {
  if (!clip(cv, x, y, w, h)) return;
  if (alpha >= 255) {
    const uint32_t v = 0xFF000000u | (colour & 0xFFFFFFu);
    for (int64_t r = 0; r < h; r++) {
      uint32_t* p = cv.row(y + r) + x;
      for (int64_t i = 0; i < w; i++) px_store(p + i, v);
    }
    return;
  }
  for (int64_t r = 0; r < h; r++) blend_row(cv.row(y + r) + x, w, colour, alpha);
}

void outline(const Canvas& cv, int64_t x, int64_t y, int64_t w, int64_t h, int64_t t, uint32_t colour) {
  rect(cv, x, y, w, t, colour, 255);
  rect(cv, x, y + h - t, w, t, colour, 255);
  rect(cv, x, y, t, h, colour, 255);
  rect(cv, x + w - t, y, t, h, colour, 255);
}

// Every pixel becomes channel x (255 - d) / 255 with alpha 0xFF.
void dim(const Canvas& cv, uint32_t d) {
  // Blending black at alpha d is the same arithmetic.
  for (int64_t y = 0; y < cv.height; y++) blend_row(cv.row(y), cv.width, 0, d);
}

// Characters that take a glyph cell (bytes 128..255 are skipped).
int64_t glyph_count(const char* text, size_t len) {
  int64_t n = 0;
  for (size_t i = 0; i < len; i++)
    if ((unsigned char)text[i] < 128) n++;
  return n;
}

int64_t glyph_count(const char* text) { return text ? glyph_count(text, std::strlen(text)) : 0; }

// Draws len bytes of text from (x, y); stops at the first glyph whose body
// would end beyond limit.
void draw_text(const Canvas& cv, int64_t x, int64_t y, int64_t k, uint32_t colour, const char* text, size_t len,
               int64_t limit) {
  if (!text) return;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c >= 128) continue;
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    if (x + 5 * k > limit) return;
    uint64_t g = (c >= 32 && c <= 95) ? kGlyphs5x7[c - 32] : kPlaceholderGlyph;
    for (int r = 0; r < 7 && g; r++) {
      uint32_t bits = (uint32_t)(g >> (5 * r)) & 31u;
      for (int col = 0; col < 5; col++)
        if (bits & (16u >> col)) rect(cv, x + col * k, y + r * k, k, k, colour, 255);
    }
    x += 6 * k;
  }
}

void draw_text(const Canvas& cv, int64_t x, int64_t y, int64_t k, uint32_t colour, const char* text, int64_t limit) {
  if (text) draw_text(cv, x, y, k, colour, text, std::strlen(text), limit);
}

// Right-aligned to rx, but never left of cx; returns the left edge.
int64_t draw_text_right(const Canvas& cv, int64_t cx, int64_t rx, int64_t y, int64_t k, uint32_t colour,
                        const char* text) {
  int64_t x = rx - 6 * k * glyph_count(text);
  if (x < cx) x = cx;
  draw_text(cv, x, y, k, colour, text, rx);
  return x;
}

// Glyphs that fit from x up to limit: the last one's 5k body must end by limit.
int64_t glyphs_within(int64_t x, int64_t limit, int64_t k) {
  return limit - x < 5 * k ? 0 : (limit - x - 5 * k) / (6 * k) + 1;
}

// Splits text into a first line of at most max glyphs, broken at the last
// blank that keeps it within max (or at max inside a longer word), and the
// rest after the blanks at the break. Returns the first line's byte length.
size_t split_line(const char* text, int64_t max, const char** rest) {
  size_t len = std::strlen(text);
  *rest = text + len;
  if (glyph_count(text, len) <= max) return len;
  size_t cut = 0, blank = 0;
  int64_t glyphs = 0;
  for (size_t i = 0; i < len; i++) {
    if ((unsigned char)text[i] >= 128) continue;
    if (text[i] == ' ') blank = i;
    if (glyphs == max) {
      cut = i;
      break;
    }
    glyphs++;
  }
  if (text[cut] == ' ') blank = cut;
  size_t end = blank > 0 ? blank : cut;
  size_t next = end;
  while (next < len && text[next] == ' ') next++;
  while (end > 0 && text[end - 1] == ' ') end--;
  *rest = text + next;
  return end;
}

// An opacity of 0..1 as an alpha of 0..scale, truncated.
uint32_t alpha_of(float opacity, float scale) {
  float a = opacity * scale;
  if (!(a > 0.0f)) return 0;
  return a >= scale ? (uint32_t)scale : (uint32_t)a;
}

void render_toast_argb(const RecompRuntimeUi* ui, const Canvas& cv, int64_t s, const Palette& pal) {
  struct Line {
    const char* text;
    size_t len;
  } lines[8];
  int count = 0;
  bool titled = ui->toast_title[0] != 0;
  if (titled) lines[count++] = {ui->toast_title, std::strlen(ui->toast_title)};
  char body[RECOMP_RUNTIME_UI_TOAST_BODY_CAP];
  lm::copy(body, ui->toast_body);
  const char* p = body;
  while (*p && count < 8) {
    const char* nl = std::strchr(p, '\n');
    size_t len = nl ? (size_t)(nl - p) : std::strlen(p);
    lines[count++] = {p, len};
    if (!nl) break;
    p = nl + 1;  // a newline followed by nothing ends the lines
  }
  if (count == 0) return;
  int64_t widest = 0;
  for (int i = 0; i < count; i++) {
    int64_t w = 6 * s * glyph_count(lines[i].text, lines[i].len);
    if (w > widest) widest = w;
  }
  int64_t bw = widest + 8 * s;
  if (bw > cv.width - 2 * s) bw = cv.width - 2 * s;
  int64_t bh = 6 * s + 9 * s * count;
  int64_t x = (cv.width - bw) / 2, y = 4 * s;
  rect(cv, x, y, bw, bh, pal.panel, alpha_of(ui->opacity, 230.0f));
  outline(cv, x, y, bw, bh, s < 3 ? 1 : s / 2, pal.link);
  for (int i = 0; i < count; i++) {
    uint32_t colour = (i == 0 && titled) ? pal.link : pal.text;
    draw_text(cv, x + 4 * s, 8 * s + 9 * s * i, s, colour, lines[i].text, lines[i].len, x + bw - 4 * s);
  }
}

// The dimming amount. backdrop x 130 / (150 / 255) in float arithmetic lands a
// hair below 130 for the default backdrop; the small allowance keeps whole
// results whole (the default gives exactly 130, a backdrop of 1 gives 221).
uint32_t dim_amount(float backdrop) {
  double d = (double)backdrop * 130.0 * 255.0 / 150.0 + 1e-4;
  if (!(d > 0.0)) return 0;
  return d >= 255.0 ? 255u : (uint32_t)d;
}

// The text of an item row's value; buf holds a number when one is shown.
const char* value_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf, size_t cap) {
  if (item->kind == RECOMP_RUNTIME_UI_ACTION) return ">";
  int32_t v = 0;
  if (!recomp_runtime_ui_current_value(ui, item, &v)) return "?";
  if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) return v ? "On" : "Off";
  if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->choices) {
    const char* label = runtime_ui::choice_label(item, v);
    return label ? label : "?";
  }
  std::snprintf(buf, cap, "%d", (int)v);
  return buf;
}

void render_menu(RecompRuntimeUi* ui, const Canvas& cv, int64_t s, const Palette& pal) {
  dim(cv, dim_amount(ui->backdrop));

  const int64_t width = cv.width, height = cv.height;
  int64_t pw = 244 * s;
  if (pw > width - 12 * s) pw = width - 12 * s;
  const int64_t px = (width - pw) / 2, py = 6 * s, ph = height - 12 * s;
  rect(cv, px, py, pw, ph, pal.panel, alpha_of(ui->opacity, 238.0f));
  outline(cv, px, py, pw, ph, s, pal.link);
  const int64_t cx = px + 8 * s, rx = px + pw - 8 * s;

  // Header: the title, and the breadcrumb or subtitle on its line when both fit.
  const char* title = ui->desc.title ? ui->desc.title : "Settings";
  char crumb[runtime_ui::kPageCap];
  const char* second = ui->desc.subtitle;
  if (ui->in_items && ui->folder_path[0]) {
    recomp_runtime_ui_page_title(ui, crumb, sizeof crumb);
    second = crumb;
  }
  draw_text(cv, cx, 14 * s, s, pal.link, title, rx);
  const bool fits = 4 * s + 6 * s * (glyph_count(title) + glyph_count(second)) <= pw - 16 * s;
  const int64_t w = fits ? 0 : 10 * s;
  draw_text_right(cv, cx, rx, fits ? 14 * s : 24 * s, s, pal.text_dim, second);
  rect(cv, cx, 30 * s + w, pw - 16 * s, s, pal.border, 255);

  // Rows: the page entries or the section list, scrolled so the selection shows.
  const bool entries = ui->in_items != 0;
  const uint64_t selection = entries ? ui->cursor : ui->section;
  const int64_t top = 38 * s + w;
  int64_t visible = (height - 34 * s - top) / (15 * s);
  if (visible < 1) visible = 1;
  const uint64_t first = selection < (uint64_t)visible ? 0 : selection - (uint64_t)visible + 1;
  const uint64_t last = first + (uint64_t)visible;  // one past the last shown

  auto draw_bar = [&](int64_t y) { rect(cv, px + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, pal.frame_hover, 255); };
  auto draw_named = [&](int64_t y, const char* name, size_t len, bool selected) {
    if (selected) draw_bar(y);
    draw_text(cv, cx, y, s, selected ? pal.text : pal.text_dim, name, len, rx - 12 * s);
    draw_text(cv, rx - 5 * s, y, s, selected ? pal.link : pal.text_dim, ">", rx);
  };
  const RecompRuntimeUiItem* selected_item = nullptr;
  bool selected_folder = false;
  if (entries) {
    runtime_ui::walk_page(ui, [&](uint64_t i, const RecompRuntimeUiItem* item, const char* name, size_t len) {
      const bool sel = i == selection;
      if (sel) {
        selected_item = item;
        selected_folder = item == nullptr;
      }
      if (i < first) return true;
      if (i >= last) return false;  // the selection is always among the rows shown
      const int64_t y = top + (int64_t)(i - first) * 15 * s;
      if (!item) {
        draw_named(y, name, len, sel);
        return true;
      }
      if (sel) draw_bar(y);
      const bool on = sel && recomp_runtime_ui_item_enabled(ui, item);
      char num[16];
      const int64_t vx = draw_text_right(cv, cx, rx, y, s, on ? pal.link : pal.text_dim,
                                         value_text(ui, item, num, sizeof num));
      draw_text(cv, cx, y, s, on ? pal.text : pal.text_dim, item->label, vx - 8 * s);
      return true;
    });
  } else {
    for (uint64_t i = first; i < last && i < ui->section_count; i++) {
      const char* name = ui->sections[i];
      draw_named(top + (int64_t)(i - first) * 15 * s, name, std::strlen(name), i == selection);
    }
  }

  // Footer: rule, hint, status.
  rect(cv, cx, height - 38 * s, pw - 16 * s, s, pal.border, 255);
  const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
  if (selected_item && selected_item->help && selected_item->help[0]) hint = selected_item->help;
  else if (selected_folder) hint = "ENTER OPEN  ESC BACK";
  // A hint wider than the panel goes on on a second line (8s below the
  // first), and the status then sits a line lower. A frame too
  // short for one whole row above the footer keeps the hint on one line,
  // as a second one would land on that row.
  const char* rest = "";
  const bool room = top + 15 * s <= height - 34 * s;
  size_t first_len = room ? split_line(hint, glyphs_within(cx, rx, s), &rest) : std::strlen(hint);
  draw_text(cv, cx, height - 31 * s, s, pal.text_dim, hint, first_len, rx);
  const bool two_lines = *rest != 0;
  if (two_lines) draw_text(cv, cx, height - 23 * s, s, pal.text_dim, rest, rx);
  if (ui->status_ticks != 0) {
    draw_text_right(cv, cx, rx, height - (two_lines ? 15 : 18) * s, s, pal.link, ui->status);
    ui->status_ticks = ui->status_ticks > 0 ? ui->status_ticks - 1 : 0;
  }
}

}  // namespace

extern "C" void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                  int pitch_bytes) {
  if (!ui || !pixels || width <= 0 || height <= 0 || (int64_t)pitch_bytes < 4 * (int64_t)width) return;
  const bool toast = recomp_runtime_ui_toast_visible(ui) != 0;
  if (!ui->open && !toast) return;
  const LauncherTheme th = launcher_theme_by_name(ui->desc.theme);
  const Palette pal{rgb_of(th.panel), rgb_of(th.link), rgb_of(th.border),
                    rgb_of(th.text),  rgb_of(th.text_dim), rgb_of(th.frame_hover)};
  const Canvas cv{reinterpret_cast<uint8_t*>(pixels), width, height, pitch_bytes};
  int64_t s = height / 224;
  if (s < 1) s = 1;
  if (ui->open) render_menu(ui, cv, s, pal);
  if (toast) render_toast_argb(ui, cv, s, pal);
}
