// The snapshot module's counters the runtime's reset touches.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// +1 on every reset and on every successful snapshot load except rollback loads.
uint64_t RtlStateGeneration(void);
void rtl_state_generation_bump(void);

#ifdef __cplusplus
}
#endif
