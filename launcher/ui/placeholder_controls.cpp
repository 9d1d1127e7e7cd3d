// Stand-in for the controller configuration view until it is built: there is
// no automatic mapping.
#include "launcher/ui/launcher_controls_ui.h"

bool launcher_controls_automap_running(void) { return false; }
void launcher_controls_automap_stop(void) {}
