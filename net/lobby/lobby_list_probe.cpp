// List probes: a short ICE round-trip measurement between a browsing player and
// each listed room's host, signalled through the server's "probe_signal". The
// browser keeps one record per listed room (32) and runs at most four probes at
// once; a room's host answers up to eight probers at a time.
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/ice_probe.h"
#include "net/transport/vorn_build_settings.h"

// Spent by list_probe_on_list: every list that arrives clears it, so one arming starts probes for
// one list. An unarmed list still drops the records of vanished rooms.
uint8_t g_list_probe_armed = 0;
// Once set, no further record becomes wanted until list_probe_close_all clears it.
uint8_t g_list_probe_unsupported = 0;

namespace {

constexpr int kRecords = kLobbyMaxRooms;
constexpr int kAnswerSlots = 8;
constexpr int kMaxRunning = 4;
constexpr int kEnoughSamples = 4;
constexpr uint64_t kProbeBudgetMs = 6000;
// Counted from the start of the last probe, not its end: one that used up its 6,000 ms is already
// due again when the next armed list arrives.
constexpr uint64_t kRerunAfterMs = 3000;
constexpr uint64_t kAnswerLifeMs = 15000;

// A record goes from wanted to running to finished, and back to wanted when a later armed list
// finds it stale. kNone is 0, so a zeroed record starts there.
enum ProbeState { kNone = 0, kWanted = 1, kRunning = 2, kFinished = 3 };

struct ProbeRecord {
  char lobby_id[40];
  int32_t active;
  int32_t state;
  int32_t generation;
  int32_t result;  // ms, -1 none
  uint64_t start_ms;
  // Owned by the record and closed with it; the record's own address is the callback's user
  // pointer, so an open record must not move.
  VornIceRtt* probe;
};

struct AnswerSlot {
  char prober[40];
  int32_t active;
  int32_t generation;
  uint64_t start_ms;
  VornIceRtt* probe;
};

ProbeRecord s_rec[kRecords];
AnswerSlot s_ans[kAnswerSlots];
int32_t s_generation = 0;

// Yields 1 to 255 and then 1 again (255 % 255 + 1 = 1). Zero is skipped because
// list_probe_on_signal refuses a flag outside 1..255.
int next_generation(void) {
  s_generation = s_generation % 255 + 1;
  return s_generation;
}

// The time has to be read before the close. A probe without a measurement leaves the result as it
// was, so a failed rerun keeps the earlier latency.
void finish(ProbeRecord& r) {
  if (r.probe) {
    int ms = vorn_ice_rtt_ms(r.probe);
    if (ms >= 0) r.result = ms;
  }
  vorn_ice_rtt_close(&r.probe);
  r.state = kFinished;
}

// Closes first, since the memset wipes the only pointer to the probe. The result becomes -1
// because 0 ms would count as a measurement.
void clear_record(ProbeRecord& r) {
  vorn_ice_rtt_close(&r.probe);
  memset(&r, 0, sizeof r);
  r.result = -1;
}

void clear_answer(AnswerSlot& a) {
  vorn_ice_rtt_close(&a.probe);
  memset(&a, 0, sizeof a);
}

bool listed(const char* lobby_id) {
  for (int i = 0; i < g_lc.room_count; i++)
    if (strcmp(g_lc.rooms[i].lobby_id, lobby_id) == 0) return true;
  return false;
}

const char* own_room_id(void) { return g_lc.in_room ? g_lc.join.lobby_id : ""; }

// Only the three local signal kinds travel; the other side turns them into
// their remote forms.
void list_probe_send(const char* lobby_id, const char* to_player_id, int generation, const VornIceSignal* sig) {
  if (!sig || !lobby_is_connected()) return;
  if (sig->type != VORN_ICE_SIG_LOCAL_DESCRIPTION && sig->type != VORN_ICE_SIG_LOCAL_CANDIDATE &&
      sig->type != VORN_ICE_SIG_GATHERING_DONE)
    return;
  char msg[4400];
  // The signal text alone may take 4,094 escaped bytes, with keys and ids on top. A message that
  // does not fit comes back as -1 and is dropped.
  if (lobby_msg_signal(msg, sizeof msg, "probe_signal", lobby_id, to_player_id, (int)sig->type, generation,
                       sig->text) > 0)
    ws_send(msg);
}

void list_probe_emit(const VornIceSignal* sig, void* user) {
  ProbeRecord* r = static_cast<ProbeRecord*>(user);
  if (!r || !r->active) return;
  // The player id stays empty: a prober knows the room only by its lobby id. The generation
  // travels as the flag and comes back in the host's answers.
  list_probe_send(r->lobby_id, "", r->generation, sig);
}

void answer_emit(const VornIceSignal* sig, void* user) {
  AnswerSlot* a = static_cast<AnswerSlot*>(user);
  if (!a || !a->active) return;
  // Answers carry the prober's own generation, which is how its list_probe_on_signal finds the
  // matching record.
  list_probe_send(own_room_id(), a->prober, a->generation, sig);
}

// The local signal kinds of the wire become the remote kinds of the agent.
int remote_type(int type) {
  switch (type) {
    case VORN_ICE_SIG_LOCAL_DESCRIPTION:
      return VORN_ICE_SIG_REMOTE_DESCRIPTION;
    case VORN_ICE_SIG_LOCAL_CANDIDATE:
      return VORN_ICE_SIG_REMOTE_CANDIDATE;
    case VORN_ICE_SIG_GATHERING_DONE:
      return VORN_ICE_SIG_GATHERING_DONE;
    // Kinds outside the three that travel, the remote ones included, make list_probe_on_signal
    // drop the message.
    default:
      return -1;
  }
}

// Pumps each running probe and ends it on enough samples, on failure or past its budget: one
// started at 10,000 ms ends at the first pump after 16,000. Only those still going are counted, so
// an ended one frees its place within the same pump.
void serve_running(int* running) {
  const uint64_t now = vorn_os_monotonic_ms();
  for (ProbeRecord& r : s_rec) {
    if (!r.active || r.state != kRunning) continue;
    vorn_ice_rtt_pump(r.probe);
    if (vorn_ice_rtt_samples(r.probe) >= kEnoughSamples || now - r.start_ms > kProbeBudgetMs ||
        vorn_ice_rtt_state(r.probe) == VORN_ICE_FAILED) {
      finish(r);
    } else {
      (*running)++;
    }
  }
}

void start_wanted(int running) {
  for (ProbeRecord& r : s_rec) {
    if (running >= kMaxRunning) return;
    if (!r.active || r.state != kWanted) continue;
    // Set before the open, so a signal emitted as early as that already carries the new number,
    // and late answers to this record's previous probe no longer match.
    r.generation = next_generation();
    r.start_ms = vorn_os_monotonic_ms();
    VornIceConfig cfg;
    list_probe_ice_config(&cfg, 1);
    if (vorn_ice_rtt_open(&r.probe, &cfg, list_probe_emit, &r) == 0 && r.probe) {
      r.state = kRunning;
      running++;
    } else {
      // A failed open still counts as finished with a fresh start_ms, so the room is not tried
      // again before kRerunAfterMs has passed and another armed list arrives.
      vorn_ice_rtt_close(&r.probe);
      r.state = kFinished;
    }
  }
}

// Answers have no finish of their own: a slot lives until its age limit, or until this client
// stops hosting or a launch is pending.
void serve_answers(void) {
  const uint64_t now = vorn_os_monotonic_ms();
  const bool hosting = g_lc.is_host && g_lc.in_room && !g_lc.launch_pending;
  for (AnswerSlot& a : s_ans) {
    if (!a.active) continue;
    if (!hosting || now - a.start_ms >= kAnswerLifeMs) {
      clear_answer(a);
      continue;
    }
    vorn_ice_rtt_pump(a.probe);
  }
}

// Finds the slot for a prober's description. The same generation again reuses the open probe; a
// new one from the same prober replaces it, so each prober holds one slot at most.
AnswerSlot* open_answer(const char* sender, int generation) {
  AnswerSlot* slot = nullptr;
  for (AnswerSlot& a : s_ans)
    if (a.active && strcmp(a.prober, sender) == 0) slot = &a;
  if (slot && slot->generation == generation) return slot;
  if (slot) {
    clear_answer(*slot);
  } else {
    for (AnswerSlot& a : s_ans)
      if (!a.active) {
        slot = &a;
        break;
      }
    // All eight slots are taken: the one opened longest ago gives way to the newcomer.
    if (!slot) {
      slot = &s_ans[0];
      for (AnswerSlot& a : s_ans)
        if (a.start_ms < slot->start_ms) slot = &a;
      clear_answer(*slot);
    }
  }
  // The slot is filled in before the open because answer_emit drops signals of an inactive slot
  // and reads the prober and generation from it.
  slot->active = 1;
  slot->generation = generation;
  slot->start_ms = vorn_os_monotonic_ms();
  lobby_copy(slot->prober, sizeof slot->prober, sender);
  VornIceConfig cfg;
  list_probe_ice_config(&cfg, 0);
  if (vorn_ice_rtt_open(&slot->probe, &cfg, answer_emit, slot) != 0 || !slot->probe) {
    clear_answer(*slot);
    return nullptr;
  }
  return slot;
}

}  // namespace

// The host name is not copied: config points into g_lc.turn or at the build's default. With
// neither available the STUN fields stay zero.
void list_probe_ice_config(VornIceConfig* config, int gather_at_start) {
  if (!config) return;
  memset(config, 0, sizeof *config);
  const VornLobbyTurnCredentials& t = g_lc.turn;
  if (t.valid && t.stun_host[0]) {
    config->stun_host = t.stun_host;
    // A port outside 1..65535 falls back to 3478, the standard STUN port; 0 and 70000 both end
    // there.
    config->stun_port = (uint16_t)(t.stun_port > 0 && t.stun_port <= 65535 ? t.stun_port : 3478);
  } else if (VORN_DEFAULT_STUN_HOST[0]) {
    config->stun_host = VORN_DEFAULT_STUN_HOST;
    config->stun_port = VORN_DEFAULT_STUN_PORT;
  }
  config->gather_at_start = (uint8_t)(gather_at_start ? 1 : 0);
}

void list_probe_on_list(void) {
  const bool armed = g_list_probe_armed != 0;
  g_list_probe_armed = 0;
  // Runs before the early returns and before rooms are added, so records of vanished rooms are
  // free for new ones.
  for (ProbeRecord& r : s_rec)
    if (r.active && !listed(r.lobby_id)) clear_record(r);
  if (!armed || g_list_probe_unsupported || !vorn_host_ice_available()) return;
  const uint64_t now = vorn_os_monotonic_ms();
  for (int i = 0; i < g_lc.room_count; i++) {
    const VornLobbyRoom& room = g_lc.rooms[i];
    if (!room.lobby_id[0] || room.has_password) continue;
    if (g_lc.in_room && strcmp(room.lobby_id, g_lc.join.lobby_id) == 0) continue;
    ProbeRecord* rec = nullptr;
    for (ProbeRecord& r : s_rec)
      if (r.active && strcmp(r.lobby_id, room.lobby_id) == 0) rec = &r;
    if (!rec) {
      for (ProbeRecord& r : s_rec)
        if (!r.active) {
          rec = &r;
          break;
        }
      if (!rec) return;
      // Needed even for a record never used: static storage leaves its result at 0, which would
      // read as a measured 0 ms.
      clear_record(*rec);
      rec->active = 1;
      lobby_copy(rec->lobby_id, sizeof rec->lobby_id, room.lobby_id);
    }
    const bool fresh = rec->state == kFinished && now - rec->start_ms < kRerunAfterMs;
    // Wanted and running records are left alone, so repeated lists cannot restart a probe under
    // way.
    if (rec->state != kWanted && rec->state != kRunning && !fresh) rec->state = kWanted;
  }
}

// Serves both ends. For the room hosted here the signal goes to an answer slot; otherwise it goes
// to the running record with that room and generation. What matches nothing is dropped.
void list_probe_on_signal(const char* lobby_id, const char* from_player_id, int type, int flag, const char* text) {
  if (!lobby_id || !lobby_id[0] || !from_player_id || !from_player_id[0]) return;
  if (flag < 1 || flag > 255) return;
  const int rtype = remote_type(type);
  if (rtype < 0) return;
  VornIceSignal sig;
  memset(&sig, 0, sizeof sig);
  sig.type = (uint32_t)rtype;
  sig.flag = (uint8_t)flag;
  sig.slot = 255;
  lobby_copy(sig.text, sizeof sig.text, text);

  if (g_lc.in_room && g_lc.is_host && strcmp(lobby_id, g_lc.join.lobby_id) == 0) {
    if (g_lc.launch_pending) return;
    AnswerSlot* slot = nullptr;
    // Only a description may open a slot. Candidates and the end of gathering need one already
    // open for the same prober and generation.
    if (type == VORN_ICE_SIG_LOCAL_DESCRIPTION) {
      slot = open_answer(from_player_id, flag);
    } else {
      for (AnswerSlot& a : s_ans)
        if (a.active && a.generation == flag && strcmp(a.prober, from_player_id) == 0) slot = &a;
    }
    if (slot) vorn_ice_rtt_push_signal(&slot->probe, &sig);
    return;
  }
  for (ProbeRecord& r : s_rec)
    if (r.active && r.state == kRunning && r.generation == flag && strcmp(r.lobby_id, lobby_id) == 0) {
      vorn_ice_rtt_push_signal(&r.probe, &sig);
      return;
    }
}

// Ends waiting and running probes but keeps the records, so latencies already measured can still
// be shown.
void list_probe_unsupported(void) {
  g_list_probe_unsupported = 1;
  for (ProbeRecord& r : s_rec)
    if (r.active && (r.state == kWanted || r.state == kRunning)) finish(r);
}

void list_probe_close_all(void) {
  for (ProbeRecord& r : s_rec) clear_record(r);
  for (AnswerSlot& a : s_ans) clear_answer(a);
  g_list_probe_armed = 0;
  g_list_probe_unsupported = 0;
}

// The order matters: serve_running supplies the count that start_wanted fills up to four. With two
// still running, at most two more start.
void list_probe_pump(void) {
  int running = 0;
  serve_running(&running);
  start_wanted(running);
  serve_answers();
}

// Prefers a measured time and sets probed to 1 for it; otherwise answers the estimate with probed
// at 0. During a rerun the old result is passed over, since only finished records count.
extern "C" int vorn_lobby_list_latency_ms(int index, int* probed) {
  if (probed) *probed = 0;
  if (index < 0 || index >= g_lc.room_count) return -1;
  for (const ProbeRecord& r : s_rec)
    if (r.active && r.state == kFinished && r.result >= 0 && strcmp(r.lobby_id, g_lc.rooms[index].lobby_id) == 0) {
      if (probed) *probed = 1;
      return r.result;
    }
  return vorn_lobby_list_latency_estimate_ms(index);
}

// What tests of the probes look at: how many records exist and how many run.
int list_probe_record_count(int state) {
  // A negative state counts all active records, whatever their state.
  int n = 0;
  for (const ProbeRecord& r : s_rec) n += r.active && (state < 0 || r.state == state);
  return n;
}

int list_probe_answer_count(void) {
  int n = 0;
  for (const AnswerSlot& a : s_ans) n += a.active;
  return n;
}
