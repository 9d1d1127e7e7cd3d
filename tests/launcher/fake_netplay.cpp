/*
 * Builds a callback table whose slots read and write the public fields of one Fake, so a test
 * scripts an answer by setting a field and reads the effects back from the fields and the call
 * log. Each slot gets the Fake through its user word. Slots that act write a line to the log
 * before they touch state, so refused calls are logged too; plain reads are mostly silent, with
 * the pump, the external address and the launch copy among the logged ones. The constructor fills
 * the table except for the chat and online-player slots, which stay null until their enable method
 * runs.
 */
#include "tests/launcher/fake_netplay.h"

#include <cstdio>
#include <cstring>

namespace fakenp {

namespace {

Fake* F(void* u) { return static_cast<Fake*>(u); }

void log(void* u, const std::string& s) { F(u)->calls.push_back(s); }
std::string arg(int v) { return std::to_string(v); }
// Quotes the text so that the log tells an empty string, written as two quote marks, from a null
// pointer, written as the bare word null.
std::string arg(const char* s) { return s ? std::string("\"") + s + "\"" : "null"; }

// Fills a fixed-size field. Zeroing it first supplies the terminator and leaves no stray bytes
// behind the text; longer text is cut to N - 1 characters, so 8 characters put in an 8-byte field
// keep 7.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
  std::memset(dst, 0, N);
  std::memcpy(dst, s.data(), s.size() < N ? s.size() : N - 1);
}

// Caller-sized counterpart of put: it cuts the text to fit and terminates it, and a null buffer or
// zero size is a silent no-op, so slots can pass their arguments straight through.
void copy_text(char* buf, size_t size, const std::string& s) {
  if (!buf || !size) return;
  std::snprintf(buf, size, "%s", s.c_str());
}

}  // namespace

std::string hex(const void* data, size_t size) {
  static const char* d = "0123456789abcdef";
  std::string out;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) {
    // High half first, so the byte 0x1F becomes "1f" and the text reads in memory order.
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// A log entry shorter than the prefix does not match, and an empty prefix counts the whole log.
// Keep the opening bracket in the prefix to pin one slot: "cb_seat_swap_re" counts both requests
// and responses.
int Fake::count(const std::string& prefix) const {
  int n = 0;
  for (const std::string& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// Makes cb_launch_pending answer 1 and cb_fill_launch hand out this record until
// cb_clear_launch_pending is called. The record is zeroed first, so bytes that neither a field nor
// the pattern sets are 0.
void Fake::arm_launch() {
  std::memset(&launch, 0, sizeof launch);
  launch.valid = 1;
  launch.local_slot = 1;
  launch.session_id = 0x1234;
  // A pattern in every byte the launcher does not read, so a copy that drops
  // or moves any of them shows.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&launch);
  // The two runs cover offsets 8 to 139 and 144 to 247; offsets 0 to 7 and 140 to 143 keep what
  // was stored before. The cast wraps, so i = 36 gives 255 and i = 37 gives 6. No value repeats
  // within a run, so a shifted byte cannot match by chance.
  for (size_t i = 0; i < 132; i++) bytes[8 + i] = (uint8_t)(i * 7 + 3);
  for (size_t i = 0; i < 104; i++) bytes[144 + i] = (uint8_t)(0xA0 ^ i);
  launch_pending = true;
}

// Builds a zeroed record, so fields not set here read as 0. The name must not be null, because it
// is turned into a std::string.
RecompLauncherCNetplayMember Fake::member(int slot, const char* name, bool host, bool local, bool ready) {
  RecompLauncherCNetplayMember m;
  std::memset(&m, 0, sizeof m);
  m.slot = slot;
  put(m.name, name);
  m.host = host;
  m.local = local;
  m.ready = ready;
  // The local player has no latency to itself and gets -1; the others get a fixed 40, which a test
  // can expect literally.
  m.latency_ms = local ? -1 : 40;
  return m;
}

RecompLauncherCNetplayRoom Fake::room(const char* id, const char* name, int players, int max_slots) {
  RecompLauncherCNetplayRoom r;
  std::memset(&r, 0, sizeof r);
  put(r.id, id);
  put(r.name, name);
  r.players = players;
  r.max_slots = max_slots;
  r.latency_ms = -1;
  return r;
}

// Copies player_name as it is now, so a later rename does not reach a member already seated. It
// appends without clearing; cb_create and cb_join empty the list first.
void Fake::seat_local(int slot, bool host) {
  members.push_back(member(slot, player_name.c_str(), host, true, true));
}

// Fills the chat slots that the constructor leaves null. Sending just logs the text and adds no
// line to chat or server_chat, so a test that wants to see a line pushes it into the vector
// itself.
void Fake::enable_chat() {
  table.cb_chat_send = [](void* u, const char* t) {
    log(u, "cb_chat_send(" + arg(t) + ")");
    return 0;
  };
  table.cb_chat_count = [](void* u) { return (int)F(u)->chat.size(); };
  table.cb_chat_get = [](void* u, int i, RecompLauncherCNetplayChatLine* out) {
    // The getters share this rule: an index outside the list returns 0 and leaves the caller's
    // record untouched.
    if (i < 0 || i >= (int)F(u)->chat.size()) return 0;
    *out = F(u)->chat[(size_t)i];
    return 1;
  };
  table.cb_server_chat_send = [](void* u, const char* t) {
    log(u, "cb_server_chat_send(" + arg(t) + ")");
    // Server chat needs the lobby connection, while room chat above succeeds regardless of it.
    return F(u)->connected ? 0 : -1;
  };
  table.cb_server_chat_count = [](void* u) { return (int)F(u)->server_chat.size(); };
  table.cb_server_chat_get = [](void* u, int i, RecompLauncherCNetplayChatLine* out) {
    if (i < 0 || i >= (int)F(u)->server_chat.size()) return 0;
    *out = F(u)->server_chat[(size_t)i];
    return 1;
  };
}

void Fake::enable_online_players() {
  // The count drops to 0 while disconnected although the list is kept; cb_online_get checks the
  // index alone.
  table.cb_online_count = [](void* u) { return F(u)->connected ? (int)F(u)->online.size() : 0; };
  table.cb_online_get = [](void* u, int i, RecompLauncherCNetplayOnlinePlayer* out) {
    if (i < 0 || i >= (int)F(u)->online.size()) return 0;
    *out = F(u)->online[(size_t)i];
    return 1;
  };
}

// The slots are lambdas without captures, which is what lets them become plain function pointers;
// their state has to come through the user word.
Fake::Fake() {
  // Null is how a slot is marked missing, so anything not assigned below counts as absent.
  std::memset(&table, 0, sizeof table);
  // Ties the table to this object's address. A copied or moved Fake would still have a table that
  // drives the original, so keep the object in place.
  table.user = this;
  RecompLauncherCNetplayCallbacks& t = table;
  t.cb_default_url = [](void* u) { return F(u)->url.c_str(); };
  t.cb_set_url = [](void* u, const char* url) {
    log(u, "cb_set_url(" + arg(url) + ")");
    F(u)->url = url ? url : "";
  };
  t.cb_connect = [](void* u) {
    log(u, "cb_connect()");
    // An accepted connect just raises connecting. No slot ever sets connected; the test does that
    // when it wants the connection to complete.
    if (F(u)->connect_result == 0) F(u)->connecting = true;
    return F(u)->connect_result;
  };
  t.cb_connected = [](void* u) { return F(u)->connected ? 1 : 0; };
  t.cb_connecting = [](void* u) { return F(u)->connecting ? 1 : 0; };
  t.cb_pump = [](void* u) {
    log(u, "cb_pump()");
    return 0;
  };
  t.cb_set_player_name = [](void* u, const char* n) {
    log(u, "cb_set_player_name(" + arg(n) + ")");
    // A null or empty name is logged but leaves the current one.
    if (n && *n) F(u)->player_name = n;
  };
  t.cb_player_name = [](void* u) { return F(u)->player_name.c_str(); };
  t.cb_request_list = [](void* u) { log(u, "cb_request_list()"); };
  t.cb_list_count = [](void* u) { return (int)F(u)->rooms.size(); };
  t.cb_list_get = [](void* u, int i, RecompLauncherCNetplayRoom* out) {
    if (i < 0 || i >= (int)F(u)->rooms.size()) return 0;
    *out = F(u)->rooms[(size_t)i];
    return 1;
  };
  t.cb_local_ip = [](void* u, char* buf, size_t size) {
    // Fails without touching the buffer, unlike cb_external_ip, which writes "Unavailable" even as
    // it returns 0.
    if (F(u)->local_ip.empty()) return 0;
    copy_text(buf, size, F(u)->local_ip);
    return 1;
  };
  t.cb_external_ip = [](void* u, char* buf, size_t size) {
    log(u, "cb_external_ip()");
    copy_text(buf, size, F(u)->external_ip.empty() ? "Unavailable" : F(u)->external_ip);
    return F(u)->external_ip.empty() ? 0 : 1;
  };
  t.cb_create = [](void* u, const char* name, char* bind, const char* password, RecompLauncherCSettings*, int lan,
                   int size) {
    Fake* f = F(u);
    // The password is never written to the log.
    log(u, "cb_create(" + arg(name) + "," + arg(bind) + "," + (password && *password ? "<password>" : "\"\"") + "," +
               arg(lan) + "," + arg(size) + ")");
    // Recorded before the result check, so a test can inspect the arguments of a refused create as
    // well.
    f->last_create_name = name ? name : "";
    f->last_create_endpoint = bind ? bind : "";
    f->last_create_lan = lan;
    f->last_create_size = size;
    if (f->create_result != 0) return f->create_result;
    f->in_lobby = true;
    f->is_host = true;
    // Cleared before seating, so creating twice does not leave two local members.
    f->members.clear();
    f->seat_local(0, true);
    // A LAN room holds 2 whatever size was asked for: size 4 gives 2 with lan set and 4 without.
    f->lobby_max_slots = lan ? 2 : size;
    return 0;
  };
  t.cb_join = [](void* u, const char* id, const char* password, char* bind) {
    Fake* f = F(u);
    log(u, "cb_join(" + arg(id) + "," + (password && *password ? "<password>" : "\"\"") + "," + arg(bind) + ")");
    f->last_join_id = id ? id : "";
    f->last_join_bind = bind ? bind : "";
    if (f->join_result != 0) return f->join_result;
    f->in_lobby = true;
    f->is_host = false;
    f->members.clear();
    // The host goes in first, so list index and seat number agree: index 0 is seat 0, index 1 the
    // local guest. lobby_max_slots is not set on a join, so it keeps whatever the test or an
    // earlier create put there.
    f->members.push_back(member(0, "Host", true, false, true));
    f->seat_local(1, false);
    return 0;
  };
  t.cb_leave = [](void* u) {
    log(u, "cb_leave()");
    F(u)->in_lobby = F(u)->is_host = false;
    F(u)->members.clear();
  };
  t.cb_in_lobby = [](void* u) { return F(u)->in_lobby ? 1 : 0; };
  t.cb_is_host = [](void* u) { return F(u)->is_host ? 1 : 0; };
  t.cb_member_count = [](void* u) { return F(u)->in_lobby ? (int)F(u)->members.size() : 0; };
  t.cb_member_get = [](void* u, int i, RecompLauncherCNetplayMember* out) {
    // This getter clears the record before the index check, so here a failed call leaves zeros
    // rather than the old contents.
    std::memset(out, 0, sizeof *out);
    if (i < 0 || i >= (int)F(u)->members.size()) return 0;
    *out = F(u)->members[(size_t)i];
    return 1;
  };
  t.cb_move_member = [](void* u, int from, int to) {
    log(u, "cb_move_member(" + arg(from) + "," + arg(to) + ")");
    // The scripted result is the whole effect: members keeps its order, and a test that wants the
    // move to show edits the list.
    return F(u)->move_result;
  };
  t.cb_set_ready = [](void* u, int r) {
    log(u, "cb_set_ready(" + arg(r) + ")");
    return 0;
  };
  t.cb_request_start = [](void* u, RecompLauncherCSettings*) {
    log(u, "cb_request_start()");
    return 0;
  };
  t.cb_launch_pending = [](void* u) { return F(u)->launch_pending ? 1 : 0; };
  t.cb_clear_launch_pending = [](void* u) {
    log(u, "cb_clear_launch_pending()");
    F(u)->launch_pending = false;
  };
  t.cb_fill_launch = [](void* u, RecompLauncherCNetplayLaunch* out) {
    log(u, "cb_fill_launch()");
    // Copying does not consume the launch; it stays available until cb_clear_launch_pending, which
    // lowers the flag and keeps the record.
    if (!F(u)->launch_pending) return 0;
    *out = F(u)->launch;
    return 1;
  };
  t.cb_local_address_get = [](void* u, int i, RecompLauncherCNetplayLocalAddress* out) {
    if (i < 0 || i >= (int)F(u)->addresses.size()) return 0;
    *out = F(u)->addresses[(size_t)i];
    return 1;
  };
  t.cb_kick_member = [](void* u, int slot) {
    log(u, "cb_kick_member(" + arg(slot) + ")");
    return 0;
  };
  t.cb_last_error = [](void* u) { return F(u)->last_error.c_str(); };
  t.cb_clear_last_error = [](void* u) {
    log(u, "cb_clear_last_error()");
    F(u)->last_error.clear();
  };
  t.cb_input_delay_get = [](void* u) { return F(u)->input_delay; };
  t.cb_input_delay_set = [](void* u, int v) {
    log(u, "cb_input_delay_set(" + arg(v) + ")");
    // Clamped to 2 through 20, so 1 is stored as 2 and 25 as 20, still with success. The log keeps
    // the value as it was passed.
    F(u)->input_delay = v < 2 ? 2 : (v > 20 ? 20 : v);
    return 0;
  };
  t.cb_lobby_max_slots = [](void* u) { return F(u)->in_lobby ? F(u)->lobby_max_slots : 0; };
  t.cb_rollback_get = [](void* u) { return F(u)->rollback; };
  t.cb_rollback_set = [](void* u, int v) {
    log(u, "cb_rollback_set(" + arg(v) + ")");
    F(u)->rollback = v;
    return 0;
  };
  t.cb_input_prediction_get = [](void* u) { return F(u)->prediction; };
  t.cb_input_prediction_set = [](void* u, int v) {
    log(u, "cb_input_prediction_set(" + arg(v) + ")");
    F(u)->prediction = v;
    return 0;
  };
  t.cb_seat_move_self = [](void* u, int to) {
    log(u, "cb_seat_move_self(" + arg(to) + ")");
    return F(u)->seat_move_result;
  };
  t.cb_seat_swap_request = [](void* u, int to) {
    log(u, "cb_seat_swap_request(" + arg(to) + ")");
    return F(u)->swap_request_result;
  };
  t.cb_seat_swap_incoming = [](void* u, char* name, size_t size, int* slot) {
    if (!F(u)->swap_incoming) return 0;
    copy_text(name, size, F(u)->swap_name);
    // The slot pointer may be null, and copy_text accepts a null name buffer, so a caller can
    // merely ask whether a request is waiting.
    if (slot) *slot = F(u)->swap_slot;
    return 1;
  };
  t.cb_seat_swap_respond = [](void* u, int accept) {
    log(u, "cb_seat_swap_respond(" + arg(accept) + ")");
    // Either answer ends the request; the seats themselves are not changed.
    F(u)->swap_incoming = false;
    return 0;
  };
  t.cb_seat_swap_outgoing = [](void* u) { return F(u)->swap_outgoing; };
  t.cb_seat_swap_clear = [](void* u) {
    log(u, "cb_seat_swap_clear()");
    F(u)->swap_outgoing = 0;
  };
  t.cb_allow_spectators_get = [](void* u) { return F(u)->allow_spectators ? 1 : 0; };
  t.cb_allow_spectators_set = [](void* u, int v) {
    log(u, "cb_allow_spectators_set(" + arg(v) + ")");
    F(u)->allow_spectators = v != 0;
    return 0;
  };
  // Reads the same flag as the player's own setting, so changing that setting shows in the lobby
  // at once.
  t.cb_lobby_allow_spectators = [](void* u) { return F(u)->allow_spectators ? 1 : 0; };
  t.cb_lobby_max_spectators = [](void* u) { return F(u)->max_spectators; };
  t.cb_spectator_slot = [](void* u, int i) { return F(u)->spectator_base + i; };
  // Case matters here: "xbadword1" is rejected, "BadWord" and null are not.
  t.cb_name_rejected = [](void*, const char* n) { return (n && std::strstr(n, "badword")) ? 1 : 0; };
  t.cb_account_available = [](void* u) { return F(u)->accounts ? 1 : 0; };
  t.cb_account_login_begin = [](void* u) {
    log(u, "cb_account_login_begin()");
    return 0;
  };
  t.cb_account_state = [](void* u) { return F(u)->account_state; };
  t.cb_account_handle = [](void* u) { return F(u)->handle.c_str(); };
  t.cb_account_username = [](void* u) { return F(u)->username.c_str(); };
  t.cb_account_error = [](void* u) { return F(u)->account_error.c_str(); };
  t.cb_account_sign_out = [](void* u) {
    log(u, "cb_account_sign_out()");
    return 0;
  };
  t.cb_account_set_handle = [](void* u, const char* h) {
    log(u, "cb_account_set_handle(" + arg(h) + ")");
    return 0;
  };
  t.cb_set_blocks = [](void* u, const char* ids) {
    log(u, "cb_set_blocks(" + arg(ids) + ")");
    F(u)->blocks_sent = ids ? ids : "";
    return 0;
  };
  t.cb_list_scope_set = [](void* u, int scope) {
    log(u, "cb_list_scope_set(" + arg(scope) + ")");
    return 0;
  };
  t.cb_automatch_available = [](void* u) { return F(u)->automatch ? 1 : 0; };
  t.cb_automatch_ruleset_count = [](void* u) { return (int)F(u)->rulesets.size(); };
  t.cb_automatch_ruleset_get = [](void* u, int i, RecompLauncherCNetplayRuleset* out) {
    if (i < 0 || i >= (int)F(u)->rulesets.size()) return 0;
    *out = F(u)->rulesets[(size_t)i];
    return 1;
  };
  t.cb_automatch_queue = [](void* u, const char* id) {
    log(u, "cb_automatch_queue(" + arg(id) + ")");
    // A refused queue leaves the state as it was; an accepted one moves it to 1 and
    // cb_automatch_cancel back to 0. Other states and a found match come from the test's fields.
    if (F(u)->queue_result == 0) F(u)->automatch_state = 1;
    return F(u)->queue_result;
  };
  t.cb_automatch_cancel = [](void* u) {
    log(u, "cb_automatch_cancel()");
    F(u)->automatch_state = 0;
    return 0;
  };
  t.cb_automatch_state = [](void* u) { return F(u)->automatch_state; };
  t.cb_automatch_queued_secs = [](void*) { return 0; };
  t.cb_automatch_pool = [](void*) { return 0; };
  t.cb_automatch_found_get = [](void* u, RecompLauncherCNetplayAutomatchFound* out) {
    if (!F(u)->has_found) return 0;
    *out = F(u)->found;
    return 1;
  };
  t.cb_automatch_accept = [](void* u, int a) {
    log(u, "cb_automatch_accept(" + arg(a) + ")");
    return 0;
  };
  t.cb_automatch_error = [](void* u) { return F(u)->automatch_error.c_str(); };
  t.cb_create_max_slots = [](void* u, int lan) { return lan ? F(u)->create_max_slots_lan : F(u)->create_max_slots_online; };
  t.cb_create_default_rollback = [](void*, int) { return -1; };
  t.cb_relay_host_set = [](void* u, int v) {
    log(u, "cb_relay_host_set(" + arg(v) + ")");
    return 0;
  };
  t.cb_local_launch_gate_set = [](void* u, int open) { log(u, "cb_local_launch_gate_set(" + arg(open) + ")"); };
  t.cb_relay_via_ice_get = [](void* u) { return F(u)->relay_via_ice; };
  t.cb_relay_via_ice_set = [](void* u, int v) {
    log(u, "cb_relay_via_ice_set(" + arg(v) + ")");
    F(u)->relay_via_ice = v;
    return 0;
  };
  // Starts with one address, so index 0 succeeds and index 1 fails; a test clears addresses to
  // have none.
  RecompLauncherCNetplayLocalAddress a;
  std::memset(&a, 0, sizeof a);
  put(a.address, "192.168.1.20");
  put(a.label, "eth0");
  addresses.push_back(a);
}

}  // namespace fakenp
