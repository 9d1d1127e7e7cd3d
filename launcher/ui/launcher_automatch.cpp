// Automatch: the ruleset picker the footer opens when the server offers more
// than one queue, and the "Match found" dialog that asks the player to accept
// or decline an opponent within the server's time limit.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"

// Draws two modal dialogs from the netplay callback table, polled anew on each call: one to pick a
// queue, one to answer a found match. The ruleset picker is opened by a flag in the model and
// clears it on a choice or Cancel. The match dialog follows the automatch state instead, opening
// once per offer and closing when the state moves on. Callbacks in the table are optional, so each
// is tested before use and a missing one counts as nothing to show or as a failed request.
void draw_automatch_rulesets(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  const char* title = "Automatch";
  if (m->np_show_rulesets && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    // Set only in the frame that opens the popup, so the dialog starts centred and is not pulled
    // back to the middle afterwards.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  np_label(t.text,
           np_T("Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
                "queueing here, so neither side can change them once a pair is found."),
           520);
  int count = np->cb_automatch_ruleset_count ? np->cb_automatch_ruleset_count(np->user) : 0;
  if (count <= 0) np_label(t.warn, np_T("This server has no automatch queues."));
  for (int i = 0; i < count && np->cb_automatch_ruleset_get; i++) {
    RecompLauncherCNetplayRuleset row;
    // Cleared for every row, so a field the callback leaves untouched reads as empty and not as
    // the previous row's text.
    std::memset(&row, 0, sizeof row);
    if (!np->cb_automatch_ruleset_get(np->user, i, &row)) continue;
    auto id = np_text(row.id);
    auto label = np_text(row.label);
    auto desc = np_text(row.description);
    auto release = np_text(row.release);
    ImGui::PushID(i);
    if (ImGui::Button(label.empty() ? (const char*)id : (const char*)label, ImVec2(280, 34))) {
      // A missing queue callback yields -1 and so takes the same path as a refusal. The dialog
      // closes either way, and the reason is left in np_status.
      int r = np->cb_automatch_queue ? np->cb_automatch_queue(np->user, id) : -1;
      if (r != 0) {
        const char* e = np->cb_automatch_error ? np->cb_automatch_error(np->user) : nullptr;
        lm::copy(m->np_status, lm::or_default(e, np_T("Could not join the automatch queue.")));
      } else {
        m->np_status[0] = 0;
      }
      m->np_show_rulesets = false;
      ImGui::CloseCurrentPopup();
    }
    if (!desc.empty()) np_label(t.text_dim, desc);
    if (!release.empty()) {
      char text[80];
      std::snprintf(text, sizeof text, np_T("Release %s"), (const char*)release);
      np_label(t.text_dim, text);
    }
    ImGui::PopID();
  }
  if (ImGui::Button(np_T("Cancel"), ImVec2(120, 0))) {
    // The flag has to go along with the popup; left set, it would make the check at the top open
    // the dialog again on the next call.
    m->np_show_rulesets = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// States 2 and 3 both count as an offer: 2 still wants this player's answer, 3 waits for the
// opponent. A missing state callback reads as 0, no offer.
void draw_automatch_found(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  const char* title = "Match found";
  int state = np->cb_automatch_state ? np->cb_automatch_state(np->user) : 0;
  bool offer = state == 2 || state == 3;
  if (!offer) {
    // Rearms the prompt for the next offer. The popup can only be closed from inside its own Begin
    // and End pair, so a dialog still open is begun once more just to close it.
    m->np_match_prompted = false;
    if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  // The flag limits the opening to once per offer, so a dialog that was closed while the offer
  // still stands does not pop up again.
  if (!m->np_match_prompted && !ImGui::IsPopupOpen(title)) {
    m->np_match_prompted = true;
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  RecompLauncherCNetplayAutomatchFound row;
  std::memset(&row, 0, sizeof row);
  // When this fails the row stays zeroed, so the opponent's name is empty and the generic wording
  // below is used.
  bool have = np->cb_automatch_found_get && np->cb_automatch_found_get(np->user, &row) != 0;
  auto opponent = np_name(row.opponent);
  if (have) {
    np_draw_country_flag(t, np_text(row.country));
    np_label(t.text, opponent.empty() ? np_T("Opponent") : (const char*)opponent);
    auto handle = np_name(row.opponent_handle);
    if (!handle.empty()) {
      char at[80];
      std::snprintf(at, sizeof at, "@%s", (const char*)handle);
      ImGui::SameLine();
      np_label(t.text_dim, at);
    }
    auto queue = np_text(row.ruleset_label);
    char text[120];
    if (!queue.empty()) {
      std::snprintf(text, sizeof text, np_T("Queue: %s"), (const char*)queue);
      np_label(t.text_dim, text);
    }
    // A negative estimate means no measurement; 0 is a real value and prints as ~0 ms.
    if (row.est_rtt_ms < 0) lm::copy(text, np_T("Estimated latency: unknown"));
    else std::snprintf(text, sizeof text, np_T("Estimated latency: ~%d ms"), row.est_rtt_ms);
    np_label(t.text_dim, text);
  } else {
    np_label(t.text, np_T("An opponent is ready."));
  }
  if (state == 2) {
    char text[64];
    int secs = have ? row.answer_secs : 0;
    std::snprintf(text, sizeof text, np_T("Auto-declines in %ds"), secs);
    // The warning colour starts at 5 seconds, and only with a real row: without one the 0 shown is
    // a placeholder, not a deadline.
    np_label(have && secs < 6 ? t.warn : t.text, text);
    // Neither button closes the dialog. They only report the answer, and the dialog changes or
    // disappears when the polled state does.
    if (ImGui::Button(np_T("Accept"), ImVec2(140, 34)) && np->cb_automatch_accept) np->cb_automatch_accept(np->user, 1);
    ImGui::SameLine();
    if (ImGui::Button(np_T("Decline"), ImVec2(140, 34)) && np->cb_automatch_accept) np->cb_automatch_accept(np->user, 0);
    np_label(t.text_dim, np_T("Declining or letting this lapse puts you on a short queue cooldown."));
  } else {
    char text[120];
    std::snprintf(text, sizeof text, np_T("Waiting for %s to accept..."),
                  (have && !opponent.empty()) ? (const char*)opponent : np_T("the other player"));
    np_label(t.link, text);
    np_label(t.text_dim, np_T("If they decline you go back to the front of the queue, not the back."));
  }
  ImGui::EndPopup();
}
