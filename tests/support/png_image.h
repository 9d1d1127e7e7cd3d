// A screenshot read back for a test to look at: a PNG decoded to RGBA rows.
// Users link the platform library (the decoder lives there).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "tests/support/test_support.h"

namespace vtest {

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA
  const uint8_t* at(int x, int y) const { return &px[((size_t)y * w + x) * 4]; }
};

// Empty (0 x 0) when the file is missing or no PNG.
inline Image load_png(const std::string& path) {
  Image img;
  std::vector<uint8_t> data = read_file(path);
  if (data.empty()) return img;
  uint8_t* px = plat_image_decode_rgba(data.data(), data.size(), 8192, &img.w, &img.h);
  if (px) img.px.assign(px, px + (size_t)img.w * img.h * 4);
  plat_image_free(px);
  return img;
}

}  // namespace vtest
