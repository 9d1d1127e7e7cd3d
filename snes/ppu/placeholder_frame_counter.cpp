// PLACEHOLDER: the runtime's frame loop owns this counter; weak so that its
// definition wins as soon as it is linked in.
#include <stdint.h>

extern "C" {
__attribute__((weak)) uint32_t snes_frame_counter = 0;
}
