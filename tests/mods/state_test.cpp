/*
 * Checks how a runtime's mod choices are saved to state.toml and read back. Two tests fill a
 * Runtime by hand, call save_state, then load the file into a second Runtime with the same root
 * and compare the two. The lenient reading test skips the disk and feeds text straight to
 * load_state_text, and the last test blocks the file system to see that failed saves lose nothing.
 * A Runtime made in a test gets its root set before it saves or loads.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mods/manifest.h"
#include "mods/mod_state.h"
#include "tests/mods/mod_fixture.h"

namespace Corvane {
namespace {

using modtest::RuntimeTest;

class ModStateTest : public RuntimeTest {
 protected:
  Runtime& rt() { return runtime(); }
  // Parses a manifest and registers the package under its id and version, as if it were installed.
  // The lenient reading test needs this because the reader looks up which feature declares a
  // resource. A failed ASSERT returns from this helper only, so the calling test would go on
  // without the package.
  void install(const std::string& text) {
    Package p;
    std::string error;
    ASSERT_TRUE(read_manifest_text(text, p, &error)) << error;
    std::string id = p.id, version = p.version;
    rt().installed[id][version] = std::move(p);
  }
  std::string file_text() { return modtest::read_text(root() / "state.toml"); }
};

TEST_F(ModStateTest, RoundTripKeepsEveryChoiceAndEscapes) {
  Runtime& r = rt();
  r.root = root();
  // Holds the five characters that get escaped (quote, backslash, tab, line feed, carriage return)
  // plus a #, which must survive as text because it ends up inside quotes.
  const std::string tricky = "a \"quoted\" \\ back\tslash\nnew # not a comment\r";
  r.shared_paths["common.rom"] = tricky;
  r.selections["alpha"].version = "1.2.0";
  FeatureSelection& on = r.selections["alpha"].features["main"];
  on.enabled = true;
  on.set = true;
  on.values["mode"] = tricky;
  on.values["level"] = "3";
  on.resource_paths["rom"] = "/roms/" + tricky;
  on.resource_paths["empty"] = "";  // not written
  r.selections["beta"].version = "";  // written, empty
  r.selections["beta"].features["off"].enabled = false;  // unset default: written as a choice

  std::string error;
  ASSERT_TRUE(save_state(r, &error)) << error;
  const std::string first = file_text();
  EXPECT_FALSE(std::filesystem::exists(root() / "state.toml.tmp"));
  ASSERT_TRUE(save_state(r, &error)) << error;
  EXPECT_EQ(file_text(), first) << "writing twice gives identical files";
  EXPECT_NE(first.find("path = \"a \\\"quoted\\\" \\\\ back\\tslash\\nnew # not a comment\\r\""), std::string::npos)
      << first;
  EXPECT_EQ(first.rfind("format_version = 1\n", 0), 0u);

  Runtime back;
  back.root = root();
  ASSERT_TRUE(load_state(back, &error)) << error;
  EXPECT_EQ(back.shared_paths, r.shared_paths);
  // Checked before the lookups below, because operator[] would add a missing package and so hide
  // that it was not read.
  ASSERT_EQ(back.selections.size(), 2u);
  EXPECT_EQ(back.selections["alpha"].version, "1.2.0");
  EXPECT_EQ(back.selections["beta"].version, "");
  const FeatureSelection& main = back.selections["alpha"].features["main"];
  EXPECT_TRUE(main.enabled);
  EXPECT_TRUE(main.set);
  EXPECT_EQ(main.values, on.values);
  EXPECT_EQ(main.resource_paths.size(), 1u);
  EXPECT_EQ(main.resource_paths.at("rom"), "/roms/" + tricky);
  const FeatureSelection& off = back.selections["beta"].features["off"];
  EXPECT_FALSE(off.enabled);
  EXPECT_TRUE(off.set) << "every written feature reads back as a choice";

  // And the reread choices write the same bytes again.
  ASSERT_TRUE(save_state(back, &error));
  EXPECT_EQ(file_text(), first);
}

// Feeds malformed or unusual text to load_state_text and checks that a bad line costs only itself,
// not the rest. Versions and ids are not checked against what is installed: alpha is installed as
// 1.0.0, yet version 9.9.9 is kept, and gamma is kept though this test never installs it. The
// installed manifest does matter for a resource row without feature_id.
TEST_F(ModStateTest, LenientReading) {
  install(modtest::manifest("alpha", "1.0.0",
                            modtest::feature("first") + modtest::feature("second") +
                                "[[resource]]\nfeature = \"second\"\nid = \"rom\"\nlabel = \"R\"\n"));
  struct Case {
    const char* name;
    std::string text;
    std::function<void(Runtime&)> check;
  };
  const std::vector<Case> cases = {
      {"only a newer format number", "format_version = 2\n",
       [](Runtime& r) { EXPECT_TRUE(r.selections.empty() && r.shared_paths.empty()); }},
      {"enabled = yes is ignored",
       "[[feature]]\npackage_id = \"alpha\"\nid = \"first\"\nenabled = yes\n",
       [](Runtime& r) {
         const FeatureSelection& f = r.selections["alpha"].features["first"];
         EXPECT_FALSE(f.set);
       }},
      {"resource without feature_id attaches to the declaring feature",
       "[[resource]]\npackage_id = \"alpha\"\nid = \"rom\"\npath = \"/x.sfc\"\n",
       [](Runtime& r) {
         EXPECT_EQ(r.selections["alpha"].features["second"].resource_paths["rom"], "/x.sfc");
         // count is used because operator[] would create the entry whose absence is being checked.
         EXPECT_EQ(r.selections["alpha"].features.count("first"), 0u);
       }},
      {"resource nobody declares is dropped",
       "[[resource]]\npackage_id = \"alpha\"\nid = \"nothing\"\npath = \"/x.sfc\"\n",
       [](Runtime& r) { EXPECT_TRUE(r.selections["alpha"].features.empty()); }},
      {"values right after a package row store nothing",
       "[[package]]\nid = \"alpha\"\n[feature.values]\nmode = \"x\"\n",
       [](Runtime& r) { EXPECT_TRUE(r.selections["alpha"].features.empty()); }},
      {"an unknown header keeps the table before it",
       "[[package]]\nid = \"alpha\"\n[[elsewhere]]\nversion = \"9.9.9\"\n",
       [](Runtime& r) { EXPECT_EQ(r.selections["alpha"].version, "9.9.9"); }},
      {"bare numbers under values are ignored",
       "[[feature]]\npackage_id = \"alpha\"\nid = \"first\"\n[feature.values]\nlevel = 3\nmode = \"fast\"\n",
       [](Runtime& r) {
         // The unquoted 3 is dropped although it is a valid number, because option values are
         // stored as text and must be quoted.
         const auto& values = r.selections["alpha"].features["first"].values;
         EXPECT_EQ(values.count("level"), 0u);
         EXPECT_EQ(values.at("mode"), "fast");
       }},
      {"only option ids name values",
       "[[feature]]\npackage_id = \"alpha\"\nid = \"first\"\n[feature.values]\nNot An Id = \"x\"\na\"b = \"y\"\n"
       "ok.id = \"z\"\n",
       [](Runtime& r) {
         const auto& values = r.selections["alpha"].features["first"].values;
         ASSERT_EQ(values.size(), 1u);
         EXPECT_EQ(values.at("ok.id"), "z");
       }},
      {"# inside quotes is text, after them a comment",
       "[[shared_resource]]\nid = \"k\"\npath = \"/a#b\" # the player's ROM\n",
       [](Runtime& r) { EXPECT_EQ(r.shared_paths.at("k"), "/a#b"); }},
      {"bad escapes, missing ids and stray keys are skipped one by one",
       "stray = \"x\"\n[[package]]\nversion = \"1\"\nid = \"gamma\"\nversion = \"bad\\q\"\nversion = \"2.0\"\n"
       "junk line\n[[feature]]\nid = \"lonely\"\nenabled = true\n",
       [](Runtime& r) {
         // The first version comes before any id and has no package to go to, the one with the
         // unknown escape is dropped, and 2.0 then takes effect. The feature row has no
         // package_id, so it must not add a second package.
         ASSERT_EQ(r.selections.size(), 1u);
         EXPECT_EQ(r.selections["gamma"].version, "2.0");
       }},
      {"CR LF line ends", "[[package]]\r\nid = \"alpha\"\r\nversion = \"1.0.0\"\r\n",
       [](Runtime& r) { EXPECT_EQ(r.selections["alpha"].version, "1.0.0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one runtime, so the choices of the previous case are cleared while the
    // installed package stays for the resource lookup.
    rt().selections.clear();
    rt().shared_paths.clear();
    load_state_text(rt(), c.text);
    c.check(rt());
  }
}

// While temporary is set, save_state writes saved_selections in place of the live selections,
// except that resource paths picked in the live selection are merged in. Here the file gets
// version 1.0.0 and mode own from the saved side and /picked.sfc from the live side.
TEST_F(ModStateTest, TemporarySelectionKeepsThePlayersChoices) {
  Runtime& r = rt();
  r.root = root();
  r.saved_selections["alpha"].version = "1.0.0";
  r.saved_selections["alpha"].features["main"] = FeatureSelection{true, true, {{"mode", "own"}}, {}};
  r.selections["alpha"].version = "2.0.0";
  r.selections["alpha"].features["main"] = FeatureSelection{false, true, {{"mode", "host"}}, {{"rom", "/picked.sfc"}}};
  r.selections["beta"].features["extra"] = FeatureSelection{true, true, {}, {}};
  r.temporary = true;
  ASSERT_TRUE(save_state(r));
  Runtime back;
  back.root = root();
  ASSERT_TRUE(load_state(back));
  EXPECT_EQ(back.selections["alpha"].version, "1.0.0");
  const FeatureSelection& main = back.selections["alpha"].features["main"];
  EXPECT_TRUE(main.enabled);
  EXPECT_EQ(main.values.at("mode"), "own");
  EXPECT_EQ(main.resource_paths.at("rom"), "/picked.sfc");
  EXPECT_EQ(back.selections["beta"].version, "");
  // Beta was enabled only in the live selection, so that choice must not come back from the file
  // as if the player had made it.
  EXPECT_FALSE(back.selections["beta"].features["extra"].enabled);
}

TEST_F(ModStateTest, FailuresKeepTheOldFile) {
  Runtime& r = rt();
  r.root = root();
  r.selections["alpha"].version = "1.0.0";
  ASSERT_TRUE(save_state(r));
  const std::string old = file_text();
  r.selections["alpha"].version = "2.0.0";

  // The temporary file cannot be made.
  std::filesystem::create_directories(root() / "state.toml.tmp" / "x");
  std::string error;
  EXPECT_FALSE(save_state(r, &error));
  EXPECT_EQ(error, "cannot write mod state");
  EXPECT_EQ(r.last_error, error);
  EXPECT_EQ(file_text(), old);
  std::filesystem::remove_all(root() / "state.toml.tmp");

  // The move cannot replace the target: the old state is neither deleted first
  // nor lost.
  Runtime other;
  other.root = root() / "sub";
  // A folder with something in it stands where the file should go, so the save fails at its last
  // step, when the new file is moved into place.
  std::filesystem::create_directories(other.root / "state.toml" / "keep");
  EXPECT_FALSE(save_state(other, &error));
  EXPECT_EQ(error.rfind("cannot publish mod state: ", 0), 0u) << error;
  EXPECT_TRUE(std::filesystem::exists(other.root / "state.toml" / "keep"));

  // Reading: missing is fine, unopenable is not.
  Runtime fresh;
  fresh.root = root() / "nothing-here";
  EXPECT_TRUE(load_state(fresh, &error));
  EXPECT_FALSE(load_state(other, &error));
  EXPECT_EQ(error, "cannot read mod state");
}

}  // namespace
}  // namespace Corvane
