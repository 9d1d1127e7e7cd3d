// Display, audio and emulation option operations: the settings screens never
// write these settings directly, they step a value through its cycle, clamp it
// or toggle it here, and show the label these operations return.
//
// Each works on the model's live settings and does nothing while the
// capability that offers it is off. Labels are static texts or per-operation
// static buffers (overwritten by the next call of the same operation).
#pragma once
#include "launcher/launcher_model.h"

// ---- Fixed tables ----
extern const int32_t kFreqTable[4];        // 32040, 32000, 44100, 48000
extern const int32_t kWindowWidths[4];     // 960, 1280, 1600, 1920
extern const int32_t kInterpFpsTable[6];   // 0, 90, 120, 144, 165, 240
extern const char* const kScreenKindNames[4];

// ---- Window, filters and presentation ----
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int scale);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int frames);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int mode);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
int launcher_model_toggle_geometry_correction(LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
bool launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int percent);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
int launcher_model_toggle_frame_interp(LauncherModel* model);
int launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int mode);
void launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);

// ---- Audio, emulation, language, pads ----
void launcher_model_cycle_freq(LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
// Players 1 and 2 together: 0, 5, ... 50, then 0 again.
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);

// ---- View mode and aspect ----
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
bool launcher_model_aspect_offered(const LauncherModel* model, int type);
void launcher_model_cycle_aspect(LauncherModel* model);

// ---- Renderer list and render pipeline ----
bool launcher_model_renderer_offered(const LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
const char* launcher_model_renderer_id(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
bool launcher_model_render_pipeline_offered(const LauncherModel* model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model);

// ---- Internal resolution ----
bool launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int index);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);

// ---- Quality presets (1 Low, 2 Medium, 3 High, 4 Ultra; 5 Custom) ----
bool launcher_model_quality_offered(const LauncherModel* model);
const char* launcher_model_quality_label(int preset);
void launcher_model_quality_select(LauncherModel* model, int preset);
void launcher_model_quality_redetect(LauncherModel* model);
// Called by the settings screen every frame: a preset whose options were
// changed by hand becomes Custom, remembering the preset it was based on.
void launcher_model_quality_track(LauncherModel* model);
