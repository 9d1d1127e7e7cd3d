// The lobby's mod rows and package queries on mods roots on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/cosmetic_allowlist.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_rows.h"
#include "mods/plugin_registry.h"
#include "runtime/tier2_capture.h"
#include "tests/mods/mod_fixture.h"

namespace Corvane::modtest {
namespace {

// Writes package manifests into a temporary mods root, starts the runtime on it and checks what
// the row and query functions report back. A test adds its packages first and calls start() after,
// because start-up is what reads them from disk; states that manifests cannot express are then set
// directly in runtime(). Row calls fill one shared array that begins as a byte pattern, so the
// tests can see both what was written and what was left alone. The runtime object and the capture
// settings outlive a test, so the fixture resets both around it.
void looks_only() {}

// Like manifest(), but the caller picks the display name. The game id and digest match what
// start() passes. The name goes into the quoted string unescaped, so it must hold no quote or
// backslash.
std::string named_manifest(const std::string& id, const std::string& version, const std::string& name,
                           const std::string& body) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n[[target]]\ngame_id = \"kesh-jp\"\nrom_sha256 = \"" + kSha + "\"\n" + body;
}

// Leaves out the "required" key; a resource without it counts as required, which is what
// MissingFiles relies on.
std::string required_file(const std::string& feature_id, const std::string& id) {
  return "[[resource]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"R\"\n";
}

class ModRows : public RuntimeTest {
 protected:
  // The base class runs first and gives a fresh runtime. Capture is configured through its own
  // calls, so replacing the runtime alone would not undo what an earlier test set.
  void SetUp() override {
    RuntimeTest::SetUp();
    tier2_capture_configure(0, -1, -1);
    tier2_capture_set_selection(0);
    std::memset(rows_, 0xAB, sizeof rows_);
  }
  void TearDown() override {
    tier2_capture_configure(0, -1, -1);
    RuntimeTest::TearDown();
  }
  // The version serves as both folder name and manifest version. Packages must be added before
  // start() to be seen.
  void add(const std::string& id, const std::string& version, const std::string& body, const std::string& name = "N") {
    install_manifest(root(), id, version, named_manifest(id, version, name, body));
  }
  // A failed ASSERT here returns only from this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void start() {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root(), "kesh-jp", kSha, &error)) << error;
  }
  // Compares every byte from row `from` to the end of the array with the fill pattern. `from` must
  // not exceed kRows, or the unsigned subtraction wraps.
  bool untouched(size_t from) const {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(rows_ + from);
    for (size_t i = 0; i < (kRows - from) * sizeof(SnesModRow); ++i) {
      if (bytes[i] != 0xAB) return false;
    }
    return true;
  }
  // Starts at the terminator, so the field must be terminated. With the 0xAB fill, a writer that
  // stopped after the terminator would leave nonzero bytes and fail here.
  static bool zero_after_text(const char* field, size_t width) {
    for (size_t i = std::strlen(field); i < width; ++i) {
      if (field[i]) return false;
    }
    return true;
  }

  // The tests pass a literal 8 as the maximum; a smaller value here would let the calls write past
  // the array.
  static constexpr size_t kRows = 8;
  SnesModRow rows_[kRows];
};

TEST_F(ModRows, NothingWithoutAnArrayAMaximumOrARuntime) {
  add("pkg", "1.0", feature("main", true));
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows_, 8), 0);
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows_, 8), 0);
  char name[16] = "x";
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", nullptr, name, sizeof name), -1);  // nothing installed yet
  EXPECT_STREQ(name, "");
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", name, sizeof name), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows_, 0), 0);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows_, -3), 0);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(nullptr, 8), 0);
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows_, 0), 0);
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(nullptr, 8), 0);
  EXPECT_TRUE(untouched(0));
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows_, 8), 1);
  EXPECT_STREQ(rows_[0].package_id, "pkg");
  EXPECT_STREQ(rows_[0].features, "main");
  EXPECT_TRUE(untouched(1));
}

TEST_F(ModRows, PlanRowsLeaveOutWhatDoesNotCount) {
  ASSERT_EQ(snes_mod_register_presentation_plugin("rows.test.looks", looks_only), 1);
  const std::string look = "[[feature]]\nid = \"look\"\nname = \"L\"\ndefault_enabled = true\n"
                           "presentation_only = true\n" + plugin("look", "rows.test.looks");
  add("cosmetic", "1.0", look);                                    // exempt once approved
  // Once approved, only "look" is exempt: "sim" still earns the package a row and "off" is not
  // enabled, so the features column reads just "sim".
  add("mixed", "1.0", look + feature("sim", true) + feature("off", false));
  add("quiet", "1.0", feature("a", false));
  tier2_capture_configure(0, 1, -1);  // coverage capture on: its package still gets no row
  ASSERT_NO_FATAL_FAILURE(start());
  snes_mod_runtime_set_cosmetic_allow_c("cosmetic@1.0;mixed@1.0");
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows_, 8), 1);
  EXPECT_STREQ(rows_[0].package_id, "mixed");
  EXPECT_STREQ(rows_[0].version, "1.0");
  EXPECT_STREQ(rows_[0].display_name, "N");
  EXPECT_STREQ(rows_[0].features, "sim");
  // Without approval the cosmetic features count.
  snes_mod_runtime_set_cosmetic_allow_c(nullptr);
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows_, 8), 2);
  EXPECT_STREQ(rows_[0].package_id, "cosmetic");
  EXPECT_STREQ(rows_[0].features, "look");
  EXPECT_STREQ(rows_[1].features, "look,sim");
  // The answer is the number of rows written, capped by the maximum, not the two that qualify.
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows_, 1), 1);
}

TEST_F(ModRows, WidthRules) {
  std::string many;
  // Each id is 36 characters, 37 with its comma. Five take 185 of the 191 that fit before the
  // terminator, so the sixth is cut to "featur".
  for (int i = 0; i < 10; ++i) many += feature("feature-number-" + std::to_string(i) + std::string(20, 'x'), true);
  add("long-features", "1.0", many, "Short");
  // A 63-character name just fits its 64-byte field; one character more keeps the row but blanks
  // the name.
  add("name63", "1.0", feature("f", true), std::string(63, 'n'));
  add("name64", "1.0", feature("f", true), std::string(64, 'n'));
  // 31 characters fit the 32-byte version field. A 32-character version costs the package its
  // whole row, hence four rows from five packages.
  add("version31", std::string(31, '1'), feature("f", true));
  add("version32", std::string(32, '2'), feature("f", true));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows_, 8), 4);
  EXPECT_STREQ(rows_[0].package_id, "long-features");
  EXPECT_EQ(std::strlen(rows_[0].features), 191u);
  EXPECT_EQ(std::string(rows_[0].features), ("feature-number-0" + std::string(20, 'x') + ",feature-number-1" +
                                             std::string(20, 'x') + ",feature-number-2" + std::string(20, 'x') +
                                             ",feature-number-3" + std::string(20, 'x') + ",feature-number-4" +
                                             std::string(20, 'x') + ",feature-number-5" + std::string(20, 'x'))
                                                .substr(0, 191));
  EXPECT_STREQ(rows_[1].package_id, "name63");
  EXPECT_EQ(std::string(rows_[1].display_name), std::string(63, 'n'));
  EXPECT_STREQ(rows_[2].package_id, "name64");
  EXPECT_STREQ(rows_[2].display_name, "");
  EXPECT_STREQ(rows_[3].package_id, "version31");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(zero_after_text(rows_[i].package_id, 96));
    EXPECT_TRUE(zero_after_text(rows_[i].version, 32));
    EXPECT_TRUE(zero_after_text(rows_[i].display_name, 64));
    EXPECT_TRUE(zero_after_text(rows_[i].features, 192));
  }
  // The same rules in the installed rows: no row for the 32-character version.
  ASSERT_EQ(snes_mod_runtime_installed_rows_c(rows_, 8), 4);
  EXPECT_STREQ(rows_[2].display_name, "");
  EXPECT_STREQ(rows_[3].package_id, "version31");
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(rows_[i].features, "");
}

TEST_F(ModRows, InstalledRowsListEveryVersionButTheEngineOwnedPackage) {
  // The features are off throughout: installed rows do not depend on anything being enabled.
  add("alpha", "1.2", feature("f", false));
  // Versions sort as text, so "1.10" comes before "1.2" ('1' < '2' at the third character).
  add("alpha", "1.10", feature("f", false), "Alpha");
  add("beta", "3.0", feature("f", false), "Beta");
  tier2_capture_configure(1, 1, -1);
  ASSERT_NO_FATAL_FAILURE(start());
  runtime().installed["alpha"]["1.2"].name.clear();  // manifests require a name; the id stands in for none
  ASSERT_EQ(snes_mod_runtime_installed_rows_c(rows_, 8), 3);
  EXPECT_STREQ(rows_[0].package_id, "alpha");
  EXPECT_STREQ(rows_[0].version, "1.10");
  EXPECT_STREQ(rows_[0].display_name, "Alpha");
  EXPECT_STREQ(rows_[1].version, "1.2");
  EXPECT_STREQ(rows_[1].display_name, "alpha");
  EXPECT_STREQ(rows_[2].package_id, "beta");
  EXPECT_TRUE(untouched(3));
  // The call above wrote rows 0 to 2; without a refill untouched(2) would fail on old data.
  std::memset(rows_, 0xAB, sizeof rows_);
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows_, 2), 2);
  EXPECT_TRUE(untouched(2));
}

// The answers are 1 for a match, 0 when the package is there but not in that version, and -1 when
// the id is unknown. A null or empty version accepts any.
TEST_F(ModRows, HavePackage) {
  add("pkg", "1.10", feature("f", false), "Ten");
  add("pkg", "1.2", feature("f", false), "Two");
  add("anon", "1.0", feature("f", false));
  ASSERT_NO_FATAL_FAILURE(start());
  runtime().installed["anon"]["1.0"].name.clear();
  char name[64];
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", nullptr, name, sizeof name), 1);
  EXPECT_STREQ(name, "Ten");  // the first version in byte order
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", "", name, sizeof name), 1);
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", "1.2", name, sizeof name), 1);
  std::strcpy(name, "junk");
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", "9.9", name, sizeof name), 0);
  // A version mismatch still yields a name, taken from the first installed version.
  EXPECT_STREQ(name, "Ten");
  EXPECT_EQ(snes_mod_runtime_have_package_c("anon", nullptr, name, sizeof name), 1);
  EXPECT_STREQ(name, "anon");
  // Three bytes hold two characters and the terminator; a short buffer does not change the answer.
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", nullptr, name, 3), 1);
  EXPECT_STREQ(name, "Te");
  std::strcpy(name, "junk");
  EXPECT_EQ(snes_mod_runtime_have_package_c("absent", "1.0", name, sizeof name), -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(snes_mod_runtime_have_package_c(nullptr, nullptr, name, sizeof name), -1);
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", "1.2", nullptr, 0), 1);
  EXPECT_EQ(snes_mod_runtime_have_package_c("pkg", "1.2", name, -1), 1);
}

// The count is of features, not files: "bcd" lacks two and counts once. Being disabled does not
// excuse "a", while the optional resource keeps "ok" out.
TEST_F(ModRows, MissingFiles) {
  add("pkg", "1.0",
      feature("a", false) + required_file("a", "r1") + feature("ok", true) +
          "[[resource]]\nfeature = \"ok\"\nid = \"opt\"\nlabel = \"O\"\nrequired = false\n" + feature("bcd", true) +
          required_file("bcd", "r2") + required_file("bcd", "r3"));
  add("plain", "1.0", feature("f", true));
  ASSERT_NO_FATAL_FAILURE(start());
  char out[32];
  // Three characters would have room for "a,b", but ids are listed whole or not at all, unlike the
  // features column of a row. The count stays 2 however little fits.
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", out, 4), 2);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", out, sizeof out), 2);
  EXPECT_STREQ(out, "a,bcd");
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", out, 2), 2);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", out, 1), 2);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", nullptr, 0), 2);
  std::strcpy(out, "junk");
  EXPECT_EQ(snes_mod_runtime_missing_files_c("plain", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // An unknown package answers 0 just like one that lacks nothing, so 0 does not show that it is
  // installed.
  EXPECT_EQ(snes_mod_runtime_missing_files_c("absent", out, sizeof out), 0);
  EXPECT_EQ(snes_mod_runtime_missing_files_c(nullptr, out, sizeof out), 0);
  // A chosen file satisfies its resource: only the feature still lacking one counts.
  const std::string file = dir_.file("picked.bin");
  write_text(file, "x");
  // Set after start() straight in the selections, keyed by package, feature and resource id. That
  // clears "a" and leaves "bcd".
  runtime().selections["pkg"].features["a"].resource_paths["r1"] = file;
  EXPECT_EQ(snes_mod_runtime_missing_files_c("pkg", out, sizeof out), 1);
  EXPECT_STREQ(out, "bcd");
}

}  // namespace
}  // namespace Corvane::modtest
