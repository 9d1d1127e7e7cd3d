// The launcher's rules that need no window: window sizing, themes, the
// router's and footer's tables, the UI script driver, the remembered window
// size, the hand-off's status file and refusal, and the boot-timing switch.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_script.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_theme.h"
#include "tests/support/test_support.h"

namespace {

// Builds the string from the whole byte range, so a zero byte would not cut it short and
// comparisons cover the full content.
std::string slurp(const std::string& path) {
  std::vector<uint8_t> d = vtest::read_file(path);
  return std::string(d.begin(), d.end());
}

// Sets a variable for both the C library and SDL's cached environment.
void set_env(const char* name, const char* value) {
  // A null value removes the variable, which is not the same as setting it to an empty string; the
  // boot-timing cases need both.
  if (value) {
    setenv(name, value, 1);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value, true);
  } else {
    unsetenv(name);
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), name);
  }
}

TEST(LauncherPlatform, PrefitShrinksOnlyWhatDoesNotFit) {
  // The smaller heights are the usable height less 64: 700 gives 636 and 600 gives 536. 670x536
  // keeps the 1.25 ratio of 1100x880, while 1000x700 expects 820 where that ratio would give 795.
  // A 64x64 area has nothing left after the 64, and the wanted size comes back whole.
  struct Case {
    int uw, uh, w, h;
  } cases[] = {{1000, 700, 820, 636}, {800, 600, 670, 536}, {1920, 1040, 1100, 880}, {64, 64, 1100, 880}};
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    launcher_platform_prefit(1100, 880, c.uw, c.uh, &w, &h);
    EXPECT_EQ(w, c.w) << c.uw << "x" << c.uh;
    EXPECT_EQ(h, c.h) << c.uw << "x" << c.uh;
  }
  int32_t w = 0, h = 0;
  launcher_platform_prefit(0, 880, 800, 600, &w, &h);  // no wanted size: passed on unchanged
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 880);
}

TEST(LauncherPlatform, ForcedBoundsAndScaleAreCheckedBeforeUse) {
  int32_t w = 0, h = 0;
  EXPECT_TRUE(launcher_parse_usable_bounds("1000x700", &w, &h));
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 700);
  // A zero, a missing half, plain text, an empty string and a negative number are each refused;
  // none is turned into a usable size.
  for (const char* bad : {"0x700", "1000", "letters", "", "-5x10"}) EXPECT_FALSE(launcher_parse_usable_bounds(bad, &w, &h)) << bad;
  EXPECT_FALSE(launcher_parse_usable_bounds(nullptr, &w, &h));
  float s = 0;
  // A scale of 1 is refused as well as 0.5, and 4.5 is refused where 4 passes. Values out of range
  // are turned down, not clamped.
  for (const char* ignored : {"1", "0.5", "4.5", "x", ""}) EXPECT_FALSE(launcher_parse_forced_scale(ignored, &s)) << ignored;
  EXPECT_TRUE(launcher_parse_forced_scale("4", &s));
  EXPECT_FLOAT_EQ(s, 4.0f);
  EXPECT_TRUE(launcher_parse_forced_scale("1.5", &s));
  EXPECT_FLOAT_EQ(s, 1.5f);
}

TEST(LauncherPlatform, ColourKeyFromTheTopLeftPixel) {
  // Magenta key with tolerance 24: within 24 on every channel turns clear.
  uint8_t px[5][4] = {{255, 0, 255, 255}, {231, 24, 231, 255}, {230, 0, 255, 255}, {255, 25, 255, 255}, {0, 0, 0, 200}};
  // The five pixels form one row, and the first supplies the key colour.
  launcher_colorkey_apply(&px[0][0], 5, 1, 24);
  EXPECT_EQ(px[0][3], 0);  // the key pixel itself
  // Exactly at the limit: 255 - 231 = 24 in red and blue, and 24 - 0 = 24 in green.
  EXPECT_EQ(px[1][3], 0);
  // One channel out of range is enough to keep a pixel: red is 25 away here, and green is 25 away
  // in the next one.
  EXPECT_EQ(px[2][3], 255);
  EXPECT_EQ(px[3][3], 255);
  // A pixel that does not match keeps the alpha it had; it is not raised to 255.
  EXPECT_EQ(px[4][3], 200);
  uint8_t exact[2][4] = {{10, 10, 10, 255}, {11, 10, 10, 255}};
  launcher_colorkey_apply(&exact[0][0], 2, 1, -3);  // below 0 means exact matches only
  EXPECT_EQ(exact[0][3], 0);
  EXPECT_EQ(exact[1][3], 255);
}

TEST(LauncherTheme, TagsPickTheirThemes) {
  const LauncherTheme def = launcher_theme_by_name(nullptr);
  const LauncherTheme ps = launcher_theme_by_name("zor");
  const LauncherTheme gb = launcher_theme_gb();
  const LauncherTheme gbc = launcher_theme_gbc();
  // Compares the structs byte by byte, so each field counts, and a field added later is covered
  // without a change here.
  auto same = [](const LauncherTheme& a, const LauncherTheme& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  EXPECT_NEAR(def.bg_mid.g, 0.09f, 1e-6);
  EXPECT_NEAR(ps.accent.b, 1.0f, 1e-6);
  EXPECT_NEAR(ps.accent.r, 0.18f, 1e-6);
  // Letter case does not matter. "gbx" still gets the gb theme while "GBC" gets its own, so the
  // longer tag has to be told apart before the shorter one matches. Tags cut short, such as "p",
  // "g", "n6" and "zo", fall back to the default.
  struct Case {
    const char* tag;
    const LauncherTheme* want;
  } cases[] = {{"", &def},   {"snes", &def}, {"zor", &ps},  {"PS1", &ps},  {"Ps", &ps},  {"p", &def},
               {"pc", &def}, {"gb", &gb},    {"gbx", &gb},  {"GBC", &gbc}, {"g", &def},  {"n6", &def},
               {"n", &def},  {"ZOR", &ps},   {"zo", &def}};
  for (const Case& c : cases) EXPECT_TRUE(same(launcher_theme_by_name(c.tag), *c.want)) << c.tag;
  EXPECT_TRUE(same(launcher_theme_by_name("n64"), launcher_theme_n64()));
  EXPECT_TRUE(same(launcher_theme_by_name("N64"), launcher_theme_n64()));
  EXPECT_TRUE(same(launcher_theme_by_name("NES"), launcher_theme_nes()));
  EXPECT_TRUE(same(launcher_theme_by_name("genesis"), launcher_theme_genesis()));
  // Scanlines only in the default, NES and Genesis themes.
  EXPECT_EQ(def.scanlines, 1);
  EXPECT_EQ(launcher_theme_by_name("snes").scanlines, 1);
  EXPECT_EQ(ps.scanlines, 0);
  EXPECT_EQ(launcher_theme_nes().scanlines, 1);
  EXPECT_EQ(gb.scanlines, 0);
  // Dark text on the accent of the Game Boy and DS themes only.
  EXPECT_LT(gb.on_accent.r, 0.1f);
  EXPECT_LT(launcher_theme_by_name("nds").on_accent.r, 0.1f);
  EXPECT_EQ(def.on_accent.r, 1.0f);
  EXPECT_EQ(def.font_size, 18.0f);
  EXPECT_EQ(def.focus_width, 2.5f);
}

// Counts the scanline rectangles the backdrop puts on the foreground list.
int scanlines_for_height(const LauncherTheme& theme, float height) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(200, 200);
  io.IniFilename = nullptr;
  io.Fonts->AddFontDefault();
  // Tells Dear ImGui that the renderer manages textures itself, so NewFrame does not ask for a
  // font atlas built beforehand. No renderer is attached here.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  // The backdrop takes no theme argument and reads this global, so it must be set before the
  // drawing call.
  g_th = &theme;
  ImGui::NewFrame();
  // Only the growth of the vertex buffer counts, so anything already on the list does not disturb
  // the result.
  int before = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
  draw_crt_background(ImVec2(0, 0), ImVec2(100, height));
  int added = ImGui::GetForegroundDrawList()->VtxBuffer.Size - before;
  // The draw list has been measured, so the frame is closed without rendering.
  ImGui::EndFrame();
  ImGui::DestroyContext();
  // The theme may be a temporary of the caller, so the pointer must not outlive this call.
  g_th = nullptr;
  // A plain filled rectangle takes four vertices.
  return added / 4;
}

TEST(LauncherTheme, BackdropDrawsAScanlineEveryThirdRow) {
  LauncherTheme t = launcher_theme_by_name("snes");
  // Lines fall on rows 0, 3, 6 and so on below the height. Height 2 has row 0 alone, height 4 has
  // rows 0 and 3, and 880 ends with row 879 = 293 x 3, which makes 294 with row 0.
  EXPECT_EQ(scanlines_for_height(t, 2), 1);
  EXPECT_EQ(scanlines_for_height(t, 4), 2);
  EXPECT_EQ(scanlines_for_height(t, 880), 294);
  EXPECT_EQ(scanlines_for_height(launcher_theme_by_name("zor"), 880), 0);
}

// A ready colour sprite becomes a coloured glyph of the main font at its
// private code point, with its own pixels in the atlas.
TEST(LauncherFonts, SpriteGlyphsCarryTheirColours) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(200, 200);
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  LauncherTheme t = launcher_theme_by_name(nullptr);
  g_th = &t;
  // No font files are named, so the test does not depend on fonts installed on the machine.
  LauncherFontPaths none{"", "", "", ""};
  EmojiSprite sprite;
  // The UTF-8 bytes of U+1F600. The glyph is looked up by the private code point below, not by
  // this one.
  sprite.cluster = "\xF0\x9F\x98\x80";
  sprite.codepoint = 0xF0000;
  g_emoji_sprites.push_back(sprite);
  testing::internal::CaptureStderr();
  apply_scale(t, none, 1.0f);  // renders the sprites at 18 px (the stand-in renderer has none)
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[lark] color emoji backend: "), std::string::npos);
  // The sprite size follows the theme's font size times the scale: 18 x 1.0.
  EXPECT_EQ(g_emoji_px, 18);
  // Stands in for a rendered sprite: 10x12 pixels filled by hand. The reference stays valid
  // because nothing is added to the vector after this.
  EmojiSprite& s = g_emoji_sprites.back();
  s.width = 10;
  s.height = 12;
  s.rgba.assign(10 * 12 * 4, 0);
  for (size_t i = 0; i < s.rgba.size(); i += 4) {
    // Red 250 and alpha 255, with green and blue left at 0, so the atlas check below can tell the
    // channels apart.
    s.rgba[i] = 250;
    s.rgba[i + 3] = 255;
  }
  s.ready = true;
  // Marks the atlas as out of date, so the second apply_scale takes in the sprite although theme
  // and scale are the same. It clears the flag when done.
  g_emoji_atlas_dirty = true;
  apply_scale(t, none, 1.0f);
  EXPECT_FALSE(g_emoji_atlas_dirty);
  EXPECT_EQ(ImGui::GetStyle().FontSizeBase, 18.0f);
  // The current font and its baked size are set up for a frame, so the lookup has to happen inside
  // one.
  ImGui::NewFrame();
  // The code point is above 0xFFFF, so ImWchar must be 32 bits wide; with 16 bits the cast would
  // leave 0.
  ImFontGlyph* g = ImGui::GetFontBaked()->FindGlyph((ImWchar)0xF0000);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Codepoint, 0xF0000u);
  EXPECT_TRUE(g->Colored);
  // The advance is the sprite's width of 10 plus 1.
  EXPECT_FLOAT_EQ(g->AdvanceX, 11.0f);
  EXPECT_FLOAT_EQ(g->Y1 - g->Y0, 12.0f);
  // 12 pixels in the 18-pixel size leave 6 over, and a top edge at 3 puts the sprite in the
  // middle.
  EXPECT_FLOAT_EQ(g->Y0, 3.0f);
  ImFontAtlasRect r;
  // The glyph's pack id leads to its rectangle in the atlas. The offset (5, 6) is the middle of
  // the 10x12 sprite, away from any border.
  ASSERT_TRUE(io.Fonts->GetCustomRect(g->PackId, &r));
  const uint8_t* px = (const uint8_t*)io.Fonts->TexData->GetPixelsAt(r.x + 5, r.y + 6);
  EXPECT_EQ(px[0], 250);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[3], 255);
  // Text outside the main font's ranges falls back (the default font has no U+2603).
  EXPECT_EQ(ImGui::GetFontBaked()->FindGlyphNoFallback((ImWchar)0x2603), nullptr);
  ImGui::EndFrame();
  ImGui::DestroyContext();
  // The sprite list and the theme pointer are globals, so they are cleared before another test
  // builds its fonts.
  g_emoji_sprites.clear();
  g_th = nullptr;
}

TEST(LauncherRouter, ColumnsAndBackTargets) {
  // The second column begins at exactly 820.
  EXPECT_EQ(launcher_dashboard_columns(819), 1);
  EXPECT_EQ(launcher_dashboard_columns(820), 2);
  EXPECT_EQ(launcher_back_target(LAUNCHER_VIEW_SIGN_IN), LAUNCHER_VIEW_NETPLAY_MODE);
  EXPECT_EQ(launcher_back_target(LAUNCHER_VIEW_LOBBY_BROWSER), LAUNCHER_VIEW_NETPLAY_MODE);
  // These views go straight back to the dashboard, unlike the two above, which have the netplay
  // mode view in between.
  for (int v : {1, 2, 4, 5, 6, 8}) EXPECT_EQ(launcher_back_target(v), LAUNCHER_VIEW_DASHBOARD) << v;
}

TEST(LauncherFooter, LobbyStartDelayAndPrediction) {
  struct Case {
    int ms, delay;
  };
  // Without rollback: 0 is "no latency known"; the latency is a peer's number,
  // so the far end of the int range must neither overflow nor leave 3..20.
  const Case sync[] = {{0, 4},    {1, 4},          {33, 4},        {34, 5},      {100, 7},      {528, 19}, {529, 20},
                       {561, 20}, {562, 20},       {5000, 20},     {INT_MAX - 32, 20}, {INT_MAX, 20}, {-1, 3},
                       {INT_MIN, 3}};
  // From 1 ms up the values are 3 plus one for each 33 ms begun, with 20 as the limit: 34 gives 2
  // + 3 = 5, 528 = 16 x 33 gives 19, and 529 gives 17 + 3 = 20. INT_MAX - 32 is the largest number
  // that can be rounded up by adding 32 without overflow.
  for (const Case& c : sync) EXPECT_EQ(launcher_lobby_auto_delay(c.ms, false), c.delay) << c.ms;
  const Case rb[] = {{0, 4},   {49, 4},  {50, 5},  {79, 5},   {80, 7},       {119, 7},      {120, 8},
                     {160, 9}, {199, 9}, {200, 10}, {250, 10}, {INT_MAX, 10}, {INT_MIN, 4}};
  // With rollback the delay goes up in steps: 5 from 50 ms, 7 from 80, 8 from 120, 9 from 160 and
  // 10 from 200. The pairs on either side of a step pin its edge, and 6 does not occur in the
  // table.
  for (const Case& c : rb) EXPECT_EQ(launcher_lobby_auto_delay(c.ms, true), c.delay) << c.ms;
  // A delay of 10 gives 10 + 4. The same sum would give 4 for a delay of 0 and 24 for 20, so 6 and
  // 16 show the lower and upper limits.
  EXPECT_EQ(launcher_lobby_auto_prediction(10), 14);
  EXPECT_EQ(launcher_lobby_auto_prediction(0), 6);
  EXPECT_EQ(launcher_lobby_auto_prediction(20), 16);
  // The wide footer begins at exactly 708.
  EXPECT_FALSE(launcher_footer_wide(707));
  EXPECT_TRUE(launcher_footer_wide(708));
}

// The script driver keeps its commands and position outside the model, so it is reset before and
// after each test; otherwise a script left half run would go on in the next one. Each test also
// gets a newly initialised model.
class LauncherScript : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_debug_reset();
    model_.reset(new LauncherModel);
    launcher_model_init(model_.get(), nullptr, nullptr, nullptr);
  }
  void TearDown() override { launcher_debug_reset(); }
  LauncherModel* m() { return model_.get(); }
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(LauncherScript, SplitsOnSemicolonsAndKeepsAtMost64) {
  // Blanks between semicolons make no command, and a script without commands does not count as
  // active.
  launcher_debug_load_text(";  ;");
  EXPECT_FALSE(launcher_debug_active());
  EXPECT_EQ(launcher_debug_command_count(), 0);
  launcher_debug_load_text(";;view:settings;;  wait:3 ;shot:a.png");
  EXPECT_TRUE(launcher_debug_active());
  ASSERT_EQ(launcher_debug_command_count(), 3);
  // Spaces before a command are dropped, but the one after it stays: "  wait:3 " is kept as
  // "wait:3 ".
  EXPECT_STREQ(launcher_debug_command(1), "wait:3 ");
  std::string many;
  // One command more than fits; the 65th is dropped and the first 64 stay.
  for (int i = 0; i < 65; i++) many += "wait:0;";
  launcher_debug_reset();
  launcher_debug_load_text(many.c_str());
  EXPECT_EQ(launcher_debug_command_count(), 64);
}

TEST_F(LauncherScript, ModelCommandsAndTheEnd) {
  launcher_debug_load_text("player:12;player:-1;view:settings;wait:2;view:netplay;bogus");
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  // Out-of-range players are clamped, not refused: 12 becomes 7, and -1 becomes 0 in the next
  // step. Each call of the step runs one command here.
  EXPECT_EQ(m()->config_player, 7);
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  EXPECT_EQ(m()->config_player, 0);
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_SETTINGS);
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));  // wait:2
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  // The wait took three calls, one to begin and two to count down. The index already points at
  // view:netplay, command 4, which has not run yet.
  EXPECT_EQ(launcher_debug_next_index(), 4);
  // Set by hand to show that view:netplay clears the request along with switching to the lobby
  // browser.
  m()->np_list_requested = true;
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_LOBBY_BROWSER);
  EXPECT_FALSE(m()->np_list_requested);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] unknown command: bogus\n");
  // An unknown command is reported and passed over; it does not end the script.
  EXPECT_EQ(m()->action, 0);
  EXPECT_TRUE(launcher_debug_step(nullptr, m()));  // every command ran: quit
  EXPECT_EQ(m()->action, LAUNCHER_ACTION_QUIT);
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));  // the action is set: nothing more
}

TEST_F(LauncherScript, DuringACommitOnlyModelFreeCommandsRun) {
  launcher_debug_load_text("view:credits;size:800x600");
  EXPECT_FALSE(launcher_debug_step_pending(nullptr));
  EXPECT_EQ(launcher_debug_next_index(), 0);  // view:credits waits, and so does what follows
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_DASHBOARD);
  launcher_debug_reset();
  launcher_debug_load_text("size:800x600;view:credits;quit");
  EXPECT_FALSE(launcher_debug_step_pending(nullptr));
  EXPECT_EQ(launcher_debug_next_index(), 1);
  // The second call does not move on: view:credits needs the model, so the index stays at 1 until
  // the full step below runs it. Commands are not reordered around one that waits.
  EXPECT_FALSE(launcher_debug_step_pending(nullptr));
  EXPECT_EQ(launcher_debug_next_index(), 1);
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_CREDITS);
  EXPECT_TRUE(launcher_debug_step_pending(nullptr));  // quit runs without the model
}

TEST_F(LauncherScript, UnknownKeysAreReportedAndShotsNeedASize) {
  launcher_debug_load_text("key:NoSuchKeyAtAll;shot:/nonexistent/a.png");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));
  EXPECT_FALSE(launcher_debug_step(nullptr, m()));  // no platform: a zero size writes nothing
  // The whole output is compared, so the shot must have added no line of its own.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] unknown key: NoSuchKeyAtAll\n");
  EXPECT_FALSE(launcher_capture_png("/tmp/x.png", 0, 10));
}

// A Dear ImGui context drawing frames through the library's own item hooks, as
// the launcher does, for the script's waits on items.
class ScriptFrames {
 public:
  ScriptFrames() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60;
    io.Fonts->AddFontDefault();
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    // Makes Dear ImGui call the item hooks for each widget, which is how the script learns what a
    // frame drew. The flag belongs to the current context, so it can only be set after
    // CreateContext.
    GImGui->TestEngineHookItems = true;
  }
  ~ScriptFrames() { ImGui::DestroyContext(); }
  // One frame with a button of each label (disabled ones inside a disabled
  // block), then the script's step for it, as the frame loop runs them.
  bool frame(LauncherModel* m, const std::vector<std::string>& labels, const std::vector<std::string>& disabled = {}) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("##script", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    for (const std::string& l : labels) ImGui::Button(l.c_str());
    // Disabled buttons are still drawn and still reach the hooks, so the script has to look at
    // their state and not only at their label.
    ImGui::BeginDisabled();
    for (const std::string& l : disabled) ImGui::Button(l.c_str());
    ImGui::EndDisabled();
    ImGui::End();
    // Finishes the frame before the step, so the script judges a complete set of items.
    ImGui::Render();
    return launcher_debug_step(nullptr, m);
  }
};

TEST_F(LauncherScript, UntilHoldsTheScriptUntilAFrameDrawsTheItem) {
  ScriptFrames ui;
  launcher_debug_load_text("until:Connected;view:credits;until_enabled:##lobby_play;view:settings");
  EXPECT_FALSE(ui.frame(m(), {}));  // the wait begins
  testing::internal::CaptureStderr();
  // None of these may end the wait: "Connect" is only the start of the label, and
  // "Connected##other" has the label with more behind it.
  for (int i = 0; i < 5; i++) EXPECT_FALSE(ui.frame(m(), {"Connect", "Connected##other", "Waiting"}));
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_DASHBOARD) << "no item has the whole label yet";
  // The index is past until: already, although the wait still holds. It names the next command to
  // run, not the one in progress.
  EXPECT_EQ(launcher_debug_next_index(), 1);
  // Seen: the wait ends, and the next command runs in that frame's step.
  EXPECT_FALSE(ui.frame(m(), {"Waiting", "Connected"}));
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_CREDITS);
  EXPECT_FALSE(ui.frame(m(), {}));  // until_enabled begins
  // The item is drawn in each of these frames, but disabled; until: would accept that,
  // until_enabled: does not.
  for (int i = 0; i < 5; i++) EXPECT_FALSE(ui.frame(m(), {"Connected"}, {"##lobby_play"}));
  EXPECT_EQ(launcher_debug_next_index(), 3) << "a disabled PLAY is not enough";
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_CREDITS);
  EXPECT_FALSE(ui.frame(m(), {"##lobby_play"}));
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_SETTINGS);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[dbg] until: \"Connected\" after "), std::string::npos) << log;
  EXPECT_NE(log.find("[dbg] until: \"##lobby_play\" after "), std::string::npos) << log;
  // The last command ran in the frame before, so this step finds nothing left and asks to quit.
  EXPECT_TRUE(ui.frame(m(), {}));  // the end of the script
}

TEST_F(LauncherScript, UntilStopsTheScriptAtItsDeadline) {
  ScriptFrames ui;
  // within:1 sets the time limit in seconds for the wait that follows it. The two frames below run
  // that command and then begin the wait.
  launcher_debug_load_text("within:1;until_enabled:Never;view:credits");
  EXPECT_FALSE(ui.frame(m(), {}));
  EXPECT_FALSE(ui.frame(m(), {}));
  testing::internal::CaptureStderr();
  const uint64_t start = SDL_GetTicks();
  bool stopped = false;
  // A second of frames, drawn (disabled) all along; the deadline ends it.
  while (!stopped && SDL_GetTicks() - start < 20000) {
    stopped = ui.frame(m(), {"Other"}, {"Never"});
    // Leaves some time between frames, so the loop does not spin at full speed for the whole
    // second.
    if (!stopped) SDL_Delay(5);
  }
  const uint64_t took = SDL_GetTicks() - start;
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped) << log;
  // The clock here started a little after the wait did, so slightly less than 1000 ms may be
  // measured.
  EXPECT_GE(took, 990u);
  EXPECT_EQ(m()->action, LAUNCHER_ACTION_QUIT);
  EXPECT_EQ(m()->view, LAUNCHER_VIEW_DASHBOARD) << "nothing after the failed wait runs";
  EXPECT_EQ(log, "[dbg] until: no enabled item \"Never\" within 1 s; the script stops\n");
}

TEST(LauncherEntry, WindowSizeFileRules) {
  // Spaces, tabs and a carriage return after a number are accepted, other text is not. Width 200
  // and height 16384 pass, 199 and 16385 do not, and one bad value sends both back to 1100x880. Of
  // two lines with the same key the later one counts, even when it is the bad one.
  struct Case {
    const char* text;
    int w, h;
  } cases[] = {
      {"logical_width=1300 \nlogical_height=700\n", 1300, 700},
      {"logical_width=1300px\nlogical_height=700\n", 1100, 880},
      {"logical_width=199\nlogical_height=700\n", 1100, 880},
      {"logical_width=1300\nlogical_height=16385\n", 1100, 880},
      {"logical_width=200\r\nlogical_height=16384\t\n", 200, 16384},
      {"# comment\nlogical_width=900\nlogical_width=1000\nlogical_height=800", 1000, 800},
      {"logical_width=900\nlogical_width=x\nlogical_height=800\n", 1100, 880},
      {"logical_width=\nlogical_height=800\n", 1100, 880},
      {"", 1100, 880},
  };
  vtest::TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.file("launcher-window.ini");
    vtest::write_file(path, c.text, std::strlen(c.text));
    // Zero is not a possible result, so a size that was never written would show.
    int32_t w = 0, h = 0;
    launcher_window_size_read(path.c_str(), &w, &h);
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
  int32_t w = 0, h = 0;
  launcher_window_size_read(dir.file("missing.ini").c_str(), &w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
  // A line longer than 255 bytes goes on as a new line.
  std::string long_line = "x" + std::string(254, ' ') + "logical_width=1200\nlogical_height=900\n";
  // The x and 254 spaces fill the first 255 bytes, so "logical_width=1200" starts the next piece
  // and is read as a line of its own.
  EXPECT_EQ(launcher_window_size_parse(long_line.data(), long_line.size(), &w, &h), 1);
  EXPECT_EQ(w, 1200);

  std::string path = dir.file("out.ini");
  launcher_window_size_write(path.c_str(), 1300, 700);
  EXPECT_EQ(slurp(path), "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=700\n");
  launcher_window_size_write(path.c_str(), 150, 700);  // too narrow: the old file stays
  EXPECT_EQ(slurp(path), "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=700\n");
}

TEST(LauncherEntry, WindowSizeFileSitsBesideTheConfiguration) {
  RecompLauncherCConfig config;
  // Leaves config_path null, the first of the two ways to have no path; the empty string below is
  // the other.
  std::memset(&config, 0, sizeof config);
  char out[1024];
  // No path: config.ini is in the working folder, and so is the size file.
  EXPECT_EQ(launcher_window_size_path(&config, out, sizeof out), 1);
  EXPECT_STREQ(out, "launcher-window.ini");
  config.config_path = "";
  EXPECT_EQ(launcher_window_size_path(&config, out, sizeof out), 1);
  EXPECT_STREQ(out, "launcher-window.ini");
  // Without a configuration the call fails, and it also empties the buffer, so the previous name
  // cannot be taken for a result.
  EXPECT_EQ(launcher_window_size_path(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // The file name after the last separator is replaced. A backslash counts as one when the path
  // has no slash; in the mixed paths the cut comes at the last slash, and the backslash before it
  // stays.
  struct Case {
    const char* config_path;
    const char* want;
  } cases[] = {{"C:\\games\\config.ini", "C:\\games\\launcher-window.ini"},
               {"config.ini", "launcher-window.ini"},
               {"/a/b\\c/config.ini", "/a/b\\c/launcher-window.ini"},
               {"/a\\b/config.ini", "/a\\b/launcher-window.ini"}};
  for (const Case& c : cases) {
    config.config_path = c.config_path;
    EXPECT_EQ(launcher_window_size_path(&config, out, sizeof out), 1);
    EXPECT_STREQ(out, c.want);
  }
  // The configuration path itself is short enough at 1016 characters, but the size file's would be
  // 1005 + 1 + 19 = 1025, and with its ending zero it does not fit in 1024. The call fails instead
  // of cutting the name.
  std::string deep(1005, 'd');
  deep += "/config.ini";
  config.config_path = deep.c_str();
  EXPECT_EQ(launcher_window_size_path(&config, out, sizeof out), 0);
}

TEST(LauncherEntry, StatusFileEscapesTheReason) {
  vtest::TempDir dir;
  std::string rec = dir.file("rec");
  // Quotes and backslashes each get a backslash in front, while the tab and the newline become
  // spaces, so the status stays one line of valid JSON.
  handoff_status(rec.c_str(), 0, "say \"hi\"\\\there\n");
  EXPECT_EQ(slurp(rec + ".status"), "{\"ok\":false,\"why\":\"say \\\"hi\\\"\\\\ here \"}\n");
  // Success drops the reason and replaces the whole file; nothing of the longer refusal is left
  // behind.
  handoff_status(rec.c_str(), 1, "ignored");
  EXPECT_EQ(slurp(rec + ".status"), "{\"ok\":true}\n");
  handoff_status(rec.c_str(), 0, nullptr);
  EXPECT_EQ(slurp(rec + ".status"), "{\"ok\":false,\"why\":\"\"}\n");
  handoff_status("", 0, "x");  // no path: nothing written
  // The folder does not exist, so the file cannot be opened; the call has only to return.
  handoff_status(dir.file("no/such/folder/rec").c_str(), 0, "x");
}

TEST(LauncherEntry, HandoffRefusesWithoutAWindow) {
  vtest::TempDir dir;
  std::string rec = dir.file("rec");
  vtest::write_file(rec, "{}", 2);
  set_env("VURIDA_ZAZPLAY_LAUNCH", rec.c_str());
  RecompLauncherCSettings settings;
  // A byte pattern that is not zero, so that clearing or filling in the settings would show in the
  // comparison below.
  std::memset(&settings, 0x5A, sizeof settings);
  RecompLauncherCSettings before = settings;
  char out[64] = "unchanged";
  testing::internal::CaptureStderr();
  // Takes the hand-off path because the variable is set, and returns 1 with the refusal in the
  // status file and on stderr.
  int r = recomp_launcher_run_window("t", &settings, nullptr, nullptr, "/x.sfc", out, sizeof out);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(slurp(rec + ".status"),
            "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
            "update the game\"}\n");
  EXPECT_EQ(err, "netplay handoff: this build of the game cannot start a match it did not negotiate itself; "
                 "update the game\n");
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);  // a refusal leaves the block as it was
  EXPECT_STREQ(out, "unchanged");
  // The variable has to be gone from the C library's environment and from SDL's copy, or a later
  // launch from this process would take up the same hand-off again.
  EXPECT_EQ(getenv("VURIDA_ZAZPLAY_LAUNCH"), nullptr);
  EXPECT_EQ(SDL_getenv("VURIDA_ZAZPLAY_LAUNCH"), nullptr);
  std::string child;
  // The shell's "-" form prints the word only for a variable that is not set. One that was merely
  // emptied would print a blank line and fail the test.
  vtest::run_command("echo \"${VURIDA_ZAZPLAY_LAUNCH-unset}\"", &child);
  EXPECT_EQ(child, "unset\n");
  char relaunch[64];
  // A refusal leaves no program to start again, and a null buffer gets the same answer, 0.
  EXPECT_EQ(recomp_launcher_relaunch_exe(relaunch, sizeof relaunch), 0);
  EXPECT_EQ(recomp_launcher_relaunch_exe(nullptr, 10), 0);
}

TEST(LauncherEntry, BootTimingSwitch) {
  // The first variable decides when it has a value: "0" turns timing off even with the second at
  // "1", and "yes" turns it on against "0". Unset or empty, it leaves the choice to the second,
  // where unset, empty and "0" all mean off.
  struct Case {
    const char* zor;
    const char* duv;
    bool on;
  } cases[] = {{"0", "1", false}, {nullptr, "1", true}, {"", "1", true}, {"1", nullptr, true},
               {nullptr, "0", false}, {nullptr, nullptr, false}, {"yes", "0", true}, {nullptr, "", false}};
  for (const Case& c : cases) {
    set_env("ZOR_LAUNCHER_BOOT_TIMING", c.zor);
    set_env("DUV_BOOT_TIMING", c.duv);
    // Comes after both variables are in place and before the question, so the answer is for this
    // case and not for the one before.
    launcher_boot_timing_reset();
    EXPECT_EQ(launcher_boot_timing_enabled(), c.on) << (c.zor ? c.zor : "unset") << "/" << (c.duv ? c.duv : "unset");
  }
  set_env("ZOR_LAUNCHER_BOOT_TIMING", "1");
  launcher_boot_timing_reset();
  testing::internal::CaptureStderr();
  // A null label must not be printed as a string; the line shows "?" in its place.
  launcher_boot_timing_mark(nullptr);
  launcher_boot_timing_mark("lark:test");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[boot-timing] +"), std::string::npos);
  EXPECT_NE(err.find(" ms  total "), std::string::npos);
  EXPECT_NE(err.find("  ?\n"), std::string::npos);
  EXPECT_NE(err.find("  lark:test\n"), std::string::npos);
  // Removes both variables and resets once more, so timing does not stay on for tests that follow
  // in the same process.
  set_env("ZOR_LAUNCHER_BOOT_TIMING", nullptr);
  set_env("DUV_BOOT_TIMING", nullptr);
  launcher_boot_timing_reset();
}

}  // namespace
