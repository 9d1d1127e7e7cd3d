// What the netplay screens share among themselves: the callback table as the
// model offers it, text helpers, and the views and dialogs the dispatcher and
// draw_ui reach.
#pragma once
#include <imgui.h>

#include <cstddef>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_netplay_ui.h"

// The table when netplay is enabled, else null (every screen tests it).
inline const RecompLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
  return (m && m->netplay_enabled) ? m->netplay : nullptr;
}

// Copies a fixed-width field of a row into dst: only the field's own bytes are
// read, whether the row terminated the text or not.
template <size_t M, size_t N>
inline void np_field(char (&dst)[M], const char (&src)[N]) {
  size_t n = strnlen(src, N);
  if (n >= M) n = M - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}
// A row's text field as a terminated copy of at most N - 1 bytes.
template <size_t N>
struct NpText {
  char s[N + 1];
  explicit NpText(const char (&src)[N]) {
    size_t n = strnlen(src, N);
    std::memcpy(s, src, n);
    s[n] = 0;
  }
  operator const char*() const { return s; }
  bool empty() const { return s[0] == 0; }
};
template <size_t N>
inline NpText<N> np_text(const char (&src)[N]) {
  return NpText<N>(src);
}
// A name from the lobby (a player's, a room's) as the screens draw it: control
// characters show as blanks, so that a peer's CR or LF cannot spill over the
// rows below.
template <size_t N>
inline NpText<N> np_name(const char (&src)[N]) {
  NpText<N> t(src);
  for (char* p = t.s; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7F) *p = ' ';
  return t;
}

const char* np_T(const char* s);
// A latency cell: "%d ms" ("~%d ms" when approximate), and "9999+ ms" for a
// peer's number too large for the column.
void np_latency_text(int32_t ms, bool approximate, char* out, size_t cap);
// Text that the item log can find; wrapped at wrap (0: the window's edge, <0 none).
void np_label(const LauncherColor& color, const char* text, float wrap = -1);
// A hover text (also while the item is disabled).
void np_hover(const char* text);
void np_hover_delayed(const char* text, float wrap = 0);
// "Your display##netplay_view" when more than one display aspect is offered.
void np_display_aspect_combo(LauncherModel* m);
// The text is 1..65535 in digits only.
bool np_port_text_ok(const char* text);
// The UI clock in seconds.
double np_now();

// Views.
void draw_netplay(LauncherModel* m, const LauncherTheme& t);            // 3
void draw_lobby(LauncherModel* m, const LauncherTheme& t);              // 7
void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& t);  // 8
void draw_netplay_sign_in(LauncherModel* m, const LauncherTheme& t);    // 9
bool np_mode_card(const LauncherTheme& t, const char* id, const char* title, const char* text, float width,
                  bool accent);
// The width of each mode card for an available width.
float np_mode_card_width(float available);

// The seat tables of the room (one table per call).
struct NpSeatGroup {
  const RecompLauncherCNetplayMember* rows;
  const bool* present;
  int count;
  int base;
  bool spectator;
  const char* prefix;
};
void draw_lobby_seats(const LauncherTheme& t, const NpSeatGroup* groups, LauncherModel* m,
                      const RecompLauncherCNetplayCallbacks* np, int group_count, const LobbySnapshot& snap,
                      float line_h, const char* table_id, const char* title, int group, int first, int last);
// A dropped row: source wire slot L onto target row `row` of group `group`.
void np_seat_drop(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, const NpSeatGroup* groups,
                  int group_count, int group, int row, int source_slot);

// Dialogs (drawn by draw_netplay_dialogs in this order).
void draw_player_name_dialog(LauncherModel* m, const LauncherTheme& t);
void draw_network_settings_dialog(LauncherModel* m, const LauncherTheme& t);
void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& t);
void draw_join_lobby_dialog(LauncherModel* m, const LauncherTheme& t);
void draw_join_direct_dialog(LauncherModel* m, const LauncherTheme& t);
void draw_automatch_rulesets(LauncherModel* m, const LauncherTheme& t);
void draw_automatch_found(LauncherModel* m, const LauncherTheme& t);
// The room's Lobby Settings dialog (drawn by the lobby room).
void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme& t);
// The network settings file's values, once per launcher run (first browser frame).
bool np_load_network_settings(LauncherModel* m);

// Run-level state of the screens, for tests that run several launcher runs in
// one process.
void np_screens_reset_run();

extern const char* const kNpNetworkSettingsPath;
