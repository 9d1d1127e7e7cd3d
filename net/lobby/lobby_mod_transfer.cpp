// A mod package from the room's host to a guest that lacks it, over an ICE link
// of its own whose signals travel through the lobby: the guest asks, the host
// packs the package of its published plan, waits until it knows the path, and
// sends a short JSON header and then the package; the guest checks the size,
// has the embedding program verify and install it, and says it is ready again.
// Packages over 5 MiB never go through a relay server. One transfer at a time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/vorn_build_settings.h"

namespace {

// Drives a single transfer whose whole state sits in one LobbyModTransfer. A guest starts in
// mod_xfer_request_on and a host in mod_xfer_on_request_on; both go through open_link, and after
// that mod_xfer_pump_on must be called again and again, because it moves the link, applies the
// time budgets, sends and receives. Signals from the lobby come in through mod_xfer_on_signal_on,
// which hands them to the link or holds them until there is one. Success, failure, cancelling and
// disconnecting all end in mod_xfer_reset_on, so code must test t->link again after a call that
// can end the transfer.
const char kTag[] = "vorn_lobby: ";
// Counted from opened_ms until the link first connects; from then on kFinishBudgetMs applies,
// counted from connected_ms.
constexpr uint64_t kConnectBudgetMs = 45000;
constexpr uint64_t kFinishBudgetMs = 180000;
constexpr uint64_t kPathWaitMs = 2000;
constexpr uint64_t kHeldSignalMaxAgeMs = 30000;
constexpr uint16_t kTurnDefaultPort = 3478;
constexpr size_t kHeaderReadMax = 599;

// All null until vorn_lobby_set_mod_transfer_hooks fills them, so each use tests its pointer
// first. A blob made by export_fn goes back through free_fn and not through free().
struct Hooks {
  VornLobbyModExportFn export_fn;
  VornLobbyModFreeFn free_fn;
  VornLobbyModInstallFn install_fn;
  void* context;
} s_hooks;

// Cuts the text to size - 1 characters, terminates it and turns null into an empty text, so an
// absent version or signal text can be passed straight in. The source must not overlap dst, which
// snprintf does not allow.
void copy_text(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

int lobby_send(void*, const char* to, int type, int flag, const char* text) {
  return vorn_lobby_send_signal_to(to, type, flag, text) == 0 ? 0 : -1;
}

void lobby_ready_again(void*) {
  char msg[64];
  if (lobby_msg_set_ready(msg, sizeof msg, g_lc.local_ready, nullptr) > 0) queue_send(msg);
  flush_pending();
}

// The side the running lobby uses. The functions ending in _on get their side as a parameter and
// send or announce only through its callbacks, with s->user handed back to them.
LobbyModXferSide s_side = {&g_lc.xfer, lobby_send, lobby_ready_again, nullptr, 0};

// 7340032 bytes are shown as "7.0 MB"; the unit is 1048576 bytes for both the size and the cap. A
// null or empty name becomes "that mod".
void refusal_text(char* out, size_t cap, const char* name, uint64_t length) {
  snprintf(out, cap,
           "%s is %.1f MB. This connection could not find a direct route between the two of you, so the file would "
           "have to go through the relay server, which is capped at %u MB. Download the mod from its original source "
           "instead.",
           name && name[0] ? name : "that mod", (double)length / 1048576.0, (unsigned)(kLobbyModRelayCap / 1048576));
}

bool is_relay(const char* path) { return strcmp(path, "relay") == 0; }

// These are the ICE candidate type names. An empty or other text counts as not known yet, which
// keeps send_when_path_known waiting.
bool path_known(const char* path) {
  return is_relay(path) || strcmp(path, "host") == 0 || strcmp(path, "srflx") == 0 || strcmp(path, "prflx") == 0;
}

bool hex64(const char* s) {
  // The exact length matters: a digest that is cut short or has extra characters is turned down
  // before its digits are looked at.
  if (strlen(s) != 64) return false;
  for (const char* p = s; *p; p++)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return false;
  return true;
}

// The link calls this for each signal it wants delivered. With no peer set, as after a reset,
// there is nobody to address and the signal is dropped. The lobby type is 120 plus the link's own
// type; mod_xfer_on_signal_on maps it back.
void emit(const VornIceSignal* sig, void* user) {
  LobbyModXferSide* s = static_cast<LobbyModXferSide*>(user);
  if (!sig || !s || !s->t->peer[0]) return;
  s->send_signal(s->user, s->t->peer, 120 + (int)sig->type, sig->flag, sig->text);
}

// Clearing the pointer makes a second call do nothing, so mod_xfer_reset_on can call this whether
// or not the package was already given back.
void release_out_blob(LobbyModTransfer* t) {
  if (t->out_blob && s_hooks.free_fn) s_hooks.free_fn(t->out_blob);
  t->out_blob = nullptr;
  t->out_len = 0;
}

// Shared by both roles: the host passes offerer 1, the guest 0. On failure mod_xfer_fail_on has
// already reset the transfer, so a caller only has to release what it still holds itself.
int open_link(LobbyModXferSide* s, const char* peer, int offerer) {
  LobbyModTransfer* t = s->t;
  vorn_ice_xfer_close(&t->link);
  // Must come before cred.valid is read below, so that credentials past their time are not used
  // for this link.
  lobby_turn_clear_expired();
  const VornLobbyTurnCredentials& cred = g_lc.turn;
  VornIceConfig cfg = {};
  uint16_t stun_port = VORN_DEFAULT_STUN_PORT;
  if (cred.valid && cred.stun_host[0]) {
    copy_text(t->stun_host, sizeof t->stun_host, cred.stun_host);
    // A port outside 1 to 65535 is replaced: 0 or 70000 gives 3478, while 5349 is kept.
    stun_port = cred.stun_port > 0 && cred.stun_port < 65536 ? (uint16_t)cred.stun_port : kTurnDefaultPort;
  } else {
    copy_text(t->stun_host, sizeof t->stun_host, VORN_DEFAULT_STUN_HOST);
  }
  t->turn_host[0] = t->turn_user[0] = t->turn_credential[0] = 0;
  uint16_t turn_port = 0;
  if (cred.valid && cred.turn_host[0]) {
    copy_text(t->turn_host, sizeof t->turn_host, cred.turn_host);
    copy_text(t->turn_user, sizeof t->turn_user, cred.user);
    copy_text(t->turn_credential, sizeof t->turn_credential, cred.credential);
    turn_port = cred.turn_port > 0 && cred.turn_port < 65536 ? (uint16_t)cred.turn_port : kTurnDefaultPort;
  }
  // The config holds pointers only, so they point at the copies inside the transfer, not at
  // g_lc.turn, which can change while the link is open.
  cfg.stun_host = t->stun_host;
  cfg.stun_port = stun_port;
  cfg.turn_host = t->turn_host;
  cfg.turn_port = turn_port;
  cfg.turn_user = t->turn_user;
  cfg.turn_pass = t->turn_credential;
  cfg.gather_at_start = offerer ? 1 : 0;
  cfg.force_relay = s->force_relay ? 1 : 0;
  // The peer is known before the link exists: the offer leaves while it opens.
  copy_text(t->peer, sizeof t->peer, peer);
  if (vorn_ice_xfer_open(&t->link, &cfg, emit, s) != 0) {
    mod_xfer_fail_on(s, "could not open a direct connection");
    return -1;
  }
  // The transfer keeps its own, longer connect budget and its own message.
  vorn_ice_xfer_set_connect_timeout(t->link, 0);
  // Nothing bigger than a header may arrive first.
  vorn_ice_xfer_expect_blob(t->link, kLobbyModHeaderMax);
  t->in_flight = 1;
  t->progress = 0;
  t->failure[0] = 0;
  // No real state has been seen yet, so the first pump logs the state it finds.
  t->last_link_state = -1;
  t->opened_ms = vorn_os_monotonic_ms();
  // Zero means "not connected yet" throughout the pump.
  t->connected_ms = 0;
  const int held = vorn_sig_hold_count(&t->held, t->peer);
  if (held > 0) fprintf(stderr, "%sreplaying %d held ICE signal(s)\n", kTag, held);
  // The other side may have sent signals before this link existed. They are replayed in the order
  // of their index, then dropped so that they cannot be pushed twice.
  for (int i = 0; i < held; i++) {
    const VornSigHeld* h = vorn_sig_hold_get(&t->held, t->peer, i);
    if (h) vorn_ice_xfer_push_signal(t->link, &h->signal);
  }
  vorn_sig_hold_drop(&t->held, t->peer);
  vorn_sig_hold_expire(&t->held, t->opened_ms, kHeldSignalMaxAgeMs);
  return 0;
}

// Once the path is known (or 2 s have shown it cannot be): the header and the
// package go to the link, or a package too large for a relay is refused.
void send_when_path_known(LobbyModXferSide* s, uint64_t now) {
  // The pump comes here only while out_blob is set. Queuing the package releases that blob, so the
  // package goes out once.
  LobbyModTransfer* t = s->t;
  char path[16];
  vorn_ice_xfer_path(t->link, path, sizeof path);
  if (!path_known(path)) {
    // With connected_ms at 10000, a pump at 11999 returns and waits, and one at 12000 goes on.
    if (now - t->connected_ms < kPathWaitMs) return;
    fprintf(stderr, "%scould not tell whether this link is relayed (path=\"%s\") - sending %s@%s uncapped\n", kTag,
            path, t->mod_id, t->mod_ver);
  }
  // A package exactly as large as the cap still passes; one byte more is refused.
  if (is_relay(path) && t->out_len > kLobbyModRelayCap) {
    char text[400];
    refusal_text(text, sizeof text, t->mod_id, t->out_len);
    fprintf(stderr, "%srefusing to relay %s@%s - %s\n", kTag, t->mod_id, t->mod_ver, text);
    // The signal has to leave before the reset clears the peer. The guest takes this text as its
    // own failure message, while the host ends without one and reports -1.
    s->send_signal(s->user, t->peer, 111, 0, text);
    t->progress = -1;
    mod_xfer_reset_on(s);
    return;
  }
  const size_t header_len = strlen(t->header);
  char* header = static_cast<char*>(malloc(header_len + 1));
  if (!header) {
    mod_xfer_fail_on(s, "out of memory");
    return;
  }
  memcpy(header, t->header, header_len + 1);
  // The link frees what it is given with free(); the package came from the
  // export hook, which has its own release.
  void* package = malloc((size_t)t->out_len);
  if (!package) {
    free(header);
    mod_xfer_fail_on(s, "out of memory");
    return;
  }
  memcpy(package, t->out_blob, (size_t)t->out_len);
  // Kept in a local because release_out_blob sets out_len to zero.
  const uint64_t length = t->out_len;
  release_out_blob(t);
  if (vorn_ice_xfer_queue_blob(t->link, header, header_len) != 0) {
    // The link has not been given the package yet, so it is still ours to free.
    free(package);
    mod_xfer_fail_on(s, "could not queue the mod for sending");
    return;
  }
  if (vorn_ice_xfer_queue_blob(t->link, package, length) != 0) {
    mod_xfer_fail_on(s, "could not queue the mod for sending");
    return;
  }
  t->queued = 1;
  fprintf(stderr, "%ssending %s@%s (%u bytes) over the %s path\n", kTag, t->mod_id, t->mod_ver, (unsigned)length, path);
}

// The guest's first blob: what the host says it will send.
void take_header(LobbyModXferSide* s, const uint8_t* data, uint64_t size) {
  LobbyModTransfer* t = s->t;
  char text[kHeaderReadMax + 1];
  // The blob is raw bytes without a promised terminator, so at most 599 of them are copied and
  // terminated before the JSON readers run.
  const size_t n = size < kHeaderReadMax ? (size_t)size : kHeaderReadMax;
  memcpy(text, data, n);
  text[n] = 0;
  char sha[68] = "", id[96] = "";
  json_get_str(text, "sha256", sha, sizeof sha);
  json_get_str(text, "id", id, sizeof id);
  // A header without an id is accepted and the id asked for stays in force; only a different id
  // ends the transfer. The version below is treated the same way.
  if (t->mod_id[0] && id[0] && strcmp(id, t->mod_id) != 0) {
    mod_xfer_fail_on(s, "the host offered a different mod than the one requested");
    return;
  }
  if (id[0]) copy_text(t->mod_id, sizeof t->mod_id, id);
  char ver[32] = "";
  json_get_str(text, "ver", ver, sizeof ver);
  // The version asked for is the one installed: another version of the same
  // package would replace the guest's copy of that version.
  if (t->mod_ver[0] && ver[0] && strcmp(ver, t->mod_ver) != 0) {
    mod_xfer_fail_on(s, "the host offered a different version than the one requested");
    return;
  }
  if (ver[0]) copy_text(t->mod_ver, sizeof t->mod_ver, ver);
  const int len = json_get_int(text, "len", 0);
  // Everything is checked before expected_sha256 is set, since a non-empty digest there is what
  // marks the header as accepted.
  if (!hex64(sha) || len <= 0 || !t->mod_id[0] || !t->mod_ver[0]) {
    mod_xfer_fail_on(s, "the host described the mod in a way we cannot read");
    return;
  }
  char path[16];
  vorn_ice_xfer_path(t->link, path, sizeof path);
  if (is_relay(path) && (uint64_t)len > kLobbyModRelayCap) {
    char refusal[400];
    refusal_text(refusal, sizeof refusal, t->mod_id, (uint64_t)len);
    mod_xfer_fail_on(s, refusal);
    return;
  }
  // From here on mod_xfer_receive_blob_on treats the next blob as the package.
  copy_text(t->expected_sha256, sizeof t->expected_sha256, sha);
  t->expected_len = len;
  // The package may be no larger than the header said, checked before the
  // link reserves anything for it.
  vorn_ice_xfer_expect_blob(t->link, (uint64_t)len);
}

// The guest's second blob: the package itself.
void take_package(LobbyModXferSide* s, const uint8_t* data, uint64_t size) {
  LobbyModTransfer* t = s->t;
  // The link was only given an upper limit, so a shorter package is caught here. expected_len is
  // above zero once a header was accepted, which keeps the cast exact.
  if (size != (uint64_t)t->expected_len) {
    mod_xfer_fail_on(s, "the mod arrived a different size than the host said");
    return;
  }
  if (!s_hooks.install_fn) {
    mod_xfer_fail_on(s, "this build cannot install mods");
    return;
  }
  // The hook installs only the package asked for; the id and version it names
  // are checked again, so a hook that does not look cannot pass another off.
  char id[96] = "", ver[32] = "", error[192] = "";
  // The digest is not computed here: the hook receives the expected one and must compare it. Only
  // a return of 1 counts as installed.
  if (s_hooks.install_fn(data, (uint32_t)size, t->expected_sha256, t->mod_id, t->mod_ver, id, ver, error,
                         s_hooks.context) != 1) {
    error[sizeof error - 1] = 0;
    mod_xfer_fail_on(s, error[0] ? error : "the mod could not be installed");
    return;
  }
  // Terminated by hand in case the hook filled the whole buffer. An id or version it leaves empty
  // is not compared.
  id[sizeof id - 1] = 0;
  ver[sizeof ver - 1] = 0;
  if ((id[0] && strcmp(id, t->mod_id) != 0) || (ver[0] && strcmp(ver, t->mod_ver) != 0)) {
    mod_xfer_fail_on(s, "the host sent a different mod than the one requested");
    return;
  }
  fprintf(stderr, "%sinstalled %s@%s from the host\n", kTag, t->mod_id, t->mod_ver);
  t->progress = 100;
  // Reset first, so that the announcement runs with no transfer in flight and a new request could
  // be accepted.
  mod_xfer_reset_on(s);
  if (s->announce_ready) s->announce_ready(s->user);
}

}  // namespace

LobbyModXferSide* lobby_mod_side(void) { return &s_side; }

void mod_xfer_receive_blob_on(LobbyModXferSide* s, const uint8_t* data, uint64_t size) {
  LobbyModTransfer* t = s->t;
  fprintf(stderr, "%sreceived %u byte(s) over the direct link\n", kTag, (unsigned)size);
  // The host only sends; whatever a guest puts on the link is not for it.
  if (t->sender || !t->in_flight) return;
  // An empty expected digest means that no header has been accepted yet, so the first blob is the
  // header and the next one the package.
  if (!t->expected_sha256[0]) take_header(s, data, size);
  else take_package(s, data, size);
}

// Once nothing is in flight the stored progress is ignored: -2 if a failure text is kept,
// otherwise -1. A finished, a cancelled and a never started transfer therefore all read as -1.
int mod_xfer_progress_of(const LobbyModTransfer* t) {
  if (t->in_flight) return t->progress;
  return t->failure[0] ? -2 : -1;
}

// Returns the transfer to idle but leaves the failure text, so that it can still be read
// afterwards; open_link clears it for the next transfer. Held signals are dropped for all senders,
// not just the peer.
void mod_xfer_reset_on(LobbyModXferSide* s) {
  LobbyModTransfer* t = s->t;
  vorn_ice_xfer_close(&t->link);
  t->peer[0] = t->mod_id[0] = t->mod_ver[0] = t->expected_sha256[0] = 0;
  t->expected_len = 0;
  t->in_flight = 0;
  t->sender = 0;
  release_out_blob(t);
  t->header[0] = 0;
  t->queued = 0;
  vorn_sig_hold_clear(&t->held);
}

// The text is copied before anything is torn down, because both the log and the link use that
// copy. Also works with no link open, as when open_link itself fails.
void mod_xfer_fail_on(LobbyModXferSide* s, const char* text) {
  LobbyModTransfer* t = s->t;
  copy_text(t->failure, sizeof t->failure, text && text[0] ? text : "transfer failed");
  fprintf(stderr, "%smod transfer failed - %s\n", kTag, t->failure);
  t->progress = -2;
  // The other side learns at once instead of waiting out its own time-out.
  if (t->link) vorn_ice_xfer_fail(t->link, t->failure);
  mod_xfer_reset_on(s);
}

// Leaves the failure text empty, so the local side reports -1 and not -2, while the other side is
// told the reason through the link.
void mod_xfer_cancel_on(LobbyModXferSide* s) {
  LobbyModTransfer* t = s->t;
  if (!t->in_flight) return;
  fprintf(stderr, "%smod transfer cancelled\n", kTag);
  if (t->link) vorn_ice_xfer_fail(t->link, "the other player cancelled the transfer");
  t->progress = -1;
  mod_xfer_reset_on(s);
}

// Returns 0 once the request is sent, -2 when another transfer is running and -1 otherwise. The
// link is opened before the request leaves, so the host's first signals find a link and a peer to
// match.
int mod_xfer_request_on(LobbyModXferSide* s, const char* host_id, const char* mod_id, const char* version) {
  LobbyModTransfer* t = s->t;
  if (!mod_id || !mod_id[0] || !host_id || !host_id[0]) return -1;
  if (t->in_flight) {
    fprintf(stderr, "%snot asking for %s - already transferring %s\n", kTag, mod_id, t->mod_id);
    return -2;
  }
  if (open_link(s, host_id, 0) != 0) return -1;
  t->sender = 0;
  // Emptied so that the first blob of this transfer is read as a header.
  t->expected_sha256[0] = 0;
  t->expected_len = 0;
  copy_text(t->mod_id, sizeof t->mod_id, mod_id);
  copy_text(t->mod_ver, sizeof t->mod_ver, version);
  char text[160];
  snprintf(text, sizeof text, "%s@%s", t->mod_id, t->mod_ver);
  if (s->send_signal(s->user, host_id, 110, 0, text) != 0) {
    mod_xfer_fail_on(s, "could not reach the host");
    return -1;
  }
  fprintf(stderr, "%sasked the host for %s\n", kTag, t->mod_id);
  return 0;
}

void mod_xfer_on_request_on(LobbyModXferSide* s, const char* requester, const char* text, const VornMatchCaps* plan) {
  LobbyModTransfer* t = s->t;
  if (!requester || !requester[0]) return;
  if (!text) text = "";
  fprintf(stderr, "%s%s asked for \"%s\"\n", kTag, requester, text);
  if (t->in_flight) {
    fprintf(stderr, "%srefusing - already transferring\n", kTag);
    s->send_signal(s->user, requester, 111, 0, "the host is already sending a mod; try again in a moment");
    return;
  }
  const char* at = strchr(text, '@');
  // The id is what stands before the first '@', at most 95 characters to fit the buffer below with
  // its terminator. Other texts are ignored without an answer.
  if (!at || at == text || at - text > 95) return;
  char id[96];
  snprintf(id, sizeof id, "%.*s", (int)(at - text), text);
  const VornModRow* row = nullptr;
  const int count = plan ? (plan->mod_count < VORN_LOBBY_MAX_MODS ? plan->mod_count : VORN_LOBBY_MAX_MODS) : 0;
  for (int i = 0; i < count && !row; i++)
    if (strcmp(plan->mod_plan[i].id, id) == 0) row = &plan->mod_plan[i];
  // Only packages of the published plan are packed, so a member cannot ask for other mods the host
  // happens to have.
  if (!row) {
    fprintf(stderr, "%srefusing - \"%s\" is not in this host's published plan (%d package(s))\n", kTag, id,
            plan ? plan->mod_count : 0);
    s->send_signal(s->user, requester, 111, 0, "that mod is not part of this lobby's plan");
    return;
  }
  char ver[32];
  copy_text(ver, sizeof ver, row->ver);
  if (!s_hooks.export_fn) {
    fprintf(stderr, "%srefusing - no mod export hook is installed in this build\n", kTag);
    s->send_signal(s->user, requester, 111, 0, "the host's build cannot send mods");
    return;
  }
  void* blob = nullptr;
  uint32_t length = 0;
  char sha[65] = "", reason[192] = "";
  const int packed = s_hooks.export_fn(id, ver, &blob, &length, sha, reason, s_hooks.context);
  sha[sizeof sha - 1] = 0;
  reason[sizeof reason - 1] = 0;
  if (packed != 1 || !blob || length == 0) {
    fprintf(stderr, "%srefusing - packing %s@%s failed: %s\n", kTag, id, ver,
            reason[0] ? reason : "(the exporter gave no reason)");
    s->send_signal(s->user, requester, 111, 0, reason[0] ? reason : "could not pack the mod");
    // The hook may have returned a blob and still reported failure, so it is released on this path
    // too.
    if (blob && s_hooks.free_fn) s_hooks.free_fn(blob);
    return;
  }
  if (open_link(s, requester, 1) != 0) {
    // out_blob is not set until the link is open. Were it set earlier, the reset inside
    // open_link's failure path would release the blob and this line would release it again.
    if (s_hooks.free_fn) s_hooks.free_fn(blob);
    return;
  }
  t->sender = 1;
  copy_text(t->mod_id, sizeof t->mod_id, id);
  copy_text(t->mod_ver, sizeof t->mod_ver, ver);
  snprintf(t->header, sizeof t->header, "{\"id\":\"%s\",\"ver\":\"%s\",\"len\":%u,\"sha256\":\"%s\"}", id, ver,
           (unsigned)length, sha);
  t->out_blob = blob;
  t->out_len = length;
  t->queued = 0;
  fprintf(stderr, "%spacked %s@%s (%u bytes) for %s - waiting for the path before sending\n", kTag, id, ver,
          (unsigned)length, requester);
}

// Type 111 is a refusal and types 121 to 126 are link signals; other types are ignored.
void mod_xfer_on_signal_on(LobbyModXferSide* s, const char* sender, int type, int flag, const char* text) {
  LobbyModTransfer* t = s->t;
  if (!sender) sender = "";
  if (type == 111) {
    // Only the member this transfer is with can end it.
    if (t->in_flight && strcmp(sender, t->peer) == 0) mod_xfer_fail_on(s, text && text[0] ? text : "the host refused");
    return;
  }
  if (type < 121 || type > 126) return;
  VornIceSignal sig;
  memset(&sig, 0, sizeof sig);
  // Types 121 and 123 change on arrival: 1 leaves as 121 and becomes 2, 3 leaves as 123 and
  // becomes 4. The others just lose the 120, so 125 becomes 5.
  sig.type = type == 121 ? 2u : type == 123 ? 4u : (uint32_t)(type - 120);
  sig.flag = (uint8_t)flag;
  sig.slot = 255;
  copy_text(sig.text, sizeof sig.text, text);
  // Signals from anyone else, or from before the link is open, go into the hold buffer below under
  // their sender's name.
  if (t->link && strcmp(sender, t->peer) == 0) {
    vorn_ice_xfer_push_signal(t->link, &sig);
    return;
  }
  if (!sender[0]) return;
  if (vorn_sig_hold_push(&t->held, sender, -1, &sig, vorn_os_monotonic_ms()) != 0)
    fprintf(stderr, "%sICE hold buffer full; dropping a candidate\n", kTag);
}

void mod_xfer_pump_on(LobbyModXferSide* s) {
  LobbyModTransfer* t = s->t;
  if (!t->link) return;
  vorn_ice_xfer_pump(t->link);
  const int state = vorn_ice_xfer_state(t->link);
  if (state != t->last_link_state) {
    fprintf(stderr, "%smod transfer link is %s\n", kTag, vorn_ice_state_name(state));
    t->last_link_state = state;
  }
  const uint64_t now = vorn_os_monotonic_ms();
  // A clock value of 0 is stored as 1, because 0 means not connected. Only the first connection
  // sets the time.
  if ((state == VORN_ICE_CONNECTED || state == VORN_ICE_COMPLETED) && !t->connected_ms) t->connected_ms = now ? now : 1;
  char reason[160];
  // Asked before the budgets, so the link's own reason is reported and not a general time-out
  // text.
  if (vorn_ice_xfer_failed(t->link, reason, sizeof reason)) {
    mod_xfer_fail_on(s, reason);
    return;
  }
  if (!t->connected_ms && now - t->opened_ms > kConnectBudgetMs) {
    mod_xfer_fail_on(s, "could not open a direct connection to the other player (no route found)");
    return;
  }
  if (t->connected_ms && now - t->connected_ms > kFinishBudgetMs) {
    mod_xfer_fail_on(s, "the transfer stopped making progress");
    return;
  }
  if (t->sender && t->out_blob && t->connected_ms) {
    send_when_path_known(s, now);
    // A refusal or a failure in there closes the link, and the rest of the pump needs it.
    if (!t->link) return;
  }
  const int progress = vorn_ice_xfer_progress(t->link);
  // A negative value leaves the last known progress in place.
  if (progress >= 0) t->progress = progress;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  // Each blob taken is ours to free. Handling one can end the transfer, so the link is tested
  // again before the next is taken.
  while (t->link && vorn_ice_xfer_take_blob(t->link, &data, &size)) {
    mod_xfer_receive_blob_on(s, data, size);
    free(data);
  }
  // The host is done only when the package was queued and the link reports nothing left to send;
  // closing sooner would cut the package off.
  if (t->link && t->sender && t->queued && vorn_ice_xfer_send_idle(t->link)) {
    fprintf(stderr, "%s%s@%s sent\n", kTag, t->mod_id, t->mod_ver);
    t->progress = -1;
    mod_xfer_reset_on(s);
  }
}

void mod_xfer_fail(const char* text) { mod_xfer_fail_on(&s_side, text); }

void mod_xfer_on_request(const char* requester, const char* text) {
  mod_xfer_on_request_on(&s_side, requester, text, &g_lc.caps);
}

void mod_xfer_on_signal(const char* sender, int type, int flag, const char* text) {
  mod_xfer_on_signal_on(&s_side, sender, type, flag, text);
}

void vorn_lobby_mod_xfer_pump(void) { mod_xfer_pump_on(&s_side); }

// Ends the transfer without a failure text, so a running one reads as -1 afterwards.
void mod_xfer_close_for_disconnect(void) { mod_xfer_reset_on(&s_side); }

extern "C" {

void vorn_lobby_set_mod_transfer_hooks(VornLobbyModExportFn export_fn, VornLobbyModFreeFn free_fn,
                                       VornLobbyModInstallFn install_fn, void* context) {
  s_hooks = {export_fn, free_fn, install_fn, context};
}

// Only a guest in a room whose host is known can ask; otherwise -1, before any link is opened.
int vorn_lobby_mod_request(const char* mod_id, const char* version) {
  if (!lobby_is_connected() || !g_lc.in_room || g_lc.is_host || !g_lc.host_player_id[0]) return -1;
  return mod_xfer_request_on(&s_side, g_lc.host_player_id, mod_id, version);
}

void vorn_lobby_mod_cancel(void) { mod_xfer_cancel_on(&s_side); }

int vorn_lobby_mod_progress(void) { return mod_xfer_progress_of(&g_lc.xfer); }

// The text stays readable until the next transfer opens its link. Passing no buffer just asks
// whether there was a failure.
int vorn_lobby_mod_failed(char* out, int capacity) {
  if (!g_lc.xfer.failure[0]) return 0;
  if (out && capacity > 0) snprintf(out, (size_t)capacity, "%s", g_lc.xfer.failure);
  return 1;
}

// The pointer leads into the shared state and its text is emptied when the transfer ends, so copy
// it to keep it.
const char* vorn_lobby_mod_in_flight(void) { return g_lc.xfer.in_flight ? g_lc.xfer.mod_id : ""; }

// A null path or one other than "relay" allows any length. The message is written only when the
// answer is 0.
int vorn_lobby_mod_relay_size_allows(const char* path, uint64_t length, const char* mod_name, char* out,
                                     int capacity) {
  if (!path || !is_relay(path) || length <= kLobbyModRelayCap) return 1;
  if (out && capacity > 0) refusal_text(out, (size_t)capacity, mod_name, length);
  return 0;
}

}  // extern "C"
