// ICE round-trip probe: "VORNIR2" pings over a short-lived ICE agent.
#include "net/transport/ice_probe.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_os.h"

namespace {

// Measures the round trip over one ICE agent and keeps the smallest sample. After opening a probe,
// the caller passes remote signals in and pumps it; a pump polls the agent, may restart it once in
// relay mode, reads waiting datagrams and, on the side that gathers at start, sends pings. A ping
// carries its sender's clock, and the reply returns that value with the time it was held, so the
// two clocks need not agree. The host checker uses the same ping functions with its own magic.
constexpr uint64_t kPingIntervalMs = 250;
constexpr uint64_t kRelayFallbackMs = 3500;
// A reply exactly this old still counts; one millisecond more and it is dropped.
constexpr uint64_t kMaxReplyAgeMs = 59999;
constexpr char kMagic[] = "VORNIR2";
// Every magic has this length, which puts the kind letter at index 7 and the time at index 8.
constexpr size_t kMagicLen = 7;

uint64_t now_ms() { return vorn_os_monotonic_ms(); }

void set_path(VornIceRtt* p, const char* text) { snprintf(p->path, sizeof p->path, "%s", text); }

// Reads a decimal number of at most 20 digits; false when there is none or it overflows.
bool read_u64(const char* s, size_t n, size_t* i, uint64_t* out) {
  size_t start = *i;
  uint64_t v = 0;
  while (*i < n && s[*i] >= '0' && s[*i] <= '9') {
    uint64_t d = uint64_t(s[*i] - '0');
    // Checks before multiplying, so v never wraps. For 18446744073709551615 the last digit 5
    // passes; a last digit of 6 would be refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++*i;
  }
  if (*i == start) return false;
  *out = v;
  return true;
}

}  // namespace

int vorn_ice_ping_format(const char* magic, char* out, size_t capacity, char kind, uint64_t t, uint32_t h) {
  if (!magic || strlen(magic) != kMagicLen || !out || capacity == 0) return -1;
  // For example, kind P at time 1234 with no hold gives "VORNIR2P1234 0". The longest possible
  // text is 39 characters, so the callers' 48-byte buffers suffice.
  int n = snprintf(out, capacity, "%s%c%llu %u", magic, kind, (unsigned long long)t, h);
  if (n < 0 || size_t(n) >= capacity || n > 47) return -1;
  return n;
}

int vorn_ice_ping_parse(const char* magic, const char* data, size_t size, char* kind, uint64_t* t, uint32_t* h) {
  if (!magic || strlen(magic) != kMagicLen) return -1;
  if (!data || size < 8 || memcmp(data, magic, kMagicLen) != 0) return -1;
  size_t i = 8;
  uint64_t tv = 0, hv = 0;
  if (!read_u64(data, size, &i, &tv)) return -1;
  if (i < size && data[i] == ' ') {
    ++i;
    // A missing, unreadable or too large hold counts as 0 and does not spoil the message; the
    // sample then includes the time the peer held the ping.
    if (!read_u64(data, size, &i, &hv) || hv > UINT32_MAX) hv = 0;
  }
  // Outputs are written only on success, and each may be null. The letter is not checked here;
  // callers ignore kinds they do not know.
  if (kind) *kind = data[7];
  if (t) *t = tv;
  if (h) *h = uint32_t(hv);
  return 0;
}

void vorn_ice_ping_reply(VornIceAgent* agent, const char* magic, uint64_t t, uint64_t arrival, uint64_t now) {
  // A datagram can arrive after the caller read its clock; the hold is then 0 instead of a wrapped
  // difference.
  uint64_t held = arrival > now ? 0 : now - arrival;
  char reply[48];
  int n = vorn_ice_ping_format(magic, reply, sizeof reply, 'Q', t, held > UINT32_MAX ? UINT32_MAX : uint32_t(held));
  if (n > 0) vorn_ice_agent_send(agent, reply, size_t(n));
}

int vorn_ice_rtt_format(char* out, size_t capacity, char kind, uint64_t t, uint32_t h) {
  return vorn_ice_ping_format(kMagic, out, capacity, kind, t, h);
}

int vorn_ice_rtt_parse(const char* data, size_t size, char* kind, uint64_t* t, uint32_t* h) {
  return vorn_ice_ping_parse(kMagic, data, size, kind, t, h);
}

int64_t vorn_ice_rtt_sample(uint64_t t, uint32_t h, uint64_t arrival) {
  if (t > arrival || arrival - t > kMaxReplyAgeMs) return -1;
  uint64_t rtt = arrival - t;
  // Sent at 1000, held 15 and back at 1060 gives 45 ms. A hold longer than the whole trip gives 0,
  // since negative values mean that the sample is unusable.
  return rtt > h ? int64_t(rtt - h) : 0;
}

int vorn_ice_rtt_open(VornIceRtt** probe, const VornIceConfig* config, VornIceEmitFn signal, void* user) {
  if (!probe || !config) return -1;
  VornIceRtt* p = static_cast<VornIceRtt*>(calloc(1, sizeof(VornIceRtt)));
  if (!p) return -1;
  p->signal = signal;
  p->signal_user = user;
  // The side that gathers at start also pings; the other side just answers.
  p->pinger = config->gather_at_start ? 1 : 0;
  p->best_ms = -1;
  p->started_ms = now_ms();
  set_path(p, "pending");
  // Outgoing signals go straight to the caller: the offer is emitted while gathering
  // starts, before the probe is handed back.
  p->agent = vorn_ice_agent_create_gathering(config, signal, user);
  // On failure the caller's pointer is left as it was.
  if (!p->agent) {
    free(p);
    return -1;
  }
  *probe = p;
  return 0;
}

void vorn_ice_rtt_close(VornIceRtt** probe) {
  if (!probe || !*probe) return;
  vorn_ice_agent_destroy((*probe)->agent);
  free(*probe);
  *probe = nullptr;
}

void vorn_ice_rtt_push_signal(VornIceRtt** probe, const VornIceSignal* signal) {
  if (!probe || !*probe || !signal) return;
  vorn_ice_agent_push_signal((*probe)->agent, signal);
}

void vorn_ice_rtt_pump(VornIceRtt* p) {
  if (!p || !p->agent) return;
  vorn_ice_agent_poll(p->agent);
  int state = vorn_ice_agent_state(p->agent);
  uint64_t now = now_ms();

  // Falls back to relay when the agent has a TURN server but no outcome after 3.5 s: states 3 and
  // 4 are treated below as connected, 5 as failed.
  if (!p->relay_fallback_tried && !vorn_ice_agent_is_force_relay(p->agent) && vorn_ice_agent_has_turn(p->agent) &&
      state != 3 && state != 4 && state != 5 && now - p->started_ms >= kRelayFallbackMs) {
    if (vorn_ice_agent_restart_force_relay(p->agent) == 0) {
      // The restarted attempt is timed and measured from zero, so samples from the earlier one do
      // not mix in.
      p->started_ms = now;
      p->best_ms = -1;
      p->samples = 0;
      set_path(p, "pending");
    }
    // Set even when the restart fails, so it is tried once per probe.
    p->relay_fallback_tried = 1;
    // Polled again so that the code below sees the state after the restart.
    vorn_ice_agent_poll(p->agent);
    state = vorn_ice_agent_state(p->agent);
  }

  if (state == 3 || state == 4) {
    char kind[16];
    vorn_ice_agent_selected_info(p->agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
    set_path(p, kind);
    char buf[64];
    size_t len = 0;
    uint64_t arrival = 0;
    while (vorn_ice_agent_recv_at(p->agent, buf, 63, &len, &arrival) == 0) {
      char k;
      uint64_t t;
      uint32_t h;
      if (vorn_ice_rtt_parse(buf, len, &k, &t, &h) < 0) continue;
      if (k == 'Q') {
        int64_t sample = vorn_ice_rtt_sample(t, h, arrival);
        if (sample < 0) continue;
        if (sample > INT32_MAX) sample = INT32_MAX;
        // Keeps the minimum, because queueing and scheduling delays can only lengthen a round
        // trip.
        if (p->best_ms < 0 || sample < p->best_ms) p->best_ms = int32_t(sample);
        p->samples++;
      } else if (k == 'P') {
        vorn_ice_ping_reply(p->agent, kMagic, t, arrival, now);
      }
    }
    // next_ping_ms starts at 0, so the first connected pump pings at once.
    if (p->pinger && now >= p->next_ping_ms) {
      char ping[48];
      int n = vorn_ice_rtt_format(ping, sizeof ping, 'P', now_ms(), 0);
      if (n > 0) vorn_ice_agent_send(p->agent, ping, size_t(n));
      p->next_ping_ms = now + kPingIntervalMs;
    }
  } else if (state == 5) {
    set_path(p, "failed");
  }
}

int vorn_ice_rtt_state(VornIceRtt* p) { return p ? vorn_ice_agent_state(p->agent) : 0; }
int vorn_ice_rtt_ms(VornIceRtt* p) { return p ? p->best_ms : -1; }
int vorn_ice_rtt_samples(VornIceRtt* p) { return p ? p->samples : 0; }

void vorn_ice_rtt_selected_path(VornIceRtt* p, char* out, size_t size) {
  if (!out || !size) return;
  // A null probe reads as "none", which sets it apart from an open one still "pending".
  const char* text = !p ? "none" : (p->path[0] ? p->path : "pending");
  snprintf(out, size, "%s", text);
}
