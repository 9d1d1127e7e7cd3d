// Opening the sign-in page: only web addresses reach the opener, and they reach
// it as a single argument, never through a shell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "net/lobby/vorn_util.h"
#include "tests/support/test_support.h"

namespace {

// Replaces the browser opener with a shell script named by VORN_URL_OPENER, which writes its
// argument count and first argument to a file. The tests compare that file, the return value and
// the standard error text. Both environment variables are removed after each test so the next
// starts without them.
struct OpenerFixture : testing::Test {
  vtest::TempDir dir;
  // Needs dir to be constructed already, so dir must stay declared before it.
  std::string log = dir.file("args");
  void SetUp() override {
    std::string script = dir.file("opener.sh");
    // OPENER_EXIT is expanded when the script runs, not here, so a test can choose the exit status
    // after SetUp.
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " + vtest::shell_quote(log) + "\nexit ${OPENER_EXIT:-0}\n";
    ASSERT_TRUE(vtest::write_file(script, body.data(), body.size()));
    ASSERT_EQ(vtest::run_command("chmod +x " + vtest::shell_quote(script)), 0);
    setenv("VORN_URL_OPENER", script.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VORN_URL_OPENER");
    unsetenv("OPENER_EXIT");
  }
  std::string args() {
    std::vector<uint8_t> b = vtest::read_file(log);
    return std::string(b.begin(), b.end());
  }
};

TEST_F(OpenerFixture, OpensOnlyWebAddresses) {
  // The first two addresses hold a space, & and $(...), which a shell would split or run; an
  // argument count of 1 with unchanged text shows that none did.
  struct Case {
    const char* url;
    int result;
    const char* line;
  } cases[] = {
      {"https://example.org/auth?a=1&b=$(touch x)", 1, ""},
      {"http://127.0.0.1:8080/x y", 1, ""},
      {"file:///etc/passwd", 0, "vorn_account: refusing to open a non-http(s) URL\n"},
      {"ftp://host/file", 0, "vorn_account: refusing to open a non-http(s) URL\n"},
      {"HTTPS://upper.case", 0, "vorn_account: refusing to open a non-http(s) URL\n"},
      {"", 0, "vorn_account: refusing to open a non-http(s) URL\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vorn_open_url(c.url), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    if (c.result) {
      EXPECT_EQ(args(), std::string("1\n") + c.url + "\n");  // one argument, unchanged
    }
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_open_url(nullptr), 0);
  // Ends the capture, which must happen before another can begin; the message for null is not
  // compared.
  testing::internal::GetCapturedStderr();
}

TEST_F(OpenerFixture, FailingOpenerPrintsTheAddress) {
  setenv("OPENER_EXIT", "3", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_open_url("https://example.org/signin"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorn_account: could not launch a browser; visit:\n  https://example.org/signin\n");
  // The second way to fail: the opener cannot be started at all, rather than ending with status 3.
  setenv("VORN_URL_OPENER", "/nonexistent/opener", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_open_url("https://example.org/signin"), 0);
  testing::internal::GetCapturedStderr();
}

}  // namespace
