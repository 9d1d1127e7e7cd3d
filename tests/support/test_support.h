// Helpers for the test suites.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vtest {

// Absolute path of a public test-data folder (../shared/testdata/<name>). When the
// folder is absent the current test fails with a message naming it, and "" is
// returned: a missing suite never passes silently.
std::string testdata_dir(const std::string& name);
// Absolute path of a file of ../shared/hwdata; fails the test when it is absent.
std::string hwdata_file(const std::string& name);
// Path of a test ROM built by vantaris_test_rom(<name> ...).
std::string rom_path(const std::string& name);
// Reads a whole file (fails the test and returns empty when it cannot).
std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const void* data, size_t size);

// A fresh temporary folder, removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command, returns its exit status and captures standard output.
int run_command(const std::string& command, std::string* output = nullptr);
// Runs python3 with a script given as text and optional arguments.
int run_python(const std::string& script, const std::vector<std::string>& args = {}, std::string* output = nullptr);
// The lines of a text without their "\n" (a last line without one counts too).
std::vector<std::string> split_lines(const std::string& text);
// Quotes a string for /bin/sh.
std::string shell_quote(const std::string& s);
// A string as a JSON string, quotes included (the configurations the Python
// drivers read).
std::string json_text(const std::string& s);
// What a driver printed as "key=value" lines (split at the first '='), with
// the raw text; a key it did not print reads "<missing key>".
struct KeyValues {
  std::map<std::string, std::string> values;
  std::string raw;
  std::string operator[](const std::string& k) const;
};
KeyValues parse_key_values(const std::string& text);
// True when the run is asked to rewrite golden files: VANTARIS_UPDATE_GOLDENS
// is exactly "1". Any other value ("0", "no", empty) compares as usual, so a
// stray setting never turns every golden test into a pass.
bool update_goldens();

// ---- waiting on events ----

// How long a test waits for an event it checks (an answer, a line, a state)
// before it fails naming the step. A sanitized process on a loaded machine can
// be starved for seconds; a test that passes stops waiting as soon as the
// event is seen, so a long deadline costs nothing.
inline constexpr int kEventDeadlineMs = 30000;
// Polls done() every step_ms until it holds or timeout_ms of wall time have
// passed; done() is asked once more at the deadline. True when it held.
bool wait_until(const std::function<bool()>& done, int timeout_ms = kEventDeadlineMs, int step_ms = 2);
// For checks that something does NOT happen: polls happened() every step_ms
// through window_ms of wall time (and once at its end). True when it never
// held. One poll after a short sleep would miss an event that comes late.
bool never_within(const std::function<bool()>& happened, int window_ms = 300, int step_ms = 5);

// ---- network namespaces ----

// The ip tool of iproute2, "" when it is not installed.
std::string ip_tool();
// True for a CI run: the variable CI is set.
bool under_ci();
// "" when this process may make network namespaces of its own (root and the
// ip tool); otherwise what is missing.
std::string netns_missing();

}  // namespace vtest

// For tests that need network namespaces of their own, at the top of the test
// body or of SetUp(). Where they cannot be made the test is skipped, except
// under CI, where the missing precondition fails it: a CI runner is set up to
// run every test. The set-up steps that follow are asserted by the test (a
// failed one is a failure everywhere, never a skip).
#define VTEST_NEED_NETNS()                                                                  \
  do {                                                                                      \
    const std::string vtest_netns_missing_ = ::vtest::netns_missing();                      \
    if (!vtest_netns_missing_.empty()) {                                                    \
      if (::vtest::under_ci()) FAIL() << "under CI: " << vtest_netns_missing_;              \
      GTEST_SKIP() << vtest_netns_missing_;                                                 \
    }                                                                                       \
  } while (0)
