// draw_controller_config_view: the launcher's "Controller" page for the player
// being configured — a column of bordered cards that size themselves to their
// contents: source and gamepad profile, controller pak, mouse, motion sensor,
// 3D camera keys, bindings with capture, light gun and shortcuts. The view
// changes nothing itself: every edit calls a model or binding operation, and
// the key and pad capture runs in the launcher frame; the view arms captures
// and shows their state.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_console_binds.h"
#include "launcher/binds/launcher_snes_pads.h"
#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"

namespace {

// Redraws the controller page from the model on each frame. draw_controller_config_view clamps the
// player index once and hands it to the cards; a card whose feature is not offered returns before
// drawing. The bindings card holds one of three grids, chosen by the profile tag and the input
// source. A click in a grid arms a capture, and later frames read the model's capture fields to
// mark the waiting cell. Statics hold what must outlive a frame: rename texts, note deadlines and
// the Auto Map All position, which bindings_card advances, so the sequence moves on only while
// that card is drawn.
const char* T(const char* s) { return launcher_i18n_text(s); }

// The three rename dialogs (SNES, N64, PlayStation) and their texts.
bool s_snes_rename_open = false, s_n64_rename_open = false, s_rename_open = false;
// All three must stay 64 bytes long: profile_buttons fills whichever one it picks with a literal
// limit of 64.
char s_snes_rename_buf[64], s_n64_rename_buf[64], s_rename_buf[64];
// "Input Profile Saved!" shows while ImGui's time is below these.
double s_n64_saved_until = 0, s_profile_saved_until = 0, s_kb_profile_saved_until = 0;
// The Auto Map All sequence: the next cell, and the player it runs for (-1 idle).
int s_automap_i = -1, s_automap_player = -1;
// The input armed last, kept for the prompt because s_automap_i has already moved to the next cell
// by then; -1 when nothing was armed.
int s_automap_armed_input = -1;
// Upper end of the deadzone slider as last drawn; source_card sets it and
// launcher_controls_deadzone_slider_max reports it.
int s_deadzone_max = 50;

// Indexed by camera action, the same index that camera_labels, kPadDefaults and
// camera_capture_index use, so the order must stay in step with them.
const char* const kActionLabels[LAUNCHER_CAMERA_ACTIONS] = {
    "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
    "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text for the third column of the camera table; "-" stands where an action has no gamepad
// default. Changing an entry changes no binding.
const char* const kPadDefaults[LAUNCHER_CAMERA_ACTIONS] = {"Right stick up",
                                                           "Right stick down",
                                                           "Right stick left",
                                                           "Right stick right",
                                                           "-",
                                                           "-",
                                                           "-",
                                                           "-",
                                                           "-",
                                                           "-",
                                                           "-",
                                                           "-"};

// A missing profile or tag matches nothing, so callers fall through to their general branch.
bool tag_is(const LauncherModel* m, const char* tag) {
  return m->profile && m->profile->tag && std::strcmp(m->profile->tag, tag) == 0;
}

// Keeps the index usable for the per-player arrays: -1 becomes 0, and anything past the end
// becomes the last player.
int player_of(const LauncherModel* m) {
  int p = m->config_player;
  return p < 0 ? 0 : (p >= RECOMP_LAUNCHER_MAX_PLAYERS ? RECOMP_LAUNCHER_MAX_PLAYERS - 1 : p);
}

// Source 2 is a gamepad. This asks whether a pad is chosen, not whether it is connected;
// player_pad looks for the connected one.
bool has_pad(const LauncherModel* m, int p) { return m->settings.source[p] == 2 && m->settings.guid[p][0]; }

// Prefers the profile's own button name; without a profile, or for an index outside its list, the
// launcher's general name is used.
const char* input_name(const LauncherModel* m, int i) {
  if (m->profile && m->profile->buttons && i >= 0 && i < m->profile->button_count) return m->profile->buttons[i].name;
  return launcher_button_name(i);
}

// The instance id of the player's pad (the one assigned, else the connected
// pad with the player's GUID); 0 when none is connected.
uint32_t player_pad(const LauncherModel* m, int p) {
  // An assigned id wins and is returned without a look at the pad list; the GUID search is the
  // fallback.
  if (m->pad_ids[p] != 0) return (uint32_t)m->pad_ids[p];
  if (m->settings.source[p] == 2 && m->settings.guid[p][0])
    for (int i = 0; i < g_pad_count; i++)
      if (std::strcmp(g_pads[i].guid, m->settings.guid[p]) == 0) return g_pads[i].instance_id;
  return 0;
}

// No connected pad counts as at rest, so a wait for release cannot hang on a pad that is gone.
bool pad_at_rest(const LauncherModel* m, int p) {
  uint32_t pad = player_pad(m, p);
  return pad == 0 || launcher_input_gamepad_at_rest(pad);
}

// The result of BeginChild is ignored on purpose: ImGui wants EndChild in either case, so each
// card_begin needs its card_end.
void card_begin(const char* id) {
  ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
}

void card_end(const LauncherTheme& t) {
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, t.space_sm));
}

// The colour is pushed and popped under the same flag, which keeps ImGui's style stack balanced
// whether or not the button is pressed.
bool accent_button(bool accent, const LauncherTheme& t, const char* label, ImVec2 size) {
  if (accent) ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.accent));
  bool pressed = ImGui::Button(label, size);
  if (accent) ImGui::PopStyleColor();
  return pressed;
}

// Measures as ImGui's own button does: the text without a "##" suffix, plus the frame padding on
// both sides. profile_buttons relies on this to place its row before drawing it.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// ---- 1. Source and gamepad profile ----

void rename_dialog(LauncherModel* m, int p, const char* title, const char* prompt, const char* input_id, bool* open,
                   char* buf, size_t cap, void (*rename)(LauncherModel*, int, const char*)) {
  // The flag is a one-time request: it is used up here, and from then on ImGui keeps the popup
  // open. OpenPopup and BeginPopupModal must see the same ID scope, so both stay in this function.
  if (*open) {
    ImGui::OpenPopup(title);
    *open = false;
  }
  ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // The title is also the popup's ID, so it has to be the same string that was passed to
  // OpenPopup.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  ui_text(T(prompt));
  ImGui::SetNextItemWidth(320);
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  bool enter = ImGui::InputText(input_id, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  ImGui::BeginDisabled(buf[0] == 0);
  bool ok = ImGui::Button(T("OK"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter does not go through the disabled OK button, so the empty name is refused here once more.
  if ((ok || enter) && buf[0]) {
    // The launcher_binds operations count players from 1, while the launcher_model ones and the
    // arrays count from 0; hence p + 1 here and in the other binds calls.
    rename(m, p + 1, buf);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// One button of the profile row. The action is 0 to save, 1 to rename and 2 to delete; a null
// tooltip shows none.
struct ProfileButton {
  const char* label;
  const char* tooltip;
  int action;
};

// Builds the button list for the current system, places it to the right of the source combo, and
// acts on a press. A rename just fills a buffer and raises a flag; rename_dialog takes over from
// there.
void profile_buttons(LauncherModel* m, const LauncherTheme& t, int p, float right) {
  ProfileButton buttons[3];
  int n = 0;
  const char* save_tip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
  if (tag_is(m, "snes")) {
    buttons[n++] = {"Save Profile", save_tip, 0};
    buttons[n++] = {"Rename", nullptr, 1};
    buttons[n++] = {"Delete Profile", "Forget this controller's saved profile. The mapping in use is not changed.", 2};
  } else if (tag_is(m, "n64")) {
    buttons[n++] = {"Save Profile", save_tip, 0};
    buttons[n++] = {"Rename Gamepad", nullptr, 1};
    buttons[n++] = {"Delete Gamepad", "Forget this controller's saved mapping, name and deadzone.", 2};
  } else if (tag_is(m, "zor")) {
    buttons[n++] = {"Rename Gamepad", nullptr, 1};
    buttons[n++] = {"Delete Gamepad", "Forget this controller's saved mapping, name and deadzone.", 2};
  }
  // Leaves before SameLine, so a system without these buttons keeps its normal line break after
  // the combo.
  if (n == 0) return;
  float gap = ImGui::GetStyle().ItemSpacing.x;
  float before = 0;
  // Width of all buttons but the last, gaps included; it turns the wanted position of the last
  // button into the start of the row.
  for (int i = 0; i < n - 1; i++) before += button_width(T(buttons[i].label)) + gap;
  ImGui::SameLine();
  float x = ImGui::GetCursorPosX();
  // The right-most button starts 130 before the right edge when there is room.
  float last_x = std::max(x + before, right - 130);
  // With x 300, before 220 and right 900 the last button starts at 770 and the row at 550. With
  // right 600 the last one moves to 520 and the row starts at 300, straight after the combo.
  ImGui::SetCursorPosX(last_x - before);
  bool enabled = has_pad(m, p);
  ImGui::BeginDisabled(!enabled);
  for (int i = 0; i < n; i++) {
    if (i) ImGui::SameLine();
    const ProfileButton& b = buttons[i];
    bool pressed = ImGui::Button(T(b.label));
    if (enabled && b.tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T(b.tooltip));
    if (!pressed) continue;
    bool snes = tag_is(m, "snes"), n64 = tag_is(m, "n64");
    if (b.action == 0) {
      if (snes) launcher_binds_save_snes_gamepad(m, p + 1);
      else if (n64) {
        launcher_binds_save_n64_gamepad(m, p + 1);
        // The note stays for two and a half seconds of ImGui time.
        s_n64_saved_until = ImGui::GetTime() + 2.5;
      }
    } else if (b.action == 1) {
      char* buf = snes ? s_snes_rename_buf : (n64 ? s_n64_rename_buf : s_rename_buf);
      // The dialog opens with the current name already in the field, ready to edit.
      lm::copy(buf, 64, m->pad_names[p]);
      (snes ? s_snes_rename_open : (n64 ? s_n64_rename_open : s_rename_open)) = true;
    } else {
      if (snes) launcher_binds_delete_snes_gamepad(m, p + 1);
      else if (n64) launcher_binds_delete_n64_gamepad(m, p + 1);
      else launcher_binds_delete_zor_gamepad(m, p + 1);
    }
  }
  ImGui::EndDisabled();
  if (tag_is(m, "n64") && ImGui::GetTime() < s_n64_saved_until) ui_text_colored(t.link, T("Input Profile Saved!"));
}

void source_card(LauncherModel* m, const LauncherTheme& t, int p) {
  card_begin("cfg_src");
  char heading[64];
  std::snprintf(heading, sizeof heading, "%s %d", T("CONTROLLER - PLAYER"), p + 1);
  ui_text_colored(t.link, heading);
  // The right edge is measured at the start of a line, while the cursor is still at the left, and
  // passed on for placing the profile buttons.
  float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, T("Input source"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  const char* preview = launcher_model_player_src_label(m, p);
  // The position is noted before the combo moves the cursor, so the logged rectangle matches the
  // 200-wide box in which the preview is drawn.
  ImVec2 at = ImGui::GetCursorScreenPos();
  bool open = ui_begin_combo("##csrc", preview);
  ui_log_item(preview, at, ImVec2(at.x + 200, at.y + ImGui::GetFrameHeight()));
  if (open) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  profile_buttons(m, t, p, right);
  // The three dialogs are called on each frame, open or not. Each one has its own flag and buffer,
  // so a press in profile_buttons reaches just the dialog of its system.
  rename_dialog(m, p, "Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                &s_snes_rename_open, s_snes_rename_buf, sizeof s_snes_rename_buf, launcher_binds_rename_snes_gamepad);
  // The "##n64" part is not shown but makes the ID differ from the PlayStation dialog, which has
  // the same visible title.
  rename_dialog(m, p, "Rename Gamepad##n64", "Display name for this gamepad:", "##n64_rename_pad", &s_n64_rename_open,
                s_n64_rename_buf, sizeof s_n64_rename_buf, launcher_binds_rename_n64_gamepad);
  rename_dialog(m, p, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad", &s_rename_open, s_rename_buf,
                sizeof s_rename_buf, launcher_binds_rename_zor_gamepad);

  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, T("Deadzone"));
  ImGui::SameLine();
  int dz = m->settings.deadzone[p];
  // The slider ends at 50 unless the stored value is higher: 35 gives 0 to 50, 60 gives 0 to 100.
  // Once the value is down to 50 or less, the next frame uses the short range again.
  s_deadzone_max = dz <= 50 ? 50 : 100;
  ImGui::SetNextItemWidth(240);
  if (ImGui::SliderInt("##dz", &dz, 0, s_deadzone_max, "%d%%", ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_deadzone(m, p, dz);
  card_end(t);
}

// ---- 2. to 5. Pak, mouse, motion, camera ----

void pak_card(LauncherModel* m, const LauncherTheme& t, int p) {
  // p counts from 0, so with two pak ports players 0 and 1 get the card and player 2 does not.
  if (p >= launcher_model_pak_ports(m)) return;
  card_begin("cfg_pak");
  eyebrow_tracked(T("CONTROLLER PAK"));
  pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
  if (launcher_model_tpak_enabled(m, p)) {
    ImGui::Dummy(ImVec2(0, 8));
    pak_body_transfer(m, t, p);
  }
  card_end(t);
}

void mouse_card(LauncherModel* m, const LauncherTheme& t, int p) {
  // Shown while this player's source is 1, the mouse. The sensitivity, invert and click settings
  // have no player index, so they are shared by whichever player uses the mouse.
  if (!m->mouse_source_offered || m->settings.source[p] != 1) return;
  card_begin("cfg_mouse");
  eyebrow_tracked(T("MOUSE"));
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, T("Sensitivity"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  float sens = m->settings.mouse_sensitivity;
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  // The checkboxes flip these local copies, which are then dropped; the toggle operations change
  // the model, and the next frame reads it again.
  bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(T("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (ImGui::Checkbox(T("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
  static const char* const kClicks[3] = {"Left click", "Right click", "Middle click"};
  // Without a profile the list offers 12 inputs.
  int inputs = m->profile ? m->profile->button_count : 12;
  for (int k = 0; k < 3; k++) {
    ImGui::PushID(k);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(t.text_dim, T(kClicks[k]));
    ImGui::SameLine(120);
    ImGui::SetNextItemWidth(200);
    int bind = m->settings.mouse_binds[k];
    // A stored bind that is negative or beyond this profile's inputs is shown as "None" and never
    // reaches input_name.
    const char* preview = (bind >= 0 && bind < inputs) ? input_name(m, bind) : T("None");
    if (ui_begin_combo("##mbtn", preview)) {
      if (ImGui::Selectable(T("None"), bind < 0)) launcher_model_set_mouse_bind(m, k, -1);
      for (int i = 0; i < inputs; i++) {
        ImGui::PushID(i);
        if (ImGui::Selectable(input_name(m, i), bind == i)) launcher_model_set_mouse_bind(m, k, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  card_end(t);
}

void motion_card(LauncherModel* m, const LauncherTheme& t, int p) {
  // Motion settings exist once and belong to the first player, so the rest of the card reads index
  // 0 directly.
  if (p != 0 || !m->gyro_offered) return;
  card_begin("cfg_motion");
  eyebrow_tracked(T("MOTION"));
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, T("Gyro sensitivity"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  float gs = m->settings.gyro_sensitivity;
  if (ImGui::SliderFloat("##gyrosens", &gs, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, gs);

  // Takes the first listed pad that matches either the assigned id or the chosen GUID. The id
  // counts just when it is not 0, since 0 means that none is assigned.
  const LauncherPadInfo* pad = nullptr;
  if (m->settings.source[0] == 2)
    for (int i = 0; i < g_pad_count && !pad; i++) {
      bool by_id = m->pad_ids[0] != 0 && (int32_t)g_pads[i].instance_id == m->pad_ids[0];
      bool by_guid =
          m->settings.guid[0][0] && g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, m->settings.guid[0]) == 0;
      if (by_id || by_guid) pad = &g_pads[i];
    }
  bool sensor = pad && pad->has_gyro;
  // Without a sensor the rate is 0, which puts the needle in the centre and leaves out the bar.
  float r = sensor ? pad->gyro_rate : 0.0f;
  ui_text(!pad ? T("No gyro controller detected") : (sensor ? pad->name : T("Selected controller has no gyro sensor")));
  // The sign is reversed: at sensitivity 1.0 a rate of +2 rad/s gives -256, and the limit of 1536
  // is reached at 12 rad/s. A higher sensitivity reaches it sooner.
  float o = std::clamp(-128.0f * r * m->settings.gyro_sensitivity, -1536.0f, 1536.0f);

  float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
  ImVec2 a = ImGui::GetCursorScreenPos();
  // Draw list shapes take no room in the layout, so this invisible item reserves the meter's area.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(w, h));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 z(a.x + w, a.y + h);
  dl->AddRectFilled(a, z, theme_u32(t.frame), t.radius_sm);
  dl->AddRect(a, z, theme_u32(t.border), t.radius_sm);
  float c = a.x + w / 2;
  dl->AddLine(ImVec2(c, a.y + 7), ImVec2(c, z.y - 7), theme_u32(t.text_dim), 2);
  // The marks are fractions of the whole width, measured from the centre. Half the width stands
  // for 1536, so 0.2 is about 614 and 0.4 about 1229.
  for (float f : {-0.4f, -0.2f, 0.2f, 0.4f})
    dl->AddLine(ImVec2(c + f * w, a.y + 7), ImVec2(c + f * w, z.y - 7), theme_u32(t.border), 1);
  // With a width of 360, an output of -256 puts the needle 30 pixels left of the centre.
  float at = c + 0.5f * w * o / 1536.0f;
  // The bar runs from the centre to the needle on either side; min and max keep its left corner
  // first when the output is negative.
  if (o != 0)
    dl->AddRectFilled(ImVec2(std::min(c, at), a.y + 9), ImVec2(std::max(c, at), z.y - 9), theme_u32(t.accent), 3);
  dl->AddLine(ImVec2(at, a.y + 3), ImVec2(at, z.y - 3), theme_u32(sensor ? t.good : t.warn), 3);

  char line[96];
  // The translated text is the format itself, so a translation must keep both float conversions in
  // this order.
  std::snprintf(line, sizeof line, T("Output %+.0f / 1536   Sensor %+.2f rad/s"), o, r);
  ui_text(line);
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text_dim));
  ImGui::TextWrapped("%s", T("A compatible controller motion sensor is used automatically. Mouse drag remains "
                             "available as a fallback."));
  ImGui::PopStyleColor();
  card_end(t);
}

// True as soon as one feature is both enabled and marked as having camera controls. A provider
// without the two callbacks offers none, and an entry that cannot be read is skipped.
bool camera_offered(const LauncherModel* m) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!mp || !mp->feature_count || !mp->feature_get) return false;
  int n = mp->feature_count(mp->ctx);
  for (int i = 0; i < n; i++) {
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (mp->feature_get(mp->ctx, i, &f) && f.enabled && f.camera_controls) return true;
  }
  return false;
}

void camera_card(LauncherModel* m, const LauncherTheme& t, int p) {
  if (p != 0 || !camera_offered(m)) return;
  // Runs before the table below reads camera_labels.
  launcher_binds_refresh_camera(m);
  card_begin("cfg_camera");
  eyebrow_tracked(T("3D CAMERA"));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text_dim));
  ImGui::TextWrapped("%s", T("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                             "keyboard actions use the numpad."));
  ImGui::PopStyleColor();
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(T("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < LAUNCHER_CAMERA_ACTIONS; i++) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ui_text(T(kActionLabels[i]));
      ImGui::TableNextColumn();
      bool capturing = m->camera_capture_active && m->camera_capture_index == i;
      const char* label = capturing ? T("[ press a key... ]") : m->camera_labels[i];
      // A width of -FLT_MIN stretches the button to the right edge of its column.
      if (accent_button(capturing, t, label[0] ? label : T("(unbound)"), ImVec2(-FLT_MIN, 0)))
        launcher_model_begin_camera_capture(m, i);
      ImGui::TableNextColumn();
      ui_text_colored(t.text_dim, T(kPadDefaults[i]));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(T("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (m->camera_capture_active) ui_text_colored(t.warn, T("Listening... (Esc cancels, Backspace unbinds)"));
  card_end(t);
}

// ---- 7. and 8. The PlayStation grids ----

const char* map_all_suffix(const LauncherModel* m) { return m->map_all_active ? " \xE2\x80\x94 Map All" : ""; }

// Room for the longest of the 24 input names plus 20 pixels, but at least 90: a widest name of 60
// gives 90, one of 85 gives 105. Both PlayStation grids use it, so their name columns line up.
float zor_label_width(const LauncherModel* m) {
  float widest = 0;
  for (int i = 0; i < 24; i++) widest = std::max(widest, ImGui::CalcTextSize(input_name(m, i)).x);
  return std::max(90.0f, widest + 20);
}

// Arms a pad capture; when the pad is still held it first waits for rest.
void arm_pad(LauncherModel* m, int p, int input, bool map_all) {
  // Flags of an earlier run are cleared before the new capture starts; otherwise a click on a
  // single cell would carry on an old Map All.
  m->map_all_active = false;
  m->map_all_wait_rest = false;
  if (map_all) launcher_model_begin_map_all(m);
  else launcher_model_begin_pad_capture(m, input);
  // Waits only if a capture was really armed. Without the wait, a button that is still held could
  // be taken as the new binding.
  if (m->capture_active && !pad_at_rest(m, p)) m->map_all_wait_rest = true;
}

void cell_name(const LauncherTheme& t, const char* name, float x0, float L) {
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, name);
  ImGui::SameLine();
  // Moves the cursor to the end of the name column, or leaves it after the name when the name is
  // longer, so a control never covers the text.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x0 + L));
}

void saved_note(const LauncherTheme& t, double until) {
  if (ImGui::GetTime() < until) {
    ImGui::SameLine();
    ui_text_colored(t.link, T("Input Profile Saved!"));
  }
}

// "Input Profile Saved!" while it shows, then "Save Profile" at the row's right
// end; a press saves player p's profile through save and shows the note.
void save_profile_button(LauncherModel* m, const LauncherTheme& t, int p, double* saved_until,
                         void (*save)(LauncherModel*, int)) {
  saved_note(t, *saved_until);
  float right = ImGui::GetWindowContentRegionMax().x;
  // The button is 120 wide and ends at the right edge; in a narrow window it follows the previous
  // item instead of sliding over it.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - 120));
  if (ImGui::Button(T("Save Profile"), ImVec2(120, 0))) {
    save(m, p + 1);
    *saved_until = ImGui::GetTime() + 2.5;
  }
}

void zor_pad_grid(LauncherModel* m, const LauncherTheme& t, int p) {
  char heading[64];
  std::snprintf(heading, sizeof heading, T("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
  ui_text_colored(t.link, heading);
  float L = zor_label_width(m);
  // Shortcut captures use the same capture_index, so they are left out here; otherwise capturing
  // shortcut 3 would also light up input 3.
  bool pad_capture = m->capture_active && m->capture_pad && !m->assist_capture;
  if (ImGui::BeginTable("zor_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < 3; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 140 + L + 16);
    for (int r = 0; r < 8; r++) {
      ImGui::TableNextRow();
      for (int c = 0; c < 3; c++) {
        ImGui::TableNextColumn();
        // The order table is stored column by column with eight entries each, while ImGui fills
        // the table row by row: row 2 of column 1 is entry 10.
        int input = kZorGamepadBindOrder[c * 8 + r];
        ImGui::PushID(input);
        cell_name(t, input_name(m, input), ImGui::GetCursorPosX(), L);
        bool capturing = pad_capture && m->capture_index == input;
        // While the pad is still held the cell asks for a release; the request for a press comes
        // after that.
        const char* label = capturing ? (m->map_all_wait_rest ? T("[ release button... ]") : T("[ press a button... ]"))
                                      : (m->pad_labels[p][input][0] ? m->pad_labels[p][input] : T("(unbound)"));
        if (accent_button(capturing, t, label, ImVec2(140, 0))) arm_pad(m, p, input, false);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  // The input number 0 is not used when mapping all.
  if (ImGui::Button(T("Map All Bindings"))) arm_pad(m, p, 0, true);
  ImGui::SameLine();
  if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
  save_profile_button(m, t, p, &s_profile_saved_until, launcher_binds_save_zor_gamepad);
  if (pad_capture) {
    char prompt[192];
    if (m->map_all_wait_rest)
      std::snprintf(prompt, sizeof prompt, T("Release Button (Esc cancels, Backspace unbinds)%s"), map_all_suffix(m));
    else
      std::snprintf(prompt, sizeof prompt, T("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                    m->capture_index < 24 ? input_name(m, m->capture_index) : "?", map_all_suffix(m));
    ui_text_colored(t.warn, prompt);
  }
}

// Unbound labels come as an empty string or as the untranslated "(unbound)", so the comparison
// must not use the translated text.
bool label_bound(const char* label) { return label[0] && std::strcmp(label, "(unbound)") != 0; }

void zor_key_grid(LauncherModel* m, const LauncherTheme& t, int p) {
  char heading[64];
  std::snprintf(heading, sizeof heading, T("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
  ui_text_colored(t.link, heading);
  ImGui::SameLine();
  ui_text_colored(t.text_dim, T("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  float L = zor_label_width(m);
  // Three columns of two 112-pixel keys are wider than the card at the
  // launcher's default width: the keys give up width (down to 72) rather than
  // the third column being cut off at the card's edge.
  const float pad = ImGui::GetStyle().CellPadding.x * 2;
  // With a padding of 8 and a name column of 100, a card 900 wide gives (300 - 130) / 2 = 85 per
  // key. At 1200 the result of 135 is cut to 112, and at 600 the result of 35 is raised to 72.
  const float key_w =
      std::clamp(std::floor((ImGui::GetContentRegionAvail().x / 3 - pad - L - 6 - 16) / 2), 72.0f, 112.0f);
  bool key_capture = m->capture_active && !m->capture_pad && !m->assist_capture;
  if (ImGui::BeginTable("zor_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // The column width adds up the same parts that key_w was worked out from, apart from the cell
    // padding, which ImGui adds itself; change the two together.
    for (int c = 0; c < 3; c++)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 2 * key_w + L + 6 + 16);
    for (int r = 0; r < 8; r++) {
      ImGui::TableNextRow();
      for (int c = 0; c < 3; c++) {
        ImGui::TableNextColumn();
        int input = kZorGamepadBindOrder[c * 8 + r];
        ImGui::PushID(input);
        cell_name(t, input_name(m, input), ImGui::GetCursorPosX(), L);
        for (int col = 0; col < 2; col++) {
          if (col) ImGui::SameLine(0, 6);
          ImGui::PushID(col);
          const char* label = col ? m->alt_key_labels[p][input] : m->key_labels[p][input];
          bool bound = label_bound(label);
          // Counts this label over both slots of all 24 inputs, the cell itself included, so 1
          // means unique and 2 or more is a double binding. Unbound cells are not counted, or they
          // would all match one another.
          int uses = 0;
          for (int i = 0; bound && i < 24; i++)
            uses += !std::strcmp(m->key_labels[p][i], label) + !std::strcmp(m->alt_key_labels[p][i], label);
          bool capturing = key_capture && m->capture_index == input && m->capture_slot == col;
          // An empty alternate slot is normal and gets a dim "-"; an empty primary slot says so in
          // words.
          const char* text = capturing ? T("[ press... ]") : (!bound ? (col ? "-" : T("(unbound)")) : label);
          bool dim = !capturing && col && !bound;
          bool warn = !capturing && bound && uses >= 2;
          // At most one colour is pushed, with capture before warning before dim, and the pop
          // below tests the same condition.
          if (capturing || dim || warn)
            ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(capturing ? t.accent : (warn ? t.warn : t.text_dim)));
          if (ImGui::Button(text, ImVec2(key_w, 0))) {
            // A click on one key ends a running Map All, so the capture stops after this cell.
            m->map_all_active = false;
            launcher_model_begin_capture_slot(m, input, col);
          }
          if (capturing || dim || warn) ImGui::PopStyleColor();
          // Clearing is held back during a capture, when a mouse button may itself be the input
          // being bound.
          if (bound && !m->capture_active && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            launcher_binds_set_button_slot(m, p + 1, input, col, 0);
          if (bound && ImGui::IsItemHovered()) {
            const char* which = col ? "Alternate" : "Primary";
            if (uses >= 2) {
              std::string others;
              for (int i = 0; i < 24; i++) {
                // Skips the hovered slot itself. The check after it leaves out the other slot of
                // the same input, so the list names other inputs, each of them once.
                bool same = (!std::strcmp(m->key_labels[p][i], label) && !(i == input && col == 0)) ||
                            (!std::strcmp(m->alt_key_labels[p][i], label) && !(i == input && col == 1));
                if (!same || i == input) continue;
                if (!others.empty()) others += ", ";
                others += input_name(m, i);
              }
              // Keeps the tooltip short when one key is bound to many inputs.
              if (others.size() > 159) others.resize(159);
              ImGui::SetTooltip(T("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click "
                                  "to clear"),
                                which, label, others.c_str());
            } else {
              ImGui::SetTooltip(T("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                                label);
            }
          }
          ImGui::PopID();
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  // Keyboard mapping starts directly, without the wait for a pad at rest that arm_pad adds.
  if (ImGui::Button(T("Map All Bindings"))) {
    m->map_all_active = false;
    launcher_model_begin_map_all(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
  save_profile_button(m, t, p, &s_kb_profile_saved_until, launcher_binds_save_zor_keyboard);
  if (key_capture) {
    char prompt[192];
    std::snprintf(prompt, sizeof prompt, T("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                  m->capture_slot == 1 ? T("an alternate key / mouse button") : T("a key"),
                  m->capture_index < 24 ? input_name(m, m->capture_index) : "?", map_all_suffix(m));
    ui_text_colored(t.warn, prompt);
  }
}

// ---- 9. Other profiles ----

const char* settings_key_name(int code) {
  // Codes outside SDL's scancode range, 0 among them, and codes for which SDL has no name all read
  // as "(unbound)".
  const char* name = code >= 1 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName((SDL_Scancode)code) : "";
  return (name && *name) ? name : T("(unbound)");
}

// Resets the sequence alone. A capture that is already armed stays armed, so a caller that wants
// it gone must cancel it as well.
void stop_automap() {
  s_automap_i = -1;
  s_automap_player = -1;
  s_automap_armed_input = -1;
}

void bindings_card(LauncherModel* m, const LauncherTheme& t, int p) {
  // Comes first because the cells below read the labels in the model.
  launcher_binds_refresh(m);
  bool in_settings = m->binds_in_settings;
  // Bindings kept in the settings have one key per input; otherwise the profile says how many key
  // columns there are, with at least one.
  int K = in_settings ? 1 : std::max(1, m->profile ? m->profile->key_columns : 1);
  bool shows_pad = in_settings || (m->profile && m->profile->pad_binds_shown);
  // Pad cells need both a set-up that shows pad bindings and a gamepad as this player's source; in
  // all other cases the cells are for keys.
  bool pad_cells = shows_pad && m->settings.source[p] == 2;
  char heading[64];
  std::snprintf(heading, sizeof heading, T(shows_pad ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                p + 1);
  ui_text_colored(t.link, heading);

  int n = launcher_model_active_button_count(m, p);
  float widest = 0;
  for (int i = 0; i < n; i++) widest = std::max(widest, ImGui::CalcTextSize(input_name(m, i)).x);
  float L = std::max(70.0f, widest + 20);
  float bw = K == 1 ? 160.0f : 118.0f;
  // With one key the column is L + 176 wide; with two it is L + 258, for two keys of 118, the gap
  // of 6 and the margin of 16.
  float col_w = (K >= 2 ? L + 118 + 6 : L) + bw + 16;

  // The cells in table order: the profile's grid when it covers every input.
  int order[RECOMP_LAUNCHER_BIND_INPUTS];
  int columns = 0;
  const LauncherSystemProfile* prof = m->profile;
  if (prof && prof->grid && prof->grid_columns > 0 && prof->grid_rows > 0 &&
      prof->grid_columns * prof->grid_rows == n) {
    columns = prof->grid_columns;
    // The grid is stored column by column and order is filled row by row. With 3 columns and 4
    // rows, cell 5 is row 1, column 2, which is entry 1 + 2 * 4 = 9.
    for (int i = 0; i < n; i++) order[i] = prof->grid[i / columns + (i % columns) * prof->grid_rows];
  } else {
    // As many columns as fit, from 1 to 4: a width of 900 and columns of 246 give 3.
    columns = std::clamp((int)(ImGui::GetContentRegionAvail().x / col_w), 1, 4);
    for (int i = 0; i < n; i++) order[i] = i;
  }

  bool key_capture = m->capture_active && !m->capture_pad && !m->assist_capture;
  bool pad_capture = m->capture_active && m->capture_pad && !m->assist_capture;
  if (n > 0 && ImGui::BeginTable("cfg_bind_table", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < columns; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
    for (int cell = 0; cell < n; cell++) {
      if (cell % columns == 0) ImGui::TableNextRow();
      ImGui::TableNextColumn();
      int input = order[cell];
      ImGui::PushID(input);
      float x0 = ImGui::GetCursorPosX();
      cell_name(t, input_name(m, input), x0, L);
      // A profile with two key columns goes to the last branch even with a gamepad as source, so
      // there it shows keys.
      if (K == 1 && pad_cells) {
        bool capturing = pad_capture && m->capture_index == input;
        char label[96];
        // Settings hold codes, which have to be turned into a label here; the other source already
        // has its labels in the model.
        if (in_settings) settings_pad_label(m, m->settings.pad_binds[p][input], label, sizeof label);
        else lm::copy(label, m->pad_labels[p][input][0] ? m->pad_labels[p][input] : T("(unbound)"));
        if (accent_button(capturing, t, capturing ? T("[ press a button... ]") : label, ImVec2(160, 0)))
          launcher_model_begin_pad_capture(m, input);
      } else if (K == 1) {
        bool capturing = key_capture && m->capture_index == input;
        const char* label = in_settings ? settings_key_name(m->settings.key_binds[p][input])
                                        : (m->key_labels[p][input][0] ? m->key_labels[p][input] : T("(unbound)"));
        if (accent_button(capturing, t, capturing ? T("[ press a key... ]") : label, ImVec2(160, 0)))
          launcher_model_begin_capture(m, input);
      } else {
        // There are two label arrays, primary and alternate, so a larger key_columns value still
        // draws two buttons.
        for (int col = 0; col < K && col < 2; col++) {
          if (col) ImGui::SameLine(0, 6);
          ImGui::PushID(col);
          bool capturing = key_capture && m->capture_index == input && m->capture_slot == col;
          const char* label = col ? m->alt_key_labels[p][input] : m->key_labels[p][input];
          if (!label[0]) label = T("(unbound)");
          if (accent_button(capturing, t, capturing ? T("[ press a key... ]") : label, ImVec2(118, 0)))
            launcher_model_begin_capture_slot(m, input, col);
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  // Auto Map All: arms the cells one after another.
  bool running = s_automap_i >= 0 && s_automap_player == p;
  // Switching to another player ends the sequence, so it cannot go on binding inputs for the wrong
  // one.
  if (s_automap_i >= 0 && s_automap_player != p) stop_automap();
  if (ImGui::Button(running ? T("Cancel Auto Map") : T("Auto Map All"))) {
    if (running) {
      stop_automap();
      // stop_automap leaves the capture armed, so the cancel button has to end that too.
      launcher_model_cancel_capture(m);
    } else {
      s_automap_i = 0;
      s_automap_player = p;
    }
    running = !running;
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Reset to Defaults"))) {
    // The two stores are reset by different operations, and their player numbers differ: from 0
    // for the settings, from 1 for the binds.
    if (in_settings) launcher_model_reset_player_bindings(m, p);
    else launcher_binds_reset_player(m, p + 1);
  }
  bool waiting = false;
  if (running) {
    // Escape must end the whole sequence, and it is tested first. Otherwise a cancelled capture
    // would look like a finished one, and the next cell would be armed.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape)) {
      stop_automap();
      running = false;
    } else if (!m->capture_active) {
      // The button that bound the last cell may still be down; waiting for the release keeps it
      // from binding the next cell too.
      if (pad_cells && !pad_at_rest(m, p)) {
        waiting = true;
      } else if (s_automap_i >= n) {
        // Reached after the capture of the last cell has ended, because this branch runs only
        // while no capture is active.
        stop_automap();
        running = false;
      } else {
        // The index moves on as the cell is armed, so the prompt counts from 1: the first of 12
        // cells shows as 1/12.
        int input = order[s_automap_i++];
        if (pad_cells) launcher_model_begin_pad_capture(m, input);
        else launcher_model_begin_capture(m, input);
        s_automap_armed_input = input;
      }
    }
  }
  if (running) {
    char prompt[160];
    if (waiting) std::snprintf(prompt, sizeof prompt, "%s", T("Auto Map - release the controller to continue"));
    else
      std::snprintf(prompt, sizeof prompt, T("Auto Map %d/%d - press %s%s"), s_automap_i, n,
                    s_automap_armed_input >= 0 ? input_name(m, s_automap_armed_input) : "?",
                    pad_cells ? T(" on the controller") : "");
    ui_text_colored(waiting ? t.warn : t.accent, prompt);
  } else if (m->capture_active && !m->assist_capture) {
    ui_text_colored(t.warn, T("Listening... (Esc cancels, Backspace unbinds)"));
  }
}

// ---- 10. and 11. Light gun and shortcuts ----

void zapper_card(LauncherModel* m, const LauncherTheme& t) {
  if (!m->zapper_offered) return;
  card_begin("cfg_zapper");
  ui_text_colored(t.accent, T("ZAPPER (LIGHT GUN)"));
  ui_text_colored(t.text_dim, T("The mouse is the Zapper: move to aim, left-click to fire."));
  ImGui::Dummy(ImVec2(0, 4));
  // As with the mouse card, the checkboxes change local copies and the toggle operations change
  // the model.
  bool mouse = m->zapper_mouse, cross = m->zapper_crosshair;
  if (ImGui::Checkbox(T("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
  if (ImGui::Checkbox(T("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
  card_end(t);
}

void assist_card(LauncherModel* m, const LauncherTheme& t) {
  if (m->assist_action_count <= 0 || !m->assist_action_names) return;
  card_begin("cfg_assist_binds");
  bool assist = m->assist_tools_offered;
  ui_text_colored(t.link, T(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  ui_text_colored(t.text_dim, T(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
  bool zor = tag_is(m, "zor");
  bool p1_pad = m->settings.source[0] == 2;
  bool connected = false;
  // Shortcuts belong to the first player, so this looks for that player's pad by assigned id or by
  // GUID.
  for (int i = 0; i < g_pad_count; i++)
    if ((m->pad_ids[0] != 0 && (int32_t)g_pads[i].instance_id == m->pad_ids[0]) ||
        (m->settings.guid[0][0] && std::strcmp(g_pads[i].guid, m->settings.guid[0]) == 0))
      connected = true;
  // The PlayStation profile shows the controller column only while player 1's gamepad is
  // connected; other profiles always show it.
  bool column = !zor || (p1_pad && connected);
  bool single = false;
  // The column count must agree with the columns set up below and with the cells drawn in each
  // row, so all three depend on the same flag.
  if (ImGui::BeginTable("controller_assist_binds", column ? 3 : 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (column) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    // Draws at most eight actions, even when the count is higher.
    for (int i = 0; i < m->assist_action_count && i < 8; i++) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ui_text(lm::or_empty(m->assist_action_names[i]));
      ImGui::TableNextColumn();
      bool key_cap = m->capture_active && m->assist_capture && !m->capture_pad && m->capture_index == i;
      ImGui::PushID("key");
      // Shortcut keys are stored as scancodes in the settings and go through the same naming as
      // the keyboard cells.
      if (accent_button(key_cap, t, key_cap ? T("[ key... ]") : settings_key_name(m->settings.assist_key_binds[i]),
                        ImVec2(-FLT_MIN, 0)))
        launcher_model_begin_assist_capture(m, i, 0);
      ImGui::PopID();
      if (column) {
        ImGui::TableNextColumn();
        bool pad_cap = m->capture_active && m->assist_capture && m->capture_pad && m->capture_index == i;
        int code = m->settings.assist_pad_binds[i];
        // The second buffer is larger so that "select + ", nine characters, still fits in front of
        // a full label.
        char label[96], shown[112];
        settings_pad_label(m, code, label, sizeof label);
        // In the PlayStation profile codes 1 to 999 are treated as single buttons and shown with
        // Select in front; they also switch on the note under the table.
        if (zor && code >= 1 && code <= 999) {
          std::snprintf(shown, sizeof shown, "select + %s", label);
          single = true;
        } else {
          std::snprintf(shown, sizeof shown, "%s", label);
        }
        ImGui::PushID("pad");
        if (accent_button(pad_cap, t, pad_cap ? T("[ button... ]") : shown, ImVec2(-FLT_MIN, 0)))
          launcher_model_begin_assist_capture(m, i, 1);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (zor && column && single)
    ui_text_colored(t.text_dim, T("Single-button shortcuts fire with Select held; capture two buttons together for a "
                                  "chord without Select."));
  // Tells the reader why the column is missing: either the source is no gamepad, or it is one but
  // not connected.
  if (!column)
    ui_text_colored(t.text_dim, T(p1_pad ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                         : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  if (m->capture_active && m->assist_capture)
    ui_text_colored(t.warn, T("Listening... (Esc cancels, Backspace unbinds)"));
  card_end(t);
}

}  // namespace

// True for a sequence of any player, not just the one on screen.
bool launcher_controls_automap_running(void) { return s_automap_i >= 0; }

// Ends the sequence but leaves an armed capture to the caller.
void launcher_controls_automap_stop(void) { stop_automap(); }

int launcher_controls_deadzone_slider_max(void) { return s_deadzone_max; }

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  int p = player_of(m);
  bool zor = tag_is(m, "zor");
  // Runs before source_card, which copies the pad name into the rename field, and only while the
  // name is still empty.
  if (zor && has_pad(m, p) && !m->pad_names[p][0]) launcher_binds_hydrate_zor_pad_names(m);
  ImGui::PushID("cfg");
  source_card(m, t, p);
  pak_card(m, t, p);
  mouse_card(m, t, p);
  motion_card(m, t, p);
  camera_card(m, t, p);
  // The flag also hides the light gun and shortcut cards, and Auto Map All does not advance while
  // it is set.
  if (!m->hide_binding_cards) {
    card_begin("cfg_binds");
    // A gamepad source without a chosen pad fails has_pad, so the PlayStation profile then shows
    // the keyboard grid.
    if (zor && has_pad(m, p)) zor_pad_grid(m, t, p);
    else if (zor) zor_key_grid(m, t, p);
    else bindings_card(m, t, p);
    card_end(t);
    zapper_card(m, t);
    assist_card(m, t);
  }
  ImGui::PopID();
}
