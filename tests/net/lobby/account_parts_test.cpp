// The account layer's pieces that need no server: the lobby address, reading
// answer fields, writing body texts, splitting an HTTP answer, the secret
// file's line, and where the secret file is read from and kept.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/lobby/vorn_account.h"
#include "net/lobby/vorn_account_parts.h"
#include "platform/platform.h"
#include "tests/net/lobby/support/account_waits.h"
#include "tests/support/test_support.h"

namespace {

using namespace vorn_acct;

TEST(AccountParts, LobbyAddress) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    bool tls;
  } cases[] = {
      {"ws://H:9000/x", "H", 9000, false},
      {"wss://H", "H", 8765, true},
      {"wss://lobby.example:443/", "lobby.example", 443, true},
      {"ws://10.0.0.5", "10.0.0.5", 8765, false},
      {"H:1234", "H", 1234, false},                // no scheme: used as it stands
      {"ws://[::1]/x", "[::1]", 8765, false},      // a ']' after the last ':' is no port
      {"ws://[::1]:9000/x", "[::1]", 9000, false},
      {"", "", 8765, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LobbyAddress a;
    parse_lobby_url(c.url, &a);
    EXPECT_STREQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.tls, c.tls);
  }
  LobbyAddress a;
  parse_lobby_url(("ws://" + std::string(300, 'h') + ":77").c_str(), &a);
  EXPECT_EQ(strlen(a.host), 191u);  // the host part is cut at 191 characters
}

TEST(AccountParts, ReadsStringFields) {
  struct Case {
    const char* text;
    const char* key;
    size_t cap;
    int result;
    const char* value;
  } cases[] = {
      {R"({"url":"https://x/y","code":"ab12"})", "code", 128, 1, "ab12"},
      {R"({"a" :  	"v"})", "a", 16, 1, "v"},
      {R"({"s":"l1\nl2\tt\r\"q\\\/"})", "s", 64, 1, "l1\nl2\tt\r\"q\\/"},
      {R"({"s":"abcdef"})", "s", 4, 1, "abc"},            // capacity - 1 characters
      {R"({"s":""})", "s", 16, 0, ""},                     // empty counts as missing
      {R"({"n":5})", "n", 16, 0, ""},                      // not a string
      {R"({"s":"cut off)", "s", 16, 0, ""},                // an answer cut short gives nothing
      {R"({"s":"ends in \)", "s", 16, 0, ""},
      {R"({"ss":"no","s":"yes"})", "s", 16, 1, "yes"},    // the key is matched whole
      {R"({"x":{"nonce":"inner"},"nonce":"outer"})", "nonce", 16, 1, "inner"},  // the first one anywhere
      {R"({"k":"v"})", "missing", 16, 0, ""},
      {R"("key")", "key", 16, 0, ""},                      // no ':' after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[128];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(json_str(c.text, c.key, out, c.cap), c.result);
    EXPECT_STREQ(out, c.value);
  }
  char out[4] = "zz";
  EXPECT_EQ(json_str(nullptr, "k", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST(AccountParts, EscapesBodyTexts) {
  struct Case {
    const char* in;
    size_t limit;
    const char* out;
  } cases[] = {
      {"plain", 159, "plain"},
      {"a\"b\\c", 159, "a\\\"b\\\\c"},
      {"tab\there\nnl\x01", 159, "tabherenl"},  // control characters are dropped
      {"abcdef", 4, "abcd"},
      {"abc\"", 4, "abc"},                      // an escape that does not fit ends the value
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char out[160];
    json_escape(c.in, out, c.limit);
    EXPECT_STREQ(out, c.out);
  }
}

TEST(AccountParts, SplitsAnswers) {
  struct Case {
    std::string raw;
    size_t cap;
    int status;
    const char* body;
  } cases[] = {
      {"", 64, kTooShort, ""},
      {"HTTP/1.1 20", 64, kTooShort, ""},  // 11 bytes
      {"HTTP/1.1 200", 64, 200, ""},
      {"HTTP/1.1 202 Accepted\r\nA: b\r\n\r\n{\"status\":\"pending\"}", 64, 202, "{\"status\":\"pending\"}"},
      {"HTTP/1.1 200 OK\r\n\r\n0123456789", 5, 200, "0123"},
      {"HTTP/1.1 abc OK\r\n\r\nx", 64, 0, "x"},
      {"HTTP/1.1 -4 OK\r\n\r\nx", 64, 0, "x"},  // never a made-up network error
      {"HTTP/1.1 99999999999999 x\r\n\r\n", 64, 999999999, ""},
      {"HTTP/1.1 500 no blank line\r\n", 64, 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    char body[64];
    memset(body, 'X', sizeof body);
    EXPECT_EQ(split_response(c.raw.data(), c.raw.size(), body, c.cap), c.status);
    EXPECT_STREQ(body, c.body);
  }
}

TEST(AccountParts, SecretLine) {
  struct Case {
    std::string text;
    bool ok;
    const char* pid;
    const char* secret;
  } cases[] = {
      {"p1 s3cr3t\n", true, "p1", "s3cr3t"},
      {"p1 s3cr3t\r\ntrailing", true, "p1", "s3cr3t"},
      {"p1 two words", true, "p1", "two words"},  // split at the first space only
      {"nospace\n", false, "", ""},
      {"\np1 s", false, "", ""},
      {std::string(100, 'p') + " " + std::string(120, 's'), true, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    char pid[64], secret[96];
    EXPECT_EQ(parse_secret_line(c.text.data(), c.text.size(), pid, secret), c.ok);
    if (c.text.size() > 200) {
      EXPECT_EQ(std::string(pid), std::string(63, 'p'));
      EXPECT_EQ(std::string(secret), std::string(95, 's'));
    } else {
      EXPECT_STREQ(pid, c.pid);
      EXPECT_STREQ(secret, c.secret);
    }
  }
}

// Where the secret is read from: the set path, else the working directory's
// file of earlier builds, which then moves to the set path. The account layer
// shows that it found a secret by starting a session job at the first pump;
// nothing listens at the lobby address, so that job ends in the error state.
struct SecretFileTest : testing::Test {
  vtest::TempDir dir;
  std::string cwd_before;
  std::string set_path = dir.file("profile/netplay_secret");
  std::string legacy = dir.file("netplay_secret");

  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_before = buf;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_TRUE(plat_mkdirs(dir.file("profile").c_str()));
    lobbytest::account_waits_shorten(0);
    vorn_account_shutdown();
  }
  void TearDown() override {
    vorn_account_shutdown();
    lobbytest::account_waits_as_asked();
    ASSERT_EQ(chdir(cwd_before.c_str()), 0);
  }
  void write(const std::string& path, const std::string& text, mode_t mode) {
    ASSERT_TRUE(vtest::write_file(path, text.data(), text.size()));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  std::string text(const std::string& path) {
    std::vector<uint8_t> b = vtest::read_file(path);
    return std::string(b.begin(), b.end());
  }
  mode_t mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  // Starts the layer like a fresh process; true when it found a secret.
  bool found_secret(const char* secret_path) {
    vorn_account_shutdown();
    vorn_account_set_secret_path(secret_path);
    vorn_account_init("ws://127.0.0.1:1/");
    vorn_account_pump();
    bool started = vorn_account_state() != VORN_ACCOUNT_NONE;  // the job may have ended already
    for (int i = 0; i < 1000 && vorn_account_state() == VORN_ACCOUNT_WORKING; ++i) usleep(5000);
    return started;
  }
};

TEST_F(SecretFileTest, AnEarlierBuildsFileMovesToTheSetPath) {
  write(legacy, "p7 legacy-secret\n", 0644);
  set_path = dir.file("profile/not-made-yet/netplay_secret");
  EXPECT_TRUE(found_secret(set_path.c_str()));
  EXPECT_EQ(text(set_path), "p7 legacy-secret\n");
  EXPECT_EQ(mode(set_path), 0600u);
  EXPECT_FALSE(plat_file_exists(legacy.c_str()));
  // Unreachable: the secret stays for the next start.
  EXPECT_EQ(vorn_account_state(), VORN_ACCOUNT_ERROR);
  EXPECT_STREQ(vorn_account_error(),
               "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
  EXPECT_TRUE(found_secret(set_path.c_str()));
}

TEST_F(SecretFileTest, TheSetPathWinsOverTheWorkingDirectory) {
  write(set_path, "p1 proper\n", 0600);
  write(legacy, "p2 old\n", 0600);
  EXPECT_TRUE(found_secret(set_path.c_str()));
  EXPECT_EQ(text(set_path), "p1 proper\n");
  EXPECT_EQ(text(legacy), "p2 old\n");  // not ours to remove: it was never read
}

TEST_F(SecretFileTest, AFileOthersCanReadIsNarrowed) {
  write(set_path, "p1 wide-open\n", 0644);
  EXPECT_TRUE(found_secret(set_path.c_str()));
  EXPECT_EQ(mode(set_path), 0600u);
  EXPECT_EQ(text(set_path), "p1 wide-open\n");
}

TEST_F(SecretFileTest, NoSecretWithoutASpaceOrAFile) {
  write(set_path, "nospace\n", 0600);
  EXPECT_FALSE(found_secret(set_path.c_str()));
  EXPECT_EQ(vorn_account_state(), VORN_ACCOUNT_NONE);
  EXPECT_EQ(text(set_path), "nospace\n");  // left as it was
  EXPECT_FALSE(found_secret(dir.file("profile/none").c_str()));
  // Without a set path the working directory's file is the proper one.
  write(legacy, "p3 here\n", 0600);
  EXPECT_TRUE(found_secret(nullptr));
  EXPECT_TRUE(plat_file_exists(legacy.c_str()));
}

}  // namespace
