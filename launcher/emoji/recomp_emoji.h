// Emoji in UTF-8 text: finding each emoji cluster, rasterising one cluster to a
// colour RGBA picture, and the country-flag sheet that draws regional-indicator
// pairs the same on every system. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A rasterised cluster: width x height pixels, rows top to bottom, R G B A
// with straight (not premultiplied) alpha. Released with recomp_emoji_free.
typedef struct RecompEmojiImage {
  int32_t width;
  int32_t height;
  uint8_t* pixels;
} RecompEmojiImage;

// The first emoji cluster at or after byte `from`: 1 with its byte offset and
// length, 0 when there is none (or text or an out pointer is null).
int recomp_emoji_scan(const char* text, size_t length, size_t from, size_t* out_offset, size_t* out_length);

// The colour rasteriser: "freetype" when it renders, else "none" (no colour
// font, or a build without FreeType and HarfBuzz). The first call probes.
const char* recomp_emoji_backend_name(void);
int recomp_emoji_backend_available(void);
// Renders one cluster about pixel_size high: 1 with a filled image, else 0
// and a zeroed image. Regional-indicator pairs come from the flag sheet when it
// has the country.
int recomp_emoji_render(const char* cluster, size_t length, int pixel_size, RecompEmojiImage* out);
void recomp_emoji_free(RecompEmojiImage* image);
// The FreeType rasteriser itself (HarfBuzz shapes the cluster into one glyph
// where the font has one) and its name, "freetype" or "none".
int recomp_emoji_render_freetype(const char* utf8, size_t length, int pixel_size, RecompEmojiImage* out);
const char* recomp_emoji_freetype_name(void);
// The colour font the rasteriser opens: null for the default (Debian's Noto
// Color Emoji), an empty path for none (colour emoji off). The probe runs again.
void recomp_emoji_set_font_path(const char* path);

// The flag sheet: a PNG of 26 x 26 equal cells, cell (r, c) the flag of the
// code ('A' + r, 'A' + c); a fully transparent cell has no flag.
int recomp_emoji_flags_load(const char* path);
int recomp_emoji_flags_available(void);
// 1 when a sheet is loaded and has the code (letters; a-z count as A-Z).
int recomp_emoji_flags_has(int first, int second);
// A regional-indicator pair (exactly 8 bytes) and its two letters.
int recomp_emoji_flags_code(const char* utf8, size_t length, char* first, char* second);
// One flag pixel_size high, width from the cell's proportions.
int recomp_emoji_flags_render(int first, int second, int pixel_size, RecompEmojiImage* out);
// Drops the sheet (tests, and the end of the process).
void recomp_emoji_flags_unload(void);

#ifdef __cplusplus
}
#endif
