// The runtime's side of the audio processor that the machine bus calls: the APU
// lock, bringing the SPC700 up to the CPU, CPU writes to the APU ports and the
// port read observers.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while an interpreter run drives the APU itself ($4212 reads then
// leave the beam alone).
extern int g_interp_apu_driving;

void RtlApuLock(void);
void RtlApuUnlock(void);
// Brings the SPC700 up to the CPU; the caller holds the APU lock.
void rtl_sync_apu_to_cpu_locked(void);
// A CPU write to APU port addr & 3.
void RtlApuWrite(uint32_t addr, uint8_t value);
// Passes a CPU read of $2140-$217F through the registered read observers.
uint8_t rtl_apu_port_observers_read(uint32_t addr, uint8_t value);

#ifdef __cplusplus
}  // extern "C"
#endif
