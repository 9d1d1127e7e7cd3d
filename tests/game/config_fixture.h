// A temporary working folder for the configuration readers (config.ini,
// config.local.ini and keybinds.ini are all looked up there), with the module's
// process-wide state put back to how the program starts.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "game/config.h"
#include "game/config_scanner.h"
#include "game/key_bindings.h"
#include "tests/support/test_support.h"

namespace cfgtest {

inline void reset_config_state() {
  free((void*)g_config.shader);
  memset(&g_config, 0, sizeof g_config);
  ConfigSetPadSeats(2);
  ConfigRestoreBuiltInKeyDefaults();
  game_config_path_reset();
}

class ConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    reset_config_state();
  }
  void TearDown() override {
    reset_config_state();
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }

  // Writes a file relative to the temporary folder.
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(vtest::write_file(dir_.file(name), text.data(), text.size())) << name;
  }
  std::string get(const std::string& name) {
    std::vector<uint8_t> data = vtest::read_file(dir_.file(name));
    return std::string(data.begin(), data.end());
  }
  // Runs ParseConfigFile and returns what it printed on standard error.
  std::string parse(const char* path = "config.ini") {
    ::testing::internal::CaptureStderr();
    ParseConfigFile(path);
    fflush(stderr);
    return ::testing::internal::GetCapturedStderr();
  }
  // Parses a config.ini holding `text`.
  std::string parse_text(const std::string& text) {
    put("config.ini", text);
    return parse();
  }

  vtest::TempDir dir_;
  std::string old_cwd_;
};

}  // namespace cfgtest
