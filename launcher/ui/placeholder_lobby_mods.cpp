// Stand-in for the lobby's mod plan screens until they are built: no files are
// missing, and neither the Lobby Mods dialog nor the files prompt is drawn.
#include "launcher/ui/launcher_lobby_mods_ui.h"

std::string lobby_files_labels(LauncherModel*, const char*) { return std::string(); }
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel*, const RecompLauncherCNetplayCallbacks*) {
  return {};
}
void draw_lobby_mods_dialog(LauncherModel*, const LauncherTheme&) {}
void draw_lobby_mod_files_prompt(LauncherModel*, const LauncherTheme&) {}
