// Stand-in for the netplay screens until they are built: the views draw a
// note, no dialog is drawn, the lobby snapshot reports no room, and the list,
// address and launch steps do nothing.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_netplay_ui.h"

bool g_lobby_settings_synced = false;

void np_lobby_snapshot(LauncherModel*, LobbySnapshot* out) {
  if (out) *out = LobbySnapshot{};
}
void draw_netplay_view(LauncherModel*, const LauncherTheme&, int) { ImGui::TextDisabled("Netplay"); }
void draw_netplay_dialogs(LauncherModel*, const LauncherTheme&) {}
void np_refresh_lobby_list(LauncherModel*) {}
void np_refresh_host_ip(LauncherModel*) {}
void np_try_launch(LauncherModel*) {}
