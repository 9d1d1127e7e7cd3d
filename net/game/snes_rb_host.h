// The console's side of the rollback driver's host table: the rollback host
// state g_rb, the snapshot ring's serializer table and the callbacks the
// driver calls. Shared by the binding's files and by tests; the program uses
// net/game/netplay_services.h.
//
// Main thread only; nothing is locked (the runtime's snapshot functions take
// the APU lock themselves).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/game/netplay_services.h"
#include "net/rollback/rbe_snap_ring.h"
#include "net/rollback/vorn_rb_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnesRbHost {
  SnesRbBinding bind;         // from snes_netplay_rb_bind
  VornRbDriver* driver;       // created on first need, kept for the whole program
  RbeSnapRing* ring;          // one whole rollback snapshot per saved tick
  uint32_t depth;
  uint8_t* scratch;           // grow-only serializer buffer
  uint64_t scratch_size;
  uint16_t pads[8];           // last published 12-bit pad word of each seat
  uint8_t sync_bytes[2];      // slot 0's two game bytes of the latest admitted record
  int32_t sync_valid;
  uint32_t resim_audio_cursor;  // saved by rb_host_resim_begin
  int32_t resim_saved_flag;     // the picture-not-needed byte before re-simulation
} SnesRbHost;

extern SnesRbHost g_rb;
extern const RbeSnapVtable g_snap_vt;

// The snapshot depth the environment chooses (SNES_RB_SNAP_DEPTH, else
// VORN_RB_SNAP_DEPTH): a whole number from 16 to 240, anything else 40.
uint32_t snes_rb_snap_depth_setting(void);

// A drain request from outside (an operator's signal handler, say): the next
// poll asks the driver to quiesce. Every successful start clears it.
void snes_netplay_rb_signal_quiesce(void);
int snes_netplay_rb_quiesce_signalled(void);

// A report that the peers' machines differ for good (from the given tick on),
// besides the driver's own: snes_netplay_rb_peers_diverged answers either
// until the driver is started again.
void snes_netplay_rb_note_diverged(uint32_t tick);
// While the machines are being made equal: polls the driver only when it
// reported the divergence itself (it then admits no tick).
void snes_netplay_rb_poll_diverged(void);

// The host table, in the driver's slot order.
int rb_host_snap_save(void* user, uint32_t tick);
int rb_host_snap_load(void* user, uint32_t tick);
int rb_host_snap_has(void* user, uint32_t tick);
int rb_host_snap_oldest(void* user, uint32_t* out_tick);
void rb_host_snap_drop_after(void* user, uint32_t tick);
// The catch-up pair (VornRbCatchupOps): the ring's bytes of a tick, and the
// live machine replaced by such bytes.
size_t rb_host_catchup_export(void* user, uint32_t tick, void* out, size_t cap);
int rb_host_catchup_import(void* user, const void* data, size_t size);
void rb_host_publish(void* user, uint32_t tick, const VornInputFrame* rows, uint32_t count, int replay);
int rb_host_run_tick(void* user, uint32_t tick);
void rb_host_resim_begin(void* user);
void rb_host_resim_end(void* user);
uint32_t rb_host_digest_master(void* user);
void rb_host_digest_parts(void* user, uint32_t out[4]);
void rb_host_decode(void* user, int slot, const VornInputRecord* record, VornInputFrame* out);
void rb_host_sanitize(void* user, int slot, VornInputFrame* frame);
void rb_host_neutral(void* user, int slot, VornInputFrame* out);
void rb_host_admit_sample(void* user, int slot, uint32_t tick, const VornInputRecord* record);
void rb_host_boot_digest_noted(void* user, uint32_t tick, const uint32_t* digest);
void rb_host_return_to_lobby(void* user);
uint32_t rb_host_now_ms(void* user);

// The adopt callback the driver is given: the game's adopt for a set that
// came from the host (slot 0), only the game's check for any other.
int rb_host_modset_adopt(const char* host_set, char* message, unsigned capacity);

#ifdef __cplusplus
}
#endif
