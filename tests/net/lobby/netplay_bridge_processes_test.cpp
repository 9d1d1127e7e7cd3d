// The bridge as the game wires it, in two processes (vantaris_bridge_player)
// against the test lobby server: the self-test's host and guest meet in one
// room and take the same launch, its stage codes where a step cannot be
// reached, and a package the guest lacks downloaded from the host through the
// mods slots, installed by the mod runtime and matched before the launch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mods/mod_fixture.h"
#include "tests/net/lobby/support/answer_field.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using lobbytest::ChildProcess;
using lobbytest::LobbyServer;

using lobbytest::field;

// The first line of the output that starts with prefix ("" when none).
std::string line_with(const std::string& output, const std::string& prefix) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

// Little-endian words of a hex dump of the launch block.
std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back((uint8_t)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
  return out;
}
uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                                  (uint32_t)b[at + 3] << 24
                            : 0xFFFFFFFFu;
}
std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = at; i < at + width && i < b.size() && b[i]; i++) s += (char)b[i];
  return s;
}

class BridgeProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LobbyServer();
    start_error_ = server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(start_error_, "");
    std::string answer;
    ASSERT_EQ(server_->control("{\"action\":\"reset\"}", &answer), 200) << answer;
  }
  void TearDown() override {
    std::string bad;
    for (const auto& v : server_->violations()) bad += v + "\n";
    EXPECT_EQ(bad, "");
  }
  // One player; its folder stands for the executable's.
  std::unique_ptr<ChildProcess> player(const std::string& name, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env = {}) {
    const fs::path folder = fs::path(dir_.path()) / name;
    fs::create_directories(folder);
    std::vector<std::string> argv = {BRIDGE_PLAYER, folder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return server_->start_client(argv, false, env);
  }
  // The player's exit status after at most 40 s (it is stopped then).
  static int finish(ChildProcess& p) {
    int status = p.wait(40000);
    if (status < 0) status = p.stop();
    return status;
  }
  // A mods folder, with one package whose feature is on by default unless id is empty.
  std::string mods_folder(const std::string& name, const std::string& id) {
    const fs::path root = fs::path(dir_.path()) / name;
    if (!id.empty())
      Corvane::modtest::install_manifest(root, id, "1.0.0",
                                         Corvane::modtest::manifest(id, "1.0.0", Corvane::modtest::feature("main")));
    fs::create_directories(root / "packages");
    return root.string();
  }

  static LobbyServer* server_;
  static std::string start_error_;
  vtest::TempDir dir_;
};

LobbyServer* BridgeProcesses::server_ = nullptr;
std::string BridgeProcesses::start_error_;

// Host first (it binds the room's port), the guest once the room exists.
TEST_F(BridgeProcesses, SelfTestHostAndGuestTakeTheSameLaunch) {
  // The launch aims the peers at each other's endpoints; one handed to ICE
  // would need the agents connected before the start (see the mods test).
  std::string answer;
  ASSERT_EQ(server_->control("{\"action\":\"set\",\"knobs\":{\"launch_transport\":\"udp\"}}", &answer), 200);
  auto host = player("host", {"selftest", "host", "", "Meeting Room", "20000"});
  ASSERT_NE(host, nullptr);
  auto guest = player("guest", {"selftest", "guest", "", "Meeting Room", "20000"});
  ASSERT_NE(guest, nullptr);
  const int gs = finish(*guest), hs = finish(*host);
  const std::string ho = host->output(), go = guest->output();
  ASSERT_EQ(hs, 0) << ho;
  ASSERT_EQ(gs, 0) << go;
  EXPECT_EQ(line_with(ho, "rc="), "rc=0") << ho;
  EXPECT_EQ(line_with(go, "rc="), "rc=0") << go;
  const std::string hl = line_with(ho, "[netplay selftest] role=host stage=launch");
  const std::string gl = line_with(go, "[netplay selftest] role=guest stage=launch");
  ASSERT_FALSE(hl.empty()) << ho;
  ASSERT_FALSE(gl.empty()) << go;
  // Every stage on the way, in the order the self-test takes them.
  for (const char* stage : {"connected", "ready_sent", "start_sent"})
    EXPECT_NE(ho.find(std::string("role=host stage=") + stage + " "), std::string::npos) << stage << "\n" << ho;
  // The guest's readiness is the lobby client's own announcement on entering.
  for (const char* stage : {"connected", "join_sent"})
    EXPECT_NE(go.find(std::string("role=guest stage=") + stage + " "), std::string::npos) << stage << "\n" << go;

  EXPECT_NE(field(hl, "session"), "0");
  EXPECT_EQ(field(hl, "session"), field(gl, "session"));
  EXPECT_EQ(field(hl, "slot"), "0");
  EXPECT_EQ(field(gl, "slot"), "1");
  // The host listens on its room's port; the guest's peer is that port, and
  // the host's peer the guest's own endpoint.
  EXPECT_EQ(field(hl, "bind"), "0.0.0.0:7777") << hl;
  EXPECT_EQ(field(gl, "peer"), "127.0.0.1:7777") << gl;
  const std::string guest_port = field(gl, "bind").substr(field(gl, "bind").rfind(':') + 1);
  EXPECT_EQ(field(hl, "peer"), "127.0.0.1:" + guest_port) << hl << "\n" << gl << "\nHOST:\n" << ho << "\nGUEST:\n" << go;

  // The block each process was handed: filled, with the line's values in
  // their places, and nothing of what was in the buffer before left over.
  for (const std::string* out : {&ho, &go}) {
    const std::vector<uint8_t> b = unhex(field(line_with(*out, "launch_block="), "launch_block"));
    ASSERT_EQ(b.size(), 248u) << *out;
    const std::string& line = out == &ho ? hl : gl;
    EXPECT_EQ(word_at(b, 0), 1u);
    EXPECT_EQ(std::to_string(word_at(b, 4)), field(line, "slot"));
    EXPECT_EQ(text_at(b, 12, 64), field(line, "bind"));
    EXPECT_EQ(text_at(b, 76, 64), field(line, "peer"));
    EXPECT_EQ(std::to_string(word_at(b, 140)), field(line, "session"));
    EXPECT_EQ(word_at(b, 152), 2u) << "slots";
    EXPECT_EQ(word_at(b, 160), 3u) << "mask";
    EXPECT_EQ(word_at(b, 196), 1u) << "plan valid";
    EXPECT_EQ(word_at(b, 232), 0xFFFFFFFFu);
    EXPECT_EQ(word_at(b, 176), 0u) << "reserved";
    EXPECT_EQ(word_at(b, 188), 0u) << "reserved";
  }
}

// Each step the self-test cannot get past ends it with that step's code and
// its stage line, within the time it was given.
TEST_F(BridgeProcesses, SelfTestStageCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string knobs;  // server knobs for the case
    int rc;
    const char* stage;
  };
  const std::string closed = "VORN_LOBBY_URL=ws://127.0.0.1:1/";
  const std::vector<Case> cases = {
      {"an unknown role", {"selftest", "referee", "", "Room", "3000"}, {}, "", -1, nullptr},
      {"an empty room name", {"selftest", "guest", "", "", "3000"}, {}, "", -1, nullptr},
      {"no server on the port", {"selftest", "guest", "", "Room", "3000"}, {closed}, "", -2, "connect_failed"},
      {"a welcome that never comes in time",
       {"selftest", "guest", "", "Room", "1500"},
       {},
       "{\"welcome_delay_ms\":10000}",
       -4,
       "welcome_timeout"},
      {"a guest that never finds the room", {"selftest", "guest", "", "Nowhere", "2000"}, {}, "", -10,
       "launch_timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string answer;
    ASSERT_EQ(server_->control("{\"action\":\"reset\"}", &answer), 200);
    if (!c.knobs.empty()) {
      ASSERT_EQ(server_->control("{\"action\":\"set\",\"knobs\":" + c.knobs + "}", &answer), 200) << answer;
    }
    auto p = player("stage", c.args, c.env);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(finish(*p), 0) << p->output();
    const std::string out = p->output();
    EXPECT_EQ(line_with(out, "rc="), "rc=" + std::to_string(c.rc)) << out;
    // Arguments it refuses leave the caller's block alone; a self-test that
    // began leaves it zeroed.
    std::string untouched;
    for (int i = 0; i < 248; i++) untouched += "a5";
    EXPECT_EQ(field(line_with(out, "launch_block="), "launch_block"), c.rc == -1 ? untouched : std::string(496, '0'))
        << out;
    if (c.stage) {
      EXPECT_NE(out.find(std::string("role=guest stage=") + c.stage + " "), std::string::npos) << out;
    }
  }
}

// A launch this game cannot run is refused on both sides, with the reason in
// the stage line.
TEST_F(BridgeProcesses, SelfTestRefusesAHostInTheGallery) {
  std::string answer;
  ASSERT_EQ(server_->control("{\"action\":\"set\",\"knobs\":{\"host_spectates\":true,\"launch_transport\":\"udp\"}}",
                             &answer),
            200)
      << answer;
  auto host = player("host", {"selftest", "host", "", "Gallery", "20000"});
  auto guest = player("guest", {"selftest", "guest", "", "Gallery", "20000"});
  ASSERT_TRUE(host && guest);
  ASSERT_EQ(finish(*guest), 0);
  ASSERT_EQ(finish(*host), 0);
  for (ChildProcess* p : {host.get(), guest.get()}) {
    const std::string out = p->output();
    EXPECT_EQ(line_with(out, "rc="), "rc=-11") << out;
    EXPECT_NE(out.find("stage=invalid_launch "), std::string::npos) << out;
    EXPECT_NE(out.find("error=host_spectates_unsupported"), std::string::npos) << out;
    EXPECT_EQ(field(line_with(out, "launch_block="), "launch_block"), std::string(496, '0')) << out;
  }
}

// The host installs a package while the guest already sits in its room: the
// guest's row says it lacks it, download-all fetches it through the lobby,
// the mod runtime verifies and installs it, the row turns installed, and the
// launch that follows passes the mod check on both sides.
TEST_F(BridgeProcesses, APackageTheGuestLacksIsDownloadedThroughTheSlots) {
  const std::string host_mods = mods_folder("host-mods", "kesh.pack"), guest_mods = mods_folder("guest-mods", "");
  auto host = player("host", {"mods-host", "Mod Room", host_mods, "30000"});
  auto guest = player("guest", {"mods-guest", "Mod Room", guest_mods, "30000"});
  ASSERT_TRUE(host && guest);
  const int gs = finish(*guest), hs = finish(*host);
  const std::string ho = host->output(), go = guest->output();
  ASSERT_EQ(gs, 0) << go << "\n---\n" << ho;
  ASSERT_EQ(hs, 0) << ho;
  EXPECT_NE(ho.find("netplay: mod configuration changed - republishing to the lobby"), std::string::npos) << ho;

  const std::string plan = line_with(go, "step=plan ");
  EXPECT_EQ(field(plan, "id"), "kesh.pack") << plan;
  EXPECT_EQ(field(plan, "version"), "1.0.0") << plan;
  EXPECT_EQ(field(plan, "installed"), "0") << plan;
  EXPECT_NE(plan.find("note=[not installed]"), std::string::npos) << plan;
  EXPECT_NE(plan.find("files=[main]"), std::string::npos) << plan;
  EXPECT_NE(go.find("netplay: downloading all 1 missing mod(s) from the host"), std::string::npos) << go;
  EXPECT_NE(go.find("netplay: download-all 1/1: kesh.pack"), std::string::npos) << go;
  EXPECT_NE(go.find("installed kesh.pack@1.0.0 from the host"), std::string::npos) << go;
  const std::string done = line_with(go, "step=installed ");
  EXPECT_EQ(field(done, "installed"), "1") << done;
  EXPECT_EQ(field(done, "missing"), "0") << done;
  EXPECT_NE(done.find("note=[]"), std::string::npos) << done;
  EXPECT_NE(line_with(go, "step=download ").find("failed=[]"), std::string::npos) << go;
  EXPECT_TRUE(fs::exists(fs::path(guest_mods) / "packages/kesh.pack/1.0.0/manifest.toml"));

  // Both took the same launch: the guest's set now matches the host's plan.
  const std::string hl = line_with(ho, "step=launch "), gl = line_with(go, "step=launch ");
  EXPECT_FALSE(field(hl, "session").empty()) << ho;
  EXPECT_EQ(field(hl, "session"), field(gl, "session")) << hl << "\n" << gl;
  EXPECT_EQ(field(gl, "slot"), "1");
}

}  // namespace
