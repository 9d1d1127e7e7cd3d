// The lobby room's "Lobby Settings" dialog: how others reach the room and the
// match settings, edited by the host and shown read-only to guests.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"

namespace {

const char* kDirectHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port shown "
    "above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with your "
    "Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter menus "
    "differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";
// The literals are split after the hex escapes on purpose: a hex escape takes in every hex digit
// that follows, so joining "\x93" and "50" would change the character. Keep the splits when
// editing. For the delay-sync formula, an RTT of 100 ms gives ceil(3.003) + 3 = 7.
const char* kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
    "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + "
    "3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.";
// The range of 6 to 16 in this text is for the automatic value; the manual field below accepts 2
// to 16.
const char* kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

// A read-only field the user can select and copy from, on a darkened frame.
void np_copyable_readonly_input(const char* id, const char* text, float width, const LauncherTheme& t) {
  // InputText wants a writable buffer even when read-only, so the text is copied afresh on each
  // call.
  char buf[256];
  lm::copy(buf, text);
  LauncherColor f = t.frame;
  // Only the colour is darkened, not the alpha: 0.40 becomes 0.26. The same shade serves for
  // hovered and active, so the field does not light up like an editable one.
  ImVec4 c(f.r * 0.65f, f.g * 0.65f, f.b * 0.65f, f.a);
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text_dim));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, c);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, c);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, c);
  ImGui::SetNextItemWidth(width);
  ImGui::InputText(id, buf, sizeof buf, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

// A square "?" as tall as the row's other controls, with its help on hover.
void help_button(const char* id, const char* text) {
  float h = ImGui::GetFrameHeight();
  ImGui::Button(id, ImVec2(h, h));
  np_hover_delayed(text, 360);
}

// One match setting per row: the checkbox with its own label, then in a
// column right of the longer label the frame count, "(frames)" and the "?";
// when the dialog is too narrow for that, the value group goes on the line
// below, under the label.
constexpr float kValueWidth = 110;  // two digits and the step buttons
struct ValueColumn {
  float x = 0;        // window-relative start of the value group
  bool same_line = true;
};
// Call this at the left edge of the row, before its checkbox, because it measures from the cursor.
// With left 8, box 28, label 180 and spacing 8, x is 8 + 28 + 180 + 16 = 232. A group of 210 then
// ends at 442, which fits a right edge of 512. A label of 260 would end at 522, so the group drops
// to the next line at x = 36.
ValueColumn value_column(const char* a, const char* b) {
  const ImGuiStyle& st = ImGui::GetStyle();
  float left = ImGui::GetCursorPosX();
  // The true argument leaves out everything from "##" on, so the hidden ID does not widen the
  // column.
  float label = std::max(ImGui::CalcTextSize(a, nullptr, true).x, ImGui::CalcTextSize(b, nullptr, true).x);
  float box = ImGui::GetFrameHeight() + st.ItemInnerSpacing.x;
  float group = kValueWidth + ImGui::CalcTextSize(np_T("(frames)")).x + ImGui::GetFrameHeight() + 2 * st.ItemSpacing.x;
  ValueColumn c;
  c.x = left + box + label + 2 * st.ItemSpacing.x;
  if (c.x + group > left + ImGui::GetContentRegionAvail().x) {
    c.x = left + box;
    c.same_line = false;
  }
  return c;
}
// Call it right after the checkbox and its hover text. ImGui has already moved to the next line by
// then, so the narrow layout only needs x set.
void start_values(const ValueColumn& c) {
  if (c.same_line) ImGui::SameLine(c.x);
  else ImGui::SetCursorPosX(c.x);
}
// The closing SameLine leaves the cursor ready for the help button that both callers draw next.
void frames_suffix(const LauncherTheme& t) {
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  np_label(t.text_dim, np_T("(frames)"));
  ImGui::SameLine();
}

}  // namespace

// Meant to be called every frame. np_show_room_info asks for the dialog and stays set while it is
// open, so each way of closing has to clear it.
void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  const char* title = "Lobby Settings";
  // Without the IsPopupOpen test the popup would be opened anew each frame. The position is set
  // only on that first frame, so the dialog starts centred and can be moved afterwards.
  if (m->np_show_room_info && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
  bool open = true;
  // A false result means EndPopup must not be called. If the title bar's cross was used, open is
  // now false and the flag is cleared; otherwise the next frame would open the dialog again.
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!open) m->np_show_room_info = false;
    return;
  }
  bool host = np->cb_is_host && np->cb_is_host(np->user) != 0;
  np_label(t.link, np_T("ROOM"));
  float width = ImGui::GetContentRegionAvail().x;
  if (m->np_room_lan) {
    char ip[96] = "", port[16] = "";
    if (m->np_room_address[0]) {
      lm::copy(ip, m->np_room_address);
      // Splits at the last colon: "host:7000" gives "host" and "7000". Without a colon the whole
      // text is the address and the port falls back to the default; an empty address leaves both
      // fields blank.
      char* colon = std::strrchr(ip, ':');
      if (colon) {
        lm::copy(port, colon + 1);
        *colon = 0;
      } else {
        lm::copy(port, "7777");
      }
    }
    if (!m->np_public_ip_fetched) {
      // Set before the lookup, so a failed one is not repeated every frame. The result,
      // "Unavailable" included, stays in the model.
      m->np_public_ip_fetched = true;
      char pub[64] = "";
      if (!np->cb_external_ip || !np->cb_external_ip(np->user, pub, sizeof pub) || !pub[0]) lm::copy(pub, "Unavailable");
      // Makes sure the text ends even if the callback filled the whole buffer.
      pub[sizeof pub - 1] = 0;
      lm::copy(m->np_public_ip, pub);
    }
    float x = ImGui::GetCursorPosX();
    np_label(t.text_dim, np_T("LAN IP Address"));
    // Puts the label over the port field. With a width of 504 the address takes 400, the gap 8 and
    // the port 96.
    ImGui::SameLine(x + width - 96);
    np_label(t.text_dim, np_T("Port"));
    np_copyable_readonly_input("##lobby_ip", ip, width - 104, t);
    ImGui::SameLine(0, 8);
    np_copyable_readonly_input("##lobby_port", port, 96, t);
    np_label(t.text_dim, np_T("Public IP Address"));
    np_copyable_readonly_input("##lobby_public_ip", m->np_public_ip, width - ImGui::GetFrameHeight() - 8, t);
    ImGui::SameLine(0, 8);
    help_button("?##direct_ip_help", np_T(kDirectHelp));
  } else {
    np_label(t.text_dim, np_T("Lobby Server"));
    const char* url = np->cb_default_url ? np->cb_default_url(np->user) : nullptr;
    // The callback's URL comes first, then the one in the model, then a fixed text so that the
    // field is not blank.
    if (lm::empty(url)) url = m->np_lobby_url[0] ? m->np_lobby_url : "lobby server";
    np_copyable_readonly_input("##lobby_server", url, width, t);
    char relay[200] = "";
    // Without a callback, a nonzero result and some text, the relay lines are left out and the
    // model keeps its old relay text.
    if (np->cb_relay_status && np->cb_relay_status(np->user, relay, sizeof relay) && relay[0]) {
      relay[sizeof relay - 1] = 0;
      lm::copy(m->np_relay_text, relay);
      np_label(t.text_dim, np_T("Match Relay"));
      np_label(t.text, m->np_relay_text, 0);
    }
  }
  ImGui::Dummy(ImVec2(0, 14));
  np_label(t.link, np_T("MATCH SETTINGS"));
  if (!host) {
    ImGui::SameLine(0, 0);
    np_label(t.text_dim, np_T(" (set by the host)"));
  }
  // A guest reads the values on every frame and so follows the host's changes. The host reads them
  // once and from then on edits the model, until the flag is cleared elsewhere. The clamps apply
  // even without callbacks: a delay of 0 becomes 2.
  if (!host || !g_lobby_settings_synced) {
    g_lobby_settings_synced = true;
    if (np->cb_input_delay_get) m->np_input_delay = np->cb_input_delay_get(np->user);
    m->np_input_delay = std::clamp(m->np_input_delay, 2, 20);
    if (np->cb_input_prediction_get) m->np_prediction = np->cb_input_prediction_get(np->user);
    m->np_prediction = std::clamp(m->np_prediction, 2, 16);
    if (np->cb_rollback_get) m->np_rollback = np->cb_rollback_get(np->user) != 0;
  }
  // Covers everything up to the matching EndDisabled before the Close button, which guests can
  // therefore still use. Blocks nested inside can only disable more, not enable again.
  ImGui::BeginDisabled(!host);
  if (np->cb_session_variant_count && np->cb_session_variant_label && np->cb_session_variant_get &&
      np->cb_session_variant_count(np->user) > 0) {
    int n = np->cb_session_variant_count(np->user);
    int cur = np->cb_session_variant_get(np->user);
    char preview[128];
    // Stays in place when the current id matches none of the listed variants.
    lm::copy(preview, np_T("Unsupported connection type"));
    for (int i = 0; i < n; i++) {
      int id = -1;
      const char* label = np->cb_session_variant_label(np->user, i, &id);
      if (label && id == cur) lm::copy(preview, label);
    }
    if (ui_begin_combo("Connection type", preview)) {
      for (int i = 0; i < n; i++) {
        int id = -1;
        const char* label = np->cb_session_variant_label(np->user, i, &id);
        char item[128];
        lm::copy(item, label);
        // Keeps entries apart even if two of them have the same label.
        ImGui::PushID(i);
        if (ImGui::Selectable(item, id == cur) && np->cb_session_variant_set) np->cb_session_variant_set(np->user, id);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  const char* delay_label = np_T("Manual Input Delay##manual_input_delay");
  const char* prediction_label = np_T("Manual Input Prediction##manual_input_prediction");
  // Measured once for both rows, so their value groups line up.
  ValueColumn column = value_column(delay_label, prediction_label);
  ImGui::Checkbox(delay_label, &m->np_input_delay_manual);
  np_hover_delayed(np_T("Off (default): at match start the host sets input delay from the highest peer latency in the "
                        "lobby.\n\nOn: use the frame value to the right for every player."),
                   360);
  start_values(column);
  ImGui::BeginDisabled(!m->np_input_delay_manual);
  ImGui::SetNextItemWidth(kValueWidth);
  // Edits a local copy, so the model only ever takes a clamped value. Typing 12 first yields 1,
  // which is stored and sent as 2, and then 12; an entry of 45 becomes 20.
  int delay = m->np_input_delay;
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1)) {
    m->np_input_delay = std::clamp(delay, 2, 20);
    if (np->cb_input_delay_set) np->cb_input_delay_set(np->user, m->np_input_delay);
  }
  // Sends the final value once more when editing ends. It must follow the InputInt directly, since
  // it asks about the last item.
  if (ImGui::IsItemDeactivatedAfterEdit() && np->cb_input_delay_set) np->cb_input_delay_set(np->user, m->np_input_delay);
  ImGui::EndDisabled();
  frames_suffix(t);
  help_button("?##input_delay_help", np_T(kDelayHelp));

  // With rollback off the checkbox is locked but keeps its state, so the choice is still there
  // when rollback returns.
  ImGui::BeginDisabled(!m->np_rollback);
  ImGui::Checkbox(prediction_label, &m->np_prediction_manual);
  ImGui::EndDisabled();
  np_hover_delayed(np_T("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                        "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."),
                   360);
  start_values(column);
  // The field needs both: a ticked checkbox alone does not unlock it while rollback is off.
  ImGui::BeginDisabled(!(m->np_rollback && m->np_prediction_manual));
  ImGui::SetNextItemWidth(kValueWidth);
  int pred = m->np_prediction;
  if (ImGui::InputInt("##lobby_input_prediction", &pred, 1)) {
    m->np_prediction = std::clamp(pred, 2, 16);
    if (np->cb_input_prediction_set) np->cb_input_prediction_set(np->user, m->np_prediction);
  }
  ImGui::EndDisabled();
  frames_suffix(t);
  help_button("?##input_prediction_help", np_T(kPredictionHelp));
  if (launcher_model_multitap_analog_available(m)) {
    // The callback's value, where there is one, takes precedence over the saved setting. A change
    // is written to both.
    bool on = np->cb_multitap_analog_get ? np->cb_multitap_analog_get(np->user) != 0
                                          : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(np_T("Multitap analog (hack)"), &on)) {
      m->settings.multitap_analog = on ? 1 : 0;
      if (np->cb_multitap_analog_set) np->cb_multitap_analog_set(np->user, on ? 1 : 0);
    }
    np_hover_delayed(np_T("Host-enforced DualShock sticks on multitap tap seats for this match "
                          "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                          "launch."),
                     0);
  }
  ImGui::EndDisabled();
  if (ImGui::Button(np_T("Close"), ImVec2(120, 0))) {
    // Both steps are needed: with the flag still set the popup would reopen on the next frame, and
    // clearing the flag alone would not close it.
    m->np_show_room_info = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
