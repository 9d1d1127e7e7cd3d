/* What the C11 compilation of the launcher headers reports back to the C++ test. */
#pragma once
#include <stddef.h>

#include "launcher/launcher_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherRecordsC11Layout {
  size_t config, disc, settings;
  size_t settings_player_name, settings_launch_block, settings_guid, settings_rewind_enabled;
  size_t launch, launch_align, launch_session_id;
  size_t provider, provider_conceal, callbacks;
  size_t rows[8];
  size_t feature, option;
} LauncherRecordsC11Layout;

void launcher_records_c11_layout(LauncherRecordsC11Layout* out);
/* Zeroes and fills a configuration (and a settings block when given) the way
   the game program does, with a mod provider and a netplay table of its own. */
void launcher_records_c11_fill(RecompLauncherCConfig* config, RecompLauncherCSettings* settings);

#ifdef __cplusplus
}
#endif
