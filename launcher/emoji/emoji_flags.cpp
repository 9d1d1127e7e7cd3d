// The country-flag sheet: one PNG with a 26 x 26 grid of flags, read once at
// start, and flags resampled from it to the text's pixel size.
#include <cstdlib>
#include <cstring>

#include "launcher/emoji/recomp_emoji.h"
#include "platform/image_codec.h"
#include "platform/platform.h"

namespace {

// One row for each first letter and one column for each second letter of a country code: DE is row
// 3, column 4.
constexpr int kGrid = 26;
// Cells of up to 160 pixels a side; sheets far larger would only cost memory.
constexpr size_t kSheetFileMax = (size_t)64 << 20;
// 26 * 160 = 4160 pixels, the limit handed to the decoder.
constexpr int kSheetSideMax = kGrid * 160;

// Null means no sheet is loaded, and every lookup then fails. The sizes and g_present are valid
// only while it is set.
uint8_t* g_sheet = nullptr;
int g_sheet_w = 0;
int g_cell_w = 0, g_cell_h = 0;
unsigned char g_present[kGrid][kGrid];

// Gives 'D' and 'd' both 3, and -1 for anything outside A to Z, which callers must reject before
// indexing.
int letter_index(int c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

bool png_signature(const uint8_t* data, size_t size) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return size >= 8 && std::memcmp(data, kSig, 8) == 0;
}

// No bounds are checked. With 32 x 32 cells the sheet is 832 wide, so row 1, column 2, x 3, y 4 is
// pixel 36 * 832 + 67 = 30019, at byte 120076.
const uint8_t* cell_pixel(int row, int col, int x, int y) {
  size_t px = (size_t)(row * g_cell_h + y) * (size_t)g_sheet_w + (size_t)(col * g_cell_w + x);
  return g_sheet + px * 4;
}

// Cuts off the fraction; callers add 0.5 first to round.
uint8_t saturate(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return (uint8_t)v;
}

}  // namespace

extern "C" {

// The new sheet is decoded and checked before the old one is released, so a failed load leaves the
// flags in use as they were.
int recomp_emoji_flags_load(const char* path) {
  if (!path || !*path) return 0;
  size_t size = 0;
  uint8_t* data = plat_read_file(path, kSheetFileMax, &size, nullptr);
  if (!data) return 0;
  int w = 0, h = 0;
  uint8_t* px = png_signature(data, size) ? plat_image_decode_rgba(data, size, kSheetSideMax, &w, &h) : nullptr;
  std::free(data);
  if (!px) return 0;
  // Both sides must be whole multiples of 26, or cell edges would drift across the sheet; the
  // lower limit keeps every cell at least one pixel in size.
  if (w < kGrid || h < kGrid || w % kGrid || h % kGrid) {
    plat_image_free(px);
    return 0;
  }
  // Has to come before the assignments, as it frees g_sheet and zeroes the sizes.
  recomp_emoji_flags_unload();
  g_sheet = px;
  g_sheet_w = w;
  g_cell_w = w / kGrid;
  g_cell_h = h / kGrid;
  for (int r = 0; r < kGrid; r++)
    for (int c = 0; c < kGrid; c++) {
      // A cell counts as a flag if a single pixel is not fully transparent; blank cells are
      // combinations the sheet lacks.
      unsigned char any = 0;
      for (int y = 0; y < g_cell_h && !any; y++)
        for (int x = 0; x < g_cell_w; x++)
          if (cell_pixel(r, c, x, y)[3]) {
            any = 1;
            break;
          }
      g_present[r][c] = any;
    }
  return 1;
}

void recomp_emoji_flags_unload(void) {
  if (g_sheet) plat_image_free(g_sheet);
  g_sheet = nullptr;
  g_sheet_w = g_cell_w = g_cell_h = 0;
  std::memset(g_present, 0, sizeof g_present);
}

int recomp_emoji_flags_available(void) { return g_sheet ? 1 : 0; }

int recomp_emoji_flags_has(int first, int second) {
  int r = letter_index(first), c = letter_index(second);
  return g_sheet && r >= 0 && c >= 0 && g_present[r][c] ? 1 : 0;
}

// Accepts exactly two regional indicators, each 4 bytes F0 9F 87 and A6 to BF for A to Z. F0 9F 87
// A9 F0 9F 87 AA gives 3 and 4, so 'D' and 'E'. Success does not mean the sheet has that flag.
int recomp_emoji_flags_code(const char* utf8, size_t length, char* first, char* second) {
  if (!utf8 || length != 8) return 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8);
  for (int k = 0; k < 8; k += 4)
    if (u[k] != 0xF0 || u[k + 1] != 0x9F || u[k + 2] != 0x87 || u[k + 3] < 0xA6 || u[k + 3] > 0xBF) return 0;
  if (first) *first = (char)('A' + (u[3] - 0xA6));
  if (second) *second = (char)('A' + (u[7] - 0xA6));
  return 1;
}

// Averages the source pixels under each output pixel. On success out holds a calloc'd RGBA buffer;
// on failure it is left empty.
int recomp_emoji_flags_render(int first, int second, int pixel_size, RecompEmojiImage* out) {
  if (!out) return 0;
  *out = RecompEmojiImage{};
  int row = letter_index(first), col = letter_index(second);
  if (!g_sheet || row < 0 || col < 0 || pixel_size <= 0 || !g_present[row][col]) return 0;
  // Flags come out at most as large as any text the launcher draws.
  if (pixel_size > 1024) return 0;
  int out_h = pixel_size;
  // Keeps the cell's shape: a 40 x 30 cell at size 24 gives 32 x 24.
  int out_w = (int)((double)pixel_size * g_cell_w / g_cell_h + 0.5);
  if (out_w <= 0 || out_w > 4096) return 0;
  uint8_t* buf = static_cast<uint8_t*>(std::calloc((size_t)out_w * out_h, 4));
  if (!buf) return 0;
  double sx = (double)g_cell_w / out_w, sy = (double)g_cell_h / out_h;
  for (int y = 0; y < out_h; y++) {
    int y0 = (int)(y * sy), y1 = (int)((y + 1) * sy);
    // When enlarging, a step can cover less than one source row; taking at least one keeps the
    // average from being empty.
    if (y1 < y0 + 1) y1 = y0 + 1;
    if (y1 > g_cell_h) y1 = g_cell_h;
    for (int x = 0; x < out_w; x++) {
      int x0 = (int)(x * sx), x1 = (int)((x + 1) * sx);
      if (x1 < x0 + 1) x1 = x0 + 1;
      if (x1 > g_cell_w) x1 = g_cell_w;
      // Alpha-weighted colour, so transparent edge pixels add coverage only.
      double sa = 0, sr = 0, sg = 0, sb = 0;
      int count = 0;
      for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++) {
          const uint8_t* p = cell_pixel(row, col, xx, yy);
          double a = p[3] / 255.0;
          sa += a;
          sr += p[0] * a;
          sg += p[1] * a;
          sb += p[2] * a;
          count++;
        }
      uint8_t* o = buf + ((size_t)y * out_w + x) * 4;
      // The buffer came zeroed, so a skipped pixel stays transparent and sa is never zero in the
      // divisions.
      if (count == 0 || sa <= 0) continue;
      o[0] = saturate(sr / sa + 0.5);
      o[1] = saturate(sg / sa + 0.5);
      o[2] = saturate(sb / sa + 0.5);
      // One opaque red and one clear pixel give sa 1 and count 2: red stays 255 while alpha
      // becomes 128.
      o[3] = saturate(sa / count * 255 + 0.5);
    }
  }
  out->width = out_w;
  out->height = out_h;
  out->pixels = buf;
  return 1;
}

}  // extern "C"
