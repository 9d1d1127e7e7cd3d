// Stand-in for the PlayStation binding store until it is built: the frame's
// per-frame source sync and the launch-time profile step do nothing (this
// program runs the SNES profile, which has neither), and the NES light-gun
// options are not written anywhere.
#include "launcher/binds/launcher_zor_binds.h"
#include "launcher/launcher_binds.h"

void launcher_binds_sync_zor_pad_sources(LauncherModel*, const LauncherPadInfo*, int) {}
void launcher_binds_prepare_zor_launch(LauncherModel*, const LauncherPadInfo*, int) {}
void launcher_binds_set_zapper(bool, bool) {}
