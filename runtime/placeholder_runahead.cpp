// PLACEHOLDER until run-ahead lands: never active.
#include "runtime/runahead.h"

extern "C" bool snes_runahead_active(void) { return false; }
