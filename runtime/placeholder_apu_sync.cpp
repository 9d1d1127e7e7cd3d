// Placeholder for the runtime's APU synchronisation until its own code lands:
// no lock is taken, the SPC700 is not brought up to the CPU, APU port writes are
// dropped and reads pass through unobserved.
#include "runtime/apu_sync.h"

extern "C" {

int g_interp_apu_driving = 0;

void RtlApuLock(void) {}
void RtlApuUnlock(void) {}
void rtl_sync_apu_to_cpu_locked(void) {}
void RtlApuWrite(uint32_t, uint8_t) {}
uint8_t rtl_apu_port_observers_read(uint32_t, uint8_t value) { return value; }

}  // extern "C"
