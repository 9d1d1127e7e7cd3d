/*
 * Checks that a commit turns the current mod selections into a plugin plan, a saved state.toml and
 * the CORVANE_MSU1 variable, and that a refused commit leaves these as they were. The usual path
 * is to write package manifests to disk, initialise the runtime against a ROM digest, edit the
 * selections in memory, then commit. Packages added later need another initialise before a commit
 * sees them. The C and C++ entry points act on the same runtime, and the environment variable and
 * the callback counters are process-wide, so tests reset them before measuring.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "mods/mod_lifecycle.h"
#include "mods/mod_resources.h"
#include "mods/mod_state.h"
#include "mods/plugin_registry.h"
#include "tests/mods/mod_fixture.h"

namespace Corvane {
namespace {

namespace fs = std::filesystem;
using modtest::feature;
using modtest::install_manifest;
using modtest::manifest;
using modtest::write_text;

int g_resets = 0;
int g_activations = 0;
void count_reset() { ++g_resets; }
void count_activation() { ++g_activations; }

// A missing variable reads as "(unset)", which keeps it distinct from one that is set but empty.
std::string msu_env() {
  const char* value = std::getenv("CORVANE_MSU1");
  return value ? value : "(unset)";
}

// The block names its owning feature itself. With required = false, a commit succeeds even when no
// path has been picked.
std::string msu_pack(const std::string& feature_id, const std::string& id) {
  return "[[resource]]\nfeature = \"" + feature_id + "\"\nid = \"" + id +
         "\"\nlabel = \"MSU-1\"\nformat = \"snes.msu1.pack\"\nrequired = false\n";
}

// Provides three ROM files: the plain one whose digest the manifests target, the same bytes behind
// a 512-byte header, and a same-sized one that differs by a single bit.
class CommitTest : public modtest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    unsetenv("CORVANE_MSU1");
    // The stock ROM and its digest.
    std::vector<uint8_t> rom(64 * 1024);
    // The shifted term makes the 256-byte pages differ: byte 0 is 0, while byte 256 is 3328 + 1,
    // which wraps to 1. Without it every page would be identical.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    rom_ = dir_.file("stock.sfc");
    ASSERT_TRUE(vtest::write_file(rom_, rom.data(), rom.size()));
    std::vector<uint8_t> headered(512, 0);
    headered.insert(headered.end(), rom.begin(), rom.end());
    headered_ = dir_.file("stock.smc");
    ASSERT_TRUE(vtest::write_file(headered_, headered.data(), headered.size()));
    // Turns the first byte from 0 into 1. This must follow the two writes above, which need the
    // unmodified bytes.
    rom[0] ^= 1;
    wrong_ = dir_.file("wrong.sfc");
    ASSERT_TRUE(vtest::write_file(wrong_, rom.data(), rom.size()));
    ASSERT_TRUE(sha256_file(rom_, sha_));
  }
  void TearDown() override {
    unsetenv("CORVANE_MSU1");
    RuntimeTest::TearDown();
  }
  void install(const std::string& id, const std::string& body) {
    install_manifest(root(), id, "1.0.0", manifest(id, "1.0.0", body, sha_));
  }
  void initialize() {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root(), "kesh-jp", sha_, &error)) << error;
  }
  bool commit(const std::string& rom, std::string* error) { return mod_runtime_commit(rom, error); }
  // Writes straight into the selections, creating missing entries, with no check of the path. It
  // takes effect at the next commit, and an empty path counts as no choice.
  void pick(const std::string& package, const std::string& feature_id, const std::string& resource,
            const std::string& path) {
    runtime().selections[package].features[feature_id].resource_paths[resource] = path;
  }
  fs::path state() const { return root() / "state.toml"; }

  std::string rom_, headered_, wrong_, sha_;
};

TEST_F(CommitTest, BeforeInitialisationNothingHappens) {
  setenv("CORVANE_MSU1", "/left/over", 1);
  std::string error = "x";
  // Even the wrong ROM is accepted here, because no target exists to compare it with until the
  // runtime is initialised.
  EXPECT_TRUE(commit(wrong_, &error));
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  EXPECT_EQ(msu_env(), "/left/over");
  EXPECT_FALSE(fs::exists(state()));
  snes_mod_runtime_activate_plugins_c();  // does nothing
}

TEST_F(CommitTest, TheRomMustBeTheTarget) {
  install("alpha", feature("f"));
  initialize();
  std::string error;
  EXPECT_FALSE(commit(wrong_, &error));
  EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), error.c_str());
  EXPECT_FALSE(commit(dir_.file("missing.sfc"), &error));
  EXPECT_EQ(error, "cannot open " + dir_.file("missing.sfc"));
  EXPECT_FALSE(fs::exists(state())) << "nothing saved by a refused commit";

  // The copier header is skipped by the same rule as everywhere else.
  ASSERT_TRUE(commit(headered_, &error)) << error;
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
  ASSERT_TRUE(commit(rom_, &error)) << error;
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1);
  EXPECT_TRUE(fs::exists(state()));
  EXPECT_EQ(snes_mod_runtime_commit_c(wrong_.c_str()), 0);
}

TEST_F(CommitTest, AConflictIsRefusedAndChangesNothing) {
  ASSERT_EQ(snes_mod_register_activation_plugin("corvane.test.commit", count_activation), 1);
  install("alpha", feature("f") + modtest::plugin("f", "corvane.test.commit"));
  initialize();
  std::string error;
  // An empty ROM path skips the ROM check, so the commit goes on to the plan.
  ASSERT_TRUE(commit("", &error)) << error;
  ASSERT_EQ(runtime().committed.plugins.size(), 1u);
  const std::string saved = modtest::read_text(state());

  // A second package claims the same plug-in.
  install("beta", feature("g") + modtest::plugin("g", "corvane.test.commit"));
  runtime().selections.clear();
  initialize();
  // The sizes show that initialising emptied the earlier plan: this marker alone makes one entry,
  // where a kept plan would make two. Finding "x" afterwards proves the refused commit did not
  // replace the plan.
  runtime().committed.plugins.push_back({"x", "y", "z", nullptr});  // stands for the last commit's plan
  EXPECT_FALSE(commit("", &error));
  EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");
  EXPECT_EQ(runtime().validation.diagnostics.size(), 2u);
  EXPECT_EQ(runtime().committed.plugins.size(), 1u);
  EXPECT_EQ(runtime().committed.plugins[0].plugin_id, "x");
  EXPECT_EQ(modtest::read_text(state()), saved);
}

TEST_F(CommitTest, TheMsu1PackSetsAndClearsTheVariable) {
  install("alpha", feature("f") + msu_pack("f", "pack"));
  install("beta", feature("g") + msu_pack("g", "pack") + msu_pack("g", "second"));
  write_text(dir_.file("a.msu"), "a");
  write_text(dir_.file("b.msu"), "b");
  initialize();
  std::string error;
  ASSERT_TRUE(commit("", &error)) << error;
  EXPECT_EQ(msu_env(), "(unset)") << "no pack chosen";

  pick("beta", "g", "pack", dir_.file("b.msu"));
  ASSERT_TRUE(commit("", &error)) << error;
  EXPECT_EQ(msu_env(), dir_.file("b.msu"));
  // Alpha is picked after beta yet takes the variable, so precedence follows package id and not
  // the order of picking.
  pick("alpha", "f", "pack", dir_.file("a.msu"));
  ASSERT_TRUE(commit("", &error)) << error;
  EXPECT_EQ(msu_env(), dir_.file("a.msu")) << "the first package id wins";
  const std::string saved = modtest::read_text(state());

  // An invalid pack anywhere refuses the plan, even after a valid one, and
  // keeps the state file, the plan and the variable.
  pick("beta", "g", "second", dir_.file("missing.msu"));
  EXPECT_FALSE(commit("", &error));
  EXPECT_EQ(error, "File not found");
  EXPECT_EQ(msu_env(), dir_.file("a.msu"));
  EXPECT_EQ(modtest::read_text(state()), saved);
  // Clears the bad path so that the next refusal can come only from the save.
  pick("beta", "g", "second", "");

  // A save that fails puts the variable back.
  pick("alpha", "f", "pack", dir_.file("b.msu"));
  // A non-empty directory occupies the temporary file's name, so it can neither be opened for
  // writing nor removed by a plain remove. Unlike file permissions, this also blocks a privileged
  // user.
  fs::create_directories(root() / "state.toml.tmp" / "x");
  EXPECT_FALSE(commit("", &error));
  EXPECT_EQ(error, "cannot write mod state");
  // The selection already says b.msu, so seeing a.msu here shows that the variable was restored.
  // The pick itself stays in memory and is saved by the next successful commit.
  EXPECT_EQ(msu_env(), dir_.file("a.msu"));
  fs::remove_all(root() / "state.toml.tmp");

  // Features off: the variable is removed, also one the program started with.
  for (const char* id : {"alpha", "beta"}) {
    for (auto& [name, f] : runtime().selections[id].features) {
      // Only the flags change. The picked paths stay in the selection, which is why alpha's b.msu
      // can still be read back below.
      f.enabled = false;
      f.set = true;
    }
  }
  ASSERT_TRUE(commit("", &error)) << error;
  EXPECT_EQ(msu_env(), "(unset)");
  setenv("CORVANE_MSU1", "/from/the/start", 1);
  ASSERT_TRUE(commit("", &error)) << error;
  EXPECT_EQ(msu_env(), "(unset)");

  // The saved choices read back.
  initialize();
  // Lookups use at(), which throws on a missing key, so a lost entry fails the test instead of
  // being created with defaults.
  EXPECT_TRUE(runtime().selections.at("alpha").features.at("f").set);
  EXPECT_FALSE(runtime().selections.at("alpha").features.at("f").enabled);
  EXPECT_EQ(runtime().selections.at("alpha").features.at("f").resource_paths.at("pack"), dir_.file("b.msu"));
}

TEST_F(CommitTest, ActivationRunsTheCommittedPlanEachTime) {
  ASSERT_EQ(snes_mod_register_reset_callback(count_reset), 1);
  snes_mod_register_activation_plugin("corvane.test.commit", count_activation);
  install("alpha", feature("f") + modtest::plugin("f", "corvane.test.commit"));
  initialize();
  g_resets = g_activations = 0;
  mod_runtime_activate_plugins();
  // Reset callbacks run even when the committed plan is empty.
  EXPECT_EQ(g_resets, 1);
  EXPECT_EQ(g_activations, 0) << "nothing committed yet";
  ASSERT_TRUE(commit(rom_, nullptr));
  g_resets = g_activations = 0;
  mod_runtime_activate_plugins();
  snes_mod_runtime_activate_plugins_c();
  // One call through each entry point gives 1 + 1 = 2, so the first activation does not use up the
  // plan.
  EXPECT_EQ(g_resets, 2);
  EXPECT_EQ(g_activations, 2);
}

}  // namespace
}  // namespace Corvane
