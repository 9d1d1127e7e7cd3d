// The shared menu's slot files: reading, writing and applying a save-state
// slot, its checksum, the "PNST" copy that carries a slot file and its
// thumbnail to the guests, and the pause snapshot every peer compares when
// the menu opens.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/savestate_menu.h"
#include "net/game/np_sync.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "runtime/snapshot.h"

namespace {

constexpr size_t kPathCapacity = 512;
constexpr size_t kThumbSuffix = 7;  // ".thumb"
constexpr uint32_t kPnstMagic = 0x54534E50u;  // "PNST" as it lies in memory
constexpr uint64_t kPauseSlack = 1u << 20;    // room past the measured size (the rollback parts)

bool slot_path(int slot, char* out, size_t capacity) {
  if (slot < 0 || slot >= SNES_NP_SLOTS) return false;
  const int n = RtlSaveSlotPath(slot, out, capacity);
  return n > 0 && (size_t)n < capacity;
}

bool thumb_path(int slot, char* out, size_t capacity) {
  return slot >= 0 && slot < SNES_NP_SLOTS && snes_savestate_thumb_path(slot, out, capacity);
}

// The thumbnail file of a slot when it reads whole and is not empty.
uint8_t* read_thumb(int slot, size_t* size) {
  char path[kPathCapacity + kThumbSuffix];
  *size = 0;
  if (!thumb_path(slot, path, sizeof path)) return nullptr;
  uint8_t* data = plat_read_file(path, (size_t)kSnesThumbFileBytes, size, nullptr);
  if (data && *size == 0) {
    free(data);
    data = nullptr;
  }
  return data;
}

}  // namespace

extern "C" {

int np_slot_path(int slot, char* out, size_t capacity) { return slot_path(slot, out, capacity) ? 1 : 0; }

int np_read_slot_file(int slot, uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  char path[kPathCapacity];
  if (!slot_path(slot, path, sizeof path)) return -1;
  size_t got = 0;
  uint8_t* bytes = plat_read_file(path, SNES_NP_SLOT_FILE_MAX, &got, nullptr);
  if (!bytes) return -1;
  if (got == 0) {
    free(bytes);
    return -1;
  }
  *data = bytes;
  *size = got;
  return 0;
}

int np_write_slot_file(int slot, const uint8_t* data, size_t size) {
  char path[kPathCapacity];
  if (!slot_path(slot, path, sizeof path) || !data || size == 0) return -1;
  RtlEnsureSaveDir();
  // A copy the host sends replaces the slot whole or not at all.
  if (!plat_write_file_durable(path, data, size)) {
    fprintf(stderr, "snes_netplay: failed to write %s\n", path);
    return -1;
  }
  fprintf(stderr, "snes_netplay: wrote synced save %s (%zu bytes)\n", path, size);
  return 0;
}

int np_apply_slot_file(int slot) {
  uint8_t* data = nullptr;
  size_t size = 0;
  if (np_read_slot_file(slot, &data, &size) != 0) {
    fprintf(stderr, "snes_netplay: load slot=%d — local file missing\n", slot);
    return 0;
  }
  const bool ok = RtlLoadSnapshotFromMemory(data, size);
  free(data);
  if (!ok) {
    fprintf(stderr, "snes_netplay: load slot=%d — apply failed (%zu bytes)\n", slot, size);
    return 0;
  }
  return 1;
}

int np_slot_crc(int slot, uint32_t* size, uint32_t* checksum) {
  uint8_t* data = nullptr;
  size_t n = 0;
  if (np_read_slot_file(slot, &data, &n) != 0) return 0;
  if (size) *size = (uint32_t)n;
  if (checksum) *checksum = vorn_checksum(data, n);
  free(data);
  return 1;
}

int np_slot_blob(int slot, uint8_t** blob, size_t* size) {
  *blob = nullptr;
  *size = 0;
  uint8_t* file = nullptr;
  size_t file_size = 0;
  if (np_read_slot_file(slot, &file, &file_size) != 0) return 0;
  size_t thumb_size = 0;
  uint8_t* thumb = read_thumb(slot, &thumb_size);
  uint8_t* out = (uint8_t*)malloc(8 + file_size + thumb_size);
  if (out) {
    memcpy(out, "PNST", 4);
    le_put32(out + 4, (uint32_t)file_size);
    memcpy(out + 8, file, file_size);
    if (thumb) memcpy(out + 8 + file_size, thumb, thumb_size);
    *blob = out;
    *size = 8 + file_size + thumb_size;
  }
  free(file);
  free(thumb);
  return out ? 1 : 0;
}

int np_store_slot_blob(int slot, const uint8_t* blob, size_t size) {
  if (!blob || size < 8 || le_get32(blob) != kPnstMagic) return 0;
  const uint32_t n = le_get32(blob + 4);
  // An empty or oversized slot file would never be read back as a slot.
  if (n == 0 || n > SNES_NP_SLOT_FILE_MAX || n > size - 8) return 0;
  if (np_write_slot_file(slot, blob + 8, n) != 0) return 0;
  char path[kPathCapacity + kThumbSuffix];
  if (!thumb_path(slot, path, sizeof path)) return 1;
  const uint8_t* thumb = blob + 8 + n;
  const size_t thumb_size = size - 8 - n;
  // Only a whole thumbnail of the menu's format is kept; the one of the state
  // this copy replaced would show a picture of another moment.
  if (thumb_size == (size_t)kSnesThumbFileBytes && snes_savestate_thumb_parse(thumb, thumb_size, nullptr))
    (void)plat_write_file_durable(path, thumb, thumb_size);
  else
    (void)plat_remove_file(path);
  return 1;
}

int np_snapshot(uint8_t** blob, uint64_t* size, uint32_t* hash) {
  *blob = nullptr;
  *size = 0;
  *hash = 0;
  const uint64_t measured = RtlSaveSnapshotToMemory(nullptr, 0);
  if (measured == 0) return 0;
  const uint64_t capacity = measured + kPauseSlack;
  uint8_t* buffer = (uint8_t*)malloc(capacity);
  if (!buffer) return 0;
  const uint64_t written = RtlNetplaySnapshotToMemory(buffer, capacity);
  const uint64_t hashed = written ? RtlNetplaySnapshotHashedBytes(written) : 0;
  if (written == 0 || hashed == 0) {
    free(buffer);
    return 0;
  }
  *blob = buffer;
  *size = written;
  *hash = vorn_checksum(buffer, hashed);
  return 1;
}

}  // extern "C"
