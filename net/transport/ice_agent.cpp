// ICE agent wrapper: queues between the ICE engine's network thread and the owner's
// pumping thread, gathering rules, force relay, restarts and the signal holding area.
#include "net/transport/ice_agent.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "net/transport/vorn_os.h"

namespace {

// Ring sizes: a full receive or candidate ring drops its oldest entry to take the new one, so a
// slow owner loses old data first. Datagrams above kRecvData are refused whole; candidate text is
// cut to kCandText - 1 characters.
constexpr int kRecvQueue = 256;
constexpr int kRecvData = 2048;
constexpr int kCandQueue = 32;
constexpr int kCandText = 280;
constexpr size_t kDescBuffer = 4096;
// Upper bound for filtered text, NUL included, however large the caller's buffer is. It lies below
// kDescBuffer, so a filter buffer of that size is large enough.
constexpr size_t kFilterLimit = 4094;
constexpr uint16_t kDefaultStunTurnPort = 3478;

struct RecvEntry {
  char data[kRecvData];
  uint64_t length;
  uint64_t arrival_ms;
};

uint64_t now_ms() { return vorn_os_monotonic_ms(); }

// Copies as much as fits and ends dst with a NUL. A null src gives an empty string, and a capacity
// of zero leaves dst untouched.
void copy_cut(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = src ? strlen(src) : 0;
  if (n > cap - 1) n = cap - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

bool non_empty(const char* s) { return s && s[0]; }

}  // namespace

// State shared by two threads. Engine callbacks fill the rings and set state under lock; the owner
// drains them through poll and recv. The owner is the one that swaps juice and force_relay, under
// lock because callbacks read them, and so reads them itself without it. Configuration, gathering
// flags and candidate counts are used on the owner's side without the lock. Engine calls and emit
// run with the lock released, since either may come back into code that takes this non-recursive
// mutex.
struct VornIceAgent {
  const VornIceBackend* backend;
  VornIceBackendAgent* juice;  // the engine's agent; null while rebuilt or after a failed rebuild
  std::mutex lock;
  int32_t state;
  VornIceEmitFn emit;
  void* emit_user;
  // Set by the engine's callback and cleared by poll, which turns it into one signal.
  int32_t gathering_done_pending;
  // While set, remote descriptions and candidates are ignored; a relay restart clears it.
  int32_t frozen;
  int32_t recv_drops;
  // Says that remote_description holds text the current engine agent accepted; a different
  // description then means a peer restart.
  int32_t remote_description_set;
  RecvEntry recv_queue[kRecvQueue];
  // The count tells a full ring from an empty one, since read and write are equal in both cases.
  uint32_t recv_read, recv_write, recv_count;
  char cand_queue[kCandQueue][kCandText];
  uint32_t cand_read, cand_write, cand_count;
  char stun_host[128];
  char turn_host[128];
  char turn_user[192];
  char turn_pass[128];
  char bind_address[64];
  uint16_t turn_port;
  int32_t turn_configured;
  uint16_t stun_port, local_port;
  int32_t gather_at_start;
  // gathering_started lets gathering run once per engine agent. gather_pending records a request
  // that came before gathering was allowed, to be honoured when the remote description arrives or
  // the gather-at-start flag is set.
  int32_t gathering_started, gather_pending;
  int32_t selected_pair_logged;
  // relay_fallback_done outlives engine rebuilds, so an agent makes at most one relay restart of
  // its own.
  int32_t force_relay, relay_fallback_done;
  int32_t remote_candidate_count, public_remote_candidate_count;
  // The remote description applied to the current engine agent, as received: a
  // repeated copy of it (a relay sending a signal twice) is no peer restart.
  char remote_description[VORN_ICE_SIGNAL_TEXT];
};

// ---------------------------------------------------------------------------
// Text helpers

const char* vorn_ice_candidate_kind(const char* line) {
  if (!line || !line[0]) return "unknown";
  if (strstr(line, " typ relay")) return "relay";
  if (strstr(line, " typ srflx")) return "srflx";
  if (strstr(line, " typ prflx")) return "prflx";
  if (strstr(line, " typ host")) return "host";
  return "unknown";
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses "a.b.c.d" (exactly, up to the given end) into four parts below 256.
bool parse_dotted_quad(const char* s, size_t n, unsigned parts[4]) {
  size_t i = 0;
  for (int p = 0; p < 4; ++p) {
    if (p > 0) {
      if (i >= n || s[i] != '.') return false;
      ++i;
    }
    unsigned v = 0;
    size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      // Four digits may pass and a fifth is refused, so v stays at 9999 or below and cannot
      // overflow before the range check.
      if (digits >= 4) return false;
      v = v * 10 + unsigned(s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || v > 255) return false;
    parts[p] = v;
  }
  return i == n;
}

bool is_candidate_line(const char* line, size_t n) {
  size_t i = 0;
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  // Comparing the remaining length first keeps memcmp inside this line, which has no NUL of its
  // own.
  auto starts = [&](const char* prefix) {
    size_t k = strlen(prefix);
    return n - i >= k && memcmp(line + i, prefix, k) == 0;
  };
  return starts("a=candidate:") || starts("candidate:");
}

// Search bounded by length: a plain strstr would run on into the following SDP lines and could
// find a relay marker that belongs to another candidate.
bool contains(const char* s, size_t n, const char* needle) {
  size_t k = strlen(needle);
  if (k > n) return false;
  for (size_t i = 0; i + k <= n; ++i)
    if (memcmp(s + i, needle, k) == 0) return true;
  return false;
}

}  // namespace

// Returns 1 only for a dotted IPv4 address outside the private, loopback and link-local ranges
// tested below. Anything that does not parse as IPv4 returns 0, so 0 also covers IPv6 and host
// names.
int vorn_ice_candidate_is_public(const char* line) {
  if (!line) return 0;
  const char* p = line;
  if (strncmp(p, "a=", 2) == 0) p += 2;
  if (strncmp(p, "candidate:", 10) == 0) p += 10;
  // Fields: foundation, component, transport, priority, address.
  const char* field = nullptr;
  size_t field_len = 0;
  // Each pass overwrites field, so after five passes it holds the address. Stripping the prefix
  // leaves the foundation as the first field; a line with fewer than five fields is not public.
  for (int f = 0; f < 5; ++f) {
    while (*p && is_space(*p)) ++p;
    if (!*p) return 0;
    field = p;
    while (*p && !is_space(*p)) ++p;
    field_len = size_t(p - field);
  }
  unsigned a[4];
  if (!parse_dotted_quad(field, field_len, a)) return 0;
  if (a[0] == 10 || a[0] == 127) return 0;
  if (a[0] == 169 && a[1] == 254) return 0;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return 0;
  if (a[0] == 192 && a[1] == 168) return 0;
  return 1;
}

// Copies the SDP line by line and leaves out candidate lines that are not relayed; all other lines
// stay in order. Each kept line ends in a single newline, whatever its break was, even a last line
// without one. On overflow out becomes empty and the result is -1, so a cut description is never
// passed on.
int vorn_ice_sdp_filter_relay(const char* sdp, char* out, size_t capacity) {
  if (!sdp || !out || capacity == 0) return -1;
  size_t limit = capacity < kFilterLimit ? capacity : kFilterLimit;  // output + NUL must fit
  size_t w = 0;
  const char* p = sdp;
  while (*p) {
    const char* end = p;
    while (*end && *end != '\n' && *end != '\r') ++end;
    size_t n = size_t(end - p);
    bool drop = is_candidate_line(p, n) && !contains(p, n, " typ relay");
    if (!drop) {
      // Counts the line, its newline and room for the final NUL. With a limit of 10, an
      // 8-character line fits (8 + 1 = 9, NUL in the tenth byte) while a 9-character line is
      // refused.
      if (w + n + 1 >= limit) {
        out[0] = 0;
        return -1;
      }
      memcpy(out + w, p, n);
      w += n;
      out[w++] = '\n';
    }
    // A CR LF pair is skipped as one break; taken separately, the LF would count as an empty line
    // and add a blank line to the output.
    if (*end == '\r' && end[1] == '\n') end += 2;
    else if (*end) end += 1;
    p = end;
  }
  out[w] = 0;
  return 0;
}

const char* vorn_ice_state_name(int state) {
  switch (state) {
    case 0: return "idle";
    case 1: return "gathering";
    case 2: return "connecting";
    case 3: return "connected";
    case 4: return "completed";
    case 5: return "failed";
    default: return "unknown";
  }
}

// ---------------------------------------------------------------------------
// Callbacks from the engine (its network thread, or inside one of its calls)

namespace {

// Logs the chosen pair once per engine agent. The flag is claimed under the lock so that two
// callbacks cannot both print, and the engine is queried after the lock is released.
void log_selected_pair(VornIceAgent* a) {
  VornIceBackendAgent* juice;
  int force_relay;
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (a->selected_pair_logged || !a->juice) return;
    a->selected_pair_logged = 1;  // claimed; given back when the engine has no pair yet
    juice = a->juice;
    force_relay = a->force_relay;
  }
  char local[512] = {0}, remote[512] = {0};
  if (a->backend->get_selected_candidates(juice, local, sizeof local, remote, sizeof remote) < 0) {
    std::lock_guard<std::mutex> g(a->lock);
    // With the claim given back, a later entry into the connected states can try again.
    a->selected_pair_logged = 0;
    return;
  }
  fprintf(stderr, "vorn_ice: selected candidates\n  local:  %s\n  remote: %s\n", local[0] ? local : "(none)",
          remote[0] ? remote : "(none)");
  if (force_relay) {
    const char* lk = vorn_ice_candidate_kind(local);
    const char* rk = vorn_ice_candidate_kind(remote);
    if (strcmp(lk, "relay") != 0 || strcmp(rk, "relay") != 0)
      fprintf(stderr,
              "vorn_ice: force_relay but pair is local=%s remote=%s (libjuice still gathers local host; "
              "non-relay was stripped from signaled SDP/trickle)\n",
              lk, rk);
  }
  char la[256] = {0}, ra[256] = {0};
  if (a->backend->get_selected_addresses(juice, la, sizeof la, ra, sizeof ra) == 0)
    fprintf(stderr, "vorn_ice: selected addresses local=%s remote=%s\n", la, ra);
}

void on_state_changed(int state, void* user) {
  VornIceAgent* a = static_cast<VornIceAgent*>(user);
  // Values outside 1 to 5 are stored as 0, idle, so readers see only states that
  // vorn_ice_state_name knows.
  int stored = (state >= 1 && state <= 5) ? state : 0;
  int previous;
  {
    std::lock_guard<std::mutex> g(a->lock);
    previous = a->state;
    a->state = stored;
  }
  // Compares with the previous state so that going from connected (3) to completed (4) does not
  // count as a second connection.
  if ((stored == 3 || stored == 4) && previous != 3 && previous != 4) log_selected_pair(a);
  if (stored == 5 && previous != 5) fprintf(stderr, "vorn_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void on_candidate(const char* sdp, void* user) {
  VornIceAgent* a = static_cast<VornIceAgent*>(user);
  if (!sdp || !sdp[0]) return;
  std::lock_guard<std::mutex> g(a->lock);
  // Checked under the lock because the owner can switch force_relay on while the engine is still
  // gathering. Host and reflexive candidates are then never queued for the peer.
  if (a->force_relay && !strstr(sdp, " typ relay")) return;
  if (a->cand_count == kCandQueue) {  // full: the oldest goes
    a->cand_read = (a->cand_read + 1) % kCandQueue;
    a->cand_count--;
  }
  copy_cut(a->cand_queue[a->cand_write], kCandText, sdp);
  a->cand_write = (a->cand_write + 1) % kCandQueue;
  a->cand_count++;
}

void on_gathering_done(void* user) {
  VornIceAgent* a = static_cast<VornIceAgent*>(user);
  std::lock_guard<std::mutex> g(a->lock);
  a->gathering_done_pending = 1;
}

void on_recv(const char* data, size_t size, void* user) {
  VornIceAgent* a = static_cast<VornIceAgent*>(user);
  if (!data || size == 0 || size > size_t(kRecvData)) return;
  // Taken before the lock, so time spent waiting for the owner does not count towards the arrival
  // time.
  uint64_t t = now_ms();
  std::lock_guard<std::mutex> g(a->lock);
  // When 256 datagrams wait, the oldest makes room and the drop is counted. Datagrams refused
  // above for their size are not counted.
  if (a->recv_count == kRecvQueue) {
    a->recv_read = (a->recv_read + 1) % kRecvQueue;
    a->recv_count--;
    a->recv_drops++;
  }
  RecvEntry& e = a->recv_queue[a->recv_write];
  memcpy(e.data, data, size);
  e.length = size;
  e.arrival_ms = t;
  a->recv_write = (a->recv_write + 1) % kRecvQueue;
  a->recv_count++;
}

// ---------------------------------------------------------------------------
// Engine agent lifecycle

bool build_engine(VornIceAgent* a) {
  VornIceBackendConfig c;
  memset(&c, 0, sizeof c);
  // Under force relay no STUN server is given, since the reflexive candidates it yields would be
  // stripped anyway.
  if (a->stun_host[0] && !a->force_relay) {
    c.stun_host = a->stun_host;
    c.stun_port = a->stun_port;
  }
  if (a->turn_configured) {
    c.turn_host = a->turn_host;
    c.turn_port = a->turn_port;
    c.turn_user = a->turn_user;
    c.turn_pass = a->turn_pass;
  }
  if (a->bind_address[0]) c.bind_address = a->bind_address;
  // Begin and end are the same, which pins the engine to one port; with local_port 0 both stay
  // zero.
  if (a->local_port) {
    c.local_port_begin = a->local_port;
    c.local_port_end = a->local_port;
  }
  // The side that gathers at start takes the controlling role, so the two peers should differ in
  // this flag.
  c.controlling = a->gather_at_start ? 1 : 0;
  c.relay_only = a->force_relay ? 1 : 0;
  c.callbacks.state_changed = on_state_changed;
  c.callbacks.candidate = on_candidate;
  c.callbacks.gathering_done = on_gathering_done;
  c.callbacks.recv = on_recv;
  c.callbacks.user = a;
  VornIceBackendAgent* juice = a->backend->create(&c);
  std::lock_guard<std::mutex> g(a->lock);
  a->juice = juice;
  return juice != nullptr;
}

// Throws away the engine agent and everything learnt from the current peer session;
// the configuration, the flags of the owner and the drop count stay.
void runtime_reset(VornIceAgent* a) {
  VornIceBackendAgent* juice;
  {
    // Taking the pointer out first means a callback during teardown finds juice null and does not
    // query an agent that is being destroyed.
    std::lock_guard<std::mutex> g(a->lock);
    juice = a->juice;
    a->juice = nullptr;
  }
  // Without the lock: the engine's teardown waits for its callbacks, which take it.
  if (juice) a->backend->destroy(juice);
  // Cleared only after destroy has returned; otherwise late callbacks of the old engine could
  // leave datagrams, candidates or a state behind for the next session.
  std::lock_guard<std::mutex> g(a->lock);
  a->recv_read = a->recv_write = a->recv_count = 0;
  a->cand_read = a->cand_write = a->cand_count = 0;
  a->gathering_done_pending = 0;
  a->remote_description_set = 0;
  a->gathering_started = 0;
  a->gather_pending = 0;
  a->selected_pair_logged = 0;
  a->remote_candidate_count = 0;
  a->public_remote_candidate_count = 0;
  a->remote_description[0] = 0;
  a->state = 0;
}

// The signal lives only for the duration of the call, so the receiver must copy what it wants to
// keep. If the allocation fails, the signal is dropped silently.
void emit_signal(VornIceAgent* a, uint32_t type, const char* text) {
  if (!a->emit) return;
  VornIceSignal* s = new (std::nothrow) VornIceSignal();
  if (!s) return;
  s->type = type;
  s->flag = 0;
  s->slot = 255;
  copy_cut(s->text, sizeof s->text, text);
  a->emit(s, a->emit_user);
  delete s;
}

// Starts gathering and emits the local description at once, within this call. Candidates wait in
// the ring until poll, so the description reaches the owner before them. A repeated call for the
// same engine agent returns 0 and does nothing.
int gather_now(VornIceAgent* a) {
  if (!a->juice) return -1;
  if (a->gathering_started) return 0;
  a->gathering_started = 1;
  a->gather_pending = 0;
  if (a->backend->gather_candidates(a->juice) < 0) return -1;
  // One zeroed block of two halves: the engine's description and, behind it, room for the filtered
  // copy. If it cannot be had, gathering goes on but no description is emitted.
  char* desc = static_cast<char*>(calloc(2, kDescBuffer));
  if (!desc) return 0;
  char* filtered = desc + kDescBuffer;
  if (a->backend->get_local_description(a->juice, desc, kDescBuffer) == 0) {
    desc[kDescBuffer - 1] = 0;
    const char* text = desc;
    if (a->force_relay && vorn_ice_sdp_filter_relay(desc, filtered, kDescBuffer) == 0) text = filtered;
    emit_signal(a, VORN_ICE_SIG_LOCAL_DESCRIPTION, text);
  }
  free(desc);
  return 0;
}

// Handles three cases: a repeat of the applied text is ignored, a first description goes to the
// current engine, and a different one rebuilds the engine before being applied.
void apply_remote_description(VornIceAgent* a, const char* text) {
  if (a->remote_description_set && strcmp(a->remote_description, text) == 0) return;  // duplicate
  if (a->remote_description_set) {
    // The peer restarted its ICE session: start afresh, and under TURN go relayed,
    // since the peer's restart is most likely its own TURN fallback.
    if (a->turn_configured && !a->force_relay) {
      {
        std::lock_guard<std::mutex> g(a->lock);
        a->force_relay = 1;
      }
      // Marks the fallback as used, so vorn_ice_agent_restart_force_relay does not restart the
      // session a second time.
      a->relay_fallback_done = 1;
      fprintf(stderr, "vorn_ice: peer ICE restart — adopting force_relay\n");
    }
    // Discards the old session's candidates, counts and datagrams. Text must not point into the
    // agent, because this also clears remote_description.
    runtime_reset(a);
    if (!build_engine(a)) return;
  }
  if (!a->juice) return;
  const char* sdp = text;
  char* filtered = nullptr;
  if (a->force_relay) {
    filtered = static_cast<char*>(malloc(kDescBuffer));
    if (filtered && vorn_ice_sdp_filter_relay(text, filtered, kDescBuffer) == 0) sdp = filtered;
  }
  int rc = a->backend->set_remote_description(a->juice, sdp);
  free(filtered);
  // The flag stays 0 on failure, so the same description is not taken for a duplicate when it is
  // sent again.
  if (rc < 0) return;
  a->remote_description_set = 1;
  // Stores the text as received, not the filtered form, because the duplicate check compares it
  // with unfiltered signals.
  copy_cut(a->remote_description, sizeof a->remote_description, text);
  // A side that does not gather at start begins here, once it knows the peer, even if
  // start_gathering was never called.
  if (a->gather_pending || !a->gather_at_start) gather_now(a);
}

void count_remote_candidate(VornIceAgent* a, const char* text) {
  if (!text[0]) return;
  // Counted before the engine sees the line, so the totals cover candidates received, whether or
  // not the engine accepts them.
  a->remote_candidate_count++;
  if (vorn_ice_candidate_is_public(text)) a->public_remote_candidate_count++;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface

VornIceAgent* vorn_ice_agent_create(const VornIceConfig* config, VornIceEmitFn emit, void* user) {
  return vorn_ice_agent_create_with_backend(vorn_ice_backend_default(), config, emit, user);
}

// Returns null when config or backend is null, or when allocation or the engine build fails.
// Config strings are copied and may go away afterwards, but the backend pointer is kept and must
// outlive the agent.
VornIceAgent* vorn_ice_agent_create_with_backend(const VornIceBackend* backend, const VornIceConfig* config,
                                                 VornIceEmitFn emit, void* user) {
  if (!config || !backend) return nullptr;
  VornIceAgent* a = new (std::nothrow) VornIceAgent();  // value-initialised: all fields zero
  if (!a) return nullptr;
  a->backend = backend;
  a->emit = emit;
  a->emit_user = user;
  a->state = 0;
  if (non_empty(config->stun_host)) {
    copy_cut(a->stun_host, sizeof a->stun_host, config->stun_host);
    a->stun_port = config->stun_port ? config->stun_port : kDefaultStunTurnPort;
  }
  // TURN counts as configured only with a host, a user and a password pointer; the last two may be
  // empty strings. Without this, relay restarts are refused.
  if (non_empty(config->turn_host) && config->turn_user && config->turn_pass) {
    copy_cut(a->turn_host, sizeof a->turn_host, config->turn_host);
    copy_cut(a->turn_user, sizeof a->turn_user, config->turn_user);
    copy_cut(a->turn_pass, sizeof a->turn_pass, config->turn_pass);
    a->turn_port = config->turn_port ? config->turn_port : kDefaultStunTurnPort;
    a->turn_configured = 1;
  }
  const char* bind = config->bind_address;
  // The environment variable is only a fallback: a bind address in the config wins.
  if (!non_empty(bind)) bind = getenv("VORN_ICE_DEFAULT_BIND");
  if (non_empty(bind)) copy_cut(a->bind_address, sizeof a->bind_address, bind);
  a->local_port = config->local_port;
  a->gather_at_start = config->gather_at_start ? 1 : 0;
  a->force_relay = config->force_relay ? 1 : 0;
  if (!build_engine(a)) {
    delete a;
    return nullptr;
  }
  if (a->force_relay) {
    if (a->turn_configured)
      fprintf(stderr,
              "vorn_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; libjuice may still "
              "gather local host)\n");
    else
      fprintf(stderr, "vorn_ice: force_relay set but no TURN server in VornIceConfig — agent created without relay\n");
  }
  return a;
}

// The engine goes first, because its callbacks hold a pointer to this agent until destroy returns.
void vorn_ice_agent_destroy(VornIceAgent* a) {
  if (!a) return;
  VornIceBackendAgent* juice;
  {
    std::lock_guard<std::mutex> g(a->lock);
    juice = a->juice;
    a->juice = nullptr;
  }
  if (juice) a->backend->destroy(juice);
  // The credential lives only in this allocation: wipe it before freeing.
  volatile char* p = a->turn_pass;
  // Writing through a volatile pointer keeps the compiler from removing stores to memory that is
  // about to be freed.
  for (size_t i = 0; i < sizeof a->turn_pass; ++i) p[i] = 0;
  delete a;
}

// If gathering starts at once, emit is called with the local description before this function
// returns, so user must be ready without the agent pointer. On failure the agent is destroyed and
// null comes back.
VornIceAgent* vorn_ice_agent_create_gathering(const VornIceConfig* config, VornIceEmitFn emit, void* user) {
  VornIceAgent* a = vorn_ice_agent_create(config, emit, user);
  if (a && vorn_ice_agent_start_gathering(a) < 0) {
    vorn_ice_agent_destroy(a);
    return nullptr;
  }
  return a;
}

// A return of 0 can also mean that gathering is deferred: without gather_at_start or a remote
// description the request is only noted.
int vorn_ice_agent_start_gathering(VornIceAgent* a) {
  if (!a || !a->juice) return -1;
  if (a->gather_at_start || a->remote_description_set) return gather_now(a);
  a->gather_pending = 1;
  return 0;
}

// Hands queued candidates and the end of gathering to emit on the caller's thread. The ring is
// copied out under the lock and emitted after it is released, so emit may call back into the agent
// and the engine thread is not held up.
void vorn_ice_agent_poll(VornIceAgent* a) {
  if (!a) return;
  char taken[kCandQueue][kCandText];
  int n = 0;
  int done;
  {
    std::lock_guard<std::mutex> g(a->lock);
    while (a->cand_count > 0 && n < kCandQueue) {
      memcpy(taken[n++], a->cand_queue[a->cand_read], kCandText);
      a->cand_read = (a->cand_read + 1) % kCandQueue;
      a->cand_count--;
    }
    done = a->gathering_done_pending;
    a->gathering_done_pending = 0;
  }
  for (int i = 0; i < n && a->emit; ++i) emit_signal(a, VORN_ICE_SIG_LOCAL_CANDIDATE, taken[i]);
  // Comes after the candidates, so the peer is not told that gathering is over while some are
  // still to be sent.
  if (done) emit_signal(a, VORN_ICE_SIG_GATHERING_DONE, "");
}

void vorn_ice_agent_push_signal(VornIceAgent* a, const VornIceSignal* s) {
  if (!a || !s) return;
  // The text may come from a peer: never read past its field.
  char* text = static_cast<char*>(malloc(VORN_ICE_SIGNAL_TEXT));
  if (!text) return;
  memcpy(text, s->text, VORN_ICE_SIGNAL_TEXT);
  text[VORN_ICE_SIGNAL_TEXT - 1] = 0;
  switch (s->type) {
    case VORN_ICE_SIG_REMOTE_DESCRIPTION:
      // Freezing blocks descriptions and candidates, the signals that could restart or steer the
      // session; the other two types still work.
      if (!a->frozen && text[0]) apply_remote_description(a, text);
      break;
    case VORN_ICE_SIG_REMOTE_CANDIDATE:
      if (a->frozen || !a->juice || !text[0]) break;
      // Dropped before counting, so under force relay the remote totals hold relayed candidates
      // only.
      if (a->force_relay && !strstr(text, " typ relay")) break;
      count_remote_candidate(a, text);
      a->backend->add_remote_candidate(a->juice, text);
      break;
    case VORN_ICE_SIG_GATHERING_DONE:
      if (a->juice) a->backend->set_remote_gathering_done(a->juice);
      break;
    case VORN_ICE_SIG_SET_GATHER_AT_START:
      a->gather_at_start = s->flag ? 1 : 0;
      // Starts a gathering that start_gathering had deferred; without such a request only the flag
      // changes.
      if (a->gather_at_start && a->gather_pending && a->juice) gather_now(a);
      break;
    default:
      break;
  }
  free(text);
}

void vorn_ice_agent_set_emit(VornIceAgent* a, VornIceEmitFn emit, void* user) {
  if (!a) return;
  a->emit = emit;
  a->emit_user = user;
}

int vorn_ice_agent_send(VornIceAgent* a, const void* data, size_t length) {
  // The size limit equals the one in on_recv, so a peer running this code does not discard the
  // datagram as too large.
  if (!a || !data || !a->juice || length > size_t(kRecvData)) return -1;
  int state;
  {
    std::lock_guard<std::mutex> g(a->lock);
    state = a->state;
  }
  if (state != 3 && state != 4) return -1;
  if (a->backend->send(a->juice, static_cast<const char*>(data), length) < 0) return -1;
  return int(length);
}

// Takes the oldest datagram. If capacity is smaller, the rest of the datagram is lost and length
// gives the bytes copied, not the original size. Both an empty queue and a bad argument return -1.
int vorn_ice_agent_recv_at(VornIceAgent* a, void* buffer, size_t capacity, size_t* length, uint64_t* arrival_ms) {
  if (!a || !buffer || !length) return -1;
  std::lock_guard<std::mutex> g(a->lock);
  if (a->recv_count == 0) return -1;
  const RecvEntry& e = a->recv_queue[a->recv_read];
  size_t n = e.length < capacity ? size_t(e.length) : capacity;
  if (n) memcpy(buffer, e.data, n);
  *length = n;
  if (arrival_ms) *arrival_ms = e.arrival_ms;
  a->recv_read = (a->recv_read + 1) % kRecvQueue;
  a->recv_count--;
  return 0;
}

int vorn_ice_agent_recv(VornIceAgent* a, void* buffer, size_t capacity, size_t* length) {
  return vorn_ice_agent_recv_at(a, buffer, capacity, length, nullptr);
}

int vorn_ice_agent_recv_drops(VornIceAgent* a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> g(a->lock);
  // Runs over the agent's whole life, since runtime_reset does not clear it.
  return a->recv_drops;
}

int vorn_ice_agent_state(VornIceAgent* a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> g(a->lock);
  return a->state;
}

void vorn_ice_agent_freeze(VornIceAgent* a) {
  if (a) a->frozen = 1;
}
int vorn_ice_agent_is_frozen(VornIceAgent* a) { return a ? a->frozen : 0; }
int vorn_ice_agent_has_turn(VornIceAgent* a) { return a ? a->turn_configured : 0; }
int vorn_ice_agent_is_force_relay(VornIceAgent* a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> g(a->lock);
  return a->force_relay;
}
int vorn_ice_agent_relay_fallback_done(VornIceAgent* a) { return a ? a->relay_fallback_done : 0; }
void vorn_ice_agent_mark_relay_fallback_done(VornIceAgent* a) {
  if (a) a->relay_fallback_done = 1;
}
// True only when at least one remote candidate came and none had a public IPv4 address; with no
// candidates yet it is false.
int vorn_ice_agent_remote_only_private(VornIceAgent* a) {
  if (!a) return 0;
  return a->remote_candidate_count > 0 && a->public_remote_candidate_count == 0;
}
int vorn_ice_agent_remote_candidate_count(VornIceAgent* a) { return a ? a->remote_candidate_count : 0; }
int vorn_ice_agent_public_remote_candidate_count(VornIceAgent* a) {
  return a ? a->public_remote_candidate_count : 0;
}

// Switches to relay at most once per agent, and only with TURN configured. The fallback is used up
// even if the rebuild fails, after which the agent has no engine and sends return -1.
int vorn_ice_agent_restart_force_relay(VornIceAgent* a) {
  if (!a || !a->turn_configured || a->relay_fallback_done) return -1;
  {
    std::lock_guard<std::mutex> g(a->lock);
    // Set before the rebuild, because build_engine derives the relay-only mode and the missing
    // STUN server from it.
    a->force_relay = 1;
  }
  a->relay_fallback_done = 1;
  fprintf(stderr, "vorn_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
  runtime_reset(a);
  a->frozen = 0;
  if (!build_engine(a)) return -1;
  // The side that gathers at start emits a new local description here, which the peer sees as a
  // restart. The other side waits for a new remote description.
  if (a->gather_at_start) return gather_now(a);
  a->gather_pending = 1;
  return 0;
}

// Fills in the kind and addresses of the selected pair; each output may be null. Without an engine
// the texts stay empty, while an engine with no pair yet gives kind "unknown".
void vorn_ice_agent_selected_info(VornIceAgent* a, char* kind, size_t kind_size, char* local, size_t local_size,
                                  char* remote, size_t remote_size) {
  if (kind && kind_size) kind[0] = 0;
  if (local && local_size) local[0] = 0;
  if (remote && remote_size) remote[0] = 0;
  if (!a || !a->juice) return;
  char lc[512] = {0}, rc[512] = {0};
  const char* k = "unknown";
  if (a->backend->get_selected_candidates(a->juice, lc, sizeof lc, rc, sizeof rc) == 0) {
    const char* lk = vorn_ice_candidate_kind(lc);
    const char* rk = vorn_ice_candidate_kind(rc);
    // Relay at either end makes the path relayed. Otherwise the remote kind wins if it is known:
    // local host with remote srflx gives "srflx".
    if (strcmp(lk, "relay") == 0 || strcmp(rk, "relay") == 0) k = "relay";
    else if (strcmp(rk, "unknown") != 0) k = rk;
    else k = lk;
  }
  if (kind && kind_size) copy_cut(kind, kind_size, k);
  char scratch_l[256], scratch_r[256];
  // The engine fills both addresses in one call, so scratch space stands in for an output the
  // caller did not ask for.
  char* lo = (local && local_size) ? local : scratch_l;
  size_t ls = (local && local_size) ? local_size : sizeof scratch_l;
  char* ro = (remote && remote_size) ? remote : scratch_r;
  size_t rs = (remote && remote_size) ? remote_size : sizeof scratch_r;
  if (a->backend->get_selected_addresses(a->juice, lo, ls, ro, rs) < 0) {
    lo[0] = 0;
    ro[0] = 0;
  }
}

// ---------------------------------------------------------------------------
// Holding area

namespace {

// Ids are kept cut to their field, so lookups compare the cut form too.
VornSigHoldBucket* find_bucket(VornSigHold* hold, const char* peer_id) {
  char id[sizeof hold->buckets[0].peer_id];
  copy_cut(id, sizeof id, peer_id);
  for (auto& b : hold->buckets)
    if (b.records && strcmp(b.peer_id, id) == 0) return &b;
  return nullptr;
}

void free_bucket(VornSigHoldBucket* b) {
  free(b->records);
  // Zeroing the bucket also clears records, which marks it as free for another peer.
  memset(b, 0, sizeof *b);
}

}  // namespace

// Keeps signals for a peer in order of arrival. When no bucket or slot is left, the new signal is
// refused with -1 and overflow goes up, while those already held stay. Bad arguments return -1
// without being counted.
int vorn_sig_hold_push(VornSigHold* hold, const char* peer_id, int32_t value, const VornIceSignal* signal,
                       uint64_t now) {
  if (!hold || !peer_id || !peer_id[0] || !signal) return -1;
  VornSigHoldBucket* b = find_bucket(hold, peer_id);
  if (!b) {
    for (auto& c : hold->buckets)
      if (!c.records) {
        b = &c;
        break;
      }
    if (!b) {
      hold->overflow++;
      return -1;
    }
    // Allocated at full size at once, so later pushes do not move records that vorn_sig_hold_get
    // has handed out.
    b->records = static_cast<VornSigHeld*>(calloc(VORN_SIG_HOLD_PER_PEER, sizeof(VornSigHeld)));
    if (!b->records) {
      hold->overflow++;
      return -1;
    }
    copy_cut(b->peer_id, sizeof b->peer_id, peer_id);
    b->count = 0;
    // Set for the first signal only: later pushes do not extend the bucket's life.
    b->created_ms = now;
  }
  if (b->count >= VORN_SIG_HOLD_PER_PEER) {
    hold->overflow++;
    return -1;
  }
  VornSigHeld& r = b->records[b->count++];
  r.signal = *signal;
  // The signal is copied whole, so its text is ended here for readers that treat it as a string.
  r.signal.text[VORN_ICE_SIGNAL_TEXT - 1] = 0;
  r.value = value;
  return 0;
}

int vorn_sig_hold_count(const VornSigHold* hold, const char* peer_id) {
  if (!hold || !peer_id || !peer_id[0]) return 0;
  const VornSigHoldBucket* b = find_bucket(const_cast<VornSigHold*>(hold), peer_id);
  return b ? b->count : 0;
}

// Index 0 is the oldest signal. The pointer stays valid until the peer's bucket is dropped,
// cleared or expired, so finish replaying before calling vorn_sig_hold_drop.
const VornSigHeld* vorn_sig_hold_get(const VornSigHold* hold, const char* peer_id, int index) {
  if (!hold || !peer_id || !peer_id[0]) return nullptr;
  const VornSigHoldBucket* b = find_bucket(const_cast<VornSigHold*>(hold), peer_id);
  if (!b || index < 0 || index >= b->count) return nullptr;
  return &b->records[index];
}

void vorn_sig_hold_drop(VornSigHold* hold, const char* peer_id) {
  if (!hold || !peer_id || !peer_id[0]) return;
  VornSigHoldBucket* b = find_bucket(hold, peer_id);
  if (b) free_bucket(b);
}

void vorn_sig_hold_clear(VornSigHold* hold) {
  if (!hold) return;
  for (auto& b : hold->buckets)
    if (b.records) free_bucket(&b);
}

// Frees whole buckets older than max_age_ms. With a bucket created at 1000 and a limit of 30000,
// it survives at 31000 and goes at 31001. One stamped later than now is kept, since the unsigned
// subtraction would wrap to a huge age.
void vorn_sig_hold_expire(VornSigHold* hold, uint64_t now, uint64_t max_age_ms) {
  if (!hold) return;
  for (auto& b : hold->buckets)
    if (b.records && b.created_ms <= now && now - b.created_ms > max_age_ms) free_bucket(&b);
}

// ---------------------------------------------------------------------------
// Default engine

namespace {
std::mutex s_backend_lock;
// Null stands for the built-in engine, which is looked up at each use.
const VornIceBackend* s_default_backend = nullptr;
}  // namespace

// Returns the engine in effect before, so a caller can put it back later; null restores the
// built-in one. Existing agents keep the backend they were created with.
const VornIceBackend* vorn_ice_backend_set_default(const VornIceBackend* backend) {
  std::lock_guard<std::mutex> g(s_backend_lock);
  const VornIceBackend* previous = s_default_backend ? s_default_backend : vorn_ice_backend_nice();
  s_default_backend = backend;
  return previous;
}

const VornIceBackend* vorn_ice_backend_default(void) {
  std::lock_guard<std::mutex> g(s_backend_lock);
  return s_default_backend ? s_default_backend : vorn_ice_backend_nice();
}
