// The controller page in headless Dear ImGui frames: pad-code labels, the
// deadzone slider's range, the input-source list, the rename dialog, and Auto
// Map All waiting for a held virtual gamepad. Items are read through the item
// log kept in memory; clicks go to an item's centre.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher/binds/larkspur_keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/launcher/imgui_item_log.h"
#include "tests/launcher/model_fixture.h"

namespace {

using imgui_item_log::Item;
using lmtest::get;

// Runs the controller page in Dear ImGui frames without a window or renderer, then checks the
// drawn items and the state left in the model. A test calls view(), which passes through frame()
// to the page's draw function and closes the item log. item() then searches that finished frame,
// and click() takes its coordinates from it, so a frame must be drawn before anything is looked up
// or clicked. Pads are either written straight into g_pads or attached to SDL as virtual joysticks
// and read by poll(). The theme pointer and the pad count are globals, so TearDown resets them.
class LauncherControllerScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 880);
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60;
    io.Fonts->AddFontDefault();
    // No font texture is ever built or uploaded here. With this flag Dear ImGui manages the atlas
    // itself; without it NewFrame expects an atlas that is already built.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    theme_ = launcher_theme_by_name("snes");
    ImGui::GetStyle() = launcher_style_from_theme(theme_);
    // Dear ImGui reports items to outside code through its test-engine hooks only while this is
    // set. The flag belongs to the context, so each test's new context needs it again.
    GImGui->TestEngineHookItems = true;
    g_th = &theme_;
    imgui_item_log::collect();
    RecompLauncherCConfig config{};
    config.console_name = "SUPER NINTENDO";
    config.player_count = 2;
    m_ = launcher_model_init(box_.m(), nullptr, &config, nullptr);
    // Keyboard binds are reset by player number and not through the model, so both players are put
    // back to defaults before the binds are loaded. Otherwise one test's binds could reach the
    // next.
    larkspur_keybinds_reset_player(1);
    larkspur_keybinds_reset_player(2);
    quiet([&] { launcher_binds_load(m_, nullptr, nullptr); });
  }
  void TearDown() override {
    // The sequence is stopped without naming a model, so its state outlives a test that ended
    // early on a failed ASSERT.
    launcher_controls_automap_stop();
    ImGui::DestroyContext();
    g_th = nullptr;
    g_pad_count = 0;
    launcher_input_shutdown();
    // Handles are closed before their virtual devices are detached, and both happen while SDL is
    // still up. SDL_Quit runs only if attach() started SDL.
    for (SDL_Joystick* j : handles_) SDL_CloseJoystick(j);
    for (SDL_JoystickID id : ids_) SDL_DetachVirtualJoystick(id);
    if (sdl_) SDL_Quit();
  }
  // Hides what f prints. GoogleTest allows one stdout capture at a time, so calls must not nest:
  // frame() already wraps its draw callback in quiet(), and the callback must not use it again.
  static void quiet(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    ::testing::internal::GetCapturedStdout();
  }
  void frame(const std::function<void()>& draw) {
    quiet([&] {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##test", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
      draw();
      ImGui::End();
      ImGui::Render();
      imgui_item_log::end_frame();
    });
  }
  void page() { draw_controller_config_view(m_, theme_); }
  void view() {
    frame([&] { page(); });
  }
  // Gives the first item with exactly this label, or null. The pointer refers to the log's entry
  // for the last finished frame, so copy what you need before drawing again.
  const Item* item(const std::string& label) const {
    for (const Item& it : imgui_item_log::last_frame())
      if (it.label == label) return &it;
    return nullptr;
  }
  // Presses the left button at (x, y) over two frames of the view.
  void click_at(float x, float y, const std::function<void()>& draw) {
    // The move gets its own frame so that the item is hovered before the press; a normal Dear
    // ImGui button then acts on the release. The last logged frame is the one in which the click
    // took effect, so parts drawn earlier in it can still show the old state. Draw once more
    // before checking them.
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(x, y);
    frame(draw);
    io.AddMouseButtonEvent(0, true);
    frame(draw);
    io.AddMouseButtonEvent(0, false);
    frame(draw);
  }
  // False means only that the label was missing from the last frame. A click on a disabled item
  // still returns true, which the source-list test relies on for the taken pad.
  bool click(const std::string& label, const std::function<void()>& draw) {
    const Item* it = item(label);
    if (!it) return false;
    click_at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2, draw);
    return true;
  }
  SDL_JoystickID attach() {
    if (!sdl_) {
      // The hint has to be set before SDL_Init, because the joystick drivers read it as they
      // start.
      SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
      EXPECT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
      sdl_ = true;
    }
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    // One bit for each button from 0 up: with a count of n, (1 << n) - 1 sets the n lowest bits.
    // For the six axes that gives 63.
    d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    d.name = "Virtual Pad";
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
    ids_.push_back(id);
    SDL_Joystick* j = SDL_OpenJoystick(id);
    handles_.push_back(j);
    // A raw trigger axis rests at its minimum. The middle value 0 would read as a half-pulled
    // trigger, and the pad would not look released.
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
    poll();
    return id;
  }
  void poll() {
    // SDL applies virtual button and axis values only on this update, so poll() must follow every
    // change to a virtual pad before the page is drawn.
    SDL_UpdateJoysticks();
    ::testing::internal::CaptureStderr();
    g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_PADS, false);
    ::testing::internal::GetCapturedStderr();
  }
  LauncherTheme theme_;
  lmtest::Sandbox box_;
  LauncherModel* m_ = nullptr;
  bool sdl_ = false;
  std::vector<SDL_JoystickID> ids_;
  std::vector<SDL_Joystick*> handles_;
};

// Codes from 1 are button number + 1. Codes from 100 are 100 + 2 * axis, plus 1 for the positive
// direction: 111 is axis 5, positive. Codes from 1000 add a button mask: 1005 has bits 0 and 2, so
// a + x. An empty mask, 0 and negative codes are unbound, and numbers past the known buttons or
// axes get a generic name.
TEST_F(LauncherControllerScreen, PadCodeLabels) {
  struct Case {
    int code;
    const char* label;
  } cases[] = {{1, "a"},
               {5, "select"},
               {10, "l1"},
               {9, "r3"},
               {27, "button"},
               {101, "leftx+"},
               {100, "leftx-"},
               {111, "righttrigger+"},
               {160, "axis-"},
               {1005, "a + x"},
               {1000 + (1 << 9) + (1 << 10), "l1 + r1"},
               {0, "(unbound)"},
               {1000, "(unbound)"},
               {-4, "(unbound)"}};
  for (const Case& c : cases) {
    char out[96];
    settings_pad_label(m_, c.code, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.code;
  }
  // Four bytes hold three characters and the terminator, so the label is cut short but still ends
  // properly.
  char small[4];
  settings_pad_label(m_, 1005, small, sizeof small);
  EXPECT_STREQ(small, "a +");
  EXPECT_STREQ(settings_pad_button_label(SDL_GAMEPAD_BUTTON_RIGHT_STICK), "r3");
  EXPECT_STREQ(settings_pad_button_label(-1), "button");
}

TEST_F(LauncherControllerScreen, DeadzoneSliderRange) {
  m_->settings.deadzone[0] = 70;
  // Dear ImGui lays out some things from sizes measured in the previous frame, so the page is
  // drawn twice before positions are read.
  view();
  view();
  EXPECT_EQ(launcher_controls_deadzone_slider_max(), 100);
  const Item* dz = item("##dz");
  ASSERT_NE(dz, nullptr);
  float right = dz->x1 - 2, mid = (dz->y0 + dz->y1) / 2;
  click_at(right, mid, [&] { page(); });
  EXPECT_EQ(m_->settings.deadzone[0], 100);
  // Back at 50, the next frame's slider ends at 50.
  launcher_model_set_deadzone(m_, 0, 50);
  view();
  EXPECT_EQ(launcher_controls_deadzone_slider_max(), 50);
  click_at(right, mid, [&] { page(); });
  EXPECT_EQ(m_->settings.deadzone[0], 50);
}

TEST_F(LauncherControllerScreen, SourceListOffersEachPadOnce) {
  // Four pads give two entries: the third has no GUID and the fourth repeats the first one's. The
  // name "Gamepad" is shown as "Controller".
  g_pad_count = 4;
  g_pads[0] = {11, "Pad A", "aaaa", 0, 0};
  g_pads[1] = {12, "Gamepad", "bbbb", 0, 0};
  g_pads[2] = {13, "No Guid", "", 0, 0};
  g_pads[3] = {14, "Pad A again", "aaaa", 0, 0};
  launcher_model_set_source(m_, 0, 2, 11, "Pad A", "aaaa");
  std::function<void()> draw_list = [&] { draw_source_selectables(m_, 1); };
  auto list = [&] { frame(draw_list); };
  list();
  list();
  const imgui_item_log::Frame& f = imgui_item_log::last_frame();
  std::vector<std::string> labels;
  // The host window and Dear ImGui's own fallback window are logged like items, so they are left
  // out of the comparison.
  for (const Item& it : f)
    if (it.label != "##test" && it.label.rfind("Debug##", 0) != 0) labels.push_back(it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"None", "Keyboard", "Pad A", "Controller"}));
  ASSERT_NE(item("Pad A"), nullptr);
  EXPECT_TRUE(item("Pad A")->disabled);  // player 1 has it
  EXPECT_FALSE(item("Controller")->disabled);
  // Choosing the free pad puts player 2 on it.
  ASSERT_TRUE(click("Controller", draw_list));
  EXPECT_EQ(m_->settings.source[1], 2);
  EXPECT_STREQ(m_->settings.guid[1], "bbbb");
  EXPECT_EQ(m_->pad_ids[1], 12);
  EXPECT_STREQ(launcher_model_player_src_label(m_, 1), "Controller");
  // Clicking the taken pad changes nothing.
  ASSERT_TRUE(click("Pad A", draw_list));
  EXPECT_STREQ(m_->settings.guid[1], "bbbb");

  // At most 32 entries, no GUID twice, none empty.
  std::vector<LauncherSourceEntry> remembered(40);
  // i % 36 makes entries 36 to 39 repeat g00 to g03. With entry 5 blanked below, 35 different
  // GUIDs remain, enough to reach the limit of 32.
  for (int i = 0; i < 40; i++) {
    std::snprintf(remembered[i].guid, sizeof remembered[i].guid, "g%02d", i % 36);
    std::snprintf(remembered[i].label, sizeof remembered[i].label, i == 3 ? "Gamepad" : "Pad %d", i);
  }
  remembered[5].guid[0] = 0;
  LauncherSourceEntry out[LAUNCHER_SOURCE_ENTRIES];
  int n = launcher_source_entries(m_, 1, remembered.data(), 40, out);
  EXPECT_EQ(n, 32);
  EXPECT_STREQ(out[3].label, "Controller");
  EXPECT_STREQ(out[5].guid, "g06");  // the empty GUID was passed over
  for (int i = 0; i < n; i++)
    for (int k = i + 1; k < n; k++) EXPECT_STRNE(out[i].guid, out[k].guid);
  g_pad_count = 0;
  list();
  ASSERT_NE(item("(no gamepad connected)"), nullptr);
  EXPECT_TRUE(item("(no gamepad connected)")->disabled);
}

TEST_F(LauncherControllerScreen, ProfileButtonsAndTheRenameDialog) {
  view();
  view();
  ASSERT_NE(item("Rename"), nullptr);
  EXPECT_TRUE(item("Rename")->disabled);  // keyboard player: no pad
  launcher_model_set_source(m_, 0, 2, 5, "Pad One", "0123abcd");
  view();
  EXPECT_FALSE(item("Rename")->disabled);
  ASSERT_TRUE(click("Rename", [&] { page(); }));
  view();
  ASSERT_NE(item("##snes_rename_pad"), nullptr);
  ASSERT_NE(item("OK"), nullptr);
  // The text starts as the pad's display name; cleared, OK is disabled.
  ImGuiIO& io = ImGui::GetIO();
  // Twelve presses are more than the seven characters of "Pad One". Press and release fall in
  // separate frames, so each one counts as a new key press.
  for (int i = 0; i < 12; i++) {
    io.AddKeyEvent(ImGuiKey_Backspace, true);
    view();
    io.AddKeyEvent(ImGuiKey_Backspace, false);
    view();
  }
  EXPECT_TRUE(item("OK")->disabled);
  io.AddInputCharactersUTF8("Couch");
  view();
  EXPECT_FALSE(item("OK")->disabled);
  ASSERT_TRUE(click("OK", [&] { page(); }));
  view();
  EXPECT_STREQ(m_->pad_names[0], "Couch");
  std::string config = get(box_.work("config.ini"));
  EXPECT_NE(config.find("[Controller.0123abcd]\nName = Couch\nNameCustom = 1\n"), std::string::npos) << config;
  EXPECT_EQ(item("##snes_rename_pad"), nullptr);
  ASSERT_TRUE(click("Save Profile", [&] { page(); }));
  config = get(box_.work("config.ini"));
  EXPECT_NE(config.find("Controls = DpadUp, DpadDown"), std::string::npos) << config;
  // Matching one unbroken run of lines shows that saving the profile kept the custom name and put
  // the controls and the deadzone after it.
  EXPECT_NE(config.find("NameCustom = 1\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, "
                        "Lb, Rb\nDeadzone = " +
                        std::to_string(m_->settings.deadzone[0]) + "\n"),
            std::string::npos)
      << config;
}

TEST_F(LauncherControllerScreen, AutoMapWaitsForAReleasedController) {
  SDL_JoystickID pad = attach();
  launcher_model_set_source(m_, 0, 2, (int)pad, "Virtual Pad", g_pads[0].guid);
  // The button is down before the sequence starts. If a cell were armed at once, this same press
  // could be taken as its binding.
  SDL_SetJoystickVirtualButton(handles_[0], SDL_GAMEPAD_BUTTON_SOUTH, true);
  poll();
  view();
  view();
  ASSERT_NE(item("Auto Map All"), nullptr);
  ASSERT_TRUE(click("Auto Map All", [&] { page(); }));
  view();
  EXPECT_TRUE(launcher_controls_automap_running());
  ASSERT_NE(item("Auto Map - release the controller to continue"), nullptr);
  ASSERT_NE(item("Cancel Auto Map"), nullptr);
  EXPECT_FALSE(m_->capture_active);
  // Released: the first cell (Up) is armed for the pad.
  SDL_SetJoystickVirtualButton(handles_[0], SDL_GAMEPAD_BUTTON_SOUTH, false);
  poll();
  view();
  view();
  EXPECT_TRUE(m_->capture_active && m_->capture_pad);
  EXPECT_EQ(m_->capture_index, 0);
  EXPECT_NE(item("Auto Map 1/12 - press Up on the controller"), nullptr);
  EXPECT_NE(item("[ press a button... ]"), nullptr);
  // A pad button binds it; the next cell in table order is A.
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  e.gbutton.which = pad;
  e.gbutton.button = SDL_GAMEPAD_BUTTON_DPAD_UP;
  quiet([&] { launcher_capture_route_event(m_, &e); });
  view();
  view();
  EXPECT_STREQ(m_->pad_labels[0][0], "D-Pad Up");
  // The step number and the cell index differ: step 2 of 12 is A, whose index is 4, so the
  // sequence does not simply count the index up.
  EXPECT_EQ(m_->capture_index, 4);
  EXPECT_NE(item("Auto Map 2/12 - press A on the controller"), nullptr);
  // Escape during a step ends the sequence, not only the step.
  SDL_Event esc{};
  esc.type = SDL_EVENT_KEY_DOWN;
  esc.key.key = SDLK_ESCAPE;
  launcher_capture_route_event(m_, &esc);
  view();
  view();
  EXPECT_FALSE(launcher_controls_automap_running());
  EXPECT_FALSE(m_->capture_active);
  EXPECT_NE(item("Auto Map All"), nullptr);
}

TEST_F(LauncherControllerScreen, EveryConsoleDrawsItsLayout) {
  ImGui::GetIO().DisplaySize = ImVec2(1400, 880);
  struct Case {
    const char* console;
    int source;
    const char* heading;
    int cells;    // binding buttons of the grid
    // 0 leaves the number of columns unchecked.
    int columns;  // distinct x positions among them
  } cases[] = {
      // (the PlayStation's keyboard grid is wider than 1100: six 112-wide buttons and three labels a row)
      {"SUPER NINTENDO", 2, "INPUT BINDINGS - PLAYER 1", 12, 3},
      {"PLAYSTATION", 1, "KEYBOARD BINDINGS - PLAYER 1", 48, 6},
      {"PLAYSTATION", 2, "GAMEPAD BINDINGS - PLAYER 1", 24, 3},
      {"NINTENDO 64", 1, "INPUT BINDINGS - PLAYER 1", 18, 3},
      {"SEGA GENESIS", 1, "INPUT BINDINGS - PLAYER 1", 8, 0},  // the 3-Button pad
      {"GAME BOY", 1, "KEYBOARD BINDINGS - PLAYER 1", 16, 0},
      {"NINTENDO ENTERTAINMENT SYSTEM", 1, "KEYBOARD BINDINGS - PLAYER 1", 8, 0},
  };
  for (const Case& c : cases) {
    RecompLauncherCConfig config{};
    config.console_name = c.console;
    config.player_count = 2;
    m_ = launcher_model_init(box_.m(), nullptr, &config, nullptr);
    quiet([&] { launcher_binds_load(m_, nullptr, nullptr); });
    if (c.source == 2) launcher_model_set_source(m_, 0, 2, 3, "Pad", "feedfeed");
    else launcher_model_set_source(m_, 0, c.source, 0, nullptr, nullptr);
    view();
    view();
    ASSERT_NE(item(c.heading), nullptr) << c.console;
    std::set<float> xs;
    int cells = 0;
    float top = item(c.heading)->y1;
    for (const Item& it : imgui_item_log::last_frame()) {
      // Binding buttons are recognised only by their width and by lying below the heading. A new
      // button width in the view must be added here, and another item of one of these widths below
      // the heading would be counted too.
      bool binding = (it.w() == 160 || it.w() == 140 || it.w() == 112 || it.w() == 118) && it.y0 > top;
      if (!binding) continue;
      cells++;
      xs.insert(it.x0);
    }
    EXPECT_EQ(cells, c.cells) << c.console;
    if (c.columns) {
      EXPECT_EQ((int)xs.size(), c.columns) << c.console;
    }
  }
  // The PlayStation grids take kZorGamepadBindOrder's slices as their columns.
  RecompLauncherCConfig psx{};
  psx.console_name = "PLAYSTATION";
  m_ = launcher_model_init(box_.m(), nullptr, &psx, nullptr);
  quiet([&] { launcher_binds_load(m_, nullptr, nullptr); });
  m_->settings.source[0] = 1;
  view();
  view();
  const char* first_column[8] = {"Up",         "Down",         "Left",         "Right",
                                 "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right"};
  const char* top_row[3] = {"Up", "Cross", "L1"};
  float x = -1;
  for (const char* name : first_column) {
    const Item* it = item(name);
    ASSERT_NE(it, nullptr) << name;
    // The first name sets the column's x, and the other seven must match it exactly.
    if (x < 0) x = it->x0;
    EXPECT_EQ(it->x0, x) << name;
  }
  for (const char* name : top_row) EXPECT_EQ(item(name)->y0, item("Up")->y0) << name;
  EXPECT_NE(item("  (click to rebind, right-click to clear; yellow = bound more than once)"), nullptr);
}

}  // namespace
