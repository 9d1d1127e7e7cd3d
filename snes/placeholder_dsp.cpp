// PLACEHOLDER S-DSP: stands in for the sound generator until the real one
// replaces this file. It produces silence: reads answer 0, writes are kept in a
// 128-byte register array, each sample step puts a silent frame into the output
// ring (so its cursors move as the real generator's do), and the stream part has
// the generator's size and layout for the parts it has (register array at 0,
// output ring at 884, its cursors at 33,652 and 33,656; zeros elsewhere).
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "snes/dsp.h"

namespace {
enum { kRegsAt = 0, kRingAt = 884, kWriteAt = 33652, kReadAt = 33656 };
static_assert(kRingAt + sizeof(((DspOutputRingState*)0)->frames) == kWriteAt, "ring layout");
}  // namespace

struct Dsp {
  uint8_t* ram;
  uint8_t registers[128];
  DspOutputRingState ring;
};

extern "C" {

Dsp* dsp_init(uint8_t* ram) {
  Dsp* dsp = (Dsp*)calloc(1, sizeof(Dsp));
  if (!dsp) Die("out of memory creating the S-DSP");
  dsp->ram = ram;
  return dsp;
}

void dsp_free(Dsp* dsp) { free(dsp); }

void dsp_reset(Dsp* dsp) {
  memset(dsp->registers, 0, sizeof dsp->registers);
  memset(&dsp->ring, 0, sizeof dsp->ring);
}

void dsp_cycle(Dsp* dsp) {
  DspOutputRingState* r = &dsp->ring;
  if (r->writeCursor - r->readCursor >= DSP_OUTPUT_RING_FRAMES) return;  // full: the frame is dropped
  int16_t* f = r->frames[r->writeCursor & (DSP_OUTPUT_RING_FRAMES - 1)];
  f[0] = f[1] = 0;
  r->writeCursor++;
}

uint8_t dsp_read(Dsp*, uint8_t) { return 0; }

void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) { dsp->registers[adr & 0x7F] = val; }

void dsp_saveload(Dsp* dsp, SaveLoadInfo* sli) {
  static uint8_t part[DSP_STREAM_PART_SIZE];  // under the APU lock, like every stream transfer
  memset(part, 0, sizeof part);
  memcpy(part + kRegsAt, dsp->registers, sizeof dsp->registers);
  memcpy(part + kRingAt, dsp->ring.frames, sizeof dsp->ring.frames);
  memcpy(part + kWriteAt, &dsp->ring.writeCursor, 4);
  memcpy(part + kReadAt, &dsp->ring.readCursor, 4);
  sli_transfer(sli, part, sizeof part);
  if (!sli_is_loading(sli)) return;
  memcpy(dsp->registers, part + kRegsAt, sizeof dsp->registers);
  memcpy(dsp->ring.frames, part + kRingAt, sizeof dsp->ring.frames);
  memcpy(&dsp->ring.writeCursor, part + kWriteAt, 4);
  memcpy(&dsp->ring.readCursor, part + kReadAt, 4);
  // A loaded ring claims at most the ring's size of waiting frames.
  if (dsp->ring.writeCursor - dsp->ring.readCursor > DSP_OUTPUT_RING_FRAMES)
    dsp->ring.readCursor = dsp->ring.writeCursor - DSP_OUTPUT_RING_FRAMES;
}

uint32_t dsp_output_ring_write(const Dsp* dsp) { return dsp ? dsp->ring.writeCursor : 0; }

void dsp_output_ring_set_write(Dsp* dsp, uint32_t cursor) {
  if (!dsp) return;
  if ((int32_t)(cursor - dsp->ring.readCursor) < 0) cursor = dsp->ring.readCursor;
  dsp->ring.writeCursor = cursor;
}

void dsp_output_ring_save(const Dsp* dsp, DspOutputRingState* out) {
  if (dsp && out) memcpy(out, &dsp->ring, sizeof *out);
}

void dsp_output_ring_restore(Dsp* dsp, const DspOutputRingState* in) {
  if (dsp && in) memcpy(&dsp->ring, in, sizeof *in);
}

}  // extern "C"
