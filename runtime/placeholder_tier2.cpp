// PLACEHOLDER until tier-2 coverage capture lands: capture stays off.
#include "runtime/tier2.h"

extern "C" {
void tier2_capture_set_default_enabled(bool) {}
void Tier2CoverageTick(void) {}
}
