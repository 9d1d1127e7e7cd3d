// A toy host for the rollback driver: a deterministic machine whose state is an
// FNV-1a chain over every published row set and its tick, snapshots through an
// RbeSnapRing, a clock that is the process's (test) monotonic clock or a
// scripted value, and a log of (tick, digest) after every frame it runs (the
// last value per tick counts, so a replayed tick replaces its live digest).
//
// ToyNode puts one toy host, one session and one driver together the way a
// game's frame loop does: pump the session, ask the driver, run the admitted
// frame, finish it. Its local input is constant or seeded random. ScriptedWire is a session transport whose datagrams a test
// (or a fuzzer) writes and reads directly.
//
// No test framework here: the fuzz target uses it too.
#pragma once
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/rollback/rbe_snap_ring.h"
#include "net/rollback/vorn_rb_driver_internal.h"
#include "net/transport/vorn_os.h"
#include "tests/net/transport/support/scripted_link.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_session_internal.h"
#include "platform/digest.h"

namespace rbtoy {

struct ToyHost {
  // ---- The machine ----
  uint32_t state = FNV1A32_OFFSET;
  int64_t last_run = -1;  // tick of the last frame run
  VornInputFrame rows[8];
  uint32_t row_tick = 0, row_count = 0;
  int row_replay = 0;
  RbeSnapRing* ring = nullptr;

  // ---- Knobs ----
  bool scripted_clock = false;
  uint32_t now_value = 0;
  int64_t lie_at = -1;  // digest_master misreports the digest of this tick
  int64_t change_at = -1;  // a faulty machine: every run of this tick flips a state bit, so it differs from then on
  uint16_t neutral_buttons = 0;
  bool with_run_tick = true;
  int64_t fail_run_at = -1;  // run_tick fails once, at this tick, without running it

  // ---- What happened ----
  std::map<uint32_t, uint32_t> digest_of;  // tick → digest after its frame, the last run counting
  std::vector<uint32_t> saved;              // ticks snapshotted
  std::vector<std::string> lines;           // driver log lines, newline stripped
  std::vector<std::vector<VornInputFrame>> published;  // live row sets by publish order
  int lobby_calls = 0, boot_noted = 0, resim_begins = 0, resim_ends = 0, publishes = 0, imports = 0;
  bool echo = false;
  bool keep_lines = true;

  ToyHost() {
    echo = getenv("RB_TOY_ECHO") != nullptr;  // shows the driver's lines while debugging a test
    memset(rows, 0, sizeof rows);
    ring = rbe_snap_ring_create(64);
  }
  ~ToyHost() { rbe_snap_ring_destroy(ring); }
  void resize_ring(uint32_t depth) {  // an empty ring of another depth
    rbe_snap_ring_destroy(ring);
    ring = rbe_snap_ring_create(depth);
  }
  ToyHost(const ToyHost&) = delete;
  ToyHost& operator=(const ToyHost&) = delete;

  uint32_t digest() const { return state ^ (lie_at >= 0 && last_run == lie_at ? 0x00010000u : 0u); }

  // Runs one frame with the rows last published.
  void run() {
    uint32_t h = fnv1a32_update(state, &row_tick, sizeof row_tick);
    for (uint32_t i = 0; i < row_count && i < 8; i++) {
      const VornInputFrame& f = rows[i];
      const uint8_t b[7] = {(uint8_t)f.buttons, (uint8_t)(f.buttons >> 8), (uint8_t)f.stick_x, (uint8_t)f.stick_y,
                            f.aux[0], f.aux[1], f.aux[2]};
      h = fnv1a32_update(h, b, sizeof b);
    }
    if (change_at >= 0 && row_tick == change_at) h ^= 0x00800000u;
    state = h;
    last_run = row_tick;
    digest_of[row_tick] = digest();
  }

  size_t count(const std::string& what) const {
    size_t n = 0;
    for (const std::string& l : lines)
      for (size_t at = l.find(what); at != std::string::npos; at = l.find(what, at + 1)) n++;
    return n;
  }
  std::string all() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }

  // ---- Host operations ----
  static ToyHost* me(void* u) { return static_cast<ToyHost*>(u); }
  static int serialize(void* ctx, uint32_t, void** out, uint64_t* size) {
    void* b = malloc(sizeof(uint32_t));
    if (!b) return 0;
    memcpy(b, &me(ctx)->state, sizeof(uint32_t));
    *out = b;
    *size = sizeof(uint32_t);
    return 1;
  }
  static int deserialize(void* ctx, uint32_t, const void* blob, uint64_t size) {
    if (size != sizeof(uint32_t)) return 0;
    memcpy(&me(ctx)->state, blob, sizeof(uint32_t));
    return 1;
  }
  RbeSnapVtable vt() { return RbeSnapVtable{this, serialize, deserialize}; }

  static int snap_save(void* u, uint32_t tick) {
    ToyHost* h = me(u);
    h->saved.push_back(tick);
    RbeSnapVtable v = h->vt();
    return rbe_snap_ring_save(h->ring, tick, &v) ? 1 : 0;
  }
  static int snap_load(void* u, uint32_t tick) {
    ToyHost* h = me(u);
    RbeSnapVtable v = h->vt();
    return rbe_snap_ring_load(h->ring, tick, &v);
  }
  static int snap_has(void* u, uint32_t tick) { return rbe_snap_ring_has(me(u)->ring, tick) ? 1 : 0; }
  static int snap_oldest(void* u, uint32_t* out) {
    if (rbe_snap_ring_count(me(u)->ring) == 0) return 0;
    *out = rbe_snap_ring_oldest_tick(me(u)->ring);
    return 1;
  }
  static void snap_drop_after(void* u, uint32_t tick) { rbe_snap_ring_drop_after(me(u)->ring, tick); }
  static void publish(void* u, uint32_t tick, const VornInputFrame* rows, uint32_t count, int replay) {
    ToyHost* h = me(u);
    h->row_tick = tick;
    h->row_count = count > 8 ? 8 : count;
    memcpy(h->rows, rows, sizeof(VornInputFrame) * h->row_count);
    h->row_replay = replay;
    h->publishes++;
    if (!replay) h->published.emplace_back(rows, rows + h->row_count);
  }
  static int run_tick(void* u, uint32_t tick) {
    ToyHost* h = me(u);
    if (h->fail_run_at >= 0 && (int64_t)tick == h->fail_run_at) {
      h->fail_run_at = -1;
      return 0;
    }
    h->run();
    return 1;
  }
  static void resim_begin(void* u) { me(u)->resim_begins++; }
  static void resim_end(void* u) { me(u)->resim_ends++; }
  static uint32_t digest_master(void* u) { return me(u)->digest(); }
  static void digest_parts(void* u, uint32_t out[4]) {
    const uint32_t d = me(u)->digest();
    out[0] = d;
    out[1] = d * 3u;
    out[2] = d * 5u;
    out[3] = d * 7u;
  }
  static void decode(void* u, int, const VornInputRecord* r, VornInputFrame* out) {
    out->buttons = r->length >= 2 ? (uint16_t)(r->data[0] | (r->data[1] << 8)) : me(u)->neutral_buttons;
    if (r->length >= 4) {
      out->stick_x = (int8_t)r->data[2];
      out->stick_y = (int8_t)r->data[3];
    }
  }
  static void neutral(void* u, int, VornInputFrame* out) { out->buttons = me(u)->neutral_buttons; }
  static void on_boot_digest(void* u, uint32_t, const uint32_t*) { me(u)->boot_noted++; }
  static void to_lobby(void* u) { me(u)->lobby_calls++; }
  static void log(void* u, const char* line) {
    ToyHost* h = me(u);
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (h->echo) fprintf(stderr, "%s\n", l.c_str());
    if (h->keep_lines) h->lines.push_back(l);
  }
  static uint32_t now_ms(void* u) {
    ToyHost* h = me(u);
    return h->scripted_clock ? h->now_value : (uint32_t)vorn_os_monotonic_ms();
  }

  VornRbHostOps ops() {
    VornRbHostOps o;
    memset(&o, 0, sizeof o);
    o.user = this;
    o.snap_save = snap_save;
    o.snap_load = snap_load;
    o.snap_has = snap_has;
    o.snap_oldest = snap_oldest;
    o.snap_drop_after = snap_drop_after;
    o.publish = publish;
    o.run_tick = with_run_tick ? run_tick : nullptr;
    o.resim_begin = resim_begin;
    o.resim_end = resim_end;
    o.digest_master = digest_master;
    o.digest_parts = digest_parts;
    o.decode_sample = decode;
    o.neutral_row = neutral;
    o.boot_digest_noted = on_boot_digest;
    o.request_return_to_lobby = to_lobby;
    o.log = log;
    o.now_ms = now_ms;
    return o;
  }
  // A snapshot as bytes, and the live machine from such bytes (catch-up).
  static size_t snap_export(void* u, uint32_t tick, void* out, size_t cap) {
    uint64_t size = 0;
    const void* blob = rbe_snap_ring_peek(me(u)->ring, tick, &size);
    if (!blob) return 0;
    if (out && cap >= size) memcpy(out, blob, (size_t)size);
    return (size_t)size;
  }
  static int state_import(void* u, const void* data, size_t size) {
    me(u)->imports++;
    return deserialize(u, 0, data, size);
  }
  VornRbCatchupOps catchup_ops() { return VornRbCatchupOps{this, snap_export, state_import}; }
};

// A session transport the caller scripts.
using ScriptedWire = nettest::ScriptedLink;

constexpr uint32_t kSessionId = 53;

// "ip:port" of the socket a LAN session bound.
inline std::string endpoint_of(VornSession* s) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  vorn_os_local_address(s->transport.socket, &a);
  char ip[32];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// One player: a toy host, a session and a driver, run like a frame loop.
struct ToyNode {
  ToyHost host;
  VornSession* session = nullptr;
  VornRbDriver* driver = nullptr;
  uint32_t local_slot = 0;
  int32_t slot_count = 2, delay = 2, prediction = 0;
  VornRbDriverConfig cfg;
  uint16_t pad = 0x0123;   // the constant local input, unless input_seed is set
  uint32_t input_seed = 0;  // nonzero: a seeded random pad that changes every `change_every` ticks
  uint32_t change_every = 5;
  uint64_t next_due = 0;
  uint32_t period_ms = 16;
  uint32_t stop_at = 0xFFFFFFFFu;  // no admission at or past this sim tick

  ToyNode() {
    memset(&cfg, 0, sizeof cfg);
    driver = vorn_rb_driver_create();
  }
  ~ToyNode() {
    vorn_rb_driver_destroy(driver);
    vorn_session_destroy(session);
  }
  ToyNode(const ToyNode&) = delete;
  ToyNode& operator=(const ToyNode&) = delete;

  // The local input sampled at a tick: a function of the tick alone, so that
  // sampling again after an episode moved the tick back yields the same input.
  uint16_t pad_at(uint32_t tick) const {
    if (!input_seed) return pad;
    uint32_t x = input_seed ^ ((tick / (change_every ? change_every : 1)) * 0x9E3779B9u);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return (uint16_t)(x & 0x0FFF);
  }
  static void sample(uint32_t tick, VornInputRecord* r, void* user) {
    const ToyNode* n = static_cast<ToyNode*>(user);
    const uint16_t p = n->pad_at(tick);
    r->length = 2;
    r->data[0] = (uint8_t)p;
    r->data[1] = (uint8_t)(p >> 8);
  }
  static void lockstep_publish(uint32_t, const VornInputRecord*, uint8_t, void*) {}

  bool create_session(uint8_t slots, uint8_t local, uint8_t input_delay, uint32_t expected_mask = 0,
                      uint8_t relay_slot = 0) {
    local_slot = local;
    slot_count = slots;
    delay = input_delay;
    VornSessionConfig c;
    memset(&c, 0, sizeof c);
    c.slot_count = slots;
    c.local_slot = local;
    c.input_delay = input_delay;
    c.resend_depth = 3;
    c.session_id = kSessionId;
    c.magic = VORN_PROTO_MAGIC;
    c.expected_mask = expected_mask;
    c.observer_relay_slot = relay_slot;
    VornSessionHooks h;
    memset(&h, 0, sizeof h);
    h.sample_local = sample;
    h.publish = lockstep_publish;
    h.user = this;
    session = vorn_session_create(&c, &h);
    return session != nullptr;
  }

  // The configuration a start uses; tests adjust cfg before start().
  void default_config(const char* env_prefix = "SNES_RB") {
    memset(&cfg, 0, sizeof cfg);
    cfg.session = &session;
    cfg.local_slot = &local_slot;
    cfg.slot_count = &slot_count;
    cfg.input_delay = &delay;
    cfg.prediction = &prediction;
    cfg.part_names[0] = "wram";
    cfg.part_names[1] = "apu";
    cfg.part_names[2] = "ppu";
    cfg.snap_depth = 64;
    cfg.log_tag = "toy";
    cfg.env_prefix = env_prefix;
  }
  int start() {
    if (!cfg.session) default_config();
    const VornRbCatchupOps c = host.catchup_ops();
    vorn_rb_driver_set_catchup_ops(driver, &c);
    VornRbHostOps o = host.ops();
    return vorn_rb_driver_start(driver, &cfg, &o);
  }

  // One iteration of the frame loop; the poll result, or -1 when no frame was due.
  int step() {
    vorn_session_pump(session);
    const uint64_t now = vorn_os_monotonic_ms();
    if (now < next_due) return -1;
    if (vorn_rb_driver_sim_tick(driver) >= stop_at) return -1;
    const int r = vorn_rb_driver_poll_admit(driver);
    if (r == 1 || r == 2) {
      host.run();
      vorn_rb_driver_finish_frame(driver);
      if (r == 1) next_due = now + period_ms;
    }
    return r;
  }
  uint32_t sim() const { return vorn_rb_driver_sim_tick(driver); }
};

// Settled: stopped at its hold with no prediction left unconfirmed and no
// correction still owed.
inline bool settled(const ToyNode& n) {
  return vorn_rb_driver_hold_settled(n.driver) && rb_owed_count(n.driver) == 0;
}

// Stops every node at one hold and lets it settle: at `tick`, or a little later
// when a correction is still owed there (its cooldown counts ticks, so it
// needs a few more to run). `run` runs the frame loops until its condition
// holds or its budget of milliseconds is spent. Returns the hold's tick, or 0
// when the nodes never settled.
inline uint32_t settle_at_hold(const std::vector<ToyNode*>& nodes, uint32_t tick,
                               const std::function<bool(const std::function<bool()>&, uint32_t)>& run) {
  for (uint32_t hold = tick; hold < tick + 200; hold += 40) {
    for (ToyNode* n : nodes) vorn_rb_driver_set_hold(n->driver, hold);
    const bool ok = run(
        [&] {
          for (ToyNode* n : nodes)
            if (!settled(*n)) return false;
          return true;
        },
        5000);
    if (ok) {
      run([] { return false; }, 300);  // the last digests travel
      return hold;
    }
    for (ToyNode* n : nodes) vorn_rb_driver_clear_hold(n->driver);
  }
  return 0;
}

}  // namespace rbtoy
