// The shared save/load menu, host side. The host pauses every peer at one
// future tick, proves that they all hold the same machine there (or sends its
// own), lets its player save into and load from slots 0-11 on every peer with
// verification and repair, and resumes everyone together. Each step rides on
// the session's state probes: control commands are probes of op 0, tag 255
// and size 0 whose code carries the command.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/osd.h"
#include "game/savestate_menu.h"
#include "net/game/np_sync.h"
#include "runtime/common_rtl.h"
#include "runtime/snapshot.h"

namespace {

// Limit for one step of the host's sequence. np_host_menu_steps applies it to each waiting state,
// but not to state 6, where the menu stands open for as long as the player likes.
constexpr uint32_t kStepTimeoutMs = 30000;
constexpr uint32_t kHoldLead = 16;  // ticks past the input delay the peers pause at
constexpr uint8_t kControlTag = 255;
constexpr int kOpSave = 0, kOpLoad = 1, kOpPause = 6;

const SnesNpMenuServices kFrontEnd = {
    snes_savestate_menu_netplay_show,   snes_savestate_menu_netplay_hide,       snes_savestate_menu_netplay_cursor,
    snes_savestate_menu_netplay_status, snes_savestate_menu_netplay_write_slot, snes_osd_push_slot_saved,
    snes_osd_push_slot_loaded,
};
const SnesNpMenuServices* s_services = &kFrontEnd;

bool match_on() { return g_np.active && g_np.session; }
bool rollback_on() { return match_on() && g_np_rollback; }
bool host() { return match_on() && g_np.local_slot == 0; }
VornSession* session() { return g_np.session; }

// Each change of state restarts the timeout clock. On the host, 1 waits for replies to the pause
// command, 2 for its own hold, 3 for the peers at the hold, 4 for the pause-state check, 5 for the
// state transfer; 6 is the open menu, 7 waits for replies to a command, 8 for a slot check, 9 for
// a slot transfer.
void step(int state) {
  g_np.menu_state = state;
  g_np.menu_step_ms = np_ticks_ms();
}

// True once every probed peer replied; the probe is then finished.
bool replied(int* all_have) {
  int all = 0;
  if (!vorn_session_state_probe_take_reply(session(), &all)) return false;
  if (all_have) *all_have = all;
  vorn_session_state_probe_finish(session());
  return true;
}

// True once every probed peer replied, with the peers that lack the blob; the
// probe stays for np_send_to.
bool replied_lacking(uint32_t* lacking) {
  int all = 0;
  if (!vorn_session_state_probe_take_reply(session(), &all)) return false;
  uint32_t probed = 0, answered = 0, have = 0;
  // With peers 1 and 2 probed (binary 110) and only peer 1 holding the blob (010), the lacking
  // mask becomes 100. Slots that were not probed never appear in it.
  vorn_session_state_probe_replies(session(), &probed, &answered, &have);
  *lacking = probed & ~have;
  return true;
}

// Starts a transfer to the peers in mask: the last probe's other peers are
// dropped from it. 1 when it started.
int np_send_to(uint8_t op, uint8_t tag, const uint8_t* data, size_t size, uint32_t mask) {
  // The probed mask is copied out before the probe is finished, because the loop below needs it to
  // pick the peers to drop. With probed 110 and mask 100, slot 1 is dropped and slot 2 stays in
  // the transfer.
  uint32_t probed = 0, answered = 0, have = 0;
  vorn_session_state_probe_replies(session(), &probed, &answered, &have);
  vorn_session_state_probe_finish(session());
  if (vorn_session_state_begin(session(), op, tag, data, size) != 0) return 0;
  for (int slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if ((probed & (1u << slot)) && !(mask & (1u << slot))) vorn_session_state_drop_peer(session(), slot);
  g_np.menu_step_ms = np_ticks_ms();
  return 1;
}

void status(const char* format, int slot) {
  if (s_services->status) s_services->status(format, slot);
}

void clear_request() {
  g_np.menu_request = 0;
  g_np.request_slot = 0;
}

// Accepts one request at a time, and only while the menu is open and no step is running. The
// request is carried out by a later pump and stays set through all its round trips, which keeps
// further ones out until clear_request.
int queue(int request, int slot) {
  if (!host() || slot < 0 || slot >= SNES_NP_MENU_SLOTS || g_np.menu_state != 6 || g_np.menu_request != 0) return 0;
  g_np.menu_request = request;
  g_np.request_slot = slot;
  return 1;
}

void state_open_step() {
  // A cursor move goes out ahead of any waiting request, so the peers show the slot before it is
  // saved or loaded. Only the newest position is sent; those passed over between two pumps are
  // skipped.
  if (g_np.cursor_wanted != g_np.cursor_sent && g_np.cursor_wanted >= 0) {
    // A refused command is sent again by the next pump.
    if (np_ctl(3, (uint32_t)g_np.cursor_wanted)) {
      g_np.cursor_sent = g_np.cursor_wanted;
      step(7);
    }
    return;
  }
  const int slot = g_np.request_slot;
  switch (g_np.menu_request) {
    case 4:
      // The host writes its own slot first, since that file is the reference the peers are checked
      // against afterwards. A failure here drops the request and leaves the menu open instead of
      // ending the match.
      if (!s_services->write_slot || !s_services->write_slot(slot) || !np_ctl(4, (uint32_t)slot)) {
        status("SAVE FAILED: SLOT %02d", slot);
        clear_request();
        return;
      }
      step(7);
      return;
    case 5: {
      // A load checks the files before anything is applied: the peers compare the slot with this
      // size and checksum, and command 5 follows once they agree. A save runs the other way round,
      // writing first and checking after.
      uint32_t size = 0, crc = 0;
      if (!np_slot_crc(slot, &size, &crc) ||
          vorn_session_state_probe(session(), kOpLoad, (uint8_t)slot, size, crc) != 0) {
        status("LOAD FAILED: SLOT %02d", slot);
        clear_request();
        return;
      }
      step(8);
      return;
    }
    case 6: {
      // Closing after a change takes two commands: 7 makes every peer resync, then the next pass,
      // with menu_resynced set, sends 6 to resume. Without a change 6 goes out at once. A refused
      // command leaves state 6, so the next pump tries again.
      const uint32_t changed = g_np.menu_changed ? 1u : 0u;
      if (np_ctl(changed && !g_np.menu_resynced ? 7 : 6, changed)) step(7);
      return;
    }
    default:
      return;
  }
}

void state_sent_step() {
  int all_have = 0;
  if (!replied(&all_have)) return;
  // State 6 is set before the switch, so the cases that need another round trip override it and
  // the others simply leave the menu open. The switch goes by the command last sent, not by the
  // request, because a cursor command can be answered while a save or load is still waiting.
  step(6);
  switch (g_np.ctl_op) {
    case 4: {
      const int slot = (int)(g_np.ctl_arg & 0xFF);
      uint32_t size = 0, crc = 0;
      if (!np_slot_crc(slot, &size, &crc) ||
          vorn_session_state_probe(session(), kOpSave, (uint8_t)slot, size, crc) != 0) {
        np_menu_fail("save verify probe");
        return;
      }
      step(8);
      return;
    }
    case 5: {
      // By now the guests have applied the slot, and the host follows only if all of them
      // succeeded. Any failure ends the match, since the peers may no longer hold the same
      // machine.
      const int slot = g_np.request_slot;
      if (!all_have) {
        np_menu_fail("guest could not apply the slot");
        return;
      }
      clear_request();
      if (!np_apply_slot_file(slot)) {
        np_menu_fail("host could not apply the slot");
        return;
      }
      g_np.menu_changed = 1;
      fprintf(stderr, "snes_netplay: menu load slot=%d applied on every peer\n", slot);
      if (s_services->slot_loaded) s_services->slot_loaded(slot);
      g_np.menu_request = 6;  // the menu closes by itself
      return;
    }
    case 6:
      clear_request();
      // Resumes with the very flag that command 6 carried to the guests, so both sides take the
      // same path through np_menu_resume.
      np_menu_resume((int)(g_np.ctl_arg & 0xFF));
      return;
    case 3:
      // Said so that a player (or a test) knows the next save or load key is
      // not refused as busy.
      fprintf(stderr, "snes_netplay: menu cursor slot=%d on every peer\n", (int)(g_np.ctl_arg & 0xFF));
      return;
    case 7:
      // The guests resync right after answering command 7, the host once all answers are in. The
      // flag keeps np_menu_resume from resyncing a second time.
      if (!g_np.menu_resynced) {
        vorn_session_hard_resync(session());
        g_np.menu_resynced = 1;
      }
      return;  // the request stays: the next step sends command 6
    default:
      return;
  }
}

void state_slot_verify_step() {
  uint32_t mismatching = 0;
  if (!replied_lacking(&mismatching)) return;
  // Saves and loads share this step. A matching load still has to be applied, so it goes on to
  // command 5; a matching save is finished.
  const bool load = g_np.menu_request == 5;
  const int slot = load ? g_np.request_slot : (int)(g_np.ctl_arg & 0xFF);
  fprintf(stderr, "snes_netplay: menu %s slot=%d verify peers %s\n", load ? "load" : "save", slot,
          mismatching ? "MISMATCH - sending host slot" : "match");
  if (!mismatching) {
    vorn_session_state_probe_finish(session());
    step(6);
    if (load) {
      if (!np_ctl(5, (uint32_t)slot)) {
        np_menu_fail("load command");
        return;
      }
      step(7);
    } else {
      clear_request();
      status("SAVED SLOT %02d ON EVERY PEER", slot);
      if (s_services->slot_saved) s_services->slot_saved(slot);
    }
    return;
  }
  uint8_t* blob = nullptr;
  size_t size = 0;
  const bool sent = np_slot_blob(slot, &blob, &size) &&
                    np_send_to(load ? kOpLoad : kOpSave, (uint8_t)slot, blob, size, mismatching);
  // Frees the buffer whether or not the transfer began; if np_slot_blob failed and left the
  // pointer null, free does nothing.
  free(blob);
  if (!sent) {
    // When np_slot_blob fails, np_send_to never runs and the probe is still open, so it is
    // finished here.
    vorn_session_state_probe_finish(session());
    np_menu_fail("slot transfer");
    return;
  }
  step(9);
}

void state_verify_step() {
  uint32_t mismatching = 0;
  if (!replied_lacking(&mismatching)) return;
  fprintf(stderr, "snes_netplay: menu paused at tick %u hash=%08x peers %s\n", g_np.hold_tick, g_np.pause_hash,
          mismatching ? "MISMATCH - sending host state" : "match");
  if (!mismatching) {
    vorn_session_state_probe_finish(session());
    step(6);
    if (s_services->show) s_services->show();
    return;
  }
  if (!np_send_to(kOpPause, 0, g_np.pause_blob, (size_t)g_np.pause_blob_size, mismatching)) {
    np_menu_fail("state transfer");
    return;
  }
  // At least one peer is about to have its machine replaced, so the resume must start a new epoch
  // even if the player loads nothing.
  g_np.menu_changed = 1;
  step(5);
}

void state_at_hold_step() {
  if (!replied(nullptr)) return;
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  uint32_t hash = 0;
  if (!np_snapshot(&blob, &size, &hash)) {
    np_menu_fail("snapshot");
    return;
  }
  // g_np owns the newest pause snapshot. It must outlive this step, because a mismatch sends it to
  // the peers and the host then loads it itself once the transfer is done.
  free(g_np.pause_blob);
  g_np.pause_blob = blob;
  g_np.pause_blob_size = size;
  g_np.pause_hash = hash;
  if (vorn_session_state_probe(session(), kOpPause, 0, (uint32_t)size, hash) != 0) {
    np_menu_fail("verify probe");
    return;
  }
  step(4);
}

}  // namespace

extern "C" {

int np_transfer_in_the_way(void) {
  if (vorn_session_state_busy(session())) return 1;
  VornSessionStats st;
  memset(&st, 0, sizeof st);
  vorn_session_get_stats(session(), &st);
  return st.sending || st.inbound_mask ? 1 : 0;
}

void np_menu_set_services_for_tests(const SnesNpMenuServices* services) {
  s_services = services ? services : &kFrontEnd;
}
const SnesNpMenuServices* np_menu_services(void) { return s_services; }

// The top four bits hold the command, the next twenty the counter plus one, the low eight the
// argument: command 4 for slot 3 with counter 0 gives 0x40000103. Command 1 needs 28 bits for its
// tick and has no counter, so tick 119 gives 0x10000077. The counter makes two saves to one slot
// differ, while a resend keeps its code.
uint32_t np_ctl_code(uint32_t command, uint32_t argument, uint32_t counter) {
  if (command == 1) return 1u << 28 | (argument & 0x0FFFFFFFu);
  return (command & 0xF) << 28 | ((counter + 1) << 8 & 0x0FFFFF00u) | (argument & 0xFF);
}

int np_ctl(uint32_t command, uint32_t argument) {
  const uint32_t code = np_ctl_code(command, argument, g_np.ctl_counter);
  if (vorn_session_state_probe(session(), 0, kControlTag, 0, code) != 0) return 0;
  // Reached only when the probe was accepted, so a refused command is retried with the same code.
  // The mask keeps the counter within its twenty bits.
  if (command != 1) g_np.ctl_counter = (g_np.ctl_counter + 1) & 0xFFFFF;
  g_np.ctl_op = (int32_t)command;
  g_np.ctl_arg = argument;
  return 1;
}

int np_at_hold(void) {
  if (!g_np.hold_valid) return 0;
  const uint32_t sim = snes_netplay_sim_tick();
  // A peer already past the hold counts as arrived; it could not go back, and the state check that
  // follows settles any difference. With rollback, reaching the tick is not enough: the hold must
  // also have settled.
  if (sim > g_np.hold_tick) return 1;
  if (rollback_on()) return snes_netplay_rb_hold_settled() ? 1 : 0;
  return sim == g_np.hold_tick ? 1 : 0;
}

void np_menu_fail(const char* reason) {
  fprintf(stderr, "snes_netplay: menu sync failed: %s\n", reason);
  snes_netplay_request_return_to_lobby();
  // Keeps menu_state nonzero, so the peer stays paused instead of playing on with a machine that
  // may differ, while the return to the lobby takes effect.
  step(2);
  g_np.menu_changed = 1;
}

void np_menu_resume(int changed) {
  g_np.hold_valid = 0;
  if (rollback_on()) snes_netplay_rb_clear_hold();
  // After a change the old timeline is void: the session is resynced, rollback restarts, and
  // inputs staged or published earlier are cleared before neutral ones are primed. Without a
  // change all of these are kept and play goes on where it stopped.
  if (changed) {
    if (!g_np.menu_resynced) {
      vorn_session_hard_resync(session());
      g_np.menu_resynced = 1;
    }
    if (rollback_on() && !snes_netplay_rb_start()) {
      np_menu_fail("rollback restart");
      return;
    }
    g_np.staged = 0;
    g_np.admitted = 0;
    g_np.staged_tick_valid = 0;
    g_np.host_sync_valid = 0;
    memset(g_np.published_pads, 0, sizeof g_np.published_pads);
    np_prime_neutral_inputs();
  }
  g_np.menu_state = 0;
  g_np.menu_changed = 0;
  g_np.menu_resynced = 0;
  if (s_services->hide) s_services->hide();
  fprintf(stderr, "snes_netplay: menu resumed serial=%u hold=%u epoch=%s\n", g_np.menu_serial, g_np.hold_tick,
          changed ? "new" : "kept");
}

void np_host_menu_steps(void) {
  if (!host() || !vorn_session_is_running(session())) return;
  np_host_load_steps();
  // After a failure the barrier ends the match; nothing more is sent.
  if (g_np.menu_state == 0 || snes_netplay_return_to_lobby_requested()) return;
  if (g_np.menu_state != 6 && np_ticks_ms() - g_np.menu_step_ms > kStepTimeoutMs) {
    np_menu_fail("timeout");
    return;
  }
  switch (g_np.menu_state) {
    case 1:
      if (replied(nullptr)) step(2);
      return;
    case 2:
      // Asks the peers only once the host itself stands at the hold. Guests hold back their answer
      // until they get there too, so state 3 ends with everyone stopped.
      if (np_at_hold() && np_ctl(2, 0)) step(3);
      return;
    case 3: state_at_hold_step(); return;
    case 4: state_verify_step(); return;
    case 6: state_open_step(); return;
    case 7: state_sent_step(); return;
    case 8: state_slot_verify_step(); return;
    default: return;  // 5 and 9 end when their transfer completes
  }
}

// ---- The menu's interface for the host front end ----

int snes_netplay_menu_open(void) {
  if (!host() || !vorn_session_is_running(session())) return 0;
  if (g_np.menu_state != 0 || g_np.load_state != 0 || !g_np.sram_synced || np_transfer_in_the_way()) return 0;
  const int delay = snes_netplay_input_delay();
  const uint32_t sim = snes_netplay_sim_tick();
  // The hold must lie far enough ahead for the command to arrive first. At tick 100 with an input
  // delay of 3 it is 119; a delay of 0 counts as 2 and gives 118.
  const uint32_t hold = sim + (uint32_t)(delay > 0 ? delay : 2) + kHoldLead;
  if (!np_ctl(1, hold)) return 0;
  g_np.menu_serial++;
  step(1);
  // No valid slot equals -1, so the first wanted cursor position is sent even if it is the same as
  // in the last menu.
  g_np.cursor_sent = -1;
  g_np.menu_request = 0;
  g_np.hold_tick = hold;
  g_np.hold_valid = 1;
  g_np.menu_changed = 0;
  if (rollback_on()) snes_netplay_rb_set_hold(hold);
  fprintf(stderr, "snes_netplay: menu serial=%u hold at tick %u (sim %u)\n", g_np.menu_serial, hold, sim);
  return 1;
}

bool snes_netplay_menu_paused(void) { return match_on() && g_np.menu_state != 0; }
// Covers the open menu and the commands, checks and transfers that run under it, unlike the idle
// test below, which holds only when nothing is waiting.
bool snes_netplay_menu_ready(void) { return match_on() && g_np.menu_state >= 6 && g_np.menu_state <= 9; }
bool snes_netplay_menu_idle(void) {
  return match_on() && g_np.menu_state == 6 && g_np.menu_request == 0 && g_np.cursor_wanted == g_np.cursor_sent;
}

void snes_netplay_menu_cursor(int slot) {
  if (host() && g_np.menu_state != 0) g_np.cursor_wanted = slot;
}

int snes_netplay_menu_save(int slot) { return queue(4, slot); }
int snes_netplay_menu_load(int slot) { return queue(5, slot); }

int snes_netplay_menu_close(void) {
  if (!host() || g_np.menu_state == 0 || (g_np.menu_request != 0 && g_np.menu_request != 6)) return 0;
  // May be set before the menu has opened; the close is then carried out on reaching state 6. A
  // pending save or load refuses it, while closing twice is harmless.
  g_np.menu_request = 6;
  return 1;
}

}  // extern "C"
