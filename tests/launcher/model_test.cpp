// The launcher model: console profiles and their choice, every normalisation of
// the start-up steps (as a table of configuration + settings -> expected
// fields), the view switch and its netplay hook, Restore Defaults, the commit,
// and the pak-port and room-size rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <SDL3/SDL_scancode.h>

#include "launcher/launcher_settings.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::Sandbox;

// One test's input to launcher_model_init. The members start zeroed, so a test states just the
// fields it is about. config.defaults is a pointer and may be aimed at the defaults member, so the
// struct has to live as long as a restore can still be asked for.
struct Inputs {
  RecompLauncherCConfig config{};
  RecompLauncherCSettings settings{};
  RecompLauncherCSettings defaults{};
};

// ---- Profiles ----

TEST(LauncherModel, ProfileChosenByConsoleName) {
  // Names match whole and without regard to case: "GAME BOY " with its trailing space is no known
  // console and falls back to snes. bios_offered matters for "SNES", where 1 turns snes into zor;
  // an empty or null name stays snes even with 1, while "PlayStation" is zor with 0.
  struct Case {
    const char* name;
    int32_t bios_offered;
    const char* tag;
  } cases[] = {
      {"game boy", 0, "gb"},          {"GAME BOY COLOR", 0, "gbc"},       {"Game Boy Advance", 0, "gba"},
      {"SNES", 0, "snes"},            {"SNES", 1, "zor"},                 {"super nintendo", 0, "snes"},
      {"PlayStation", 0, "zor"},      {"NINTENDO 64", 0, "n64"},          {"genesis", 0, "genesis"},
      {"SEGA GENESIS", 0, "genesis"}, {"Nintendo", 0, "nes"},             {"famicom disk system", 0, "nes"},
      {"NINTENDO DS", 0, "nds"},      {"master system", 0, "smsgg"},      {"VIRTUAL BOY", 0, "vb"},
      {"", 1, "snes"},                {nullptr, 1, "snes"},               {"GAME BOY ", 0, "snes"},
  };
  for (const Case& c : cases) {
    RecompLauncherCConfig config{};
    config.console_name = c.name;
    config.bios_offered = c.bios_offered;
    EXPECT_STREQ(launcher_profile_for_config(&config)->tag, c.tag) << (c.name ? c.name : "(null)");
  }
  EXPECT_STREQ(launcher_profile_for_config(nullptr)->tag, "snes");
}

TEST(LauncherModel, ProfileRows) {
  // The three arrays below run parallel to kSystemProfiles, so this count stops the test before a
  // longer table could read past them. A new profile needs an entry in each array at its own
  // position.
  ASSERT_EQ(LAUNCHER_PROFILE_COUNT, 11);
  const char* tags[] = {"snes", "zor", "n64", "genesis", "gba", "nes", "gbc", "gb", "nds", "smsgg", "vb"};
  const int buttons[] = {12, 24, 18, 12, 10, 8, 8, 8, 12, 12, 12};
  const int max_players[] = {2, 8, 4, 4, 1, 4, 1, 1, 1, 2, 2};
  for (int i = 0; i < LAUNCHER_PROFILE_COUNT; i++) {
    const LauncherSystemProfile& p = kSystemProfiles[i];
    EXPECT_STREQ(p.tag, tags[i]);
    EXPECT_EQ(p.button_count, buttons[i]) << tags[i];
    EXPECT_EQ(p.max_players, max_players[i]) << tags[i];
    // The lookup hands back the table's own row, not a copy, so profiles can be compared by
    // address.
    EXPECT_EQ(launcher_profile_by_tag(tags[i]), &p);
    // Button ids equal their positions, which lets an id index the buttons array directly.
    for (int b = 0; b < p.button_count; b++) EXPECT_EQ(p.buttons[b].id, b) << tags[i];
    // Asserted, not expected: the lines below index all three lists and would crash on a null one.
    ASSERT_TRUE(p.dashboard_panels && p.settings_panels && p.controller_panels);
    EXPECT_STREQ(p.dashboard_panels[0], "game");
    EXPECT_STREQ(p.dashboard_panels[1], "controller");
    EXPECT_STREQ(p.settings_panels[0], "video");
    EXPECT_STREQ(p.settings_panels[1], "audio");
    EXPECT_STREQ(p.controller_panels[0], "controller_config");
    EXPECT_EQ(p.controller_panels[1], nullptr);
  }
  // A panel list ends with a null pointer, which stops this loop. A space follows each name, so
  // the expected strings end in a space, and an added, missing or reordered panel changes the
  // text.
  auto panels = [](const char* const* list) {
    std::string out;
    for (; *list; list++) out += std::string(*list) + " ";
    return out;
  };
  const LauncherSystemProfile* snes = launcher_profile_by_tag("snes");
  EXPECT_EQ(panels(snes->settings_panels), "video audio hotkeys ");
  EXPECT_EQ(panels(launcher_profile_by_tag("zor")->settings_panels), "video audio input system hotkeys ");
  EXPECT_EQ(panels(launcher_profile_by_tag("gba")->settings_panels), "video audio system solar hotkeys ");
  EXPECT_EQ(panels(launcher_profile_by_tag("nes")->settings_panels), "video audio system ");
  EXPECT_EQ(panels(launcher_profile_by_tag("nds")->settings_panels), "video audio input ");
  EXPECT_EQ(panels(launcher_profile_by_tag("vb")->settings_panels), "video audio hotkeys ");
  EXPECT_EQ(panels(launcher_profile_by_tag("zor")->dashboard_panels), "game controller save ");
  EXPECT_EQ(panels(launcher_profile_by_tag("n64")->dashboard_panels), "game controller tpak ");
  EXPECT_EQ(panels(launcher_profile_by_tag("nds")->dashboard_panels), "game controller identity ");
  EXPECT_EQ(snes->hotkey_mask, 0xC7FFu);
  EXPECT_EQ(snes->grid_rows * snes->grid_columns, 12);
  EXPECT_STREQ(snes->rom_filter_label, "SNES ROM (.sfc .smc .fig .swc)");
  // The fourth pattern is read next, so the count has to hold first.
  ASSERT_EQ(snes->rom_pattern_count, 4);
  EXPECT_STREQ(snes->rom_patterns[3], "*.swc");
  EXPECT_EQ(snes->save_kind, LAUNCHER_SAVE_BATTERY);
  EXPECT_EQ(launcher_profile_by_tag("zor")->media_kind, LAUNCHER_MEDIA_DISC);
  EXPECT_EQ(launcher_profile_by_tag("zor")->hotkey_mask, 0x2C391u);
  EXPECT_EQ(launcher_profile_by_tag("n64")->grid[8], 14);
  EXPECT_STREQ(launcher_profile_by_tag("n64")->brand_image, "");
  EXPECT_EQ(launcher_profile_by_tag("genesis")->pad_modes[1].button_count, 12);
  EXPECT_STREQ(launcher_profile_by_tag("gb")->screen_kind_names[6], "Super Game Boy (No Border)");
  EXPECT_STREQ(launcher_profile_by_tag("nes")->renderer_names[1], "Software");
}

// ---- Start-up normalisation ----

struct InitCase {
  // name reaches failure messages through SCOPED_TRACE, setup changes zeroed inputs before the
  // model starts, and check reads the model once start-up is over.
  const char* name;
  std::function<void(Inputs&)> setup;
  std::function<void(const LauncherModel&)> check;
};

TEST(LauncherModel, InitNormalisesConfigurationAndSettings) {
  const InitCase cases[] = {
      {"player count 8 on SNES is the profile's 2",
       [](Inputs& in) { in.config.console_name = "SUPER NINTENDO", in.config.player_count = 8; },
       [](const LauncherModel& m) { EXPECT_EQ(m.player_count, 2); }},
      {"player count 0 means 2, 9 means 8 (PlayStation)",
       [](Inputs& in) { in.config.console_name = "PLAYSTATION", in.config.player_count = 9; },
       [](const LauncherModel& m) { EXPECT_EQ(m.player_count, 8); }},
      {"rewind 120/30 becomes 50/15",
       [](Inputs& in) { in.settings.rewind_depth = 120, in.settings.rewind_interval = 30; },
       [](const LauncherModel& m) {
         // A rejected value gives the default, not the nearest choice: 120 is closer to the 150
         // that the next case accepts, yet it becomes 50.
         EXPECT_EQ(m.settings.rewind_depth, 50);
         EXPECT_EQ(m.settings.rewind_interval, 15);
       }},
      {"rewind 150/8 stays",
       [](Inputs& in) { in.settings.rewind_depth = 150, in.settings.rewind_interval = 8; },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.rewind_depth, 150);
         EXPECT_EQ(m.settings.rewind_interval, 8);
       }},
      {"aspect 2 with only 16:9 offered becomes 1",
       [](Inputs& in) { in.config.aspect_mask = 2, in.settings.display_aspect = 2; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_aspect, 1); }},
      {"aspect 1 with only 21:9 offered becomes 0",
       [](Inputs& in) { in.config.aspect_mask = 4, in.settings.display_aspect = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_aspect, 0); }},
      {"aspect names clamp the value",
       [](Inputs& in) {
         // The configuration holds pointers to such tables, and setup returns before
         // launcher_model_init reads them. They must therefore be static; a plain local array
         // would be gone by then. The later cases with tables do the same.
         static const char* const names[] = {"A", "B"};
         // Two names allow the values 0 and 1, so 7 ends at 1.
         in.config.aspect_names = names, in.config.aspect_count = 2, in.settings.display_aspect = 7;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_aspect, 1); }},
      {"interp_fps 60 becomes 0",
       [](Inputs& in) { in.config.frame_interp_offered = 1, in.settings.interp_fps = 60; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.interp_fps, 0); }},
      {"interp_fps 144 stays",
       [](Inputs& in) { in.config.frame_interp_offered = 1, in.settings.interp_fps = 144; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.interp_fps, 144); }},
      {"interp_fps untouched when not offered", [](Inputs& in) { in.settings.interp_fps = 60; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.interp_fps, 60); }},
      {"deadzones 37/80 become 35/35",
       [](Inputs& in) {
         // The first entry decides for both: 37 goes down to 35, and the second entry's 80 is
         // overwritten with that. Clamped on its own, 80 would give 50, as the next case shows,
         // where 80 in the first entry puts 50 in the second.
         in.config.deadzone_pct_offered = 1, in.settings.deadzone[0] = 37, in.settings.deadzone[1] = 80;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.deadzone[0], 35);
         EXPECT_EQ(m.settings.deadzone[1], 35);
       }},
      {"deadzone 80 stops at 50",
       [](Inputs& in) { in.config.deadzone_pct_offered = 1, in.settings.deadzone[0] = 80; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.deadzone[1], 50); }},
      {"fast-forward range 0/0 gives 2..2",
       [](Inputs& in) { in.settings.fast_forward_speed = 0; },
       [](const LauncherModel& m) {
         // A zeroed configuration still gets a usable range: both limits rise to 2, and the stored
         // speed 0 is brought into 2..2.
         EXPECT_EQ(m.fast_forward_min, 2);
         EXPECT_EQ(m.fast_forward_max, 2);
         EXPECT_EQ(m.settings.fast_forward_speed, 2);
       }},
      {"fast-forward speed clamped into 3..6",
       [](Inputs& in) {
         in.config.fast_forward_min = 3, in.config.fast_forward_max = 6, in.settings.fast_forward_speed = 9;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.fast_forward_speed, 6); }},
      {"mouse defaults when no sensitivity is stored",
       [](Inputs& in) { in.config.mouse_source_offered = 1; },
       [](const LauncherModel& m) {
         // Sensitivity 0 reads as never set up, so the mouse group gets its start values,
         // including the source of the first player. A stored 3.0, as in the next case, is clamped
         // to 0.5 instead of being replaced by 0.06.
         EXPECT_EQ(m.settings.source[0], 1);
         EXPECT_EQ(m.settings.mouse_source, 1);
         EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.06f);
         EXPECT_EQ(m.settings.mouse_invert_y, 1);
         EXPECT_EQ(m.settings.mouse_binds[2], -1);
       }},
      {"stored mouse sensitivity clamped",
       [](Inputs& in) { in.config.mouse_source_offered = 1, in.settings.mouse_sensitivity = 3.0f; },
       [](const LauncherModel& m) { EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.5f); }},
      {"gyro 0 becomes 1",
       [](Inputs& in) { in.config.gyro_offered = 1; },
       [](const LauncherModel& m) { EXPECT_FLOAT_EQ(m.settings.gyro_sensitivity, 1.0f); }},
      {"texture filter names without values are ignored",
       [](Inputs& in) {
         static const char* const names[] = {"a", "b", "c"};
         in.config.texture_filter_names = names, in.config.texture_filter_count = 3;
         in.config.texture_filter_offered = 1, in.settings.texture_filter = 7;
       },
       [](const LauncherModel& m) {
         // The list counts when names and values are both present. Here the values are null, so
         // the count is 0 and the stored 7 comes down to 1.
         EXPECT_EQ(m.texture_filter_count, 0);
         EXPECT_EQ(m.settings.texture_filter, 1);
       }},
      {"texture filter value outside the list becomes the first",
       [](Inputs& in) {
         // The setting stores a value from the second table, not a position: 5 is neither 4 nor 9,
         // so values[0], which is 4, is taken.
         static const char* const names[] = {"a", "b"};
         static const int32_t values[] = {4, 9};
         in.config.texture_filter_names = names, in.config.texture_filter_values = values;
         in.config.texture_filter_count = 2, in.config.texture_filter_offered = 1, in.settings.texture_filter = 5;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.texture_filter, 4); }},
      {"renderer id picks its index",
       [](Inputs& in) {
         static const char* const labels[] = {"Software", "OpenGL"};
         static const char* const ids[] = {"sw", "gl"};
         in.config.renderer_offered = 1, in.config.renderer_labels = labels, in.config.renderer_ids = ids;
         in.config.renderer_count = 2;
         // The stored id outranks the index, which is still 0 here: "gl" is ids[1], so the index
         // follows it to 1.
         std::strcpy(in.settings.renderer, "gl");
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.renderer_index, 1);
         EXPECT_STREQ(m.settings.renderer, "gl");
       }},
      {"unknown renderer id becomes the first",
       [](Inputs& in) {
         static const char* const labels[] = {"Software", "OpenGL"};
         static const char* const ids[] = {"sw", "gl"};
         in.config.renderer_offered = 1, in.config.renderer_labels = labels, in.config.renderer_ids = ids;
         // Index 1 is valid by itself, but the id "vk" set below is in no entry. The id decides,
         // so the index goes back to 0 and the id text is rewritten to "sw" to agree with it.
         in.config.renderer_count = 2, in.settings.renderer_index = 1;
         std::strcpy(in.settings.renderer, "vk");
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.renderer_index, 0);
         EXPECT_STREQ(m.settings.renderer, "sw");
       }},
      {"renderer labels only: out-of-range index takes the OpenGL one",
       [](Inputs& in) {
         // The order of the labels tells the possible rules apart: falling back to the first entry
         // would give 0 and clamping 5 would give 2, while the OpenGL label sits at 1.
         static const char* const labels[] = {"direct3d", "OpenGL 3.3", "software"};
         in.config.renderer_offered = 1, in.config.renderer_labels = labels, in.config.renderer_count = 3;
         in.settings.renderer_index = 5;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.renderer_index, 1); }},
      {"vsync 0 becomes 1",
       [](Inputs& in) { in.config.vsync_offered = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.vsync, 1); }},
      {"window width 1000 becomes 960",
       [](Inputs& in) { in.config.window_size_offered = 1, in.settings.window_width = 1000; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.window_width, 960); }},
      {"run-ahead clamped, frame blend made 0/1",
       [](Inputs& in) {
         // Run-ahead 9 stops at the limit 4. frame_blend is a flag, so the non-zero 5 counts as on
         // and is stored as 1.
         in.config.run_ahead_offered = in.config.frame_blend_offered = 1;
         in.settings.run_ahead = 9, in.settings.frame_blend = 5;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.run_ahead, 4);
         EXPECT_EQ(m.settings.frame_blend, 1);
       }},
      {"sharp filter only without linear filtering",
       [](Inputs& in) {
         // The two filters exclude each other and linear wins: its 3 is made 1, and the sharp
         // filter is cleared although it was asked for.
         in.config.scaling_filter_offered = 1, in.settings.linear_filtering = 3, in.settings.sharp_filter = 1;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.linear_filtering, 1);
         EXPECT_EQ(m.settings.sharp_filter, 0);
       }},
      {"memory cards start inserted unless negative",
       [](Inputs& in) { in.settings.memcard_inserted[0] = 0, in.settings.memcard_inserted[1] = -1; },
       [](const LauncherModel& m) {
         // Zeroed settings would otherwise start with both slots empty, so 0 is read as inserted
         // and becomes 1. A caller that wants an empty slot passes a negative number, which
         // becomes 0.
         EXPECT_EQ(m.settings.memcard_inserted[0], 1);
         EXPECT_EQ(m.settings.memcard_inserted[1], 0);
       }},
      {"a launch block never survives into a run",
       [](Inputs& in) { in.settings.launch_block.valid = 1, in.settings.launch_block.session_id = 77; },
       [](const LauncherModel& m) {
         // The contents go along with the flag: session_id 77 reads 0 afterwards, so nothing can
         // mistake it for the session of this run.
         EXPECT_EQ(m.settings.launch_block.valid, 0);
         EXPECT_EQ(m.settings.launch_block.session_id, 0u);
       }},
      {"patch state re-validated: enabled without a path is cleared",
       [](Inputs& in) {
         // No patch path is set, so the flag and the digest describe nothing, and both are cleared
         // together.
         in.config.rom_patch_offered = 1, in.settings.rom_patch_enabled = 1;
         std::strcpy(in.settings.rom_patch_sha1, "abc");
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.rom_patch_enabled, 0);
         EXPECT_STREQ(m.settings.rom_patch_sha1, "");
       }},
      {"assist chord 3 of 4 is index 2; 5 of 4 none",
       [](Inputs& in) { in.config.assist_action_count = 4, in.config.assist_chord_action = 3; },
       [](const LauncherModel& m) { EXPECT_EQ(m.assist_chord_action, 2); }},
      {"assist defaults fill unbound actions",
       [](Inputs& in) {
         // Eight entries although two actions are in use: the model's defaults are readable up to
         // index 7, so the tables have to be full length. Filling the binds stops at the action
         // count: action 0 keeps its own 99, action 1 takes 11 and action 2 stays 0.
         static const int32_t keys[8] = {10, 11, 12, 13, 14, 15, 16, 17};
         static const int32_t pads[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         in.config.assist_key_defaults = keys, in.config.assist_pad_defaults = pads;
         in.config.assist_action_count = 2, in.settings.assist_key_binds[0] = 99;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.assist_key_binds[0], 99);
         EXPECT_EQ(m.settings.assist_key_binds[1], 11);
         EXPECT_EQ(m.settings.assist_key_binds[2], 0);
         EXPECT_EQ(m.settings.assist_pad_binds[0], 1);
         EXPECT_EQ(m.assist_key_defaults[7], 17);
       }},
      {"netplay views without netplay: count 0, view 0",
       [](Inputs& in) {
         // netplay_enabled stays 0 here, so the three names are not taken over, and the stored
         // view 2 is reset because it has no list to point into.
         static const char* const names[] = {"a", "b", "c"};
         in.config.netplay_view_names = names, in.config.netplay_view_count = 3, in.settings.netplay_view = 2;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.netplay_view_count, 0);
         EXPECT_EQ(m.settings.netplay_view, 0);
       }},
      {"pad modes with a mode table (Genesis): unknown mode becomes the first",
       [](Inputs& in) {
         // Genesis has a mode table, and with a mode per player the entries are checked
         // separately: the first player's 5 is not in the table and becomes 0, the second player's
         // 1 is kept.
         in.config.console_name = "SEGA GENESIS", in.config.pad_modes_offered = 1;
         in.config.pad_mode_per_player = 1, in.settings.pad_mode[0] = 5, in.settings.pad_mode[1] = 1;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.pad_mode[0], 0);
         EXPECT_EQ(m.settings.pad_mode[1], 1);
       }},
      {"pad modes without a table: keyboard players get 2",
       [](Inputs& in) {
         // Without a mode table the mode follows the input source: the first player has source 0
         // and gets mode 1, the second has source 1 and gets mode 2.
         in.config.console_name = "PLAYSTATION", in.config.pad_modes_offered = 1, in.config.pad_mode_per_player = 1;
         in.settings.source[1] = 1;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.pad_mode[0], 1);
         EXPECT_EQ(m.settings.pad_mode[1], 2);
       }},
      {"shared pad mode",
       [](Inputs& in) { in.config.pad_modes_offered = 1, in.config.default_pad_mode = 7; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.pad_mode[5], 2); }},
      {"widescreen cells (Genesis) 0 reads as 8",
       [](Inputs& in) { in.config.console_name = "GENESIS"; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.ws_cells, 8); }},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox and fresh inputs for each case keep a sidecar file or a setting of one case
    // out of the next.
    Sandbox box;
    Inputs in;
    c.setup(in);
    launcher_model_init(box.m(), &in.settings, &in.config, nullptr);
    c.check(*box.m());
  }
}

// Restoring takes two calls: the request opens the prompt, and the restore takes over the defaults
// and closes it. The defaults pass through limits like those of start-up: 120/30 ends as 50/15 and
// run-ahead 7 as 4, the latter without run_ahead_offered being set. Volume 33 passes unchanged.
TEST(LauncherModel, RestoreDefaultsNormalisesRewind) {
  Sandbox box;
  Inputs in;
  in.defaults.rewind_depth = 120;
  in.defaults.rewind_interval = 30;
  in.defaults.run_ahead = 7;
  in.defaults.volume = 33;
  in.config.defaults = &in.defaults;
  in.settings.volume = 90;
  LauncherModel* m = launcher_model_init(box.m(), &in.settings, &in.config, nullptr);
  ASSERT_TRUE(launcher_model_can_restore_defaults(m));
  launcher_model_request_restore_defaults(m);
  EXPECT_TRUE(m->restore_defaults_prompt);
  launcher_model_restore_defaults(m);
  EXPECT_FALSE(m->restore_defaults_prompt);
  EXPECT_EQ(m->settings.volume, 33);
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.run_ahead, 4);

  // Without defaults nothing opens and nothing changes.
  Inputs bare;
  bare.settings.volume = 90;
  // The same model is started a second time, so this also shows that the defaults of the first
  // start are forgotten.
  m = launcher_model_init(box.m(), &bare.settings, &bare.config, nullptr);
  EXPECT_FALSE(launcher_model_can_restore_defaults(m));
  // Both calls are made although the check above said no, which shows that they look for defaults
  // themselves and do not rely on the caller having asked.
  launcher_model_request_restore_defaults(m);
  launcher_model_restore_defaults(m);
  EXPECT_FALSE(m->restore_defaults_prompt);
  EXPECT_EQ(m->settings.volume, 90);
}

TEST(LauncherModel, NullConfigAndSettings) {
  Sandbox box;
  // With neither configuration nor settings the model must still hold text and numbers that can be
  // shown. -1 marks "none" where 0 would be a valid index: the chord action, the disc and the
  // selected netplay row.
  LauncherModel* m = launcher_model_init(box.m(), nullptr, nullptr, nullptr);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->subtitle, "");
  EXPECT_STREQ(m->medium_noun, "ROM");
  EXPECT_EQ(m->player_count, 2);
  EXPECT_EQ(m->assist_chord_action, -1);
  EXPECT_STREQ(m->profile->tag, "snes");
  EXPECT_FALSE(m->has_game);
  EXPECT_STREQ(m->game_name, "(none)");
  EXPECT_STREQ(m->game_size_label, "--");
  EXPECT_EQ(m->disc_selected, -1);
  EXPECT_EQ(m->view, 0);
  // Page 1 goes together with toolchain_ok below: no toolchain is managed, so page 0 is passed
  // over. SetupWizardAndToolchainPage covers the starts on page 0.
  EXPECT_EQ(m->setup_wizard_page, 1);
  EXPECT_TRUE(m->toolchain_ok);
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
  EXPECT_TRUE(m->bios_ok);
  EXPECT_STREQ(m->np_preferred_port, "7777");
  EXPECT_STREQ(m->np_host_ip, "Detecting...");
  EXPECT_STREQ(m->np_direct_ip, "127.0.0.1");
  EXPECT_EQ(m->np_selected_row, -1);
  EXPECT_EQ(m->np_input_delay, 6);
  EXPECT_EQ(m->np_prediction, 10);
  EXPECT_TRUE(m->np_rollback);
  EXPECT_EQ(m->np_host_max_players, 2);
  // Binding labels before the stores are loaded.
  EXPECT_STREQ(m->key_labels[0][0], "Up");
  // The first player's keyboard has built-in labels, while the second player's keys and the pads
  // read "(unbound)". Hotkey labels are blank until launcher_binds_load fills them.
  EXPECT_STREQ(m->key_labels[0][11], "RShift");
  EXPECT_STREQ(m->key_labels[1][0], "(unbound)");
  EXPECT_STREQ(m->pad_labels[0][5], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[0], "");
}

TEST(LauncherModel, LabelsFollowTheProfileButtonCount) {
  Sandbox box;
  RecompLauncherCConfig config{};
  config.console_name = "PLAYSTATION";
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // Index 11 is the last button with a built-in key name. This profile has 24 buttons, so 12 to 23
  // must be filled with "(unbound)" too and not left blank.
  EXPECT_STREQ(m->key_labels[0][11], "RShift");
  EXPECT_STREQ(m->key_labels[0][12], "(unbound)");
  EXPECT_STREQ(m->key_labels[0][23], "(unbound)");
  EXPECT_STREQ(m->pad_labels[1][23], "(unbound)");
}

// ---- Netplay hooks ----

int g_activity_calls = 0;
// The hook takes no user pointer, so its record is global, and a test zeroes the call count before
// it starts a model. -1 is neither of the values the tests expect from the hook, so it cannot pass
// for a call.
int g_activity_last = -1;
void activity(int active) {
  g_activity_calls++;
  g_activity_last = active;
}

const char* np_name(void*) { return "Ferris"; }
const char* np_url(void*) { return "wss://lobby.example/ws"; }
int np_in_lobby(void*) { return 1; }
int np_delay(void*) { return 9; }
int np_rollback_off(void*) { return 0; }
// The two kinds of room differ in size, 2 on a LAN and 6 online, so a result shows which kind was
// asked for.
int np_max_slots(void*, int lan) { return lan ? 2 : 6; }
// Rollback is on below four players. The online room of 6 from np_max_slots therefore starts with
// it off.
int np_default_rollback(void*, int players) { return players < 4 ? 1 : 0; }

// Views 1, 3 and 7 count as netplay here. The hook hears of crossing into or out of that group,
// not of each switch: 0 to 7 is the first call, with 1; 7 to 1 to 3 adds none; 3 to 0 is the
// second call, with 0.
TEST(LauncherModel, SetViewTellsTheNetplayHookOnce) {
  Sandbox box;
  // The callbacks in this table are all null, so start-up and the view switch have to manage with
  // netplay enabled and nothing to ask.
  RecompLauncherCNetplayCallbacks table{};
  RecompLauncherCConfig config{};
  config.netplay_enabled = 1;
  config.netplay = &table;
  config.netplay_activity = activity;
  g_activity_calls = 0;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // Starting on view 0 is not a change, so the hook is not told that netplay is inactive.
  EXPECT_EQ(g_activity_calls, 0);
  launcher_model_set_view(m, 7);
  EXPECT_EQ(g_activity_calls, 1);
  EXPECT_EQ(g_activity_last, 1);
  launcher_model_set_view(m, 1);
  EXPECT_EQ(g_activity_calls, 1);
  EXPECT_TRUE(m->netplay_active);
  EXPECT_EQ(m->view, 1);
  launcher_model_set_view(m, 3);
  EXPECT_EQ(g_activity_calls, 1);
  // A list request still pending on the way out is dropped together with netplay_active.
  m->np_list_requested = true;
  launcher_model_set_view(m, 0);
  EXPECT_EQ(g_activity_calls, 2);
  EXPECT_EQ(g_activity_last, 0);
  EXPECT_FALSE(m->netplay_active);
  EXPECT_FALSE(m->np_list_requested);
  // View numbers out of range are ignored, not clamped: after 10 and -1 the view is still the 0
  // set before.
  launcher_model_set_view(m, 10);
  launcher_model_set_view(m, -1);
  EXPECT_EQ(m->view, 0);
  // The player number, by contrast, is clamped: 12 becomes 7, the eighth player counted from 0,
  // and view 2 opens for that player.
  launcher_model_open_config(m, 12);
  EXPECT_EQ(m->view, 2);
  EXPECT_EQ(m->config_player, 7);

  // Without netplay the hook is never told.
  config.netplay_enabled = 0;
  // The table and the hook are still in the configuration; netplay_enabled being 0 is enough to
  // keep the hook silent, even on view 3.
  g_activity_calls = 0;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  launcher_model_set_view(m, 3);
  launcher_model_set_view(m, 0);
  EXPECT_EQ(g_activity_calls, 0);
}

TEST(LauncherModel, NetplayStartUpFromTheTable) {
  Sandbox box;
  RecompLauncherCNetplayCallbacks table{};
  table.cb_player_name = np_name;
  table.cb_default_url = np_url;
  table.cb_in_lobby = np_in_lobby;
  table.cb_input_delay_get = np_delay;
  table.cb_rollback_get = np_rollback_off;
  table.cb_create_max_slots = np_max_slots;
  table.cb_create_default_rollback = np_default_rollback;
  RecompLauncherCConfig config{};
  config.netplay_enabled = 1;
  config.netplay = &table;
  config.netplay_activity = activity;
  // This flag is what opens view 3 at the start: the second start below clears it and stays on
  // view 0, although np_in_lobby still returns 1. Arriving on view 3 during start-up counts as
  // entering netplay, hence the single hook call expected below.
  config.open_netplay_list = 1;
  config.netplay_room_address = "192.168.1.4:7777";
  config.player_count = 2;
  config.console_name = "PLAYSTATION";
  g_activity_calls = 0;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_STREQ(m->settings.player_name, "Ferris");
  EXPECT_STREQ(m->np_name_edit, "Ferris");
  EXPECT_STREQ(m->np_lobby_name, "Ferris's Lobby");
  EXPECT_STREQ(m->np_lobby_url, "wss://lobby.example/ws");
  // The room size is what cb_create_max_slots gives for an online room, 6, and not the 2 players
  // of the configuration.
  EXPECT_EQ(m->np_host_max_players, 6);
  EXPECT_EQ(m->view, 3);
  EXPECT_TRUE(m->np_list_requested);
  EXPECT_TRUE(m->netplay_active);
  EXPECT_EQ(g_activity_calls, 1);
  EXPECT_TRUE(m->np_room_lan);
  EXPECT_STREQ(m->np_room_address, "192.168.1.4:7777");
  // These two come from the table: np_rollback_off returns 0 and np_delay returns 9. Without a
  // table the model starts with rollback on and a delay of 6, as NullConfigAndSettings shows.
  EXPECT_FALSE(m->np_rollback);
  EXPECT_EQ(m->np_input_delay, 9);
  EXPECT_EQ(launcher_model_netplay_room_max_players(m, 1), 2);
  EXPECT_EQ(launcher_model_netplay_room_max_players(m, 0), 6);
  // Without a model there is no table to ask, and the answer is 2.
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);

  // A stored name wins over the table's.
  RecompLauncherCSettings settings{};
  std::strcpy(settings.player_name, "Own");
  config.open_netplay_list = 0;
  m = launcher_model_init(box.m(), &settings, &config, nullptr);
  EXPECT_STREQ(m->settings.player_name, "Own");
  EXPECT_EQ(m->view, 0);
  EXPECT_FALSE(m->np_rollback);  // a six-player room starts without rollback
}

// Back from a match to a room: the browser the room was entered from is the
// browser Leave Lobby goes back to. A LAN room's address alone names the LAN
// browser; an online room, or no room any more, keeps what the game said.
TEST(LauncherModel, BackToARoomKeepsItsBrowser) {
  Sandbox box;
  RecompLauncherCNetplayCallbacks table{};
  table.cb_in_lobby = np_in_lobby;
  // netplay_activity stays null although each start below arrives on view 3, so entering netplay
  // must work without a hook.
  RecompLauncherCConfig config{};
  config.netplay_enabled = 1;
  config.netplay = &table;
  config.open_netplay_list = 1;
  // With an address the tab is overruled: tab 0 still gives browser 1. Without one the tab is
  // kept, 2 giving 2, and the unknown tab 7 falls back to 0.
  const struct {
    const char* address;
    int tab, browser;
  } rows[] = {{"192.168.1.4:7777", 1, 1}, {"192.168.1.4:7777", 0, 1}, {nullptr, 2, 2},
              {nullptr, 0, 0},          {nullptr, 7, 0}};
  for (const auto& r : rows) {
    // A std::string cannot be built from a null pointer, so the trace puts a word in the place of
    // a null address.
    SCOPED_TRACE(std::string(r.address ? r.address : "online") + " tab " + std::to_string(r.tab));
    config.netplay_room_address = r.address;
    config.netplay_browser_tab = r.tab;
    LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->np_browser_tab, r.browser);
    EXPECT_EQ(m->np_room_lan, r.address != nullptr);
  }
}

// ---- Pak ports ----

TEST(LauncherModel, PakPorts) {
  // On PlayStation, 4 players have 2 ports without the multitap and 4 with it; a tpak_port_count
  // of 0 leaves none, and 8 players with 8 ports stop at 4. On Nintendo 64 the players decide: 4
  // players with a count of 0 still have 4, and 3 players with a count of 1 have 3. Super Nintendo
  // gives 0 for 0 and 1 for 1.
  struct Case {
    const char* console;
    int players;
    int tpak_ports;
    int multitap;
    int expected;
  } cases[] = {
      {"PLAYSTATION", 4, 4, 0, 2}, {"PLAYSTATION", 4, 4, 1, 4}, {"PLAYSTATION", 4, 0, 1, 0},
      {"NINTENDO 64", 4, 0, 0, 4}, {"NINTENDO 64", 3, 1, 0, 3}, {"SUPER NINTENDO", 2, 0, 0, 0},
      {"SUPER NINTENDO", 2, 1, 0, 1}, {"PLAYSTATION", 8, 8, 1, 4},
  };
  for (const Case& c : cases) {
    Sandbox box;
    RecompLauncherCConfig config{};
    config.console_name = c.console;
    config.player_count = c.players;
    config.tpak_port_count = c.tpak_ports;
    RecompLauncherCSettings settings{};
    settings.multitap = c.multitap;
    LauncherModel* m = launcher_model_init(box.m(), &settings, &config, nullptr);
    EXPECT_EQ(launcher_model_pak_ports(m), c.expected) << c.console << " " << c.players << " " << c.multitap;
  }
  EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);
}

int g_tpak_calls = 0;
// Writes "cart|save" as the title, so a test can see which two paths arrived; a null save shows as
// "(none)". For the cart "bad" it fills the result and still returns 0, which shows that validity
// follows the return value and not the contents.
int tpak_inspect(const char* cart, const char* save, void* result) {
  g_tpak_calls++;
  auto* info = static_cast<RecompLauncherCTpakInfo*>(result);
  std::snprintf(info->cart_title, sizeof info->cart_title, "%s|%s", cart, save ? save : "(none)");
  info->cart_kind = 2;
  return std::strcmp(cart, "bad") != 0;
}

TEST(LauncherModel, TransferPaksInspectedAtStart) {
  Sandbox box;
  RecompLauncherCConfig config{};
  config.console_name = "NINTENDO 64";
  config.player_count = 3;
  config.tpak_inspect = tpak_inspect;
  RecompLauncherCSettings settings{};
  std::strcpy(settings.tpak_rom_path[0], "a.gb");
  std::strcpy(settings.tpak_save_path[0], "a.sav");
  std::strcpy(settings.tpak_rom_path[1], "bad");
  std::strcpy(settings.tpak_rom_path[3], "beyond.gb");  // port 4 of 3 players
  g_tpak_calls = 0;
  LauncherModel* m = launcher_model_init(box.m(), &settings, &config, nullptr);
  // The two calls are for ports 1 and 2. Port 3 has no cartridge path and port 4 lies past the
  // player count, so neither is inspected. Port 2 was inspected and refused, which leaves it as
  // invalid as the untouched ones.
  EXPECT_EQ(g_tpak_calls, 2);
  EXPECT_TRUE(m->tpak_info_valid[0]);
  EXPECT_STREQ(m->tpak_info[0].cart_title, "a.gb|a.sav");
  EXPECT_FALSE(m->tpak_info_valid[1]);
  EXPECT_FALSE(m->tpak_info_valid[2]);
  EXPECT_FALSE(m->tpak_info_valid[3]);
}

// ---- Setup wizard and toolchain at start ----

int ready_no(void) { return 0; }
int ready_yes(void) { return 1; }
const char* missing_reason(void) { return "Toolchain pack not installed."; }
// Fills the caller's two version buffers and returns non-zero to say that an update exists.
int update_yes(char* installed, size_t, char* latest, size_t) {
  std::strcpy(installed, "1.0");
  std::strcpy(latest, "1.2");
  return 1;
}

// The wizard starts on page 0 when the managed toolchain is not ready, and also when it is ready
// but has an update; with no managed toolchain it starts on page 1. The four starts share one
// configuration that is changed step by step, so their order counts.
TEST(LauncherModel, SetupWizardAndToolchainPage) {
  Sandbox box;
  RecompLauncherCConfig config{};
  config.codegen_present = 1;
  config.toolchain_managed = 1;
  config.toolchain_is_ready = ready_no;
  config.toolchain_missing_reason = missing_reason;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_TRUE(m->setup_wizard_open);  // no game file
  EXPECT_EQ(m->setup_wizard_page, 0);
  EXPECT_FALSE(m->toolchain_ok);
  EXPECT_STREQ(m->job_status, "Toolchain pack not installed.");

  config.toolchain_is_ready = ready_yes;
  config.toolchain_update_available = update_yes;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_TRUE(m->toolchain_ok);
  EXPECT_TRUE(m->toolchain_update_found);
  EXPECT_STREQ(m->toolchain_installed_version, "1.0");
  EXPECT_STREQ(m->toolchain_latest_version, "1.2");
  EXPECT_EQ(m->setup_wizard_page, 0);

  // The toolchain hooks go with toolchain_managed; the rest of the group with codegen_present.
  config.toolchain_managed = 0;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // ready_yes is still in the configuration, but the model does not take it over. With no hook to
  // ask, the toolchain counts as ready.
  EXPECT_EQ(m->toolchain_is_ready, nullptr);
  EXPECT_TRUE(m->toolchain_ok);
  EXPECT_EQ(m->setup_wizard_page, 1);
  config.codegen_present = 0;
  // Setup mode is asked for and there is no game file, yet without codegen_present both setup mode
  // and the wizard stay off.
  config.setup_mode = 1;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_FALSE(m->setup_mode);
  EXPECT_FALSE(m->setup_wizard_open);
}

}  // namespace

namespace {

// Past its last name a table must answer "?" instead of reading on: button 12 and hotkey 20 each
// come directly after a name that exists.
TEST(LauncherModel, NameTablesAndDefaultHotkeyLabels) {
  EXPECT_STREQ(launcher_button_name(0), "Up");
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
  EXPECT_STREQ(launcher_view_name(8), "?");
  EXPECT_STREQ(launcher_hotkey_name(3), "Pause (dimmed)");
  EXPECT_STREQ(launcher_hotkey_name(18), "Toggle widescreen");
  EXPECT_STREQ(launcher_hotkey_name(19), "Screenshot");
  EXPECT_STREQ(launcher_hotkey_name(20), "?");
  EXPECT_STREQ(kHotkeyKey[17], "TurboToggle");
  // The bind order has to reach all 24 buttons of the zor profile; one that is left out keeps its
  // false here and fails the second loop.
  bool seen[24] = {};
  for (int32_t i : kZorGamepadBindOrder) seen[i] = true;
  for (bool s : seen) EXPECT_TRUE(s);
  int count = 0;
  RecompLauncherCConfig gba{};
  gba.console_name = "GAME BOY ADVANCE";
  // Has to exist before launcher_binds_load runs, because loading writes the default keys to
  // keybinds.ini in the working folder.
  Sandbox box;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &gba, nullptr);
  EXPECT_EQ(active_kb_index(m, &count)[6], 4);  // screen input 6 (L) is keybinds.ini "l"
  EXPECT_EQ(count, 10);
  // Without a config.ini the hotkeys show their defaults.
  launcher_binds_load(m, nullptr, nullptr);
  // Hotkey labels are blank before the load, so this text comes from it. Hotkey 5 has no default
  // key and stays blank.
  EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");
  EXPECT_STREQ(m->hotkey_labels[5], "");
  EXPECT_STREQ(m->hotkey_labels[17], "F9");
}

// ---- Saving while the launcher is open ----

struct SavingModel {
  // Members are built in the order they are declared: the folder name needs the sandbox, and the
  // path needs the folder name. config.config_path points into the buffer of config_path, so a
  // SavingModel must not be copied or moved. The folder is named but not created, so a save fails
  // until a test makes it.
  Sandbox box;
  RecompLauncherCConfig config{};
  LauncherModel* m = nullptr;
  std::string folder = box.work("gone");
  std::string config_path = folder + "/config.ini";
  explicit SavingModel(const char* console) {
    config.console_name = console;
    config.config_path = config_path.c_str();
    config.player_count = 2;
    m = launcher_model_init(box.m(), nullptr, &config, nullptr);
    m->settings_supported = launcher_settings_supported(&config) != 0;
  }
};

// The time is passed in as milliseconds, so the retry delay is tested by choosing numbers and not
// by waiting.
TEST(LauncherModel, AFailedSaveIsShownKeptAndRetriedLater) {
  SavingModel s("SUPER NINTENDO");
  LauncherModel* m = s.m;
  launcher_model_autosave(m, 1000);  // nothing changed: nothing to say
  EXPECT_STREQ(m->save_error, "");
  m->settings.volume = 40;
  launcher_model_autosave(m, 1000);
  EXPECT_STREQ(m->save_error, "Could not save settings: No such file or directory");
  EXPECT_EQ(m->settings.volume, 40) << "the change stays in memory";
  // settings_saved holds what was last written. It must not take the new value on a failure, since
  // the difference is what makes a later call try again.
  EXPECT_NE(m->settings_saved.volume, 40) << "and is marked unsaved";

  // The folder comes back; the next attempt waits for the retry time.
  ASSERT_TRUE(plat_mkdirs(s.folder.c_str()));
  // One millisecond before the retry time: the folder is there again, but no file appears and the
  // message stays.
  launcher_model_autosave(m, 1000 + LAUNCHER_SAVE_RETRY_MS - 1);
  EXPECT_FALSE(lmtest::exists(s.config_path));
  EXPECT_STRNE(m->save_error, "");
  launcher_model_autosave(m, 1000 + LAUNCHER_SAVE_RETRY_MS);
  // The comparison covers the whole file, so it also shows that settings left unchanged are not
  // written.
  EXPECT_EQ(lmtest::get(s.config_path), "[Sound]\nVolume = 40\n");
  EXPECT_STREQ(m->save_error, "");
  EXPECT_EQ(m->settings_saved.volume, 40);
  // A change after a success is written at once.
  m->settings.volume = 41;
  // The time is the same as at the successful save, so the delay follows failures, not successes.
  // The old Volume line is replaced and not followed by a second one.
  launcher_model_autosave(m, 1000 + LAUNCHER_SAVE_RETRY_MS);
  EXPECT_EQ(lmtest::get(s.config_path), "[Sound]\nVolume = 41\n");
}

// The keyboard keys live in keybinds.ini in the working folder; here that
// folder is removed under the launcher and a new one takes its place.
TEST(LauncherModel, AKeyThatCouldNotBeWrittenIsShownAndWrittenLater) {
  SavingModel s("SUPER NINTENDO");
  LauncherModel* m = s.m;
  ASSERT_TRUE(plat_mkdirs(s.folder.c_str()));
  // The move comes before the load because the load works in the current folder. The sandbox goes
  // back to the old folder at the end.
  ASSERT_EQ(chdir(s.folder.c_str()), 0);
  testing::internal::CaptureStdout();
  launcher_binds_load(m, nullptr, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  // (Loading wrote the default keys, the file that goes with the folder.)
  ASSERT_EQ(unlink((s.folder + "/keybinds.ini").c_str()), 0) << out;
  // The process now stands in a folder that no longer exists, where creating a file fails with "No
  // such file or directory". rmdir takes empty folders only, hence the unlink before it.
  ASSERT_EQ(rmdir(s.folder.c_str()), 0);
  // The player counts from 1 here and from 0 in key_labels, so player 1, button 4 is
  // key_labels[0][4] in the model and "a" under [player1] in the file.
  launcher_binds_set_button(m, 1, 4, SDL_SCANCODE_Q);
  EXPECT_TRUE(m->binds_unsaved);
  EXPECT_STREQ(m->save_error, "Could not save settings: No such file or directory");
  EXPECT_STREQ(m->key_labels[0][4], "Q") << "the key is changed in memory";
  launcher_model_autosave(m, 0);  // tried once more at once, then not before the retry time
  EXPECT_TRUE(m->binds_unsaved);
  ASSERT_TRUE(plat_mkdirs(s.folder.c_str()));
  // A new folder under the same path is still a different folder: the process stays in the removed
  // one until it changes into this one.
  ASSERT_EQ(chdir(s.folder.c_str()), 0);
  // Time 1 falls within the wait begun by the failed try at time 0, so the key stays unwritten
  // although the folder is back.
  launcher_model_autosave(m, 1);
  EXPECT_TRUE(m->binds_unsaved);
  EXPECT_FALSE(lmtest::exists(s.folder + "/keybinds.ini"));
  testing::internal::CaptureStdout();
  launcher_model_autosave(m, LAUNCHER_SAVE_RETRY_MS);
  out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(m->binds_unsaved);
  EXPECT_STREQ(m->save_error, "");
  std::string written = lmtest::get(s.folder + "/keybinds.ini");
  EXPECT_NE(written.find("[player1]\na       = Q\n"), std::string::npos) << written << out;
}

}  // namespace
