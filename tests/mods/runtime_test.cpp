/*
 * Tests the mod runtime's queries, its initialisation and the activation of plug-ins. Most tests
 * parse packages from manifest text and put them straight into the one global Runtime, which the
 * fixture replaces with a fresh object before and after each test. They then set selections by
 * hand, ask through the C functions, and check the answer, the caller's buffer and the selection
 * entries that the query left behind. The activation test fills the committed plug-in list itself
 * and follows it to the callbacks those plug-ins register.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mods/manifest.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_resources.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "mods/plugin_registry.h"
#include "tests/support/test_support.h"

namespace Corvane {
namespace {

// Runs first in the binary (and alone under ctest): nothing has touched the
// runtime yet.
TEST(ModRuntime, LastErrorIsEmptyBeforeAnything) {
  // Without any error the text is an empty string, not a null pointer, so a caller can print it
  // directly.
  ASSERT_NE(snes_mod_runtime_last_error_c(), nullptr);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
}

// 64 lower-case hex digits, the form a digest must have: InitialiseChecksTheIdentity shows upper
// case and lengths of 63 and 65 being refused.
const std::string kSha(64, 'a');

// Goes through the real manifest reader, so keys that the text leaves out get the reader's
// defaults. body lands after the [[target]] table and must therefore open a table of its own; a
// bare key at its start would become part of the target. A parse error fails the test but still
// returns the package as far as it was filled.
Package package(const std::string& id, const std::string& version, const std::string& body) {
  const std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
                           "\"\nname = \"N\"\n[[target]]\ngame_id = \"kesh-jp\"\nrom_sha256 = \"" + kSha + "\"\n" + body;
  Package p;
  std::string error;
  EXPECT_TRUE(read_manifest_text(text, p, &error)) << error;
  return p;
}

// Feature "on" is enabled by default and owns the option and both resources; "off" owns nothing
// and leaves default_enabled out, which counts as false. "shared" has a shared_key, so a path
// chosen for it in one package can serve another, while "rom" is private to its package.
const std::string kFeatures =
    "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"off\"\nname = \"Off\"\n"
    "[[option]]\nfeature = \"on\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"standard\"\n"
    "[[option.choice]]\nvalue = \"standard\"\nlabel = \"S\"\n"
    "[[resource]]\nfeature = \"on\"\nid = \"rom\"\nlabel = \"ROM\"\n"
    "[[resource]]\nfeature = \"on\"\nid = \"shared\"\nlabel = \"Shared\"\nshared_key = \"common.rom\"\n";

class ModRuntimeTest : public ::testing::Test {
 protected:
  // There is a single Runtime for the process. Without the reset, the packages and selections of
  // one test would be visible to the next.
  void SetUp() override { runtime() = Runtime{}; }
  void TearDown() override { runtime() = Runtime{}; }

  // Installs packages directly, as the scan would, and marks the runtime ready.
  Runtime& install(std::vector<Package> packages) {
    Runtime& rt = runtime();
    // std::move is only a cast here: the contents leave p in the assignment itself, after p.id and
    // p.version have served as keys. Versions of one id end up side by side in the inner map.
    for (Package& p : packages) rt.installed[p.id][p.version] = std::move(p);
    rt.initialized = true;
    return rt;
  }
};

TEST_F(ModRuntimeTest, EveryQueryAnswersZeroBeforeInitialisation) {
  Runtime& rt = install({package("demo", "1.0.0", kFeatures)});
  // Together with the default-on feature this gives each query below something to find, so a zero
  // can only come from the missing initialisation.
  rt.selections["demo"].features["on"].resource_paths["rom"] = "/roms/x.z64";
  rt.initialized = false;

  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "on"), 0);
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "mode", buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], 'x');  // nothing written
  // The two refusals treat the buffer differently: the option query leaves it untouched, the path
  // query turns it into an empty string.
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo", "on", "rom", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
  // The queries made no selection entries either.
  EXPECT_EQ(rt.selections.size(), 1u);
  EXPECT_EQ(rt.selections["demo"].features.count("off"), 0u);

  EXPECT_TRUE(mod_runtime_commit(""));  // succeeds without doing anything
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  snes_mod_runtime_activate_plugins_c();  // does nothing
}

TEST_F(ModRuntimeTest, NullArgumentsAnswerZero) {
  install({package("demo", "1.0.0", kFeatures)});
  char buf[8] = "x";
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(nullptr, "on"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", nullptr), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c(nullptr, "on", "mode", buf, 8), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", nullptr, buf, 8), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "mode", nullptr, 8), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "mode", buf, 0), 0);
  // None of the failed option queries wrote anything. The path query that follows does empty the
  // buffer, even though its resource id is null.
  EXPECT_STREQ(buf, "x");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo", "on", nullptr, buf, 8), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo", "on", "rom", nullptr, 8), 0);
  // A size of 0 has no room even for the terminator, so there is nothing the query could write.
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo", "on", "rom", buf, 0), 0);
}

TEST_F(ModRuntimeTest, SelectedVersion) {
  Runtime& rt = install({package("demo", "1.9.0", kFeatures), package("demo", "1.10.0", kFeatures)});
  // Byte-wise order: "1.9.0" is the greatest.
  ASSERT_NE(selected_package(rt, "demo"), nullptr);
  // The third characters decide: '9' is greater than '1', so "1.9.0" comes after "1.10.0", the
  // reverse of what comparing the numbers would give.
  EXPECT_EQ(selected_package(rt, "demo")->version, "1.9.0");
  EXPECT_EQ(rt.selections.count("demo"), 0u);  // looking does not select

  rt.selections["demo"].version = "1.10.0";
  EXPECT_EQ(selected_package(rt, "demo")->version, "1.10.0");

  // A chosen version that is not installed falls back to the greatest installed one. The fallback
  // is not written back, so the old choice applies again once that version returns.
  rt.selections["demo"].version = "2.0.0";  // a version that is gone
  EXPECT_EQ(selected_package(rt, "demo")->version, "1.9.0");
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "on"), 1);
  EXPECT_EQ(rt.selections["demo"].version, "2.0.0");  // the stale text stays

  rt.selections["demo"].version.clear();
  // selected_package only looks; this query also writes the selection entry, and fills in a
  // version where the entry has none.
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "on"), 1);
  EXPECT_EQ(rt.selections["demo"].version, "1.9.0");  // an empty version becomes the selected one

  EXPECT_EQ(selected_package(rt, "absent"), nullptr);
  // operator[] creates the id with an empty version map, a state that must answer null just like
  // an unknown id.
  rt.installed["empty"];  // an id without versions
  EXPECT_EQ(selected_package(rt, "empty"), nullptr);
}

TEST_F(ModRuntimeTest, FeatureEnabledCachesTheDefault) {
  Runtime& rt = install({package("demo", "1.0.0", kFeatures)});
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("absent", "on"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "undeclared"), 0);
  EXPECT_TRUE(rt.selections.empty());  // nothing installed or declared: no entries

  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "on"), 1);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "off"), 0);
  // at() is used for these checks because operator[] would create the very entry whose existence
  // is being tested.
  const FeatureSelection& on = rt.selections.at("demo").features.at("on");
  EXPECT_TRUE(on.enabled);
  // enabled holds the cached default while set stays false; that pair tells a remembered default
  // from a choice somebody made.
  EXPECT_FALSE(on.set);
  EXPECT_EQ(rt.selections.at("demo").version, "1.0.0");
  EXPECT_FALSE(rt.selections.at("demo").features.at("off").enabled);

  // A stored choice wins over the default, either way.
  FeatureSelection& off = rt.selections["demo"].features["off"];
  off.set = true;
  off.enabled = true;
  rt.selections["demo"].features["on"].set = true;
  rt.selections["demo"].features["on"].enabled = false;
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "off"), 1);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo", "on"), 0);
}

TEST_F(ModRuntimeTest, OptionValues) {
  Runtime& rt = install({package("demo", "1.0.0", kFeatures)});
  char buf[32];
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "mode", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "standard");  // the declared default
  EXPECT_EQ(rt.selections.at("demo").features.count("on"), 1u);

  std::memset(buf, 'x', sizeof buf);
  // A short buffer cuts the value and still answers 1. Size 1 leaves room for the terminator
  // alone; size 4 holds three characters of "standard" and the terminator, giving "sta". A caller
  // cannot learn from the result that text was lost.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "mode", buf, 1), 1);
  EXPECT_EQ(buf[0], 0);  // only the terminator
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "mode", buf, 4), 1);
  EXPECT_STREQ(buf, "sta");

  // "maximum" is not one of the declared choices, yet it comes back as stored: the query does not
  // compare a stored value with the option's choices.
  rt.selections["demo"].features["on"].values["mode"] = "maximum";
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "mode", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "maximum");

  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "off", "mode", buf, sizeof buf), 0);  // another feature's
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "on", "nope", buf, sizeof buf), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo", "nope", "mode", buf, sizeof buf), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("absent", "on", "mode", buf, sizeof buf), 0);
  // All four failures above left the buffer as it was, so a caller may put its own fallback there
  // beforehand.
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(ModRuntimeTest, ResourcePaths) {
  // Both packages are built from the same features, so their "shared" resources carry the same
  // key, "common.rom".
  Runtime& rt = install({package("alpha", "1.0.0", kFeatures), package("beta", "1.0.0", kFeatures)});
  char buf[64];
  EXPECT_EQ(snes_mod_runtime_resource_path_c("alpha", "on", "rom", buf, sizeof buf), 0);  // nothing chosen
  EXPECT_STREQ(buf, "");

  const std::string path = "/games/source.z64";  // 17 characters
  rt.selections["alpha"].features["on"].resource_paths["rom"] = path;
  // 17 bytes hold the characters but not the terminator. Unlike an option value, a path is never
  // cut: a shortened path would name a different file, so the query answers 0 and empties the
  // buffer. 18 bytes are enough.
  EXPECT_EQ(snes_mod_runtime_resource_path_c("alpha", "on", "rom", buf, path.size()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("alpha", "on", "rom", buf, path.size() + 1), 1);
  EXPECT_EQ(buf, path);
  EXPECT_EQ(snes_mod_runtime_resource_path_c("alpha", "off", "rom", buf, sizeof buf), 0);  // not that feature's
  EXPECT_EQ(snes_mod_runtime_resource_path_c("alpha", "on", "other", buf, sizeof buf), 0);

  // A path chosen for a shared resource in one package serves the other, and
  // stays under its key when the first package is gone.
  rt.selections["alpha"].features["on"].resource_paths["shared"] = "/games/common.rom";
  EXPECT_EQ(snes_mod_runtime_resource_path_c("beta", "on", "shared", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/games/common.rom");
  // The query for beta stored alpha's path here. Erasing alpha then removes the only selection
  // that held it, so the last answer below can come from nowhere but this map.
  EXPECT_EQ(rt.shared_paths.at("common.rom"), "/games/common.rom");
  rt.installed.erase("alpha");
  rt.selections.erase("alpha");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("beta", "on", "shared", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/games/common.rom");
}

TEST_F(ModRuntimeTest, InitialiseChecksTheIdentity) {
  vtest::TempDir dir;
  struct Case {
    const char* target;
    std::string sha;
    bool ok;
  } cases[] = {
      {"kesh-jp", kSha, true},
      {"kesh-jp", std::string(64, 'A'), false},
      {"kesh-jp", std::string(63, 'a'), false},
      {"kesh-jp", std::string(65, 'a'), false},
      {"", kSha, false},
  };
  // The cases run on one runtime without a reset between them. The first succeeds, so the second
  // also shows that a refused call turns initialized back to false.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(mod_runtime_initialize(dir.path(), c.target, c.sha, &error), c.ok) << c.sha;
    EXPECT_EQ(runtime().initialized, c.ok);
    EXPECT_EQ(error, c.ok ? "" : "invalid SNES mod target identity");
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), c.ok ? "" : "invalid SNES mod target identity");
    EXPECT_EQ(runtime().target_id, c.target);  // kept even when refused
    EXPECT_EQ(runtime().rom_sha256, c.sha);
  }
  EXPECT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), "kesh-jp", kSha.c_str()), 1);
  EXPECT_EQ(snes_mod_runtime_initialize_c(nullptr, nullptr, nullptr), 0);
  // A null root becomes the relative folder "mods" and is recorded, although the call itself is
  // refused because null gives no valid target identity.
  EXPECT_EQ(runtime().root, std::filesystem::path("mods"));
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
}

std::vector<std::string> g_log;
void reset_hook() { g_log.push_back("reset"); }
void frame_hook() { g_log.push_back("frame"); }
int apu_hook(uint32_t, uint32_t) { return 1; }
// Acts as a plug-in does when activated. The frame callback, the audio-port filter and the SRAM
// request last for one activation only, so they have to be made here each time and not once at
// start-up.
void activate_one() {
  g_log.push_back("one");
  snes_mod_register_frame_callback(frame_hook);
  snes_mod_register_apu_write_callback(apu_hook);
  snes_mod_request_synthetic_sram_c(2048);
}
void activate_two() { g_log.push_back("two"); }

TEST_F(ModRuntimeTest, ActivationRunsTheCommittedPlugins) {
  ASSERT_EQ(snes_mod_register_reset_callback(reset_hook), 1);
  Runtime& rt = install({});
  // Activation works from this committed list; there are no packages or selections in this test
  // that it could use instead.
  rt.committed.plugins = {{"p.one", "pkg", "f", activate_one}, {"p.two", "pkg", "g", activate_two}};
  for (int round = 0; round < 2; ++round) {
    // The lists still hold the last activation's callbacks here; activation
    // empties them before the plug-ins fill them again.
    g_log.clear();
    mod_runtime_activate_plugins();
    // Reset callbacks run before the first plug-in is activated; the plug-ins then follow in the
    // order of the committed list.
    EXPECT_EQ(g_log, (std::vector<std::string>{"reset", "one", "two"})) << round;
    g_log.clear();
    snes_mod_runtime_frame_tick_c();
    EXPECT_EQ(g_log, (std::vector<std::string>{"frame"})) << "frame list refilled once, round " << round;
    // apu_hook takes every write, so a 1 means that the filter was registered again in this round.
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0), 1);
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 2048);
  }
  // With no plug-ins left, activation still does its other work: it runs the reset callbacks and
  // drops the frame callback, the filter and the SRAM request of the previous round.
  rt.committed.plugins.clear();
  g_log.clear();
  mod_runtime_activate_plugins();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_log, (std::vector<std::string>{"reset"}));
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0);
}

}  // namespace
}  // namespace Corvane
