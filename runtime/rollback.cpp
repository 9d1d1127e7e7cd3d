// Rollback blobs: snapshot | the game's rollback bytes (n) | u32 n | execution
// record. Run-ahead and netplay save one every frame and load one on every
// rollback; the netplay snapshot is a blob with the DSP output ring blanked so
// that what peers hash does not depend on the audio each has played. Also the
// audio producer cursor that speculative frames rewind.
#include <string.h>

#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"
#include "runtime/snapshot_internal.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/snes.h"

namespace {

uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

Dsp* live_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

// Main thread only; kept off the stack (each is about 32 KiB or 18 KiB).
DspOutputRingState s_live_ring;     // the live ring while a rollback load runs
DspOutputRingState s_netplay_ring;  // the live ring while a netplay snapshot is saved
const DspOutputRingState s_blank_ring = {};
RtlExecutionState s_record;

}  // namespace

using namespace rtl_snapshot;

extern "C" {

uint64_t RtlRollbackSnapshotBound(void) {
  const RtlGameInfo* info = g_rtl_game_info;
  const uint64_t extra = info && info->rollback_extra_bound ? info->rollback_extra_bound() : 0;
  return kRtlRollbackBaseBound + extra;
}

uint64_t RtlRollbackSaveToMemory(uint8_t* buffer, uint64_t capacity) {
  if (!buffer || !g_snes) return 0;
  const uint64_t s = RtlSaveSnapshotToMemory(buffer, capacity);
  if (s == 0 || capacity < s || capacity - s < kRtlRollbackTailSize) return 0;
  const uint64_t room = capacity - s - kRtlRollbackTailSize;
  uint64_t n = 0;
  const RtlGameInfo* info = g_rtl_game_info;
  if (info && info->rollback_extra_save) {
    n = info->rollback_extra_save(buffer + s, room);
    if (n == 0 || n > room || n > UINT32_MAX) return 0;
  }
  put_u32(buffer + s + n, (uint32_t)n);
  RtlApuLock();
  rtl_exec_record_capture(&s_record);
  RtlApuUnlock();
  memcpy(buffer + s + n + 4, &s_record, sizeof s_record);
  return s + n + kRtlRollbackTailSize;
}

bool RtlRollbackLoadFromMemory(const uint8_t* buffer, uint64_t length) {
  if (!buffer || !g_snes || length <= kRtlRollbackTailSize) return false;
  // Everything is checked before anything changes.
  const uint8_t* record = buffer + length - kRtlExecRecordSize;
  if (memcmp(record, "RBRS", 4) != 0 || get_u32(record + 4) != kRtlExecRecordVersion) return false;
  const uint64_t n = get_u32(record - 4);
  if (n > length - kRtlRollbackTailSize) return false;
  const uint64_t snapshot_length = length - kRtlRollbackTailSize - n;
  const RtlGameInfo* info = g_rtl_game_info;
  if (n > 0 && !(info && info->rollback_extra_load)) return false;
  const uint8_t* payload = nullptr;
  uint64_t payload_length = 0;
  uint32_t version = 0;
  if (!check_snapshot(buffer, snapshot_length, &payload, &payload_length, &version)) return false;
  memcpy(&s_record, record, sizeof s_record);
  if (!rtl_exec_record_consistent(&s_record, true)) return false;

  const uint64_t generation = RtlStateGeneration();
  if (!backup_take()) return false;
  RtlApuLock();
  dsp_output_ring_save(live_dsp(), &s_live_ring);
  RtlApuUnlock();
  // The audio timeline goes on across a rollback: the renderer is not restarted.
  bool ok = load_payload(payload, payload_length, version);
  if (ok) {
    after_load(version, false);
    if (n > 0) ok = info->rollback_extra_load(buffer + snapshot_length, n);
  }
  if (!ok) {
    backup_restore();
    RtlApuLock();
    dsp_output_ring_restore(live_dsp(), &s_live_ring);
    RtlApuUnlock();
    set_generation(generation);
    return false;
  }
  RtlApuLock();
  dsp_output_ring_restore(live_dsp(), &s_live_ring);
  rtl_exec_record_apply(&s_record, false);
  RtlApuUnlock();
  set_generation(generation);
  return true;
}

uint64_t RtlNetplaySnapshotToMemory(uint8_t* buffer, uint64_t capacity) {
  if (!buffer || !g_snes) return 0;
  Dsp* dsp = live_dsp();
  RtlApuLock();  // held throughout, so the audio thread never plays the blank ring
  dsp_output_ring_save(dsp, &s_netplay_ring);
  dsp_output_ring_restore(dsp, &s_blank_ring);
  const uint64_t size = RtlRollbackSaveToMemory(buffer, capacity);
  dsp_output_ring_restore(dsp, &s_netplay_ring);
  RtlApuUnlock();
  return size;
}

uint64_t RtlNetplaySnapshotHashedBytes(uint64_t size) {
  return size > kRtlExecRecordSize ? size - kRtlExecRecordSize : 0;
}

uint32_t RtlAudioProducerCursor(void) {
  RtlApuLock();
  const uint32_t cursor = dsp_output_ring_write(live_dsp());
  RtlApuUnlock();
  return cursor;
}

void RtlAudioRewindProducer(uint32_t cursor) {
  RtlApuLock();
  dsp_output_ring_set_write(live_dsp(), cursor);
  RtlApuUnlock();
}

}  // extern "C"
