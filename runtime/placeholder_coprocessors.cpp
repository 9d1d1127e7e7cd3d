// PLACEHOLDER until the SuperFX core lands: no cartridge carries one yet, so
// these are never reached with a real one.
#include "runtime/machine_extras.h"

extern "C" {
bool superfx_irq_line(const SuperFx*) { return false; }
int superfx_job_log(SuperFxJob*, int) { return 0; }
}
