// PLACEHOLDER until the CX4 and SuperFX cores land: no cartridge carries either
// object yet, so these are never reached with a real one.
#include "runtime/machine_extras.h"

extern "C" {
uint8_t* cx4_ram_ptr(Cx4*, uint32_t) { return nullptr; }
void cx4_saveload_clock(Cx4*, SaveLoadInfo*) {}
bool superfx_irq_line(const SuperFx*) { return false; }
int superfx_job_log(SuperFxJob*, int) { return 0; }
bool cx4_irq_pending(Cx4*) { return false; }
}
