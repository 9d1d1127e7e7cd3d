// The netplay diagnostics log: switched by SNES_NET_DIAG, rows at the rate
// SNES_NET_DIAG_HZ asks, an ICE match described only once its connection
// settled (over the scripted ICE engine), texts escaped, and every line read
// back by Python's json module with its keys in order.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/game/np_sync.h"
#include "net/transport/ice_agent.h"
#include "tests/net/game/np_test_match.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/support/test_support.h"

namespace {

using nptest::EnvGuard;
using nptest::GlueMatch;

// Milliseconds, moved only by the tests, so the time of each row is known exactly. It is a global
// because test_clock is a plain function with no object to read it from.
uint64_t s_now = 0;
uint64_t test_clock() { return s_now; }

// The path is relative, so it depends on the current directory. The fixture moves into a temporary
// directory before a log is opened, and log_exists, remove and the reader all rely on that.
const char* const kLog = "saves/netplay/net_diag.jsonl";

// Reads the log back with Python: one line per object, "ok" when every line
// parses and has the keys of its kind in order, then each object's values
// for the keys asked, one object a line ("key=value" separated by tabs).
const char* const kReader = R"PY(
import json, sys
summary = ["type", "t_ms", "match", "lobby_server", "lobby_id", "is_host", "slot", "session_id", "input_delay",
           "force_input_relay", "transport", "bind", "peer", "turn_configured", "stun_host", "stun_port",
           "turn_host", "turn_port", "ice_state", "ice_path", "ice_nat", "ice_local", "ice_remote"]
row = ["t_ms", "slot", "transport", "ice_state", "ice_path", "ice_nat", "turn", "ice_local", "ice_remote",
       "running", "sim_tick", "frames_finished", "delay", "stall", "stall_ms", "stall_max_ms", "stall_streaks",
       "consec_stalls", "admit_ok", "remote_lead", "remote_wire", "peer_rx_age_ms", "peer_gone", "desync",
       "desync_tick", "state_busy", "state_op", "pkts_rx", "input_sends"]
keys = sys.argv[2].split(",")
out = []
with open(sys.argv[1], "rb") as f:
    data = f.read()
lines = data.split(b"\n")
assert lines[-1] == b"", "the file ends with a newline"
for i, line in enumerate(lines[:-1]):
    obj = json.loads(line.decode("utf-8"))
    want = summary if i == 0 else row
    assert list(obj.keys()) == want, (i, list(obj.keys()))
    out.append("\t".join("%s=%s" % (k, obj[k]) for k in keys if k in obj))
print("ok")
print("\n".join(out))
)PY";

struct LogRead {
  bool ok = false;
  std::vector<std::string> objects;  // "key=value\tkey=value" per line
};

// Runs the script over the log and cuts its output into one string per log line. A key that an
// object lacks is left out: asking for "type" gives "type=summary" for the first line and nothing
// for a row. On failure the result has no objects, so tests that index it assert the size first.
LogRead read_log(const std::string& keys) {
  vtest::TempDir tmp;
  const std::string script = tmp.file("read.py");
  EXPECT_TRUE(vtest::write_file(script, kReader, strlen(kReader)));
  std::string out;
  // Standard error joins the output, so a Python traceback or failed assertion shows up in the
  // failure message below. The keys are passed unquoted and must stay plain names joined by
  // commas.
  const int rc = vtest::run_command("/usr/bin/python3 " + vtest::shell_quote(script) + " " + kLog + " " + keys +
                                        " 2>&1",
                                    &out);
  LogRead r;
  if (rc != 0 || out.rfind("ok\n", 0) != 0) {
    ADD_FAILURE() << out;
    return r;
  }
  r.ok = true;
  // Skips the "ok\n" just checked. Each pass takes the text up to the next newline; if the last
  // line has none, end is npos, substr takes the rest and the loop ends.
  size_t at = 3;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    r.objects.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return r;
}

bool log_exists() { return access(kLog, F_OK) == 0; }

class Diag : public ::testing::Test {
 protected:
  // The old directory is saved before the move because TearDown returns to it. The variables are
  // set before the reread that picks them up, so a test starts with logging on and the rate at its
  // default.
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    s_now = 50000;
    np_clock_override(test_clock);
    env_.unset("SNES_NET_DIAG_HZ");
    env_.set("SNES_NET_DIAG", "1");
    np_diag_reread_env_for_tests();
    snes_netplay_diag_reset();
  }
  // The reset comes first, while the test clock and the temporary directory are still in place.
  // The process has to leave that directory here, because dir_ is destroyed after TearDown
  // returns.
  void TearDown() override {
    snes_netplay_diag_reset();
    np_clock_override(nullptr);
    np_diag_reread_env_for_tests();
    ASSERT_EQ(chdir(cwd_), 0);
  }
  // A LAN match of two seats on a scripted wire, as a direct match starts one.
  void lan_match(GlueMatch& m) {
    m.open(2, 0);
    // The log tells matches apart by this number: ANewMatchStartsANewFile raises it to 2 and gets
    // a new file without a reset.
    g_np.match_count = 1;
    snprintf(g_np.match_kind, sizeof g_np.match_kind, "direct_ip");
    snprintf(g_np.bind_text, sizeof g_np.bind_text, "0.0.0.0:7777");
    snprintf(g_np.peer_text, sizeof g_np.peer_text, "127.0.0.1:7778");
    g_np.is_host = 1;
  }
  // Ticks every ms for the span; the rows' times.
  std::vector<long> rows_over(uint64_t span_ms) {
    // The last tick comes span_ms - 1 after the first. A span of 2001 at a 500 ms interval ticks
    // at offsets 0 to 2000 and gives rows at 0, 500, 1000, 1500 and 2000.
    for (uint64_t t = 0; t < span_ms; t++, s_now++) snes_netplay_diag_tick();
    snes_netplay_diag_reset();  // closes the file
    std::vector<long> times;
    // substr(5) drops "t_ms=" and stol stops at the tab before sim_tick, so
    // "t_ms=50500\tsim_tick=..." becomes 50500.
    for (const std::string& o : read_log("t_ms,sim_tick").objects) times.push_back(std::stol(o.substr(5)));
    if (!times.empty()) times.erase(times.begin());  // the summary
    return times;
  }

  vtest::TempDir dir_;
  char cwd_[4096];
  EnvGuard env_;
};

TEST_F(Diag, TheSwitch) {
  // Neither a plain number test nor a comparison with "0" would pass these cases: "yes" turns the
  // log on though it has no digits, and "00" leaves it off.
  struct Case {
    const char* value;
    bool writes;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", false}, {"1", true}, {"yes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    env_.set("SNES_NET_DIAG", c.value);
    np_diag_reread_env_for_tests();
    // The cases share one directory, so a log left by the case before would make log_exists true
    // here.
    remove(kLog);
    GlueMatch m;
    lan_match(m);
    testing::internal::CaptureStderr();
    snes_netplay_diag_tick();
    snes_netplay_diag_reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log_exists(), c.writes);
    if (c.writes) {
      EXPECT_NE(err.find("snes_netplay: diag writing saves/netplay/net_diag.jsonl (SNES_NET_DIAG_HZ interval 500ms)"),
                std::string::npos)
          << err;
      LogRead r = read_log("type,match,transport,ice_path,ice_nat");
      // A single tick writes two lines, the summary and the first row, without waiting for an
      // interval to pass.
      ASSERT_EQ(r.objects.size(), 2u);
      EXPECT_EQ(r.objects[0], "type=summary\tmatch=direct_ip\ttransport=lan\tice_path=lan\tice_nat=lan");
      EXPECT_EQ(r.objects[1], "transport=lan\tice_path=lan\tice_nat=lan");
    }
  }
  // Without a match nothing is written either.
  env_.set("SNES_NET_DIAG", "1");
  np_diag_reread_env_for_tests();
  remove(kLog);
  // The GlueMatch of the last case went out of scope with its loop body, so this tick has the
  // switch on but no match.
  snes_netplay_diag_tick();
  EXPECT_FALSE(log_exists());
}

TEST_F(Diag, RowsFollowTheRate) {
  // The expected intervals are 1000 / hz in whole milliseconds, with hz held between 1 and 30: 30
  // gives 33, 100 counts as 30, and 0 and -5 count as 1. Unset and empty both mean 500 ms.
  struct Case {
    const char* hz;
    long interval;
  } cases[] = {{nullptr, 500}, {"", 500}, {"100", 33}, {"30", 33}, {"10", 100}, {"0", 1000}, {"-5", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz ? c.hz : "(unset)");
    env_.set("SNES_NET_DIAG_HZ", c.hz);
    np_diag_reread_env_for_tests();
    GlueMatch m;
    lan_match(m);
    testing::internal::CaptureStderr();
    // Four intervals and one more tick make five rows. At 33 ms the span is 133 ticks, with rows
    // at offsets 0, 33, 66, 99 and 132. No case removes the old log, so the exact count also shows
    // that opening a log replaces it.
    const std::vector<long> times = rows_over((uint64_t)c.interval * 4 + 1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(times.size(), 5u);
    for (size_t i = 1; i < times.size(); i++) EXPECT_EQ(times[i] - times[i - 1], c.interval) << i;
  }
}

TEST_F(Diag, ANewMatchStartsANewFile) {
  GlueMatch m;
  lan_match(m);
  testing::internal::CaptureStderr();
  snes_netplay_diag_tick();
  // There is no reset between the two ticks, so the changed number alone must close the first
  // file. is_host changes too, to show whose summary is read back.
  g_np.match_count = 2;
  g_np.is_host = 0;
  s_now += 1;  // well inside the interval: a new match's file is written at once
  snes_netplay_diag_tick();
  snes_netplay_diag_reset();
  testing::internal::GetCapturedStderr();
  LogRead r = read_log("type,is_host");
  // One summary and one row: nothing of the first match is left in the file.
  ASSERT_EQ(r.objects.size(), 2u);
  EXPECT_EQ(r.objects[0], "type=summary\tis_host=0");
}

TEST_F(Diag, TextsAreEscapedAndCutWhole) {
  GlueMatch m;
  lan_match(m);
  snprintf(g_np.lobby_url, sizeof g_np.lobby_url, "ws://lobby.example/\"x\\y\tz\x01");
  // 39 escaped quotes fill 78 of the field's 80 bytes; the two-byte character
  // after them would end in the NUL's place, so it goes whole.
  snprintf(g_np.lobby_id, sizeof g_np.lobby_id, "%s\xC3\xA9", std::string(39, '"').c_str());
  // A text cut inside a character before it reached the log, and a stray byte.
  snprintf(g_np.peer_text, sizeof g_np.peer_text, "p\xC3\xA9q\x80r\xC3");
  testing::internal::CaptureStderr();
  snes_netplay_diag_tick();
  snes_netplay_diag_reset();
  testing::internal::GetCapturedStderr();
  LogRead r = read_log("lobby_server,lobby_id,peer");
  ASSERT_EQ(r.objects.size(), 2u);
  // The quote and backslash survive the round trip through JSON, while the tab and the 0x01 byte
  // are dropped. In peer the whole two-byte character stays, and the lone 0x80 and the cut 0xC3 at
  // the end are left out.
  EXPECT_EQ(r.objects[0], "lobby_server=ws://lobby.example/\"x\\yz\tlobby_id=" + std::string(39, '"') +
                              "\tpeer=p\xC3\xA9qr");
}

// ---- An ICE match over the scripted engine ----

class DiagIce : public Diag {
 protected:
  // The fake engine has to be the default before start() runs, since the session is started
  // without naming a backend.
  void SetUp() override {
    Diag::SetUp();
    vorn_ice_fake_reset();
    vorn_ice_backend_set_default(vorn_ice_backend_fake());
  }
  // The session goes first, while the engine it was started on is still installed. g_np is cleared
  // next, so the reset in Diag::TearDown finds no pointer to the destroyed session.
  void TearDown() override {
    if (session_) vorn_session_destroy(session_);
    memset(&g_np, 0, sizeof g_np);
    vorn_ice_backend_set_default(nullptr);
    vorn_ice_fake_reset();
    Diag::TearDown();
  }
  VornIceFake* start() {
    session_ = nptest::plain_session(2, 0, 9);
    VornIceConfig ice;
    memset(&ice, 0, sizeof ice);
    ice.bind_address = "127.0.0.1";
    ice.gather_at_start = 1;
    EXPECT_EQ(vorn_session_start_ice(session_, &ice), 0);
    // Also wipes the pointer to the session that the previous case destroyed.
    memset(&g_np, 0, sizeof g_np);
    g_np.session = session_;
    g_np.active = 1;
    g_np.slot_count = 2;
    g_np.ice = 1;
    g_np.match_count = 1;
    snprintf(g_np.match_kind, sizeof g_np.match_kind, "hosted_lobby");
    // The agent made by this start has the highest index, even when earlier cases in the same test
    // made agents too.
    return vorn_ice_fake_agent(vorn_ice_fake_count() - 1);
  }
  // Owned by the fixture. A test that destroys it early must set it to null, or TearDown would
  // destroy it a second time.
  VornSession* session_ = nullptr;
};

TEST_F(DiagIce, NothingIsWrittenWhileTheAgentGathers) {
  struct Case {
    int settle_state;
    const char* path;
  } cases[] = {{VORN_ICE_CONNECTED, "unknown"}, {VORN_ICE_FAILED, "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settle_state);
    remove(kLog);
    VornIceFake* agent = start();
    ASSERT_NE(agent, nullptr);
    testing::internal::CaptureStderr();
    for (int state : {VORN_ICE_GATHERING, VORN_ICE_CONNECTING}) {
      vorn_ice_fake_set_state(agent, state);
      // The ticks are 600 ms apart, longer than the default 500 ms interval, so it is the agent's
      // state and not the rate that keeps the log from being written.
      for (int i = 0; i < 3; i++, s_now += 600) snes_netplay_diag_tick();
      EXPECT_FALSE(log_exists()) << state;
    }
    vorn_ice_fake_set_selected(agent, "", "");  // no pair to name the path
    vorn_ice_fake_set_state(agent, c.settle_state);
    snes_netplay_diag_tick();
    snes_netplay_diag_reset();
    testing::internal::GetCapturedStderr();
    LogRead r = read_log("type,transport,ice_state,ice_path");
    ASSERT_EQ(r.objects.size(), 2u);
    // The summary carries the settled state because it was held back until then. With no selected
    // pair, a connected agent's path is "unknown", while a failed one reads "failed".
    EXPECT_EQ(r.objects[0], std::string("type=summary\ttransport=ice\tice_state=") +
                                vorn_ice_state_name(c.settle_state) + "\tice_path=" + c.path);
    // g_np still points at this session until start() or TearDown clears it, so nothing may tick
    // in between.
    vorn_session_destroy(session_);
    session_ = nullptr;
  }
}

TEST_F(DiagIce, ThePathNamesTheNatClass) {
  struct Case {
    const char* type;
    const char* nat;
    int turn;
  } cases[] = {{"host", "host", 0}, {"srflx", "stun", 0}, {"prflx", "stun", 0}, {"relay", "turn", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    remove(kLog);
    VornIceFake* agent = start();
    ASSERT_NE(agent, nullptr);
    const std::string local = std::string("a=candidate:1 1 UDP 100 10.0.0.1 5000 typ ") + c.type;
    const std::string remote = std::string("a=candidate:1 1 UDP 100 192.0.2.7 6000 typ ") + c.type;
    vorn_ice_fake_set_selected(agent, local.c_str(), remote.c_str());
    vorn_ice_fake_set_state(agent, VORN_ICE_COMPLETED);
    testing::internal::CaptureStderr();
    snes_netplay_diag_tick();
    snes_netplay_diag_reset();
    testing::internal::GetCapturedStderr();
    LogRead r = read_log("ice_path,ice_nat,turn,ice_remote");
    ASSERT_EQ(r.objects.size(), 2u);
    // The summary has no "turn" key, so the reader leaves it out here; it appears only in the row
    // below.
    EXPECT_EQ(r.objects[0], std::string("ice_path=") + c.type + "\tice_nat=" + c.nat + "\tice_remote=192.0.2.7:6000");
    EXPECT_EQ(r.objects[1], std::string("ice_path=") + c.type + "\tice_nat=" + c.nat + "\tturn=" +
                                std::to_string(c.turn) + "\tice_remote=192.0.2.7:6000");
    vorn_session_destroy(session_);
    session_ = nullptr;
  }
}

}  // namespace
