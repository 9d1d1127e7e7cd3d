// The display, audio and emulation option operations on a bare model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_core.h"

namespace {

// Runs the launcher's option functions on a zeroed model and checks the settings they leave and
// the labels they return. Bare supplies that model, so an option a test hasn't set starts at 0 and
// its offered flag starts false. A test opens the gates it needs, writes raw values into
// m->settings, calls a function and reads the result back. Values carry over from step to step
// within a test, so moving a call can change what later lines expect.
struct Bare {
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  Bare() {
    std::memset(m.get(), 0, sizeof *m);
    // Has to follow the memset, which would wipe the pointer.
    m->profile = launcher_profile_by_tag("snes");
  }
  LauncherModel* operator->() { return m.get(); }
  LauncherModel* get() { return m.get(); }
};

// The height follows from width and aspect, fraction dropped: 1280 * 3 / 4 = 960, 1280 * 9 / 16 =
// 720, 1280 * 9 / 21 = 548.57, shown as 548. Aspect 5 gets the same label as aspect 2.
TEST(LauncherOptions, WindowSizeLabelFollowsTheAspect) {
  Bare m;
  m->settings.window_width = 1280;
  struct Case {
    int aspect;
    const char* label;
  } cases[] = {{0, "1280 \xC3\x97 960"}, {1, "1280 \xC3\x97 720"}, {2, "1280 \xC3\x97 548"}, {5, "1280 \xC3\x97 548"}};
  for (const Case& c : cases) {
    m->settings.display_aspect = c.aspect;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), c.label);
  }
  // An unset width is labelled as 960, and 960 * 3 / 4 gives the 720.
  m->settings.window_width = 0;
  m->settings.display_aspect = 0;
  EXPECT_STREQ(launcher_model_window_size_label(m.get()), "960 \xC3\x97 720");
  // The steps run 960, 1280, 1600, 1920 and back to 960. A width of 1000 is none of them and moves
  // to 1280, just as 960 does.
  for (int from : {960, 1280, 1600, 1920, 1000}) {
    m->settings.window_width = from;
    launcher_model_cycle_window_size(m.get());
    EXPECT_EQ(m->settings.window_width, from == 960 ? 1280 : from == 1280 ? 1600 : from == 1600 ? 1920 : from == 1920 ? 960 : 1280);
  }
}

TEST(LauncherOptions, DeadzoneStepsForBothPlayers) {
  Bare m;
  m->settings.deadzone[0] = 47;
  m->settings.deadzone[1] = 3;
  // One step serves both players: 47 goes up to 50, and the 3 in the second entry is overwritten
  // with the same result.
  launcher_model_cycle_deadzone_pct(m.get());
  EXPECT_EQ(m->settings.deadzone[0], 50);
  EXPECT_EQ(m->settings.deadzone[1], 50);
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
  // 50 is the top of the range, so the next step wraps to 0.
  launcher_model_cycle_deadzone_pct(m.get());
  EXPECT_EQ(m->settings.deadzone[0], 0);
  EXPECT_EQ(m->settings.deadzone[1], 0);
  m->settings.deadzone[0] = 90;  // read as 50: the next step wraps
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
  launcher_model_cycle_deadzone_pct(m.get());
  EXPECT_EQ(m->settings.deadzone[0], 0);
}

// Bit n of the mask offers aspect n, and aspect 0 is offered whatever the mask says. Mask 4
// therefore alternates 2, 0, 2, mask 6 walks 1, 2, 0, and mask 0 has nowhere to go and stays at 0.
TEST(LauncherOptions, AspectCyclesOverTheOfferedOnes) {
  struct Case {
    uint32_t mask;
    int expect[3];
  } cases[] = {{4, {2, 0, 2}}, {2, {1, 0, 1}}, {6, {1, 2, 0}}, {0, {0, 0, 0}}};
  for (const Case& c : cases) {
    // A new model for each mask, so that the cycle starts from aspect 0.
    Bare m;
    m->aspect_mask = c.mask;
    for (int step = 0; step < 3; step++) {
      launcher_model_cycle_aspect(m.get());
      EXPECT_EQ(m->settings.display_aspect, c.expect[step]) << c.mask << " step " << step;
    }
  }
  Bare m;
  m->aspect_mask = 4;
  EXPECT_TRUE(launcher_model_aspect_offered(m.get(), 0));
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), 1));
  EXPECT_TRUE(launcher_model_aspect_offered(m.get(), 2));
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), 3));
  m->settings.display_aspect = 2;
  EXPECT_STREQ(launcher_model_aspect_label(m.get()), "21:9 (Ultrawide)");
  // Adaptive view on in fullscreen holds the aspect.
  m->adaptive_view_offered = true;
  m->settings.adaptive_view = 1;
  m->settings.fullscreen = 1;
  // Without the hold, mask 4 would take aspect 2 back to 0 here, as in the first case above.
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.display_aspect, 2);
}

TEST(LauncherOptions, ViewModeCycles) {
  {  // Simple mode: Native -> 16:9 fixed -> Adaptive -> Native.
    Bare m;
    m->widescreen_offered = m->adaptive_view_offered = true;
    const char* seen[4];
    // The label is read before the step, so seen[0] is the starting mode and seen[3] the mode
    // after three steps. The fourth step then leaves the model one past Native, on 16:9 fixed.
    for (int i = 0; i < 4; i++) {
      seen[i] = launcher_model_view_mode_label(m.get());
      launcher_model_cycle_view_mode(m.get());
    }
    EXPECT_STREQ(seen[0], "Native");
    EXPECT_STREQ(seen[1], "16:9 fixed");
    EXPECT_STREQ(seen[2], "Adaptive");
    EXPECT_STREQ(seen[3], "Native");
    EXPECT_EQ(m->settings.widescreen_fixed, 1);  // the cycle has started over
  }
  {  // Built-in aspects 16:9 and 21:9, then adaptive.
    Bare m;
    m->aspect_mask = 6;
    m->adaptive_view_offered = true;
    // The third step switches adaptive view on and leaves the aspect at 2, hence the repeated 2.
    // The fourth switches it off again and returns to aspect 0.
    int expect[4] = {1, 2, 2, 0};
    for (int i = 0; i < 4; i++) {
      launcher_model_cycle_view_mode(m.get());
      EXPECT_EQ(m->settings.display_aspect, expect[i]) << i;
    }
    EXPECT_EQ(m->settings.adaptive_view, 0);
  }
  {  // An aspect list without adaptive view wraps to its first entry.
    Bare m;
    const char* names[] = {"A", "B"};
    // The model keeps a pointer to this array, so the array must live as long as the calls that
    // read it.
    m->aspect_names = names;
    m->aspect_count = 2;
    launcher_model_cycle_view_mode(m.get());
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "B");
    launcher_model_cycle_view_mode(m.get());
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "A");
  }
}

// Callback that the model runs when a preset is selected. Only preset 3 sets aa to 4, so finding 4
// there later shows that the callback ran.
void apply_preset(int preset, RecompLauncherCSettings* s) {
  s->texture_filter = preset;
  s->aa = preset == 3 ? 4 : 0;
}

TEST(LauncherOptions, QualityPresetBecomesCustom) {
  Bare m;
  // Bit p - 1 offers preset p: 0x5 has bits 0 and 2 set, which gives presets 1 and 3 but not 2.
  m->quality_mask = 0x5;  // Low and High
  m->quality_apply = apply_preset;
  EXPECT_TRUE(launcher_model_quality_offered(m.get()));
  launcher_model_quality_select(m.get(), 2);  // Medium is not offered: nothing changes
  EXPECT_EQ(m->settings.quality_preset, 0);
  EXPECT_FALSE(m->quality_snapshot_valid);
  launcher_model_quality_select(m.get(), 3);
  EXPECT_EQ(m->settings.quality_preset, 3);
  EXPECT_EQ(m->settings.aa, 4);
  launcher_model_quality_track(m.get());
  EXPECT_EQ(m->settings.quality_preset, 3);  // nothing changed by hand yet
  // Changes a field the preset wrote, so the next track call sees a difference. The preset becomes
  // 5, while quality_base keeps the 3 it started from.
  launcher_model_toggle_texture_filter(m.get());
  launcher_model_quality_track(m.get());
  EXPECT_EQ(m->settings.quality_preset, 5);
  EXPECT_EQ(m->settings.quality_base, 3);
  EXPECT_STREQ(launcher_model_quality_label(5), "Custom");
  EXPECT_STREQ(launcher_model_quality_label(m->settings.quality_base), "High");
  // Numbers on either side of the named presets give an empty string, not null.
  EXPECT_STREQ(launcher_model_quality_label(0), "");
  EXPECT_STREQ(launcher_model_quality_label(6), "");
  // The mask is still 0x5, so this shows that a mask without a callback offers nothing.
  m->quality_apply = nullptr;
  EXPECT_FALSE(launcher_model_quality_offered(m.get()));
}

TEST(LauncherOptions, RendererLists) {
  Bare m;
  // With no renderer list set, two built-in entries apply, and an index past them gives an empty
  // label.
  m->renderer_offered = true;
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Software");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "OpenGL");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 2), "");
  EXPECT_EQ(launcher_model_renderer_count(m.get()), 2);
  launcher_model_toggle_renderer(m.get());
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL");

  const char* ids[] = {"sw", "gl", "vk"};
  const char* labels[] = {"Software", "", "Vulkan"};
  // Ids and labels are parallel arrays of renderer_count entries. Once set, they replace the
  // built-in pair.
  m->renderer_ids = ids;
  m->renderer_labels = labels;
  m->renderer_count = 3;
  launcher_model_set_renderer_id(m.get(), "vk");
  EXPECT_EQ(m->settings.renderer_index, 2);
  EXPECT_STREQ(launcher_model_renderer_id(m.get()), "vk");
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Vulkan");
  // Index 2 is the last of three, so the toggle wraps to 0.
  launcher_model_toggle_renderer(m.get());
  EXPECT_EQ(m->settings.renderer_index, 0);
  EXPECT_STREQ(launcher_model_renderer_id(m.get()), "sw");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "gl");  // an empty label shows the id
  // An index past the end is clamped to the last entry, 3 - 1 = 2.
  launcher_model_set_renderer(m.get(), 9);
  EXPECT_EQ(m->settings.renderer_index, 2);
  m->renderer_offered = false;
  // With the gate closed the call is ignored, and the index keeps its 2.
  launcher_model_set_renderer(m.get(), 0);
  EXPECT_EQ(m->settings.renderer_index, 2);

  // A shader moves output to the GPU path and the second renderer.
  m->shader_offered = true;
  // renderer_offered is still false, yet the index moves from 2 to 1: choosing a shader doesn't go
  // through that gate. The renderer string follows the index and takes ids[1].
  launcher_model_set_shader_path(m.get(), "assets/shaders/crt.glslp");
  EXPECT_STREQ(m->settings.shader, "assets/shaders/crt.glslp");
  EXPECT_EQ(m->settings.output_method, 2);
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(m->settings.renderer, "gl");
  launcher_model_clear_shader_path(m.get());
  EXPECT_STREQ(m->settings.shader, "");
}

TEST(LauncherOptions, CyclesAndClamps) {
  Bare m;
  m->vsync_offered = m->rewind_offered = m->frame_blend_offered = true;
  m->settings.volume = 100;
  // Volume stays within 0 to 100: 105 is cut to 100, and 100 - 150 to 0.
  launcher_model_volume_delta(m.get(), 5);
  EXPECT_EQ(m->settings.volume, 100);
  launcher_model_volume_delta(m.get(), -150);
  EXPECT_EQ(m->settings.volume, 0);

  // The first four entries form the whole cycle. 11025 is not in it and moves to 32000, as 32040
  // does.
  int freqs[] = {32040, 32000, 44100, 48000, 11025};
  int next[] = {32000, 44100, 48000, 32040, 32000};
  for (int i = 0; i < 5; i++) {
    m->settings.audio_freq = freqs[i];
    launcher_model_cycle_freq(m.get());
    EXPECT_EQ(m->settings.audio_freq, next[i]);
  }
  // The cycle is 1, 2, 3 and back to 1. A value of 0 steps as if it were 1, so the loop ends with
  // vsync at 2, the value labelled "Off" below.
  int vs[] = {1, 2, 3, 0}, vs_next[] = {2, 3, 1, 2};
  for (int i = 0; i < 4; i++) {
    m->settings.vsync = vs[i];
    launcher_model_cycle_vsync(m.get());
    EXPECT_EQ(m->settings.vsync, vs_next[i]);
  }
  EXPECT_STREQ(launcher_model_vsync_label(m.get()), "Off");
  // Values below 0 step like 0, and values above 2 wrap to 0 like 2.
  int fs[] = {-3, 0, 1, 2, 7}, fs_next[] = {1, 1, 2, 0, 0};
  for (int i = 0; i < 5; i++) {
    m->settings.fullscreen = fs[i];
    launcher_model_cycle_fullscreen(m.get());
    EXPECT_EQ(m->settings.fullscreen, fs_next[i]);
  }
  m->settings.rewind_interval = 7;
  // 7 is not an interval on the list, so it reads as 15. The next step starts from that reading
  // and gives 30, then wraps to 1.
  EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "15");
  launcher_model_cycle_rewind_interval(m.get());
  EXPECT_EQ(m->settings.rewind_interval, 30);
  launcher_model_cycle_rewind_interval(m.get());
  EXPECT_EQ(m->settings.rewind_interval, 1);
  m->settings.rewind_depth = 60;
  // The same rule for depth: 60 reads as 50, and the step goes on to 100.
  EXPECT_STREQ(launcher_model_rewind_depth_label(m.get()), "50");
  launcher_model_cycle_rewind_depth(m.get());
  EXPECT_EQ(m->settings.rewind_depth, 100);
  m->settings.interp_fps = 240;
  EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "240 fps");
  EXPECT_EQ(launcher_model_cycle_interp_fps(m.get()), 0);
  EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "Display refresh");
  m->settings.aa = 3;
  EXPECT_STREQ(launcher_model_aa_label(m.get()), "On");
  launcher_model_cycle_aa(m.get());
  EXPECT_EQ(m->settings.aa, 0);
  // 0 reads as 1x, so one step gives 2 and not 1.
  m->settings.supersampling = 0;
  EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "1x");
  launcher_model_cycle_supersampling(m.get());
  EXPECT_EQ(m->settings.supersampling, 2);
  m->settings.window_scale = 6;
  launcher_model_cycle_scale(m.get());
  EXPECT_EQ(m->settings.window_scale, 1);
  // The cycle wraps from 6 to 1, but the setter clamps, so 9 becomes 6.
  launcher_model_set_scale(m.get(), 9);
  EXPECT_EQ(m->settings.window_scale, 6);
  m->settings.frame_blend = 1;
  launcher_model_toggle_frame_blend(m.get());
  EXPECT_EQ(m->settings.frame_blend, 0);
  m->frame_blend_offered = false;  // gates hold
  launcher_model_toggle_frame_blend(m.get());
  EXPECT_EQ(m->settings.frame_blend, 0);
  // Ignored until run-ahead is offered. After that, 9 is clamped to the maximum of 4.
  launcher_model_set_run_ahead(m.get(), 3);
  EXPECT_EQ(m->settings.run_ahead, 0);
  m->run_ahead_offered = true;
  launcher_model_set_run_ahead(m.get(), 9);
  EXPECT_EQ(m->settings.run_ahead, 4);
  launcher_model_set_vsync(m.get(), 4);
  EXPECT_EQ(m->settings.vsync, 2);
}

TEST(LauncherOptions, FiltersAndScanlines) {
  Bare m;
  m->scaling_filter_offered = true;
  const char* order[] = {"Linear", "Sharp fractional", "Nearest"};
  for (const char* label : order) {
    launcher_model_cycle_scaling_filter(m.get());
    EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), label);
  }
  m->settings.sharp_filter = 1;
  launcher_model_toggle_filter(m.get());  // switching linear on ends sharp
  EXPECT_EQ(m->settings.linear_filtering, 1);
  EXPECT_EQ(m->settings.sharp_filter, 0);
  const char* names[] = {"Point", "Smooth", "Sharp"};
  // The setting stores an entry of values, not its index. 7 matches none, so it is labelled as the
  // first entry, and the toggle also goes to that entry (0) instead of stepping past it. The next
  // toggle stores 4, "Smooth".
  const int32_t values[] = {0, 4, 9};
  m->texture_filter_names = names;
  m->texture_filter_values = values;
  m->texture_filter_count = 3;
  m->settings.texture_filter = 7;
  EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Point");
  launcher_model_toggle_texture_filter(m.get());
  EXPECT_EQ(m->settings.texture_filter, 0);
  launcher_model_toggle_texture_filter(m.get());
  EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Smooth");
  m->scanlines_offered = true;
  // Switching on from 0 picks a strength of 50.
  launcher_model_toggle_scanlines(m.get());
  EXPECT_EQ(m->settings.scanline_strength, 50);
  // The setter's lowest strength is 1, so asking for 0 percent doesn't turn scanlines off.
  launcher_model_set_scanline_strength_pct(m.get(), 0);
  EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 1);
  // Written directly, past the setter, so the getter has to handle it: 300 is out of range and
  // reads as 50.
  m->settings.scanline_strength = 300;
  EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
  // Geometry correction counts as inert while supersampling is 1 and takes effect at 2.
  m->settings.geometry_correction = 1;
  m->settings.supersampling = 1;
  EXPECT_TRUE(launcher_model_geometry_correction_inert(m.get()));
  m->settings.supersampling = 2;
  EXPECT_FALSE(launcher_model_geometry_correction_inert(m.get()));
}

}  // namespace
