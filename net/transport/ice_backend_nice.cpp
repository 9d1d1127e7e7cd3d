// ICE engine over libnice. Every agent runs on one GMainContext served by one
// network thread, started with the first agent.
// Agents are torn down on that thread, so no callback can run into a freed agent.
//
// Choices made for netplay between our own peers:
// - IPv4 only, UDP only: TCP candidates and UPnP (on by default in libnice, and UPnP
//   multicasts on the LAN) are switched off.
// - Consent freshness on: a connected pair whose peer stops answering fails.
// - Trickle mode: candidates are signalled one by one, and the peer's "gathering done"
//   is what lets a component give up and fail.
// - The description is our own short text: credentials plus the candidate lines known
//   when it is read, not libnice's full SDP, so it fits one signal.
// - STUN and TURN host names are resolved here (libnice takes addresses only).
// - The selected pair is copied out on the network thread each time libnice
//   selects one, so reading it never waits for that thread.
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include <nice/agent.h>
#include <nice/interfaces.h>

#include "net/transport/ice_backend.h"

namespace {

// Longest description handed out: one signal's text.
constexpr size_t kDescriptionCap = 2048;

// The network thread lives from the first agent to the end of the process, like the
// single shared thread of the netplay library: agents closing in the background (TURN
// allocations being released) need it after their owner is gone.
struct NetThread {
  std::mutex lock;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GThread* thread = nullptr;
};
NetThread s_net;

gpointer net_thread_main(gpointer data) {
  GMainLoop* loop = static_cast<GMainLoop*>(data);
  GMainContext* ctx = g_main_loop_get_context(loop);
  g_main_context_push_thread_default(ctx);
  g_main_loop_run(loop);
  g_main_context_pop_thread_default(ctx);
  return nullptr;
}

GMainContext* net_context() {
  std::lock_guard<std::mutex> g(s_net.lock);
  if (!s_net.context) {
    s_net.context = g_main_context_new();
    s_net.loop = g_main_loop_new(s_net.context, FALSE);
    s_net.thread = g_thread_new("vorn-ice-net", net_thread_main, s_net.loop);
  }
  return s_net.context;
}

// Runs fn(data) on the network thread and waits for it to finish.
struct NetCall {
  void (*fn)(void*);
  void* data;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

gboolean net_call_trampoline(gpointer p) {
  NetCall* c = static_cast<NetCall*>(p);
  c->fn(c->data);
  {
    std::lock_guard<std::mutex> g(c->m);
    c->done = true;
  }
  c->cv.notify_all();
  return G_SOURCE_REMOVE;
}

void run_on_net_thread(GMainContext* ctx, void (*fn)(void*), void* data) {
  if (g_main_context_is_owner(ctx)) {
    fn(data);
    return;
  }
  NetCall c;
  c.fn = fn;
  c.data = data;
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_HIGH);
  g_source_set_callback(src, net_call_trampoline, &c, nullptr);
  g_source_attach(src, ctx);
  g_source_unref(src);
  std::unique_lock<std::mutex> lk(c.m);
  c.cv.wait(lk, [&] { return c.done; });
}

// Dotted IPv4 address of a host name or address; false when it has none.
bool resolve_ipv4(const char* host, char* out, size_t size) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
  bool ok = false;
  for (addrinfo* r = res; r && !ok; r = r->ai_next) {
    if (r->ai_family != AF_INET) continue;
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
    ok = inet_ntop(AF_INET, &sin->sin_addr, out, socklen_t(size)) != nullptr;
  }
  freeaddrinfo(res);
  return ok;
}

void copy_cut(char* dst, size_t cap, const char* src) {
  if (!cap) return;
  size_t n = src ? strlen(src) : 0;
  if (n > cap - 1) n = cap - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// The selected pair as text, in both forms the callers ask for.
struct SelectedPair {
  bool valid = false;
  char local_line[512] = {0};
  char remote_line[512] = {0};
  char local_address[128] = {0};
  char remote_address[128] = {0};
};

// The engine agent behind the opaque VornIceBackendAgent handle.
struct NiceIceAgent {
  NiceAgent* agent;
  GMainContext* context;
  guint stream;
  VornIceBackendCallbacks cb;
  // Written on the network thread whenever libnice selects a pair, read by the
  // owner's thread: the game thread asks for the pair every frame (statistics,
  // the relay fallback) and must not wait for the network thread to answer.
  std::mutex pair_lock;
  SelectedPair pair;
};

NiceIceAgent* as_nice(VornIceBackendAgent* a) { return reinterpret_cast<NiceIceAgent*>(a); }
VornIceBackendAgent* as_handle(NiceIceAgent* a) { return reinterpret_cast<VornIceBackendAgent*>(a); }

void describe_candidate(NiceAgent* agent, NiceCandidate* c, bool address, char* out, size_t size) {
  if (address) {
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, ip);
    snprintf(out, size, "%s:%u", ip, nice_address_get_port(&c->addr));
    return;
  }
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent, c);
  copy_cut(out, size, sdp ? sdp : "");
  g_free(sdp);
}

void describe_pair(NiceAgent* agent, NiceCandidate* l, NiceCandidate* r, SelectedPair* out) {
  describe_candidate(agent, l, false, out->local_line, sizeof out->local_line);
  describe_candidate(agent, r, false, out->remote_line, sizeof out->remote_line);
  describe_candidate(agent, l, true, out->local_address, sizeof out->local_address);
  describe_candidate(agent, r, true, out->remote_address, sizeof out->remote_address);
  out->valid = true;
}

void store_pair(NiceIceAgent* b, const SelectedPair& pair) {
  std::lock_guard<std::mutex> g(b->pair_lock);
  b->pair = pair;
}

// On the network thread, as libnice changes the pair.
void on_selected_pair(NiceAgent* agent, guint, guint component, NiceCandidate* l, NiceCandidate* r, gpointer user) {
  NiceIceAgent* b = static_cast<NiceIceAgent*>(user);
  if (component != 1 || !l || !r) return;
  SelectedPair pair;
  describe_pair(agent, l, r, &pair);
  store_pair(b, pair);
}

void on_state(NiceAgent*, guint, guint component, guint state, gpointer user) {
  NiceIceAgent* b = static_cast<NiceIceAgent*>(user);
  if (component != 1 || !b->cb.state_changed) return;
  b->cb.state_changed(int(state), b->cb.user);
}

void on_candidate(NiceAgent* agent, NiceCandidate* cand, gpointer user) {
  NiceIceAgent* b = static_cast<NiceIceAgent*>(user);
  if (!cand || cand->component_id != 1 || !b->cb.candidate) return;
  if (cand->addr.s.addr.sa_family != AF_INET) return;
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent, cand);
  if (sdp) b->cb.candidate(sdp, b->cb.user);
  g_free(sdp);
}

void on_gathering_done(NiceAgent*, guint, gpointer user) {
  NiceIceAgent* b = static_cast<NiceIceAgent*>(user);
  if (b->cb.gathering_done) b->cb.gathering_done(b->cb.user);
}

void on_recv(NiceAgent*, guint, guint component, guint len, gchar* buf, gpointer user) {
  NiceIceAgent* b = static_cast<NiceIceAgent*>(user);
  if (component != 1 || !b->cb.recv || !buf || !len) return;
  b->cb.recv(buf, len, b->cb.user);
}

void agent_closed(GObject* source, GAsyncResult* result, gpointer) {
  NiceAgent* agent = NICE_AGENT(source);
  g_task_propagate_boolean(G_TASK(result), nullptr);
  g_object_unref(agent);
}

// On the network thread: after this no callback reaches the wrapper; the agent then
// releases its TURN allocation in the background and frees itself.
void teardown_on_net(void* p) {
  NiceIceAgent* b = static_cast<NiceIceAgent*>(p);
  nice_agent_attach_recv(b->agent, b->stream, 1, b->context, nullptr, nullptr);
  g_signal_handlers_disconnect_by_data(b->agent, b);
  nice_agent_close_async(b->agent, agent_closed, nullptr);
  b->agent = nullptr;
}

void nice_destroy(VornIceBackendAgent* handle) {
  NiceIceAgent* b = as_nice(handle);
  if (!b) return;
  if (b->agent) run_on_net_thread(b->context, teardown_on_net, b);
  delete b;
}

bool add_local_ipv4(NiceAgent* agent, const char* ip) {
  NiceAddress addr;
  nice_address_init(&addr);
  if (!nice_address_set_from_string(&addr, ip) || !nice_address_ip_version(&addr)) return false;
  if (nice_address_ip_version(&addr) != 4) return false;
  return nice_agent_add_local_address(agent, &addr);
}

VornIceBackendAgent* nice_create(const VornIceBackendConfig* c) {
  if (!c) return nullptr;
  char stun_ip[64] = {0}, turn_ip[64] = {0};
  if (c->stun_host && c->stun_host[0] && !resolve_ipv4(c->stun_host, stun_ip, sizeof stun_ip)) {
    fprintf(stderr, "vorn_ice: cannot resolve STUN host %s\n", c->stun_host);
    stun_ip[0] = 0;
  }
  bool turn = c->turn_host && c->turn_host[0] && c->turn_user && c->turn_pass;
  if (turn && !resolve_ipv4(c->turn_host, turn_ip, sizeof turn_ip)) {
    fprintf(stderr, "vorn_ice: cannot resolve TURN host %s\n", c->turn_host);
    turn = false;
  }

  NiceIceAgent* b = new NiceIceAgent();
  b->cb = c->callbacks;
  b->context = net_context();
  // Consent freshness keeps checking a connected pair, so a peer that vanished
  // shows as failed instead of a pair that stays "completed" for ever.
  b->agent = nice_agent_new_full(b->context, NICE_COMPATIBILITY_RFC5245,
                                 NiceAgentOption(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
  if (!b->agent) {
    delete b;
    return nullptr;
  }
  g_object_set(b->agent, "upnp", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "controlling-mode",
               c->controlling ? TRUE : FALSE, "force-relay", (c->relay_only && turn) ? TRUE : FALSE, nullptr);
  if (stun_ip[0]) g_object_set(b->agent, "stun-server", stun_ip, "stun-server-port", guint(c->stun_port), nullptr);

  bool any_local = false;
  if (c->bind_address && c->bind_address[0] && strcmp(c->bind_address, "0.0.0.0") != 0) {
    any_local = add_local_ipv4(b->agent, c->bind_address);
    if (!any_local) fprintf(stderr, "vorn_ice: bind address %s is not a local IPv4 address\n", c->bind_address);
  } else {
    GList* ips = nice_interfaces_get_local_ips(FALSE);
    for (GList* i = ips; i; i = i->next) {
      const char* ip = static_cast<const char*>(i->data);
      if (ip && !strchr(ip, ':') && add_local_ipv4(b->agent, ip)) any_local = true;
    }
    g_list_free_full(ips, g_free);
    if (!any_local) any_local = add_local_ipv4(b->agent, "127.0.0.1");
  }
  b->stream = any_local ? nice_agent_add_stream(b->agent, 1) : 0;
  if (!b->stream) {
    g_object_unref(b->agent);  // nothing connected or gathered: nothing can call back yet
    delete b;
    return nullptr;
  }
  if (c->local_port_begin)
    nice_agent_set_port_range(b->agent, b->stream, 1, c->local_port_begin,
                              c->local_port_end ? c->local_port_end : c->local_port_begin);
  if (turn)
    nice_agent_set_relay_info(b->agent, b->stream, 1, turn_ip, c->turn_port, c->turn_user, c->turn_pass,
                              NICE_RELAY_TYPE_TURN_UDP);
  g_signal_connect(b->agent, "component-state-changed", G_CALLBACK(on_state), b);
  g_signal_connect(b->agent, "new-candidate-full", G_CALLBACK(on_candidate), b);
  g_signal_connect(b->agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), b);
  g_signal_connect(b->agent, "new-selected-pair-full", G_CALLBACK(on_selected_pair), b);
  nice_agent_attach_recv(b->agent, b->stream, 1, b->context, on_recv, b);
  return as_handle(b);
}

int nice_gather(VornIceBackendAgent* handle) {
  NiceIceAgent* b = as_nice(handle);
  return b && nice_agent_gather_candidates(b->agent, b->stream) ? 0 : -1;
}

// Appends a line and LF when the whole line fits below cap; false otherwise.
bool append_line(char* out, size_t cap, size_t* len, const char* a, const char* b = "") {
  size_t na = strlen(a), nb = strlen(b);
  if (*len + na + nb + 1 >= cap) return false;
  memcpy(out + *len, a, na);
  memcpy(out + *len + na, b, nb);
  *len += na + nb;
  out[(*len)++] = '\n';
  out[*len] = 0;
  return true;
}

int nice_get_local_description(VornIceBackendAgent* handle, char* out, size_t size) {
  NiceIceAgent* b = as_nice(handle);
  if (!b || !out || !size) return -1;
  out[0] = 0;
  size_t cap = size < kDescriptionCap ? size : kDescriptionCap;
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(b->agent, b->stream, &ufrag, &pwd)) return -1;
  size_t len = 0;
  bool ok = append_line(out, cap, &len, "a=ice-ufrag:", ufrag) && append_line(out, cap, &len, "a=ice-pwd:", pwd);
  g_free(ufrag);
  g_free(pwd);
  if (!ok) {
    out[0] = 0;
    return -1;
  }
  // Candidates that do not fit still reach the peer by trickle.
  GSList* cands = nice_agent_get_local_candidates(b->agent, b->stream, 1);
  for (GSList* i = cands; i; i = i->next) {
    NiceCandidate* cand = static_cast<NiceCandidate*>(i->data);
    if (cand->addr.s.addr.sa_family != AF_INET) continue;
    gchar* line = nice_agent_generate_local_candidate_sdp(b->agent, cand);
    if (line) append_line(out, cap, &len, line);
    g_free(line);
  }
  g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return 0;
}

// Parses one candidate line (with or without "a="); null when libnice refuses it.
NiceCandidate* parse_candidate(NiceIceAgent* b, const char* line, size_t n) {
  char buf[1024];
  size_t off = 0;
  if (n < 2 || memcmp(line, "a=", 2) != 0) {
    memcpy(buf, "a=", 2);
    off = 2;
  }
  if (n + off >= sizeof buf) return nullptr;
  memcpy(buf + off, line, n);
  buf[off + n] = 0;
  NiceCandidate* cand = nice_agent_parse_remote_candidate_sdp(b->agent, b->stream, buf);
  // IPv4 over UDP only, like our own candidates.
  if (cand && (cand->addr.s.addr.sa_family != AF_INET || cand->transport != NICE_CANDIDATE_TRANSPORT_UDP)) {
    nice_candidate_free(cand);
    return nullptr;
  }
  return cand;
}

int add_candidates(NiceIceAgent* b, GSList* list) {
  if (!list) return 0;
  int rc = nice_agent_set_remote_candidates(b->agent, b->stream, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return rc;
}

int nice_set_remote_description(VornIceBackendAgent* handle, const char* sdp) {
  NiceIceAgent* b = as_nice(handle);
  if (!b || !sdp) return -1;
  char ufrag[257] = {0}, pwd[257] = {0};
  GSList* cands = nullptr;
  const char* p = sdp;
  while (*p) {
    const char* end = p;
    while (*end && *end != '\n' && *end != '\r') ++end;
    size_t n = size_t(end - p);
    const char* line = p;
    while (n && (*line == ' ' || *line == '\t')) {
      ++line;
      --n;
    }
    auto take = [&](const char* key, char* dst, size_t cap) {
      size_t k = strlen(key);
      if (n <= k || memcmp(line, key, k) != 0) return false;
      size_t m = n - k < cap - 1 ? n - k : cap - 1;
      memcpy(dst, line + k, m);
      dst[m] = 0;
      return true;
    };
    if (!take("a=ice-ufrag:", ufrag, sizeof ufrag) && !take("a=ice-pwd:", pwd, sizeof pwd)) {
      if ((n > 12 && memcmp(line, "a=candidate:", 12) == 0) || (n > 10 && memcmp(line, "candidate:", 10) == 0)) {
        NiceCandidate* cand = parse_candidate(b, line, n);
        if (cand) cands = g_slist_append(cands, cand);
      }
    }
    p = *end ? end + 1 : end;
  }
  if (!ufrag[0] || !pwd[0] || !nice_agent_set_remote_credentials(b->agent, b->stream, ufrag, pwd)) {
    g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    return -1;
  }
  add_candidates(b, cands);
  return 0;
}

int nice_add_remote_candidate(VornIceBackendAgent* handle, const char* line) {
  NiceIceAgent* b = as_nice(handle);
  if (!b || !line) return -1;
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  NiceCandidate* cand = parse_candidate(b, line, n);
  if (!cand) return -1;
  return add_candidates(b, g_slist_append(nullptr, cand)) >= 0 ? 0 : -1;
}

int nice_set_remote_gathering_done(VornIceBackendAgent* handle) {
  NiceIceAgent* b = as_nice(handle);
  return b && nice_agent_peer_candidate_gathering_done(b->agent, b->stream) ? 0 : -1;
}

int nice_send(VornIceBackendAgent* handle, const char* data, size_t size) {
  NiceIceAgent* b = as_nice(handle);
  if (!b || !data || size > 65535) return -1;
  gint n = nice_agent_send(b->agent, b->stream, 1, guint(size), data);
  return n < 0 ? -1 : int(n);
}

// The selected pair, without waiting on the network thread: the copy kept
// from libnice's last selection. On the network thread itself (inside a
// callback, where libnice's state is current) libnice is asked directly, and
// the copy is brought up to date on the way.
int query_selected(VornIceBackendAgent* handle, bool addresses, char* local, size_t local_size, char* remote,
                   size_t remote_size) {
  NiceIceAgent* b = as_nice(handle);
  if (!b || !b->agent) return -1;
  SelectedPair pair;
  if (g_main_context_is_owner(b->context)) {
    NiceCandidate* l = nullptr;
    NiceCandidate* r = nullptr;
    if (nice_agent_get_selected_pair(b->agent, b->stream, 1, &l, &r) && l && r) {
      describe_pair(b->agent, l, r, &pair);
      store_pair(b, pair);
    }
  } else {
    std::lock_guard<std::mutex> g(b->pair_lock);
    pair = b->pair;
  }
  if (!pair.valid) return -1;
  if (local && local_size) copy_cut(local, local_size, addresses ? pair.local_address : pair.local_line);
  if (remote && remote_size) copy_cut(remote, remote_size, addresses ? pair.remote_address : pair.remote_line);
  return 0;
}

int nice_get_selected_candidates(VornIceBackendAgent* handle, char* local, size_t local_size, char* remote,
                                 size_t remote_size) {
  return query_selected(handle, false, local, local_size, remote, remote_size);
}

int nice_get_selected_addresses(VornIceBackendAgent* handle, char* local, size_t local_size, char* remote,
                                size_t remote_size) {
  return query_selected(handle, true, local, local_size, remote, remote_size);
}

const VornIceBackend kNiceBackend = {
    "libnice",
    nice_create,
    nice_destroy,
    nice_gather,
    nice_get_local_description,
    nice_set_remote_description,
    nice_add_remote_candidate,
    nice_set_remote_gathering_done,
    nice_send,
    nice_get_selected_candidates,
    nice_get_selected_addresses,
};

}  // namespace

const VornIceBackend* vorn_ice_backend_nice(void) { return &kNiceBackend; }
