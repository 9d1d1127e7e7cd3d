// The PlayStation profile's pad sources and per-game pad profiles, as the
// launcher frame calls them each frame and at the end of a run.
#pragma once
#include "launcher/binds/launcher_input.h"

struct LauncherModel;

void launcher_binds_sync_zor_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int count);
void launcher_binds_prepare_zor_launch(LauncherModel* model, const LauncherPadInfo* pads, int count);
