// The glue's state sync beside the match and the frame barrier: the shared
// save/load menu with its control commands, the slot files and their "PNST"
// copies, the load sync and the host's requested saves and loads, the
// diagnostics log and the determinism probe's test hooks. Shared by the glue's files and by tests; the program uses
// net/game/netplay_services.h.
//
// Main thread only; nothing is locked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/game/np_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Slot files and their copies ----
enum {
  SNES_NP_SLOTS = 20,       // slots a host may ask for outside the menu (0-19)
  SNES_NP_MENU_SLOTS = 12,  // slots of the shared menu (0-11)
};
#define SNES_NP_SLOT_FILE_MAX 8388600u  // larger slot files count as missing
#define SNES_NP_READY_CODE 0x4C4F4144u  // "LOAD": the mutual-ready probe's code

// The slot's file path (0-19); 0 when it has none or it would not fit.
int np_slot_path(int slot, char* out, size_t capacity);
// 0 and an allocated copy, or -1 when the file is missing, empty, larger than
// the limit or does not read whole.
int np_read_slot_file(int slot, uint8_t** data, size_t* size);
// Writes the slot's file whole (or leaves the old one): 0, or -1.
int np_write_slot_file(int slot, const uint8_t* data, size_t size);
// Loads the slot's file into the machine: 1 on success.
int np_apply_slot_file(int slot);
// 1 with the file's size and checksum when it reads.
int np_slot_crc(int slot, uint32_t* size, uint32_t* checksum);
// "PNST", the file's size, the file and its thumbnail when there is one:
// 1 and an allocated blob, 0 when the slot file does not read.
int np_slot_blob(int slot, uint8_t** blob, size_t* size);
// Writes a "PNST" blob's slot file, then its thumbnail when a whole one of
// the menu's format follows; 1 on success.
int np_store_slot_blob(int slot, const uint8_t* blob, size_t size);
// The pause snapshot peers compare: 1 with an allocated rollback snapshot (the
// audio output ring blanked), its size and the checksum of its hashed bytes.
int np_snapshot(uint8_t** blob, uint64_t* size, uint32_t* hash);

// ---- The shared menu and the load sync ----
// What the glue asks of the host front end's save-state menu and on-screen
// display; tests put recording stand-ins in their place (null restores them).
typedef struct SnesNpMenuServices {
  void (*show)(void);
  void (*hide)(void);
  void (*cursor)(int slot);
  void (*status)(const char* format, int slot);
  int (*write_slot)(int slot);
  void (*slot_saved)(int slot);
  void (*slot_loaded)(int slot);
} SnesNpMenuServices;
void np_menu_set_services_for_tests(const SnesNpMenuServices* services);
const SnesNpMenuServices* np_menu_services(void);

// A transfer is running, or one finished that nobody took yet: 1.
int np_transfer_in_the_way(void);
// The control code of a command: the hold tick for command 1, else the
// argument byte and the next value of the 20-bit counter.
uint32_t np_ctl_code(uint32_t command, uint32_t argument, uint32_t counter);
// Sends a control command to every guest: 1 when the probe went out.
int np_ctl(uint32_t command, uint32_t argument);
// The menu ends in failure: the line, the return-to-lobby latch, and no tick
// is admitted any more.
void np_menu_fail(const char* reason);
// Every peer resumes; changed: the machine changed during the menu.
void np_menu_resume(int changed);
// 1 once the session stands at the hold tick (passed it, equals it under
// delay-sync, or the driver reports the hold settled).
int np_at_hold(void);

// The host's load-sync steps (part of np_host_menu_steps).
void np_host_load_steps(void);
void np_enter_load_ready(int slot);
void np_commit_load_sync(void);
// The delay buffer primed with released pads and the sound reset, after a
// state every peer took at the same tick.
void np_prime_neutral_inputs(void);
// The guest's force-mismatch switch (SNES_NET_MENU_FORCE_MISMATCH), read
// again and re-armed (tests).
void np_menu_reread_env_for_tests(void);
// Each fires once per program run while the switch is on, on a guest:
// 1 when it did.
int np_force_state_divergence(void);
int np_force_save_divergence(int slot);
int np_force_empty_slot(int slot);

// ---- The diagnostics log (its tick and reset: net/game/np_state.h) ----
// SNES_NET_DIAG and SNES_NET_DIAG_HZ are read again at the next tick (tests).
void np_diag_reread_env_for_tests(void);

// ---- The determinism probe ----
// CORVANE_RB_PROBE and its switches are read again, the counts cleared (tests).
void snes_rb_probe_reread_env_for_tests(void);
// Probes completed and probes that diverged, and the replay depth in force.
void snes_rb_probe_counts(int* runs, int* fails, int* depth);

#ifdef __cplusplus
}
#endif
