// The road into netplay: the mode choice (LAN / Direct IP or online) and the
// sign-in page, and the dispatcher that draws the body of each netplay view.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"

namespace {

// Leads the player from the mode choice to the lobby browser, either directly or by way of the
// sign-in page, and routes each netplay view to its drawing function. Both pages pump the
// callbacks and then read the account state: 1 is a sign-in in progress, 2 signed in, 3 failed.
// The two timers hold the UI time at which a wait was first seen, with 0 meaning not waiting, and
// they decide when a page stops holding the player back or offers a retry.
double s_quiet_signin_since = 0;    // the mode page first saw a saved sign-in being checked
double s_signin_waiting_since = 0;  // the sign-in page started waiting for the browser

// Tab 2 is the online side of the browser, tab 1 the LAN side. Clearing np_list_requested drops
// the mark of an earlier request, which may have been made for the other side.
void go_online(LauncherModel* m) {
  m->np_browser_tab = 2;
  m->np_list_requested = false;
  lm::copy(m->np_status, np_T("Connecting to lobby server\xE2\x80\xA6"));
  launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
}

}  // namespace

// Two cards and the 24 gap between them must fit: 1000 available gives 420 each, while 630 gives
// 300 each, using 624 in all.
float np_mode_card_width(float available) { return available > 900 ? 420.0f : (available - 30) / 2; }

bool np_mode_card(const LauncherTheme& t, const char* id, const char* title, const char* text, float width,
                  bool accent) {
  ImGui::PushID(id);
  ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImVec2 start = ImGui::GetCursorPos();
  // The invisible button covers the whole card and takes the clicks; background and texts are then
  // drawn over it by moving the cursor back. It must come first, because the hover test below
  // refers to the last item.
  bool pressed = ImGui::InvisibleButton("##card", ImVec2(width, 150));
  bool hot = ImGui::IsItemHovered() || launcher_nav_cursor_on_item();
  ImVec2 p1(p0.x + width, p0.y + 150);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p0, p1, theme_u32(hot ? t.panel_raised : t.panel), 10);
  if (hot) dl->AddRect(p0, p1, theme_u32(accent ? t.accent : t.focus), 10, 0, 2);
  else dl->AddRect(p0, p1, theme_u32(t.border), 10, 0, 1);
  ImGui::SetCursorPos(ImVec2(start.x + 20, start.y + 18));
  np_label(accent ? t.link : t.text, title);
  ImGui::SetCursorPos(ImVec2(start.x + 20, start.y + 50));
  np_label(t.text_dim, text, width - 20 - 48);
  // The cursor is left at the card's left edge 164 below its top; an empty
  // item there makes that the window's extent.
  ImGui::SetCursorPos(ImVec2(start.x, start.y + 164));
  ImGui::Dummy(ImVec2(0, 0));
  // Dummy moves the cursor on, so it is set again to leave the caller at a known place.
  ImGui::SetCursorPos(ImVec2(start.x, start.y + 164));
  ImGui::PopID();
  return pressed;
}

// Draws the two cards side by side and keeps account trouble from blocking play: the online card
// is held for a few seconds at most, and the LAN card is never disabled.
void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  np_display_aspect_combo(m);
  if (np && np->cb_pump) np->cb_pump(np->user);
  np_label(t.link, np_T("NETPLAY"));
  float avail = ImGui::GetContentRegionAvail().x;
  np_label(t.text_dim, np_T("How do you want to play? You can change this any time by coming back here."),
           std::min(760.0f, avail));
  ImGui::Dummy(ImVec2(0, 18));

  float w = np_mode_card_width(avail);
  ImVec2 top = ImGui::GetCursorPos();
  if (np_mode_card(t, "lan", np_T("LAN / Direct IP"),
                   np_T("Play with someone on your network, or connect straight to an address they give you. No "
                        "account, no lobby server."),
                   w, false)) {
    m->np_browser_tab = 1;
    m->np_list_requested = false;
    m->np_status[0] = 0;
    np_push_player_name(m);
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
  }

  // Sign-in counts as offered only if the callbacks needed to check and start it all exist;
  // otherwise the online card leads straight to the browser as a guest.
  bool available = np && np->cb_account_available && np->cb_account_state && np->cb_account_login_begin &&
                   np->cb_account_available(np->user) != 0;
  int state = (np && np->cb_account_state) ? np->cb_account_state(np->user) : 0;
  const char* signin_text =
      np_T("Find players on the lobby server. Sign in with Discord so your name is yours across sessions.");
  const char* text;
  bool checking = false, disabled = false;
  if (available && state == 1) {
    // The floor of 1e-6 keeps a clock reading of 0 from looking like "not started".
    if (s_quiet_signin_since <= 0) s_quiet_signin_since = std::max(np_now(), 1e-6);
    checking = true;
    // Holds the card for 5 seconds: a check first seen at 10.0 disables it until 15.0, after which
    // it can be pressed although the check still runs.
    disabled = np_now() - s_quiet_signin_since <= 5.0;
    text = disabled ? np_T("Checking your saved sign-in\xE2\x80\xA6") : signin_text;
  } else {
    s_quiet_signin_since = 0;
    text = available ? signin_text
                     : np_T("Find players on the lobby server. This server does not offer sign-in, so you will play "
                            "as a guest.");
  }
  ImGui::SetCursorPos(ImVec2(top.x + w + 24, top.y));
  ImGui::BeginDisabled(disabled);
  bool online = np_mode_card(t, "online", np_T("Online Netplay"), text, w, true);
  ImGui::EndDisabled();
  if (online && !disabled) {
    // Only a player who could sign in but has not is sent to the sign-in page.
    if (!available || state == 2) go_online(m);
    else launcher_model_set_view(m, LAUNCHER_VIEW_SIGN_IN);
  }

  // Both cards have moved the cursor, so the status line is placed from the saved top: 190 down,
  // clear of the 150-high cards.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
  if (available && state == 2) {
    np_label(t.text_dim, np_T("Signed in as"));
    ImGui::SameLine(0, 6);
    const char* h = np->cb_account_handle ? np->cb_account_handle(np->user) : nullptr;
    char shown[128];
    emoji_display(lm::or_empty(h), shown, sizeof shown);
    np_label(t.good, shown);
  } else if (checking) {
    np_label(t.text_dim, disabled ? np_T("Checking your saved sign-in\xE2\x80\xA6")
                                  : np_T("Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest."));
  } else if (available && state == 3) {
    const char* e = np->cb_account_error ? np->cb_account_error(np->user) : nullptr;
    char line[320];
    std::snprintf(line, sizeof line, np_T("Not signed in%s%s"), lm::empty(e) ? "" : " \xE2\x80\x94 ", lm::or_empty(e));
    np_label(t.warn, line, 760);
  }
}

void draw_netplay_sign_in(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (np && np->cb_pump) np->cb_pump(np->user);
  int state = (np && np->cb_account_state) ? np->cb_account_state(np->user) : 0;
  // This is how the page moves on by itself: once the pump has brought the state to 2, the view
  // changes and nothing more is drawn here.
  if (state == 2) {
    go_online(m);
    return;
  }
  np_label(t.link, np_T("SIGN IN"));
  np_label(t.text, np_T("Signing in with Discord gives you a name that is yours across sessions and devices, on this "
                        "server and any other that uses it."),
           640);
  np_label(t.text_dim, np_T("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back "
                            "and pick those to play without signing in."),
           640);
  ImGui::Dummy(ImVec2(0, 16));
  auto begin = [np]() {
    if (np && np->cb_account_login_begin) np->cb_account_login_begin(np->user);
  };
  if (state == 1) {
    if (s_signin_waiting_since <= 0) s_signin_waiting_since = std::max(np_now(), 1e-6);
    np_label(t.link, np_T("Waiting for Discord\xE2\x80\xA6"));
    np_label(t.text_dim, np_T("Finish signing in on the page that opened in your browser. This screen will move on by "
                              "itself."),
             640);
    // The retry is offered only after 10 seconds, so that a sign-in just begun is not restarted by
    // accident.
    if (np_now() - s_signin_waiting_since > 10.0) {
      np_label(t.text_dim, np_T("Still waiting. If the browser never opened, or you closed the page, start again:"));
      if (ImGui::Button(np_T("Retry Discord Sign In"), ImVec2(240, 36))) {
        // Restarting the timer hides the retry button for another 10 seconds.
        s_signin_waiting_since = std::max(np_now(), 1e-6);
        begin();
      }
    }
  } else {
    // Outside the waiting state the timer is cleared, so the next wait is measured from its own
    // start.
    s_signin_waiting_since = 0;
    if (ImGui::Button(np_T("Sign in with Discord"), ImVec2(240, 40))) begin();
    if (state == 3 && np && np->cb_account_error) {
      const char* e = np->cb_account_error(np->user);
      if (!lm::empty(e)) np_label(t.warn, e, 640);
    }
  }
  ImGui::Dummy(ImVec2(0, 20));
  if (ImGui::Button(np_T("Back"), ImVec2(120, 34))) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
}

// A view that is not one of the four netplay views draws nothing.
void draw_netplay_view(LauncherModel* m, const LauncherTheme& t, int view) {
  switch (view) {
    case LAUNCHER_VIEW_LOBBY_BROWSER:
      draw_netplay(m, t);
      break;
    case LAUNCHER_VIEW_LOBBY_ROOM:
      draw_lobby(m, t);
      break;
    case LAUNCHER_VIEW_NETPLAY_MODE:
      draw_netplay_mode_page(m, t);
      break;
    case LAUNCHER_VIEW_SIGN_IN:
      draw_netplay_sign_in(m, t);
      break;
    default:
      break;
  }
}

void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme& t) {
  // The dialogs called below read the table without testing it, so this check has to stay ahead of
  // them.
  if (!np_table(m)) return;
  draw_player_name_dialog(m, t);
  draw_network_settings_dialog(m, t);
  draw_netplay_host_modal(m, t);
  draw_join_lobby_dialog(m, t);
  draw_join_direct_dialog(m, t);
  draw_automatch_rulesets(m, t);
  draw_automatch_found(m, t);
}

void np_browser_reset_run();
void np_room_reset_run();

// The timers are statics and outlive a launcher run; a leftover start time would make the next
// run's wait look already expired.
void np_screens_reset_run() {
  np_browser_reset_run();
  np_room_reset_run();
  s_quiet_signin_since = 0;
  s_signin_waiting_since = 0;
}
