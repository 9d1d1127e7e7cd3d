// One player of the lobby's two-client tests, as a process of its own: it reads
// commands, one a line, from the file named by its first argument (the test
// appends to it), pumps the lobby client all the while, and answers each
// command with one line "@<n> <what it found>" on standard output, n counting
// the commands from 1. The environment points it at the test server.
//
// usage: vantaris_lobby_player <command file> <display name> [<mods folder>]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mods/archive_reader.h"
#include "mods/archive_writer.h"
#include "mods/mod_lifecycle.h"
#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_session.h"
#include "platform/platform.h"
#include "tests/net/lobby/support/command_loop.h"

namespace {

constexpr uint64_t kLifetimeMs = 90000;  // a forgotten player ends by itself
// The usual limit of a wait. Running out of time is mostly no failure of its own: many commands
// ignore the result and report the state they find, so the test sees what was missing.
constexpr int kWaitMs = 15000;
// Used both as the target of the mod runtime and as the lobby's disc fingerprint, so the "mods"
// and "automatch" commands describe the same target.
const char kTargetSha[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab";

// This player's mods folder, set in main before the first command runs; empty when no third
// argument was given.
std::string s_mods;

// Returns whether done came true within the limit. The lobby is pumped meanwhile, so a condition
// may wait on anything a server message changes.
bool pump_until(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
  return lobbytest::pump_until([] { vorn_lobby_pump(); }, done, timeout_ms);
}

// The condition is never true, so the wait always runs its full time.
void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// ---- Mods: the runtime's own export and install on this player's folder -----------

int export_mod(const char* id, const char* ver, void** blob, uint32_t* length, char* sha, char* error, void*) {
  // Both start out empty, so an export that fails without touching them hands back a null blob of
  // length 0.
  uint8_t* b = nullptr;
  int32_t n = 0;
  // The hook's signature carries no buffer sizes: sha must have room for 65 bytes and error for
  // 192. A blob made here goes back through free_mod, the runtime's own release.
  const int r = snes_mod_runtime_export_package_c(id, ver, &b, &n, sha, 65, error, 192);
  *blob = b;
  *length = (uint32_t)n;
  return r;
}
void free_mod(void* blob) { snes_mod_runtime_free_blob_c(static_cast<uint8_t*>(blob)); }
int install_mod(const void* blob, uint32_t length, const char* sha, const char* want_id, const char* want_ver, char* id,
                char* ver, char* error, void*) {
  // As with the export, the sizes are fixed here: 96 bytes for id, 32 for ver and 192 for error.
  return snes_mod_runtime_install_blob_c(static_cast<const uint8_t*>(blob), length, sha, want_id, want_ver, id, 96, ver,
                                         32, error, 192);
}
// The installed packages as this player's offer.
int offer_mods(VornModRow* rows, int capacity, void*) {
  int n = 0;
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::path(s_mods) / "packages";
  // Packages lie as packages/<id>/<version>. With the error code passed in, a folder that is
  // missing or can't be opened is an empty walk instead of an exception, so a player without
  // packages offers 0 rows. The order of the rows is whatever the file system gives.
  for (const auto& id : std::filesystem::directory_iterator(root, ec)) {
    for (const auto& ver : std::filesystem::directory_iterator(id.path(), ec)) {
      // Checked before the row is written, so a full array ends the walk with exactly capacity
      // rows.
      if (n >= capacity) return n;
      // Clears the fields that are not filled below, as the caller's array may hold anything.
      memset(&rows[n], 0, sizeof rows[n]);
      snprintf(rows[n].id, sizeof rows[n].id, "%s", id.path().filename().c_str());
      snprintf(rows[n].ver, sizeof rows[n].ver, "%s", ver.path().filename().c_str());
      n++;
    }
  }
  return n;
}

// ---- What a command reports --------------------------------------------------------

std::string members_text() {
  std::string out;
  for (int i = 0; i < vorn_lobby_member_count(); i++) {
    VornLobbyMember m;
    vorn_lobby_member_get(i, &m);
    // Seat 0 ready and seat 1 not ready read "0:h1:r,1:g2:-". Rows keep the client's order and are
    // not sorted by seat.
    out += std::string(i ? "," : "") + std::to_string(m.slot) + ":" + m.player_id + ":" + (m.ready ? "r" : "-");
  }
  return out;
}

std::string caps_text(const VornMatchCaps& c) {
  std::string plan;
  // The second bound keeps a count above the table's size from reading past it. Two mods give
  // "a@1;b@2", none leaves the text after "plan=" empty.
  for (int i = 0; i < c.mod_count && i < VORN_LOBBY_MAX_MODS; i++)
    plan += std::string(i ? ";" : "") + c.mod_plan[i].id + "@" + c.mod_plan[i].ver;
  return "delay=" + std::to_string(c.input_delay) + " rollback=" + std::to_string(c.rollback) +
         " prediction=" + std::to_string(c.input_prediction) + " relay_host=" + std::to_string(c.relay_host) +
         " plan=" + plan;
}

std::string join_text() {
  // Points at the client's own record, so the text shows the state at the time of the call; call
  // this after the wait, not before.
  const VornLobbyJoinInfo* j = vorn_lobby_join_info();
  return std::string("bind=") + j->local_bind + " peer=" + j->peer_endpoint + " host=" + j->host_endpoint +
         " guest=" + j->guest_endpoint + " relay=" + std::to_string(j->input_relay) +
         " transport_host=" + std::to_string(j->transport_host) + " ice=" + std::to_string(j->ice_launch) +
         " err=" + j->last_error;
}

// ---- A lockstep match over the agents the lobby handed over -------------------------

struct Match {
  VornSession* s = nullptr;
  uint8_t slot = 0;
  // Counts the ticks published in order, which makes it also the number of the next tick expected.
  uint32_t ticks = 0;
  // The 32-bit FNV-1a starting value. Each tick's row hash is folded in as one whole word, not
  // byte by byte.
  uint32_t digest = 2166136261u;
  // The input depends on tick and slot alone, so every run plays the same match and the two
  // players' rows differ. Slot 1 at tick 40 sends 1, 40 and 25 (281 cut to a byte).
  static void sample(uint32_t tick, VornInputRecord* r, void* user) {
    const Match* m = static_cast<Match*>(user);
    r->length = 3;
    r->data[0] = m->slot;
    r->data[1] = (uint8_t)tick;
    r->data[2] = (uint8_t)(tick * 7 + m->slot);
  }
  static void publish(uint32_t tick, const VornInputRecord* rows, uint8_t count, void* user) {
    Match* m = static_cast<Match*>(user);
    // A repeated tick or one after a gap is not counted, and nothing after tick 299 is. Two
    // players that both reach 300 have therefore hashed the same ticks, however far each ran on; a
    // gap shows as a lower count.
    if (tick != m->ticks || m->ticks >= 300) return;
    // Multiplying after each XOR makes the digest depend on the order of the ticks, not just on
    // their contents.
    m->digest = (m->digest ^ vorn_session_hash_rows(tick, rows, count)) * 16777619u;
    m->ticks++;
  }
};

std::string run_match(uint32_t session_id) {
  const VornLobbyJoinInfo* j = vorn_lobby_join_info();
  Match m;
  // The host is slot 0 and whoever else runs this is slot 1, so it fits a match of exactly two
  // players.
  m.slot = vorn_lobby_is_host() ? 0 : 1;
  VornSessionConfig c{};
  c.slot_count = 2;
  c.local_slot = m.slot;
  c.input_delay = 2;
  c.resend_depth = 3;
  c.session_id = session_id;
  c.magic = VORN_PROTO_MAGIC;
  VornSessionHooks h{};
  h.sample_local = Match::sample;
  h.publish = Match::publish;
  // The session keeps a pointer to this local, so every return after a successful create must
  // destroy the session first.
  h.user = &m;
  m.s = vorn_session_create(&c, &h);
  if (!m.s) return "no session";
  int adopted;
  if (vorn_lobby_is_host()) {
    VornIceHubSeat seats[8] = {};
    const int n = vorn_lobby_ice_take_hub(seats, 8);
    VornSessionHubAgent hub[8];
    for (int i = 0; i < n; i++) hub[i] = {(uint8_t)seats[i].slot, seats[i].agent};
    // A host with no agents to hand over counts as a failed adoption, the same as a guest whose
    // agent is null.
    adopted = n > 0 ? vorn_session_start_ice_hub_adopt(m.s, hub, n) : -1;
  } else {
    VornIceAgent* agent = vorn_lobby_ice_take_guest_agent();
    adopted = agent ? vorn_session_adopt_ice_agent(m.s, agent) : -1;
  }
  if (adopted != 0) {
    vorn_session_destroy(m.s);
    // The join record belongs to the lobby, not the session, so it can still be read after the
    // destroy.
    return std::string("not adopted: ") + vorn_lobby_ice_launch_error() + " " + j->last_error;
  }
  // A stalled match ends after 20 seconds and still reports; its tick count below 300 then tells
  // how far it came.
  const uint64_t end = vorn_os_monotonic_ms() + 20000;
  // A few ticks past 300, so that the peer's last confirmations arrive too.
  while (m.ticks < 300 && vorn_os_monotonic_ms() < end) {
    vorn_session_pump(m.s);
    // Up to four ticks a pass let a player that fell behind catch up. The first tick not admitted
    // ends the burst, and the current tick is asked for anew each round.
    for (int k = 0; k < 4 && vorn_session_try_admit(m.s, vorn_session_sim_tick(m.s)); k++) vorn_session_advance(m.s);
    plat_sleep_us(1000);
  }
  // 200 passes of at least 1 ms, so about 0.2 seconds or more. Once 300 ticks are in, those
  // advanced here leave the count and digest as they are.
  for (int i = 0; i < 200; i++) {
    vorn_session_pump(m.s);
    if (vorn_session_try_admit(m.s, vorn_session_sim_tick(m.s))) vorn_session_advance(m.s);
    plat_sleep_us(1000);
  }
  vorn_session_destroy(m.s);
  char out[64];
  snprintf(out, sizeof out, "ticks=%u digest=%08x", m.ticks, m.digest);
  return out;
}

// ---- Commands ---------------------------------------------------------------------

std::string run(const std::vector<std::string>& w) {
  // Needs at least one word; the command loop must not pass an empty list.
  const std::string& c = w[0];
  // A missing argument reads as an empty text, and so as 0 through num: a bare "members" waits for
  // a count of 0.
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  auto num = [&](size_t i) { return atoi(arg(i).c_str()); };
  if (c == "connect") {
    if (vorn_lobby_connect("") != 0) return "connect failed";
    if (!pump_until([] { return vorn_lobby_ready() != 0; })) return "no welcome";
    return std::string("id=") + vorn_lobby_player_id();
  }
  if (c == "create") {  // create <name> <bind> <delay> <rollback> <ice|-> [<mod id> <version>]
    VornMatchCaps caps{};
    caps.valid = 1;
    caps.input_delay = num(3);
    caps.rollback = num(4);
    caps.input_prediction = 1;
    if (arg(5) == "ice") {  // the match relays through the host, over ICE
      caps.relay_host = 1;
      caps.relay_via_ice = 1;
    }
    // Without a mod id the count stays 0 and the plan is empty.
    if (!arg(6).empty()) {
      caps.mod_count = 1;
      snprintf(caps.mod_plan[0].id, sizeof caps.mod_plan[0].id, "%s", arg(6).c_str());
      snprintf(caps.mod_plan[0].ver, sizeof caps.mod_plan[0].ver, "%s", arg(7).c_str());
    }
    if (vorn_lobby_create(arg(1).c_str(), "Vantaris", "", "", arg(2).c_str(), &caps, 4) != 0) return "create failed";
    if (!pump_until([] { return vorn_lobby_in_lobby() != 0; })) return "not created";
    return std::string("lobby=") + vorn_lobby_join_info()->lobby_id + " " + caps_text(*vorn_lobby_match_caps());
  }
  if (c == "list") {  // the first room, once its latency was probed
    vorn_lobby_request_list();
    // These values stand in the answer if no room turns up in time, and the zeroed room below then
    // gives an empty id.
    int probed = 0, ms = -1;
    pump_until([&] {
      if (vorn_lobby_list_count() < 1) return false;
      ms = vorn_lobby_list_latency_ms(0, &probed);
      return probed == 1;
    });
    VornLobbyRoom r{};
    vorn_lobby_list_get(0, &r);
    return "rooms=" + std::to_string(vorn_lobby_list_count()) + " first=" + r.lobby_id +
           " probed=" + std::to_string(probed) + " ms=" + std::to_string(ms);
  }
  if (c == "join") {  // join <lobby id> <bind>
    if (vorn_lobby_join(arg(1).c_str(), "", arg(2).c_str()) != 0) return "join failed";
    // Three outcomes end the wait: seated in the room, refused with an error, or held back by
    // missing mods. The answer carries all three, so the test can tell them apart.
    pump_until([] {
      return vorn_lobby_in_lobby() || vorn_lobby_join_info()->last_error[0] || vorn_lobby_need_mods_count() > 0;
    });
    std::string rows;
    for (int i = 0; i < vorn_lobby_need_mods_count(); i++)
      rows += std::string(i ? ";" : "") + vorn_lobby_need_mods_get(i)->id + "@" + vorn_lobby_need_mods_get(i)->ver;
    return "in=" + std::to_string(vorn_lobby_in_lobby()) + " err=" + vorn_lobby_join_info()->last_error +
           " need=" + rows + " can=" + std::to_string(vorn_lobby_need_mods_can_transfer());
  }
  if (c == "members") {  // members <count> [all_ready]: waits for that room picture
    const int n = num(1);
    const bool all = arg(2) == "all_ready";
    // Without "all_ready" only the count matters. On a timeout the answer has the same form and
    // shows the room as it is.
    pump_until([&] { return vorn_lobby_member_count() == n && (!all || vorn_lobby_all_ready()); });
    return members_text() + " local_ready=" + std::to_string(vorn_lobby_local_ready()) +
           " all_ready=" + std::to_string(vorn_lobby_all_ready());
  }
  if (c == "seat") {  // seat <seat> <player id>: waits until that player sits there
    pump_until([&] {
      for (int i = 0; i < vorn_lobby_member_count(); i++) {
        VornLobbyMember m;
        vorn_lobby_member_get(i, &m);
        if (m.slot == num(1) && arg(2) == m.player_id) return true;
      }
      return false;
    });
    return members_text();
  }
  // Reports only what the call returned, without waiting for the server; "seat" waits for the move
  // to show.
  if (c == "move") return "sent=" + std::to_string(vorn_lobby_seat_move_self(num(1)));
  if (c == "swap") return "sent=" + std::to_string(vorn_lobby_seat_swap_request(num(1)));
  if (c == "swap_asked") {
    char name[64] = "";
    int seat = -1;
    pump_until([&] { return vorn_lobby_seat_swap_incoming(name, sizeof name, &seat) == 1; });
    return std::string("from=") + name + " seat=" + std::to_string(seat);
  }
  if (c == "swap_answer") return "sent=" + std::to_string(vorn_lobby_seat_swap_respond(num(1)));
  if (c == "swap_result") {
    // Waits on two values only; with any other it goes on to the time limit, and the answer then
    // shows that value.
    pump_until([] { return vorn_lobby_seat_swap_outgoing() == 2 || vorn_lobby_seat_swap_outgoing() == -1; });
    return "outgoing=" + std::to_string(vorn_lobby_seat_swap_outgoing());
  }
  if (c == "start") return "sent=" + std::to_string(vorn_lobby_request_start(nullptr)) + " err=" +
                           vorn_lobby_join_info()->last_error;
  if (c == "launch") {  // the launch as the launcher takes it, or why there is none
    VornLobbyJoinInfo j{};
    // A launch is tried first, so one that is ready wins over an error left from before. An error
    // also makes ok true, which is why the answer checks j.valid as well.
    const bool ok = pump_until([&] { return vorn_lobby_try_fill_launch(&j) || vorn_lobby_join_info()->last_error[0]; });
    return std::string("launch=") + (ok && j.valid ? "1 " : "0 ") + join_text() + " " +
           caps_text(*vorn_lobby_match_caps());
  }
  if (c == "ice_ready") {  // waits until this player's host ICE checker reached the peer
    const std::string peer = arg(1);
    // The checker may not exist yet when the command arrives, so the pointer is looked at again on
    // each pass before it is used.
    const bool ok = pump_until([&] { return g_host_ice && vorn_host_ice_peer_completed(g_host_ice, peer.c_str()); });
    return std::string("ice=") + (ok ? "1" : "0");
  }
  if (c == "match") return run_match((uint32_t)vorn_lobby_join_info()->session_id);
  if (c == "automatch") {  // rulesets, queue, the offer accepted, the room entered
    vorn_lobby_set_disc_fp(kTargetSha);
    vorn_lobby_automatch_request_rulesets();
    if (!pump_until([] { return vorn_lobby_automatch_available() != 0; })) return "no rulesets";
    if (vorn_lobby_automatch_queue("", 0, "") != 0) return "queue refused";
    // Finding an opponent gets 20 seconds instead of the usual 15.
    if (!pump_until([] { return vorn_lobby_automatch_state() == VORN_AUTOMATCH_FOUND; }, 20000))
      return std::string("not found: ") + vorn_lobby_automatch_error();
    vorn_lobby_automatch_accept(1);
    pump_until([] { return vorn_lobby_in_lobby() != 0; });
    return "in=" + std::to_string(vorn_lobby_in_lobby()) + " automatch_room=" +
           std::to_string(vorn_lobby_automatch_room()) + " echo=" + std::to_string(g_am.probe_rtt_ms) +
           " members=" + std::to_string(vorn_lobby_member_count());
  }
  if (c == "mods") {  // mods: this player's folder becomes its mod runtime and offer
    std::string error;
    // The hooks and the offer work on this runtime and folder, so they are set only after it
    // started; a failure leaves them as they were.
    if (!Corvane::mod_runtime_initialize(s_mods, "kesh-jp", kTargetSha, &error)) return "mods: " + error;
    vorn_lobby_set_mod_transfer_hooks(export_mod, free_mod, install_mod, nullptr);
    vorn_lobby_set_mod_offer_supplier(offer_mods, nullptr);
    return "mods=ok";
  }
  if (c == "plan") {  // plan <id> <version>: the host publishes caps with that mod plan
    // Starts from a copy of the room's caps, so delay, rollback and the rest stay as they are and
    // only the plan is replaced, by a single row.
    VornMatchCaps caps = *vorn_lobby_match_caps();
    caps.valid = 1;
    caps.mod_count = 1;
    snprintf(caps.mod_plan[0].id, sizeof caps.mod_plan[0].id, "%s", arg(1).c_str());
    snprintf(caps.mod_plan[0].ver, sizeof caps.mod_plan[0].ver, "%s", arg(2).c_str());
    return "sent=" + std::to_string(vorn_lobby_set_match_caps(&caps));
  }
  if (c == "caps") {  // caps <mod count>: waits until the room's caps have that many plan rows
    pump_until([&] { return vorn_lobby_match_caps()->mod_count == num(1); });
    return caps_text(*vorn_lobby_match_caps()) + " missing=" + std::to_string(vorn_lobby_local_missing_mods());
  }
  if (c == "fetch") {  // fetch <id> <version>: asks the room's host for the package
    const int r = vorn_lobby_mod_request(arg(1).c_str(), arg(2).c_str());
    // A request turned down at once has nothing to wait for, so its code is the whole answer.
    if (r != 0) return "request=" + std::to_string(r);
    // An empty name means no transfer is under way, whether it ended well or badly; the two checks
    // below tell which.
    pump_until([] { return vorn_lobby_mod_in_flight()[0] == 0; }, 30000);
    char failed[256] = "";
    vorn_lobby_mod_failed(failed, sizeof failed);
    // Judged by the file on disk, in the same layout that offer_mods walks, and not by what the
    // lobby client says.
    const bool there =
        std::filesystem::exists(std::filesystem::path(s_mods) / "packages" / arg(1) / arg(2) / "manifest.toml");
    return std::string("installed=") + (there ? "1" : "0") + " failed=" + failed;
  }
  if (c == "pump") {
    pump_for(num(1));
    return "pumped";
  }
  if (c == "rtt") {  // rtt <seat>: waits until that seat's round trip is known
    pump_until([&] { return vorn_lobby_member_latency_ms(num(1)) >= 0; });
    return "ms=" + std::to_string(vorn_lobby_member_latency_ms(num(1)));
  }
  if (c == "rtt_watch") {  // rtt_watch <seat> <ms>: the highest round trip shown meanwhile
    int most = -1;
    pump_until([&] {
      // The condition serves only to take a sample on each pass and never ends the wait. A result
      // of -1 means no round trip was known in all that time.
      most = std::max(most, vorn_lobby_member_latency_ms(num(1)));
      return false;
    }, num(2));
    return "max=" + std::to_string(most);
  }
  if (c == "leave") {
    vorn_lobby_leave();
    pump_until([] { return vorn_lobby_in_lobby() == 0; });
    return "in=" + std::to_string(vorn_lobby_in_lobby());
  }
  return "unknown command " + c;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong arguments end the process with 2 before the lobby is touched.
  if (!lobbytest::command_args_ok(argc, argv, "<command file> <display name> [<mods folder>]")) return 2;
  s_mods = argc > 3 ? argv[3] : "";
  VornLobbyConfig cfg{};
  cfg.game_name = "Vantaris";
  cfg.max_slots = 4;
  vorn_lobby_configure(&cfg);
  vorn_lobby_set_display_name(argv[2]);
  // Returns when the commands or the lifetime end; only then is the lobby disconnected.
  lobbytest::command_loop(argv[1], kLifetimeMs, [] { vorn_lobby_pump(); }, run);
  vorn_lobby_disconnect();
  return 0;
}
