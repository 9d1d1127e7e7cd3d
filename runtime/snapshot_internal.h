// Shared by the snapshot components (not part of the runtime's interface):
// the game's snapshot hooks, the payload checks and transfers, and the one
// backup of the running state that every load takes before it changes anything.
#pragma once
#include <stdint.h>

#include "snes/saveload.h"

namespace rtl_snapshot {

// The game's snapshot_gate (true without one) and snapshot_identity (null without one).
bool gate_open();
const char* game_identity();

// A snapshot buffer checked without changing anything: envelope and identity,
// "SLTR", version 6-10 not below the game's minimum, the game's validator.
bool check_snapshot(const uint8_t* buffer, uint64_t length, const uint8_t** out_payload,
                    uint64_t* out_payload_length, uint32_t* out_version);
// The "SLTR" head, the machine stream at version 10 and the game's save_extra
// into a saving stream, under the APU lock. False when the stream failed.
bool save_payload(SaveLoadInfo* sli);
// A checked payload into the machine and the game's load_extra, under the APU
// lock. False when the stream failed (the caller restores the backup).
bool load_payload(const uint8_t* payload, uint64_t length, uint32_t version);
// The steps after a successful payload: the audio renderer's restart (not for
// rollback loads, which keep the audio timeline), machine master clock, mod
// audio, sprite history, the game's on_state_loaded.
void after_load(uint32_t version, bool restart_audio);

// The running state (snapshot, game rollback bytes, execution record, state
// generation) kept before a load; restore puts all of it back.
bool backup_take();
void backup_restore();

void set_generation(uint64_t value);

}  // namespace rtl_snapshot
