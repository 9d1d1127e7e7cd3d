// The in-game menu's ImGui renderer in headless Dear ImGui frames with
// injected mouse events; the item log of ImGui's item hooks shows what each
// frame drew and where.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "tests/launcher/imgui_item_log.h"
#include "tests/launcher/ui/runtime_ui_fixture.h"

namespace {

using namespace rtui_test;
using imgui_item_log::Item;

// A headless ImGui context of a given display size.
class Gui {
 public:
  explicit Gui(ImVec2 display) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.Fonts->AddFontDefault();
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    GImGui->TestEngineHookItems = true;
    imgui_item_log::collect();
  }
  ~Gui() { ImGui::DestroyContext(ctx_); }
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;

  void frame(RecompRuntimeUi* ui, float dt = 1.0f / 60.0f) {
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    recomp_runtime_ui_render_imgui(ui);
    ImGui::Render();
    imgui_item_log::end_frame();
    items_ = imgui_item_log::last_frame();
    vertices_ = ImGui::GetDrawData()->TotalVtxCount;
  }
  void move(RecompRuntimeUi* ui, ImVec2 p) {
    ImGui::GetIO().AddMousePosEvent(p.x, p.y);
    frame(ui);
  }
  void click(RecompRuntimeUi* ui, ImVec2 p) {
    move(ui, p);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame(ui);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frame(ui);
  }
  void key(RecompRuntimeUi* ui, ImGuiKey k) {
    ImGui::GetIO().AddKeyEvent(k, true);
    frame(ui);
    ImGui::GetIO().AddKeyEvent(k, false);
    frame(ui);
  }

  const imgui_item_log::Frame& items() const { return items_; }
  std::vector<const Item*> find(const std::string& label) const { return imgui_item_log::find(items_, label); }
  // The first item whose label contains the text.
  const Item* containing(const std::string& text) const {
    for (const Item& it : items_)
      if (it.label.find(text) != std::string::npos) return &it;
    return nullptr;
  }
  int vertices() const { return vertices_; }

 private:
  ImGuiContext* ctx_;
  imgui_item_log::Frame items_;
  int vertices_ = 0;
};

ImVec2 centre(const Item* it) { return ImVec2((it->x0 + it->x1) * 0.5f, (it->y0 + it->y1) * 0.5f); }

struct Menu {
  FakeGame game;
  std::vector<RecompRuntimeUiItem> items;
  RecompRuntimeUiDesc desc{};
  RecompRuntimeUi* ui = nullptr;
  Menu(std::vector<RecompRuntimeUiItem> list, uint32_t flags = 0) : items(std::move(list)) {
    desc = game.desc(items.data(), items.size());
    desc.flags = flags;
    ui = recomp_runtime_ui_create(&desc);
    recomp_runtime_ui_open(ui);
  }
  ~Menu() { recomp_runtime_ui_destroy(ui); }
};

std::vector<RecompRuntimeUiItem> sample_items() {
  static const char* const kModes[] = {"Windowed", "Borderless", "Exclusive"};
  std::vector<RecompRuntimeUiItem> v = {
      item("display.fullscreen", "Display", RECOMP_RUNTIME_UI_CHOICE, 0, 2),
      item("display.hud", "Display"),
      item("audio.volume", "Audio", RECOMP_RUNTIME_UI_RANGE, 0, 100, 5),
      item("system.reset", "System", RECOMP_RUNTIME_UI_ACTION),
  };
  v[0].label = "Fullscreen";
  v[0].choices = kModes;
  v[1].label = "Edge HUD";
  v[2].label = "Volume";
  v[3].label = "Reset game";
  return v;
}

TEST(RuntimeUiImgui, CompactLayoutWindowAndColumns) {
  struct Case {
    float w, h;
    float win_w, win_h;
    bool two_columns;
  } cases[] = {{1280, 720, 780, 672, true}, {600, 720, 552, 672, false}, {688, 900, 640, 680, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Gui gui(ImVec2(c.w, c.h));
    Menu m(sample_items());
    gui.frame(m.ui);
    gui.frame(m.ui);
    auto win = gui.find("##recomp-runtime-ui");
    ASSERT_EQ(win.size(), 1u);
    EXPECT_FLOAT_EQ(win[0]->w(), c.win_w);
    EXPECT_FLOAT_EQ(win[0]->h(), c.win_h);
    EXPECT_FLOAT_EQ(win[0]->x0, (c.w - c.win_w) / 2);  // centred
    EXPECT_FLOAT_EQ(win[0]->y0, (c.h - c.win_h) / 2);
    EXPECT_EQ(gui.containing("##sections") != nullptr, c.two_columns);
    EXPECT_EQ(gui.containing("##items") != nullptr, c.two_columns);
    EXPECT_EQ(gui.containing("##content") != nullptr, !c.two_columns);
    for (const char* s : {"Display", "Audio", "System"}) EXPECT_GE(gui.find(s).size(), 1u) << s;
    EXPECT_EQ(gui.find("Settings").size(), 1u);
    EXPECT_EQ(gui.find("Enter  Select    Esc  Back    D-pad / Arrows  Navigate").size(), 1u);
    EXPECT_EQ(gui.find("Resume").size(), 1u);
    if (c.two_columns) {  // the right column shows the current section's rows
      EXPECT_EQ(gui.find("Fullscreen").size(), 1u);
      EXPECT_EQ(gui.find("Windowed").size(), 1u);
      EXPECT_EQ(gui.find("##sections").size(), 0u);  // child windows carry their parent's name
      const Item* sections = gui.containing("##sections");
      EXPECT_FLOAT_EQ(sections->w(), 190);
    } else {
      EXPECT_EQ(gui.find("Fullscreen").size(), 0u);
    }
  }
}

// The footer names the keys: the game's labels where it gives them, the
// keyboard's where it does not, never the action's name twice.
TEST(RuntimeUiImgui, FooterHintNamesTheKeys) {
  struct Case {
    const char *accept, *back, *hint;
  } cases[] = {
      {nullptr, nullptr, "Enter  Select    Esc  Back    D-pad / Arrows  Navigate"},
      {"A", "B", "A  Select    B  Back    D-pad / Arrows  Navigate"},
      {"Cross", nullptr, "Cross  Select    Esc  Back    D-pad / Arrows  Navigate"},
      {nullptr, "Circle", "Enter  Select    Circle  Back    D-pad / Arrows  Navigate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    Gui gui(ImVec2(1280, 720));
    Menu m(sample_items());
    m.ui->desc.accept_label = c.accept;
    m.ui->desc.back_label = c.back;
    gui.frame(m.ui);
    EXPECT_EQ(gui.find(c.hint).size(), 1u);
    EXPECT_EQ(gui.containing("Select  Select"), nullptr);
  }
}

TEST(RuntimeUiImgui, LargeScreenLayout) {
  Gui gui(ImVec2(1920, 1080));
  Menu m(sample_items(), RECOMP_RUNTIME_UI_FLAG_LARGE_SCREEN);
  m.desc.accept_label = "A";
  gui.frame(m.ui);
  gui.frame(m.ui);
  auto win = gui.find("##recomp-runtime-ui");
  ASSERT_EQ(win.size(), 1u);
  EXPECT_FLOAT_EQ(win[0]->x0, 27);  // margins of 0.025 x 1080
  EXPECT_FLOAT_EQ(win[0]->y0, 27);
  EXPECT_FLOAT_EQ(win[0]->w(), 1920 - 54);
  EXPECT_FLOAT_EQ(win[0]->h(), 1080 - 54);
  // Rows 91.8 clamped to 92 high; the selectable's rectangle includes the item spacing (8 scaled alike).
  const float spacing = 8.0f * 92.0f / 44.0f;
  auto display = gui.find("Display");  // the section, then the page title
  ASSERT_EQ(display.size(), 2u);
  EXPECT_NEAR(display[0]->h(), 92 + spacing, 0.01);
  const Item* sections = gui.containing("##sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_NEAR(sections->w(), 0.2f * (1920 - 54), 1.0);  // child sizes are whole pixels
  // The font targets 0.036 x 1080 = 38.88 pixels (ImGui rounds sizes to whole pixels).
  auto title = gui.find("Settings");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_NEAR(title[0]->h(), 38.88, 0.5);
  EXPECT_EQ(gui.find("Tap a section or setting").size(), 1u);
  auto resume = gui.find("Resume");
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_GE(resume[0]->w(), 320);
  EXPECT_NEAR(resume[0]->h(), std::max(0.82f * 92, title[0]->h() + 2 * ImGui::GetStyle().FramePadding.y), 0.5);
  // Range buttons: max(0.9 x 92, 76) wide.
  recomp_runtime_ui_enter_section(m.ui, 1);
  gui.frame(m.ui);
  auto plus = gui.find("+");
  ASSERT_EQ(plus.size(), 1u);
  EXPECT_NEAR(plus[0]->w(), 0.9f * 92, 0.01);
}

TEST(RuntimeUiImgui, StatusLastsThreeSecondsAtAnyFrameRate) {
  for (int fps : {30, 60, 144}) {
    SCOPED_TRACE(fps);
    Gui gui(ImVec2(1280, 720));
    Menu m(sample_items());
    recomp_runtime_ui_set_status(m.ui, "Hello there");
    const int frames = 3 * fps;
    for (int i = 0; i < frames - 1; i++) gui.frame(m.ui, 1.0f / (float)fps);
    EXPECT_GT(m.ui->status_ticks, 0);
    EXPECT_EQ(gui.find("Hello there").size(), 1u);
    gui.frame(m.ui, 1.0f / (float)fps);
    EXPECT_EQ(m.ui->status_ticks, 0);
    gui.frame(m.ui, 1.0f / (float)fps);
    EXPECT_EQ(gui.find("Hello there").size(), 0u);
  }
  // A frame time of 0 counts nothing.
  Gui gui(ImVec2(1280, 720));
  Menu m(sample_items());
  recomp_runtime_ui_set_status(m.ui, "Still");
  gui.frame(m.ui, 0.0f);
  EXPECT_EQ(m.ui->status_ticks, 180);
}

TEST(RuntimeUiImgui, MouseOnRowsAndButtons) {
  Gui gui(ImVec2(1280, 720));
  Menu m(sample_items());
  m.game.values["audio.volume"] = 50;
  gui.frame(m.ui);
  gui.frame(m.ui);
  // Clicking a section in the two-column layout selects it, the focus stays on the list.
  gui.click(m.ui, centre(gui.find("Audio")[0]));
  EXPECT_EQ(m.ui->section, 1u);
  EXPECT_EQ(m.ui->in_items, 0);
  gui.frame(m.ui);
  ASSERT_EQ(gui.find("Volume").size(), 1u);
  EXPECT_EQ(gui.find("50").size(), 1u);
  // A click on the range row selects it without a change.
  const Item* row = gui.find("##setting")[0];
  gui.click(m.ui, ImVec2(row->x0 + 20, (row->y0 + row->y1) / 2));
  EXPECT_EQ(m.ui->in_items, 1);
  EXPECT_EQ(m.ui->cursor, 0u);
  EXPECT_EQ(m.game.sets, 0);
  // "-" and "+" step it.
  gui.click(m.ui, centre(gui.find("-")[0]));
  EXPECT_EQ(m.game.values["audio.volume"], 45);
  gui.click(m.ui, centre(gui.find("+")[0]));
  gui.click(m.ui, centre(gui.find("+")[0]));
  EXPECT_EQ(m.game.values["audio.volume"], 55);
  EXPECT_EQ(m.game.sets, 3);
  gui.frame(m.ui);
  EXPECT_EQ(gui.find("55").size(), 1u);
  EXPECT_EQ(gui.find("Saved").size(), 1u);  // the status line
  // Clicking other rows steps or runs them.
  gui.click(m.ui, centre(gui.find("Display")[0]));
  gui.frame(m.ui);
  gui.click(m.ui, centre(gui.find("##setting")[1]));
  EXPECT_EQ(m.game.values["display.hud"], 1);
  EXPECT_EQ(m.ui->cursor, 1u);
  gui.click(m.ui, centre(gui.find("##setting")[0]));
  EXPECT_EQ(m.game.values["display.fullscreen"], 1);
  gui.frame(m.ui);
  EXPECT_EQ(gui.find("Borderless").size(), 1u);
  gui.click(m.ui, centre(gui.find("System")[0]));
  gui.frame(m.ui);
  EXPECT_EQ(gui.find("OPEN").size(), 1u);
  gui.click(m.ui, centre(gui.find("##setting")[0]));
  EXPECT_EQ(m.game.activations, 1);
  // Resume closes the menu; closed, nothing of it is drawn.
  gui.click(m.ui, centre(gui.find("Resume")[0]));
  EXPECT_EQ(m.ui->open, 0);
  EXPECT_EQ(m.game.calls.back(), "open 0");
  gui.frame(m.ui);
  EXPECT_EQ(gui.vertices(), 0);
}

TEST(RuntimeUiImgui, HoverSelectsWhileThePointerMoves) {
  Gui gui(ImVec2(1280, 720));
  Menu m(sample_items());
  gui.frame(m.ui);
  gui.frame(m.ui);
  const Item* audio = gui.find("Audio")[0];
  gui.move(m.ui, ImVec2(5, 5));  // the pointer's first position counts as no motion
  gui.move(m.ui, centre(audio));
  EXPECT_EQ(m.ui->section, 1u);  // the right column follows the pointer
  EXPECT_EQ(m.ui->in_items, 0);
  // Keyboard navigation is not undone by a pointer resting over another section.
  recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 0);
  gui.frame(m.ui);
  gui.frame(m.ui);
  EXPECT_EQ(m.ui->section, 2u);
  // Hovering a row puts the focus on it.
  gui.frame(m.ui);
  const Item* row = gui.find("##setting")[0];
  gui.move(m.ui, ImVec2(row->x0 + 10, row->y0 + 10));
  EXPECT_EQ(m.ui->in_items, 1);
  EXPECT_EQ(m.ui->cursor, 0u);
}

TEST(RuntimeUiImgui, FoldersBackAndOneColumn) {
  std::vector<RecompRuntimeUiItem> items = {item("a", "Input"), item("gyro.on", "Input/Gyro"),
                                            item("input.gyro_sensitivity", "Input/Gyro", RECOMP_RUNTIME_UI_RANGE, 10, 400)};
  items[1].help = "Use the motion sensor.";
  Menu m(items);
  m.game.values["input.gyro_sensitivity"] = 125;
  {
    Gui gui(ImVec2(1280, 720));
    gui.frame(m.ui);
    gui.frame(m.ui);
    gui.click(m.ui, centre(gui.find("Gyro  >")[0]));
    EXPECT_STREQ(m.ui->folder_path, "Gyro");
    EXPECT_EQ(m.ui->in_items, 1);
    gui.frame(m.ui);
    EXPECT_EQ(gui.find("Input > Gyro").size(), 1u);
    EXPECT_EQ(gui.find("1.25x").size(), 1u);
    EXPECT_EQ(gui.find("Use the motion sensor.").size(), 1u);
    // A row with help is taller by space_sm.
    auto rows = gui.find("##setting");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FLOAT_EQ(rows[0]->h() - rows[1]->h(), 8);
    gui.click(m.ui, centre(gui.find("< Back")[0]));
    EXPECT_STREQ(m.ui->folder_path, "");
    gui.frame(m.ui);
    EXPECT_EQ(gui.find("< Back").size(), 0u);  // none at the section's top in two columns
  }
  {
    Gui gui(ImVec2(600, 720));
    recomp_runtime_ui_open(m.ui);
    gui.frame(m.ui);
    gui.frame(m.ui);
    EXPECT_EQ(gui.find("< Back").size(), 0u);
    gui.click(m.ui, centre(gui.find("Input")[0]));  // one column: a click enters the section
    EXPECT_EQ(m.ui->in_items, 1);
    gui.frame(m.ui);
    EXPECT_EQ(gui.find("Input").size(), 1u);  // the page title as plain text
    gui.click(m.ui, centre(gui.find("< Back")[0]));  // at the top: back to the list
    EXPECT_EQ(m.ui->in_items, 0);
    EXPECT_EQ(m.ui->open, 1);
  }
}

TEST(RuntimeUiImgui, TextItemsEditInPlace) {
  std::vector<RecompRuntimeUiItem> items = {item("name", "Player", RECOMP_RUNTIME_UI_TEXT),
                                            item("tag", "Player", RECOMP_RUNTIME_UI_TEXT)};
  Menu m(items);
  m.game.texts["name"] = "Ada";
  Gui gui(ImVec2(1280, 720));
  gui.frame(m.ui);
  recomp_runtime_ui_enter_section(m.ui, 0);
  gui.frame(m.ui);
  EXPECT_EQ(gui.find("Ada").size(), 1u);
  EXPECT_EQ(gui.find("(not set)").size(), 1u);
  recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(m.ui), 1);
  gui.frame(m.ui);
  gui.frame(m.ui);
  auto edit = gui.find("##edit");
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_FLOAT_EQ(edit[0]->w(), 200);
  EXPECT_EQ(gui.find("Ada").size(), 0u);  // the value is not drawn while editing
  // Typing replaces the selected text; Enter commits and ends the edit.
  ImGui::GetIO().AddInputCharactersUTF8("Bo");
  gui.frame(m.ui);
  gui.key(m.ui, ImGuiKey_Enter);
  EXPECT_EQ(m.game.texts["name"], "Bo");
  EXPECT_EQ(m.ui->text_editing, 0);
  EXPECT_STREQ(m.ui->status, "Saved");
  // Escape ends an edit without a commit.
  recomp_runtime_ui_handle_input(m.ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  gui.frame(m.ui);
  gui.frame(m.ui);
  ImGui::GetIO().AddInputCharactersUTF8("Zed");
  gui.frame(m.ui);
  gui.key(m.ui, ImGuiKey_Escape);
  EXPECT_EQ(m.ui->text_editing, 0);
  EXPECT_EQ(m.game.texts["name"], "Bo");
}

TEST(RuntimeUiImgui, ToastAndNothingElse) {
  Gui gui(ImVec2(1280, 720));
  Menu m(sample_items());
  recomp_runtime_ui_close(m.ui);
  recomp_runtime_ui_set_toast(m.ui, "Saved", "Slot 3");
  gui.frame(m.ui);
  gui.frame(m.ui);
  EXPECT_EQ(gui.find("##recomp-runtime-ui-toast").size(), 1u);
  EXPECT_EQ(gui.find("##recomp-runtime-ui").size(), 0u);
  EXPECT_EQ(gui.find("Saved").size(), 1u);
  EXPECT_EQ(gui.find("Slot 3").size(), 1u);
  ASSERT_EQ(ImGui::GetDrawData()->CmdListsCount, 1);  // no backdrop either
  const Item* toast = gui.find("##recomp-runtime-ui-toast")[0];
  EXPECT_FLOAT_EQ((toast->x0 + toast->x1) / 2, 640);
  EXPECT_FLOAT_EQ(toast->y0, 24);
  recomp_runtime_ui_set_toast(m.ui, nullptr, nullptr);
  gui.frame(m.ui);
  EXPECT_EQ(gui.vertices(), 0);
  // Open, the toast comes after the menu window.
  recomp_runtime_ui_set_toast(m.ui, nullptr, "Body only");
  recomp_runtime_ui_open(m.ui);
  gui.frame(m.ui);
  gui.frame(m.ui);
  EXPECT_EQ(gui.find("##recomp-runtime-ui").size(), 1u);
  EXPECT_EQ(gui.find("Body only").size(), 1u);
}

TEST(RuntimeUiImgui, NothingWithoutAContextOrADisplay) {
  Menu m(sample_items());
  ImGuiContext* none = ImGui::GetCurrentContext();
  ASSERT_EQ(none, nullptr);
  recomp_runtime_ui_render_imgui(m.ui);
  Gui gui(ImVec2(0, 0));
  recomp_runtime_ui_set_toast(m.ui, "T", "B");
  gui.frame(m.ui);
  EXPECT_EQ(gui.vertices(), 0);
  gui.frame(nullptr);
  EXPECT_EQ(gui.vertices(), 0);
}

}  // namespace
