// Display, audio and emulation option operations of the settings screens.
#include "launcher/launcher_options.h"

#include <cstdio>
#include <cstring>

#include "launcher/lm_text.h"

// Steps, clamps and formats the option values held in m->settings, using small private helpers for
// rings, index clamping and list lookup. Many operations come in pairs, a cycle function and a
// label function, which read an unset or unknown value the same way so that the next step
// continues from what the screen shows. Lists supplied by the model take precedence over the
// built-in tables. View mode, aspect and renderer operations share a few predicates that decide
// which configuration applies. The quality functions work on top of the rest: selecting a preset
// stores a snapshot of the settings, and tracking later compares the live settings with it.
const int32_t kFreqTable[4] = {32040, 32000, 44100, 48000};
const int32_t kWindowWidths[4] = {960, 1280, 1600, 1920};
// The 0 entry is not a rate: launcher_model_interp_fps_label shows it as "Display refresh".
const int32_t kInterpFpsTable[6] = {0, 90, 120, 144, 165, 240};
const char* const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};

namespace {

// Indexed by display_aspect when the model has no aspect list of its own. The order must match the
// mask bits tested in launcher_model_aspect_offered and the ratios in
// launcher_model_window_size_label.
const char* const kAspectNames[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
// Indexed directly by preset number, which starts at 1, so slot 0 only keeps the numbering
// aligned.
const char* const kQualityNames[6] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
const char* const kFullscreenNames[3] = {"Off", "Borderless", "Exclusive"};
const int32_t kRewindDepths[4] = {50, 100, 150, 200};
const int32_t kRewindIntervals[6] = {1, 4, 8, 12, 15, 30};

// Expects lo <= hi; both ends are included.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// An index into a list of n entries (negative to 0).
int clamp_index(int v, int n) { return n <= 0 ? 0 : clampi(v, 0, n - 1); }

// Any nonzero value counts as on, so a stored 5 becomes 0 and the next flip gives 1.
void flip(int32_t& v) { v = v ? 0 : 1; }

// The value after v in a ring; `other` when v is not in it.
template <size_t N>
int32_t ring_next(const int32_t (&ring)[N], int32_t v, int32_t other) {
  // N is deduced from the array, so the wrap follows the table's length: with kFreqTable, 48000 at
  // index 3 goes to index (3 + 1) % 4 = 0, which is 32040.
  for (size_t i = 0; i < N; i++)
    if (ring[i] == v) return ring[(i + 1) % N];
  return other;
}

template <size_t N>
bool in_ring(const int32_t (&ring)[N], int32_t v) {
  for (int32_t r : ring)
    if (r == v) return true;
  return false;
}

// Both the pointer and the count are needed, because callers go on to divide by aspect_count and
// index the list.
bool has_aspect_list(const LauncherModel* m) { return m->aspect_names && m->aspect_count > 0; }
// No aspect list and no extra built-in aspect: the view is Native, fixed 16:9 or adaptive.
bool simple_view(const LauncherModel* m) { return !has_aspect_list(m) && m->aspect_mask == 0; }
// The stored setting counts only while the capability is offered, so a value left over from
// another configuration has no effect.
bool adaptive_on(const LauncherModel* m) { return m->adaptive_view_offered && m->settings.adaptive_view; }

// An index outside the list shows the nearest valid entry instead of reading past the array: index
// 7 in a list of 3 reads entry 2.
const char* list_entry(const char* const* list, int count, int index) {
  if (!list || count <= 0) return "";
  return lm::or_empty(list[clamp_index(index, count)]);
}

// The id array alone selects the id-based configuration, even when renderer_count is 0. Callers
// must therefore check the count before indexing or taking a remainder.
bool has_renderer_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool has_renderer_labels(const LauncherModel* m) { return m->renderer_labels && m->renderer_count > 0; }

// Keeps the two forms of the choice in step: the index always, and the id string when the model
// has ids. The index is stored unclamped, so callers pass one they have already limited.
void set_renderer_index(LauncherModel* m, int index) {
  m->settings.renderer_index = index;
  if (!has_renderer_ids(m)) return;
  // Out of range gives a null id rather than a read outside renderer_ids.
  const char* id = (index >= 0 && index < m->renderer_count) ? m->renderer_ids[index] : nullptr;
  lm::copy_max(m->settings.renderer, id, 63);
}

// The settings a quality preset sets; changing any of them makes it Custom.
bool quality_fields_differ(const RecompLauncherCSettings& a, const RecompLauncherCSettings& b) {
  // Only these fields are compared, so changing others, such as vsync or volume, keeps the preset.
  // A field that presets start to write must be added here too, or a change to it by hand will go
  // unnoticed.
  return a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
         a.dynamic_res != b.dynamic_res || a.dynamic_res_min != b.dynamic_res_min ||
         a.render_thread != b.render_thread || a.present_thread != b.present_thread ||
         a.smooth_motion != b.smooth_motion || a.aa != b.aa || a.texture_filter != b.texture_filter ||
         a.fmv_filter != b.fmv_filter || a.geometry_correction != b.geometry_correction ||
         a.perspective_texturing != b.perspective_texturing || a.frame_interp != b.frame_interp ||
         a.interp_fps != b.interp_fps;
}

// Preset p owns bit p - 1 of quality_mask: High, preset 3, is tested with 1u << 2, the value 4.
// The range test comes before the shift, so the shift count stays between 0 and 3.
bool quality_allows(const LauncherModel* m, int p) {
  return m->quality_apply && p >= 1 && p <= 4 && (m->quality_mask & (1u << (p - 1)));
}

}  // namespace

// ---- Window, filters and presentation ----

void launcher_model_cycle_scale(LauncherModel* m) {
  if (!m) return;
  int32_t& v = m->settings.window_scale;
  // Runs 1 to 6 and back to 1. Testing for 1 to 5 sends both the last step and any invalid value
  // to 1.
  v = (v >= 1 && v <= 5) ? v + 1 : 1;
}

void launcher_model_set_scale(LauncherModel* m, int scale) {
  if (m) m->settings.window_scale = clampi(scale, 1, 6);
}

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  flip(m->settings.linear_filtering);
  // Linear and sharp exclude each other. Without this, the label and the cycle, which test sharp
  // first, would still treat the filter as sharp after linear was turned on.
  if (m->settings.linear_filtering && m->scaling_filter_offered) m->settings.sharp_filter = 0;
}

// Steps Nearest, Linear, Sharp, Nearest across two flags, where Nearest means both are 0. Sharp is
// tested first, so if both flags are set the state counts as sharp and the step clears both.
void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->scaling_filter_offered) return;
  RecompLauncherCSettings& s = m->settings;
  if (s.sharp_filter) {
    s.sharp_filter = 0;
    s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.linear_filtering = 0;
    s.sharp_filter = 1;
  } else {
    s.linear_filtering = 1;
  }
}

// Tests the flags in the same order as the cycle, so a state with both set is named as the one the
// cycle will leave.
const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (m && m->settings.sharp_filter) return "Sharp fractional";
  if (m && m->settings.linear_filtering) return "Linear";
  return "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m && m->affine_filter_offered) flip(m->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m && m->frame_blend_offered) flip(m->settings.frame_blend);
}

void launcher_model_set_run_ahead(LauncherModel* m, int frames) {
  if (m && m->run_ahead_offered) m->settings.run_ahead = clampi(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && m->widescreen_offered) flip(m->settings.widescreen_fixed);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && m->adaptive_view_offered) flip(m->settings.adaptive_view);
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (!m || !m->display_layout_names || m->display_layout_count <= 0) return;
  int n = m->display_layout_count;
  // Clamping before adding 1 keeps a stale or negative index from producing an invalid result:
  // with 3 layouts, a stored 9 counts as 2 and wraps to 0.
  m->settings.display_layout = (clamp_index(m->settings.display_layout, n) + 1) % n;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m || !m->display_layout_names || m->display_layout_count <= 0) return "Default";
  const char* s = list_entry(m->display_layout_names, m->display_layout_count, m->settings.display_layout);
  // An empty entry falls back to the same text as having no list.
  return *s ? s : "Default";
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
  if (!m || !m->profile || !m->profile->ws_cells_supported) return;
  // 0 means unset and counts as 8, as in the label, so a delta of +1 from 0 gives 9 and not 1.
  int v = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = clampi(v + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char label[24];
  int v = m ? m->settings.ws_cells : 0;
  std::snprintf(label, sizeof label, "%d cells", v == 0 ? 8 : v);
  return label;
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  // An unknown width goes to 1280, the step after 960, which is also what the label shows for an
  // unset width.
  if (m) m->settings.window_width = ring_next(kWindowWidths, m->settings.window_width, 1280);
}

// Derives the height from the width and display_aspect with integer division. A width of 1280
// gives 960 at 4:3, 720 at 16:9 and 548 at 21:9.
const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char label[48];
  int w = m ? m->settings.window_width : 0;
  if (w <= 0) w = 960;
  int aspect = m ? m->settings.display_aspect : 0;
  int h = aspect <= 0 ? w * 3 / 4 : (aspect == 1 ? w * 9 / 16 : w * 9 / 21);
  // The two escaped bytes are the UTF-8 multiplication sign. The space after them also ends the
  // hex escape.
  std::snprintf(label, sizeof label, "%d \xC3\x97 %d", w, h);
  return label;
}

void launcher_model_set_vsync(LauncherModel* m, int mode) {
  // An invalid mode is ignored rather than clamped, so the current mode stays.
  if (m && m->vsync_offered && mode >= 1 && mode <= 3) m->settings.vsync = mode;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !m->vsync_offered) return;
  int32_t& v = m->settings.vsync;
  // The modes are 1 On, 2 Off and 3 Adaptive. An unset or unknown value is shown as On, so it
  // steps to 2 just as 1 does.
  v = (v >= 1 && v <= 2) ? v + 1 : (v == 3 ? 1 : 2);
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  // A two-state switch over three modes: Adaptive counts as on and goes to Off, and the next
  // toggle gives On, not Adaptive.
  if (m && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  int v = m ? m->settings.vsync : 1;
  return v == 2 ? "Off" : (v == 3 ? "Adaptive" : "On");
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  int32_t& v = m->settings.supersampling;
  // 0 counts as 1x, matching the label, so the first step from it gives 2x.
  int cur = v == 0 ? 1 : v;
  // Wraps from 4 to 1, and any other value restarts at 1.
  v = (cur >= 1 && cur <= 3) ? cur + 1 : 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char label[8];
  int v = m ? m->settings.supersampling : 1;
  std::snprintf(label, sizeof label, "%dx", clampi(v, 1, 4));
  return label;
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (!m) return;
  static const int32_t kAa[4] = {0, 2, 4, 8};
  // A sample count outside the table, shown as "On", restarts at Off.
  m->settings.aa = ring_next(kAa, m->settings.aa, 0);
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (m ? m->settings.aa : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

// Steps by value, not by index: the current value is looked up in texture_filter_values and
// replaced by its successor. Without such a list the setting is a plain 0 or 1 switch.
void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (!m) return;
  int32_t& v = m->settings.texture_filter;
  if (!m->texture_filter_values || m->texture_filter_count < 1) {
    flip(v);
    return;
  }
  int n = m->texture_filter_count;
  for (int i = 0; i < n; i++)
    if (m->texture_filter_values[i] == v) {
      v = m->texture_filter_values[(i + 1) % n];
      return;
    }
  // The stored value is not in the list, so start from the first entry, whose name the label
  // already shows for it.
  v = m->texture_filter_values[0];
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  if (!m) return "Nearest";
  if (!m->texture_filter_names || m->texture_filter_count < 1) return m->settings.texture_filter ? "Bilinear" : "Nearest";
  // texture_filter_names runs parallel to the values, so the position of the matching value picks
  // the name. With no match, or no value list, position 0 is used.
  int at = 0;
  for (int i = 0; m->texture_filter_values && i < m->texture_filter_count; i++)
    if (m->texture_filter_values[i] == m->settings.texture_filter) {
      at = i;
      break;
    }
  return lm::or_empty(m->texture_filter_names[at]);
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !m->fmv_filter_offered) return;
  int32_t& v = m->settings.fmv_filter;
  // Cycles 1, 2, 3, 1. The value 0, labelled Bicubic, enters the cycle at 1 and is not returned to
  // by stepping.
  v = (v >= 1 && v <= 3) ? v + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m ? m->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->shader_offered) return;
  lm::copy_max(m->settings.shader, path, 511);
  // An empty path still replaces the stored one above, but must not switch the output method or
  // renderer.
  if (lm::empty(path)) return;
  // A shader runs only on the GPU output path.
  m->settings.output_method = 2;
  // Index and id are set together so that both name the second renderer. The count is checked
  // before entry 1 is read.
  m->settings.renderer_index = 1;
  const char* id = (m->renderer_ids && m->renderer_count >= 2) ? m->renderer_ids[1] : nullptr;
  lm::copy_max(m->settings.renderer, id, 63);
}

// Only the path is cleared; the output method and renderer that setting a shader selected stay as
// they are.
void launcher_model_clear_shader_path(LauncherModel* m) {
  if (m && m->shader_offered) m->settings.shader[0] = 0;
}

int launcher_model_toggle_geometry_correction(LauncherModel* m) {
  if (!m) return 0;
  flip(m->settings.geometry_correction);
  return m->settings.geometry_correction;
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
  if (m) flip(m->settings.perspective_texturing);
}

// Tells whether the correction is switched on but without effect at the current resolution. When
// an internal resolution list is offered, the value 1 decides. Otherwise supersampling does, and
// anything below 2, including the unset 0, counts as native.
bool launcher_model_geometry_correction_inert(const LauncherModel* m) {
  if (!m || !m->settings.geometry_correction) return false;
  if (launcher_model_internal_resolution_offered(m)) return m->settings.internal_resolution == 1;
  return m->settings.supersampling < 2;
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return;
  const LauncherSystemProfile* p = m->profile;
  // The profile's own names decide the ring's length; otherwise it is the 4 built-in kinds. The
  // label function makes the same choice, so index and names agree.
  int n = (p && p->screen_kind_names && p->screen_kind_count > 0) ? p->screen_kind_count : 4;
  m->settings.screen_kind = (clamp_index(m->settings.screen_kind, n) + 1) % n;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  const LauncherSystemProfile* p = m ? m->profile : nullptr;
  int v = m ? m->settings.screen_kind : 0;
  if (p && p->screen_kind_names && p->screen_kind_count > 0) return list_entry(p->screen_kind_names, p->screen_kind_count, v);
  return kScreenKindNames[clamp_index(v, 4)];
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !m->scanlines_offered) return;
  flip(m->settings.scanlines);
  // Turning scanlines on with an unset strength stores 50, the value the strength getter reports
  // for 0. A strength chosen earlier is kept.
  if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int percent) {
  // The lower limit is 1 because 0 stands for unset and would read back as 50.
  if (m && m->scanlines_offered) m->settings.scanline_strength = clampi(percent, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  int v = m ? m->settings.scanline_strength : 0;
  return (v >= 1 && v <= 100) ? v : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (!m) return 0;
  flip(m->settings.frame_interp);
  return m->settings.frame_interp;
}

int launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (!m) return 0;
  // A rate outside the table goes to 90, as a step from 0 would.
  m->settings.interp_fps = ring_next(kInterpFpsTable, m->settings.interp_fps, 90);
  return m->settings.interp_fps;
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char label[24];
  int v = m ? m->settings.interp_fps : 0;
  if (v == 0) return "Display refresh";
  std::snprintf(label, sizeof label, "%d fps", v);
  return label;
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (!m) return;
  int32_t& v = m->settings.fullscreen;
  // Steps Off, Borderless, Exclusive, Off. A negative value is shown as Off, so it moves to 1 like
  // 0 does.
  v = v < 0 ? 1 : (v >= 2 ? 0 : v + 1);
}

void launcher_model_set_fullscreen(LauncherModel* m, int mode) {
  if (m) m->settings.fullscreen = clampi(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
  // Switches between Off and Borderless; Exclusive counts as on and goes to Off.
  if (m) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  return kFullscreenNames[clamp_index(m ? m->settings.fullscreen : 0, 3)];
}

// ---- Audio, emulation, language, pads ----

void launcher_model_cycle_freq(LauncherModel* m) {
  // A frequency outside the table goes to 32000, the entry after the first.
  if (m) m->settings.audio_freq = ring_next(kFreqTable, m->settings.audio_freq, 32000);
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
  // The sum is clamped, so a step that overshoots stops at the end: 95 plus 10 gives 100.
  if (m) m->settings.volume = clampi(m->settings.volume + delta, 0, 100);
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) flip(m->settings.spu_hq);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->rewind_offered) flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  // A depth outside the ring is labelled 50, so its next step is 100.
  if (m && m->rewind_offered) m->settings.rewind_depth = ring_next(kRewindDepths, m->settings.rewind_depth, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char label[16];
  int v = m ? m->settings.rewind_depth : 50;
  std::snprintf(label, sizeof label, "%d", in_ring(kRewindDepths, v) ? v : 50);
  return label;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (m && m->rewind_offered)
    m->settings.rewind_interval = ring_next(kRewindIntervals, m->settings.rewind_interval, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char label[16];
  int v = m ? m->settings.rewind_interval : 15;
  std::snprintf(label, sizeof label, "%d", in_ring(kRewindIntervals, v) ? v : 15);
  return label;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m) flip(m->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (m) flip(m->settings.turbo_loads);
}

void launcher_model_cycle_language(LauncherModel* m) {
  if (!m || m->language_count <= 0) return;
  // Only language_count is needed to step; the names matter to the label alone.
  m->settings.language = (clamp_index(m->settings.language, m->language_count) + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m) return "";
  return list_entry(m->language_names, m->language_count, m->settings.language);
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return;
  int v = clampi(m->settings.deadzone[0], 0, 50);
  // Drops to the multiple of 5 at or below v, then adds 5, so an uneven value lands on the grid:
  // 12 becomes 10, then 15. From 50 the result is 55, which the next line turns into 0.
  v = v - v % 5 + 5;
  if (v > 50) v = 0;
  // Player 1's value is the source for both, so a different value stored for player 2 is
  // overwritten.
  m->settings.deadzone[0] = m->settings.deadzone[1] = v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char label[16];
  std::snprintf(label, sizeof label, "%d%%", clampi(m ? m->settings.deadzone[0] : 0, 0, 50));
  return label;
}

// ---- View mode and aspect ----

void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  RecompLauncherCSettings& s = m->settings;
  bool simple = simple_view(m);
  if (adaptive_on(m)) {
    // Leaving adaptive wraps the ring, so the fixed view is reset to its first entry instead of
    // resuming where it stood.
    s.adaptive_view = 0;
    if (simple) s.widescreen_fixed = 0;
    else s.display_aspect = 0;
    return;
  }
  // Past the last fixed view: adaptive when offered, else back to the first.
  auto past_end = [&] {
    if (m->adaptive_view_offered) s.adaptive_view = 1;
    else s.display_aspect = 0;
  };
  if (simple) {
    // With no widescreen on offer, Native is the only fixed view and the ring goes straight on to
    // adaptive, if offered. With both offered, it runs Native, 16:9 fixed, Adaptive, Native.
    if (!m->widescreen_offered || s.widescreen_fixed) {
      s.widescreen_fixed = 0;
      if (m->adaptive_view_offered) s.adaptive_view = 1;
    } else {
      s.widescreen_fixed = 1;
    }
    return;
  }
  if (has_aspect_list(m)) {
    // A negative index first moves to entry 0. With 3 entries, 0 goes to 1, 1 to 2, and 2 to
    // past_end.
    if (s.display_aspect < 0) s.display_aspect = 0;
    else if (s.display_aspect + 1 < m->aspect_count) s.display_aspect++;
    else past_end();
    return;
  }
  if (s.display_aspect < 0) {
    s.display_aspect = 0;
    return;
  }
  // Bit 1 stands for 16:9 and bit 2 for 21:9; 4:3 needs no bit. With a mask of 4, aspect 0 skips 1
  // and goes to 2, then past_end.
  bool b1 = (m->aspect_mask & 2u) != 0, b2 = (m->aspect_mask & 4u) != 0;
  if (s.display_aspect == 0 && b1) s.display_aspect = 1;
  else if (s.display_aspect <= 1 && b2) s.display_aspect = 2;
  else past_end();
}

// Tests the configurations in the order of precedence used by the cycle: adaptive, aspect list,
// simple view, built-in names.
const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return kAspectNames[0];
  if (adaptive_on(m)) return "Adaptive";
  if (has_aspect_list(m)) return list_entry(m->aspect_names, m->aspect_count, m->settings.display_aspect);
  if (simple_view(m)) return m->settings.widescreen_fixed ? "16:9 fixed" : "Native";
  return kAspectNames[clamp_index(m->settings.display_aspect, 3)];
}

// Names the stored aspect even while adaptive view is on, unlike launcher_model_view_mode_label.
const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (!m) return kAspectNames[0];
  if (has_aspect_list(m)) return list_entry(m->aspect_names, m->aspect_count, m->settings.display_aspect);
  return kAspectNames[clamp_index(m->settings.display_aspect, 3)];
}

// The native type 0 is available even without a model. The explicit check for 1 and 2 keeps other
// values out of the shift.
bool launcher_model_aspect_offered(const LauncherModel* m, int type) {
  if (type == 0) return true;
  if (!m || (type != 1 && type != 2)) return false;
  return (m->aspect_mask & (1u << type)) != 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  RecompLauncherCSettings& s = m->settings;
  // While adaptive view is active in fullscreen, the fixed aspect is left alone.
  if (adaptive_on(m) && s.fullscreen != 0) return;
  if (has_aspect_list(m)) {
    s.display_aspect = (clamp_index(s.display_aspect, m->aspect_count) + 1) % m->aspect_count;
    return;
  }
  // Neither 16:9 nor 21:9 is offered, so there is nothing to step to and the stored value stays
  // untouched.
  if (!(m->aspect_mask & 6u)) return;
  int v = clamp_index(s.display_aspect, 3);
  // Tries the following aspects until one is offered. Type 0 is always offered, so three steps are
  // enough to find one: from 0 with a mask of 4, v tries 1, then stops at 2.
  for (int step = 0; step < 3; step++) {
    v = (v + 1) % 3;
    if (launcher_model_aspect_offered(m, v)) break;
  }
  s.display_aspect = v;
}

// ---- Renderer list and render pipeline ----

bool launcher_model_renderer_offered(const LauncherModel* m) {
  // An id list must have entries to be offered. Without ids, the labels or the two built-in names
  // serve.
  return m && m->renderer_offered && (!has_renderer_ids(m) || m->renderer_count > 0);
}

// Returns a count that matches the configuration: the id list's length, the label list's length,
// or 2 for the built-in pair. A label list with no entries also falls back to the pair.
int launcher_model_renderer_count(const LauncherModel* m) {
  if (!m) return 0;
  if (has_renderer_ids(m)) return m->renderer_count > 0 ? m->renderer_count : 0;
  if (!m->renderer_labels) return 2;
  return m->renderer_count > 0 ? m->renderer_count : 2;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m || !m->renderer_offered) return;
  int cur = m->settings.renderer_index;
  if (has_renderer_ids(m)) {
    // The count test guards the remainder against division by zero when the id list is empty.
    if (m->renderer_count >= 1) set_renderer_index(m, (clamp_index(cur, m->renderer_count) + 1) % m->renderer_count);
  } else if (!has_renderer_labels(m)) {
    m->settings.renderer_index = cur ? 0 : 1;
  } else {
    m->settings.renderer_index = (clamp_index(cur, m->renderer_count) + 1) % m->renderer_count;
  }
}

void launcher_model_set_renderer(LauncherModel* m, int index) {
  if (!launcher_model_renderer_offered(m)) return;
  // Renderer_offered has ruled out an empty id list, so the count is at least 1 and the clamped
  // index is valid.
  set_renderer_index(m, clamp_index(index, launcher_model_renderer_count(m)));
}

// Selects by exact, case-sensitive match. Null entries are skipped, the first of any duplicates
// wins, and an unknown id leaves the current renderer in place.
void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (!launcher_model_renderer_offered(m) || !has_renderer_ids(m) || !id) return;
  for (int i = 0; i < m->renderer_count; i++)
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      set_renderer_index(m, i);
      return;
    }
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer : ""; }

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

namespace {

// The built-in names of a configuration without any list: the profile's two
// renderer names, else Software and OpenGL.
const char* builtin_renderer_name(const LauncherModel* m, int index) {
  const char* const* names = m->profile ? m->profile->renderer_names : nullptr;
  // The profile's names are used only as a complete pair, so the two sources are never mixed.
  if (names && names[0] && names[1]) return names[index != 0 ? 1 : 0];
  return index != 0 ? "OpenGL" : "Software";
}

}  // namespace

// Unlike the current-renderer label, an index outside the list gives an empty text here rather
// than the nearest entry. In an id list, a missing or empty label is replaced by the id itself.
const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
  if (!m) return "";
  if (has_renderer_ids(m)) {
    if (i < 0 || i >= m->renderer_count) return "";
    const char* label = m->renderer_labels ? m->renderer_labels[i] : nullptr;
    return !lm::empty(label) ? label : lm::or_empty(m->renderer_ids[i]);
  }
  if (has_renderer_labels(m)) return (i >= 0 && i < m->renderer_count) ? lm::or_empty(m->renderer_labels[i]) : "";
  if (i < 0 || i > 1) return "";
  return builtin_renderer_name(m, i);
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  int cur = m->settings.renderer_index;
  if (has_renderer_ids(m)) return launcher_model_renderer_label_at(m, cur);
  // A label-only list clamps a stale index, in line with how the toggle reads it.
  if (has_renderer_labels(m)) return list_entry(m->renderer_labels, m->renderer_count, cur);
  return builtin_renderer_name(m, cur);
}

bool launcher_model_render_pipeline_offered(const LauncherModel* m) {
  // Tied to the second renderer: selecting another one withdraws the pipeline options without
  // changing their stored values.
  return m && m->render_pipeline_offered && m->settings.renderer_index == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  return launcher_model_render_pipeline_offered(m) && m->settings.render_thread != 0;
}

// ---- Internal resolution ----

bool launcher_model_internal_resolution_offered(const LauncherModel* m) {
  // Requires both parallel arrays and a positive count. The functions below rely on this one check
  // before they index either array.
  return m && m->supersampling_offered && m->internal_res_labels && m->internal_res_values && m->internal_res_count > 0;
}

// Returns 0 for a null model or an incomplete list, so the range checks and loops below end before
// they touch the model.
int launcher_model_internal_resolution_count(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_res_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
  if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
  return lm::or_empty(m->internal_res_labels[i]);
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
  int n = launcher_model_internal_resolution_count(m);
  for (int i = 0; i < n; i++)
    if (m->internal_res_values[i] == m->settings.internal_resolution) return i;
  // A stored resolution missing from the list gives -1, which label_at turns into an empty text.
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
  // Stores the resolution value, not its index: with values 1, 2 and 4, index 2 stores 4. An
  // invalid index changes nothing.
  if (i >= 0 && i < launcher_model_internal_resolution_count(m)) m->settings.internal_resolution = m->internal_res_values[i];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_res_note : nullptr;
}

// ---- Quality presets ----

bool launcher_model_quality_offered(const LauncherModel* m) {
  // Bits above the lowest four are ignored because only presets 1 to 4 can be selected.
  return m && (m->quality_mask & 0xFu) && m->quality_apply;
}

const char* launcher_model_quality_label(int preset) {
  return (preset >= 1 && preset <= 5) ? kQualityNames[preset] : "";
}

void launcher_model_quality_select(LauncherModel* m, int p) {
  if (!m || !quality_allows(m, p)) return;
  // The callback writes the preset's options first and the snapshot is copied last. Taking it
  // earlier would make the next track call see the preset's own changes as edits and mark it
  // Custom.
  m->quality_apply(p, &m->settings);
  m->settings.quality_preset = m->settings.quality_base = p;
  m->quality_snapshot = m->settings;
  m->quality_snapshot_valid = true;
}

void launcher_model_quality_redetect(LauncherModel* m) {
  if (!launcher_model_quality_offered(m) || !m->quality_detect) return;
  int p = m->quality_detect();
  if (p < 1 || p > 4) return;
  // The detected preset is recorded before selection, which still checks the mask and may leave
  // the settings as they were.
  m->quality_detected = p;
  launcher_model_quality_select(m, p);
}

void launcher_model_quality_track(LauncherModel* m) {
  if (!launcher_model_quality_offered(m)) return;
  int p = m->settings.quality_preset;
  // Custom, 5, stops here, so quality_base keeps the original preset. Setting the options back by
  // hand does not restore it; only a new selection does.
  if (p < 1 || p > 4) return;
  // With no baseline yet, the current settings become it, so values already present under this
  // preset are not taken for edits.
  if (!m->quality_snapshot_valid) {
    m->quality_snapshot = m->settings;
    m->quality_snapshot_valid = true;
    return;
  }
  if (!quality_fields_differ(m->settings, m->quality_snapshot)) return;
  // Base is saved from p before Custom replaces it in meaning: changing aa under High, preset 3,
  // leaves base 3 and preset 5.
  m->settings.quality_base = p;
  m->settings.quality_preset = 5;
}
