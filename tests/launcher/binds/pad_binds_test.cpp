// The generic pad-binds store over input.ini files in a temporary folder: the
// written form (golden copy), the reading rules, healing of the directional
// fields, the legacy probe, foreign sections kept, the map and store limits,
// and when the file is read again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/launcher_snes_pads.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

constexpr const char* kGuid = "030000005e0400008e02000010010000";

// A console with probe prefixes, a fixed name column and two cardinals from 1.
const char* const kProbeNames[] = {"fire", "up", "down", "ls_up"};
const char* const kProbeDefaults[] = {"a", "dpup", "dpdown", "lefty-"};
const char* const kProbePrefixes[] = {"ls_", nullptr};
const LarkPadBindsSpec kProbeSpec = {kProbeNames, kProbeDefaults, 4, 2, 15, 7, "; probe console\n", kProbePrefixes, 1};

class LauncherPadBinds : public ::testing::Test {
 protected:
  void SetUp() override { lark_pad_binds_reset_all_stores(); }
  void TearDown() override { lark_pad_binds_reset_all_stores(); }
  std::string path(const char* name = "input.ini") { return box_.work(name); }
  std::string label(const LarkPadBindsSpec* spec, const std::string& file, const char* guid, int field) {
    char out[48];
    lark_pad_binds_label(spec, file.c_str(), guid, field, out, sizeof out);
    return out;
  }
  lmtest::Sandbox box_;
};

TEST_F(LauncherPadBinds, NewFileAndItsWrittenForm) {
  std::string p = path();
  lark_pad_binds_init(&kSnesPadSpec, p.c_str());
  // A missing file is created at load: the header and the default mapping.
  std::string fresh = get(p);
  EXPECT_EQ(fresh.rfind("; corvane input mapping.", 0), 0u) << fresh;
  EXPECT_NE(fresh.find("\n\n[mapping]\nup          = dpup\n"), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("\n[gamepads]"), std::string::npos);

  lark_pad_binds_remember(&kSnesPadSpec, p.c_str(), kGuid, "Pad One", 25);
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), kGuid, 6, 1, 0, 0);   // a = SDL button 0
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), kGuid, 1, 2, 4, 7);   // down = left trigger pulled
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), kGuid, 11, 0, 3, 0);  // r unbound
  // The next rewrite keeps the header lines as lines of nobody's section.
  std::string golden = get(std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/binds/data/snes_input_ini.golden");
  std::string expected = golden;
  expected.erase(expected.find("\n\n[gamepads]"), 1);  // the header's empty line is not kept
  EXPECT_EQ(get(p), expected);

  EXPECT_EQ(label(&kSnesPadSpec, p, kGuid, 1), "lefttrigger+");
  EXPECT_EQ(label(&kSnesPadSpec, p, kGuid, 11), "rightshoulder");  // the default mapping's token
  EXPECT_EQ(label(&kSnesPadSpec, p, "unknown", 6), "b");
  EXPECT_EQ(label(&kSnesPadSpec, p, kGuid, 12), "(unbound)");
  EXPECT_EQ(lark_pad_binds_deadzone(&kSnesPadSpec, p.c_str(), kGuid), 25);
  EXPECT_EQ(lark_pad_binds_deadzone(&kSnesPadSpec, p.c_str(), "unknown"), 10);

  // Axis directions and names SDL does not have.
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), kGuid, 2, 2, 0, -1);
  EXPECT_EQ(label(&kSnesPadSpec, p, kGuid, 2), "leftx-");
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), kGuid, 2, 2, 40, 0);
  EXPECT_EQ(label(&kSnesPadSpec, p, kGuid, 2), "axis+");
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), kGuid, 3, 1, 99, 0);  // no such button: unbound
  EXPECT_NE(get(p).find("right       = none\n"), std::string::npos);
}

TEST_F(LauncherPadBinds, ReadingRules) {
  std::string p = path();
  std::string long_line = "a = " + std::string(300, 'x') + "\n";
  ASSERT_TRUE(put(p,
                  "[mapping]\n"
                  "UP = DISABLED\n"  // key and value in capitals: unbound
                  "a = x, y\n"       // two sources: the first is kept
                  "bogus = a\n"
                  "[Mapping.ABCDEF]\n"  // a map without a [gamepads] line
                  "Deadzone = 250\n"
                  "b = Y\n" +
                      long_line +  // skipped whole; its tail is no line of its own
                      "[gamepads]\n"
                      "0123 = Named Pad\n"
                      "[mapping.0123]\n"
                      "name = Ignored\n"  // [gamepads] wins
                      "name_custom = 7\n"
                      "[mapping.4567]\n"
                      "name = From Map\n"));  // without a [gamepads] line the map's own name counts
  lark_pad_binds_init(&kSnesPadSpec, p.c_str());
  EXPECT_EQ(label(&kSnesPadSpec, p, "", 0), "dpup");  // unbound in [mapping]: the pad description's default
  EXPECT_EQ(label(&kSnesPadSpec, p, "", 6), "x");
  EXPECT_EQ(label(&kSnesPadSpec, p, "abcdef", 7), "y");
  EXPECT_EQ(label(&kSnesPadSpec, p, "abcdef", 6), "x");  // copied from the default mapping
  EXPECT_EQ(lark_pad_binds_deadzone(&kSnesPadSpec, p.c_str(), "abcdef"), 100);
  char name[64];
  lark_pad_binds_name(&kSnesPadSpec, p.c_str(), "abcdef", name, sizeof name);
  EXPECT_STREQ(name, "");
  lark_pad_binds_name(&kSnesPadSpec, p.c_str(), "4567", name, sizeof name);
  EXPECT_STREQ(name, "From Map");
  lark_pad_binds_name(&kSnesPadSpec, p.c_str(), "0123", name, sizeof name);
  EXPECT_STREQ(name, "Named Pad");
  EXPECT_EQ(lark_pad_binds_name_is_custom(&kSnesPadSpec, p.c_str(), "0123"), 1);
  EXPECT_EQ(lark_pad_binds_known_count(&kSnesPadSpec, p.c_str()), 3);

  // A map without a name gets no [gamepads] line; the unbound field is
  // rewritten in lower case as "none".
  lark_pad_binds_rename(&kSnesPadSpec, p.c_str(), "abcdef", "");  // an empty name writes nothing
  EXPECT_NE(get(p).find("UP = DISABLED"), std::string::npos);
  lark_pad_binds_delete(&kSnesPadSpec, p.c_str(), "0123");
  lark_pad_binds_delete(&kSnesPadSpec, p.c_str(), "4567");
  std::string text = get(p);
  EXPECT_EQ(text.find("\n[gamepads]"), std::string::npos) << text;
  EXPECT_NE(text.find("[mapping]\nup          = none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[mapping.abcdef]\ndeadzone    = 100\nname_custom = 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("xxx"), std::string::npos);
  // Deleting an unknown GUID writes nothing.
  ASSERT_TRUE(put(p, text + "; marker\n"));
  lark_pad_binds_delete(&kSnesPadSpec, p.c_str(), "feed");
  EXPECT_NE(get(p).find("; marker"), std::string::npos);
}

TEST_F(LauncherPadBinds, HealingAndTheLegacyProbe) {
  // Down holds up's default while up still holds it: down heals back, and the
  // file is rewritten at load.
  std::string p = path();
  ASSERT_TRUE(put(p, "[mapping]\nup = dpup\ndown = dpup\nleft = dpdown\n"));
  lark_pad_binds_init(&kSnesPadSpec, p.c_str());
  EXPECT_EQ(label(&kSnesPadSpec, p, "", 1), "dpdown");
  EXPECT_EQ(label(&kSnesPadSpec, p, "", 2), "dpleft");  // then left duplicates down's default: healed too
  EXPECT_NE(get(p).find("down        = dpdown\n"), std::string::npos) << get(p);

  // Cardinals start at field 1 for the probe spec: fire is not one.
  std::string q = path("probe.ini");
  ASSERT_TRUE(put(q, "[mapping]\nfire = dpup\nls_up = righty-\n"));
  lark_pad_binds_init(&kProbeSpec, q.c_str());
  EXPECT_EQ(get(q), "[mapping]\nfire = dpup\nls_up = righty-\n");  // a probe line: no rewrite
  ASSERT_TRUE(put(q, "[mapping]\nfire = dpup\n"));
  lark_pad_binds_init(&kProbeSpec, q.c_str());
  // No probe line: rewritten in full, with the fixed name column.
  EXPECT_EQ(get(q),
            "; probe console\n[mapping]\nfire    = dpup\nup      = dpup\ndown    = dpdown\nls_up   = lefty-\n\n");
}

TEST_F(LauncherPadBinds, ForeignSectionsStayFirst) {
  std::string p = path();
  ASSERT_TRUE(put(p,
                  "; runtime notes\n"
                  "\n"
                  "[mapping]\n"
                  "up = dpup\n"
                  "; a comment inside the store's section goes\n"
                  "[controller]\r\n"
                  "enabled = true\n"
                  "\n"
                  "device = 0\n"
                  "[gamepads]\n"
                  "aa = Pad\n"
                  "[other]\n"
                  "x = 1\n"));
  lark_pad_binds_init(&kSnesPadSpec, p.c_str());
  lark_pad_binds_remember(&kSnesPadSpec, p.c_str(), "aa", "Pad", -1);
  std::string text = get(p);
  EXPECT_EQ(
      text.rfind("; runtime notes\n[controller]\nenabled = true\ndevice = 0\n[other]\nx = 1\n[gamepads]\naa = Pad\n\n"
                 "[mapping]\n",
                 0),
      0u)
      << text;
  EXPECT_EQ(text.find("corvane"), std::string::npos);
}

TEST_F(LauncherPadBinds, OperationsAndNames) {
  std::string p = path();
  lark_pad_binds_init(&kSnesPadSpec, p.c_str());
  // remember: a name "Gamepad" is not taken; a user-given name is not replaced.
  lark_pad_binds_remember(&kSnesPadSpec, p.c_str(), kGuid, "Gamepad", -1);
  char guid[40], name[64];
  ASSERT_EQ(lark_pad_binds_known_at(&kSnesPadSpec, p.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, kGuid);
  EXPECT_STREQ(name,
               "Controller \xE2\x80\xA6"
               "10010000");
  lark_pad_binds_rename(&kSnesPadSpec, p.c_str(), kGuid, "Mine");
  lark_pad_binds_remember(&kSnesPadSpec, p.c_str(), kGuid, "SDL Name", 200);
  lark_pad_binds_name(&kSnesPadSpec, p.c_str(), kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Mine");
  EXPECT_EQ(lark_pad_binds_deadzone(&kSnesPadSpec, p.c_str(), kGuid), 100);
  // A name with a line break would add lines of its own: refused.
  lark_pad_binds_rename(&kSnesPadSpec, p.c_str(), kGuid, "Evil\n[mapping]");
  lark_pad_binds_name(&kSnesPadSpec, p.c_str(), kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Mine");
  // save_profile: a negative deadzone is the pad description's default.
  lark_pad_binds_save_profile(&kSnesPadSpec, p.c_str(), kGuid, "", 0, -5);
  EXPECT_EQ(lark_pad_binds_deadzone(&kSnesPadSpec, p.c_str(), kGuid), 10);
  EXPECT_EQ(lark_pad_binds_name_is_custom(&kSnesPadSpec, p.c_str(), kGuid), 0);
  // reset: the pad description's defaults, not the [mapping] section's.
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), "", 0, 1, 0, 0);  // no GUID: nothing
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), kGuid, 0, 1, 0, 0);
  lark_pad_binds_reset(&kSnesPadSpec, p.c_str(), kGuid);
  EXPECT_EQ(label(&kSnesPadSpec, p, kGuid, 0), "dpup");
  // A short GUID shows "Controller" alone.
  lark_pad_binds_remember(&kSnesPadSpec, p.c_str(), "1234567", nullptr, -1);
  ASSERT_EQ(lark_pad_binds_known_at(&kSnesPadSpec, p.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Controller");
  EXPECT_EQ(lark_pad_binds_known_at(&kSnesPadSpec, p.c_str(), 2, guid, sizeof guid, name, sizeof name), 0);

  char out[64];
  lark_pad_binds_sibling_path("/a/b/keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "/a/b/input.ini");
  lark_pad_binds_sibling_path("c:\\x\\input.cfg", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "c:\\x\\input.ini");
  lark_pad_binds_sibling_path(nullptr, "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  lark_pad_binds_sibling_path("/a/b", "", out, sizeof out);
  EXPECT_STREQ(out, "");
  lark_pad_binds_sibling_path("/a/b/c", "input.ini", out, 6);
  EXPECT_STREQ(out, "/a/b/");
}

TEST_F(LauncherPadBinds, MapAndStoreLimits) {
  std::string p = path();
  for (int i = 0; i < 17; i++) {
    char g[40];
    std::snprintf(g, sizeof g, "guid%02d", i);
    lark_pad_binds_remember(&kSnesPadSpec, p.c_str(), g, "Pad", -1);
  }
  EXPECT_EQ(lark_pad_binds_known_count(&kSnesPadSpec, p.c_str()), 16);
  EXPECT_EQ(get(p).find("guid16"), std::string::npos);
  lark_pad_binds_set(&kSnesPadSpec, p.c_str(), "guid16", 6, 1, 3, 0);
  EXPECT_EQ(label(&kSnesPadSpec, p, "guid16", 6), "b");  // falls back to the default mapping

  // Four specs bind the four stores; a fifth gets none and changes nothing.
  const char* const names[] = {"a"};
  const char* const defaults[] = {"a"};
  static const LarkPadBindsSpec others[4] = {{names, defaults, 1, 0, 1, 0, nullptr, nullptr, 0},
                                             {names, defaults, 1, 0, 2, 0, nullptr, nullptr, 0},
                                             {names, defaults, 1, 0, 3, 0, nullptr, nullptr, 0},
                                             {names, defaults, 1, 0, 4, 0, nullptr, nullptr, 0}};
  for (int i = 0; i < 3; i++) lark_pad_binds_init(&others[i], path("o.ini").c_str());
  std::string fifth = path("fifth.ini");
  ::testing::internal::CaptureStderr();
  lark_pad_binds_remember(&others[3], fifth.c_str(), kGuid, "Pad", 5);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[pad_binds] no free store for spec ", 0), 0u) << err;
  EXPECT_NE(err.find(" \xE2\x80\x94 raise LARK_PAD_MAX_STORES\n"), std::string::npos);
  EXPECT_FALSE(lmtest::exists(fifth));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lark_pad_binds_known_count(&others[3], fifth.c_str()), 0);
  EXPECT_EQ(lark_pad_binds_deadzone(&others[3], fifth.c_str(), kGuid), 4);
  EXPECT_EQ(label(&others[3], fifth, kGuid, 0), "(unbound)");
  err = ::testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 3u);  // once per operation
}

TEST_F(LauncherPadBinds, WhenTheFileIsReadAgain) {
  std::string p = path();
  ASSERT_TRUE(put(p, "[mapping]\na = x\n"));
  EXPECT_EQ(label(&kSnesPadSpec, p, "", 6), "x");
  ASSERT_TRUE(put(p, "[mapping]\na = y\n"));
  EXPECT_EQ(label(&kSnesPadSpec, p, "", 6), "x");  // the same path: read once
  // A null path is input.ini in the working folder, read on every call.
  ASSERT_TRUE(put(path(), "[mapping]\na = leftstick\n"));
  char out[48];
  lark_pad_binds_label(&kSnesPadSpec, nullptr, "", 6, out, sizeof out);
  EXPECT_STREQ(out, "leftstick");
  ASSERT_TRUE(put(path(), "[mapping]\na = rightstick\n"));
  lark_pad_binds_label(&kSnesPadSpec, nullptr, "", 6, out, sizeof out);
  EXPECT_STREQ(out, "rightstick");
  lark_pad_binds_init(&kSnesPadSpec, p.c_str());  // init reads again
  EXPECT_EQ(label(&kSnesPadSpec, p, "", 6), "rightstick");
}

TEST_F(LauncherPadBinds, AnUnreadableFileIsNeverReplaced) {
  std::string p = path();
  ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
  lark_pad_binds_remember(&kSnesPadSpec, p.c_str(), kGuid, "Pad", 10);
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
