// The chat panel (a scrolling log and an input line over one chat source) and
// the player menu on names in the netplay screens.
#include <imgui.h>

#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Draws one chat source as a log with an input line, and a context menu for a player's name.
// draw_chat_panel lays out the panel and lets draw_log read the lines through the ChatPanelIo
// callbacks each frame, so no chat text is kept here. draw_log leaves out ignored players and
// attaches np_player_menu to the names of others. That menu changes the moderation level directly,
// but for a report or the moderation list it just sets fields and flags in the model. Scroll
// position and focus carry over between frames through the caller's last_sequence and refocus.
const char* T(const char* s) { return launcher_i18n_text(s); }

// Texts of a row from the table are read within their fields only.
void terminate_line(RecompLauncherCNetplayChatLine& l) {
  l.name[sizeof l.name - 1] = 0;
  l.message_id[sizeof l.message_id - 1] = 0;
  l.player_id[sizeof l.player_id - 1] = 0;
  l.text[sizeof l.text - 1] = 0;
}

// The flag lets the tooltip appear on a greyed-out item too, so the disabled Ignore entry can
// still explain itself.
void hover_text(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ui_text(text);
  ImGui::EndTooltip();
}

void draw_log(LauncherModel* m, const LauncherTheme& t, const ChatPanelIo& io, int32_t* last_sequence) {
  int count = io.count ? io.count(io.user) : 0;
  ImGui::PushTextWrapPos(0.0f);
  int32_t newest = 0;
  bool any = false;
  for (int i = 0; i < count; i++) {
    RecompLauncherCNetplayChatLine line;
    std::memset(&line, 0, sizeof line);
    if (!io.get || !io.get(io.user, i, &line)) continue;
    terminate_line(line);
    launcher_plain_text(line.name, line.name, sizeof line.name);  // a peer's name stays on its row
    // Taken before the ignore check, so a hidden player's line also counts as the newest one.
    newest = line.sequence;
    any = true;
    ImGui::PushID(i);
    char shown[640];
    // System lines have no sender to check or to open a menu on, so they skip both the name and
    // the ignore test.
    if (line.system) {
      emoji_display(line.text, shown, sizeof shown);
      ui_text_colored(t.text_dim, shown);
    } else if (line.own || !recomp_moderation_is_ignored(line.player_id)) {
      char name[128];
      emoji_display(line.name[0] ? line.name : "?", name, sizeof name);
      ui_text_colored(line.own ? t.good : t.accent, name);
      if (!line.own) np_player_menu(m, t, line.player_id, line.name, line.message_id);
      ImGui::SameLine(0, 6);
      emoji_display(line.text, shown, sizeof shown);
      ui_text(shown);
    }
    ImGui::PopID();
  }
  ImGui::PopTextWrapPos();
  // Scrolls down just when the last filled row has a new sequence; doing it each frame would pull
  // the reader back from older lines.
  if (any && newest != *last_sequence) {
    ImGui::SetScrollHereY(1.0f);
    *last_sequence = newest;
  }
}

}  // namespace

void draw_chat_panel(LauncherModel* m, const LauncherTheme& t, const ChatPanelIo& io, const char* id,
                     const char* title, const char* subtitle, const char* hint, const char* send_failure,
                     char* input, size_t input_cap, int32_t* last_sequence, bool* refocus) {
  ImGui::PushID(id);
  ui_text_colored(t.link, T(title));
  // The subtitle says who reads along; it stays above the log with or without lines.
  ImGui::PushTextWrapPos(0.0f);
  ui_text_colored(t.text_dim, T(subtitle));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  // Leaves one frame height plus 10 pixels below the log for the input row. In a very short window
  // the log keeps 80.
  float log_h = ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10);
  if (log_h < 80) log_h = 80;
  if (ImGui::BeginChild("##chat_log", ImVec2(0, log_h), ImGuiChildFlags_Borders)) draw_log(m, t, io, last_sequence);
  ImGui::EndChild();

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
  if (*refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = false;
  }
  // The limit matches the 256-byte trimmed buffer below, so a full field of 255 bytes and its
  // terminator still fits.
  int cap = (int)(input_cap < 256 ? input_cap : 256);
  bool enter = ImGui::InputTextWithHint("##chat_edit", T(hint), input, (size_t)cap,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                        emoji_input_callback);
  // The hint a person sees in the empty field, for the item log.
  if (!input[0]) ui_log_item(T(hint), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Enter takes the focus off the field; the flag gives it back on the next frame.
  if (enter) *refocus = true;
  ImGui::SameLine(0, 8);
  bool send = ImGui::Button(T("Send"), ImVec2(72, 0));
  if (enter || send) {
    const char* b = input;
    while (*b == ' ') b++;
    size_t n = std::strlen(b);
    while (n > 0 && b[n - 1] == ' ') n--;
    if (n > 0) {
      char trimmed[256];
      // The bound n + 1 cuts the trailing spaces: for "  hi " b starts at "hi ", n drops from 3 to
      // 2, and the bound of 3 holds "hi" and its terminator.
      lm::copy(trimmed, n + 1 < sizeof trimmed ? n + 1 : sizeof trimmed, b);
      char typed[1024];
      emoji_restore(trimmed, typed);
      // A source without a send callback counts as a failed send, so the typed text stays.
      int r = io.send ? io.send(io.user, typed) : -1;
      if (r != 0) lm::copy(m->np_status, T(send_failure));
      else input[0] = 0;
    }
  }
  ImGui::PopID();
}

void np_player_menu(LauncherModel* m, const LauncherTheme& t, const char* player_id, const char* display_name,
                    const char* message_id) {
  if (!m || m->np_browser_tab != 2) return;
  if (!ImGui::BeginPopupContextItem("##player_menu", ImGuiPopupFlags_MouseButtonRight)) return;
  char plain[96];
  launcher_plain_text(lm::or_default(display_name, "Player"), plain, sizeof plain);
  char shown[96];
  emoji_display(plain, shown, sizeof shown);
  ui_text_colored(t.text_dim, shown);
  ImGui::Separator();
  // This early return needs its own EndPopup, because the popup is already open here.
  if (lm::empty(player_id)) {
    ui_text_colored(t.text_dim, T("Signed-out players cannot be ignored:"));
    ui_text_colored(t.text_dim, T("there is no account to remember."));
    ImGui::EndPopup();
    return;
  }
  int level = recomp_moderation_level(player_id);
  bool blocked = level == RECOMP_MODERATION_BLOCKED;
  // The check mark also shows for a blocked player, since level is then not 0, but the entry is
  // disabled. Otherwise a click switches between ignored and 0.
  if (ImGui::MenuItem(T("Ignore Player"), nullptr, level != 0, !blocked))
    recomp_moderation_set(player_id, plain, level == RECOMP_MODERATION_IGNORED ? 0 : RECOMP_MODERATION_IGNORED);
  hover_text(blocked ? T("Already blocked, which includes this")
                     : T("Hide their chat. They can still be in your lobby."));
  // Unblocking sets the level to 0; it does not return to an earlier ignore.
  if (ImGui::MenuItem(T("Block Player"), nullptr, blocked))
    recomp_moderation_set(player_id, plain, blocked ? 0 : RECOMP_MODERATION_BLOCKED);
  hover_text(T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
  if (!lm::empty(message_id) && m->netplay && m->netplay->cb_chat_report) {
    ImGui::Separator();
    if (ImGui::MenuItem(T("Report Message..."))) {
      // The request is filled in and leftovers of an earlier report are cleared before the flag
      // asks for the dialog.
      lm::copy(m->np_report_message_id, message_id);
      lm::copy(m->np_report_name, plain);
      m->np_report_reason = 0;
      m->np_report_note[0] = 0;
      m->np_report_error[0] = 0;
      m->np_show_report = true;
    }
    hover_text(T("Send this line to the server's moderation queue. The server records what IT relayed, not text "
                 "from here."));
  }
  ImGui::Separator();
  if (ImGui::MenuItem(T("Moderation list..."))) m->np_show_moderation = true;
  ImGui::EndPopup();
}
