// A 32-bit game frame for the software renderer's tests, with a reader for the
// 5x7 text it draws (the glyph shapes are learnt from the renderer's own title
// line, then text is read back cell by cell) and a PNG writer for a person to
// look at the result.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/recomp_runtime_ui.h"
#include "platform/image_codec.h"

namespace rtui_test {

inline uint32_t rgb(const LauncherColor& c) {
  auto ch = [](float v) { return (uint32_t)(v * 255.0f); };
  return (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

struct Frame {
  int w, h, pitch_px;
  std::vector<uint32_t> px;
  Frame(int width, int height, uint32_t fill, int pad_px = 0)
      : w(width), h(height), pitch_px(width + pad_px), px((size_t)(width + pad_px) * height, fill) {}
  uint32_t at(int x, int y) const { return px[(size_t)y * pitch_px + x]; }
  uint32_t rgb_at(int x, int y) const { return at(x, y) & 0xFFFFFF; }
  void render(RecompRuntimeUi* ui) { recomp_runtime_ui_render_argb8888(ui, px.data(), w, h, pitch_px * 4); }
  bool all_opaque() const {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if ((at(x, y) >> 24) != 0xFF) return false;
    return true;
  }
  // Writes the frame as PNG under the build folder's test-shots/ and returns the path.
  std::string write_png(const std::string& name) const {
    std::string dir = std::string(VANTARIS_BINARY_DIR) + "/test-shots";
    std::string mk = "mkdir -p '" + dir + "'";
    if (std::system(mk.c_str()) != 0) return "";
    std::vector<uint8_t> rgb8((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t p = at(x, y);
        uint8_t* o = &rgb8[((size_t)y * w + x) * 3];
        o[0] = (uint8_t)(p >> 16);
        o[1] = (uint8_t)(p >> 8);
        o[2] = (uint8_t)p;
      }
    std::string path = dir + "/" + name;
    return plat_png_write_file(path.c_str(), rgb8.data(), w, h, 3, w * 3) ? path : "";
  }
};

// Reads text drawn by the software renderer: a cell is lit where a pixel has
// one of the theme's text colours (text, text_dim or link).
class TextReader {
 public:
  explicit TextReader(const char* theme = nullptr) {
    LauncherTheme t = launcher_theme_by_name(theme);
    ink_ = {rgb(t.text), rgb(t.text_dim), rgb(t.link)};
    learn();
  }
  uint64_t mask(const Frame& f, int x, int y, int k) const {
    uint64_t m = 0;
    for (int r = 0; r < 7; r++)
      for (int c = 0; c < 5; c++) {
        int px = x + c * k, py = y + r * k;
        if (px < 0 || py < 0 || px >= f.w || py >= f.h) continue;
        uint32_t v = f.rgb_at(px, py);
        for (uint32_t ink : ink_)
          if (v == ink) m |= 1ull << (5 * r + (4 - c));
      }
    return m;
  }
  // cells glyph cells from (x, y), trailing spaces dropped; '~' for a shape no character has.
  std::string read(const Frame& f, int x, int y, int k, int cells) const {
    std::string out;
    for (int i = 0; i < cells; i++) {
      auto it = glyphs_.find(mask(f, x + i * 6 * k, y, k));
      out += it == glyphs_.end() ? '~' : it->second;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

 private:
  void learn() {
    // Every printable character, drawn as the title of a menu over a black frame.
    std::string all;
    for (int c = 32; c < 96; c++) all += (char)c;
    for (size_t start = 0; start < all.size(); start += 32) {
      std::string chunk = all.substr(start, 32);
      RecompRuntimeUiItem item{};
      item.key = "k";
      item.path = "S";
      RecompRuntimeUiDesc d{};
      d.title = chunk.c_str();
      d.items = &item;
      d.item_count = 1;
      RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
      recomp_runtime_ui_open(ui);
      Frame f(256, 224, 0);
      f.render(ui);
      recomp_runtime_ui_destroy(ui);
      for (size_t i = 0; i < chunk.size(); i++) {
        uint64_t m = mask(f, 14 + 6 * (int)i, 14, 1);
        auto it = glyphs_.find(m);
        // Characters without a glyph of their own share the question mark's shape.
        if (it == glyphs_.end()) glyphs_[m] = chunk[i];
        else it->second = '?';
      }
    }
  }
  std::vector<uint32_t> ink_;
  std::map<uint64_t, char> glyphs_;
};

}  // namespace rtui_test
