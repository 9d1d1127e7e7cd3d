// Freezing and restoring the game: snapshots ("SLTR" plus the game's extra
// state, optionally in the "RSGUARD" envelope bound to the game's identity),
// the runtime's execution record "RBRS", rollback blobs for run-ahead and
// netplay, the netplay snapshot peers hash, the audio producer cursor, the
// state generation and the save-state slot files.
//
// Every load is all or nothing: a snapshot, blob or file that is refused at
// any point leaves the machine, the runtime's own state and the game's extra
// state as they were before the call.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu_state.h"
#include "snes/apu.h"
#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kRtlSnapshotVersion = 10,
  kRtlSnapshotOldestVersion = 6,
  kRtlGuardHeaderSize = 48,
  kRtlGuardOverhead = 52,  // header and CRC-32 trailer
  kRtlGuardIdentityMax = 31,
  kRtlExecRecordVersion = 7,
  kRtlExecRecordSize = 18568,
  kRtlExecRecordSizeV6 = 18536,
  kRtlRollbackTailSize = 18572,  // u32 extra length + the record
  kRtlRollbackBaseBound = 1067148,
  kRtlBridgeBlockSize = 1024,
  kRtlPpuResidueSize = 920,
  kRtlQuickSlot = 12,
  // Save-state files read back whole are at most this large.
  kRtlSnapshotFileLimit = 16 * 1024 * 1024,
};

// The execution record "RBRS", version 7, 18,568 bytes, little-endian: the
// runtime's state between frames that the machine stream does not carry.
typedef struct RtlExecutionState {
  char magic[4];       // "RBRS"
  uint32_t version;    // 7 (6 = the first 18,536 bytes)
  CpuState cpu;        // generated code's registers; the WRAM pointer is zeroed
  ApuPortSchedState apu_sched;
  uint64_t master_clock;
  uint64_t apu_pace_cycles_estimate;
  uint64_t apu_last_sync_cycles;
  uint64_t apu_last_sync_master;
  uint64_t frame_start_master;
  uint64_t main_cpu_cycles_estimate;
  uint32_t frame_counter;
  uint8_t frame_timeline;
  uint8_t zero16557[3];
  uint8_t bridge[kRtlBridgeBlockSize];  // "SRBI", zero-padded
  uint8_t memsel;
  uint8_t last_hdmaen;
  uint8_t interp_drives_apu;
  uint8_t zero17587[5];
  uint64_t refresh_phase;
  uint64_t refresh_charged_upto;
  uint8_t hdma_pending_init;
  uint8_t zero17609[7];
  uint8_t ppu_residue[kRtlPpuResidueSize];  // PpuRbResidue, zero-padded
  uint64_t apu_frame_clock[4];  // frame-start master, base, next base, last period (absent in v6)
} RtlExecutionState;

// --- Snapshots in memory and on disk -------------------------------------
// Bytes written (0 on failure); a null buffer measures.
uint64_t RtlSaveSnapshotToMemory(uint8_t* buffer, uint64_t capacity);
bool RtlLoadSnapshotFromMemory(const uint8_t* buffer, uint64_t length);
// Files are written under "<path>.tmp" and moved over the path.
bool RtlSaveSnapshot(const char* path);
bool RtlLoadSnapshot(const char* path);
// RtlSaveSnapshot with a blank DSP output ring in the stream (the live ring is kept).
bool RtlSaveSnapshotRingBlanked(const char* path);

// --- The execution record, for the game's save_extra, load_extra and
// on_state_loaded hooks ---------------------------------------------------
void RtlSaveExecutionState(SaveLoadInfo* sli);
// False (and the stream marked failed) for a record of the wrong length, tag or version.
bool RtlLoadExecutionState(SaveLoadInfo* sli);
void RtlApplyExecutionState(void);
// The live state as a record (WRAM pointer zeroed), and a record applied to the
// live state (every field but the WRAM pointer; keep_frame_clock leaves the
// live APU frame clock).
void rtl_exec_record_capture(RtlExecutionState* out);
void rtl_exec_record_apply(const RtlExecutionState* record, bool keep_frame_clock);
// Drops a record load_extra read but no on_state_loaded applied (abandoned load).
void rtl_exec_record_discard_loaded(void);
// True when the record's clocks agree as the frame loop keeps them: the CPU's
// and the machine's master clocks, the frame start, and the frame boundary (the
// frame counter, or with extended timing the APU frame clock) against the sound
// unit's clock. A record that fails would stall the next sync (the beam walked
// line by line to a far clock) or run every APU sync to its cycle limit.
// with_frame_clock: the record carries its APU frame clock (version 7); a
// version-6 record is judged with the live one it keeps. Prints the reason.
bool rtl_exec_record_consistent(const RtlExecutionState* record, bool with_frame_clock);

// --- Rollback blobs and netplay snapshots ----------------------------------
uint64_t RtlRollbackSnapshotBound(void);
uint64_t RtlRollbackSaveToMemory(uint8_t* buffer, uint64_t capacity);
bool RtlRollbackLoadFromMemory(const uint8_t* buffer, uint64_t length);
// A rollback blob with the DSP output ring blanked, so that it does not depend
// on the audio this peer has played.
uint64_t RtlNetplaySnapshotToMemory(uint8_t* buffer, uint64_t capacity);
// Leading bytes of a blob of that size that peers hash: all but the record.
uint64_t RtlNetplaySnapshotHashedBytes(uint64_t size);

// --- Audio producer cursor (speculative frames drop their audio) -----------
uint32_t RtlAudioProducerCursor(void);
void RtlAudioRewindProducer(uint32_t cursor);

// --- State generation -------------------------------------------------------
// +1 on every reset and on every successful snapshot load except rollback loads.
uint64_t RtlStateGeneration(void);
void rtl_state_generation_bump(void);

// --- Save-state slots ---------------------------------------------------------
// op 1 saves the slot, any other op loads it; true on success.
bool RtlSaveLoad(int op, int slot);
// Creates the save root (after "saves" when it lies inside it) and the quick-save
// root when one is set: 0 when every folder exists afterwards, -1 otherwise.
int RtlEnsureSaveDir(void);
// The slot's file path (slot 12 is the quick slot); snprintf semantics: the
// length the full path has, the text cut to the buffer.
int RtlSaveSlotPath(int slot, char* buffer, size_t size);

// --- The "RSGUARD" envelope -------------------------------------------------
bool snes_snapshot_guard_identity_valid(const char* text);
// Wraps the payload already at buffer + 48: header and CRC trailer; the total
// size (payload + 52), its size query without a buffer, or 0.
uint64_t snes_snapshot_guard_finish(uint8_t* buffer, uint64_t capacity, uint64_t payload_length,
                                    const char* identity);
// A guarded buffer needs that identity and an intact CRC; a bare buffer opens
// only when identity is null (the payload is then the whole buffer).
bool snes_snapshot_guard_open(const uint8_t* buffer, uint64_t length, const char* identity,
                              const uint8_t** out_payload, uint64_t* out_payload_length);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(RtlExecutionState) == kRtlExecRecordSize, "RBRS record is 18,568 bytes");
static_assert(offsetof(RtlExecutionState, cpu) == 8);
static_assert(offsetof(RtlExecutionState, apu_sched) == 64);
static_assert(offsetof(RtlExecutionState, master_clock) == 16504);
static_assert(offsetof(RtlExecutionState, apu_pace_cycles_estimate) == 16512);
static_assert(offsetof(RtlExecutionState, apu_last_sync_cycles) == 16520);
static_assert(offsetof(RtlExecutionState, apu_last_sync_master) == 16528);
static_assert(offsetof(RtlExecutionState, frame_start_master) == 16536);
static_assert(offsetof(RtlExecutionState, main_cpu_cycles_estimate) == 16544);
static_assert(offsetof(RtlExecutionState, frame_counter) == 16552);
static_assert(offsetof(RtlExecutionState, frame_timeline) == 16556);
static_assert(offsetof(RtlExecutionState, bridge) == 16560);
static_assert(offsetof(RtlExecutionState, memsel) == 17584);
static_assert(offsetof(RtlExecutionState, last_hdmaen) == 17585);
static_assert(offsetof(RtlExecutionState, interp_drives_apu) == 17586);
static_assert(offsetof(RtlExecutionState, refresh_phase) == 17592);
static_assert(offsetof(RtlExecutionState, refresh_charged_upto) == 17600);
static_assert(offsetof(RtlExecutionState, hdma_pending_init) == 17608);
static_assert(offsetof(RtlExecutionState, ppu_residue) == 17616);
static_assert(offsetof(RtlExecutionState, apu_frame_clock) == kRtlExecRecordSizeV6);
#endif
