// PLACEHOLDER until the SA-1, CX4 and S-DD1 cores land: no cartridge
// carries any of these objects yet, so these are never reached with a real one.
#include "runtime/machine_extras.h"

extern "C" {
uint8_t sa1_cpu_read(Sa1*, uint8_t, uint16_t, uint8_t open_bus) { return open_bus; }
uint8_t* cx4_ram_ptr(Cx4*, uint32_t) { return nullptr; }
void cx4_saveload_clock(Cx4*, SaveLoadInfo*) {}
bool cx4_irq_pending(Cx4*) { return false; }
bool sa1_cpu_irq_pending(Sa1*) { return false; }
uint8_t sdd1_read(Sdd1*, uint16_t) { return 0; }
}
