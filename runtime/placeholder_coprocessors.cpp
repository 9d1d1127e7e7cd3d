// PLACEHOLDER until the SA-1 and CX4 land: no cartridge carries either object
// yet, so these are never reached with a real one.
#include "runtime/machine_extras.h"

extern "C" {
uint8_t sa1_cpu_read(Sa1*, uint8_t, uint16_t, uint8_t open_bus) { return open_bus; }
uint8_t* cx4_ram_ptr(Cx4*, uint32_t) { return nullptr; }
void cx4_saveload_clock(Cx4*, SaveLoadInfo*) {}
}
