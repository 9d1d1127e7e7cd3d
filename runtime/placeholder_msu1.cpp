// PLACEHOLDER until MSU-1 lands: always off.
#include "runtime/machine_extras.h"

extern "C" {
int msu1_init(void) { return 0; }
bool msu1_enabled(void) { return false; }
uint8_t msu1_read(uint32_t) { return 0; }
void msu1_write(uint32_t, uint8_t) {}
}
