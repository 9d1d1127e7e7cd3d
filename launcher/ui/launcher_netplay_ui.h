// The netplay screens as the router and the footer reach them.
#pragma once
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// What the lobby room's footer needs to know this frame.
struct LobbySnapshot {
  bool valid;                 // in a room with a callback table
  bool is_host;
  int seated_players;
  bool need_game;             // the local game is not ready
  bool need_mod_files;        // files the local player must pick for the lobby's mods
  bool players_ready;         // every player has the game and the lobby's mods
  bool others_need_files;     // other players still miss mod files
};

void np_lobby_snapshot(LauncherModel* model, LobbySnapshot* out);
// The body of views 3 (lobby browser), 7 (lobby room), 8 (mode choice) and 9 (sign-in).
void draw_netplay_view(LauncherModel* model, const LauncherTheme& theme, int view);
// The netplay dialogs (host, join, network settings, player name, ...).
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme& theme);
void np_refresh_lobby_list(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
void np_try_launch(LauncherModel* model);
// Cleared whenever the router enters or leaves the lobby room.
extern bool g_lobby_settings_synced;
// The lobby room's "not now" for picking the game (cleared on Leave Lobby).
extern bool s_lobby_rom_dismissed;
