// The colour-emoji rasteriser: HarfBuzz shapes the cluster with the colour
// font, so ZWJ sequences, skin tones, keycaps, tag sequences and flag pairs
// become the font's single glyph for them; FreeType loads each glyph in colour
// (FT_LOAD_COLOR) from the font's bitmap strike, and the strike picture is
// resampled to the pixel size. FreeType's pixels are premultiplied BGRA; the
// result is straight RGBA.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji/recomp_emoji.h"

#ifdef VANTARIS_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#endif

namespace {

// Largest requested size and largest output side, in pixels.
constexpr int kMaxSide = 1024;
const char kDefaultFont[] = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// tried with ok unset records a failed opening, so it is not repeated for each emoji. path_set
// tells an empty path, which means no font, from no path given, which means the default.
struct FontState {
  bool tried = false, ok = false;
  bool path_set = false;
  std::string path;
#ifdef VANTARIS_HAVE_FREETYPE
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
#endif
};
FontState g_font;

void close_font() {
#ifdef VANTARIS_HAVE_FREETYPE
  // Released in reverse order of creation, as the HarfBuzz font uses the face and the face belongs
  // to the library.
  if (g_font.font) hb_font_destroy(g_font.font);
  if (g_font.face) FT_Done_Face(g_font.face);
  if (g_font.lib) FT_Done_FreeType(g_font.lib);
  g_font.font = nullptr;
  g_font.face = nullptr;
  g_font.lib = nullptr;
#endif
  g_font.tried = g_font.ok = false;
}

#ifdef VANTARIS_HAVE_FREETYPE

// Opens the colour font once; a font without colour glyphs is no colour font.
bool open_font() {
  if (g_font.tried) return g_font.ok;
  g_font.tried = true;
  const std::string path = g_font.path_set ? g_font.path : std::string(kDefaultFont);
  if (path.empty() || FT_Init_FreeType(&g_font.lib) != 0) return false;
  if (FT_New_Face(g_font.lib, path.c_str(), 0, &g_font.face) != 0 || !FT_HAS_COLOR(g_font.face)) {
    close_font();
    // close_font has just cleared tried; setting it again keeps the failure remembered.
    g_font.tried = true;
    return false;
  }
  FT_Face face = g_font.face;
  bool sized = false;
  if (face->num_fixed_sizes > 0) {
    // The largest strike: it is scaled down to every size the launcher uses.
    int best = 0;
    // On equal sizes the first strike stays chosen.
    for (int i = 1; i < face->num_fixed_sizes; i++)
      if (face->available_sizes[i].y_ppem > face->available_sizes[best].y_ppem) best = i;
    sized = FT_Select_Size(face, best) == 0;
  } else {
    // A colour font without strikes is scalable, so a size has to be set before glyphs can be
    // loaded.
    sized = FT_Set_Pixel_Sizes(face, 0, 128) == 0;
  }
  if (!sized) {
    close_font();
    g_font.tried = true;
    return false;
  }
  // Made after the size is chosen because HarfBuzz takes its scale from the face at this point.
  // The call takes its own reference on the face, which hb_font_destroy gives back.
  g_font.font = hb_ft_font_create_referenced(face);
  hb_ft_font_set_load_flags(g_font.font, FT_LOAD_COLOR);
  g_font.ok = g_font.font != nullptr;
  return g_font.ok;
}

// A premultiplied BGRA picture in floats.
struct Canvas {
  int w = 0, h = 0;
  std::vector<float> px;
  float* at(int x, int y) { return &px[((size_t)y * w + x) * 4]; }
};

struct Placed {
  int x, y;  // top left in canvas pixels
  int w, h, pitch;
  int mode;
  std::vector<uint8_t> bits;
};

// Box weights of source samples for each output index.
struct Tap {
  int src;
  float weight;
};
// Each output sample covers f source samples, weighted by overlap. For 5 to 2, f is 2.5: output 0
// takes samples 0, 1 and 2 at 0.4, 0.4 and 0.2. Weights add up to 1, so brightness is kept.
// Enlarging works too: for 2 to 4, output 1 takes sample 0 at weight 1.
std::vector<std::vector<Tap>> box_taps(int n_src, int n_dst) {
  std::vector<std::vector<Tap>> taps((size_t)n_dst);
  double f = (double)n_src / n_dst;
  for (int i = 0; i < n_dst; i++) {
    double a = i * f, b = (i + 1) * f;
    for (int j = (int)std::floor(a); j < (int)std::ceil(b) && j < n_src; j++) {
      double w = std::fmin(b, j + 1.0) - std::fmax(a, (double)j);
      if (w > 0) taps[(size_t)i].push_back({j, (float)(w / f)});
    }
  }
  return taps;
}

// Works across the rows first, then down the columns, which gives the same box average as one pass
// over both with far fewer steps. Pixels must be premultiplied, or hidden colour of transparent
// pixels would bleed into the edges.
Canvas resample(Canvas& src, int w, int h) {
  auto tx = box_taps(src.w, w), ty = box_taps(src.h, h);
  Canvas mid;
  mid.w = w;
  mid.h = src.h;
  mid.px.assign((size_t)w * src.h * 4, 0.0f);
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < w; x++) {
      float* o = mid.at(x, y);
      for (const Tap& t : tx[(size_t)x]) {
        const float* s = src.at(t.src, y);
        for (int c = 0; c < 4; c++) o[c] += s[c] * t.weight;
      }
    }
  Canvas out;
  out.w = w;
  out.h = h;
  out.px.assign((size_t)w * h * 4, 0.0f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float* o = out.at(x, y);
      for (const Tap& t : ty[(size_t)y]) {
        const float* s = mid.at(x, t.src);
        for (int c = 0; c < 4; c++) o[c] += s[c] * t.weight;
      }
    }
  return out;
}

uint8_t to_byte(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return (uint8_t)(v + 0.5f);
}

// Shapes, places each glyph picture around a common baseline, paints them on one canvas and scales
// that to pixel_size. One part the font cannot draw fails the whole cluster, so no half-drawn
// emoji comes out. out is written only on success.
bool render(const char* utf8, size_t length, int pixel_size, RecompEmojiImage* out) {
  if (!open_font() || length > 256) return false;
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, utf8, (int)length, 0, (int)length);
  hb_buffer_guess_segment_properties(buf);
  hb_shape(g_font.font, buf, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  FT_Face face = g_font.face;
  // Metrics are in 1/64 pixel. The ascent is rounded up and the descent down, so the line box
  // never cuts off a partial pixel: 6081 / 64 becomes 96 and -65 / 64 becomes -2.
  long asc = (face->size->metrics.ascender + 63) >> 6;
  long desc = face->size->metrics.descender >> 6;  // negative below the baseline
  // Covers a font whose metrics give no height.
  if (asc <= desc) asc = desc + face->size->metrics.y_ppem;
  std::vector<Placed> glyphs;
  // y runs downwards from the baseline at 0. Starting with the line box, ascent 95 and descent -22
  // give rows -95 to 22, so glyphs keep their height in the line; larger pictures widen the box.
  long pen = 0, top = -asc, bottom = -desc, left = 0, right = 0;
  bool ok = count > 0;
  for (unsigned i = 0; ok && i < count; i++) {
    // The font has no picture for this part of the cluster.
    if (info[i].codepoint == 0 || FT_Load_Glyph(face, info[i].codepoint, FT_LOAD_COLOR) != 0) {
      ok = false;
      break;
    }
    FT_GlyphSlot slot = face->glyph;
    // Outline glyphs are turned into a grey coverage bitmap here; strike pictures are bitmaps
    // already.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
      ok = false;
      break;
    }
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA && bm.pixel_mode != FT_PIXEL_MODE_GRAY) {
      ok = false;
      break;
    }
    Placed p;
    p.x = (int)(pen + slot->bitmap_left);
    p.y = -slot->bitmap_top;  // relative to the baseline
    p.w = (int)bm.width;
    p.h = (int)bm.rows;
    p.mode = bm.pixel_mode;
    p.pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
    if (p.w > 4 * kMaxSide || p.h > 4 * kMaxSide) {
      ok = false;
      break;
    }
    // The bits are copied because the next FT_Load_Glyph reuses the slot.
    p.bits.resize((size_t)p.pitch * p.h);
    for (int r = 0; r < p.h; r++) {
      const unsigned char* row = bm.pitch < 0 ? bm.buffer + (size_t)(p.h - 1 - r) * p.pitch : bm.buffer + (size_t)r * p.pitch;
      std::memcpy(&p.bits[(size_t)r * p.pitch], row, (size_t)p.pitch);
    }
    // An empty glyph adds no area, but its advance still moves the pen.
    if (p.w > 0 && p.h > 0) {
      left = std::min<long>(left, p.x);
      right = std::max<long>(right, p.x + p.w);
      top = std::min<long>(top, p.y);
      bottom = std::max<long>(bottom, p.y + p.h);
    }
    // FreeType's advance, cut to whole pixels; the positions HarfBuzz computed are not used.
    pen += slot->advance.x >> 6;
    glyphs.push_back(std::move(p));
  }
  // Reached on every path out of the loop, which is why failures inside it break rather than
  // return. info is invalid from here on.
  hb_buffer_destroy(buf);
  right = std::max(right, pen);
  // Limits the canvas before its memory is requested.
  if (!ok || right - left <= 0 || bottom - top <= 0 || right - left > 16 * kMaxSide || bottom - top > 4 * kMaxSide)
    return false;
  Canvas canvas;
  canvas.w = (int)(right - left);
  canvas.h = (int)(bottom - top);
  canvas.px.assign((size_t)canvas.w * canvas.h * 4, 0.0f);
  for (const Placed& g : glyphs)
    for (int r = 0; r < g.h; r++)
      for (int c = 0; c < g.w; c++) {
        int x = g.x - (int)left + c, y = g.y - (int)top + r;
        if (x < 0 || y < 0 || x >= canvas.w || y >= canvas.h) continue;
        float* o = canvas.at(x, y);
        const uint8_t* s = &g.bits[(size_t)r * g.pitch];
        float b, gr, rd, a;
        if (g.mode == FT_PIXEL_MODE_BGRA) {
          b = s[c * 4 + 0], gr = s[c * 4 + 1], rd = s[c * 4 + 2], a = s[c * 4 + 3];
        } else {
          b = gr = rd = a = s[c];  // coverage of a monochrome glyph, drawn white
        }
        // Source over what earlier glyphs left (all premultiplied).
        float k = 1.0f - a / 255.0f;
        o[0] = b + o[0] * k;
        o[1] = gr + o[1] * k;
        o[2] = rd + o[2] * k;
        o[3] = a + o[3] * k;
      }
  int out_h = pixel_size;
  // The canvas height becomes pixel_size and the width follows: 136 x 117 at size 24 gives 28 x
  // 24.
  int out_w = (int)std::lround((double)canvas.w * pixel_size / canvas.h);
  if (out_w < 1) out_w = 1;
  if (out_w > kMaxSide || out_h > kMaxSide) return false;
  Canvas small = resample(canvas, out_w, out_h);
  uint8_t* pixels = static_cast<uint8_t*>(std::calloc((size_t)out_w * out_h, 4));
  if (!pixels) return false;
  for (int i = 0; i < out_w * out_h; i++) {
    const float* s = &small.px[(size_t)i * 4];
    uint8_t* o = pixels + (size_t)i * 4;
    uint8_t b = to_byte(s[0]), g = to_byte(s[1]), r = to_byte(s[2]), a = to_byte(s[3]);
    // Turns premultiplied colour into straight colour: 100 at alpha 128 becomes 199. Alpha 255
    // needs no change and alpha 0 would divide by zero. Rounding can leave a colour above its
    // alpha, as 11 over 10 giving 280, hence the cap at 255.
    if (a > 0 && a < 255) {
      b = (uint8_t)std::min(255, b * 255 / a);
      g = (uint8_t)std::min(255, g * 255 / a);
      r = (uint8_t)std::min(255, r * 255 / a);
    }
    o[0] = r;
    o[1] = g;
    o[2] = b;
    o[3] = a;
  }
  out->width = out_w;
  out->height = out_h;
  out->pixels = pixels;
  return true;
}

#endif  // VANTARIS_HAVE_FREETYPE

}  // namespace

// The probe's state lives with the renderer dispatch; a new font path resets it.
void recomp_emoji_reset_probe();

extern "C" {

// Gives 0 with an empty out on any failure, and always does so in a build without FreeType, so
// callers need no build switch of their own.
int recomp_emoji_render_freetype(const char* utf8, size_t length, int pixel_size, RecompEmojiImage* out) {
  if (!out) return 0;
  *out = RecompEmojiImage{};
  if (!utf8 || length == 0 || pixel_size <= 0 || pixel_size > kMaxSide) return 0;
#ifdef VANTARIS_HAVE_FREETYPE
  if (render(utf8, length, pixel_size, out)) return 1;
  *out = RecompEmojiImage{};
#endif
  return 0;
}

// Tells what was built in, not whether a font could be opened.
const char* recomp_emoji_freetype_name(void) {
#ifdef VANTARIS_HAVE_FREETYPE
  return "freetype";
#else
  return "none";
#endif
}

// Null returns to the default font and an empty path turns this renderer off. The font is opened
// by the next render, not here, so a bad path shows only then.
void recomp_emoji_set_font_path(const char* path) {
  close_font();
  g_font.path_set = path != nullptr;
  g_font.path = path ? path : "";
  recomp_emoji_reset_probe();
}

}  // extern "C"
