// Stand-in for the dashboard and settings panels, the pickers and the shared
// drawing helpers until they are built: no panel is registered (the pages draw
// their frame and footer only), pick requests and the picker self-test do
// nothing, and every enabled mod feature is listed.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/ui/launcher_panels.h"

const LauncherPanel* launcher_panel_find(const char*) { return nullptr; }

bool launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
  return panel && (!panel->available || panel->available(model));
}

bool video_card_grows(const LauncherModel*) { return false; }

void eyebrow_tracked(const char* text) { ImGui::TextUnformatted(text ? text : ""); }

void request_rom_picker(LauncherModel*, const char*, const char* const*, int, const char*) {}

int launcher_mod_feature_listed(const LauncherModel*, const RecompLauncherCModFeature* feature) {
  return feature != nullptr;
}

bool launcher_file_picker_selftest(void) { return false; }
