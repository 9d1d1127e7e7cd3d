// The overlay painter: rectangles, outlines, discs, 8x8 bitmap text, pad-button
// icons, scaled panels and point-sampled frame copies drawn into plain 32-bit
// pixel buffers (0xAARRGGBB, the layout of an ARGB8888 texture). The host's
// overlays (the save-state menu panel, the rewind strip, the variant selector)
// are painted with it before they are uploaded as textures.
//
// Every function is stateless, allocates nothing and never fails: each pixel
// is tested against the target before it is written, so shapes may lie partly
// or wholly outside it. The shape and text painters store the colour word as
// given; only the panel blit blends (by the source alpha).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 8x8 font: 96 glyphs for the codes 32-127, 8 bytes each (byte r is row r
// from the top, bit k the pixel in column k from the left). Code 127 is blank.
extern const uint8_t FONT8X8[96 * 8];
// The first 59 glyphs of FONT8X8 (codes 32-90: space, punctuation, digits and
// capitals), the table the painter's text functions read.
extern const uint8_t FONT8[59 * 8];

// Shape and text painters: the target is width x height pixels with rows packed
// (the width is both the stride and the right clip bound; callers with a byte
// pitch pass pitch / 4). (x, y) is the top-left corner.

// Fills x..x+w-1, y..y+h-1; nothing when w or h is not positive.
void snes_ovl_fill_rect(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
// A one-pixel outline of the same rectangle (callers pass w and h of at least 1).
void snes_ovl_stroke_rect(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
// Every pixel within distance r of (cx, cy): dx*dx + dy*dy <= r*r. Nothing for
// a negative r; r = 0 is the centre pixel alone.
void snes_ovl_fill_disc(uint32_t* pixels, int width, int height, int cx, int cy, int r, uint32_t colour);
// One glyph of FONT8, each set pixel as a scale x scale block. a-z are drawn as
// capitals and any other code outside 32..90 as '?'. Nothing when scale < 1.
void snes_ovl_draw_char(uint32_t* pixels, int width, int height, int x, int y, int ch, uint32_t colour, int scale);
// A NUL-terminated text, 8 * scale pixels per character, no line breaks.
void snes_ovl_draw_text(uint32_t* pixels, int width, int height, int x, int y, const char* text, uint32_t colour,
                        int scale);
// A pad-button icon in the 19 x 19 box at (x, y): a ring of the colour around a
// dark disc, with the first letter of `letter` ("A", "B", ...) in the colour.
void snes_ovl_draw_button(uint32_t* pixels, int width, int height, int x, int y, const char* letter,
                          uint32_t colour);

// Scales a packed source image (stride src_w) to the largest size that keeps
// its aspect ratio inside dst_w x dst_h, centred, through snes_ovl_blit_panel_rect.
void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch_bytes, int dst_w, int dst_h, const uint32_t* src, int src_w,
                         int src_h);
// Scales the whole source into the rectangle (x, y, w, h) of the target,
// point-sampled, blending by the source alpha (0 keeps the target, 255 stores
// the source word, otherwise per colour (src*A + dst*(255-A)) / 255 and alpha 0xFF).
void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch_bytes, int dst_w, int dst_h, const uint32_t* src,
                              int src_w, int src_h, int x, int y, int w, int h);
// Copies a whole source frame over the whole target, point-sampled both ways
// (enlarging or shrinking), pixel words unchanged.
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch_bytes, int dst_w, int dst_h, const uint32_t* src,
                            int src_pitch_bytes, int src_w, int src_h);

#ifdef __cplusplus
}
#endif
