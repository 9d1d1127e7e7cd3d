// Mod packages between a host and a guest in one process: each side is a
// transfer state whose lobby signals the test hands to the other. Over libnice
// on loopback with the mod runtime's export and install in temporary folders,
// over coturn with the link forced onto the relay at the 5 MiB cap, and on the
// scripted ICE engine with the test clock for the refusals, the header checks,
// the path wait and the time-outs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mods/archive_reader.h"
#include "mods/archive_writer.h"
#include "mods/mod_lifecycle.h"
#include "net/lobby/lobby_internal.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "tests/mods/mod_fixture.h"
#include "tests/net/transport/ice_turn_server.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

namespace fs = std::filesystem;

struct Msg {
  std::string to;
  int type, flag;
  std::string text;
};

// One member's transfer state and the signals its lobby connection would send.
struct Member {
  std::string id;
  LobbyModTransfer t;
  LobbyModXferSide side;
  std::vector<Msg> out;
  int ready = 0;

  Member(const char* player, bool force_relay = false) : id(player) {
    memset(&t, 0, sizeof t);
    t.progress = -1;
    side = {&t, send, ready_again, this, force_relay ? 1 : 0};
  }
  ~Member() { mod_xfer_reset_on(&side); }
  Member(const Member&) = delete;
  static int send(void* user, const char* to, int type, int flag, const char* text) {
    static_cast<Member*>(user)->out.push_back({to, type, flag, text});
    return 0;
  }
  static void ready_again(void* user) { static_cast<Member*>(user)->ready++; }
  int progress() const { return mod_xfer_progress_of(&t); }
};

VornMatchCaps plan_of(const char* id, const char* ver) {
  VornMatchCaps caps = {};
  caps.valid = 1;
  caps.mod_count = 1;
  snprintf(caps.mod_plan[0].id, sizeof caps.mod_plan[0].id, "%s", id);
  snprintf(caps.mod_plan[0].ver, sizeof caps.mod_plan[0].ver, "%s", ver);
  return caps;
}

// The server between members: signal 110 is the host's request handler, the
// rest go to the transfer.
void deliver(const std::vector<Member*>& all, const VornMatchCaps& plan) {
  for (Member* from : all) {
    std::vector<Msg> out;
    out.swap(from->out);
    for (const Msg& m : out)
      for (Member* to : all) {
        if (to->id != m.to) continue;
        if (m.type == 110) mod_xfer_on_request_on(&to->side, from->id.c_str(), m.text.c_str(), &plan);
        else mod_xfer_on_signal_on(&to->side, from->id.c_str(), m.type, m.flag, m.text.c_str());
      }
  }
}

std::string sha_hex(const void* data, size_t size) {
  uint8_t d[32];
  sha256_compute(data, size, d);
  char hex[65];
  digest_to_hex(d, 32, hex);
  return hex;
}

// Hooks over a package held in memory; installs are recorded, with the package
// the guest asked for. The install says it installed `installs_as` (empty: the
// package asked for), as a hook that does not check would.
struct StubPackage {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> installed;
  std::vector<std::string> wanted;
  std::string installs_as;
} g_stub;

int stub_export(const char*, const char*, void** blob, uint32_t* length, char* sha, char* error, void*) {
  if (g_stub.bytes.empty()) {
    snprintf(error, 192, "nothing to pack");
    return 0;
  }
  *blob = malloc(g_stub.bytes.size());
  memcpy(*blob, g_stub.bytes.data(), g_stub.bytes.size());
  *length = uint32_t(g_stub.bytes.size());
  snprintf(sha, 65, "%s", sha_hex(g_stub.bytes.data(), g_stub.bytes.size()).c_str());
  return 1;
}
void stub_free(void* blob) { free(blob); }
int stub_install(const void* blob, uint32_t length, const char* sha, const char* want_id, const char* want_ver,
                 char* id, char* ver, char* error, void*) {
  if (sha_hex(blob, length) != sha) {
    snprintf(error, 192, "the package does not match its SHA-256");
    return 0;
  }
  const uint8_t* p = static_cast<const uint8_t*>(blob);
  g_stub.installed.emplace_back(p, p + length);
  g_stub.wanted.push_back(std::string(want_id) + "@" + want_ver);
  snprintf(id, 96, "%s", g_stub.installs_as.empty() ? want_id : g_stub.installs_as.c_str());
  snprintf(ver, 32, "%s", want_ver);
  return 1;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// How long a transfer of megabytes over the real engine may take before the
// test gives up on it: a sanitized process on a loaded machine moves 5 MiB
// through the relay in well over 10 s. It is longer than the 45 s a transfer
// has to connect, so a link that never comes up ends in the transfer's own
// failure text rather than in this deadline.
constexpr int kTransferDeadlineMs = 4 * vtest::kEventDeadlineMs;

// Pumps both sides on the real clock until done() or the time is up.
bool run_real(Member& host, Member& guest, const VornMatchCaps& plan, const std::function<bool()>& done,
              int timeout_ms = kTransferDeadlineMs) {
  const uint64_t end = vorn_os_monotonic_ms() + uint64_t(timeout_ms);
  while (vorn_os_monotonic_ms() < end) {
    mod_xfer_pump_on(&host.side);
    mod_xfer_pump_on(&guest.side);
    deliver({&host, &guest}, plan);
    if (done()) return true;
    plat_sleep_us(300);
  }
  return false;
}

class ModTransferNice : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VORN_ICE_DEFAULT_BIND", "127.0.0.1", 1);
    vorn_lobby_disconnect();
  }
  void TearDown() override {
    unsetenv("VORN_ICE_DEFAULT_BIND");
    vorn_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    vorn_lobby_disconnect();
    Corvane::runtime() = Corvane::Runtime{};
  }
};

// The runtime's own export and install, each on its own folder.
struct Roots {
  fs::path host, guest;
};
int runtime_export(const char* id, const char* ver, void** blob, uint32_t* length, char* sha, char* error, void*) {
  uint8_t* b = nullptr;
  int32_t n = 0;
  const int r = snes_mod_runtime_export_package_c(id, ver, &b, &n, sha, 65, error, 192);
  *blob = b;
  *length = uint32_t(n);
  return r;
}
void runtime_free(void* blob) { snes_mod_runtime_free_blob_c(static_cast<uint8_t*>(blob)); }
int runtime_install(const void* blob, uint32_t length, const char* sha, const char* want_id, const char* want_ver,
                    char* id, char* ver, char* error, void* ctx) {
  // The guest's program has its own mods folder.
  const Roots* roots = static_cast<const Roots*>(ctx);
  if (!Corvane::mod_runtime_initialize(roots->guest, "kesh-jp", Corvane::modtest::kSha)) return 0;
  return snes_mod_runtime_install_blob_c(static_cast<const uint8_t*>(blob), length, sha, want_id, want_ver, id, 96,
                                         ver, 32, error, 192);
}

TEST_F(ModTransferNice, APackageOfTwoMebibytesIsCheckedInstalledAndReadyIsSaidAgain) {
  vtest::TempDir dir;
  Roots roots = {fs::path(dir.path()) / "host-mods", fs::path(dir.path()) / "guest-mods"};
  const fs::path pkg = Corvane::modtest::install_manifest(roots.host, "big.pack", "1.0.0",
                                                          Corvane::modtest::manifest("big.pack", "1.0.0"));
  const std::vector<uint8_t> data = random_bytes(2 * 1024 * 1024, 7);
  Corvane::modtest::write_text(pkg / "data/blob.bin", std::string(data.begin(), data.end()));
  ASSERT_TRUE(Corvane::mod_runtime_initialize(roots.host, "kesh-jp", Corvane::modtest::kSha));
  vorn_lobby_set_mod_transfer_hooks(runtime_export, runtime_free, runtime_install, &roots);
  const VornMatchCaps plan = plan_of("big.pack", "1.0.0");
  Member host("host"), guest("guest");

  // A header one byte longer than the package: nothing is installed.
  ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "big.pack", "1.0.0"), 0);
  deliver({&host, &guest}, plan);
  ASSERT_EQ(host.t.sender, 1) << host.t.failure;
  char* len = strstr(host.t.header, "\"len\":");
  ASSERT_NE(len, nullptr);
  std::string header = std::string(host.t.header, len) + "\"len\":" + std::to_string(host.t.out_len + 1) +
                       strchr(len, ',');
  snprintf(host.t.header, sizeof host.t.header, "%s", header.c_str());
  ASSERT_TRUE(run_real(host, guest, plan, [&] { return !guest.t.in_flight; }));
  EXPECT_STREQ(guest.t.failure, "the mod arrived a different size than the host said");
  EXPECT_FALSE(fs::exists(roots.guest / "packages" / "big.pack"));
  EXPECT_EQ(guest.ready, 0);
  ASSERT_TRUE(run_real(host, guest, plan, [&] { return !host.t.in_flight; }));

  ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "big.pack", "1.0.0"), 0);
  int highest = -1;
  ASSERT_TRUE(run_real(host, guest, plan, [&] {
    highest = std::max(highest, host.progress());
    return !guest.t.in_flight && !host.t.in_flight;
  }));
  EXPECT_STREQ(guest.t.failure, "");
  EXPECT_STREQ(host.t.failure, "");
  EXPECT_GE(highest, 50) << "the sender's progress follows the acknowledgements";
  EXPECT_EQ(guest.t.progress, 100);
  EXPECT_EQ(guest.progress(), -1);
  EXPECT_EQ(host.progress(), -1);
  EXPECT_EQ(guest.ready, 1);
  EXPECT_TRUE(fs::exists(roots.guest / "packages" / "big.pack" / "1.0.0" / "data" / "blob.bin"));
}

TEST_F(ModTransferNice, OverAForcedRelayTheCapIsExactlyFiveMebibytes) {
  icetest::TurnServer turn;
  ASSERT_EQ(turn.start(), "");
  VornLobbyTurnCredentials& c = g_lc.turn;
  c.valid = 1;
  snprintf(c.stun_host, sizeof c.stun_host, "127.0.0.1");
  c.stun_port = turn.port();
  snprintf(c.turn_host, sizeof c.turn_host, "127.0.0.1");
  c.turn_port = turn.port();
  snprintf(c.user, sizeof c.user, "%s", icetest::TurnServer::kUser);
  snprintf(c.credential, sizeof c.credential, "%s", icetest::TurnServer::kPass);
  c.lifetime_s = 3600;
  c.received_s = int64_t(vorn_os_wall_ms() / 1000);
  vorn_lobby_set_mod_transfer_hooks(stub_export, stub_free, stub_install, nullptr);
  const VornMatchCaps plan = plan_of("pkg", "1.0");
  g_stub = {};

  for (size_t size : {size_t(kLobbyModRelayCap), size_t(kLobbyModRelayCap) + 1}) {
    SCOPED_TRACE(size);
    g_stub.bytes = random_bytes(size, uint32_t(size));
    g_stub.installed.clear();
    Member host("host", true), guest("guest", true);
    testing::internal::CaptureStderr();
    ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
    const bool ended = run_real(host, guest, plan, [&] { return !guest.t.in_flight && !host.t.in_flight; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << log;
    // The link came up before the host chose: a refusal can follow its first
    // connected state, before the engine calls the link completed.
    EXPECT_TRUE(log.find("vorn_lobby: mod transfer link is connected\n") != std::string::npos ||
                log.find("vorn_lobby: mod transfer link is completed\n") != std::string::npos)
        << log;
    if (size == kLobbyModRelayCap) {
      EXPECT_STREQ(guest.t.failure, "") << log;
      ASSERT_EQ(g_stub.installed.size(), 1u);
      EXPECT_TRUE(g_stub.installed[0] == g_stub.bytes);
      EXPECT_NE(log.find("(5242880 bytes) over the relay path"), std::string::npos) << log;
    } else {
      char refusal[400];
      EXPECT_EQ(vorn_lobby_mod_relay_size_allows("relay", size, "pkg", refusal, sizeof refusal), 0);
      EXPECT_STREQ(guest.t.failure, refusal);
      EXPECT_NE(log.find(std::string("vorn_lobby: refusing to relay pkg@1.0 - ") + refusal), std::string::npos);
      EXPECT_TRUE(g_stub.installed.empty());
    }
  }
}

TEST(ModTransferText, TheRelayCapAndItsRefusal) {
  char out[400];
  EXPECT_EQ(vorn_lobby_mod_relay_size_allows(nullptr, 9999999, "x", out, sizeof out), 1);
  EXPECT_EQ(vorn_lobby_mod_relay_size_allows("host", 9999999, "x", out, sizeof out), 1);
  EXPECT_EQ(vorn_lobby_mod_relay_size_allows("relay", kLobbyModRelayCap, "x", out, sizeof out), 1);
  EXPECT_EQ(vorn_lobby_mod_relay_size_allows("relay", 6 * 1048576 + 104858, "", out, sizeof out), 0);
  EXPECT_STREQ(out,
               "that mod is 6.1 MB. This connection could not find a direct route between the two of you, so the "
               "file would have to go through the relay server, which is capped at 5 MB. Download the mod from its "
               "original source instead.");
}

// On the scripted engine: nothing leaves the process and the clock is the test's.
class ModTransferFake : public testing::Test {
 protected:
  void SetUp() override {
    vorn_lobby_disconnect();
    vorn_ice_fake_reset();
    previous_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
    vorn_os_test_clock_set(9000000);
    vorn_lobby_set_mod_transfer_hooks(stub_export, stub_free, stub_install, nullptr);
    g_stub = {};
    g_stub.bytes = random_bytes(5000, 3);
  }
  void TearDown() override {
    vorn_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    vorn_os_test_clock_release();
    vorn_ice_backend_set_default(previous_);
  }
  // Rounds of the scripted world: the clock moves, the engine steps, both pump.
  static bool run(const std::vector<Member*>& all, const std::function<bool()>& done, int rounds = 400,
                  uint64_t step_ms = 50, const VornMatchCaps& plan = plan_) {
    for (int i = 0; i < rounds; i++) {
      vorn_os_test_clock_advance(step_ms);
      vorn_ice_fake_step();
      for (Member* m : all) mod_xfer_pump_on(&m->side);
      deliver(all, plan);
      if (done()) return true;
    }
    return false;
  }
  static inline VornMatchCaps plan_ = plan_of("pkg", "1.0");
  const VornIceBackend* previous_ = nullptr;
};

TEST_F(ModTransferFake, OneTransferAtATimeOnEachSide) {
  Member host("host"), g1("g1"), g2("g2");
  ASSERT_EQ(mod_xfer_request_on(&g1.side, "host", "pkg", "1.0"), 0);
  EXPECT_EQ(mod_xfer_request_on(&g1.side, "host", "pkg", "1.0"), -2);
  EXPECT_EQ(mod_xfer_request_on(&g1.side, "host", "", "1.0"), -1);
  deliver({&host, &g1, &g2}, plan_);
  ASSERT_EQ(host.t.in_flight, 1);
  ASSERT_EQ(mod_xfer_request_on(&g2.side, "host", "pkg", "1.0"), 0);
  ASSERT_TRUE(run({&host, &g1, &g2}, [&] { return !g1.t.in_flight && !g2.t.in_flight; }));
  EXPECT_STREQ(g2.t.failure, "the host is already sending a mod; try again in a moment");
  EXPECT_EQ(g2.progress(), -2);
  EXPECT_STREQ(g1.t.failure, "");
  EXPECT_EQ(g_stub.installed.size(), 1u);
  // The scripted engine loses what a closed agent still had on the way, here
  // the last acknowledgement, so the host is let go by hand.
  mod_xfer_reset_on(&host.side);
  // A refusal from anyone but the transfer's peer ends nothing.
  ASSERT_EQ(mod_xfer_request_on(&g1.side, "host", "other", "1.0"), 0);
  mod_xfer_on_signal_on(&g1.side, "g2", 111, 0, "go away");
  EXPECT_EQ(g1.t.in_flight, 1);
  deliver({&host, &g1, &g2}, plan_);  // the request
  deliver({&host, &g1, &g2}, plan_);  // the host's answer
  EXPECT_STREQ(g1.t.failure, "that mod is not part of this lobby's plan");
}

TEST_F(ModTransferFake, AnUnknownPathSendsAfterTwoSecondsUncapped) {
  Member host("host"), guest("guest");
  ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
  deliver({&host, &guest}, plan_);
  ASSERT_EQ(vorn_ice_fake_count(), 2);
  vorn_ice_fake_set_selected(vorn_ice_fake_agent(1), "", "");
  ASSERT_TRUE(run({&host, &guest}, [&] { return host.t.connected_ms != 0; }));
  const uint64_t connected = host.t.connected_ms;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run({&host, &guest}, [&] { return host.t.queued != 0; }, 100));
  const uint64_t queued_at = vorn_os_monotonic_ms();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_GE(queued_at - connected, 2000u);
  EXPECT_LE(queued_at - connected, 2100u);
  EXPECT_NE(log.find("vorn_lobby: could not tell whether this link is relayed (path=\"unknown\") - sending pkg@1.0 "
                     "uncapped"),
            std::string::npos)
      << log;
  ASSERT_TRUE(run({&host, &guest}, [&] { return !guest.t.in_flight; }));
  EXPECT_EQ(g_stub.installed.size(), 1u);
}

TEST_F(ModTransferFake, HeadersTheGuestCannotTrust) {
  const std::string sha = sha_hex(g_stub.bytes.data(), g_stub.bytes.size());
  const std::string n = std::to_string(g_stub.bytes.size());
  struct Case {
    std::string header;  // empty: a first blob of 600 bytes
    const char* failure;
  };
  const Case cases[] = {
      {"{\"id\":\"pkg\",\"ver\":\"1.0\",\"sha256\":\"" + sha + "\"}",
       "the host described the mod in a way we cannot read"},
      {"{\"id\":\"pkg\",\"ver\":\"1.0\",\"len\":" + n + ",\"sha256\":\"abc\"}",
       "the host described the mod in a way we cannot read"},
      {"{\"id\":\"evil\",\"ver\":\"1.0\",\"len\":" + n + ",\"sha256\":\"" + sha + "\"}",
       "the host offered a different mod than the one requested"},
      {"{\"id\":\"pkg\",\"ver\":\"0.9\",\"len\":" + n + ",\"sha256\":\"" + sha + "\"}",
       "the host offered a different version than the one requested"},
      {"{\"id\":\"pkg\",\"ver\":\"1.0\",\"len\":" + std::to_string(g_stub.bytes.size() + 1) + ",\"sha256\":\"" + sha +
           "\"}",
       "the mod arrived a different size than the host said"},
      // A package larger than announced is refused before the guest reserves it.
      {"{\"id\":\"pkg\",\"ver\":\"1.0\",\"len\":" + std::to_string(g_stub.bytes.size() - 1) + ",\"sha256\":\"" + sha +
           "\"}",
       "package too large"},
      {"", "package too large"},
      {"{\"id\":\"pkg\",\"ver\":\"1.0\",\"len\":" + n + ",\"sha256\":\"" + std::string(64, 'a') + "\"}",
       "the package does not match its SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Member host("host"), guest("guest");
    ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
    deliver({&host, &guest}, plan_);
    ASSERT_EQ(host.t.sender, 1);
    if (c.header.empty()) {
      vorn_ice_xfer_queue_blob(host.t.link, calloc(600, 1), 600);
    } else {
      snprintf(host.t.header, sizeof host.t.header, "%s", c.header.c_str());
    }
    ASSERT_TRUE(run({&host, &guest}, [&] { return !guest.t.in_flight; }));
    EXPECT_STREQ(guest.t.failure, c.failure);
    EXPECT_EQ(guest.progress(), -2);
    EXPECT_TRUE(g_stub.installed.empty());
    EXPECT_EQ(guest.ready, 0);
  }
}

// The host packs another package than the one asked for, under the header of
// the one asked for and with the true digest of what it sends: the guest's own
// copy of that other package is neither replaced nor selected, and the
// transfer fails with a line that says why.
int victim_export(const char*, const char*, void** blob, uint32_t* length, char* sha, char* error, void* ctx) {
  const Roots* roots = static_cast<const Roots*>(ctx);
  if (!Corvane::mod_runtime_initialize(roots->host, "kesh-jp", Corvane::modtest::kSha)) return 0;
  return runtime_export("victim.pack", "1.0.0", blob, length, sha, error, ctx);
}

TEST_F(ModTransferFake, AHostCannotReplaceAnotherOfTheGuestsPackages) {
  vtest::TempDir dir;
  Roots roots = {fs::path(dir.path()) / "host-mods", fs::path(dir.path()) / "guest-mods"};
  const fs::path theirs = Corvane::modtest::install_manifest(roots.host, "victim.pack", "1.0.0",
                                                             Corvane::modtest::manifest("victim.pack", "1.0.0"));
  Corvane::modtest::write_text(theirs / "data/blob.bin", "the host's");
  const fs::path mine = Corvane::modtest::install_manifest(roots.guest, "victim.pack", "1.0.0",
                                                           Corvane::modtest::manifest("victim.pack", "1.0.0"));
  Corvane::modtest::write_text(mine / "data/blob.bin", "the guest's own");
  vorn_lobby_set_mod_transfer_hooks(victim_export, runtime_free, runtime_install, &roots);
  const VornMatchCaps plan = plan_of("wanted.pack", "1.0.0");
  Member host("host"), guest("guest");
  ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "wanted.pack", "1.0.0"), 0);
  deliver({&host, &guest}, plan);
  ASSERT_EQ(host.t.sender, 1) << host.t.failure;
  testing::internal::CaptureStderr();
  const bool ended = run({&host, &guest}, [&] { return !guest.t.in_flight; }, 400, 50, plan);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << log;
  const char* why =
      "the package that arrived is victim.pack@1.0.0, not the wanted.pack@1.0.0 that was asked for; nothing was "
      "installed";
  EXPECT_STREQ(guest.t.failure, why);
  EXPECT_NE(log.find(std::string("vorn_lobby: mod transfer failed - ") + why), std::string::npos) << log;
  EXPECT_EQ(log.find("installed victim.pack"), std::string::npos) << log;
  EXPECT_EQ(guest.progress(), -2);
  EXPECT_EQ(guest.ready, 0);
  EXPECT_EQ(Corvane::modtest::read_text(mine / "data/blob.bin"), "the guest's own");
  EXPECT_FALSE(fs::exists(roots.guest / "packages" / "wanted.pack"));
  for (const auto& e : fs::directory_iterator(roots.guest))
    EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
  Corvane::runtime() = Corvane::Runtime{};
}

// An install hook that does not check what it installs and names another
// package: the transfer still fails, and the hook was told what was asked for.
TEST_F(ModTransferFake, AnInstallNamingAnotherPackageFailsTheTransfer) {
  g_stub.installs_as = "victim.pack";
  Member host("host"), guest("guest");
  ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
  deliver({&host, &guest}, plan_);
  ASSERT_TRUE(run({&host, &guest}, [&] { return !guest.t.in_flight; }));
  EXPECT_STREQ(guest.t.failure, "the host sent a different mod than the one requested");
  EXPECT_EQ(guest.ready, 0);
  EXPECT_EQ(g_stub.wanted, std::vector<std::string>{"pkg@1.0"});
}

TEST_F(ModTransferFake, ARelayedLinkRefusesAnAnnouncedPackageOverTheCapOnTheGuest) {
  vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) { p.relay_candidates = 1; });
  Member host("host", true), guest("guest", true);
  ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
  deliver({&host, &guest}, plan_);
  // A host that would send anyway: its header names a package over the cap.
  snprintf(host.t.header, sizeof host.t.header, "{\"id\":\"pkg\",\"ver\":\"1.0\",\"len\":%u,\"sha256\":\"%s\"}",
           unsigned(kLobbyModRelayCap + 1), std::string(64, 'b').c_str());
  ASSERT_TRUE(run({&host, &guest}, [&] { return !guest.t.in_flight; }));
  char refusal[400];
  vorn_lobby_mod_relay_size_allows("relay", kLobbyModRelayCap + 1, "pkg", refusal, sizeof refusal);
  EXPECT_STREQ(guest.t.failure, refusal);
}

TEST_F(ModTransferFake, CancelAndTheTwoTimeOuts) {
  {
    Member host("host"), guest("guest");
    ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
    testing::internal::CaptureStderr();
    mod_xfer_cancel_on(&guest.side);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vorn_lobby: mod transfer cancelled\n");
    EXPECT_EQ(guest.progress(), -1);
    EXPECT_EQ(guest.t.link, nullptr);
  }
  {
    vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) { p.outcome = VORN_FAKE_HANG; });
    Member host("host"), guest("guest");
    ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
    deliver({&host, &guest}, plan_);
    const uint64_t opened = guest.t.opened_ms;
    ASSERT_TRUE(run({&host, &guest}, [&] { return !guest.t.in_flight; }, 100, 1000));
    EXPECT_STREQ(guest.t.failure, "could not open a direct connection to the other player (no route found)");
    EXPECT_GT(vorn_os_monotonic_ms() - opened, 45000u);
    EXPECT_LE(vorn_os_monotonic_ms() - opened, 46000u);
  }
  {
    vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) { p.drop_every = 1; });
    Member host("host"), guest("guest");
    ASSERT_EQ(mod_xfer_request_on(&guest.side, "host", "pkg", "1.0"), 0);
    deliver({&host, &guest}, plan_);
    ASSERT_TRUE(run({&host, &guest}, [&] { return guest.t.connected_ms != 0; }));
    const uint64_t connected = guest.t.connected_ms;
    ASSERT_TRUE(run({&host, &guest}, [&] { return !guest.t.in_flight; }, 400, 1000));
    EXPECT_STREQ(guest.t.failure, "the transfer stopped making progress");
    EXPECT_GT(vorn_os_monotonic_ms() - connected, 180000u);
    EXPECT_LE(vorn_os_monotonic_ms() - connected, 181000u);
    EXPECT_TRUE(g_stub.installed.empty());
  }
}

TEST(ModTransferClient, RequestsNeedARoomWithAHost) {
  vorn_lobby_disconnect();
  EXPECT_EQ(vorn_lobby_mod_request("pkg", "1.0"), -1);
  EXPECT_EQ(vorn_lobby_mod_progress(), -1);
  EXPECT_STREQ(vorn_lobby_mod_in_flight(), "");
  char text[64];
  EXPECT_EQ(vorn_lobby_mod_failed(text, sizeof text), 0);
}

}  // namespace
