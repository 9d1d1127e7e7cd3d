// PLACEHOLDER until the audio output renderer and the S-DSP output ring land:
// nothing is consumed and no frames are produced.
#include "runtime/audio_output.h"

extern "C" {
void rtl_audio_renderer_reset(void) {}
void rtl_audio_renderer_restart(void) {}
uint32_t rtl_dsp_output_read_cursor(void) { return 0; }
uint32_t rtl_dsp_output_write_cursor(void) { return 0; }
uint32_t rtl_dsp_output_take(uint32_t*, int16_t*, uint32_t) { return 0; }
}
