// What rides on the session's state transfers, driven from the pump: the
// completed transfers are taken and handed to their owner (the battery save,
// the resynchronisation after a divergence, the shared menu and the load
// sync), and at the start of a match the host sends its battery save to every
// guest, who is not admitted before it arrived.
#include <stdio.h>
#include <string.h>

#include "net/game/np_state.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

// Completed transfers taken per pump; one per sending slot and the outgoing one at most.
constexpr int kTransfersPerPump = VORN_SESSION_MAX_SLOTS + 1;
constexpr uint8_t kSramOp = 2;

void take_sram(int slot, const uint8_t* data, size_t size) {
  // The host sees its own transfer come back once every guest has it.
  const bool own = slot == g_np.local_slot && g_np.local_slot == 0;
  if (!own || !g_np.sram_sending) {
    np_apply_sram_blob(data, size);
    fprintf(stderr, "snes_netplay: applied synced SRAM (%zu bytes)\n", size);
  }
  g_np.sram_synced = 1;
  g_np.sram_sending = 0;
  g_np.admitted = 0;
  g_np.staged_tick_valid = 0;
  vorn_session_state_finish(g_np.session, 0);
}

void take_completed_transfers() {
  for (int i = 0; i < kTransfersPerPump && g_np.session; i++) {
    int slot = -1;
    uint8_t op = 0, tag = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!vorn_session_state_take_ready_from(g_np.session, &slot, &op, &tag, &data, &size)) break;
    if (!data || size == 0) {
      vorn_session_state_finish(g_np.session, 0);
    } else if (op == SNES_NP_RESYNC_OP && tag == SNES_NP_RESYNC_TAG) {
      np_resync_take(slot, data, size);
    } else if (op == kSramOp) {
      take_sram(slot, data, size);
    } else {
      np_menu_take_transfer(slot, op, tag, data, size);
    }
  }
}

}  // namespace

extern "C" {

void np_state_sync_steps(void) {
  if (!g_np.session) return;
  np_guest_probe_steps();
  take_completed_transfers();
  np_host_menu_steps();
  np_host_sram_sync_start();
  np_resync_step();
}

void np_host_sram_sync_start(void) {
  VornSession* s = g_np.session;
  if (!s || !vorn_session_is_running(s) || g_np.local_slot != 0) return;
  if (g_np.sram_sync_started || g_np.sram_synced || g_np.load_state != 0 || g_np.menu_state != 0) return;
  if (vorn_session_state_busy(s)) return;
  if (!g_sram || g_sram_size == 0) {
    g_np.sram_synced = 1;
    return;
  }
  g_np.sram_sending = 1;
  if (vorn_session_state_begin(s, kSramOp, 0, g_sram, g_sram_size) == 0) {
    g_np.sram_sync_started = 1;
    fprintf(stderr, "snes_netplay: syncing host SRAM (%d bytes)\n", (int)g_sram_size);
  } else {
    fprintf(stderr, "snes_netplay: state_begin(SRAM) failed\n");
    g_np.sram_synced = 1;
    g_np.sram_sending = 0;
  }
}

void np_apply_sram_blob(const uint8_t* data, size_t size) {
  if (!g_sram || g_sram_size == 0) return;
  const size_t n = size < g_sram_size ? size : g_sram_size;
  if (data && n) memcpy(g_sram, data, n);
  if (n < g_sram_size) memset(g_sram + n, 0, g_sram_size - n);
  RtlWriteSram();  // a guest's goes to the match's own folder
}

}  // extern "C"
