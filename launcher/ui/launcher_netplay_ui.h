// The netplay screens as the router and the footer reach them.
#pragma once
#include "launcher/launcher_netplay_table.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// The whole room as one frame sees it (zeroed first), read by the lobby
// room, its footer and the seat tables.
struct LobbySnapshot {
  RecompLauncherCNetplayMember seats[8];       // player seats by wire slot 0..7
  bool seat_present[8];                        // the seat's name is not empty
  RecompLauncherCNetplayMember spectators[4];  // by wire slot - spectator_base
  bool spectator_present[4];
  int max_seats;                // room size, 2..8
  int spectator_cap;            // spectator places shown, 0..4
  int spectator_base;           // wire slot of spectator place 0
  int players;                  // taken seats among the first max_seats
  int not_ready;                // seated non-hosts not ready, or known to miss mods
  char not_ready_names[160];
  int missing_files;            // seated remote non-hosts whose mods are complete but need files
  char missing_files_labels[256];
  int local_missing_files;      // files the local player must still pick
  char local_missing_names[160];
  bool need_game;               // the local game is not ready
  bool is_host;
  bool link_room;               // a two-console link room
};

void np_lobby_snapshot(LauncherModel* model, LobbySnapshot* out);
// The body of views 3 (lobby browser), 7 (lobby room), 8 (mode choice) and 9 (sign-in).
void draw_netplay_view(LauncherModel* model, const LauncherTheme& theme, int view);
// The netplay dialogs (player name, network settings, host, join, join
// direct, automatch), drawn by draw_ui after the views.
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme& theme);
void np_refresh_lobby_list(LauncherModel* model);
void np_connect_and_list(LauncherModel* model);
// Hands the player's name to the netplay table: the seats of a LAN room, which
// never meets the lobby server, are named from it too.
void np_push_player_name(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
void np_try_launch(LauncherModel* model);
void np_join_selected(LauncherModel* model);
// Consumes one last-error code of the lobby into the model's texts.
void np_ingest_last_error(LauncherModel* model, const RecompLauncherCNetplayCallbacks* np);
// The texts of the host relay's four start refusals; null for other codes.
const char* launcher_model_relay_error_text(const char* code, bool relay_via_ice);
// mod_error = the mod provider's error text, or "The mod operation failed.".
void mod_note_error(LauncherModel* model);
// Writes "saves/netplay/network settings" (lobby_url, preferred_ip, preferred_port).
void np_save_network_settings(LauncherModel* model);
// Cleared whenever the router enters or leaves the lobby room.
extern bool g_lobby_settings_synced;
// The lobby room's "not now" for picking the game (cleared on Leave Lobby).
extern bool s_lobby_rom_dismissed;
