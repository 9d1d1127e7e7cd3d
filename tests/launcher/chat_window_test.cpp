// The chat panels in a real window: the launcher harness with the scripted
// netplay table under a virtual X server, the lobby browser's server chat and
// the lobby room's side panel, with the colour-emoji rasteriser on and off.
// The screenshots are read back: a thumbs-up with a medium skin tone must
// show as skin-coloured pixels inside the chat log, which nothing in the
// theme draws.
#include <string>

#include "launcher/ui/launcher_theme.h"
#include "tests/launcher/emoji/skin_tone.h"
#include "tests/launcher/window_harness.h"

namespace {

using lwin::Frame;
using lwin::HarnessRun;
using lwin::Item;

const std::string kThumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
const std::string kChatArgs = "--fake-netplay --fake-chat --fake-online --chat-line " + vtest::shell_quote("Ana=hi " + kThumbs);

class LauncherChatWindow : public lwin::HarnessTest {
 protected:
  static const Item* first(const Frame& f, const std::string& label) {
    for (const Item& it : f)
      if (it.label == label) return &it;
    return nullptr;
  }
  static const Item* containing(const Frame& f, const std::string& part) {
    for (const Item& it : f)
      if (it.label.find(part) != std::string::npos) return &it;
    return nullptr;
  }
  static std::string click_at(const Item& it) {
    return "click:" + std::to_string((int)((it.x0 + it.x1) / 2)) + "," + std::to_string((int)((it.y0 + it.y1) / 2));
  }
  // The last frame of a run that has the label.
  static const Frame* last_with(const HarnessRun& r, const std::string& label) {
    const Frame* out = nullptr;
    for (const Frame& f : r.frames)
      if (first(f, label)) out = &f;
    return out;
  }
  static int skin_pixels(const lwin::Image& img, const Item& box) {
    int n = 0;
    for (int y = std::max(0, (int)box.y0); y < std::min(img.h, (int)box.y1); y++)
      for (int x = std::max(0, (int)box.x0); x < std::min(img.w, (int)box.x1); x++) n += emojitest::skin(img.at(x, y));
    return n;
  }
  // The online tab of the lobby browser: the mode page's "Online Netplay" card.
  HarnessRun online_browser(const std::string& shot, const std::string& extra) {
    HarnessRun mode = run("DUV_SCRIPT=" + vtest::shell_quote("view:netplay_mode;wait:5;quit"), kChatArgs + extra);
    const Frame* f = last_with(mode, "Online Netplay");
    EXPECT_NE(f, nullptr) << mode.err;
    if (!f) return mode;
    return run("DUV_SCRIPT=" + vtest::shell_quote("view:netplay_mode;wait:5;" + click_at(*first(*f, "Online Netplay")) +
                                                  ";wait:12;shot:" + shot + ";quit"),
               kChatArgs + extra);
  }
};

TEST_F(LauncherChatWindow, ServerChatShowsColourEmoji) {
  std::string shot = T("server_chat.png");
  HarnessRun r = online_browser(shot, "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[lark] color emoji backend: freetype"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[lark] no flag sheet at assets/img/flags.png"), std::string::npos);
  const Frame* f = last_with(r, "SERVER CHAT");
  ASSERT_NE(f, nullptr) << r.err;
  EXPECT_NE(first(*f, "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you are here."),
            nullptr);
  EXPECT_NE(first(*f, "Message everyone playing this game\xE2\x80\xA6"), nullptr);
  EXPECT_NE(first(*f, "PLAYERS ONLINE"), nullptr);
  // The cluster is one sprite character (from U+F0000; other emoji on the page have sprites too).
  const Item* line = containing(*f, "hi ");
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->label.size(), 7u) << line->label;
  EXPECT_EQ((unsigned char)line->label[3], 0xF3);
  EXPECT_EQ((unsigned char)line->label[4] & 0xF0, 0xB0);
  const Item* log = containing(*f, "##chat_log");
  ASSERT_NE(log, nullptr);
  // The name in the accent colour, left of the line on the same row.
  std::vector<const Item*> names = lwin::find(*f, "Ana");
  const Item* name = nullptr;
  for (const Item* n : names)
    if (n->y0 == line->y0) name = n;
  ASSERT_NE(name, nullptr);
  lwin::Image img = lwin::load_png(shot);
  ASSERT_GT(img.w, 0);
  LauncherTheme theme = launcher_theme_by_name("snes");
  int accent = 0;
  for (int y = (int)name->y0; y < (int)name->y1; y++)
    for (int x = (int)name->x0; x < (int)name->x1; x++) {
      const uint8_t* p = img.at(x, y);
      accent += std::abs(p[0] - theme.accent.r * 255) < 40 && std::abs(p[1] - theme.accent.g * 255) < 40 &&
                std::abs(p[2] - theme.accent.b * 255) < 40;
    }
  EXPECT_GE(accent, 5);
  EXPECT_GE(skin_pixels(img, *log), 20);
}

TEST_F(LauncherChatWindow, WithoutTheColourFontTheClusterIsMonochrome) {
  std::string shot = T("server_chat_mono.png");
  HarnessRun r = online_browser(shot, " --no-color-emoji");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[lark] color emoji backend: none"), std::string::npos) << r.err;
  const Frame* f = last_with(r, "SERVER CHAT");
  ASSERT_NE(f, nullptr);
  const Item* line = first(*f, "hi " + kThumbs);  // its own characters
  ASSERT_NE(line, nullptr);
  const Item* log = containing(*f, "##chat_log");
  ASSERT_NE(log, nullptr);
  lwin::Image img = lwin::load_png(shot);
  ASSERT_GT(img.w, 0);
  EXPECT_EQ(skin_pixels(img, *log), 0);
  // The monochrome glyphs: light text pixels right of "hi ".
  int ink = 0;
  for (int y = (int)line->y0; y < (int)line->y1; y++)
    for (int x = (int)line->x0 + 20; x < (int)line->x1; x++) ink += img.at(x, y)[0] > 150 && img.at(x, y)[1] > 150;
  EXPECT_GE(ink, 10);
}

// A peer's name holding a line break (and a tab) is drawn on one row, with
// blanks for the control characters, in the players table and in the chat.
TEST_F(LauncherChatWindow, NamesWithLineBreaksStayOnTheirRow) {
  std::string shot = T("names.png");
  HarnessRun r = online_browser(shot, " --chat-line " + vtest::shell_quote("Eve\nMallory\tX=hello"));
  ASSERT_EQ(r.status, 0) << r.err;
  const Frame* f = last_with(r, "SERVER CHAT");
  ASSERT_NE(f, nullptr) << r.err;
  std::vector<const Item*> plain = lwin::find(*f, "Eve Mallory X");
  EXPECT_GE(plain.size(), 2u) << "players table and chat";
  for (const Item& it : *f) EXPECT_EQ(it.label.find('\n'), std::string::npos) << it.label;
  const Item* ana = nullptr;
  for (const Item* n : lwin::find(*f, "Ana")) ana = n;
  ASSERT_NE(ana, nullptr);
  for (const Item* n : plain) EXPECT_EQ(n->h(), ana->h()) << "one text line high";
  EXPECT_GT(lwin::load_png(shot).w, 0);
}

TEST_F(LauncherChatWindow, LobbyRoomSidePanelChat) {
  std::string shot = T("room_chat.png");
  // A recognised game, so no "Game ROM needed" prompt dims the room.
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("view:lobby;wait:10;shot:" + shot + ";quit"),
                     kChatArgs + " --fake-room --rom " + vtest::shell_quote(rom()));
  ASSERT_EQ(r.status, 0) << r.err;
  const Frame* f = last_with(r, "Say hello \xE2\x80\x94 everyone in the room sees this.");
  ASSERT_NE(f, nullptr) << r.err;
  EXPECT_NE(first(*f, "CHAT"), nullptr);
  EXPECT_NE(first(*f, "Message the lobby\xE2\x80\xA6"), nullptr);
  EXPECT_NE(first(*f, "PLAYERS"), nullptr);
  EXPECT_EQ(first(*f, "Game ROM needed"), nullptr);
  const Item* log = containing(*f, "##chat_log");
  ASSERT_NE(log, nullptr);
  lwin::Image img = lwin::load_png(shot);
  ASSERT_GT(img.w, 0);
  EXPECT_GE(skin_pixels(img, *log), 20);
}

}  // namespace
