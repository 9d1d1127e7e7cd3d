// UTF-8 from code points, and the skin-tone colour a person sees in a tinted
// hand: small helpers of the emoji tests with no dependencies.
#pragma once
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

namespace emojitest {

inline std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) {
    if (c < 0x80) {
      s += (char)c;
    } else if (c < 0x800) {
      s += (char)(0xC0 | (c >> 6));
      s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += (char)(0xE0 | (c >> 12));
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    } else {
      s += (char)(0xF0 | (c >> 18));
      s += (char)(0x80 | ((c >> 12) & 0x3F));
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Hue in degrees and saturation (HSV) of an RGB colour.
inline void hue_sat(int r, int g, int b, double* hue, double* sat) {
  int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double d = mx - mn;
  *sat = mx ? d / mx : 0;
  if (d == 0) {
    *hue = 0;
    return;
  }
  double h;
  if (mx == r) h = 60 * std::fmod((g - b) / d, 6.0);
  else if (mx == g) h = 60 * ((b - r) / d + 2);
  else h = 60 * ((r - g) / d + 4);
  *hue = h < 0 ? h + 360 : h;
}

// Opaque-enough pixels of a skin-tone colour: hue 20-50 degrees, saturation above 0.4.
inline bool skin(const uint8_t* p) {
  double h, s;
  hue_sat(p[0], p[1], p[2], &h, &s);
  return h >= 20 && h <= 50 && s > 0.4 && p[0] > 60;
}

inline int count_skin(const uint8_t* rgba, int w, int h) {
  int n = 0;
  for (int i = 0; i < w * h; i++) n += rgba[(size_t)i * 4 + 3] > 128 && skin(rgba + (size_t)i * 4);
  return n;
}

}  // namespace emojitest
