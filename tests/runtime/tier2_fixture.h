// Shared set-up of the tier-2 capture tests: the capture's environment
// variables cleared (and restored afterwards), the switch and identity
// forgotten, the discovery table emptied.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/common_rtl.h"
#include "runtime/tier2.h"
#include "runtime/tier_dispatch.h"
#include "tests/support/test_support.h"

namespace tier2test {

inline const char* const kCaptureVariables[] = {
    "CORVANE_TIER2_CAPTURE", "CORVANE_TIER2", "CORVANE_TIER2_JOURNAL", "CORVANE_TIER2_MANIFEST",
    "CORVANE_COVERAGE_DIR",  "LOCALAPPDATA",  "XDG_DATA_HOME",         "HOME",
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kCaptureVariables) {
      const char* v = getenv(name);
      if (v) saved_[name] = v;
      unsetenv(name);
    }
    tier2_capture_reset_for_tests();
    tier2_discovery_clear();
    g_tier2_journal_failures = 0;
    tier2_coverage_set_tick_stamps_for_tests(0, 0);
    // Hashing the whole test executable takes long under the sanitizers; one
    // test hashes it, the others a small stand-in.
    ASSERT_TRUE(vtest::write_file(executable(), "program", 7));
    tier2_capture_set_executable_for_tests(executable().c_str());
  }
  std::string executable() const { return dir_.file("executable"); }
  void TearDown() override {
    tier2_capture_set_executable_for_tests(nullptr);
    tier2_capture_reset_for_tests();
    tier2_discovery_clear();
    g_tier2_journal_failures = 0;
    tier2_coverage_set_clock_for_tests(nullptr);
    tier2_coverage_set_tick_stamps_for_tests(0, 0);
    for (const char* name : kCaptureVariables) unsetenv(name);
    for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  static void set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Capture on, files under the temporary folder.
  void capture_into_temp() {
    set("CORVANE_COVERAGE_DIR", dir_.path().c_str());
    tier2_capture_configure(0, 1, -1);
  }
  static std::string text_of(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
  static std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::string all = text_of(path), line;
    for (char c : all) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  // Runs the standard library's JSON reader on a file: "ok" or its complaint.
  static std::string python_json(const std::string& path, bool lines) {
    const std::string script =
        "import json, sys\n"
        "p, lines = sys.argv[1], sys.argv[2] == '1'\n"
        "try:\n"
        "    if lines:\n"
        "        for l in open(p, encoding='utf-8').read().split('\\n')[:-1]: json.loads(l)\n"
        "    else:\n"
        "        json.load(open(p, encoding='utf-8'))\n"
        "    print('ok')\n"
        "except Exception as e:\n"
        "    print('bad: %s' % e)\n";
    std::string out;
    vtest::run_python(script, {path, lines ? "1" : "0"}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  vtest::TempDir dir_;
  std::map<std::string, std::string> saved_;
};

}  // namespace tier2test
