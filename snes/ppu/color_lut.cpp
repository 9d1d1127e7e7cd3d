// Screen colour tables. Each 15-bit colour is decoded with the screen's
// display gamma and gain, taken through its phosphor primaries into CIE XYZ
// (white balanced to D65), converted to linear sRGB, lifted by the black level
// and encoded with the sRGB transfer curve.
#include "snes/ppu/color_lut.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Recolours finished pixels through a lookup table with one entry for each 15-bit colour. Setup
// picks a screen kind by name or number, fills the table and marks it active; mapping then cuts
// each pixel to five bits per channel and replaces its colour. The table is allocated once and
// reused when the kind changes. While no kind is active, pixels are copied unchanged.
uint32_t* g_lut = nullptr;
// Kept apart from the pointer because the table stays allocated after a return to raw colours.
uint8_t g_active = 0;

namespace {

// One row per screen: the name matched by setup, the name for display, CIE xy coordinates of the
// three primaries, then the tone settings.
struct ScreenKind {
  const char* name;
  const char* display;
  double rx, ry, gx, gy, bx, by;
  double gamma, gain, black;
};

// The index is the kind number. Row 0 must not reach build_table, whose divisions by y would be by
// zero.
const ScreenKind kKinds[4] = {
    {"raw", "Raw", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"crt", "CRT", 0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 2.4, 0.92, 0.004},
    {"composite", "Composite", 0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 2.5, 0.90, 0.012},
    {"trinitron", "Trinitron", 0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 2.35, 0.95, 0.002},
};

// XYZ to linear sRGB (IEC 61966-2-1, D65).
const double kXyzToSrgb[3][3] = {
    {3.2409699419045217, -1.5373831775700935, -0.49861076029300333},
    {-0.96924363628088, 1.8759675015077206, 0.041555057407175605},
    {0.05563007969699363, -0.2039769588889765, 1.0569715142428784},
};
const double kD65[3] = {0.9504559270516716, 1.0, 1.0890577507598784};

// Adjugate divided by the determinant. A singular matrix returns false and leaves out untouched.
bool invert3(const double m[3][3], double out[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (det == 0.0) return false;
  const double k = 1.0 / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * k;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * k;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * k;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
  return true;
}

inline double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

double encode_srgb(double v) {
  if (v <= 0.0) return 0.0;
  if (v >= 1.0) return 1.0;
  if (v <= 0.0031308) return 12.92 * v;
  return 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

void build_table(const ScreenKind& k, uint32_t* table) {
  // Primaries with Y = 1 as the columns of P; S scales them so that equal
  // drive of all three gives the D65 white.
  const double xs[3] = {k.rx, k.gx, k.bx}, ys[3] = {k.ry, k.gy, k.by};
  double P[3][3];
  for (int c = 0; c < 3; c++) {
    // Turns xy into XYZ at Y = 1: red at (0.63, 0.34) gives X = 1.853 and Z = 0.088.
    P[0][c] = xs[c] / ys[c];
    P[1][c] = 1.0;
    P[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
  }
  double Pinv[3][3];
  invert3(P, Pinv);
  double S[3];
  for (int i = 0; i < 3; i++) S[i] = Pinv[i][0] * kD65[0] + Pinv[i][1] * kD65[1] + Pinv[i][2] * kD65[2];
  double M[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) M[r][c] = P[r][c] * S[c];
  // Joins both conversions into one matrix, so each table entry needs a single multiplication.
  double NM[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      NM[r][c] = kXyzToSrgb[r][0] * M[0][c] + kXyzToSrgb[r][1] * M[1][c] + kXyzToSrgb[r][2] * M[2][c];

  // The 32 decoded channel levels are shared by all entries.
  double level[32];
  for (int i = 0; i < 32; i++) {
    double v = pow(i / 31.0, k.gamma) * k.gain;
    level[i] = v > 1.0 ? 1.0 : v;
  }
  for (int i = 0; i < kSnesColorLutEntries; i++) {
    // Red is in the low five bits, green in the middle and blue on top.
    const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
    uint32_t out = 0;
    for (int r = 0; r < 3; r++) {
      // Colours outside the sRGB gamut give values below 0 or above 1, which are clipped per
      // channel.
      double v = clamp01(NM[r][0] * in[0] + NM[r][1] * in[1] + NM[r][2] * in[2]);
      // Maps 0 to the black level and keeps 1 at 1. With the crt value 0.004, entry 0 comes out as
      // 13 in each channel, not 0.
      v = v * (1.0 - k.black) + k.black;
      v = clamp01(encode_srgb(v));
      // Red is shifted in first, giving 0x00RRGGBB with an empty top byte.
      out = (out << 8) | (uint32_t)(v * 255.0 + 0.5);
    }
    table[i] = out;
  }
}

}  // namespace

extern "C" {

// The match is exact, including case; out_kind is left alone when nothing matches.
bool snes_color_lut_kind_from_name(const char* name, int* out_kind) {
  if (!name || !out_kind) return false;
  for (int k = 0; k < 4; k++)
    if (strcmp(name, kKinds[k].name) == 0) {
      *out_kind = k;
      return true;
    }
  return false;
}

const char* snes_color_lut_kind_name(int kind) {
  if (kind < 0 || kind > 3) return kKinds[0].display;
  return kKinds[kind].display;
}

int snes_color_lut_setup_kind(int kind) {
  // Cleared first, so raw and each failure below leave colours unchanged. Returns 1 when a table
  // is active, 0 for raw and -1 on failure.
  g_active = 0;
  if (kind == 0) return 0;
  if (kind < 0 || kind > 3) return -1;
  if (!g_lut) {
    g_lut = (uint32_t*)malloc(sizeof(uint32_t) * kSnesColorLutEntries);
    if (!g_lut) return -1;
  }
  build_table(kKinds[kind], g_lut);
  g_active = 1;
  return 1;
}

bool snes_color_lut_setup(void) {
  const char* v = getenv("CORVANE_SCREEN");
  if (!v || !*v) return false;
  int kind = 0;
  if (!snes_color_lut_kind_from_name(v, &kind)) {
    fprintf(stderr, "[screen] CORVANE_SCREEN=%s not understood (expected raw, crt, composite or trinitron)\n", v);
    return false;
  }
  if (kind == 0) return false;
  return snes_color_lut_setup_kind(kind) == 1;
}

bool snes_color_lut_active(void) { return g_active != 0; }

void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count) {
  if (!src || !dst || count == 0) return;
  if (!g_active || !g_lut) {
    // memmove allows the two ranges to overlap.
    if (src != dst) memmove(dst, src, count * sizeof *dst);
    return;
  }
  const uint32_t* t = g_lut;
  for (size_t i = 0; i < count; i++) {
    const uint32_t s = src[i];
    // Takes the top five bits of each 8-bit channel and puts red lowest, as the table expects:
    // 0xFF8000 gives 31 + (16 << 5) = 543.
    const uint32_t idx = ((s >> 19) & 31) | (((s >> 11) & 31) << 5) | (((s >> 3) & 31) << 10);
    // The top byte comes from the source pixel, as table entries leave it zero.
    dst[i] = (s & 0xFF000000u) | t[idx];
  }
}

// Reads the last table built, even while raw colours are selected; 0 if there is none or the index
// is out of range.
uint32_t snes_color_lut_entry(int index) {
  if (!g_lut || index < 0 || index >= kSnesColorLutEntries) return 0;
  return g_lut[index];
}

}  // extern "C"
