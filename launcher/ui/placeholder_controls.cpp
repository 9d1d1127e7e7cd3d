// Stand-in for capture routing, the input-source and peripheral cards and the
// controller configuration view until they are built: a capture counts as
// running from the model's flags, routed events are dropped, there is no
// automatic mapping, pad codes are shown as numbers; the source list offers
// None, Keyboard and the connected pads, the save row shows the battery
// save's file, and the pak and memory-card cards and the controller view draw
// their titles only.
#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"

bool launcher_capture_running(const LauncherModel* m) {
  return m && (m->capture_active || m->hotkey_capture_active || m->camera_capture_active);
}
void launcher_capture_route_event(LauncherModel*, const SDL_Event*) {}
void launcher_capture_frame_checks(LauncherModel*) {}
bool launcher_controls_automap_running(void) { return false; }
void settings_pad_label(const LauncherModel*, int code, char* out, size_t cap) {
  if (!out || !cap) return;
  if (code == 0) std::snprintf(out, cap, "(unbound)");
  else std::snprintf(out, cap, "%d", code);
}

void draw_source_selectables(LauncherModel* m, int player) {
  if (!m || player < 0 || player >= RECOMP_LAUNCHER_MAX_PLAYERS) return;
  int source = m->settings.source[player];
  if (ImGui::Selectable("None", source == 0)) launcher_model_set_source(m, player, 0, 0, nullptr, nullptr);
  if (ImGui::Selectable("Keyboard", source == 1)) launcher_model_set_source(m, player, 1, 0, nullptr, nullptr);
  for (int i = 0; i < g_pad_count; i++) {
    ImGui::PushID(i);
    bool selected = source == 2 && m->pad_ids[player] == (int32_t)g_pads[i].instance_id;
    if (ImGui::Selectable(g_pads[i].name[0] ? g_pads[i].name : "Controller", selected))
      launcher_model_set_source(m, player, 2, (int)g_pads[i].instance_id, g_pads[i].name, g_pads[i].guid);
    ImGui::PopID();
  }
}

void pak_kind_picker(LauncherModel*, int, float) {}

void draw_pak_card(LauncherModel*, const LauncherTheme&, int, float) { eyebrow_tracked("TRANSFER PAK"); }

void draw_save_row(LauncherModel* m, const LauncherTheme& t) {
  if (!m || lm::empty(m->save_path)) return;
  char shown[512];
  elide_left(m->save_path, ImGui::GetContentRegionAvail().x, shown, sizeof shown);
  ui_text_colored(t.text_dim, shown);
}

void draw_memcard_slot(LauncherModel*, const LauncherTheme&, int slot) {
  char title[32];
  std::snprintf(title, sizeof title, "MEMORY CARD %d", slot + 1);
  eyebrow_tracked(title);
}

void draw_controller_config_view(LauncherModel*, const LauncherTheme&) { eyebrow_tracked("CONTROLLER"); }
