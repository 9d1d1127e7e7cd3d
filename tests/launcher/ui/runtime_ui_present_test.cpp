// The present order of a rebuilt game with the menu: frame, frame blend, flash
// guard, then the software menu. Drawn last, the menu opening is neither
// averaged with the previous frame nor held back as a flash.
#include <gtest/gtest.h>

#include <vector>

#include "launcher/ui/flash_guard.h"
#include "launcher/ui/frame_blend.h"
#include "tests/launcher/ui/runtime_ui_fixture.h"
#include "tests/launcher/ui/runtime_ui_frame.h"

namespace {

using namespace rtui_test;

struct Present {
  RecompFrameBlend* blend = recomp_frame_blend_create();
  RecompFlashGuard* guard = recomp_flash_guard_create();
  ~Present() {
    recomp_frame_blend_destroy(blend);
    recomp_flash_guard_destroy(guard);
  }
  uint64_t limited() const {
    RecompFlashGuardStats st;
    recomp_flash_guard_get_stats(guard, &st);
    return st.limited;
  }
  // One presented frame of a game picture in the given order.
  Frame frame(uint32_t game, RecompRuntimeUi* ui, bool menu_last) {
    Frame f(256, 224, game);
    if (!menu_last) f.render(ui);
    recomp_frame_blend_apply(blend, f.px.data(), f.w, f.h, f.w * 4);
    recomp_flash_guard_apply(guard, f.px.data(), f.w, f.h, f.w * 4);
    if (menu_last) f.render(ui);
    return f;
  }
};

TEST(RuntimeUiPresent, MenuAfterBlendAndFlashGuard) {
  struct Case {
    uint32_t game;
    int x, y;
    uint32_t want;  // what the menu puts there on the frame it opens
  } cases[] = {
      {0xFF000000, 6, 6, 0xFF9A5CFF},    // outline
      {0xFF000000, 7, 100, 0xFF111825},  // panel fill over black
      {0xFFFFFFFF, 0, 0, 0xFF7D7D7D},    // a white game dimmed by 130
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    FakeGame g;
    RecompRuntimeUiItem items[] = {item("a", "Display"), item("b", "System")};
    auto d = g.desc(items, 2);
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
    Present p;
    for (int i = 0; i < 5; i++) p.frame(c.game, ui, true);  // the game runs with the menu closed
    recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0);
    for (int i = 0; i < 3; i++) {
      Frame f = p.frame(c.game, ui, true);
      EXPECT_EQ(f.at(c.x, c.y), c.want) << "frame " << i << " with the menu";
    }
    EXPECT_EQ(p.limited(), 0u);
    recomp_runtime_ui_destroy(ui);
  }
}

// Why the order matters: drawn before the filters, the opening menu over a
// white game is a dark flash the guard limits, and the blend averages it.
TEST(RuntimeUiPresent, MenuBeforeTheFiltersWouldBeLimited) {
  FakeGame g;
  RecompRuntimeUiItem items[] = {item("a", "Display")};
  auto d = g.desc(items, 1);
  RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
  Present p;
  for (int i = 0; i < 5; i++) p.frame(0xFFFFFFFF, ui, false);
  recomp_runtime_ui_open(ui);
  Frame f = p.frame(0xFFFFFFFF, ui, false);
  EXPECT_NE(f.at(0, 0), 0xFF7D7D7Du);
  EXPECT_GT(p.limited(), 0u);
  recomp_runtime_ui_destroy(ui);
}

}  // namespace
