// The body of the settings page's video card: quality preset, window,
// renderer and resolution options, filters, screen effects, presentation and
// rewind, the shader row and the HD texture row. Which rows show depends on
// what the configuration offers; every change goes through a model operation,
// except five render values that the rows write directly.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pick.h"

// Builds the card row by row in immediate mode: a row reads its value from the model, draws label
// and control, and passes a change back in the same call. draw_display_controls is the entry; it
// draws the preset block if offered, then picks draw_full when an option from the wider set is
// offered and draw_compact otherwise. The two layouts share the small row functions. A row follows
// a fixed order: settings_label_row, then settings_place with the control's width, then the
// control. The tables here pair a stored value with its label for settings_combo_row.
const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// Callers of settings_combo_row give the table lengths as plain numbers (6, 3 and 5), so adding or
// removing an entry means changing the call as well.
const SettingsChoice kFullscreenChoices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// The stored value is the number of frames itself, with 0 for off.
const SettingsChoice kRunAheadChoices[5] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

// Translates the text itself, so callers pass it untranslated. It tests the last item drawn and
// therefore has to follow its control directly. The "%s" keeps a percent sign in the text from
// being read as a format.
void tooltip(const char* text, ImGuiHoveredFlags flags = ImGuiHoveredFlags_DelayNormal) {
  if (ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", T(text));
}

// Only reports the press; the caller advances the setting. ImGui derives a button's identity from
// its caption, which here is the current value, so two rows that both read "Off" would clash
// without the scope pushed around them. A null scope falls back to the label.
bool cycle_button(const char* label, const LauncherTheme& t, const char* scope, const char* value, float w = 150) {
  settings_label_row(label, t);
  settings_place(w, t);
  ImGui::PushID(scope ? scope : label);
  bool pressed = ImGui::Button(value, ImVec2(w, 30));
  ImGui::PopID();
  return pressed;
}

// The box edits a local copy that is then dropped, so the return value means "clicked" and the
// caller has to change the setting. The new state shows when the row is next drawn.
bool checkbox_row(const char* label, const LauncherTheme& t, const char* id, bool checked) {
  settings_label_row(label, t);
  settings_place(ImGui::GetFrameHeight(), t);
  bool v = checked;
  return ImGui::Checkbox(id, &v);
}

// A checkbox row that writes a settings value itself (0/1).
void value_checkbox(const char* label, const LauncherTheme& t, const char* id, int32_t* value) {
  // Any non-zero value counts as on and a click takes it to 0; from 0 a click gives 1.
  if (checkbox_row(label, t, id, *value != 0)) *value = *value ? 0 : 1;
}

// Each flag here stands for a row that draw_compact does not have. A new row that exists only in
// draw_full needs its flag in this list if it is to bring up that layout by itself.
bool any_full_layout_option(const LauncherModel* m) {
  return m->window_size_offered || launcher_model_renderer_offered(m) || m->supersampling_offered || m->aa_offered ||
         m->texture_filter_offered || m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered ||
         m->frame_interp_offered || m->skip_fmv_offered || m->perspective_offered || m->rewind_offered;
}

void draw_quality(LauncherModel* m, const LauncherTheme& t) {
  // Runs before the preset is read, so a change it makes to the settings is already shown in this
  // frame.
  launcher_model_quality_track(m);
  RecompLauncherCSettings& s = m->settings;
  settings_label_row("Graphics preset", t);
  // Reserves room for the 110-wide combo, the gap and the 92-wide button together: with a gap of 8
  // that is 210.
  settings_place(110 + t.space_sm + 92, t);
  // A preset outside 1 to 5, such as 0, reads as "Detected".
  const char* preview = (s.quality_preset >= 1 && s.quality_preset <= 5) ? launcher_model_quality_label(s.quality_preset)
                                                                          : T("Detected");
  ImGui::SetNextItemWidth(110);
  if (ui_begin_combo("##quality_preset", preview)) {
    for (int p = 1; p <= 4; p++) {
      // Preset p is offered through bit p - 1, so a mask of 5 (binary 101) lists presets 1 and 3.
      if (!(m->quality_mask & (1u << (p - 1)))) continue;
      char item[64];
      if (p == m->quality_detected)
        std::snprintf(item, sizeof item, "%s (%s)", launcher_model_quality_label(p), T("detected"));
      else
        std::snprintf(item, sizeof item, "%s", launcher_model_quality_label(p));
      if (ImGui::Selectable(item, s.quality_preset == p)) launcher_model_quality_select(m, p);
    }
    // Custom results from changing single options, so it cannot be picked: it is listed only while
    // active, as a greyed and selected entry.
    if (s.quality_preset == 5) {
      ImGui::BeginDisabled();
      ImGui::Selectable(T("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  tooltip("Sets every graphics option below for your hardware.\nChange any of them and the preset becomes Custom;\n"
          "your choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame "
          "runs late.");
  ImGui::SameLine(0, t.space_sm);
  // Kept in a local so that BeginDisabled and EndDisabled stay paired even if the click in between
  // changes quality_detect.
  bool no_detect = !m->quality_detect;
  if (no_detect) ImGui::BeginDisabled();
  if (ImGui::Button(T("Re-detect"), ImVec2(92, 0))) launcher_model_quality_redetect(m);
  if (no_detect) ImGui::EndDisabled();
  tooltip("Detect this computer again and apply the preset it suits.",
          ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled);
  if (!lm::empty(m->quality_note)) {
    char line[320];
    int d = m->quality_detected;
    // Only presets 1 to 4 can be named as detected; with any other number the note stands alone.
    // Text beyond the buffer is cut by snprintf.
    if (d >= 1 && d <= 4)
      std::snprintf(line, sizeof line, "%s %s: %s", T("Detected"), launcher_model_quality_label(d), m->quality_note);
    else
      std::snprintf(line, sizeof line, "%s", m->quality_note);
    // TextWrapped takes no colour argument, so the dim colour is pushed around both lines.
    ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text_dim));
    ImGui::TextWrapped("%s", line);
    if (s.quality_preset == 5 && s.quality_base >= 1 && s.quality_base <= 4)
      ImGui::TextWrapped("%s %s", T("Custom, based on"), launcher_model_quality_label(s.quality_base));
    ImGui::PopStyleColor();
  }
}

void window_scale_row(LauncherModel* m, const LauncherTheme& t) {
  // A stored scale below 1 is shown as 1x. It is compared in that form too, so a stored 0 is not
  // rewritten just by drawing the row or by picking 1x.
  int cur = m->settings.window_scale < 1 ? 1 : m->settings.window_scale;
  int v = settings_combo_row("Window scale", t, "##window_scale", kScaleChoices, 6, cur);
  if (v != cur) launcher_model_set_scale(m, v);
}

void fullscreen_row(LauncherModel* m, const LauncherTheme& t) {
  // settings_combo_row hands back the current value when nothing is picked, so a difference
  // between v and cur means a real choice.
  int cur = m->settings.fullscreen;
  int v = settings_combo_row("Fullscreen", t, "##fullscreen", kFullscreenChoices, 3, cur);
  if (v != cur) launcher_model_set_fullscreen(m, v);
}

void screen_layout_row(LauncherModel* m, const LauncherTheme& t) {
  if (m->display_layout_count <= 0) return;
  if (cycle_button("Screen layout", t, "screen_layout", launcher_model_display_layout_label(m), 180))
    launcher_model_cycle_display_layout(m);
}

void integer_scale_row(LauncherModel* m, const LauncherTheme& t) {
  // The offered test must come first: checkbox_row draws the row as part of the condition, and
  // short-circuiting is what hides it. affine_row relies on the same order.
  if (m->integer_scale_offered && checkbox_row("Integer scaling", t, "##intscale", m->settings.integer_scale != 0))
    launcher_model_toggle_integer_scale(m);
}

void linear_filter_row(LauncherModel* m, const LauncherTheme& t) {
  if (checkbox_row("Linear filtering", t, "##filter", m->settings.linear_filtering != 0)) launcher_model_toggle_filter(m);
}

void affine_row(LauncherModel* m, const LauncherTheme& t) {
  if (m->affine_filter_offered &&
      checkbox_row("Affine background smoothing", t, "##affine_filter", m->settings.affine_filter != 0))
    launcher_model_toggle_affine_filter(m);
}

void frame_blend_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->frame_blend_offered) return;
  if (checkbox_row("Frame blending", t, "##frame_blend", m->settings.frame_blend != 0)) launcher_model_toggle_frame_blend(m);
  tooltip("Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
          "explosions) as a CRT would; costs a\nlittle motion ghosting.");
}

void run_ahead_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m->run_ahead_offered) return;
  int cur = m->settings.run_ahead;
  int v = settings_combo_row("Run-ahead", t, "##run_ahead", kRunAheadChoices, 5, cur);
  // Placed before the model call so that it follows the combo directly.
  tooltip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
          "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
          "netplay,\nwhere a peer's input cannot be predicted.");
  if (v != cur) launcher_model_set_run_ahead(m, v);
}

// The layout for configurations without any of the wider options. It alone has the render thread
// group, and it adds a Browse button for the HD pack folder.
void draw_compact(LauncherModel* m, const LauncherTheme& t) {
  RecompLauncherCSettings& s = m->settings;
  window_scale_row(m, t);
  if (launcher_model_render_pipeline_offered(m)) {
    settings_label_row("Render thread", t);
    settings_place(150, t);
    bool v = s.render_thread != 0;
    if (ImGui::Checkbox("##render_thread", &v)) s.render_thread = v ? 1 : 0;
    tooltip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
            "stutter or glitches. Applies at next launch.");
    // Asked after the checkbox above may have written render_thread, so the answer can take
    // account of a click in this frame. The two dependent rows are greyed, not hidden, and
    // disabling them leaves their stored values alone.
    bool children = launcher_model_render_pipeline_children_enabled(m);
    // Without AllowWhenDisabled the tooltips would vanish just when the rows are grey and the
    // "Needs Render thread" hint matters.
    const ImGuiHoveredFlags disabled_tip = ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled;
    if (!children) ImGui::BeginDisabled();
    value_checkbox("Present thread", t, "##present_thread", &s.present_thread);
    tooltip("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
            "Render thread. Applies at next launch.",
            disabled_tip);
    value_checkbox("Smooth motion", t, "##frame_generation", &s.smooth_motion);
    tooltip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one "
            "frame of delay. Needs Render thread. Applies at next launch.",
            disabled_tip);
    if (!children) ImGui::EndDisabled();
  }
  fullscreen_row(m, t);
  screen_layout_row(m, t);
  draw_aspect_row(m, t);
  integer_scale_row(m, t);
  // The two filter rows exclude each other: the plain linear switch appears only where no scaling
  // filter is offered.
  if (m->scaling_filter_offered) {
    if (cycle_button("Scaling filter", t, "scaling_filter", launcher_model_scaling_filter_label(m), 180))
      launcher_model_cycle_scaling_filter(m);
  } else {
    linear_filter_row(m, t);
  }
  affine_row(m, t);
  frame_blend_row(m, t);
  run_ahead_row(m, t);
  if (m->vsync_offered) {
    // Off is stored as 2, not 0, so any other value ticks the box. Adaptive, stored as 3 by the
    // full layout's list, therefore shows as on here.
    if (checkbox_row("VSync", t, "##vsync", s.vsync != 2)) launcher_model_toggle_vsync(m);
    tooltip("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest "
            "display latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so "
            "Off does not run the game fast.");
  }
  draw_shader_row(m, t, ImGui::GetContentRegionAvail().x);
  if (m->hdpack_offered) {
    bool on = s.hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 14);
    char shown[512];
    float avail = ImGui::GetContentRegionAvail().x;
    // Keeps 78 for the button plus the gap, but does not go below 50. With a gap of 8, 300
    // available leaves 214 for the path, and 100 available still gives it 50.
    elide_left(s.hdpack_dir[0] ? s.hdpack_dir : T("(not set)"), std::max(50.0f, avail - 78 - t.space_sm), shown,
               sizeof shown);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(t.text_dim, shown);
    ImGui::SameLine();
    settings_place(78, t);
    if (ImGui::Button(T("Browse"), ImVec2(78, 30)))
      ui_pick_folder(m, T("Select HD pack folder (contains hires.txt)"), [m](const char* path) {
        if (path) launcher_model_set_hdpack_dir(m, path);
      });
  }
}

// Several rows here are alternatives, where one offered feature replaces another, and some depend
// on a value set further up. Because s refers to the live settings, a change made by an earlier
// row is seen by the rows after it in the same frame.
void draw_full(LauncherModel* m, const LauncherTheme& t) {
  RecompLauncherCSettings& s = m->settings;
  if (m->window_size_offered) {
    if (cycle_button("Window size", t, "window_size", launcher_model_window_size_label(m)))
      launcher_model_cycle_window_size(m);
  } else {
    window_scale_row(m, t);
  }
  integer_scale_row(m, t);

  if (launcher_model_renderer_offered(m)) {
    settings_label_row("Renderer", t);
    settings_place(150, t);
    ImGui::SetNextItemWidth(150);
    if (ui_begin_combo("##renderer", launcher_model_renderer_label(m))) {
      int n = launcher_model_renderer_count(m);
      for (int i = 0; i < n; i++) {
        const char* label = launcher_model_renderer_label_at(m, i);
        // Entries without a label are skipped but keep their number, so the index passed to the
        // model is still the renderer's own. PushID(i) separates entries with equal labels.
        if (!*label) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(label, s.renderer_index == i)) launcher_model_set_renderer(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    // The combo is only 150 wide, so hovering over it gives the label in full.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_model_renderer_label(m));
    const char* note = launcher_model_renderer_note(m);
    if (!lm::empty(note)) ui_text_colored(t.text_dim, note);
  }

  // Supersampling is offered only where internal resolution is not; the two rows do not appear
  // together.
  if (launcher_model_internal_resolution_offered(m)) {
    settings_label_row("Internal resolution", t);
    settings_place(150, t);
    ImGui::SetNextItemWidth(150);
    if (ui_begin_combo("##internal_resolution", launcher_model_internal_resolution_label(m))) {
      // The current index is read once, before the loop, so picking an entry does not move the
      // highlight partway through the list.
      int n = launcher_model_internal_resolution_count(m), cur = launcher_model_internal_resolution_index(m);
      for (int i = 0; i < n; i++) {
        const char* label = launcher_model_internal_resolution_label_at(m, i);
        if (!*label) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(label, i == cur)) launcher_model_set_internal_resolution(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    tooltip("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch "
            "display uses your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; "
            "other players are unaffected.");
    const char* note = launcher_model_internal_resolution_note(m);
    if (!lm::empty(note)) {
      ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text_dim));
      ImGui::TextWrapped("%s", note);
      ImGui::PopStyleColor();
    }
  } else if (m->supersampling_offered) {
    if (cycle_button("Supersampling", t, "supersampling", launcher_model_supersampling_label(m)))
      launcher_model_cycle_supersampling(m);
    tooltip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
            "via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }

  // Shown only for renderer index 1 and an internal resolution other than 1. Hiding the rows
  // leaves dynamic_res and its minimum as stored.
  if (m->dynamic_res_offered && s.renderer_index == 1 && s.internal_resolution != 1) {
    value_checkbox("Dynamic resolution", t, "##dynamic_resolution", &s.dynamic_res);
    tooltip("Steps down when the game misses frame budgets, then returns to full resolution when there is room.");
    if (s.dynamic_res) {
      // The two arrays run in parallel, and the labels must match the strings of
      // display_dynamic_res_label exactly, since the selected entry is found by comparing text.
      static const char* const labels[4] = {"Native", "720p", "1080p", "1440p"};
      static const int32_t values[4] = {1, 720, 1080, 1440};
      const char* preview = display_dynamic_res_label(s.dynamic_res_min);
      settings_label_row("Lowest resolution", t);
      settings_place(150, t);
      ImGui::SetNextItemWidth(150);
      if (ui_begin_combo("##dynamic_resolution_min", preview)) {
        // Comparing labels instead of numbers lets an unlisted minimum select an entry: a stored 0
        // previews as "720p" and marks that line, and only a pick writes 720.
        for (int i = 0; i < 4; i++)
          if (ImGui::Selectable(labels[i], std::strcmp(labels[i], preview) == 0)) s.dynamic_res_min = values[i];
        ImGui::EndCombo();
      }
    }
  }

  fullscreen_row(m, t);
  screen_layout_row(m, t);
  draw_aspect_row(m, t);

  // One filter row at most comes out of this chain: scaling filter first, then texture filtering,
  // then the plain linear switch.
  if (m->scaling_filter_offered) {
    if (cycle_button("Scaling filter", t, "scaling_filter", launcher_model_scaling_filter_label(m)))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->texture_filter_offered) {
    if (cycle_button("Texture filtering", t, "texture_filter", launcher_model_texture_filter_label(m)))
      launcher_model_toggle_texture_filter(m);
  } else {
    linear_filter_row(m, t);
  }
  frame_blend_row(m, t);
  if (m->aa_offered && cycle_button("Antialiasing", t, "antialiasing", launcher_model_aa_label(m)))
    launcher_model_cycle_aa(m);
  if (m->fmv_filter_offered) {
    // With antialiasing offered but off, a fixed grey button stands in for the cycle button. It
    // shows "Nearest" whatever the stored FMV filter is, and that stored choice is not touched. If
    // antialiasing is not offered, the row can be cycled as usual.
    if (m->aa_offered && s.aa == 0) {
      settings_label_row("FMV filtering", t);
      settings_place(150, t);
      ImGui::PushID("fmv_filter");
      ImGui::BeginDisabled();
      ImGui::Button(T("Nearest"), ImVec2(150, 30));
      ImGui::EndDisabled();
      ImGui::PopID();
      tooltip("Antialiasing is off, so video is presented with hard pixels.",
              ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled);
    } else if (cycle_button("FMV filtering", t, "fmv_filter", launcher_model_fmv_filter_label(m))) {
      launcher_model_cycle_fmv_filter(m);
    }
  }
  affine_row(m, t);
  draw_shader_row(m, t, ImGui::GetContentRegionAvail().x);
  if (m->perspective_offered) {
    if (checkbox_row("Perspective textures", t, "##persptex", s.perspective_texturing != 0))
      launcher_model_toggle_perspective_texturing(m);
    // Passing no flags drops the usual hover delay, so this tooltip appears at once.
    tooltip("Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
            "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus "
            "are left alone.",
            ImGuiHoveredFlags_None);
  }
  if (m->screen_kind_offered && cycle_button("Screen model", t, "screen_model", launcher_model_screen_kind_label(m), 220))
    launcher_model_cycle_screen_kind(m);
  if (m->scanlines_offered) {
    if (checkbox_row("Scanlines", t, "##scanlines", s.scanlines != 0)) launcher_model_toggle_scanlines(m);
    tooltip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
            "cleanest when the\nwindow is at least twice the console's line count tall.");
    // Checked after the toggle, so the slider can come or go in the same frame. It starts at 1
    // percent because turning the effect off is the checkbox's job.
    if (s.scanlines) {
      settings_label_row("Scanline strength", t);
      settings_place(150, t);
      ImGui::PushID("scanline_strength");
      ImGui::SetNextItemWidth(150);
      int v = launcher_model_scanline_strength_pct(m);
      if (ImGui::SliderInt("##scanline_strength", &v, 1, 100, "%d%%")) launcher_model_set_scanline_strength_pct(m, v);
      ImGui::PopID();
    }
  }
  // Hidden for renderer index 0. The target row needs interpolation to be on as well.
  if (m->frame_interp_offered && s.renderer_index != 0) {
    if (checkbox_row("Frame interpolation", t, "##fi", s.frame_interp != 0)) launcher_model_toggle_frame_interp(m);
    if (s.frame_interp && cycle_button("Presentation target", t, "interp_fps", launcher_model_interp_fps_label(m)))
      launcher_model_cycle_interp_fps(m);
  }
  if (m->vsync_offered) {
    settings_label_row("VSync", t);
    settings_place(150, t);
    ImGui::SetNextItemWidth(150);
    if (ui_begin_combo("##vsync_mode", launcher_model_vsync_label(m))) {
      // Listed in reading order, not by number: the stored values are 2, 1 and 3. The value goes
      // to the model, not the position in the list.
      static const SettingsChoice kModes[3] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
      for (const SettingsChoice& c : kModes)
        if (ImGui::Selectable(T(c.label), s.vsync == c.value)) launcher_model_set_vsync(m, c.value);
      ImGui::EndCombo();
    }
    tooltip("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest "
            "display latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the "
            "refresh rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not "
            "run the game fast.");
  }
  if (m->skip_fmv_offered && checkbox_row("Skip FMVs", t, "##skipfmv", s.skip_fmv != 0)) launcher_model_toggle_skip_fmv(m);
  if (m->rewind_offered) {
    if (checkbox_row("Rewind", t, "##rewind_enabled", s.rewind_enabled != 0)) launcher_model_toggle_rewind_enabled(m);
    tooltip("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine "
            "snapshots in memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees "
            "that immediately.");
    // Read after the checkbox, so a click there can grey or free the two rows below in the same
    // frame. They stay visible while off, and the tip flags keep their explanations readable.
    bool off = !s.rewind_enabled;
    const ImGuiHoveredFlags tip = ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled;
    if (off) ImGui::BeginDisabled();
    if (cycle_button("Rewind buffer", t, "rewind_depth", launcher_model_rewind_depth_label(m)))
      launcher_model_cycle_rewind_depth(m);
    tooltip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine "
            "state.\nTakes effect on the next launch.",
            tip);
    if (cycle_button("Rewind interval", t, "rewind_interval", launcher_model_rewind_interval_label(m)))
      launcher_model_cycle_rewind_interval(m);
    tooltip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this "
            "is sparser.\nTakes effect on the next launch.",
            tip);
    if (off) ImGui::EndDisabled();
  }
  run_ahead_row(m, t);
  if (m->hdpack_offered) {
    bool on = s.hdpack_enabled != 0;
    if (ImGui::Checkbox(T("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 14);
    // The folder's last component: the text after the last separator that is
    // followed by a character.
    const char* dir = s.hdpack_dir;
    const char* last = dir;
    // Given "packs/hd/", the first slash is followed by "h" and moves the start there, while the
    // final one is followed by the terminator and is ignored, so "hd/" is shown.
    for (const char* c = dir; *c; c++)
      if ((*c == '/' || *c == '\\') && c[1]) last = c + 1;
    char shown[512];
    elide_left(dir[0] ? last : T("(none selected)"), ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ui_text_colored(t.text_dim, shown);
    // The row shows only the folder's last part, so the whole path is kept for the hover text.
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
  }
}

}  // namespace

// Returns the picked value, or current if nothing was picked; it stores nothing, which leaves the
// caller to compare and apply. Labels are translated here, so the tables hold untranslated text.
int settings_combo_row(const char* label, const LauncherTheme& t, const char* id, const SettingsChoice* choices,
                       int count, int current) {
  settings_label_row(label, t);
  settings_place(150, t);
  const char* preview = "";
  // A current value that matches no entry leaves the preview empty. The search covers at most six
  // entries, the size of the largest table above.
  for (int i = 0; i < count && i < 6; i++)
    if (choices[i].value == current) preview = T(choices[i].label);
  int chosen = current;
  ImGui::SetNextItemWidth(150);
  if (ui_begin_combo(id, preview)) {
    for (int i = 0; i < count; i++) {
      ImGui::PushID(i);
      if (ImGui::Selectable(T(choices[i].label), choices[i].value == current)) chosen = choices[i].value;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

// Everything except 1440, 1080 and 1 reads as 720p, including 720 itself and unset or odd values.
const char* display_dynamic_res_label(int value) {
  if (value == 1440) return "1440p";
  if (value == 1080) return "1080p";
  if (value == 1) return "Native";
  return "720p";
}

// A null model gives false, which means the compact layout.
bool display_full_layout(const LauncherModel* m) { return m && any_full_layout_option(m); }

// Wider than display_full_layout: it also counts optional rows that both layouts can show, such as
// aspect, shader and VSync. The plain window scale, fullscreen and linear filter rows depend on no
// offer, so they do not make it true.
bool video_card_grows(const LauncherModel* m) {
  if (!m) return false;
  return any_full_layout_option(m) || (m->aspect_names && m->aspect_count > 0) || m->aspect_mask != 0 ||
         m->shader_offered || m->scaling_filter_offered || m->affine_filter_offered || m->frame_blend_offered ||
         m->vsync_offered || m->run_ahead_offered || m->display_layout_count > 0 || m->integer_scale_offered ||
         m->hdpack_offered;
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& t) {
  // Either a list of names or a non-zero mask is enough to bring up the row.
  if (!((m->aspect_names && m->aspect_count > 0) || m->aspect_mask)) return;
  const char* experimental = T("EXPERIMENTAL");
  float w = 180;
  // The tag's width and the gap of 8 are added before placing, so that button and tag together end
  // at the right edge: a tag 90 wide makes 278. The SameLine call below must use the same gap.
  if (m->aspect_experimental) w += ImGui::CalcTextSize(experimental).x + 8;
  settings_label_row(lm::or_default(m->aspect_label, "Aspect ratio"), t);
  settings_place(w, t);
  // The caption is the current ratio and changes as the user cycles, so a fixed scope keeps it
  // from clashing with another button of the same text.
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(180, 30))) launcher_model_cycle_aspect(m);
  ImGui::PopID();
  if (!lm::empty(m->aspect_tooltip) && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->aspect_tooltip);
  if (m->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(t.warn, experimental);
  }
}

// The model must not be null here: both layouts read its settings straight away, even though
// display_full_layout accepts null.
void draw_display_controls(LauncherModel* m, const LauncherTheme& t) {
  eyebrow_tracked(T("DISPLAY"));
  if (launcher_model_quality_offered(m)) draw_quality(m, t);
  if (display_full_layout(m)) draw_full(m, t);
  else draw_compact(m, t);
}

// Each settings row: its label in text_dim, then the control placed so that a
// control w wide ends at the card's right edge.
void settings_label_row(const char* label, const LauncherTheme& t) {
  // Lowers the text to the baseline of the framed control that follows on the same line.
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, launcher_i18n_text(label));
  // Keeps the cursor on this line; settings_place measures the space left from here, so it has to
  // be called next.
  ImGui::SameLine();
}

void settings_place(float w, const LauncherTheme& t) {
  // With 400 left and a control 150 wide, the cursor moves by 250. With only 160 left and a
  // space_md of 12, it moves by 12 instead of 10: the gap after the label is kept and the control
  // runs 2 past the edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(t.space_md, ImGui::GetContentRegionAvail().x - w));
}
