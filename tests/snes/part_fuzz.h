// What the chip-state fuzz targets share: a chip's stream part saved and loaded
// on its own (a failure is a fault: the target traps), and the check that what
// loaded saves and loads back to itself.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "snes/saveload.h"

namespace partfuzz {

template <typename Chip>
using SaveLoadFn = void (*)(Chip*, SaveLoadInfo*);

// The chip's part alone, which must be exactly size bytes.
template <typename Chip>
std::vector<uint8_t> save(Chip* c, SaveLoadFn<Chip> saveload, size_t size) {
  std::vector<uint8_t> out(size);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  saveload(c, &m.sli);
  if (m.failed || m.position != size) __builtin_trap();
  return out;
}

template <typename Chip>
void load(Chip* c, SaveLoadFn<Chip> saveload, std::vector<uint8_t>& part) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, part.data(), part.size(), false);
  saveload(c, &m.sli);
  if (m.failed) __builtin_trap();
}

// Loads part, then saves what loaded, loads that and saves again: the two saves
// must be the same bytes.
template <typename Chip>
void load_round_trip(Chip* c, SaveLoadFn<Chip> saveload, size_t size, std::vector<uint8_t>& part) {
  load(c, saveload, part);
  std::vector<uint8_t> once = save(c, saveload, size);
  std::vector<uint8_t> copy = once;
  load(c, saveload, copy);
  if (save(c, saveload, size) != once) __builtin_trap();
}

}  // namespace partfuzz
