// What the lobby room shows of the room's mod plan: the Lobby Mods dialog,
// the "Mod files needed" prompt, and the files the snapshot and the seat
// tables name.
#pragma once
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_table.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

struct LobbyMissingFile {
  std::string package_id;
  std::string feature_id;
  std::string mod_name;
  RecompLauncherCModResource resource;
};

// The labels of the files named in a member's files text, ", "-separated.
std::string lobby_files_labels(LauncherModel* model, const char* files);
// The files the local player still has to pick for the room's mods.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model, const RecompLauncherCNetplayCallbacks* np);
// Drawn by the lobby room each frame: the Lobby Mods dialog, then (unless that
// dialog is open or the local game is not ready) the Mod files needed prompt.
void draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme& theme);
void draw_lobby_mod_files_prompt(LauncherModel* model, const LauncherTheme& theme);
