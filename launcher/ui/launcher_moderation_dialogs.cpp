// The two dialogs of the player menu: "Ignored & Blocked" lists the local
// moderation list with a Remove button per player, and "Report Message" sends
// one chat line's id with a reason and an optional note to the lobby server's
// moderation queue. The line's text is never sent from here: the server keeps
// its own copy of what it relayed.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"

// The row number is what np_report_reason holds and the order in which the combo lists the
// reasons. The first text goes to the report callback as wire, the second is shown through T().
// The range check and the combo loop of draw_netplay_report_modal also count on seven rows, so
// adding one means changing both.
const LauncherReportReason kReasons[7] = {
    {"harassment", "Harassment"}, {"hate_speech", "Hate speech"},       {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"}, {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

// Opens the modal while its flag is set and closes it in the frame the flag is
// found cleared; true while its contents are to be drawn.
bool begin_dialog(const char* name, bool open, float width) {
  // OpenPopup runs only while the popup is closed, so a flag that stays set does not reopen it
  // each frame.
  if (open && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings))
    return false;
  // ImGui wants EndPopup only after a successful BeginPopupModal. This path ends the popup itself
  // because the callers return at once on false; after true, the caller must reach EndPopup.
  if (!open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

void wrapped_dim(const LauncherTheme& t, const char* text, float width) {
  // The wrap position is measured from the window's left edge, so the cursor's x is added to make
  // width count from where the text starts.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ui_text_colored(t.text_dim, text);
  ImGui::PopTextWrapPos();
}

}  // namespace

void draw_netplay_moderation_modal(LauncherModel* m, const LauncherTheme& t) {
  if (!begin_dialog("Ignored & Blocked", m->np_show_moderation, 520)) return;
  int count = recomp_moderation_count();
  if (count == 0) {
    ui_text_colored(t.text_dim, T("Nobody is ignored or blocked."));
    ui_text_colored(t.text_dim, T("Right-click a player's name to add one."));
  } else {
    wrapped_dim(t, T("Names are only labels -- the list follows the account, so renaming does not escape it."), 472);
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(T("State"), ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      for (int i = 0; i < count; i++) {
        char id[40], name[64];
        int level = 0;
        if (!recomp_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // Source and destination are the same buffer here. The empty test below sees the converted
        // name, so one that ends up empty is shown as (unknown).
        launcher_plain_text(name, name, sizeof name);
        char shown[96];
        emoji_display(name[0] ? name : "(unknown)", shown, sizeof shown);
        ui_text(shown);
        ImGui::TableSetColumnIndex(1);
        if (level == RECOMP_MODERATION_BLOCKED) ui_text_colored(t.warn, T("Blocked"));
        else ui_text_colored(t.text_dim, T("Ignored"));
        ImGui::TableSetColumnIndex(2);
        // The click is held until after PopID, so the break below leaves no ID on the stack and
        // still reaches EndTable.
        bool removed = ImGui::Button(T("Remove"), ImVec2(84, 0));
        ImGui::PopID();
        if (removed) {
          // The list changed under the loop: the rest is drawn next frame.
          recomp_moderation_set(id, nullptr, 0);
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
    // The flag must be cleared along with the popup: left set, begin_dialog would open the dialog
    // again in the next frame.
    m->np_show_moderation = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme& t) {
  if (!begin_dialog("Report Message", m->np_show_report, 520)) return;
  ui_text_colored(t.text_dim, T("Reporting a message from"));
  ImGui::SameLine(0, 5);
  char plain[96], shown[96];
  launcher_plain_text(m->np_report_name, plain, sizeof plain);
  emoji_display(plain, shown, sizeof shown);
  ui_text(shown);
  // This runs before the value is used as an index into kReasons; 7 or -1, for example, becomes 0.
  if (m->np_report_reason < 0 || m->np_report_reason > 6) m->np_report_reason = 0;
  ui_text(T("Reason"));
  ImGui::SetNextItemWidth(260);
  // The label the closed combo shows, for the item log.
  ImVec2 at = ImGui::GetCursorScreenPos();
  const char* reason = T(kReasons[m->np_report_reason].label);
  ui_log_item(reason, at, ImVec2(at.x + 260, at.y + ImGui::GetFrameHeight()));
  if (ui_begin_combo("##report_reason", reason)) {
    for (int i = 0; i < 7; i++)
      if (ImGui::Selectable(T(kReasons[i].label), i == m->np_report_reason)) m->np_report_reason = i;
    ImGui::EndCombo();
  }
  ui_text(T("Anything to add (optional)"));
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", T("What happened, in a sentence"), m->np_report_note,
                           sizeof m->np_report_note);
  wrapped_dim(t,
              T("The server already has the message and records its own copy, along with a little of the "
                "conversation around it. Nothing is sent from here except the reason and your note."),
              460);
  if (m->np_report_error[0]) ui_text_colored(t.warn, m->np_report_error);
  ImGui::Spacing();
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    m->np_show_report = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const RecompLauncherCNetplayCallbacks* cb = m->netplay;
  // A report needs netplay enabled, a callback to send it and a message id; an empty note does not
  // hold it back.
  bool can = m->netplay_enabled && cb && cb->cb_chat_report && m->np_report_message_id[0];
  ImGui::BeginDisabled(!can);
  bool send = ImGui::Button(T("Send Report"), ImVec2(150, 0));
  ImGui::EndDisabled();
  if (send && can) {
    const char* ids[1] = {m->np_report_message_id};
    int r = cb->cb_chat_report(cb->user, ids, 1, kReasons[m->np_report_reason].wire, m->np_report_note);
    // Zero means the report was accepted. On other results the flag stays set, so the dialog
    // remains with its reason and note for another try, and the error appears above the buttons
    // from the next frame.
    if (r != 0) {
      lm::copy(m->np_report_error, T("Could not send the report. Are you still connected?"));
    } else {
      m->np_show_report = false;
      lm::copy(m->np_status, T("Report sent to the moderation queue."));
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

void draw_moderation_dialogs(LauncherModel* m, const LauncherTheme& t) {
  // Both run every frame even with their flags clear, because begin_dialog has to be called to
  // close a popup whose flag was cleared elsewhere.
  draw_netplay_moderation_modal(m, t);
  draw_netplay_report_modal(m, t);
}
