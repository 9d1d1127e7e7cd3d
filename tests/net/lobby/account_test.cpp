// Accounts against the test lobby server: browser sign-in over verified TLS
// (the server's control route plays the browser), the session with its
// retries, handle changes, sign-out with its revocation, refused certificates,
// and one job at a time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/lobby/vorn_account.h"
#include "platform/platform.h"
#include "tests/net/lobby/support/account_waits.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/support/test_support.h"

namespace {

using lobbytest::CertKind;
using lobbytest::LobbyServer;
using Clock = std::chrono::steady_clock;

// Expected whenever the session job ends without a usable answer and without the server rejecting
// the secret: the error state is reached, but the secret file must stay for the next start.
constexpr const char* kUnreachableSession =
    "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.";

// The first string or number value of a key in a JSON text (no escapes).
std::string field(const std::string& json, const std::string& key) {
  // The colon belongs to the search text, so a key matches only whole and only in compact JSON
  // with no space before the colon. The first match anywhere in the text wins, so callers pass a
  // text in which the key they want comes first.
  const std::string quoted = "\"" + key + "\":";
  size_t at = json.find(quoted);
  if (at == std::string::npos) return "";
  at += quoted.size();
  // With the opening quote at 10 and the closing one at 14, as around "rin", the length is 14 - 10
  // - 1 = 3.
  if (at < json.size() && json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
  // A number ends at the first character that is neither a digit nor a minus sign, so 200} gives
  // "200". For true, false or null that character is the first one and the result is empty.
  size_t end = json.find_first_not_of("-0123456789", at);
  return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string file_text(const std::string& path) {
  std::vector<uint8_t> b = vtest::read_file(path);
  return std::string(b.begin(), b.end());
}

// The account requests the server saw: (route, scheme, status) of each.
struct Request {
  // The status stays text, as field() cuts it out of the log, so tests compare it with "200" and
  // not with a number.
  std::string route, scheme, status;
};

// Gives each test its own directory, lobby server and freshly started account layer. The members
// are initialised in the order they stand, and secret_file is built from dir, so dir has to come
// first.
struct AccountTest : testing::Test {
  vtest::TempDir dir;
  LobbyServer server;
  std::string secret_file = dir.file("netplay_secret");
  bool tls = true;

  // Asked once, when SetUp starts the server, so a derived fixture can choose for instance another
  // certificate before any client connects.
  virtual lobbytest::LobbyServerOptions options() { return {}; }

  void SetUp() override {
    // The account layer is one state for the whole process, so whatever an earlier test left
    // running is ended before the waits and the environment change.
    vorn_account_shutdown();
    // Each wait the layer asks for now lasts 1 ms. The list of requested waits is cleared as well,
    // because it still counts the lengths asked for and tests compare it.
    lobbytest::account_waits_shorten(1);
    lobbytest::account_waits_clear();
    // The opener exits with success at once and shows nothing; the sign-in then stays pending
    // until finish_signin() completes it through the control route.
    setenv("VORN_URL_OPENER", "/bin/true", 1);
    ASSERT_EQ(server.start(options()), "");
    setenv("VORN_TLS_CA_FILE", server.ca_file().c_str(), 1);
    restart();
  }
  void TearDown() override {
    // The layer is stopped first, so no worker is still waiting or reading the environment while
    // both are put back.
    vorn_account_shutdown();
    lobbytest::account_waits_as_asked();
    unsetenv("VORN_URL_OPENER");
    unsetenv("VORN_TLS_CA_FILE");
    std::string bad;
    // The violations are joined into one text so that a failing test prints all of them together.
    for (const auto& v : server.violations()) bad += v + "\n";
    EXPECT_EQ(bad, "");
  }

  std::string url() const { return tls ? server.tls_url() : server.url(); }
  // The account layer as a freshly started process finds it.
  void restart() {
    vorn_account_shutdown();
    // The path is set before the layer is started, the same order the probe program uses, so the
    // new start looks at this test's file.
    vorn_account_set_secret_path(secret_file.c_str());
    vorn_account_init(url().c_str());
  }
  std::string server_state() {
    std::string answer;
    // EXPECT and not ASSERT, because an ASSERT macro can only return from a function without a
    // result.
    EXPECT_EQ(server.control(R"({"action":"state"})", &answer), 200);
    return answer;
  }
  void set(const std::string& what) {
    std::string answer;
    // The argument is pasted in as bare object members, such as "knobs":{...}, without outer
    // braces. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(server.control(R"({"action":"set",)" + what + "}", &answer), 200) << answer;
  }
  // Waits while the state is `from` (20 s at most); the state after.
  int wait_while(int from) {
    // Returns at once when the state has already moved on. After a timeout it returns `from`
    // itself, so the caller's comparison fails and names the state that got stuck.
    for (int i = 0; i < 2000 && vorn_account_state() == from; ++i) usleep(10000);
    return vorn_account_state();
  }
  // Plays the browser: finishes the waiting sign-in once the server has one.
  std::string finish_signin(const std::string& extra = "") {
    std::string answer;
    // The job reaches the server from its own thread, so the control route may find no waiting
    // sign-in at first. It is asked again every 10 ms, 500 times, before the test is failed.
    for (int i = 0; i < 500; ++i) {
      if (server.control(R"({"action":"finish_signin")" + extra + "}", &answer) == 200) return answer;
      usleep(10000);
    }
    // On a timeout the routes and their statuses go into the failure text, which shows how far the
    // sign-in got.
    std::string routes;
    for (const auto& r : requests()) routes += " " + r.route + "=" + r.status;
    ADD_FAILURE() << "no sign-in waited: " << answer << "; state " << vorn_account_state() << " "
                  << vorn_account_error() << "; requests" << routes;
    return "";
  }
  // A full browser sign-in; the server's answer to the browser step.
  std::string sign_in(const std::string& extra = R"(,"discord_username":"Rin","handle":"rin")") {
    // The begin call only starts the job. The worker asks the server for a sign-in and polls; the
    // browser step then lets a later poll succeed, and only after that does the state leave
    // WORKING. `extra` holds further members of the browser step, each with its leading comma; a
    // player_id there signs in an existing player again.
    EXPECT_EQ(vorn_account_login_begin(), 0);
    std::string answer = finish_signin(extra);
    EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_SIGNED_IN) << vorn_account_error();
    return answer;
  }
  // From the server's memory of events, which clear_log empties.
  std::vector<Request> requests() {
    std::string log;
    EXPECT_EQ(server.control(R"({"action":"log"})", &log), 200);
    std::vector<Request> out;
    // Every event begins with this text, so the log is cut from one start to the next. Looking up
    // fields in one piece at a time keeps an event that lacks a field from borrowing it from the
    // event after it.
    const std::string start = "{\"seq\":";
    for (size_t at = log.find(start); at != std::string::npos;) {
      size_t next = log.find(start, at + 1);
      std::string e = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
      if (field(e, "dir") == "http") out.push_back({field(e, "route"), field(e, "scheme"), field(e, "status")});
      // After the last event this is npos, which ends the loop.
      at = next;
    }
    return out;
  }
  int count(const std::string& route) {
    int n = 0;
    for (const auto& r : requests()) n += r.route == route;
    return n;
  }
};

// ---- browser sign-in over wss:// -------------------------------------------------

TEST_F(AccountTest, SignInOverTlsKeepsTheSecretPrivateAndANewProcessUsesIt) {
  // 400 ms between polls: the browser step surely ends before the fourth.
  lobbytest::account_waits_shorten(50);
  set(R"("answers":{"/auth/discord/poll":[{"status":202,"body":{"status":"pending"},"times":3}]})");
  std::string browser = sign_in();
  EXPECT_EQ(vorn_account_state(), VORN_ACCOUNT_SIGNED_IN);
  EXPECT_STREQ(vorn_account_handle(), "rin");
  EXPECT_STREQ(vorn_account_username(), "Rin");
  EXPECT_NE(std::string(vorn_account_session()), "");
  EXPECT_STREQ(vorn_account_error(), "");
  EXPECT_EQ(vorn_account_available(), 1);

  // The whole file is one line: the player id, one space, the secret and a newline, which is the
  // form parse_secret_line takes apart.
  EXPECT_EQ(file_text(secret_file), field(browser, "player_id") + " " + field(browser, "secret") + "\n");
  struct stat st;
  ASSERT_EQ(stat(secret_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(count("/auth/discord/poll"), 4);  // three pending, then the answer
  for (const auto& r : requests()) EXPECT_EQ(r.scheme, "https") << r.route;

  // Another process reads the file and proves the secret.
  auto probe = server.start_client({ACCOUNT_PROBE, secret_file}, true);
  ASSERT_TRUE(probe);
  // The probe itself waits up to 2000 times 10 ms, about 20 s, for its session job; 30 s lets it
  // finish and print its state instead of being cut off.
  ASSERT_EQ(probe->wait(30000), 0) << probe->output();
  // The probe prints the state as a number, and 2 has to be the signed-in state, so renumbering
  // the states breaks this text.
  EXPECT_NE(probe->output().find("state=2 handle=rin username=Rin session=yes"), std::string::npos)
      << probe->output();
  // The browser sign-in brings its own session and asks nothing of this route, so the single
  // request is the probe's.
  EXPECT_EQ(count("/auth/session"), 1);
}

TEST_F(AccountTest, SignInFailuresGiveThePlayerTexts) {
  struct Case {
    const char* name;
    const char* setup;  // a "set" request's members, or ""
    const char* opener;
    // Instead of waiting for the sign-in to end by itself, the test expires it through the control
    // route once polling has begun.
    bool expire;  // the browser step runs out
    const char* error;
    int available;
    // Compared as a part of the log, so a text ending in "HTTP -" accepts any negative network
    // error. The cases that end before the first poll have none.
    const char* log;  // the poll failure line, or ""
  } cases[] = {
      {"no sign-in", R"("knobs":{"signin_available":false})", "/bin/true", false,
       "This lobby server does not offer Discord sign-in.", 0, ""},
      {"no browser", "", "/bin/false", false,
       "Could not launch a browser. Check your default browser setup, then press Retry.", 1, ""},
      {"start refused", R"("answers":{"/auth/discord/start":[{"status":500}]})", "/bin/true", false,
       "Could not reach the lobby server to start the sign-in.", 1, ""},
      {"expired", "", "/bin/true", true, "That sign-in expired before it finished. Press Retry to start a new one.", 1,
       "vorn_account: poll ended with HTTP 403"},
      {"poll refused",
       R"("answers":{"/auth/discord/poll":[{"status":500,"body":{"netplay_secret":"MARKER-9f3a","error":"MARKER-9f3a"}}]})",
       "/bin/true", false, "Discord sign-in did not complete. Press Retry.", 1, "vorn_account: poll ended with HTTP 500"},
      {"poll dropped", R"("answers":{"/auth/discord/poll":[{"drop":true}]})", "/bin/true", false,
       "Lost contact with the lobby server during sign-in. Press Retry.", 1, "vorn_account: poll ended with HTTP -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset drops the answers and knobs of the case before, and the cleared log lets the wait
    // for the first poll below count this case's polls only.
    ASSERT_EQ(server.control(R"({"action":"reset"})"), 200);
    ASSERT_EQ(server.control(R"({"action":"clear_log"})"), 200);
    if (*c.setup) set(c.setup);
    setenv("VORN_URL_OPENER", c.opener, 1);
    // Capturing starts before the job and ends after it has left WORKING, so what the worker
    // writes in between is caught too.
    testing::internal::CaptureStderr();
    ASSERT_EQ(vorn_account_login_begin(), 0);
    if (c.expire) {  // once this sign-in polls, every waiting one runs out
      for (int i = 0; i < 500 && count("/auth/discord/poll") == 0; ++i) usleep(10000);
      // A refusal from the control route means no sign-in is left waiting, which ends the loop.
      while (server.control(R"({"action":"expire_signin"})") == 200) {
      }
    }
    EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(vorn_account_error(), c.error);
    EXPECT_EQ(vorn_account_available(), c.available);
    if (*c.log) {
      EXPECT_NE(err.find(c.log), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("poll ended"), std::string::npos) << err;
    }
    EXPECT_EQ(err.find("MARKER"), std::string::npos) << err;  // the body never reaches the log
    // A failed sign-in writes no secret, not even when the refused poll carried a netplay_secret
    // field in its body.
    EXPECT_FALSE(plat_file_exists(secret_file.c_str()));
  }
}

TEST_F(AccountTest, SignInGivesUpAfter150PendingPolls) {
  // At full length the waits would take 149 times 2 s, almost five minutes. Nobody plays the
  // browser here, so the polls stay pending to the end.
  lobbytest::account_waits_shorten(0);
  ASSERT_EQ(vorn_account_login_begin(), 0);
  EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_ERROR);
  EXPECT_STREQ(vorn_account_error(), "Discord did not answer in time. Press Retry.");
  EXPECT_EQ(count("/auth/discord/poll"), 150);
  // Between two polls the worker waits 2 s, as eight slices of 250 ms.
  std::vector<int> waits = lobbytest::account_waits_asked();
  // 150 polls have 149 gaps between them, and 149 * 8 = 1192 waits; there is none after the last
  // poll.
  EXPECT_EQ(waits.size(), 149u * 8u);
  // ASSERT stops at the first wrong wait instead of reporting up to 1192 of them.
  for (int w : waits) ASSERT_EQ(w, 250);
}

// ---- session, handle and sign-out over ws:// --------------------------------------

struct SignedInTest : AccountTest {
  std::string browser;
  std::string player_id;
  void SetUp() override {
    // Must come before the base SetUp, whose restart() already takes the address from url().
    tls = false;  // plain HTTP for a ws:// lobby
    AccountTest::SetUp();
    browser = sign_in();
    player_id = field(browser, "player_id");
    // Forgets the session the browser sign-in gave, so the next pump has to start one from the
    // secret file. Clearing the log afterwards keeps the sign-in's requests out of the tests'
    // counts.
    restart();
    ASSERT_EQ(server.control(R"({"action":"clear_log"})"), 200);
  }
  int start_session() {
    vorn_account_pump();  // working now, or already done
    return wait_while(VORN_ACCOUNT_WORKING);
  }
};

TEST_F(SignedInTest, SessionStartsOncePerProcessOverPlainHttp) {
  EXPECT_EQ(start_session(), VORN_ACCOUNT_SIGNED_IN);
  EXPECT_STREQ(vorn_account_handle(), "rin");
  EXPECT_NE(std::string(vorn_account_session()), "");
  // A further pump after success must not start a second job; the two requests counted below are
  // the proof.
  vorn_account_pump();
  EXPECT_EQ(vorn_account_state(), VORN_ACCOUNT_SIGNED_IN);
  std::vector<Request> seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].route, "/auth/challenge");
  EXPECT_EQ(seen[1].route, "/auth/session");
  EXPECT_EQ(seen[1].status, "200");  // the server checked the proof
  for (const auto& r : seen) EXPECT_EQ(r.scheme, "http");
}

TEST_F(SignedInTest, SessionRetriesAfterWaitsOf250And750Ms) {
  // This test measures real time, so the 1 ms waits from SetUp are undone. The list is cleared
  // because the sign-in in SetUp may have added its own polling waits.
  lobbytest::account_waits_as_asked();
  lobbytest::account_waits_clear();
  set(R"("answers":{"/auth/challenge":[{"status":500,"times":2}]})");
  Clock::time_point t0 = Clock::now();
  EXPECT_EQ(start_session(), VORN_ACCOUNT_SIGNED_IN);
  // The two waits add up to 250 + 750 = 1000 ms, the least the job can take.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(lobbytest::account_waits_asked(), (std::vector<int>{250, 750}));
  // Two refused challenges and one good one. Each try begins again with a challenge, and only the
  // good one leads on to /auth/session.
  EXPECT_EQ(count("/auth/challenge"), 3);
  EXPECT_EQ(count("/auth/session"), 1);
}

TEST_F(SignedInTest, ARejectedSecretIsForgotten) {
  struct Case {
    const char* answers;
  } cases[] = {
      {R"({"/auth/challenge":[{"status":404}]})"},
      {R"({"/auth/challenge":[{"status":401}]})"},
      {R"({"/auth/session":[{"status":403}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    set(std::string(R"("answers":)") + c.answers);
    // A rejection ends in NONE, not ERROR: the player is simply signed out, unlike after a server
    // failure, where the secret is kept.
    EXPECT_EQ(start_session(), VORN_ACCOUNT_NONE);
    EXPECT_FALSE(plat_file_exists(secret_file.c_str()));
    EXPECT_STREQ(vorn_account_session(), "");
    EXPECT_EQ(count("/auth/challenge"), 1);  // no retry once the server disowns the secret
    restart();
    vorn_account_pump();
    EXPECT_EQ(vorn_account_state(), VORN_ACCOUNT_NONE);  // nothing left to try with
    // The secret is gone, so the same player signs in again to give the next case one to lose.
    sign_in(R"(,"player_id":")" + player_id + "\"");
    restart();
    ASSERT_EQ(server.control(R"({"action":"clear_log"})"), 200);
  }
}

TEST_F(SignedInTest, ThreeFailuresKeepTheSecretForTheNextStart) {
  set(R"("answers":{"/auth/challenge":[{"status":500},{"drop":true}],"/auth/session":[{"status":503}]})");
  // The three tries fail at different points: a 500 to the challenge, a dropped challenge, then a
  // good challenge whose session request gets a 503. That makes three challenges in all, and uses
  // up the scripted answers, so the restart below succeeds.
  std::string before = file_text(secret_file);
  EXPECT_EQ(start_session(), VORN_ACCOUNT_ERROR);
  EXPECT_STREQ(vorn_account_error(), kUnreachableSession);
  EXPECT_STREQ(vorn_account_session(), "");
  EXPECT_EQ(file_text(secret_file), before);
  EXPECT_EQ(count("/auth/challenge"), 3);
  restart();
  EXPECT_EQ(start_session(), VORN_ACCOUNT_SIGNED_IN);
}

TEST_F(SignedInTest, HandleChanges) {
  EXPECT_EQ(start_session(), VORN_ACCOUNT_SIGNED_IN);
  // The call returns only when the change is done, so the new handle is checked without waiting.
  EXPECT_EQ(vorn_account_set_handle("Nova \"the\" \\ one"), 0);  // escaped on the way, as the server checks
  EXPECT_STREQ(vorn_account_handle(), "Nova \"the\" \\ one");
  EXPECT_STREQ(vorn_account_error(), "");
  EXPECT_EQ(vorn_account_set_handle("a name far longer than any server allows"), -1);
  EXPECT_STREQ(vorn_account_error(), "That name can't be used. Please pick another one.");
  EXPECT_STREQ(vorn_account_handle(), "Nova \"the\" \\ one");
  EXPECT_EQ(vorn_account_state(), VORN_ACCOUNT_SIGNED_IN);  // a handle change keeps the state
  EXPECT_EQ(vorn_account_set_handle(""), -1);
  EXPECT_EQ(vorn_account_set_handle(nullptr), -1);
  set(R"("answers":{"/auth/challenge":[{"status":500}]})");
  // One scripted 500 is enough to fail the change: unlike the session job, it does not try again,
  // or the second try would have gone through.
  EXPECT_EQ(vorn_account_set_handle("Other"), -1);
  EXPECT_STREQ(vorn_account_error(), "Could not reach the lobby server.");
  // The server still holds the earlier name, so neither the refused nor the failed change altered
  // it. The name is compared in its escaped JSON form.
  std::string state = server_state();
  EXPECT_NE(state.find(R"("handle":"Nova \"the\" \\ one")"), std::string::npos) << state;
}

TEST_F(SignedInTest, SignOutRevokesWithAValidProof) {
  EXPECT_EQ(start_session(), VORN_ACCOUNT_SIGNED_IN);
  EXPECT_EQ(vorn_account_sign_out(), 0);
  // Sign-out runs as a job during which the state may still read SIGNED_IN, so the wait is on that
  // state and not on WORKING.
  EXPECT_EQ(wait_while(VORN_ACCOUNT_SIGNED_IN), VORN_ACCOUNT_NONE);
  EXPECT_FALSE(plat_file_exists(secret_file.c_str()));
  EXPECT_STREQ(vorn_account_session(), "");
  EXPECT_STREQ(vorn_account_handle(), "");
  EXPECT_STREQ(vorn_account_username(), "");
  std::vector<Request> seen = requests();
  // Stops the test before back() is used on an empty list.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().route, "/auth/secret/revoke");
  EXPECT_EQ(seen.back().status, "200");
  std::string state = server_state();
  EXPECT_NE(state.find(R"("revoked":true)"), std::string::npos) << state;
  // Signed out: a handle change has nobody to name.
  EXPECT_EQ(vorn_account_set_handle("Late"), -1);
  EXPECT_STREQ(vorn_account_error(), "Sign in before changing your name.");
}

// ---- one job at a time -------------------------------------------------------------

TEST_F(SignedInTest, JobsRunOneAtATime) {
  // A slow challenge keeps the session job running for a while.
  set(R"("answers":{"/auth/challenge":[{"delay_ms":600}]})");
  vorn_account_pump();
  ASSERT_EQ(vorn_account_state(), VORN_ACCOUNT_WORKING);
  // While a job runs, a handle change and a sign-out are refused at once and not queued; only a
  // sign-in waits its turn.
  EXPECT_EQ(vorn_account_set_handle("Busy"), -1);
  EXPECT_EQ(vorn_account_sign_out(), -1);
  vorn_account_pump();
  // A sign-in waits for the running job, then starts.
  EXPECT_EQ(vorn_account_login_begin(), 0);
  finish_signin(R"(,"player_id":")" + player_id + "\"");
  EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_SIGNED_IN);
  std::vector<std::string> order;
  for (const auto& r : requests()) order.push_back(r.route);
  ASSERT_GE(order.size(), 3u);
  // The sign-in's start comes straight after the session job's two requests, which shows that the
  // sign-in waited and that the refused calls and the extra pump sent nothing.
  EXPECT_EQ(order[0], "/auth/challenge");
  EXPECT_EQ(order[1], "/auth/session");
  EXPECT_EQ(order[2], "/auth/discord/start");

  // Retry while a sign-in still polls: the first one is cancelled, the new
  // one is finished.
  ASSERT_EQ(server.control(R"({"action":"clear_log"})"), 200);
  ASSERT_EQ(vorn_account_login_begin(), 0);
  // Two polls prove that the first sign-in is really polling. Clearing the log after that leaves
  // only the second sign-in's start to be counted.
  for (int i = 0; i < 500 && count("/auth/discord/poll") < 2; ++i) usleep(10000);
  ASSERT_EQ(server.control(R"({"action":"clear_log"})"), 200);
  EXPECT_EQ(vorn_account_login_begin(), 0);
  EXPECT_EQ(vorn_account_state(), VORN_ACCOUNT_WORKING);
  // Finishing before the new sign-in has reached the server would complete the cancelled one
  // instead.
  for (int i = 0; i < 500 && count("/auth/discord/start") == 0; ++i) usleep(10000);
  finish_signin(R"(,"player_id":")" + player_id + "\"");  // the latest sign-in: the new one
  EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_SIGNED_IN) << vorn_account_error();
  EXPECT_EQ(count("/auth/discord/start"), 1);

  // A job that outlives the sign-in's 2 s of patience refuses it.
  restart();
  set(R"("answers":{"/auth/challenge":[{"delay_ms":2600}]})");
  vorn_account_pump();
  // The challenge alone takes 2600 ms, longer than the 2000 ms a sign-in waits. The refusal leaves
  // the running job alone, which still ends signed in.
  EXPECT_EQ(vorn_account_login_begin(), -1);
  EXPECT_STREQ(vorn_account_error(), "Still finishing the last sign-in attempt. Try again in a moment.");
  EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_SIGNED_IN);
}

TEST_F(SignedInTest, FiftyAlternatingJobs) {
  EXPECT_EQ(start_session(), VORN_ACCOUNT_SIGNED_IN);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    // Even rounds sign the same player in again and odd rounds change the handle, 25 of each, so
    // each kind of job keeps following the other.
    if (i % 2 == 0) {
      ASSERT_EQ(vorn_account_login_begin(), 0);
      std::string answer;
      for (int k = 0; k < 500; ++k) {
        // The main thread reads the record while the worker runs.
        (void)vorn_account_handle();
        (void)vorn_account_session();
        (void)vorn_account_error();
        // Asked again every 2 ms until the new sign-in is waiting at the server; the three reads
        // above are repeated on each turn.
        if (server.control(R"({"action":"finish_signin","player_id":")" + player_id + "\"}", &answer) == 200) break;
        usleep(2000);
      }
      ASSERT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_SIGNED_IN) << vorn_account_error();
    } else {
      std::string name = "name" + std::to_string(i);
      ASSERT_EQ(vorn_account_set_handle(name.c_str()), 0) << vorn_account_error();
      EXPECT_EQ(std::string(vorn_account_handle()), name);
    }
  }
  EXPECT_NE(file_text(secret_file).find(player_id + " "), std::string::npos);
}

// ---- refused certificates ----------------------------------------------------------

std::string cert_name(const testing::TestParamInfo<std::pair<CertKind, const char*>>& info) {
  // Indexed by the number of the certificate kind, so the order must follow CertKind. "Good" only
  // holds its place, since the suite below has no case for it.
  const char* names[] = {"Good", "OtherCa", "Expired", "WrongHost"};
  return names[int(info.param.first)];
}

// The parameter pairs the certificate the server shows with the reason that must appear in the
// log.
struct RefusedCertificateTest : AccountTest, testing::WithParamInterface<std::pair<CertKind, const char*>> {
  lobbytest::LobbyServerOptions options() override {
    lobbytest::LobbyServerOptions o;
    o.cert = GetParam().first;
    return o;
  }
};

TEST_P(RefusedCertificateTest, NothingTravelsAndThePlayerIsTold) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(vorn_account_login_begin(), 0);
  EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_ERROR);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(vorn_account_error(), "Could not reach the lobby server to start the sign-in.");
  // rfind with position 0 looks only at the very start, so this asks whether the log begins with
  // the text. Together with the count of one newline it means a single line and nothing else.
  EXPECT_EQ(err.rfind("vorn_account: TLS", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(GetParam().second), std::string::npos) << err;

  // A stored secret is not offered either, and stays for a better day.
  const std::string line = "p1 not-for-strangers\n";
  // The file has to exist before the restart, so that the pump finds a secret and starts a session
  // job.
  ASSERT_TRUE(plat_write_file_durable_private(secret_file.c_str(), line.data(), line.size()));
  restart();
  testing::internal::CaptureStderr();
  vorn_account_pump();
  EXPECT_EQ(wait_while(VORN_ACCOUNT_WORKING), VORN_ACCOUNT_ERROR);
  err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(vorn_account_error(), kUnreachableSession);
  EXPECT_EQ(err.rfind("vorn_account: TLS", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(file_text(secret_file), line);

  // Also rules out a fallback to the plain HTTP port after the certificate was refused.
  EXPECT_EQ(requests().size(), 0u);  // not one request reached the server, on either port
}

// The reasons are OpenSSL's own texts for these verification errors, so another TLS library's
// wording would fail the cases.
INSTANTIATE_TEST_SUITE_P(Certificates, RefusedCertificateTest,
                         testing::Values(std::make_pair(CertKind::kOtherCa, "unable to get local issuer certificate"),
                                         std::make_pair(CertKind::kExpired, "certificate has expired"),
                                         std::make_pair(CertKind::kWrongHost, "hostname mismatch")),
                         cert_name);

}  // namespace
