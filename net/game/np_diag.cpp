// The netplay diagnostics log: with SNES_NET_DIAG on, every match writes
// "saves/netplay/net_diag.jsonl", one summary object describing the match and
// its connection, then one row of the session's statistics per interval
// (SNES_NET_DIAG_HZ rows a second, 2 by default, at most 30). It is for players
// and developers who need to see why a connection stalls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_state.h"
#include "net/transport/ice_agent.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace {

constexpr const char* kDiagFolder = "saves/netplay";
constexpr const char* kDiagPath = "saves/netplay/net_diag.jsonl";
constexpr int kDefaultHz = 2;
constexpr int kMaxHz = 30;

int s_enabled = -1;             // -1 until SNES_NET_DIAG was read
uint32_t s_interval_ms = 0;     // 0 until computed
FILE* g_diag_file = nullptr;
uint32_t g_diag_file_session = 0;  // the match_count the open file belongs to
uint8_t g_diag_summary_written = 0;
uint32_t g_diag_last_write_ms = 0;  // 0 = never

bool switched_on(const char* v) { return v && *v && v[0] != '0'; }

bool diag_enabled() {
  if (s_enabled < 0) s_enabled = switched_on(getenv("SNES_NET_DIAG")) ? 1 : 0;
  return s_enabled == 1;
}

uint32_t diag_interval_ms() {
  if (s_interval_ms == 0) {
    int hz = kDefaultHz;
    const char* v = getenv("SNES_NET_DIAG_HZ");
    if (v && *v) {
      const long n = strtol(v, nullptr, 10);
      hz = n < 1 ? 1 : n > kMaxHz ? kMaxHz : (int)n;
    }
    s_interval_ms = 1000u / (uint32_t)hz;
  }
  return s_interval_ms;
}

// A text as a JSON string body: a backslash before '"' and '\', characters
// below 0x20 dropped, cut to fit the buffer with its NUL, never inside an
// escape pair or a character. Bytes that are no UTF-8 are dropped too, so
// every line parses.
template <size_t N>
const char* escaped(char (&out)[N], const char* text) {
  size_t o = 0;
  const unsigned char* p = (const unsigned char*)(text ? text : "");
  while (*p) {
    const size_t n = plat_utf8_decode(p, strnlen((const char*)p, 4), nullptr);
    if (n == 0 || *p < 0x20) {
      p++;
      continue;
    }
    const bool escape = *p == '"' || *p == '\\';
    if (o + n + (escape ? 1 : 0) >= N) break;
    if (escape) out[o++] = '\\';
    memcpy(out + o, p, n);
    o += n;
    p += n;
  }
  out[o] = 0;
  return out;
}

bool ice_match() { return g_np.ice != 0; }

const char* ice_path(const VornSessionStats& st) {
  if (!ice_match()) return "lan";
  if (st.ice_state == 5) return "failed";
  if (st.path_kind[0]) return st.path_kind;
  if (st.ice_state == 3 || st.ice_state == 4) return "unknown";
  return "pending";
}

const char* np_diag_ice_nat(const char* path) {
  if (!ice_match()) return "lan";
  if (!path[0] || strcmp(path, "pending") == 0) return "pending";
  if (strcmp(path, "failed") == 0) return "failed";
  if (strcmp(path, "relay") == 0) return "turn";
  if (strcmp(path, "srflx") == 0 || strcmp(path, "prflx") == 0) return "stun";
  if (strcmp(path, "host") == 0) return "host";
  return "unknown";
}

// An ICE match is described once its connection settled: connected,
// completed or failed, or a path of its own already known.
bool settled(const VornSessionStats& st) {
  if (st.ice_state == 3 || st.ice_state == 4 || st.ice_state == 5) return true;
  return st.path_kind[0] && strcmp(st.path_kind, "pending") != 0 && strcmp(st.path_kind, "unknown") != 0;
}

unsigned long long age_of(int64_t ms) { return ms > 0 ? (unsigned long long)ms : 0ull; }

void close_file() {
  if (g_diag_file) fclose(g_diag_file);
  g_diag_file = nullptr;
}

bool open_file() {
  if (g_diag_file && g_diag_file_session != g_np.match_count) close_file();
  if (g_diag_file) return true;
  // The folder is made before every try: a match may run in a folder that was
  // not there when the last one started.
  plat_mkdirs(kDiagFolder);
  g_diag_file = fopen(kDiagPath, "w");
  if (!g_diag_file) return false;
  setvbuf(g_diag_file, nullptr, _IOLBF, 4096);
  g_diag_file_session = g_np.match_count;
  g_diag_summary_written = 0;
  fprintf(stderr, "snes_netplay: diag writing %s (SNES_NET_DIAG_HZ interval %ums)\n", kDiagPath, diag_interval_ms());
  return true;
}

void write_summary(const VornSessionStats& st, uint32_t now) {
  char url[280], id[80], bind[80], peer[80], stun[140], turn[140], local[120], remote[120];
  const char* path = ice_path(st);
  fprintf(g_diag_file,
          "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
          "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
          "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
          "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
          "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
          now, g_np.match_kind[0] ? g_np.match_kind : "unknown", escaped(url, g_np.lobby_url),
          escaped(id, g_np.lobby_id), g_np.is_host, g_np.local_slot, g_np.session_id, g_np.input_delay,
          g_np.force_input_relay, g_np.ice ? "ice" : "lan", escaped(bind, g_np.bind_text),
          escaped(peer, g_np.peer_text), g_np.turn_configured ? 1 : 0, escaped(stun, g_np.stun_host),
          (unsigned)g_np.stun_port, escaped(turn, g_np.turn_host), (unsigned)g_np.turn_port,
          vorn_ice_state_name((int)st.ice_state), path, np_diag_ice_nat(path), escaped(local, st.local_address),
          escaped(remote, st.remote_address));
  g_diag_summary_written = 1;
}

void write_row(const VornSessionStats& st, uint32_t now) {
  char local[120], remote[120];
  const char* path = ice_path(st);
  const char* stall = vorn_admit_stall_name(st.stall_code);
  fprintf(g_diag_file,
          "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
          "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
          "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
          "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
          "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,"
          "\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
          now, g_np.local_slot, snes_netplay_transport_name(), vorn_ice_state_name((int)st.ice_state), path,
          np_diag_ice_nat(path), strcmp(path, "relay") == 0 ? 1 : 0, escaped(local, st.local_address),
          escaped(remote, st.remote_address), st.running ? 1 : 0, st.sim_tick, g_np.frames_finished,
          (unsigned)st.input_delay, stall ? stall : "unknown", st.current_stall_ms, st.longest_stall_ms,
          st.stall_episodes, st.consecutive_stalls, st.admitted, st.remote_lead, st.highest_remote_tick,
          age_of(st.recv_age_ms), st.bye_received ? 1 : 0, st.desync_flag ? 1 : 0, st.desync_tick,
          st.transfer_active ? 1 : 0, (unsigned)st.transfer_op, st.datagrams_received, st.bundles_sent);
}

}  // namespace

extern "C" {

void snes_netplay_diag_tick(void) {
  if (!diag_enabled() || !g_np.active || !g_np.session) return;
  VornSessionStats st;
  memset(&st, 0, sizeof st);
  vorn_session_get_stats(g_np.session, &st);
  if (ice_match() && !(g_diag_file && g_diag_summary_written) && !settled(st)) return;

  const uint32_t now = np_ticks_ms();
  if (g_diag_last_write_ms != 0 && g_diag_file && g_diag_summary_written &&
      g_diag_file_session == g_np.match_count && now - g_diag_last_write_ms < diag_interval_ms())
    return;
  g_diag_last_write_ms = now ? now : 1;

  if (!open_file()) return;
  if (!g_diag_summary_written) write_summary(st, now);
  write_row(st, now);
}

void snes_netplay_diag_reset(void) {
  close_file();
  g_diag_summary_written = 0;
  g_diag_file_session = 0;
  g_diag_last_write_ms = 0;
}

void np_diag_reread_env_for_tests(void) {
  s_enabled = -1;
  s_interval_ms = 0;
}

}  // extern "C"
