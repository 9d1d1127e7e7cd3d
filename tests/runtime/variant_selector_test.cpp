// The in-game variant selector: its input filter frame by frame, the group it
// offers, the pending switch, and the panel it draws (against golden images).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "tests/runtime/variant_fixture.h"
#include "tests/support/test_support.h"

namespace {

using varianttest::VariantTest;

// One bit per button: the first pad fills bits 0 to 11, and Pad2B is the first bit above them.
// Pad2B and Flag stand for bits that are not the selector's, which it has to hand through
// unchanged.
enum : uint32_t {
  B = 0x001,
  Y = 0x002,
  Sel = 0x004,
  Start = 0x008,
  Up = 0x010,
  Down = 0x020,
  Left = 0x040,
  Right = 0x080,
  A = 0x100,
  X = 0x200,
  L = 0x400,
  R = 0x800,
  Pad2B = 0x1000,
  Flag = 0x01000000,
};

// The selector shows while the work RAM byte at kOffset equals kShown; show() writes that byte.
constexpr int kOffset = 0x1F00;
constexpr uint8_t kShown = 7;

// Builds a group of three in selector order: base at index 0, second at 1 and the package variant
// at 2. The highlight indexes in the tests count in this order. base is the active variant and the
// one that carries the show condition.
class VariantSelector : public VariantTest {
 protected:
  void SetUp() override {
    VariantTest::SetUp();
    wram_.assign(0x20000, 0);
    base_ = snes_variant_register_builtin("base", "Base Game", nullptr, nullptr, 0, 1, kOffset, kShown);
    second_ = snes_variant_register_builtin("second", "Second Quest", nullptr, nullptr, 1, 0, 0, 0);
    snes_variant_register_builtin("elsewhere", "", nullptr, "other", 0, 0, 0, 0);  // not in the group
    SnesDeclaredVariant d = declared("pkg");
    snprintf(d.display_name, sizeof d.display_name, "Package");
    d.selector_order = 2;
    pkg_ = snes_variant_register_declared(&d);
    // Refreshing after the registrations settles the package's status, which the tests need to be
    // unavailable. The sync then puts the highlight on the active variant.
    snes_variant_refresh(nullptr, 0);  // the mod runtime is not running: unavailable
    ASSERT_STREQ(pkg_->status, "enable it in Mods");
    snes_variant_selector_sync();
  }
  void show(bool on) { wram_[kOffset] = on ? kShown : 0; }

  std::vector<uint8_t> wram_;
  SnesVariant* base_ = nullptr;
  SnesVariant* second_ = nullptr;
  SnesVariant* pkg_ = nullptr;
};

// The rows form one continuous session: highlight, profile and held buttons carry over from each
// frame to the next, so a row can't be moved or removed alone. Only a new press acts, which is why
// empty frames release the buttons between steps. Left from index 0 wraps to 2, and profiles run
// from 1 to 3 and wrap both ways.
TEST_F(VariantSelector, InputFrameByFrame) {
  struct Frame {
    const char* what;
    uint32_t pad;
    bool shown;
    uint32_t out;
    int highlight, profile;
    const char* switch_to;  // taken after the frame; null = none pending
    int switch_profile;
  } frames[] = {
      {"hidden: everything passes", Up | Pad2B | Flag, false, Up | Pad2B | Flag, 0, 1, nullptr, 0},
      {"shown, nothing pressed", 0, true, 0, 0, 1, nullptr, 0},
      {"Up on the active variant goes to the game", Up, true, Up, 0, 1, nullptr, 0},
      {"and Down", Down, true, Down, 0, 1, nullptr, 0},
      {"Left wraps to the last of the group and is swallowed", Left, true, 0, 2, 1, nullptr, 0},
      {"held, Left stays swallowed", Left, true, 0, 2, 1, nullptr, 0},
      {"Right back to the active variant; Left still held", Left | Right, true, 0, 0, 1, nullptr, 0},
      {"on the active variant other buttons pass; the held ones do not", Left | Right | Sel | A | Pad2B, true,
       Sel | A | Pad2B, 0, 1, nullptr, 0},
      {"released, nothing is swallowed", Up, true, Up, 0, 1, nullptr, 0},
      {"Left onto the unavailable package variant", Left, true, 0, 2, 1, nullptr, 0},
      {"A there is swallowed and starts nothing", A, true, 0, 2, 1, nullptr, 0},
      {"away from the active variant only Select, L and R reach the game (Up acts: profile 1 wraps to 3)",
       Up | Down | Y | X | Sel | L | R | Pad2B, true, Sel | L | R | Pad2B, 2, 3, nullptr, 0},
      {"", 0, true, 0, 2, 3, nullptr, 0},
      {"Left onto the second variant", Left, true, 0, 1, 1, nullptr, 0},
      {"Down picks profile 2", Down, true, 0, 1, 2, nullptr, 0},
      {"Up back to 1", Up, true, 0, 1, 1, nullptr, 0},
      {"", 0, true, 0, 1, 1, nullptr, 0},
      {"Up wraps from 1 to 3", Up, true, 0, 1, 3, nullptr, 0},
      {"Start chooses it", Start, true, 0, 1, 3, "second", 3},
      {"hidden while Start is held: still swallowed, highlight home", Start, false, 0, 0, 3, nullptr, 0},
      {"", 0, true, 0, 0, 3, nullptr, 0},
      {"Right to the second variant starts at profile 1", Right, true, 0, 1, 1, nullptr, 0},
      {"Y goes back to the active variant and its profile", Y, true, 0, 0, 1, nullptr, 0},
      {"held Y stays swallowed", Y, true, 0, 0, 1, nullptr, 0},
      {"", 0, true, 0, 0, 1, nullptr, 0},
      {"Right, then A chooses with profile 1", Right, true, 0, 1, 1, nullptr, 0},
      {"", A, true, 0, 1, 1, "second", 1},
  };
  for (const Frame& f : frames) {
    show(f.shown);
    // The filter has to run first in each frame, since it reads the show byte and updates the
    // state that the getters below report.
    EXPECT_EQ(snes_variant_selector_filter_input(f.pad, wram_.data()), f.out) << f.what;
    EXPECT_EQ(snes_variant_selector_visible(), f.shown ? 1 : 0) << f.what;
    EXPECT_EQ(snes_variant_selector_highlight_index(), f.highlight) << f.what;
    EXPECT_EQ(snes_variant_selector_highlight_profile(), f.profile) << f.what;
    SnesVariant* v = nullptr;
    int profile = 0;
    // Taking a switch also clears it: the frame after Start chose "second" expects nothing
    // pending, although Start is still held.
    const int taken = snes_variant_selector_take_switch(&v, &profile);
    EXPECT_EQ(taken, f.switch_to ? 1 : 0) << f.what;
    if (f.switch_to && taken) {
      EXPECT_STREQ(v->id, f.switch_to) << f.what;
      EXPECT_EQ(profile, f.switch_profile) << f.what;
    }
  }
}

TEST_F(VariantSelector, WhenItIsOffered) {
  show(true);
  EXPECT_EQ(snes_variant_selector_filter_input(0, nullptr), 0u);
  EXPECT_EQ(snes_variant_selector_visible(), 0) << "no work RAM";
  EXPECT_EQ(snes_variant_selector_filter_input(0, wram_.data()), 0u);
  EXPECT_EQ(snes_variant_selector_visible(), 1);
  base_->condition_enabled = 0;
  snes_variant_selector_filter_input(0, wram_.data());
  EXPECT_EQ(snes_variant_selector_visible(), 0) << "condition off";
  base_->condition_enabled = 1;
  // Work RAM is 0x20000 bytes, so the last valid offset is 0x1FFFF and this is the first one
  // outside.
  base_->wram_offset = 0x20000;
  snes_variant_selector_filter_input(0, wram_.data());
  EXPECT_EQ(snes_variant_selector_visible(), 0) << "offset beyond work RAM";
  // Put back so that the last check can hide the selector only because of the group's size.
  base_->wram_offset = kOffset;
  // A group of one: nothing to choose.
  snprintf(second_->group, sizeof second_->group, "solo");
  // With both others moved away, base is alone in its group; "elsewhere" was never in it.
  snprintf(pkg_->group, sizeof pkg_->group, "solo");
  snes_variant_selector_filter_input(0, wram_.data());
  EXPECT_EQ(snes_variant_selector_visible(), 0);
}

TEST_F(VariantSelector, GroupOrderAndSync) {
  // Orders 0, 1, 2 plus two more of order 1: equal orders keep registration order.
  snes_variant_register_builtin("one-a", "", nullptr, nullptr, 1, 0, 0, 0);
  snes_variant_register_builtin("one-b", "", nullptr, nullptr, 1, 0, 0, 0);
  show(true);
  // The sorted group is base, second, one-a, one-b, pkg. The fifth step right wraps round to base.
  const char* expected[] = {"second", "one-a", "one-b", "pkg", "base"};  // after base, going right
  for (const char* want : expected) {
    // An empty frame before each press releases the previous button; without it a repeated Right
    // or A would count as held and do nothing.
    snes_variant_selector_filter_input(0, wram_.data());
    snes_variant_selector_filter_input(Right, wram_.data());
    // A on an available one reveals which variant is highlighted.
    snes_variant_selector_filter_input(0, wram_.data());
    snes_variant_selector_filter_input(A, wram_.data());
    SnesVariant* v = nullptr;
    int profile = 0;
    // Two steps yield no switch: pkg is unavailable, and on the active base A belongs to the game.
    // For any other variant a missing switch fails the test.
    if (snes_variant_selector_take_switch(&v, &profile)) EXPECT_STREQ(v->id, want);
    else EXPECT_TRUE(!strcmp(want, "pkg") || !strcmp(want, "base")) << want;
    snes_variant_selector_filter_input(0, wram_.data());
  }
  // The host sets the chosen variant up and syncs: highlight and profile follow.
  const uint8_t rom[16] = {};
  const uint8_t* image = nullptr;
  size_t size = 0;
  int patched = 0;
  char err[160];
  // Whatever the preparation prints to stderr is captured and dropped, to keep it out of the test
  // output.
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_variant_prepare("one-b", 2, rom, sizeof rom, &image, &size, &patched, err, sizeof err), 1) << err;
  testing::internal::GetCapturedStderr();
  snes_variant_selector_sync();
  // Index 3 is one-b in the sorted group, after base, second and one-a.
  EXPECT_EQ(snes_variant_selector_highlight_index(), 3);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 2);
  // The new active variant has no condition of its own: hidden, all passes.
  EXPECT_EQ(snes_variant_selector_filter_input(Left | A, wram_.data()), (uint32_t)(Left | A));
  EXPECT_EQ(snes_variant_selector_visible(), 0);
}

// ---- drawing -----------------------------------------------------------------

constexpr uint32_t kBackground = 0x00304868;
constexpr uint32_t kPanel = 0xC0101018;

// Fills the buffer with bands eight rows high whose green rises by one per band, from 0x48 at the
// top to 0x63 in the last band of 224 rows. The stride counts pixels, while the draw call takes
// bytes, hence the factor of four at its callers.
std::vector<uint32_t> canvas(int stride, int height) {
  std::vector<uint32_t> px((size_t)stride * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < stride; x++) px[(size_t)y * stride + x] = kBackground + (uint32_t)((y / 8) << 8);
  return px;
}

// The picture as a person sees it (the alpha byte is not shown).
std::vector<uint8_t> rgb(const std::vector<uint32_t>& px) {
  // Three bytes per pixel in the order red, green, blue, taken from the 0xAARRGGBB words.
  std::vector<uint8_t> out(px.size() * 3);
  for (size_t i = 0; i < px.size(); i++) {
    out[i * 3] = (uint8_t)(px[i] >> 16);
    out[i * 3 + 1] = (uint8_t)(px[i] >> 8);
    out[i * 3 + 2] = (uint8_t)px[i];
  }
  return out;
}

// Compares with tests/runtime/golden/<name>.png; VANTARIS_UPDATE_GOLDENS=1 writes it.
void expect_golden(const std::vector<uint32_t>& px, int w, int h, const std::string& name) {
  const std::string golden = std::string(VANTARIS_SOURCE_DIR) + "/tests/runtime/golden/" + name + ".png";
  const std::vector<uint8_t> pixels = rgb(px);
  const std::string actual = std::string(VANTARIS_BINARY_DIR) + "/" + name + ".actual.png";
  // Written before any comparison, so the picture named in the failure message is there to look
  // at.
  plat_png_write_file(actual.c_str(), pixels.data(), w, h, 3, w * 3);
  if (vtest::update_goldens()) {
    // Update mode ends here without comparing, so such a run only shows that the golden file could
    // be written.
    ASSERT_EQ(plat_png_write_file(golden.c_str(), pixels.data(), w, h, 3, w * 3), 1);
    return;
  }
  const std::vector<uint8_t> file = vtest::read_file(golden);
  ASSERT_FALSE(file.empty()) << golden;
  int gw = 0, gh = 0;
  uint8_t* decoded = plat_image_decode_rgba(file.data(), file.size(), 4096, &gw, &gh);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(gw, w);
  ASSERT_EQ(gh, h);
  long differing = 0;
  // The decoded golden has four bytes per pixel and the drawn picture three, hence the two index
  // factors. A pixel counts once however many of its channels differ, and no tolerance is allowed.
  for (int i = 0; i < w * h; i++)
    if (decoded[i * 4] != pixels[i * 3] || decoded[i * 4 + 1] != pixels[i * 3 + 1] ||
        decoded[i * 4 + 2] != pixels[i * 3 + 2])
      differing++;
  plat_image_free(decoded);
  EXPECT_EQ(differing, 0) << "see " << actual;
}

// The panel's band: rows [4s, 4s + (26 << big)) filled across the width.
void expect_panel(const std::vector<uint32_t>& px, int stride, int width, int big) {
  // At scale one the band covers rows 4 to 29, at scale two rows 8 to 59. The checks take the
  // first and last row of the band, at opposite ends of the width, and the rows just outside it.
  const int s = big + 1, top = 4 * s, bottom = top + (26 << big);
  EXPECT_NE(px[(size_t)(top - 1) * stride], kPanel);
  EXPECT_EQ(px[(size_t)top * stride], kPanel);
  EXPECT_EQ(px[(size_t)(bottom - 1) * stride + width - 1], kPanel);
  EXPECT_NE(px[(size_t)bottom * stride], kPanel);
}

TEST_F(VariantSelector, DrawsThePanelAtScaleOne) {
  show(true);
  snes_variant_selector_filter_input(0, wram_.data());
  // The draw call takes no selection; it shows what the input frames left behind, here index 1
  // with profile 2.
  snes_variant_selector_filter_input(Right, wram_.data());  // the second variant
  snes_variant_selector_filter_input(0, wram_.data());
  snes_variant_selector_filter_input(Down, wram_.data());  // its profile 2
  const int w = 256, h = 224;
  std::vector<uint32_t> px = canvas(w, h);
  snes_variant_selector_draw(px.data(), w * 4, w, h);
  expect_panel(px, w, w, 0);
  // Page dots: 3 of 4 x 2 from x = (256 - 18) / 2, the highlighted one yellow.
  const int dots_y = 26 + 4 - 3, dx = (256 - 18) / 2;
  // dx is 119 and the dots are 6 pixels apart, so they start at 119, 125 and 131, in rows 27 and
  // 28. The middle one is yellow because index 1 is highlighted; its far corner at (128, 28) is
  // checked too.
  EXPECT_EQ(px[(size_t)dots_y * w + dx], 0xFF8A8A96u);
  EXPECT_EQ(px[(size_t)dots_y * w + dx + 6], 0xFFFFD24Du);
  EXPECT_EQ(px[(size_t)(dots_y + 1) * w + dx + 6 + 3], 0xFFFFD24Du);
  EXPECT_EQ(px[(size_t)dots_y * w + dx + 12], 0xFF8A8A96u);
  expect_golden(px, w, h, "variant_selector_256");

  // Nothing is drawn for a null buffer, no size, or while hidden.
  snes_variant_selector_draw(nullptr, w * 4, w, h);
  std::vector<uint32_t> untouched = canvas(w, h);
  snes_variant_selector_draw(untouched.data(), w * 4, 0, h);
  snes_variant_selector_draw(untouched.data(), w * 4, w, 0);
  show(false);
  // The changed show byte takes effect only when the filter reads it, so this frame must come
  // before the draw call that is to do nothing.
  snes_variant_selector_filter_input(0, wram_.data());
  snes_variant_selector_draw(untouched.data(), w * 4, w, h);
  EXPECT_EQ(untouched, canvas(w, h));
}

TEST_F(VariantSelector, DrawsThePanelAtScaleTwo) {
  show(true);
  // Left from index 0 wraps to index 2, so the third page dot is the highlighted one below.
  snes_variant_selector_filter_input(Left, wram_.data());  // the unavailable package variant
  // A stride of 600 against a width of 512 leaves 88 pixels at the end of each row, which shows
  // whether drawing steps by the row pitch and stops at the picture's edge.
  const int w = 512, stride = 600, h = 224;  // rows wider than the picture
  std::vector<uint32_t> px = canvas(stride, h);
  snes_variant_selector_draw(px.data(), stride * 4, w, h);
  expect_panel(px, stride, w, 1);
  EXPECT_NE(px[(size_t)8 * stride + w], kPanel) << "the panel is as wide as the picture";
  // All dot measures double: dots_y is 54 and dx is 238, with the dots 12 apart and 8 by 4 in
  // size. The third starts at 262 and its last column is 269; the first is checked in its bottom
  // row, 57.
  const int dots_y = (26 << 1) + 8 - 6, dx = (512 - 36) / 2;
  EXPECT_EQ(px[(size_t)dots_y * stride + dx + 24 + 7], 0xFFFFD24Du);
  EXPECT_EQ(px[(size_t)(dots_y + 3) * stride + dx], 0xFF8A8A96u);
  // The status line in its warning colour.
  bool warning = false;
  for (uint32_t p : px) warning |= p == 0xFFFF8A6Bu;
  EXPECT_TRUE(warning);
  // Copies only the 512 visible columns of each row, since the golden image has no padding.
  std::vector<uint32_t> picture(px.size() / stride * w);
  for (int y = 0; y < h; y++)
    std::copy(px.begin() + (size_t)y * stride, px.begin() + (size_t)y * stride + w, picture.begin() + (size_t)y * w);
  expect_golden(picture, w, h, "variant_selector_512");
}

TEST_F(VariantSelector, ArrowsBlinkOnTheActiveVariant) {
  show(true);
  const int w = 256, h = 224;
  int with_arrows = 0, frames = 0;
  // 64 frames are two full blink cycles of 32, so exactly half show the arrows wherever in the
  // cycle the count begins.
  for (int i = 0; i < 64; i++) {
    snes_variant_selector_filter_input(0, wram_.data());
    std::vector<uint32_t> px = canvas(w, h);
    snes_variant_selector_draw(px.data(), w * 4, w, h);
    bool yellow = false;
    // The highlighted page dot has the same yellow and is present in every frame; it starts at row
    // 27, so limiting the search to rows 7 to 14 leaves only the arrows to be found.
    for (int y = 7; y < 15; y++)  // the title's row (the page dots lie lower)
      for (int x = 0; x < w; x++) yellow |= px[(size_t)y * w + x] == 0xFFFFD24Du;
    with_arrows += yellow;
    frames++;
  }
  EXPECT_EQ(with_arrows, frames / 2) << "16 frames on, 16 off";
}

}  // namespace
