// Panels, pick requests and shared drawing helpers of the dashboard and
// settings pages, as the view router uses them.
#pragma once
#include <stdint.h>

#include "launcher/launcher_mod_provider.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

struct LauncherPanel {
  const char* id;
  uint32_t page;    // 0 dashboard, 1 settings, 2 controller configuration
  uint32_t column;  // 0 main, 1 side column of the settings page, 2 full width / own page
  int (*available)(const LauncherModel* model);            // null: always
  void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

// The registry row with this id, or null.
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);
// The video card is as tall as its content instead of the fixed side height.
bool video_card_grows(const LauncherModel* model);
// A small tracked section title.
void eyebrow_tracked(const char* text);
// The game-file picker (title, extension patterns and their description).
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description);
// Whether the launcher lists this feature of the mod provider.
int launcher_mod_feature_listed(const LauncherModel* model, const RecompLauncherCModFeature* feature);
