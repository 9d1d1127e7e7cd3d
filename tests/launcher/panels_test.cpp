// The panel registry, the dashboard and settings panels, and the shared
// drawing helpers, drawn in headless frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pick.h"
#include "tests/launcher/ui_frame.h"

namespace {

// A launcher model on the heap with nothing offered: zeroed memory means every flag is off, every
// pointer is null and every path is an empty string. A test then turns on just the fields its rule
// depends on, so a panel or row that appears can be traced to them. The arrow operator reaches the
// model's fields, and get() hands the raw pointer to the functions under test.
struct Bare {
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  explicit Bare(const char* tag = "snes") {
    // The wipe has to come before the assignments below, which replace the zeros that drawing code
    // would otherwise meet, such as null text pointers, a volume of 0 and a sample rate of 0.
    std::memset(m.get(), 0, sizeof *m);
    m->profile = launcher_profile_by_tag(tag);
    m->player_count = 2;
    m->medium_noun = "ROM";
    m->title = m->subtitle = "";
    m->settings.volume = 100;
    m->settings.audio_freq = 32000;
    std::strcpy(m->game_name, "(none)");
  }
  LauncherModel* operator->() { return m.get(); }
  LauncherModel* get() { return m.get(); }
};

// Walks the registry up to the entry whose id is null and compares it, in order, with a fixed
// table. Adding, moving or gating a panel therefore means editing this table and the count of 12
// as well.
TEST(LauncherPanels, RegistryRowsAndLookups) {
  struct Row {
    const char* id;
    uint32_t page, column;
    bool gated;
  } rows[] = {{"game", 0, 0, false},  {"controller", 0, 1, false}, {"identity", 0, 1, true}, {"save", 0, 2, true},
              {"tpak", 0, 1, true},   {"video", 1, 0, false},      {"audio", 1, 1, false},   {"input", 1, 1, true},
              {"system", 1, 1, true}, {"solar", 1, 1, true},       {"hotkeys", 1, 2, false}, {"controller_config", 2, 2, false}};
  const LauncherPanel* all = launcher_panels_all();
  int n = 0;
  for (const LauncherPanel* p = all; p->id; p++, n++) {
    // Stops the test before rows[n] is read past its twelve entries if the registry has grown. The
    // count check after the loop catches the opposite case, a registry that has shrunk.
    ASSERT_LT(n, 12);
    EXPECT_STREQ(p->id, rows[n].id);
    EXPECT_EQ(p->page, rows[n].page) << p->id;
    EXPECT_EQ(p->column, rows[n].column) << p->id;
    // A gated panel is one with an availability callback. The others have a null callback and
    // count as available, as the "game" check below shows.
    EXPECT_EQ(p->available != nullptr, rows[n].gated) << p->id;
    EXPECT_NE(p->draw, nullptr);
    // Looking an id up must give back this very entry, which also proves that no earlier entry
    // uses the same id.
    EXPECT_EQ(launcher_panel_find(p->id), p);
  }
  EXPECT_EQ(n, 12);
  EXPECT_EQ(launcher_panel_find(""), nullptr);
  // Ids are matched with case, so "Game" does not find "game". Empty and null ids give null
  // instead of some default panel.
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_available(nullptr, nullptr), 0);
  Bare m;
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), m.get()), 1);
  // "identity" has a callback, so the answer follows the model: 0 while identity_offered is off, 1
  // once it is set.
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("identity"), m.get()), 0);
  m->identity_offered = true;
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("identity"), m.get()), 1);
}

// Turns a null-terminated id list into one comma-separated string, so that a single comparison
// checks both the members and their order. A null list gives an empty string, the same as a list
// with no entries.
std::string joined(const char* const* list) {
  std::string out;
  for (; list && *list; list++) out += (out.empty() ? "" : ",") + std::string(*list);
  return out;
}

// Pins the panel lists of eleven system profiles. The strings are compared whole, so swapping two
// panels fails just as a missing one does.
TEST(LauncherPanels, EveryConsolesPanelLists) {
  struct Row {
    const char* tag;
    const char* dashboard;
    const char* settings;
  } rows[] = {{"snes", "game,controller", "video,audio,hotkeys"},
              {"zor", "game,controller,save", "video,audio,input,system,hotkeys"},
              {"n64", "game,controller,tpak", "video,audio"},
              {"genesis", "game,controller", "video,audio"},
              {"gba", "game,controller", "video,audio,system,solar,hotkeys"},
              {"nes", "game,controller", "video,audio,system"},
              {"gbc", "game,controller", "video,audio"},
              {"gb", "game,controller", "video,audio"},
              {"nds", "game,controller,identity", "video,audio,input"},
              {"smsgg", "game,controller", "video,audio,hotkeys"},
              {"vb", "game,controller", "video,audio,hotkeys"}};
  for (const Row& r : rows) {
    const LauncherSystemProfile* p = launcher_profile_by_tag(r.tag);
    // A tag without a profile has to end the test here, because the lines below read through the
    // pointer.
    ASSERT_NE(p, nullptr) << r.tag;
    EXPECT_EQ(joined(p->dashboard_panels), r.dashboard) << r.tag;
    EXPECT_EQ(joined(p->settings_panels), r.settings) << r.tag;
    EXPECT_EQ(joined(p->controller_panels), "controller_config") << r.tag;
    // An id in a profile is plain text, and a misspelt one would still compile. Looking up each
    // listed id in the registry catches that for the dashboard and settings lists.
    for (const char* const* id = p->dashboard_panels; *id; id++) EXPECT_NE(launcher_panel_find(*id), nullptr) << *id;
    for (const char* const* id = p->settings_panels; *id; id++) EXPECT_NE(launcher_panel_find(*id), nullptr) << *id;
  }
}

TEST(LauncherPanels, AvailabilityRules) {
  Bare snes;
  EXPECT_EQ(avail_save(snes.get()), 0);  // battery saves need a save file
  snes->save_path = "/saves/game.srm";
  EXPECT_EQ(avail_save(snes.get()), 1);
  Bare zor("zor");
  // The same save panel answers differently by profile: "zor" offers it with no save_path, "snes"
  // needs one, and "nds" refuses it even with a path set.
  EXPECT_EQ(avail_save(zor.get()), 1);
  Bare nds("nds");
  nds->save_path = "/x";
  EXPECT_EQ(avail_save(nds.get()), 0);  // no save kind
  Bare n64("n64");
  EXPECT_EQ(avail_tpak(n64.get()), 0);
  n64->tpak_panel = true;
  // The flag alone is not enough. The panel appears once a port also holds a ROM path, and port 1
  // counts although port 0 is empty.
  EXPECT_EQ(avail_tpak(n64.get()), 0);
  std::strcpy(n64->settings.tpak_rom_path[1], "/c.gb");
  EXPECT_EQ(avail_tpak(n64.get()), 1);
  zor->player_count = 4;
  // For "zor", four players are enough to bring up the input panel. "snes" with two players and no
  // input option has nothing to show there.
  EXPECT_EQ(avail_input(zor.get()), 1);
  EXPECT_EQ(avail_input(snes.get()), 0);
  snes->solar_offered = true;
  EXPECT_EQ(avail_solar(snes.get()), 1);
}

TEST(LauncherPanels, HotkeyColumnsAndSet) {
  // The column count grows with the width but stays between 1 and 3: 10 wide still gives one
  // column, and 2000 gives no more than 900 does.
  EXPECT_EQ(launcher_hotkeys_columns(400), 1);
  EXPECT_EQ(launcher_hotkeys_columns(560), 2);
  EXPECT_EQ(launcher_hotkeys_columns(900), 3);
  EXPECT_EQ(launcher_hotkeys_columns(2000), 3);
  EXPECT_EQ(launcher_hotkeys_columns(10), 1);
  Bare m;
  // Each bit stands for one hotkey index. 0xC7FF has bits 0 to 10, 14 and 15 set; offering the
  // solar inputs fills in bits 11 to 13, which makes 0xFFFF.
  EXPECT_EQ(launcher_hotkeys_visible_mask(m.get()), 0xC7FFu);
  m->solar_offered = true;
  EXPECT_EQ(launcher_hotkeys_visible_mask(m.get()), 0xFFFFu);
  m->profile = nullptr;
  m->solar_offered = false;
  // Without a profile, bits 14 and 15 go too, leaving the common bits 0 to 10, or 0x7FF. The extra
  // hotkeys then add bit 16, giving 0x107FF.
  EXPECT_EQ(launcher_hotkeys_visible_mask(m.get()), 0x7FFu);
  m->extra_hotkeys = true;
  EXPECT_EQ(launcher_hotkeys_visible_mask(m.get()), 0x107FFu);

  // Drawn 400 wide the names stand in one column; 900 wide in three.
  for (float width : {400.0f, 900.0f}) {
    Bare b;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
      std::snprintf(b->hotkey_labels[i], sizeof b->hotkey_labels[i], "%s", kHotkeyDefaultLabels[i]);
    uitest::UiFrames ui;
    auto draw = [&] { panel_hotkeys_draw(b.get(), &ui.theme()); };
    ui.frame(draw, width);
    ui.frame(draw, width);
    // Names in the same column share a left edge, so the number of distinct left edges is the
    // number of columns. Hotkeys that the visible mask leaves out have no drawn item and are
    // skipped.
    std::set<float> xs;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
      if (const uitest::DrawnItem* d = ui.item(launcher_hotkey_name(i))) xs.insert(d->rect.Min.x);
    EXPECT_EQ(xs.size(), width < 500 ? 1u : 3u) << width;
    EXPECT_EQ(ui.count("(unbound)"), 2);  // Window bigger and smaller
  }
}

// The cartridge art takes whatever height is left after the fixed parts of the panel. It is
// dropped below 96 and stops growing at 368, while its width stays 0.72 of its height.
TEST(LauncherPanels, GamePanelArtNeedsRoom) {
  Bare m;
  uitest::UiFrames ui;
  auto draw = [&] { panel_game_draw(m.get(), &ui.theme()); };
  g_native_picker_failed = false;
  // 48 padding + 198 (84 more when no desktop picker shows) + the art: 95 leaves no art.
  bool note = !launcher_native_file_picker_available();
  // This must add up to the same reserve as the panel's own layout: 246 with a desktop picker, 330
  // without. If a row of the panel changes height, both thresholds below shift with it.
  float reserve = 48 + 198 + (note ? 84 : 0);
  g_game_visible_h = reserve + 95;
  ui.frame(draw, 352);
  EXPECT_EQ(ui.count("##cartridge"), 0);
  EXPECT_EQ(ui.count("No ROM loaded"), 1);
  g_game_visible_h = reserve + 96;
  ui.frame(draw, 352);
  ASSERT_EQ(ui.count("##cartridge"), 1);
  EXPECT_FLOAT_EQ(ui.item("##cartridge")->rect.GetHeight(), 96);
  g_game_visible_h = reserve + 900;
  ui.frame(draw, 352);
  // 900 would be left for the art, but it is held at 368, which makes it 0.72 * 368 = 264.96 wide.
  EXPECT_FLOAT_EQ(ui.item("##cartridge")->rect.GetHeight(), 368);
  EXPECT_FLOAT_EQ(ui.item("##cartridge")->rect.GetWidth(), 0.72f * 368);
  // Found but not verified; no save path: no save row.
  m->has_game = true;
  ui.frame(draw, 352);
  EXPECT_EQ(ui.count("ROM not recognized"), 1);
  // The height is a global, so it is put back to 0 to keep this test's value from reaching later
  // ones that draw the panel.
  g_game_visible_h = 0;
}

TEST(LauncherPanels, ControllerPanelTabs) {
  Bare m;
  // Player 1 has a source and player 2 keeps 0, which is why the two cards read "connected" and
  // "not assigned" below.
  m->settings.source[0] = 1;
  uitest::UiFrames ui;
  auto draw = [&] { panel_controller_draw(m.get(), &ui.theme()); };
  s_player_tab = 5;  // outside the visible players: back to 0
  ui.frame(draw, 600);
  EXPECT_EQ(s_player_tab, 0);
  // Items are counted by their full label. The tab is "PLAYER 1###ptab0", so plain "PLAYER 1"
  // counts just the heading on the card.
  EXPECT_EQ(ui.count("PLAYER 1"), 1);
  EXPECT_EQ(ui.count("connected"), 1);
  // ImGui takes the id of a label from the part after "###", so the tab keeps its identity
  // whatever text stands in front of it.
  ASSERT_TRUE(ui.click("PLAYER 2###ptab1", draw, 600));
  EXPECT_EQ(s_player_tab, 1);
  ui.frame(draw, 600);
  EXPECT_EQ(ui.count("PLAYER 2"), 1);
  EXPECT_EQ(ui.count("not assigned"), 1);
  EXPECT_EQ(ui.count("##dot_outline"), 1);
  ASSERT_TRUE(ui.click("Configure", draw, 600));
  EXPECT_EQ(m->view, LAUNCHER_VIEW_CONTROLLER);
  // Configure passes on the selected tab as a zero-based player, so tab 1 opens the controller
  // view for player 2.
  EXPECT_EQ(m->config_player, 1);
  // One visible player: no tab row.
  m->player_count = 1;
  ui.frame(draw, 600);
  // Tab 1 was still selected from the click above. With a single visible player it is out of range
  // and falls back to 0, although there is no tab row left to click.
  EXPECT_EQ(s_player_tab, 0);
  EXPECT_EQ(ui.count("PLAYER 1###ptab0"), 0);
  EXPECT_EQ(ui.count("PLAYER 1"), 1);
  // A panel of Transfer Pak cards draws no controller card.
  m->tpak_panel = true;
  ui.frame(draw, 600);
  EXPECT_EQ(ui.count("##src"), 0);
}

// Follows one model through the display card as options are offered step by step. The steps build
// on each other, so their order matters.
TEST(LauncherPanels, DisplayCardLayouts) {
  Bare m;
  EXPECT_FALSE(display_full_layout(m.get()));
  EXPECT_FALSE(video_card_grows(m.get()));
  uitest::UiFrames ui;
  auto draw = [&] { draw_display_controls(m.get(), ui.theme()); };
  ui.frame(draw, 500);
  EXPECT_EQ(ui.count("Window scale"), 1);
  EXPECT_EQ(ui.count("Linear filtering"), 1);
  EXPECT_EQ(ui.count("Skip FMVs"), 0);
  m->skip_fmv_offered = true;
  // Offering the FMV skip alone is enough to switch from the compact layout to the full one.
  EXPECT_TRUE(display_full_layout(m.get()));
  ui.frame(draw, 500);
  EXPECT_EQ(ui.count("Skip FMVs"), 1);
  // With anti-aliasing off, FMV filtering is a disabled "Nearest".
  m->aa_offered = m->fmv_filter_offered = true;
  // The stored filter stays at 3 throughout. It reads "Nearest" while anti-aliasing is 0 and
  // "Sharp" once it is 2, so the user's choice survives having anti-aliasing off.
  m->settings.fmv_filter = 3;
  ui.frame(draw, 500);
  EXPECT_EQ(ui.count("Nearest"), 1);
  EXPECT_EQ(ui.count("Sharp"), 0);
  m->settings.aa = 2;
  ui.frame(draw, 500);
  EXPECT_EQ(ui.count("Sharp"), 1);
  // Dynamic resolution stored as 900 previews 720p.
  EXPECT_STREQ(display_dynamic_res_label(900), "720p");
  EXPECT_STREQ(display_dynamic_res_label(1), "Native");
  EXPECT_STREQ(display_dynamic_res_label(1440), "1440p");
  m->dynamic_res_offered = true;
  m->settings.renderer_index = 1;
  m->settings.dynamic_res = 1;
  m->settings.dynamic_res_min = 900;
  ui.frame(draw, 500);
  // The first click opens the list and the later one picks from it. Showing 900 as "720p" does not
  // rewrite the setting; choosing "1080p" does.
  ASSERT_TRUE(ui.click("##dynamic_resolution_min", draw, 500));
  ui.frame(draw, 500);
  EXPECT_EQ(ui.count("720p"), 1);
  ASSERT_TRUE(ui.click("1080p", draw, 500));
  EXPECT_EQ(m->settings.dynamic_res_min, 1080);
  // Aspect row with the experimental mark.
  m->aspect_mask = 4;
  m->aspect_experimental = true;
  ui.frame(draw, 500);
  EXPECT_EQ(ui.count("Aspect ratio"), 1);
  EXPECT_EQ(ui.count("EXPERIMENTAL"), 1);
  ASSERT_TRUE(ui.click("4:3 (Native)", draw, 500));
  EXPECT_EQ(m->settings.display_aspect, 2);
}

TEST(LauncherPanels, AudioCardVolume) {
  Bare m;
  uitest::UiFrames ui;
  auto draw = [&] { draw_audio_controls(m.get(), ui.theme()); };
  ui.frame(draw, 450);
  EXPECT_EQ(ui.count("32000 Hz"), 1);
  EXPECT_EQ(ui.count("Output device"), 0);  // no devices listed: no row
  // Plus at 100 changes nothing because 100 is the upper limit. Minus then takes one step of 5,
  // down to 95.
  ASSERT_TRUE(ui.click("+", draw, 450));
  EXPECT_EQ(m->settings.volume, 100);
  EXPECT_EQ(ui.count("100%"), 1);
  ASSERT_TRUE(ui.click("-", draw, 450));
  EXPECT_EQ(m->settings.volume, 95);
  ui.frame(draw, 450);
  EXPECT_EQ(ui.count("95%"), 1);
  // The sample rate button shows the current rate and moves to the next one when clicked, here
  // from 32000 to 44100.
  ASSERT_TRUE(ui.click("32000 Hz", draw, 450));
  EXPECT_EQ(m->settings.audio_freq, 44100);
  m->profile = launcher_profile_by_tag("nes");  // a fixed rate: no sample-rate row
  ui.frame(draw, 450);
  EXPECT_EQ(ui.count("Sample rate"), 0);
}

TEST(LauncherPanels, InputPanelShowsOnlyWhatIsOffered) {
  Bare m("nds");
  m->virtual_stylus_offered = true;
  uitest::UiFrames ui;
  auto draw = [&] { panel_input_draw(m.get(), &ui.theme()); };
  ui.frame(draw, 400);
  EXPECT_EQ(ui.count("Virtual Stylus"), 1);
  EXPECT_EQ(ui.count("Multitap"), 0);
  const uitest::DrawnItem* title = ui.item("INPUT");
  const uitest::DrawnItem* box = ui.item("Virtual Stylus");
  // Both items must have been drawn before their rectangles are compared, since a missing item is
  // a null pointer.
  ASSERT_TRUE(title && box);
  // No spacer before the only checkbox: it follows the title at item spacing.
  EXPECT_NEAR(box->rect.Min.y - title->rect.Max.y, ui.theme().space_sm, 0.5);
}

TEST(LauncherPanels, VerdictBlock) {
  Bare m("zor");
  uitest::UiFrames ui;
  auto draw = [&] { draw_verdict_block(m.get(), ui.theme(), 400); };
  ui.frame(draw, 400);
  // The text says "disc" although the model's medium_noun is "ROM", so the wording of this block
  // does not come from that field.
  EXPECT_EQ(ui.count("No disc selected"), 1);
  EXPECT_EQ(ui.count("\xE2\x80\x94"), 4);  // every value a dash
  EXPECT_EQ(ui.count("##mark_ok") + ui.count("##mark_cross"), 0);
  m->has_game = true;
  m->disc_verdict = 2;  // no warning icon loaded: a cross
  ui.frame(draw, 400);
  EXPECT_EQ(ui.count("Disc verified (warnings)"), 1);
  EXPECT_EQ(ui.count("N/A"), 1);
  // Serial, region and header all failed: three crosses, plus the headline's.
  EXPECT_EQ(ui.count("##mark_cross"), 4);
  m->disc_verdict = 0;
  m->netplay_enabled = true;
  ui.frame(draw, 400);
  // The verdict is read together with has_game: 0 meant "No disc selected" before, and with a game
  // present it means "not recognized".
  EXPECT_EQ(ui.count("Disc not recognized"), 1);
  EXPECT_EQ(ui.count("Tracks"), 0);  // no count and no note
  m->disc_track_count = 3;
  ui.frame(draw, 400);
  EXPECT_EQ(ui.count("Tracks"), 1);
  EXPECT_EQ(ui.count("3"), 1);
}

// The text is shortened from the left, so the end of a path, with the file name, stays readable.
// The checks run inside a frame because ImGui needs a current font to measure text.
TEST(LauncherPanels, ElideLeft) {
  uitest::UiFrames ui;
  ui.frame([&] {
    char out[64];
    EXPECT_STREQ(elide_left("short", 1000, out, sizeof out), "short");
    // Even when not one character fits, the result is the ellipsis and not an empty string.
    EXPECT_STREQ(elide_left("W", 1, out, sizeof out), "\xE2\x80\xA6");
    // The allowed width is exactly that of the expected result, so this also pins that a text just
    // as wide as the limit still fits.
    elide_left("/home/user/games/very/long/folder/game.sfc", ImGui::CalcTextSize("\xE2\x80\xA6long/folder/game.sfc").x,
               out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6long/folder/game.sfc");
    // Width is no obstacle here but the buffer is: five bytes hold "abcd" and the terminator, and
    // the copy is cut on the right without an ellipsis.
    char tiny[5];
    elide_left("abcdefgh", 1000, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "abcd");
  });
}

TEST(LauncherPanels, BiosPickerRequest) {
  Bare m("zor");
  g_picker = BuiltinPickerState{};
  // No dialog program: the request shows in the browser, where it can be read.
  const char* old = getenv("PATH");
  // Copied before setenv runs, because changing the variable can invalidate the pointer that
  // getenv returned.
  std::string saved = old ? old : "";
  setenv("PATH", "/nonexistent-folder", 1);
  request_bios_picker(m.get(), "", false);
  EXPECT_STREQ(g_picker.title, "Select BIOS file");
  // With no patterns in the model, the request falls back to *.bin and *.rom, just as the empty
  // title falls back to a default one.
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(g_picker.filter_label, "BIOS image (.bin .rom)");
  builtin_picker_finish(nullptr);  // cancelled: the BIOS stays
  EXPECT_STREQ(m->settings.bios_path, "");
  const char* pats[] = {"*.bin", nullptr, "*.scph"};
  m->bios_patterns = pats;
  // The count includes the null slot. It is skipped, so three entries give two patterns, and the
  // label then names no extensions.
  m->bios_pattern_count = 3;
  request_bios_picker(m.get(), "Select SCPH", true);
  EXPECT_STREQ(g_picker.title, "Select SCPH");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.scph"}));
  EXPECT_EQ(g_picker.filter_label, "BIOS image");
  EXPECT_TRUE(g_picker.in_setup_wizard);
  g_picker = BuiltinPickerState{};
  setenv("PATH", saved.c_str(), 1);
}

// ---- Mod listing rules ----

struct FakeFeature {
  const char* package;
  int enabled, concealable;
};
// The feature list behind the fake provider. The tests change it between calls, and the callbacks
// read it afresh each time.
std::vector<FakeFeature> s_features;
int feature_count(void*) { return (int)s_features.size(); }
// Answers 0 for an index outside the list and leaves the output untouched, otherwise fills three
// fields and answers 1.
int feature_get(void*, int i, RecompLauncherCModFeature* out) {
  if (i < 0 || i >= (int)s_features.size()) return 0;
  std::snprintf(out->package_id, sizeof out->package_id, "%s", s_features[i].package);
  out->enabled = s_features[i].enabled;
  out->concealable = s_features[i].concealable;
  return 1;
}

TEST(LauncherModRules, ListingAndConcealment) {
  RecompLauncherCModProvider p{};
  p.feature_count = feature_count;
  p.feature_get = feature_get;
  s_features = {{"pkg.a", 0, 0}, {"pkg.a", 0, 1}, {"pkg.a", 1, 1}, {"pkg.b", 1, 1}};
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 3);  // all but the concealable one left off
  EXPECT_TRUE(launcher_mod_package_listed(&p, "pkg.b"));
  p.conceal_features = 1;
  // With concealment on, concealable features drop out even when enabled. Of the four, just the
  // first "pkg.a" entry is not concealable, so the count falls from 3 to 1.
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 1);
  EXPECT_FALSE(launcher_mod_package_listed(&p, "pkg.b"));
  EXPECT_TRUE(launcher_mod_package_listed(&p, "pkg.a"));
  // A package is hidden when it has features and none of them is listed. One without features
  // stays listed, and "pkg.b" returns as soon as it gains a feature that cannot be concealed.
  EXPECT_TRUE(launcher_mod_package_listed(&p, "pkg.none"));
  s_features.push_back({"pkg.b", 0, 0});
  EXPECT_TRUE(launcher_mod_package_listed(&p, "pkg.b"));
  RecompLauncherCModFeature f{};
  f.concealable = 1;
  EXPECT_TRUE(launcher_mod_feature_concealed(&p, &f));
  EXPECT_FALSE(launcher_mod_feature_listed(&p, nullptr));
  p.feature_get = nullptr;
  // The count callback still reports five features, but without a getter none can be examined, so
  // none is listed.
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 0);
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  EXPECT_STREQ(launcher_i18n_language(), "en");
  s_features.clear();
}

}  // namespace
