// Stand-in for the PlayStation binding store until it is built: the frame's
// per-frame source sync and the launch-time profile step do nothing (this
// program runs the SNES profile, which has neither).
#include "launcher/binds/launcher_zor_binds.h"

void launcher_binds_sync_zor_pad_sources(LauncherModel*, const LauncherPadInfo*, int) {}
void launcher_binds_prepare_zor_launch(LauncherModel*, const LauncherPadInfo*, int) {}
