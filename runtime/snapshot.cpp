// Snapshots: "SLTR" | u32 version | machine stream | the game's extra state,
// wrapped in the "RSGUARD" envelope whenever the game has an identity; in
// memory and in files. Also the state generation and the backup that makes
// every load all or nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "runtime/audio_output.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/machine_extras.h"
#include "runtime/snapshot.h"
#include "runtime/snapshot_internal.h"
#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/dsp.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

uint64_t s_state_generation = 0;

const uint8_t kSltr[4] = {'S', 'L', 'T', 'R'};
const uint8_t kGuardMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

// Assembled byte by byte, so the value doesn't depend on the host's byte order or on alignment.
uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t min_version() {
  const RtlGameInfo* info = g_rtl_game_info;
  return info ? info->data.min_snapshot_version : 0;
}

// The game can raise the lower end but not lower it: a minimum of 8 accepts 8 to 10, a minimum of
// 0 leaves 6 to 10.
bool version_accepted(uint32_t v) {
  return v >= kRtlSnapshotOldestVersion && v <= kRtlSnapshotVersion && v >= min_version();
}

// The backup: one bare snapshot of the running state, the game's rollback
// bytes and the execution record, in a buffer kept for the next load.
struct Backup {
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  // The snapshot fills the first snapshot_length bytes of data and the game's rollback bytes
  // follow directly.
  uint64_t snapshot_length = 0;
  uint64_t extra_length = 0;
  RtlExecutionState record;
  uint64_t generation = 0;
  // Set only once every part has been stored, and cleared when a restore starts, so a backup is
  // used at most once.
  bool held = false;
};
Backup s_backup;

// Room for the rollback bytes, 1 MiB, when the game has both rollback hooks but no function that
// states a bound.
constexpr uint64_t kDefaultExtraRoom = 1u << 20;

// Grows the buffer and never shrinks it. Sizes above 2 GiB are refused, and a failed realloc
// leaves the old buffer in place.
bool backup_reserve(uint64_t size) {
  if (size <= s_backup.capacity) return true;
  if (size > ((uint64_t)1 << 31)) return false;
  uint8_t* grown = (uint8_t*)realloc(s_backup.data, (size_t)size);
  if (!grown) return false;
  s_backup.data = grown;
  s_backup.capacity = size;
  return true;
}

}  // namespace

namespace rtl_snapshot {

// A game without a gate hook counts as open.
bool gate_open() {
  const RtlGameInfo* info = g_rtl_game_info;
  return !(info && info->snapshot_gate && !info->snapshot_gate());
}

const char* game_identity() {
  const RtlGameInfo* info = g_rtl_game_info;
  return info && info->snapshot_identity ? info->snapshot_identity() : nullptr;
}

// Judges a buffer without touching the machine, so a refusal here needs no restore. The validator
// comes last and gets the payload with its 8-byte header, already known to have an accepted
// version. The outputs are written only on success.
bool check_snapshot(const uint8_t* buffer, uint64_t length, const uint8_t** out_payload,
                    uint64_t* out_payload_length, uint32_t* out_version) {
  if (!buffer || !gate_open()) return false;
  const uint8_t* payload = nullptr;
  uint64_t n = 0;
  if (!snes_snapshot_guard_open(buffer, length, game_identity(), &payload, &n)) return false;
  if (n < 8 || memcmp(payload, kSltr, 4) != 0) return false;
  const uint32_t version = get_u32(payload + 4);
  if (!version_accepted(version)) return false;
  const RtlGameInfo* info = g_rtl_game_info;
  if (info && info->snapshot_validator && !info->snapshot_validator(payload, n)) return false;
  *out_payload = payload;
  *out_payload_length = n;
  *out_version = version;
  return true;
}

// Writes or just counts, depending on how the caller set up the stream, so measuring and saving
// follow the same path and give matching sizes.
bool save_payload(SaveLoadInfo* sli) {
  if (!g_snes || !g_snes->cpu) return false;
  // The version is a little-endian u32 whose low byte alone is filled, which holds while it stays
  // below 256.
  uint8_t head[8] = {'S', 'L', 'T', 'R', kRtlSnapshotVersion, 0, 0, 0};
  sli_transfer(sli, head, sizeof head);
  // Held over both the machine stream and the game's extra state, so the two belong to the same
  // moment of the sound unit.
  RtlApuLock();
  // The stream version is shared state outside the stream, so it is set for this transfer only and
  // then put back.
  const int previous = snes_saveload_get_version();
  const uint8_t e = g_snes->cpu->e;  // saving must not change the machine
  snes_saveload_set_version(kRtlSnapshotVersion);
  snes_saveload(g_snes, sli);
  snes_saveload_set_version(previous);
  g_snes->cpu->e = e;
  const RtlGameInfo* info = g_rtl_game_info;
  if (info && info->save_extra && !sli_failed(sli)) info->save_extra(sli);
  RtlApuUnlock();
  return !sli_failed(sli);
}

// Expects a payload that check_snapshot has accepted, or the backup. It overwrites the running
// machine as it reads, so a failure can leave it half loaded; callers need a held backup to undo
// that.
bool load_payload(const uint8_t* payload, uint64_t length, uint32_t version) {
  if (!g_snes) return false;
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(payload), length, false);
  // Skips the magic and version, which were checked before.
  m.position = 8;
  RtlApuLock();
  const int previous = snes_saveload_get_version();
  snes_saveload_set_version((int)version);
  snes_saveload(g_snes, &m.sli);
  snes_saveload_set_version(previous);
  const RtlGameInfo* info = g_rtl_game_info;
  // The game's extra state is asked for even when the buffer ends with the
  // machine stream: a snapshot cut there has lost it (the execution record with
  // generated code's registers), and the hook's read of it fails the load.
  if (!m.failed && info && info->load_extra) info->load_extra(&m.sli, version);
  RtlApuUnlock();
  // load_extra may have read an execution record before the failure. Dropping it keeps a later
  // load from applying a stale one.
  if (m.failed) rtl_exec_record_discard_loaded();
  return !m.failed;
}

void after_load(uint32_t version, bool restart_audio) {
  if (restart_audio) {
    RtlApuLock();
    rtl_audio_renderer_restart();
    RtlApuUnlock();
  }
  // The machine's clock is brought in line with the CPU's before the game's hook runs, and the
  // hook comes last so that it sees the finished state.
  if (g_snes && g_cpu) g_snes->masterClock = g_cpu->master_clock;
  snes_mod_audio_stop_all();
  if (Ppu* ppu = g_snes && g_snes->ppu ? g_snes->ppu : g_ppu) PpuResetWidescreenOamHistory(ppu);
  const RtlGameInfo* info = g_rtl_game_info;
  if (info && info->on_state_loaded) info->on_state_loaded(version);
}

bool backup_take() {
  // Cleared first, so that a failure below can't leave an older backup to be restored by mistake.
  s_backup.held = false;
  if (!g_snes) return false;
  // First pass without a buffer, only to learn the size. A 300,000-byte snapshot with the default
  // room then reserves 1,348,576 bytes.
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  if (!save_payload(&count.sli)) return false;
  const RtlGameInfo* info = g_rtl_game_info;
  uint64_t extra_room = 0;
  // Both hooks are required, since bytes that can't be loaded again are not worth keeping.
  if (info && info->rollback_extra_save && info->rollback_extra_load)
    extra_room = info->rollback_extra_bound ? info->rollback_extra_bound() : kDefaultExtraRoom;
  if (!backup_reserve(count.position + extra_room)) return false;
  MemorySaveLoadInfo m;
  memory_sli_init(&m, s_backup.data, count.position, true);
  if (!save_payload(&m.sli)) return false;
  s_backup.snapshot_length = m.position;
  s_backup.extra_length = 0;
  if (extra_room) {
    const uint64_t n = info->rollback_extra_save(s_backup.data + m.position, extra_room);
    // A result larger than the room can't be a valid length and is treated as nothing stored.
    s_backup.extra_length = n <= extra_room ? n : 0;
  }
  RtlApuLock();
  rtl_exec_record_capture(&s_backup.record);
  RtlApuUnlock();
  s_backup.generation = s_state_generation;
  s_backup.held = true;
  return true;
}

// Puts the parts back in order: machine stream, game hook, rollback bytes, and the execution
// record last, so that its registers and clocks override whatever the hooks set. A failed stream
// is reported, but the remaining parts are still restored.
void backup_restore() {
  if (!s_backup.held) return;
  s_backup.held = false;
  const RtlGameInfo* info = g_rtl_game_info;
  if (!load_payload(s_backup.data, s_backup.snapshot_length, kRtlSnapshotVersion)) {
    fprintf(stderr, "[snapshot] the running state could not be put back after a refused load\n");
  } else if (info && info->on_state_loaded) {
    info->on_state_loaded(kRtlSnapshotVersion);
  }
  if (s_backup.extra_length && info && info->rollback_extra_load)
    info->rollback_extra_load(s_backup.data + s_backup.snapshot_length, s_backup.extra_length);
  RtlApuLock();
  rtl_exec_record_apply(&s_backup.record, false);
  RtlApuUnlock();
  // Reloading the backup can itself read a record through load_extra; if no hook applied it, it
  // must not linger.
  rtl_exec_record_discard_loaded();
  s_state_generation = s_backup.generation;
}

void set_generation(uint64_t value) { s_state_generation = value; }

}  // namespace rtl_snapshot

using namespace rtl_snapshot;

extern "C" {

uint64_t RtlStateGeneration(void) { return s_state_generation; }
void rtl_state_generation_bump(void) { s_state_generation++; }

// With an identity the payload is written 48 bytes in, and snes_snapshot_guard_finish fills in
// header and CRC around it. A 1,000-byte payload then returns 1,052; without an identity it
// returns 1,000.
uint64_t RtlSaveSnapshotToMemory(uint8_t* buffer, uint64_t capacity) {
  if (!g_snes || !gate_open()) return 0;
  const char* identity = game_identity();
  if (identity && !snes_snapshot_guard_identity_valid(identity)) return 0;
  const uint64_t head = identity ? kRtlGuardHeaderSize : 0;
  // Keeps the subtraction below from wrapping around.
  if (buffer && capacity < head) return 0;
  MemorySaveLoadInfo m;
  memory_sli_init(&m, buffer ? buffer + head : nullptr, buffer ? capacity - head : 0, true);
  if (!save_payload(&m.sli)) return 0;
  if (!identity) return m.position;
  return snes_snapshot_guard_finish(buffer, capacity, m.position, identity);
}

bool RtlLoadSnapshotFromMemory(const uint8_t* buffer, uint64_t length) {
  const uint8_t* payload = nullptr;
  uint64_t n = 0;
  uint32_t version = 0;
  if (!g_snes || !check_snapshot(buffer, length, &payload, &n, &version)) return false;
  // Taken only after the buffer has passed its checks, and before the first byte is loaded.
  // Without a backup the load is refused, as it could not be undone.
  if (!backup_take()) {
    fprintf(stderr, "[snapshot] load refused: the running state could not be kept\n");
    return false;
  }
  if (!load_payload(payload, n, version)) {
    backup_restore();
    return false;
  }
  after_load(version, true);
  s_state_generation++;
  return true;
}

}  // extern "C"

namespace {

// A whole snapshot in a new buffer (caller frees); null on failure.
uint8_t* snapshot_to_heap(uint64_t* out_size) {
  // A null buffer measures. The state must not change before the second call, which has exactly
  // this much room.
  const uint64_t need = RtlSaveSnapshotToMemory(nullptr, 0);
  if (need == 0 || need > kRtlSnapshotFileLimit) return nullptr;
  uint8_t* buf = (uint8_t*)malloc((size_t)need);
  if (!buf) return nullptr;
  const uint64_t size = RtlSaveSnapshotToMemory(buf, need);
  if (size == 0) {
    free(buf);
    return nullptr;
  }
  *out_size = size;
  return buf;
}

// Takes ownership of data and frees it. Null data, from a snapshot that failed, is reported as a
// write error.
bool write_snapshot_file(const char* path, uint8_t* data, uint64_t size) {
  if (!data) {
    printf("Save write error: %s\n", path);
    return false;
  }
  // Never in place: the previous state stays whole until the new one is on disk.
  int err = PLAT_OK;
  const bool ok = plat_write_file_durable_err(path, data, (size_t)size, &err) == 1;
  free(data);
  if (!ok) printf(err == PLAT_ERR_OPEN ? "Failed fopen for save: %s\n" : "Save write error: %s\n", path);
  return ok;
}

DspOutputRingState s_blank_ring;        // all zero: the blank ring image
DspOutputRingState s_blank_ring_saved;  // the live ring while a blanked save runs

}  // namespace

extern "C" {

bool RtlSaveSnapshot(const char* path) {
  if (!path || !gate_open()) return false;
  uint64_t size = 0;
  uint8_t* data = snapshot_to_heap(&size);
  return write_snapshot_file(path, data, size);
}

bool RtlSaveSnapshotRingBlanked(const char* path) {
  if (!path || !gate_open() || !g_snes || !g_snes->apu) return false;
  uint64_t size = 0;
  RtlApuLock();  // held throughout, so the audio thread never plays the blank ring
  // The live ring is set aside, blanked for the snapshot and put back even if the snapshot fails.
  // save_payload takes the APU lock again inside this one, so the lock has to nest.
  dsp_output_ring_save(g_snes->apu->dsp, &s_blank_ring_saved);
  dsp_output_ring_restore(g_snes->apu->dsp, &s_blank_ring);
  uint8_t* data = snapshot_to_heap(&size);
  dsp_output_ring_restore(g_snes->apu->dsp, &s_blank_ring_saved);
  RtlApuUnlock();
  // Writing happens after the unlock, so the disk doesn't hold up the audio thread.
  return write_snapshot_file(path, data, size);
}

bool RtlLoadSnapshot(const char* path) {
  if (!path || !gate_open()) return false;
  size_t size = 0;
  int err = 0;
  uint8_t* data = plat_read_file(path, kRtlSnapshotFileLimit, &size, &err);
  if (!data) {
    if (err == PLAT_ERR_TOO_LARGE) printf("Save file %s: larger than %d bytes; refused\n", path, kRtlSnapshotFileLimit);
    return false;
  }
  const RtlGameInfo* info = g_rtl_game_info;
  const bool guarded = size >= 8 && memcmp(data, kGuardMagic, 8) == 0;
  bool ok;
  // Guarded files, and games with their own identity or validator, go directly to the full check.
  // Only bare files get the magic and version test first, for its more specific message.
  if (guarded || (info && (info->snapshot_identity || info->snapshot_validator))) {
    ok = RtlLoadSnapshotFromMemory(data, size);
  } else if (size < 8 || memcmp(data, kSltr, 4) != 0 || !version_accepted(get_u32(data + 4))) {
    printf("Save file %s: bad magic/version (legacy StateRecorder format no longer supported)\n", path);
    ok = false;
  } else {
    ok = RtlLoadSnapshotFromMemory(data, size);
    if (!ok) printf("Save read error: %s\n", path);
  }
  free(data);
  return ok;
}

}  // extern "C"
