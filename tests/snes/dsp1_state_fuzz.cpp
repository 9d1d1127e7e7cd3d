// Loads mutated DSP-1 stream parts in both modes and runs the chip: loaded
// PC, RP, DP, SP and the HLE block's counts and indexes must never take the
// core outside its memories, the sync must end promptly, and a saved part
// must load back to itself.
//
// Input: one mode byte (bit 0: firmware-free mode; otherwise the rest of the
// input after the part is also the firmware image's program words), 716 bytes
// laid over the stream part, then host accesses: pairs of (operation, value)
// where the operation's low two bits pick a data write, a data read, a status
// read or a status write, and its top six bits a sync step.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "snes/dsp1.h"
#include "tests/snes/part_fuzz.h"

namespace {

std::vector<uint8_t> save(Dsp1* d) { return partfuzz::save(d, dsp1_saveload, kDsp1StreamSize); }
void load(Dsp1* d, std::vector<uint8_t>& part) { partfuzz::load(d, dsp1_saveload, part); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool hle = data[0] & 1;
  // One core for the whole run, so its thinned stop report stays quiet.
  static Dsp1* d = dsp1_create();
  if (!d) return 0;
  const uint32_t reports = d->stop_reports;
  memset(d, 0, sizeof *d);
  d->stop_reports = reports;
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;
  if (hle) {
    d->hle_active = 1;
  } else {
    d->firmware_loaded = 1;
    for (int k = 0; k < 2048; k++) {
      const size_t at = (size_t)k * 3 % (rest_size ? rest_size : 1);
      d->program_rom[k] = rest_size ? (uint32_t)rest[at] << 16 | (uint32_t)rest[(at + 1) % rest_size] << 8 |
                                          rest[(at + 2) % rest_size]
                                    : 0;
    }
    for (int j = 0; j < 1024; j++) d->data_rom[j] = (uint16_t)(j * 0x9E37);
  }
  dsp1_reset(d);
  std::vector<uint8_t> part = save(d);
  const size_t part_bytes = rest_size < kDsp1StreamSize ? rest_size : kDsp1StreamSize;
  memcpy(part.data(), rest, part_bytes);
  partfuzz::load_round_trip(d, dsp1_saveload, kDsp1StreamSize, part);

  // The core bounds a loaded owed count (the unit tests run that bound); here
  // the runs stay short to keep inputs fast.
  if (d->owed > 20000) d->owed = 20000;
  uint64_t clock = 500;
  dsp1_reanchor(d, clock);
  for (size_t i = 1 + part_bytes; i + 2 <= size; i += 2) {
    const uint8_t op = data[i], value = data[i + 1];
    switch (op & 3) {
      case 0: dsp1_write(d, 0, value); break;
      case 1: (void)dsp1_read(d, 0); break;
      case 2: (void)dsp1_read(d, 1); break;
      default: dsp1_write(d, 1, value); break;
    }
    clock += (uint64_t)(op >> 2) * 24;
    dsp1_sync(d, clock);
    (void)dsp1_read_data_ram(d, (uint16_t)(value * 3));
  }
  dsp1_sync(d, clock + 3000);
  std::vector<uint8_t> after = save(d);
  load(d, after);
  if (save(d) != after) __builtin_trap();
  return 0;
}
