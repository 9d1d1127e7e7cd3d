// The guests' side of the shared menu and the load sync: answers to the host's
// probes (control commands, the pause-state and slot checks, the mutual
// ready, the battery save's checksum) and the completed transfers of the
// menu's and the load sync's ops on every peer. A guest obeys the host alone
// (slot 0), and a slot number from the host is used only within the range its
// purpose allows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_sync.h"
#include "platform/platform.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snapshot.h"

namespace {

constexpr uint8_t kControlTag = 255;
constexpr int kOpSave = 0, kOpLoad = 1, kOpSram = 2, kOpPause = 6;
constexpr uint32_t kDivergedByte = 0x1FFF0;  // the work-RAM byte the validation switch flips
constexpr uint8_t kDivergence = 0x5A;
constexpr size_t kMinSlotFileToFlip = 65;

int s_force = -1;  // SNES_NET_MENU_FORCE_MISMATCH: -1 unread
// Each forced difference happens once, so the repair that follows is not undone by a second one.
bool s_forced_state = false, s_forced_save = false, s_forced_empty = false;

bool match_on() { return g_np.active && g_np.session; }
VornSession* session() { return g_np.session; }
const SnesNpMenuServices& ui() { return *np_menu_services(); }
bool menu_active() { return g_np.menu_state != 0; }

bool force_on() {
  if (s_force < 0) {
    const char* v = getenv("SNES_NET_MENU_FORCE_MISMATCH");
    // Unset, blank or starting with 0 means off. The result is cached, so later changes to the
    // environment go unseen until np_menu_reread_env_for_tests.
    s_force = v && *v && v[0] != '0' ? 1 : 0;
  }
  return s_force == 1 && match_on() && g_np.local_slot != 0;
}

// The validation switch changes the match's own files only (those straight
// in a "saves/netplay" folder), never the player's personal saves.
bool in_match_folder(int slot, char* path, size_t capacity) {
  static const char kFolder[] = "saves/netplay/";
  if (!np_slot_path(slot, path, capacity)) return false;
  const char* name = strrchr(path, '/');
  const size_t folder = name ? (size_t)(name - path) + 1 : 0;
  const size_t n = sizeof kFolder - 1;
  // The folder part must end in the match folder, and the match must begin at a path component.
  // "old/saves/netplay/a" passes, since the character before "saves" is a slash;
  // "mysaves/netplay/a" and "saves/netplay/sub/a" do not.
  if (folder < n || strncmp(path + folder - n, kFolder, n) != 0) return false;
  return folder == n || path[folder - n - 1] == '/';
}

void answer(int has) { vorn_session_state_probe_reply(session(), has); }

bool slot_in(int slot, int count) { return slot >= 0 && slot < count; }

void control_command(uint32_t code) {
  const uint32_t command = code >> 28;
  const int argument = (int)(code & 0xFF);
  int has = 1;
  switch (command) {
    case 1: {
      const uint32_t hold = code & 0x0FFFFFFFu;
      // The same hold sent again is just answered; taking it as new would raise the serial and
      // throw the menu back to state 2.
      if (menu_active() && g_np.hold_valid && g_np.hold_tick == hold) break;
      g_np.menu_serial++;
      g_np.menu_state = 2;
      g_np.menu_changed = 0;
      g_np.menu_step_ms = np_ticks_ms();
      g_np.hold_tick = hold;
      g_np.hold_valid = 1;
      if (g_np_rollback) snes_netplay_rb_set_hold(hold);
      const uint32_t sim = snes_netplay_sim_tick();
      fprintf(stderr, "snes_netplay: menu serial=%u hold at tick %u (sim %u%s)\n", g_np.menu_serial, hold, sim,
              sim > hold ? ", already past - host state will follow" : "");
      break;
    }
    case 2:
      // Leaving without an answer keeps the host in its state 3, which is how it learns that every
      // guest has stopped.
      if (!np_at_hold()) return;  // answered once the hold is reached
      break;
    case 3:
      if (ui().cursor) ui().cursor(argument);
      break;
    case 4:
      if (code == g_np.last_ctl_code) break;  // a resend: written already
      g_np.last_ctl_code = code;
      // The argument can be anything up to 255, so the range is checked before it reaches the
      // cursor or names a file.
      if (!slot_in(argument, SNES_NP_MENU_SLOTS)) {
        has = 0;
        break;
      }
      if (ui().cursor) ui().cursor(argument);
      if (!ui().write_slot || !ui().write_slot(argument)) {
        has = 0;
        break;
      }
      fprintf(stderr, "snes_netplay: menu save slot=%u written locally\n", (unsigned)argument);
      // Runs after the slot is written and before the host's save check, so the forced difference
      // is there for that check to find.
      np_force_save_divergence(argument);
      break;
    case 5:
      if (code == g_np.last_ctl_code) break;
      g_np.last_ctl_code = code;
      if (!slot_in(argument, SNES_NP_MENU_SLOTS) || !np_apply_slot_file(argument)) {
        has = 0;
        break;
      }
      g_np.menu_changed = 1;
      fprintf(stderr, "snes_netplay: menu load slot=%u applied\n", (unsigned)argument);
      if (ui().slot_loaded) ui().slot_loaded(argument);
      break;
    default:
      break;
  }
  answer(has);
  // Commands 6 and 7 fall to the default case above and act only after the answer, as the host
  // does its own part once the replies are in. For 6 the argument is the host's changed flag,
  // which makes the guest resume the same way.
  if (command == 7 && menu_active() && !g_np.menu_resynced) {
    vorn_session_hard_resync(session());
    g_np.menu_resynced = 1;
  }
  if (command == 6 && menu_active()) np_menu_resume(argument);
}

void pause_verify(uint32_t size, uint32_t host_hash) {
  if (!menu_active() || !np_at_hold()) return;  // answered once at the hold
  np_force_state_divergence();
  uint8_t* blob = nullptr;
  uint64_t own_size = 0;
  uint32_t own_hash = 0;
  // Size and hash are all that is compared, so the snapshot is freed at once. If it cannot be
  // taken, that counts as a mismatch and the host sends its state.
  const bool have = np_snapshot(&blob, &own_size, &own_hash) != 0;
  free(blob);
  const bool match = have && own_size == size && own_hash == host_hash;
  answer(match ? 1 : 0);
  fprintf(stderr, "snes_netplay: menu paused at tick %u hash=%08x host=%08x %s\n", snes_netplay_sim_tick(), own_hash,
          host_hash, match ? "match" : "MISMATCH - waiting for host state");
  if (match) {
    g_np.menu_state = 6;
    if (ui().show) ui().show();
  } else {
    // The guest waits here, without showing the menu, until np_menu_take_transfer loads the host's
    // state and moves it to 6.
    g_np.menu_state = 4;
  }
}

bool slot_matches(int slot, int count, uint32_t size, uint32_t checksum) {
  uint32_t own_size = 0, own = 0;
  // The range is tested first, so a bad slot number never reaches the file system. A slot whose
  // checksum cannot be read is a mismatch, which makes the host send its copy.
  return slot_in(slot, count) && np_slot_crc(slot, &own_size, &own) && own_size == size && own == checksum;
}

void menu_slot_verify(uint8_t op, int slot, uint32_t size, uint32_t checksum) {
  // The file has to go before the comparison below, so that this very probe reports a mismatch.
  if (op == kOpLoad) np_force_empty_slot(slot);
  const bool match = slot_matches(slot, SNES_NP_MENU_SLOTS, size, checksum);
  answer(match ? 1 : 0);
  fprintf(stderr, "snes_netplay: menu %s slot=%u verify %s\n", op == kOpLoad ? "load" : "save", (unsigned)slot,
          match ? "match" : "MISMATCH - waiting for host copy");
  if (match && op == kOpSave && ui().status) ui().status("SAVED SLOT %02d (VERIFIED)", slot);
}

void load_probe(uint8_t op, int slot, uint32_t size, uint32_t checksum) {
  bool match = slot_matches(slot, SNES_NP_SLOTS, size, checksum);
  // Outside the menu a matching file is applied before the answer, so a yes means that the load
  // has already happened. The load_applied flag stops a repeated probe from loading twice, and a
  // failed load is answered as a mismatch to get the host's copy.
  if (op == kOpLoad && match && !g_np.load_applied && !np_apply_slot_file(slot)) {
    fprintf(stderr, "snes_netplay: guest load slot=%u — hash matched but apply failed; requesting transfer\n",
            (unsigned)slot);
    match = false;
  }
  answer(match ? 1 : 0);
  // A save check ends with its answer; what follows tracks the load alone, where load_state 3
  // means applied and 2 means waiting for the transfer.
  if (op != kOpLoad) return;
  g_np.load_slot = slot;
  if (match) {
    g_np.load_applied = 1;
    g_np.load_state = 3;
    fprintf(stderr, "snes_netplay: guest load slot=%u — hashes match, applied (skip transfer)\n", (unsigned)slot);
  } else {
    g_np.load_state = 2;
    fprintf(stderr, "snes_netplay: guest load slot=%u — hash miss, waiting transfer\n", (unsigned)slot);
  }
}

// ---- Completed transfers ----

void host_menu_transfer_done(uint8_t op) {
  if (op != kOpSave && op != kOpLoad && op != kOpPause) return;
  // State 9 ends a slot transfer. After a load the peers now hold the host's file but have not
  // applied it, so command 5 goes out; a save has nothing left to do.
  if (g_np.menu_state == 9) {
    g_np.menu_state = 6;
    g_np.menu_step_ms = np_ticks_ms();
    const int slot = g_np.request_slot;
    if (g_np.menu_request == 5) {
      if (np_ctl(5, (uint32_t)slot)) g_np.menu_state = 7;
      else np_menu_fail("load command");
    } else {
      g_np.menu_request = 0;
      if (ui().status) ui().status("SAVED SLOT %02d (SENT TO PEERS)", slot);
      if (ui().slot_saved) ui().slot_saved(slot);
    }
  } else if (g_np.menu_state == 5) {
    // The host stands on exactly the state it sent.
    if (!g_np.pause_blob || !RtlRollbackLoadFromMemory(g_np.pause_blob, g_np.pause_blob_size)) {
      np_menu_fail("host could not apply its pause state");
      return;
    }
    fprintf(stderr, "snes_netplay: menu state sent; every peer paused on host state\n");
    g_np.menu_state = 6;
    if (ui().show) ui().show();
  }
}

void load_transfer_done(int slot, const uint8_t* data, size_t size) {
  // Peers whose file matched have loaded it already, and a second load is skipped. They still go
  // on to np_enter_load_ready with the rest.
  if (g_np.load_applied) {
    fprintf(stderr, "snes_netplay: load slot=%u transfer done (already applied)\n", (unsigned)slot);
  } else if (RtlLoadSnapshotFromMemory(data, size)) {
    fprintf(stderr, "snes_netplay: applied synced load slot=%u (%zu bytes)\n", (unsigned)slot, size);
    // Stored only after the snapshot has loaded, so data that cannot be applied does not replace
    // the guest's file. The host's slot is left alone.
    if (g_np.local_slot != 0 && slot_in(slot, SNES_NP_SLOTS)) np_write_slot_file(slot, data, size);
  } else {
    fprintf(stderr, "snes_netplay: load snapshot failed (%zu bytes)\n", size);
    g_np.load_state = 0;
    return;
  }
  np_enter_load_ready(slot);
}

}  // namespace

extern "C" {

void np_menu_reread_env_for_tests(void) {
  s_force = -1;
  s_forced_state = s_forced_save = s_forced_empty = false;
}

int np_force_state_divergence(void) {
  // The flag is set only once the work RAM can be changed, so an early call does not use up the
  // single attempt. pause_verify calls this before its snapshot, so the flipped byte shows in the
  // hash.
  if (s_forced_state || !force_on() || !g_ram) return 0;
  s_forced_state = true;
  g_ram[kDivergedByte] ^= kDivergence;
  fprintf(stderr, "snes_netplay: menu FORCED state divergence (validation knob)\n");
  return 1;
}

int np_force_save_divergence(int slot) {
  char path[512];
  if (s_forced_save || !force_on() || !in_match_folder(slot, path, sizeof path)) return 0;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (np_read_slot_file(slot, &data, &size) != 0) return 0;
  if (size < kMinSlotFileToFlip) {
    free(data);
    return 0;
  }
  s_forced_save = true;
  // Flips bits in the middle of the file and keeps its length: a file of 65 bytes is changed at
  // offset 32, and only the checksum gives it away.
  data[size / 2] ^= kDivergence;
  const bool written = plat_write_file_durable(path, data, size) != 0;
  free(data);
  if (written) fprintf(stderr, "snes_netplay: menu FORCED save divergence (validation knob)\n");
  return written ? 1 : 0;
}

int np_force_empty_slot(int slot) {
  char path[512];
  if (s_forced_empty || !force_on() || !in_match_folder(slot, path, sizeof path)) return 0;
  s_forced_empty = true;
  (void)plat_remove_file(path);
  fprintf(stderr, "snes_netplay: menu FORCED empty slot=%u (validation knob)\n", (unsigned)slot);
  return 1;
}

void np_guest_probe_steps(void) {
  if (!match_on() || g_np.local_slot == 0) return;
  uint8_t op = 0, tag = 0;
  uint32_t size = 0, code = 0;
  if (!vorn_session_state_probe_pending(session(), &op, &tag, &size, &code)) return;
  // The order of these tests matters. Control commands and the ready probe also have size 0 and
  // must be caught before the general answer for that size; slot checks go to the menu while it is
  // active and otherwise fall through to load_probe.
  if (op == 0 && tag == kControlTag && size == 0) {
    control_command(code);
  } else if (op == kOpPause && size != 0) {
    pause_verify(size, code);
  } else if ((op == kOpSave || op == kOpLoad) && size != 0 && menu_active()) {
    menu_slot_verify(op, tag, size, code);
  } else if (op == kOpLoad && size == 0 && code == SNES_NP_READY_CODE) {
    // Until its own load is done the guest stays silent, which holds back the mutual ready.
    // Afterwards it answers first and then commits.
    if (!g_np.load_applied) return;  // answered once the load is applied
    answer(1);
    np_commit_load_sync();
  } else if (size == 0) {
    answer(1);
  } else if (op == kOpSram) {
    const bool same = g_sram && g_sram_size == size && vorn_checksum(g_sram, g_sram_size) == code;
    answer(same ? 1 : 0);
    if (same) g_np.sram_synced = 1;
  } else {
    load_probe(op, tag, size, code);
  }
}

void np_menu_take_transfer(int slot, uint8_t op, uint8_t tag, const uint8_t* data, size_t size) {
  VornSession* s = session();
  const bool guest = g_np.local_slot != 0;
  // A guest takes blobs from the host alone; the host only its own outgoing
  // ones (no guest may make it load or store anything).
  if (!data || size == 0 || (guest && slot != 0) || (!guest && slot != g_np.local_slot)) {
    // Every path through this function finishes the transfer exactly once, including refused
    // blobs.
    vorn_session_state_finish(s, 0);
    return;
  }
  // Op 1 belongs to the load sync only while no menu is active; under the menu the same op carries
  // a slot file.
  const bool load_case = (op == kOpLoad && !menu_active()) || (op >= 3 && op <= 5) || op >= 7;
  if (!guest && menu_active() && !load_case) {
    // Released first: the next command is a probe, which waits for no
    // transfer to be active.
    vorn_session_state_finish(s, 0);
    host_menu_transfer_done(op);
    return;
  }
  if (op == kOpPause) {
    if (guest) {
      if (!RtlRollbackLoadFromMemory(data, size)) {
        // The match ends; the blob is released so that it is not taken again.
        np_menu_fail("invalid snapshot");
        vorn_session_state_finish(s, 0);
        return;
      }
      g_np.menu_changed = 1;
      g_np.menu_state = 6;
      fprintf(stderr, "snes_netplay: menu applied host state at tick %u (%zu bytes)\n", g_np.hold_tick, size);
      if (ui().show) ui().show();
    }
  } else if (op == kOpLoad && menu_active()) {
    if (guest) {
      // The copy is only stored here. Applying it waits for command 5, which the host sends once
      // its transfer is complete, so all peers load through the same step.
      if (slot_in(tag, SNES_NP_MENU_SLOTS) && np_store_slot_blob(tag, data, size))
        fprintf(stderr, "snes_netplay: menu load slot=%u received host copy\n", (unsigned)tag);
      else
        np_menu_fail("load slot transfer");
    }
  } else if (op == kOpSave) {
    // The two uses of this op have different slot ranges: SNES_NP_SLOTS outside the menu,
    // SNES_NP_MENU_SLOTS inside it. A tag outside the range stores nothing, but the blob is still
    // released below.
    if (guest && !menu_active()) {
      if (slot_in(tag, SNES_NP_SLOTS)) np_write_slot_file(tag, data, size);
    } else if (guest && slot_in(tag, SNES_NP_MENU_SLOTS) && np_store_slot_blob(tag, data, size)) {
      fprintf(stderr, "snes_netplay: menu save slot=%u replaced by host copy\n", (unsigned)tag);
      if (ui().status) ui().status("SLOT %02d: HOST COPY RECEIVED", tag);
    }
  } else if (load_case) {
    load_transfer_done(tag, data, size);
  }
  vorn_session_state_finish(s, 0);
}

}  // extern "C"
