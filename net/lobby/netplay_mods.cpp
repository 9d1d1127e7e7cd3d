// The mods slots: the packages a refused join named, the room's plan rows
// with what this peer has of them, downloads from the host one by one or all
// at once, the host's push of its caps, and the guest's adoption of the
// host's mod set.
#include <stdio.h>
#include <string.h>

#include "net/lobby/netplay_bridge_slots.h"

namespace {

// The download-all queue: cb_lobby_mods_download fills it and dl_queue_step sends it one request
// at a time. Entries from s_dl_next up to s_dl_n are still to be requested. Ids and versions are
// copied in, so a plan that changes meanwhile does not disturb the queue.
char s_dl_id[kDownloadQueue][96];
char s_dl_ver[kDownloadQueue][32];
int s_dl_n, s_dl_next;

void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

void queue_clear(void) { s_dl_n = s_dl_next = 0; }

// The room caps' valid rows, clamped to the record.
int plan_row_count(const VornMatchCaps* caps) {
  if (!caps || !caps->valid) return 0;
  return caps->mod_count < 0 ? 0 : caps->mod_count > VORN_LOBBY_MAX_MODS ? VORN_LOBBY_MAX_MODS : caps->mod_count;
}

// The files of every plan entry "id@version/files" of this package, one a line.
void plan_files(const char* plan, const char* id, char* out, size_t cap) {
  out[0] = 0;
  size_t used = 0;
  const size_t idlen = strlen(id);
  for (const char* p = plan; p && *p;) {
    const char* end = strchr(p, ';');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    const char* slash = (const char*)memchr(p, '/', len);
    if (idlen > 0 && len > idlen + 1 && strncmp(p, id, idlen) == 0 && p[idlen] == '@' && slash) {
      size_t part = len - (size_t)(slash + 1 - p);
      size_t need = part + (used ? 1 : 0);
      // A part that does not fit is left out whole, never cut, and a shorter one later in the plan
      // may still be added.
      if (used + need <= 191 && used + need < cap) {
        if (used) out[used++] = '\n';
        memcpy(out + used, slash + 1, part);
        used += part;
        out[used] = 0;
      }
    }
    p += len;
    if (*p == ';') p++;
  }
}

bool in_any_lan(void) { return g_hosting_lan || g_joined_lan; }

}  // namespace

// Turns the published one-line form back into the lines the mods table takes. The result always
// ends in a newline, so a null or empty plan gives a single one. The loop keeps two bytes free for
// that newline and the terminator, so cap must be at least 2.
void mod_plan_lines(const char* plan, char* out, size_t cap) {
  size_t n = 0;
  for (const char* p = plan; p && *p && n + 2 < cap && n < 1021; p++) out[n++] = *p == ';' ? '\n' : *p;
  if (n == 0 || out[n - 1] != '\n') out[n++] = '\n';
  out[n] = 0;
}

// Counts only what has not been requested yet; the package now in flight is not included.
int mods_queue_length(void) { return s_dl_n - s_dl_next; }
void mods_reset_for_tests(void) { queue_clear(); }

int cb_need_mods_count(void*) { return vorn_lobby_need_mods_count(); }

int cb_need_mods_get(void*, int index, RecompLauncherCNetplayNeedMod* out) {
  const VornModRow* row = vorn_lobby_need_mods_get(index);
  if (!row || !out) return 0;
  memset(out, 0, sizeof *out);
  copy_text(out->id, sizeof out->id, row->id);
  copy_text(out->version, sizeof out->version, row->ver);
  // A row without a display name shows its id, so the launcher has something to print.
  copy_text(out->name, sizeof out->name, row->n[0] ? row->n : row->id);
  return 1;
}

// Packages travel only between members of an online room, over the lobby.
int cb_need_mods_can_transfer(void*) { return 0; }
void cb_mod_xfer_cancel(void*) { vorn_lobby_mod_cancel(); }
int cb_mod_xfer_progress(void*) { return vorn_lobby_mod_progress(); }
int cb_mod_xfer_failed(void*, char* buffer, size_t size) {
  // The lobby call takes an int, so a larger size is limited first instead of turning negative in
  // the cast.
  return vorn_lobby_mod_failed(buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size);
}

int cb_push_match_caps(void*) {
  if (!g_hosting_lan) {
    // Nothing to push is not an error: a guest, or a peer in no room, gets 0.
    if (!vorn_lobby_in_lobby() || !vorn_lobby_is_host()) return 0;
    VornMatchCaps caps;
    default_caps(&caps, nullptr);
    return vorn_lobby_set_match_caps(&caps);
  }
  g_lan_room.rollback = g_lobby_rollback != 0;
  g_lan_room.prediction = map_input_prediction(g_lobby_input_prediction);
  // Cleared before the table is asked, so a plan from an earlier push does not survive when mods
  // are absent or the set is now empty.
  g_lan_room.mod_plan[0] = 0;
  if (g_mods) {
    if (g_mods->set_cosmetic_allow) g_mods->set_cosmetic_allow(g_mods->user, nullptr);
    char set[512] = "";
    int len = g_mods->effective_set ? g_mods->effective_set(g_mods->user, set, sizeof set) : 0;
    set[sizeof set - 1] = 0;
    if (len > 511) {
      // No guest can match this plan; slot 30 tells the host why.
      copy_text(g_lan_room.mod_plan, sizeof g_lan_room.mod_plan, "(plan-too-large)");
      vurida_zazplay_host_set_runtime_error("lan_plan_too_large");
    } else if (len > 0) {
      size_t i = 0;
      // Stops one short of the record's size, which leaves room for the terminator written below.
      for (; set[i] && i < sizeof g_lan_room.mod_plan - 1; i++) g_lan_room.mod_plan[i] = set[i] == '\n' ? ';' : set[i];
      g_lan_room.mod_plan[i] = 0;
    }
  }
  int published = publish_lan_room();
  // The record is published first, then sent to the direct guest; in that case the result is that
  // of the notification.
  if (g_direct_host) return vorn_lan_direct_host_notify_caps(g_direct_host, &g_lan_room);
  return published;
}

int cb_lobby_mods_count(void*) { return plan_row_count(room_caps()); }

// out is cleared before the index check, so a failed call leaves an empty row. The host's data is
// filled in first and then completed with what the local mods table knows, so a build without mod
// support still lists the rows, with installed at 0.
int cb_lobby_mods_get(void*, int index, RecompLauncherCNetplayLobbyMod* out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  const VornMatchCaps* caps = room_caps();
  if (index < 0 || index >= plan_row_count(caps)) return 0;
  const VornModRow& row = caps->mod_plan[index];
  copy_text(out->id, sizeof out->id, row.id);
  copy_text(out->version, sizeof out->version, row.ver);
  copy_text(out->detail, sizeof out->detail, row.f);
  copy_text(out->name, sizeof out->name, row.n[0] ? row.n : row.id);
  char id[96];
  copy_text(id, sizeof id, row.id);
  if (caps->mod_set[0]) plan_files(caps->mod_set, id, out->host_files, sizeof out->host_files);
  if (!g_mods || !g_mods->have_package) {
    copy_text(out->note, sizeof out->note, "this build has no mod support");
    return 1;
  }
  char name[64] = "";
  // No version is given, so any installed version counts. A local display name replaces the one
  // the host sent.
  int have = g_mods->have_package(g_mods->user, id, nullptr, name, (int)sizeof name);
  name[sizeof name - 1] = 0;
  if (name[0]) copy_text(out->name, sizeof out->name, name);
  if (have <= 0) {
    copy_text(out->note, sizeof out->note, "not installed");
    return 1;
  }
  out->installed = 1;
  // Another version still counts as installed and only adds a note, so such a row is neither
  // counted as missing nor taken by download-all.
  if (out->version[0] && g_mods->have_package(g_mods->user, id, out->version, nullptr, 0) == 0)
    snprintf(out->note, sizeof out->note, "host runs %s; you have another version", out->version);
  return 1;
}

int cb_lobby_mods_missing(void*) {
  int n = 0, count = cb_lobby_mods_count(nullptr);
  for (int i = 0; i < count; i++) {
    RecompLauncherCNetplayLobbyMod row;
    if (cb_lobby_mods_get(nullptr, i, &row) && !row.installed) n++;
  }
  return n;
}

// Only a guest of an online room can download, and only with an install hook and a known host id
// to ask.
int cb_lobby_mods_can_download(void*) {
  const char* host = vorn_lobby_host_player_id();
  return g_mods && g_mods->install && !in_any_lan() && vorn_lobby_in_lobby() && !vorn_lobby_is_host() && host &&
                 host[0]
             ? 1
             : 0;
}

int cb_lobby_mods_download(void*) {
  if (!cb_lobby_mods_can_download(nullptr)) return -1;
  // A new download-all replaces what is left of an earlier one, so no package is queued twice.
  queue_clear();
  int count = cb_lobby_mods_count(nullptr);
  for (int i = 0; i < count && s_dl_n < kDownloadQueue; i++) {
    RecompLauncherCNetplayLobbyMod row;
    if (!cb_lobby_mods_get(nullptr, i, &row) || row.installed) continue;
    copy_text(s_dl_id[s_dl_n], sizeof s_dl_id[0], row.id);
    copy_text(s_dl_ver[s_dl_n], sizeof s_dl_ver[0], row.version);
    s_dl_n++;
  }
  // Having nothing missing returns -1, the same as not being allowed to download.
  if (s_dl_n == 0) return -1;
  fprintf(stderr, "netplay: downloading all %d missing mod(s) from the host\n", s_dl_n);
  // Sends the first request at once; the others wait for later calls to dl_queue_step.
  dl_queue_step();
  return 0;
}

// Goes past the queue and does not look at installed, so a package held in another version can
// still be fetched this way.
int cb_lobby_mods_download_one(void*, int index) {
  if (!cb_lobby_mods_can_download(nullptr)) return -1;
  RecompLauncherCNetplayLobbyMod row;
  if (!cb_lobby_mods_get(nullptr, index, &row)) return -1;
  return vorn_lobby_mod_request(row.id, row.version);
}

int cb_lobby_mods_progress_one(void*, int index) {
  RecompLauncherCNetplayLobbyMod row;
  if (!cb_lobby_mods_get(nullptr, index, &row)) return -1;
  const char* flying = vorn_lobby_mod_in_flight();
  // Progress is known only for the package in flight, so -1 marks the other rows as idle. Only the
  // id is compared, not the version.
  if (!flying || !flying[0] || strcmp(flying, row.id) != 0) return -1;
  return vorn_lobby_mod_progress();
}

// Meant to be called repeatedly: each call returns at once while a package is in flight and
// otherwise requests the next. Once the last request has been accepted, the queue is emptied.
void dl_queue_step(void) {
  while (s_dl_next < s_dl_n) {
    const char* flying = vorn_lobby_mod_in_flight();
    if (flying && flying[0]) return;
    const int at = s_dl_next++;
    int rc = vorn_lobby_mod_request(s_dl_id[at], s_dl_ver[at]);
    if (rc == -2) {
      // On -2 the entry is put back, so the next call tries the same package again.
      s_dl_next = at;
      return;
    }
    if (rc != 0) {
      fprintf(stderr, "netplay: download-all stopped at %s\n", s_dl_id[at]);
      // Any other failure gives up the rest of the queue as well, not just this package.
      queue_clear();
      return;
    }
    fprintf(stderr, "netplay: download-all %d/%d: %s\n", at + 1, s_dl_n, s_dl_id[at]);
  }
  queue_clear();
}

// Runs repeatedly and acts only for a guest. The set last tried is remembered in g_adopted_set,
// which keeps the same host set from being adopted again on each call.
void mod_set_sync_step(void) {
  if (!g_mods) return;
  const bool online_room = vorn_lobby_in_lobby() != 0;
  if (g_hosting_lan || (!g_joined_lan && (!online_room || vorn_lobby_is_host()))) {
    // Forgetting the set when hosting or out of a room lets the next room's set be adopted even if
    // its text is the same.
    g_adopted_set[0] = 0;
    // An online host is left out, because default_caps has given the table the list that it
    // publishes.
    if (!online_room && g_mods->set_cosmetic_allow) g_mods->set_cosmetic_allow(g_mods->user, nullptr);
    return;
  }
  const VornMatchCaps* caps = room_caps();
  if (!caps || !caps->valid) return;
  if (g_mods->set_cosmetic_allow) g_mods->set_cosmetic_allow(g_mods->user, caps->cosmetic_allow);
  if (!caps->mod_set[0] || strcmp(caps->mod_set, g_adopted_set) == 0) return;
  char plan[1024];
  mod_plan_lines(caps->mod_set, plan, sizeof plan);
  char reason[160] = "";
  // When check_set answers 0 nothing is adopted or recorded, so the following call asks again.
  if (g_mods->check_set && g_mods->check_set(g_mods->user, plan, reason, sizeof reason) == 0) return;
  // Recorded before the attempt, so a set that cannot be matched is tried and logged once, not on
  // every call, until the host's set changes.
  copy_text(g_adopted_set, sizeof g_adopted_set, caps->mod_set);
  reason[0] = 0;
  int rc = g_mods->adopt_set ? g_mods->adopt_set(g_mods->user, plan, reason, sizeof reason) : -1;
  reason[sizeof reason - 1] = 0;
  if (rc != 0) {
    fprintf(stderr, "netplay: cannot match the host's mod set: %s\n", reason[0] ? reason : "(no reason given)");
    return;
  }
  fprintf(stderr, "netplay: matched the host's mod configuration:\n%s", plan);
  // Only an online guest is marked ready here; a LAN guest's ready state is left alone.
  if (!g_joined_lan) vorn_lobby_set_ready(1);
}
