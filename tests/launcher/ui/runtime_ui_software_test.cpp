// The in-game menu's software renderer: dimming, panel, header, rows, footer,
// status and toast drawn into 32-bit frames with the 5x7 font.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/launcher/ui/runtime_ui_fixture.h"
#include "tests/launcher/ui/runtime_ui_frame.h"

namespace {

using namespace rtui_test;

const LauncherTheme kTheme = launcher_theme_by_name(nullptr);
const uint32_t kLink = rgb(kTheme.link), kText = rgb(kTheme.text), kDim = rgb(kTheme.text_dim),
               kBar = rgb(kTheme.frame_hover), kBorder = rgb(kTheme.border);

const TextReader& reader() {
  static const TextReader r;
  return r;
}

// A menu over the fake game, owned by the test.
struct Menu {
  FakeGame game;
  std::vector<RecompRuntimeUiItem> items;
  RecompRuntimeUiDesc desc{};
  RecompRuntimeUi* ui = nullptr;
  explicit Menu(std::vector<RecompRuntimeUiItem> list, const char* title = nullptr, const char* subtitle = nullptr)
      : items(std::move(list)) {
    desc = game.desc(items.data(), items.size());
    desc.title = title;
    desc.subtitle = subtitle;
    ui = recomp_runtime_ui_create(&desc);
    recomp_runtime_ui_open(ui);
  }
  ~Menu() { recomp_runtime_ui_destroy(ui); }
};

std::vector<RecompRuntimeUiItem> four_sections() {
  return {item("a", "Display"), item("b", "Graphics"), item("c", "Audio"), item("d", "System")};
}

TEST(RuntimeUiSoftware, DefaultThemeOnTheConsoleFrame) {
  Menu m(four_sections());
  Frame white(256, 224, 0xFFFFFFFF);
  white.render(m.ui);
  // Game pixels outside the panel are dimmed by 130.
  for (auto [x, y] : {std::pair{0, 0}, {5, 100}, {255, 223}, {250, 3}}) EXPECT_EQ(white.at(x, y), 0xFF7D7D7Du);
  EXPECT_FALSE(white.write_png("runtime_ui_default_white.png").empty());

  Frame black(256, 224, 0x00000000);
  black.render(m.ui);
  EXPECT_EQ(black.at(6, 6), 0xFF9A5CFFu);    // outline in link
  EXPECT_EQ(black.at(7, 100), 0xFF111825u);  // panel at alpha 238 over black
  EXPECT_TRUE(black.all_opaque());
  // The "S" of "SETTINGS": the top row of the glyph at x 15..18, y 14.
  for (int x = 15; x <= 18; x++) EXPECT_EQ(black.rgb_at(x, 14), kLink) << x;
  EXPECT_NE(black.rgb_at(14, 14), kLink);
  EXPECT_EQ(reader().read(black, 14, 14, 1, 38), "SETTINGS");
  // The section list with the first section selected (bar, brighter text, ">" in link).
  const char* names[] = {"DISPLAY", "GRAPHICS", "AUDIO", "SYSTEM"};
  for (int i = 0; i < 4; i++) {
    int y = 38 + 15 * i;
    EXPECT_EQ(reader().read(black, 14, y, 1, 30), names[i]);
    EXPECT_EQ(reader().read(black, 237, y, 1, 1), ">");
    EXPECT_EQ(black.rgb_at(10, y - 3), i == 0 ? kBar : 0x111825u) << i;
    EXPECT_EQ(black.rgb_at(14, y + 1), i == 0 ? kText : kDim) << i;  // left column of the first letter
  }
  EXPECT_EQ(black.rgb_at(14, 30), kBorder);   // header rule
  EXPECT_EQ(black.rgb_at(14, 186), kBorder);  // footer rule
  // The default hint is wider than the panel: it breaks at a blank onto a second line.
  EXPECT_EQ(reader().read(black, 14, 193, 1, 38), "UP/DOWN SELECT  LEFT/RIGHT CHANGE");
  EXPECT_EQ(reader().read(black, 14, 201, 1, 38), "ENTER ACCEPT");
  EXPECT_FALSE(black.write_png("runtime_ui_default_black.png").empty());
}

TEST(RuntimeUiSoftware, ScaleFollowsTheHeight) {
  struct Case {
    int height, scale;
  } cases[] = {{100, 1}, {224, 1}, {447, 1}, {448, 2}, {671, 2}, {672, 3}, {1080, 4}};
  Menu m(four_sections());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const int s = c.scale, w = 256 * s;
    Frame f(w, c.height, 0);
    f.render(m.ui);
    const int px = 6 * s, py = 6 * s;
    EXPECT_EQ(f.rgb_at(px + s - 1, py + s - 1), kLink);  // outline s thick
    EXPECT_NE(f.rgb_at(px + s, py + s), kLink);
    EXPECT_EQ(reader().read(f, 14 * s, 14 * s, s, 8), "SETTINGS");
    EXPECT_EQ(f.rgb_at(15 * s, 14 * s), kLink);
    EXPECT_NE(f.rgb_at(15 * s - 1, 14 * s), kLink);
  }
  Frame big(1920, 1080, 0xFF404040);
  big.render(m.ui);
  EXPECT_FALSE(big.write_png("runtime_ui_1920x1080.png").empty());
}

TEST(RuntimeUiSoftware, NarrowFrameShrinksThePanel) {
  Menu m(four_sections());
  Frame f(200, 224, 0xFFFFFFFF);
  f.render(m.ui);
  // Width 188 from x 6: outlines at 6 and 193, the dimmed game beyond.
  EXPECT_EQ(f.rgb_at(6, 50), kLink);
  EXPECT_EQ(f.rgb_at(193, 50), kLink);
  EXPECT_EQ(f.rgb_at(194, 50), 0x7D7D7Du);
  EXPECT_EQ(f.rgb_at(5, 50), 0x7D7D7Du);
  // Narrower than the margins: nothing to draw a panel in, and nothing breaks.
  for (int w : {1, 11, 12, 13}) {
    Frame tiny(w, 30, 0xFFFFFFFF);
    tiny.render(m.ui);
    EXPECT_TRUE(tiny.all_opaque());
  }
}

TEST(RuntimeUiSoftware, BackdropAndOpacity) {
  struct Case {
    float backdrop, opacity;
    uint32_t game, fill;  // a white game pixel outside the panel, the panel fill at (7, 100)
  } cases[] = {
      {150.0f / 255.0f, 1.0f, 0x7D7D7D, 0x1A202D},  // 238/255 of the panel over the dimmed game
      {1.0f, 1.0f, 0x222222, 0x141A27},
      {0.0f, 1.0f, 0xFFFFFF, 0x222936},
      {150.0f / 255.0f, 0.0f, 0x7D7D7D, 0x7D7D7D},  // unfilled: the dimmed game shows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backdrop);
    SCOPED_TRACE(c.opacity);
    Menu m(four_sections());
    recomp_runtime_ui_set_backdrop(m.ui, c.backdrop, c.opacity);
    Frame f(256, 224, 0xFFFFFFFF);
    f.render(m.ui);
    EXPECT_EQ(f.rgb_at(0, 0), c.game);
    EXPECT_EQ(f.rgb_at(7, 100), c.fill);
    EXPECT_EQ(f.rgb_at(6, 6), kLink);  // outlined at any opacity
  }
}

TEST(RuntimeUiSoftware, ItemRowsShowTheirValues) {
  static const char* const kModes[] = {"Windowed", "Borderless", "Exclusive"};
  static const int32_t kModeValues[] = {5, 6, 7};
  std::vector<RecompRuntimeUiItem> items = {
      item("vsync", "Display"),
      item("mode", "Display", RECOMP_RUNTIME_UI_CHOICE, 0, 2),
      item("mapped", "Display", RECOMP_RUNTIME_UI_CHOICE, 0, 2),
      item("nolabel", "Display", RECOMP_RUNTIME_UI_CHOICE, 0, 9),
      item("scale", "Display", RECOMP_RUNTIME_UI_RANGE, 1, 8),
      item("reset", "Display", RECOMP_RUNTIME_UI_ACTION),
      item("broken", "Display", RECOMP_RUNTIME_UI_RANGE, 0, 9),
      item("offlist", "Display", RECOMP_RUNTIME_UI_CHOICE, 0, 2),
      item("deep", "Display/Advanced"),
      item("a_very_long_label_that_cannot_fit_at_all", "Display", RECOMP_RUNTIME_UI_RANGE, 0, 99999),
  };
  items[1].choices = kModes;
  items[1].help = "Pick a mode.";
  items[2].choices = kModes;
  items[2].choice_values = kModeValues;
  items[2].choice_count = 3;
  items[7].choices = kModes;
  Menu m(items);
  m.game.values = {{"vsync", 1}, {"mode", 1}, {"mapped", 7}, {"nolabel", 4}, {"scale", 3}, {"offlist", 9},
                   {"a_very_long_label_that_cannot_fit_at_all", 12345}};
  m.game.unreadable = {"broken"};
  m.game.disabled = {"scale"};
  recomp_runtime_ui_enter_section(m.ui, 0);
  Frame f(256, 224, 0);
  f.render(m.ui);
  // Label at the left, value right-aligned to the content edge (38 cells at this size).
  auto row = [](const std::string& label, const std::string& value) {
    return label + std::string(38 - label.size() - value.size(), ' ') + value;
  };
  const std::string expect[] = {
      row("VSYNC", "ON"),      row("MODE", "BORDERLESS"), row("MAPPED", "EXCLUSIVE"), row("NOLABEL", "4"),
      row("SCALE", "3"),       row("RESET", ">"),         row("BROKEN", "?"),         row("OFFLIST", "?"),
      "ADVANCED",              "A_VERY_LONG_LABEL_THAT_CANNOT_F  12345",
  };
  for (int i = 0; i < 10; i++) EXPECT_EQ(reader().read(f, 14, 38 + 15 * i, 1, i == 8 ? 30 : 38), expect[i]) << i;
  EXPECT_EQ(reader().read(f, 237, 38 + 15 * 8, 1, 1), ">");  // the folder's mark
  // The selected enabled row: label in text, value in link.
  EXPECT_EQ(f.rgb_at(14, 38), kText);
  EXPECT_EQ(f.rgb_at(240, 38 + 6), kLink);  // right column of the "N" of "ON"
  EXPECT_EQ(reader().read(f, 14, 193, 1, 38), "UP/DOWN SELECT  LEFT/RIGHT CHANGE");
  EXPECT_EQ(reader().read(f, 14, 201, 1, 38), "ENTER ACCEPT");
  EXPECT_FALSE(f.write_png("runtime_ui_rows.png").empty());

  // The help text of the selected item; a selected disabled item stays dim.
  m.ui->cursor = 1;
  Frame help(256, 224, 0);
  help.render(m.ui);
  EXPECT_EQ(reader().read(help, 14, 193, 1, 38), "PICK A MODE.");
  EXPECT_EQ(reader().read(help, 14, 201, 1, 38), "");
  EXPECT_EQ(help.rgb_at(10, 38 + 15 - 3), kBar);
  m.ui->cursor = 4;
  Frame dim(256, 224, 0);
  dim.render(m.ui);
  EXPECT_EQ(dim.rgb_at(10, 38 + 60 - 3), kBar);
  EXPECT_EQ(reader().read(dim, 14, 38 + 60, 1, 38), row("SCALE", "3"));
  EXPECT_EQ(dim.rgb_at(14, 38 + 60 + 1), kDim);  // left column of the "S"
  // A selected folder has its own hint; inside it the breadcrumb replaces the subtitle.
  m.ui->cursor = 8;
  Frame folder(256, 224, 0);
  folder.render(m.ui);
  EXPECT_EQ(reader().read(folder, 14, 193, 1, 38), "ENTER OPEN  ESC BACK");
  EXPECT_EQ(folder.rgb_at(238, 38 + 15 * 8), kLink);
  recomp_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  Frame inside(256, 224, 0);
  inside.render(m.ui);
  EXPECT_EQ(reader().read(inside, 14, 14, 1, 38), "SETTINGS" + std::string(12, ' ') + "DISPLAY > ADVANCED");
  EXPECT_EQ(reader().read(inside, 14, 38, 1, 38), row("DEEP", "OFF"));
}

TEST(RuntimeUiSoftware, SubtitleMovesDownWhenItDoesNotFit) {
  std::string fits = "(JPN)";
  std::string too_long(30, 'x');  // 4 + 6 x (8 + 30) > 228
  {
    Menu m(four_sections(), nullptr, fits.c_str());
    Frame f(256, 224, 0);
    f.render(m.ui);
    EXPECT_EQ(reader().read(f, 14, 14, 1, 38), "SETTINGS" + std::string(25, ' ') + "(JPN)");
    EXPECT_EQ(f.rgb_at(14, 30), kBorder);
    EXPECT_EQ(reader().read(f, 14, 38, 1, 10), "DISPLAY");
  }
  {
    Menu m(four_sections(), nullptr, too_long.c_str());
    Frame f(256, 224, 0);
    f.render(m.ui);
    EXPECT_EQ(reader().read(f, 14, 14, 1, 38), "SETTINGS");
    EXPECT_EQ(reader().read(f, 14, 24, 1, 38), "        " + std::string(30, 'X'));
    EXPECT_EQ(f.rgb_at(14, 40), kBorder);
    EXPECT_EQ(reader().read(f, 14, 48, 1, 10), "DISPLAY");
  }
}

TEST(RuntimeUiSoftware, TextFoldsCaseAndSkipsHighBytes) {
  Menu m(four_sections(), "abc\xC3\xA9" "d{|}~\x01");
  Frame f(256, 224, 0);
  f.render(m.ui);
  EXPECT_EQ(reader().read(f, 14, 14, 1, 38), "ABCD?????");
}

TEST(RuntimeUiSoftware, ScrollingKeepsTheSelectionOnTheLastRow) {
  std::vector<RecompRuntimeUiItem> items;
  static const char* const kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                                         "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T"};
  for (const char* l : kLetters) items.push_back(item(l, "List"));
  std::string long_subtitle(30, 's');
  struct Case {
    const char* subtitle;
    int height, visible;
  } cases[] = {{nullptr, 224, 10}, {long_subtitle.c_str(), 224, 9}, {nullptr, 120, 3}, {nullptr, 60, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visible);
    Menu m(items, nullptr, c.subtitle);
    recomp_runtime_ui_enter_section(m.ui, 0);
    const int top = c.subtitle ? 48 : 38;
    for (uint64_t sel : {0u, 5u, 12u, 19u}) {
      m.ui->cursor = sel;
      Frame f(256, c.height, 0);
      f.render(m.ui);
      int first = sel < (uint64_t)c.visible ? 0 : (int)sel - c.visible + 1;
      for (int r = 0; r < c.visible; r++) {
        int y = top + 15 * r;
        if (y + 7 > c.height) break;
        EXPECT_EQ(reader().read(f, 14, y, 1, 1), kLetters[first + r]) << sel << " row " << r;
      }
    }
  }
  // 20 entries, 10 rows: selecting 12 shows 3..12.
  Menu m(items);
  recomp_runtime_ui_enter_section(m.ui, 0);
  m.ui->cursor = 12;
  Frame f(256, 224, 0);
  f.render(m.ui);
  EXPECT_EQ(reader().read(f, 14, 38, 1, 1), "D");
  EXPECT_EQ(reader().read(f, 14, 38 + 135, 1, 1), "M");
  EXPECT_EQ(f.rgb_at(10, 38 + 135 - 3), kBar);
}

std::string upper(std::string t) {
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return t;
}

// Every help text of the standard menu reads whole on the console frame and at
// twice its size: on one line when it fits, else broken at a blank onto a
// second, with the status below both.
TEST(RuntimeUiSoftware, StandardHelpTextsReadWholeOnTwoLines) {
  FakeGame game;
  RecompRuntimeUiStandardDesc sd{};
  sd.desc = game.desc(nullptr, 0);
  sd.capabilities = (1ull << 22) - 1;
  RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  recomp_runtime_ui_open(ui);
  int wrapped = 0;
  for (int s : {1, 2}) {
    const int h = 224 * s;
    for (uint64_t sec = 0; sec < ui->section_count; sec++) {
      recomp_runtime_ui_enter_section(ui, sec);
      for (uint64_t i = 0; i < recomp_runtime_ui_page_entry_count(ui); i++) {
        char name[256];
        const RecompRuntimeUiItem* it = recomp_runtime_ui_page_entry(ui, i, name, sizeof name);
        if (!it || !it->help) continue;
        SCOPED_TRACE(std::string(it->key) + " at scale " + std::to_string(s));
        ui->cursor = i;
        ui->status_ticks = 0;
        Frame f(256 * s, h, 0);
        f.render(ui);
        const std::string help = upper(it->help);
        const std::string one = reader().read(f, 14 * s, h - 31 * s, s, 38);
        const std::string two = reader().read(f, 14 * s, h - 23 * s, s, 38);
        const bool wraps = help.size() > 38;
        if (wraps) {
          wrapped++;
          EXPECT_EQ(one + " " + two, help);
        } else {
          EXPECT_EQ(one, help);
          EXPECT_EQ(two, "");
        }
        recomp_runtime_ui_set_status(ui, "Saved");
        Frame with_status(256 * s, h, 0);
        with_status.render(ui);
        EXPECT_EQ(reader().read(with_status, 14 * s, h - (wraps ? 15 : 18) * s, s, 38),
                  std::string(33, ' ') + "SAVED");
        if (wraps) {
          EXPECT_EQ(reader().read(with_status, 14 * s, h - 23 * s, s, 38), two);
        }
        if (std::string(it->key) == "system.return_to_launcher") {
          EXPECT_FALSE(with_status.write_png("runtime_ui_help_two_lines_" + std::to_string(s) + "x.png").empty());
        }
      }
    }
  }
  EXPECT_GT(wrapped, 0);  // the texts this is about are still among the standard ones
  recomp_runtime_ui_destroy(ui);
}

// Where the line breaks: at the last blank that keeps 38 glyphs, inside a
// word longer than the line, never for a text that fits; a frame too short
// for one row keeps the hint on a single line.
TEST(RuntimeUiSoftware, HintBreaksAtTheLastBlankThatFits) {
  const std::string exact(38, 'e'), word(50, 'w');
  const std::string blanks = std::string(37, 'a') + "   b";
  struct Case {
    std::string help, one, two;
  } cases[] = {
      {exact, std::string(38, 'E'), ""},
      {word, std::string(38, 'W'), std::string(12, 'W')},
      {blanks, std::string(37, 'A'), "B"},
      {"aaaa bbbb " + std::string(30, 'c'), "AAAA BBBB", std::string(30, 'C')},
      {"x " + std::string(36, 'y') + " z", "X " + std::string(36, 'Y'), "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.help);
    std::vector<RecompRuntimeUiItem> items = {item("k", "Page")};
    items[0].help = c.help.c_str();
    Menu m(items);
    recomp_runtime_ui_enter_section(m.ui, 0);
    Frame f(256, 224, 0);
    f.render(m.ui);
    EXPECT_EQ(reader().read(f, 14, 193, 1, 38), c.one);
    EXPECT_EQ(reader().read(f, 14, 201, 1, 38), c.two);
  }
  std::vector<RecompRuntimeUiItem> items = {item("k", "Page")};
  items[0].help = "Close the game, open the launcher. Press twice.";
  Menu m(items);
  recomp_runtime_ui_enter_section(m.ui, 0);
  Frame low(256, 60, 0);
  low.render(m.ui);
  EXPECT_EQ(reader().read(low, 14, 29, 1, 38), "CLOSE THE GAME, OPEN THE LAUNCHER. PRE");
  EXPECT_EQ(reader().read(low, 14, 38, 1, 1), "K");
}

TEST(RuntimeUiSoftware, StatusCountsDownOnePerFrame) {
  Menu m({item("quit", "System", RECOMP_RUNTIME_UI_ACTION)});
  m.ui->owned_confirm_texts = static_cast<const char**>(std::calloc(1, sizeof(const char*)));
  m.ui->owned_confirm_texts[0] = "Press again to quit";
  recomp_runtime_ui_set_status(m.ui, "Hello");
  Frame f(256, 224, 0);
  f.render(m.ui);
  EXPECT_EQ(m.ui->status_ticks, 179);
  // Under the two-line default hint the status sits at 224 - 15.
  EXPECT_EQ(reader().read(f, 14, 209, 1, 38), std::string(33, ' ') + "HELLO");
  for (int i = 0; i < 179; i++) f.render(m.ui);
  EXPECT_EQ(m.ui->status_ticks, 0);
  Frame after(256, 224, 0);
  after.render(m.ui);
  EXPECT_EQ(reader().read(after, 14, 209, 1, 38), "");
  // A confirmation within the prompt's 180 frames runs; after them it prompts again.
  recomp_runtime_ui_enter_section(m.ui, 0);
  recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  for (int i = 0; i < 179; i++) f.render(m.ui);
  recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(m.game.activations, 1);
  recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  for (int i = 0; i < 180; i++) f.render(m.ui);
  recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(m.game.activations, 1);
  EXPECT_STREQ(m.ui->status, "Press again to quit");
  // A closed menu counts nothing.
  recomp_runtime_ui_set_status(m.ui, "Kept");
  recomp_runtime_ui_close(m.ui);
  f.render(m.ui);
  EXPECT_EQ(m.ui->status_ticks, 180);
}

TEST(RuntimeUiSoftware, Toast) {
  std::string body;
  for (int i = 1; i <= 10; i++) body += "line " + std::to_string(i) + (i < 10 ? "\n" : "");
  Menu m(four_sections());
  recomp_runtime_ui_set_toast(m.ui, "Note", body.c_str());
  Frame f(256, 224, 0);
  f.render(m.ui);
  // Title and seven body lines: 6 + 9 x 8 = 78 high from y 4.
  int box_x = -1;
  for (int px = 0; px < 256 && box_x < 0; px++)
    if (f.rgb_at(px, 4) == kLink) box_x = px;
  EXPECT_EQ(box_x, (256 - (6 * 6 + 8)) / 2);  // the widest shown line, "line 7", is 6 wide
  ASSERT_GE(box_x, 0);
  EXPECT_EQ(f.rgb_at(box_x, 81), kLink);  // bottom outline
  EXPECT_NE(f.rgb_at(box_x, 82), kLink);
  EXPECT_EQ(reader().read(f, box_x + 4, 8, 1, 4), "NOTE");
  EXPECT_EQ(f.rgb_at(box_x + 4, 9), kLink);  // the title in link
  for (int i = 1; i <= 7; i++) EXPECT_EQ(reader().read(f, box_x + 4, 8 + 9 * i, 1, 6), "LINE " + std::to_string(i));
  EXPECT_EQ(f.rgb_at(box_x + 4, 17 + 1), kText);
  EXPECT_FALSE(f.write_png("runtime_ui_toast_open.png").empty());

  // A closed menu draws the toast alone: the game is not dimmed. Without a title
  // the first line is in text; a newline followed by nothing ends the lines.
  recomp_runtime_ui_close(m.ui);
  recomp_runtime_ui_set_toast(m.ui, nullptr, "Saved to slot 3\n");
  Frame game(256, 224, 0x00123456);
  game.render(m.ui);
  EXPECT_EQ(game.at(0, 200), 0x00123456u);
  EXPECT_EQ(game.at(0, 0), 0x00123456u);
  int tx = -1;
  for (int px = 0; px < 256 && tx < 0; px++)
    if (game.rgb_at(px, 4) == kLink) tx = px;
  EXPECT_EQ(tx, (256 - (15 * 6 + 8)) / 2);
  EXPECT_EQ(game.rgb_at(tx, 4 + 6 + 9 - 1), kLink);  // one line: 15 high
  EXPECT_NE(game.rgb_at(tx, 4 + 6 + 9), kLink);
  EXPECT_EQ(reader().read(game, tx + 4, 8, 1, 15), "SAVED TO SLOT 3");
  EXPECT_EQ(game.rgb_at(tx + 4, 8 + 1), kText);
  EXPECT_FALSE(game.write_png("runtime_ui_toast_closed.png").empty());
  // A toast wider than the frame is cut to width - 2s; at scale 4 the outline is 2 thick.
  recomp_runtime_ui_set_toast(m.ui, std::string(60, 'w').c_str(), nullptr);
  Frame narrow(100, 896, 0);
  narrow.render(m.ui);
  EXPECT_EQ(narrow.rgb_at(4, 16), kLink);
  EXPECT_EQ(narrow.rgb_at(5, 17), kLink);
  EXPECT_NE(narrow.rgb_at(6, 40), kLink);
  EXPECT_EQ(narrow.rgb_at(95, 40), kLink);
  EXPECT_EQ(narrow.rgb_at(96, 40), 0u);
  // Nothing without text.
  recomp_runtime_ui_set_toast(m.ui, "", "");
  Frame none(256, 224, 0x00123456);
  none.render(m.ui);
  EXPECT_EQ(none.px, std::vector<uint32_t>(256 * 224, 0x00123456));
}

TEST(RuntimeUiSoftware, ArgumentsAndPitch) {
  Menu m(four_sections());
  Frame f(256, 224, 0x00ABCDEF);
  recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 256, 224, 256 * 4 - 4);  // pitch too small
  recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 0, 224, 1024);
  recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 256, -1, 1024);
  recomp_runtime_ui_render_argb8888(m.ui, nullptr, 256, 224, 1024);
  recomp_runtime_ui_render_argb8888(nullptr, f.px.data(), 256, 224, 1024);
  EXPECT_EQ(f.px, std::vector<uint32_t>(256 * 224, 0x00ABCDEF));
  // Padding at the end of each row is left alone; the picture matches the packed one.
  Frame padded(256, 224, 0x00ABCDEF, 7);
  padded.render(m.ui);
  Frame packed(256, 224, 0x00ABCDEF);
  packed.render(m.ui);
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) ASSERT_EQ(padded.at(x, y), packed.at(x, y)) << x << "," << y;
    for (int x = 256; x < 263; x++) ASSERT_EQ(padded.px[(size_t)y * 263 + x], 0x00ABCDEFu);
  }
  // A pitch that is not a whole number of pixels.
  std::vector<uint8_t> bytes(224 * 1026 + 4, 0);
  recomp_runtime_ui_render_argb8888(m.ui, reinterpret_cast<uint32_t*>(bytes.data()), 256, 224, 1026);
  uint32_t outline;
  std::memcpy(&outline, bytes.data() + 6 * 1026 + 6 * 4, 4);
  EXPECT_EQ(outline, 0xFF9A5CFFu);
  // A closed menu without a toast touches nothing.
  recomp_runtime_ui_close(m.ui);
  Frame closed(256, 224, 0x00ABCDEF);
  closed.render(m.ui);
  EXPECT_EQ(closed.px, std::vector<uint32_t>(256 * 224, 0x00ABCDEF));
}

TEST(RuntimeUiSoftware, ThemeByConsoleTag) {
  Menu m(four_sections());
  m.desc.theme = "n64";
  RecompRuntimeUi* ui = recomp_runtime_ui_create(&m.desc);
  recomp_runtime_ui_open(ui);
  Frame f(256, 224, 0);
  f.render(ui);
  EXPECT_EQ(f.rgb_at(6, 6), rgb(launcher_theme_by_name("n64").link));
  EXPECT_EQ(f.rgb_at(6, 6), 0x3473DFu);
  recomp_runtime_ui_destroy(ui);
}

}  // namespace
