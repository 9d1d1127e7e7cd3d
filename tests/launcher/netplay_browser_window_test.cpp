// The lobby browser and the way back to it, under a virtual X server with the
// scripted netplay table: a LAN room the launcher comes back to after a match
// is left for the LAN browser, and a room row's Join button shows its whole
// label. Judged from the item log and the screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/launcher/window_harness.h"

namespace {

using namespace lwin;

const Item* one(const Frame& f, const std::string& label) {
  std::vector<const Item*> v = find(f, label);
  return v.size() == 1 ? v[0] : nullptr;
}

std::string click_at(const Item& it) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "click:%d,%d", (int)((it.x0 + it.x1) / 2), (int)((it.y0 + it.y1) / 2));
  return buf;
}

// How often the table's call log has this call (the harness prints "call X N").
int calls(const HarnessRun& r, const std::string& call) {
  std::string key = "call " + call + " ";
  size_t at = r.out.find(key);
  if (at == std::string::npos) return 0;
  return std::atoi(r.out.c_str() + at + key.size());
}

class LauncherBrowserWindow : public HarnessTest {};

// Back from a LAN match the launcher opens on the room; Leave Lobby goes back
// to the LAN browser (Join Direct, the local scope), not to the online one.
TEST_F(LauncherBrowserWindow, LeavingALanRoomAfterAMatchGoesBackToTheLanBrowser) {
  const std::string game = rom();
  const std::string args = "--fake-netplay --fake-room --return-to-room 192.168.1.20:7777 --rom " + vtest::shell_quote(game);
  HarnessRun a = run("DUV_SCRIPT='wait:8;quit'", args);
  const Frame* f = last_frame_with(a, "Leave Lobby");
  ASSERT_NE(f, nullptr) << "the room first\n" << a.err;
  const std::string shot = T("left.png");
  HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote("wait:8;" + click_at(*one(*f, "Leave Lobby")) + ";wait:8;shot:" +
                                                         shot + ";quit"),
                     args);
  const Frame* g = last_frame_with(b, "LOBBIES");
  ASSERT_NE(g, nullptr) << b.err;
  EXPECT_TRUE(find(*g, "Leave Lobby").empty());
  EXPECT_NE(one(*g, "Join Direct"), nullptr) << "the LAN browser's own action";
  EXPECT_TRUE(find(*g, "PLAYERS ONLINE").empty()) << "the online browser's panel";
  EXPECT_EQ(calls(b, "cb_leave()"), 1);
  EXPECT_GE(calls(b, "cb_list_scope_set(1)"), 1);
  EXPECT_EQ(calls(b, "cb_list_scope_set(2)"), 0) << "never the online list";
  Image img = load_png(shot);
  EXPECT_EQ(img.w, 1100);
}

// The ink of a label inside its button: the rows from the first to the last
// that hold pixels much brighter than the button's face.
struct Ink {
  int top = -1, bottom = -1;
};
Ink ink_rows(const Image& img, const Item& it) {
  Ink ink;
  for (int y = (int)it.y0; y < (int)it.y1 && y < img.h; y++)
    for (int x = (int)it.x0 + 2; x < (int)it.x1 - 2 && x < img.w; x++) {
      const uint8_t* p = img.at(x, y);
      if (p[0] > 170 && p[1] > 170 && p[2] > 170) {
        if (ink.top < 0) ink.top = y;
        ink.bottom = y;
        break;
      }
    }
  return ink;
}

// A room row's 64 x 24 Join button holds its whole label, centred between
// the button's edges.
TEST_F(LauncherBrowserWindow, TheJoinLabelFitsItsButton) {
  const std::string shot = T("rows.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("view:netplay;wait:10;shot:" + shot + ";quit"),
                     "--fake-netplay --lobby-row 'Friday Room' --lobby-row 'Second Room'");
  const Frame* f = last_frame_with(r, "Friday Room");
  ASSERT_NE(f, nullptr) << r.err;
  std::vector<const Item*> joins = find(*f, "Join");
  std::vector<const Item*> buttons;
  for (const Item* it : joins)
    if (it->w() == 64 && it->h() == 24) buttons.push_back(it);
  ASSERT_EQ(buttons.size(), 2u) << "one button per row";
  Image img = load_png(shot);
  ASSERT_EQ(img.w, 1100);
  for (const Item* b : buttons) {
    SCOPED_TRACE(b->y0);
    const Ink ink = ink_rows(img, *b);
    ASSERT_GE(ink.top, 0) << "no label drawn";
    // Clear of the lower edge, where the button's clip cuts a label that
    // sits too low, and as far from the top as from the bottom.
    const int above = ink.top - (int)b->y0, below = (int)b->y1 - 1 - ink.bottom;
    EXPECT_GE(below, 3) << "the label runs into the button's lower edge";
    EXPECT_LE(std::abs(above - below), 2) << "above " << above << ", below " << below;
  }
}

}  // namespace
