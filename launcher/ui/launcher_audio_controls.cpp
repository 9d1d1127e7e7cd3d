// The audio card's body (sample rate, volume, output device, high-quality
// sound processor, MSU-1 music, language) and the BIOS file request.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pick.h"

namespace {

// Draws the audio card row by row from the model's settings and starts the BIOS file picker. Each
// frame the widgets read the current settings, and a click goes to a launcher_model function
// instead of writing the setting here, so checkboxes work on local copies. Rows for rate, device,
// sound processor, music and language appear only when the profile or model offers them. Both file
// dialogs answer through a callback that holds the model pointer and ignores a null path.
const char* T(const char* s) { return launcher_i18n_text(s); }

// "-", the value centred in a 74-unit field, "+": 150 units together.
void volume_row(LauncherModel* m, const LauncherTheme& t) {
  // The widths must add up to the 150 units reserved below: 32 + 6 + 74 + 6 + 32.
  settings_label_row("Volume", t);
  settings_place(150, t);
  ImGui::PushID("vol");
  bool minus = ImGui::Button("-", ImVec2(32, 30));
  ImGui::SameLine(0, 6);
  char value[16];
  std::snprintf(value, sizeof value, "%d%s", (int)m->settings.volume, "%");
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 ts = ImGui::CalcTextSize(value);
  ImVec2 tp(p.x + (74 - ts.x) / 2, p.y + (30 - ts.y) / 2);
  ImGui::GetWindowDrawList()->AddText(tp, ImGui::GetColorU32(ImGuiCol_Text), value);
  // Text put straight on the draw list takes no room in the layout, so this reserves the field,
  // and the log call after it reports the text that Dear ImGui does not know as an item.
  ImGui::Dummy(ImVec2(74, 30));
  ui_log_item(value, tp, ImVec2(tp.x + ts.x, tp.y + ts.y));
  ImGui::SameLine(0, 6);
  bool plus = ImGui::Button("+", ImVec2(32, 30));
  ImGui::PopID();
  if (plus) launcher_model_volume_delta(m, 5);
  else if (minus) launcher_model_volume_delta(m, -5);
}

void msu1_rows(LauncherModel* m, const LauncherTheme& t) {
  bool on = m->settings.msu1_enabled != 0;
  if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  if (!lm::empty(m->msu1_note)) {
    ImGui::SameLine(0, 6);
    ui_text_colored(t.accent, "(?)");
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
      ImGui::TextUnformatted(m->msu1_note);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 14);
  float avail = ImGui::GetContentRegionAvail().x;
  char shown[512];
  // The path gets what the 78-unit button and the gap leave, but at least 50 units: with 300
  // available and a gap of 8 that is 214. It is cut on the left, so the end of the path stays
  // readable.
  elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : T("(not set)"), std::max(50.0f, avail - 78 - t.space_sm),
             shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, shown);
  ImGui::SameLine();
  settings_place(78, t);
  ImGui::PushID("msu1_dir");
  if (ImGui::Button(T("Browse"), ImVec2(78, 30)))
    ui_pick_folder(m, T("Select MSU-1 music folder"), [m](const char* path) {
      if (path) launcher_model_set_msu1_dir(m, path);
    });
  ImGui::PopID();
}

}  // namespace

void draw_audio_controls(LauncherModel* m, const LauncherTheme& t) {
  eyebrow_tracked(T("AUDIO"));
  // Without a profile the row is shown; only a profile with a fixed rate hides it.
  if (!(m->profile && m->profile->fixed_audio_rate)) {
    settings_label_row("Sample rate", t);
    settings_place(150, t);
    ImGui::PushID("sample_rate");
    if (ImGui::Button(launcher_model_freq_label(m), ImVec2(150, 30))) launcher_model_cycle_freq(m);
    ImGui::PopID();
  }
  volume_row(m, t);
  if (m->audio_device_count > 0 && m->audio_device_names) {
    ImGui::AlignTextToFramePadding();
    ui_text_colored(t.text_dim, T("Output device"));
    ImGui::SameLine(0, t.space_md);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ui_begin_combo("##audiodev", launcher_model_audio_device_label(m))) {
      // An empty stored name stands for the system default, and choosing it passes null to the
      // setter.
      if (ImGui::Selectable(T("(system default)"), m->settings.audio_device[0] == 0))
        launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; i++) {
        const char* name = m->audio_device_names[i];
        if (lm::empty(name)) continue;
        // Two devices may share a name, so the index keeps their widget ids apart. The selection
        // is matched by name, which marks both.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
          launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->spu_hq_offered) {
    settings_label_row("High-quality SPU", t);
    settings_place(ImGui::GetFrameHeight(), t);
    bool on = m->settings.spu_hq != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
  }
  if (m->msu1_offered) msu1_rows(m, t);
  if (m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked(T("LOCALIZATION"));
    settings_label_row("Language", t);
    settings_place(150, t);
    ImGui::PushID("language");
    if (ImGui::Button(launcher_model_language_label(m), ImVec2(150, 30))) launcher_model_cycle_language(m);
    ImGui::PopID();
  }
}

// The model's own patterns replace the default pair when it has some, with null entries skipped.
// The dialog starts from the current BIOS path if one is set, and a chosen file goes to the model
// as a request. A null model falls back to the default patterns here.
void request_bios_picker(LauncherModel* m, const char* title, bool in_setup_wizard) {
  PickRequest r;
  r.kind = PICK_OPEN_FILE;
  r.title = lm::or_default(title, "Select BIOS file");
  if (m && m->bios_pattern_count > 0 && m->bios_patterns) {
    for (int i = 0; i < m->bios_pattern_count; i++)
      if (m->bios_patterns[i]) r.patterns.emplace_back(m->bios_patterns[i]);
    r.filter_label = m->bios_filter_label ? m->bios_filter_label : "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_label = "BIOS image (.bin .rom)";
  }
  if (m && m->settings.bios_path[0]) r.start_path = m->settings.bios_path;
  r.in_setup_wizard = in_setup_wizard;
  r.on_done = [m](const char* path) {
    if (path && m) launcher_model_request_bios_path(m, path);
  };
  ui_pick(m, std::move(r));
}
