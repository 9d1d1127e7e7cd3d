// The lobby client's tests against one test server per suite: the server
// started once, reset and its logs emptied before each test, the client
// disconnected and the violation log checked after it, and the small waits and
// looks at what the server received that every such test needs.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace lobbytest {

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A JSON string of the text.
inline std::string json_quoted(const std::string& text) {
  std::vector<char> buf(2 * text.size() + 3);
  vorn_lobby_json_escape(text.c_str(), buf.data(), buf.size());
  return "\"" + std::string(buf.data()) + "\"";
}

// The client messages the server received, in order (op and text).
struct Seen {
  std::string op, text;
};

class LobbyServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LobbyServer();
    std::string err = server_->start();
    ASSERT_EQ(err, "");
    setenv("VORN_TLS_CA_FILE", server_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    unsetenv("VORN_TLS_CA_FILE");
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->running());
    ASSERT_EQ(server_->control(R"({"action":"reset"})"), 200);
    ASSERT_EQ(server_->control(R"({"action":"clear_log"})"), 200);
    // The event file outlives the log: this test looks only at what follows.
    events_base_ = server_->events().size();
    snprintf(g_lc.display_name, sizeof g_lc.display_name, "Tester");
    snprintf(g_lc.game_name, sizeof g_lc.game_name, "Vantaris");
  }
  void TearDown() override {
    vorn_os_test_clock_release();
    vorn_lobby_disconnect();
    EXPECT_EQ(joined(server_->violations()), "");
  }

  // Pumps until done() holds, for at most timeout_ms of real time.
  template <typename Fn>
  static bool pump_until(Fn done, int timeout_ms = vtest::kEventDeadlineMs) {
    return vtest::wait_until([&] {
      if (done()) return true;
      vorn_lobby_pump();
      return done();
    }, timeout_ms);
  }
  static void pump_for(int ms) {
    pump_until([] { return false; }, ms);
  }
  static bool connect_ready(const std::string& url) {
    if (vorn_lobby_connect(url.c_str()) != 0) return false;
    return pump_until([] { return vorn_lobby_ready() != 0; });
  }
  static std::vector<Seen> received() {
    std::vector<Seen> out;
    for (const std::string& line : events()) {
      char dir[8], op[40], text[12288];
      if (!json_get_str(line.c_str(), "dir", dir, sizeof dir) || strcmp(dir, "in") != 0) continue;
      if (!json_get_str(line.c_str(), "op", op, sizeof op)) continue;
      json_get_str(line.c_str(), "text", text, sizeof text);
      out.push_back({op, text});
    }
    return out;
  }
  static int count_op(const char* op) {
    int n = 0;
    for (const Seen& s : received()) n += s.op == op;
    return n;
  }
  static bool server_saw(const char* op, int times = 1) {
    return pump_until([&] { return count_op(op) >= times; });
  }
  static int control(const std::string& json, std::string* answer = nullptr) { return server_->control(json, answer); }
  // The text of the n-th message of that op the client sent ("" when none).
  static std::string sent(const char* op, int n = 0) {
    for (const Seen& s : received())
      if (s.op == op && n-- == 0) return s.text;
    return "";
  }
  // The text of the last message of that op the server sent to this client.
  static std::string answer(const char* op) {
    std::string found;
    for (const std::string& line : events()) {
      char dir[8], o[40];
      static char text[12288];
      if (!json_get_str(line.c_str(), "dir", dir, sizeof dir) || strcmp(dir, "out") != 0) continue;
      if (!json_get_str(line.c_str(), "op", o, sizeof o) || strcmp(o, op) != 0) continue;
      json_get_str(line.c_str(), "text", text, sizeof text);
      found = text;
    }
    return found;
  }
  static bool answered(const char* op) {
    return pump_until([&] { return !answer(op).empty(); });
  }
  static void leave_room() {
    const int before = count_op("leave");
    vorn_lobby_leave();
    ASSERT_TRUE(server_saw("leave", before + 1));
  }
  static std::string me() { return vorn_lobby_player_id(); }

  // The server's events since this test began.
  static std::vector<std::string> events() {
    std::vector<std::string> all = server_->events();
    if (events_base_ >= all.size()) return {};
    return std::vector<std::string>(all.begin() + (ptrdiff_t)events_base_, all.end());
  }

  static LobbyServer* server_;
  static inline size_t events_base_ = 0;
};

inline LobbyServer* LobbyServerTest::server_ = nullptr;

}  // namespace lobbytest
