// The cosmetic allowlist, package digests (through the real archive writer),
// presentation-only claims and the two lists the lobby reads, on a runtime
// filled by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/archive_format.h"
#include "mods/archive_writer.h"
#include "mods/cosmetic_allowlist.h"
#include "mods/mod_runtime.h"
#include "mods/plugin_registry.h"
#include "platform/digest.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Judges presentation-only features against a runtime that the tests fill directly, with no scan
// of the disk. The fixture replaces the global runtime before and after a test, add() writes a
// package folder and enters the same package in installed and selections, and small helpers set
// the allowlist or read the lists back through the C entry points. Expected digests come from
// packing the same folder with the archive writer, so no digest is written into the tests as a
// constant. Digests and manifest-only answers are cached by id and version, so a test that alters
// a folder must call forget_package_caches before the new state shows.
void activate_nothing() {}
void activate_other() {}

// SHA-256 gives 32 bytes, hence 64 hex characters; the 65th byte of h holds the terminator that
// the conversion to std::string depends on.
std::string sha_hex(const std::vector<uint8_t>& bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char h[65];
  digest_to_hex(d, 32, h);
  return h;
}

// ASSERT_TRUE returns from the function it stands in, which must therefore be void. A failed write
// ends this helper but not the calling test, which goes on with the failure recorded.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(vtest::write_file(p.string(), text.data(), text.size()));
}

// gtest builds a new fixture object per test, so tmp starts afresh, but Corvane::runtime() is one
// global object and has to be reset by hand.
class Allowlist : public ::testing::Test {
 protected:
  // Registers one plugin of each class for the claim tests. TearDown does not undo this, so the
  // same name and function are registered again before the next test and that has to be harmless.
  void SetUp() override {
    snes_mod_register_presentation_plugin("test.cosmetic", activate_nothing);
    snes_mod_register_activation_plugin("test.simulation", activate_other);
    Corvane::Runtime& rt = Corvane::runtime();
    // Drops packages, selections, caches and the allowlist in one step. rt is a reference, so the
    // fields set below land in the global object.
    rt = Corvane::Runtime{};
    rt.root = tmp.path();
    // Stands in for mod_runtime_initialize: with this flag false the digest entry point returns 0
    // and both lists come back empty.
    rt.initialized = true;
  }
  void TearDown() override { Corvane::runtime() = Corvane::Runtime{}; }

  // Installs a package folder holding a manifest (and extra files), with one
  // presentation-only feature "look" naming `plugins`, enabled.
  Corvane::Package& add(const std::string& id, const std::string& version, std::vector<std::string> plugins = {},
                        std::vector<std::string> extra_files = {}) {
    fs::path dir = fs::path(tmp.path()) / "packages" / id / version;
    // The features come from the struct below and not from this text, so one line is enough; it
    // matters as content to pack and digest.
    write_text(dir / "manifest.toml", "id = \"" + id + "\"\n");
    for (const std::string& f : extra_files) write_text(dir / f, "x");
    Corvane::Package p;
    p.id = id;
    p.version = version;
    p.dir = dir;
    Corvane::Feature f;
    f.id = "look";
    f.name = "Look";
    f.presentation_only = true;
    f.default_enabled = true;
    f.plugins = std::move(plugins);
    p.features.push_back(f);
    Corvane::Runtime& rt = Corvane::runtime();
    // Stores a copy, so changes must go through the returned reference and not p.
    // PresentationClaims holds five such references while adding packages, so inserting must not
    // move existing elements.
    rt.installed[id][version] = p;
    // The last add() for an id wins: after adding 1.0.0 and then 2.0.0, 2.0.0 is selected.
    rt.selections[id].version = version;
    return rt.installed[id][version];
  }
  // Packs the folder anew on each call and bypasses the runtime's digest cache, so it gives the
  // folder's present state even where the runtime still answers with an older one.
  static std::string digest_of(const Corvane::Package& p) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(Corvane::zip_store_tree(p.dir, bytes, nullptr));
    return sha_hex(bytes);
  }
  // Writes the string straight into the runtime instead of using the setter, so nothing is logged.
  // The list stays in force after the call.
  static bool allowed(const Corvane::Package& p, const std::string& list) {
    Corvane::runtime().cosmetic_allow = list;
    return Corvane::cosmetic_allowed(p);
  }
  static std::string exempted() {
    char buf[1024];
    int n = snes_mod_runtime_exempted_packages_c(buf, sizeof buf);
    // The entry point returns the full length even when it cuts the text, so this equality also
    // shows that 1024 bytes were enough.
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    return buf;
  }
  static std::string unapproved() {
    char buf[1024];
    int n = snes_mod_runtime_unapproved_cosmetics_c(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    return buf;
  }

  vtest::TempDir tmp;
};

}  // namespace

// Four calls give two log lines: the repeat is silent, null clears the list and is logged, and the
// empty string then equals what null left behind.
TEST_F(Allowlist, SettingLogsOnlyChanges) {
  testing::internal::CaptureStderr();
  snes_mod_runtime_set_cosmetic_allow_c("a.pkg@1.0");
  snes_mod_runtime_set_cosmetic_allow_c("a.pkg@1.0");
  snes_mod_runtime_set_cosmetic_allow_c(nullptr);
  snes_mod_runtime_set_cosmetic_allow_c("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: cosmetic allowlist = a.pkg@1.0\nmods: cosmetic allowlist = (nothing exempt)\n");
  // The text has 9 characters. A buffer of 4 takes "x.y" and the terminator while 9 is still
  // returned, and a null buffer with capacity 0 just asks for the length.
  snes_mod_runtime_set_cosmetic_allow_c("x.y@2;z@3");
  char buf[4];
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "x.y");
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(nullptr, 0), 9);
}

TEST_F(Allowlist, ApprovalRules) {
  Corvane::Package& p = add("cos.pkg", "1.0.0");
  const std::string digest = digest_of(p);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::string wrong(64, '0');

  struct Case {
    std::string list;
    bool approved;
  };
  // Entries are separated by semicolons, with blanks trimmed around the package name and the pin.
  // Id and version must match exactly, so "1.0" does not cover 1.0.0, while the hex digits of a
  // pin match in either case. A pin that is empty or blank counts as none. A pin that fails does
  // not end the search: a later entry for the same package can still approve it.
  const std::vector<Case> cases = {
      {"", false},
      {"cos.pkg@1.0.0", true},
      {" \t cos.pkg@1.0.0 \r\n ; other@1", true},
      {"other@1;;  ;cos.pkg@1.0.0;", true},
      {"  cos.pkg@1.0.0  #  " + upper + "  ", true},
      {"cos.pkg@1.0.0#" + digest, true},
      {"cos.pkg@1.0.0#" + wrong, false},
      {"cos.pkg@1.0.0#" + digest.substr(1), false},
      {"cos.pkg@1.0.0#" + wrong + ";cos.pkg@1.0.0", true},  // a later unpinned entry
      {"cos.pkg@1.0.0#" + wrong + ";cos.pkg@1.0.0#" + digest, true},
      {"cos.pkg@1.0.0#", true},
      {"cos.pkg@1.0.0 #  ", true},
      {"cos.pkg@1.0", false},
      {"Cos.pkg@1.0.0", false},
      {"cos.pkg@1.0.0.", false},
      {"cos.pkg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(p, c.list), c.approved) << "'" << c.list << "'";
  // The digest was built once and then cached: a change to the folder goes
  // unseen until the caches are forgotten (as an install or removal does).
  write_text(p.dir / "extra.bin", "changed");
  EXPECT_TRUE(allowed(p, "cos.pkg@1.0.0#" + digest));
  Corvane::forget_package_caches(Corvane::runtime(), "cos.pkg", "1.0.0");
  EXPECT_FALSE(allowed(p, "cos.pkg@1.0.0#" + digest));
  EXPECT_TRUE(allowed(p, "cos.pkg@1.0.0#" + digest_of(p)));
}

TEST_F(Allowlist, UnbuildableArchiveRefusesPinnedEntries) {
  Corvane::Package& p = add("cos.pkg", "1.0.0");
  fs::remove_all(p.dir);  // nothing to pack
  fs::create_directories(p.dir);
  // The pinned entry needs a digest, and when none can be built the check ends in refusal there,
  // without reaching the unpinned entry behind it. This differs from a pin that merely fails to
  // match, which is passed over.
  EXPECT_FALSE(allowed(p, "cos.pkg@1.0.0#" + std::string(64, 'a') + ";cos.pkg@1.0.0"));
  EXPECT_TRUE(allowed(p, "cos.pkg@1.0.0#"));
  EXPECT_TRUE(allowed(p, "cos.pkg@1.0.0"));
  // The failure is cached: no second attempt, even once the folder could be packed.
  write_text(p.dir / "manifest.toml", "id = \"cos.pkg\"\n");
  // digest_of can pack the folder by now, so the pin is correct; the refusal comes from the
  // remembered failure.
  EXPECT_FALSE(allowed(p, "cos.pkg@1.0.0#" + digest_of(p)));
  Corvane::forget_package_caches(Corvane::runtime(), "cos.pkg", "1.0.0");
  EXPECT_TRUE(allowed(p, "cos.pkg@1.0.0#" + digest_of(p)));
}

TEST_F(Allowlist, DigestEntryPoint) {
  Corvane::Package& p = add("cos.pkg", "1.0.0");
  add("cos.pkg", "2.0.0");
  // The second add() selected 2.0.0; this makes 1.0.0 the version that a null argument stands for.
  Corvane::runtime().selections["cos.pkg"].version = "1.0.0";
  const std::string digest = digest_of(p);
  char buf[80];
  // 64 hex digits and a terminator need 65 bytes. At 64 the call fails and leaves an empty string
  // instead of a cut digest, which could pass for a real one.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("cos.pkg", "1.0.0", buf, 64), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(snes_mod_runtime_package_digest_c("cos.pkg", "1.0.0", buf, 65), 1);
  EXPECT_EQ(std::string(buf), digest);
  // No version: the selected one.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("cos.pkg", nullptr, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), digest);
  // An empty version acts like null, and without a buffer the result just tells whether a digest
  // can be had.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("cos.pkg", "", nullptr, 0), 1);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("cos.pkg", "9.9", buf, sizeof buf), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("nope", nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c(nullptr, "1.0.0", buf, sizeof buf), 0);
  Corvane::runtime().initialized = false;
  EXPECT_EQ(snes_mod_runtime_package_digest_c("cos.pkg", "1.0.0", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Allowlist, ChangedFolderGetsAFreshDigestOnceForgotten) {
  Corvane::Package& p = add("cos.pkg", "1.0.0");
  std::string first, again;
  ASSERT_TRUE(Corvane::package_digest("cos.pkg", "1.0.0", first));
  write_text(p.dir / "manifest.toml", "id = \"changed\"\n");
  ASSERT_TRUE(Corvane::package_digest("cos.pkg", "1.0.0", again));
  EXPECT_EQ(again, first);  // cached while the folder is believed unchanged
  Corvane::forget_package_caches(Corvane::runtime(), "cos.pkg", "1.0.0");
  ASSERT_TRUE(Corvane::package_digest("cos.pkg", "1.0.0", again));
  EXPECT_NE(again, first);
  EXPECT_EQ(again, digest_of(p));
}

TEST_F(Allowlist, ManifestOnlyFolders) {
  vtest::TempDir d;
  fs::path root = d.path();
  write_text(root / "manifest.toml", "x");
  // Folders that hold no files do not count, however deep they lie.
  fs::create_directories(root / "empty" / "deeper");
  EXPECT_TRUE(Corvane::folder_holds_only_manifest(root));
  // The file name decides, not its place: a manifest.toml in a subfolder is accepted too, but the
  // spelling "Manifest.toml" is not.
  write_text(root / "empty" / "manifest.toml", "x");
  EXPECT_TRUE(Corvane::folder_holds_only_manifest(root));
  write_text(root / "empty" / "deeper" / "Manifest.toml", "x");
  EXPECT_FALSE(Corvane::folder_holds_only_manifest(root));
  EXPECT_FALSE(Corvane::folder_holds_only_manifest(root / "missing"));
}

TEST_F(Allowlist, PresentationClaims) {
  Corvane::Package& plain = add("plain.pkg", "1.0");
  Corvane::Package& cos = add("cos.pkg", "1.0", {"test.cosmetic"});
  Corvane::Package& sim = add("sim.pkg", "1.0", {"test.cosmetic", "test.simulation"});
  Corvane::Package& unknown = add("unknown.pkg", "1.0", {"test.not-registered"});
  Corvane::Package& files = add("files.pkg", "1.0", {}, {"gfx/tiles.bin"});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Corvane::claim_admissible(plain, plain.features[0]));
  EXPECT_TRUE(Corvane::claim_admissible(cos, cos.features[0]));
  EXPECT_FALSE(Corvane::claim_admissible(sim, sim.features[0]));
  EXPECT_FALSE(Corvane::claim_admissible(unknown, unknown.features[0]));
  EXPECT_FALSE(Corvane::claim_admissible(files, files.features[0]));
  EXPECT_FALSE(Corvane::claim_admissible(files, files.features[0]));  // cached, printed again
  Corvane::Feature not_claimed = plain.features[0];
  not_claimed.presentation_only = false;
  EXPECT_FALSE(Corvane::claim_admissible(plain, not_claimed));  // silently
  // The lines name the plugin that failed. sim.pkg lists test.cosmetic first, which passes without
  // a word, so one plugin outside the presentation class is enough to refuse the feature.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: sim.pkg/look claims presentation_only, but this build does not classify plugin 'test.simulation' "
            "as presentation -- the claim is refused and the feature is treated as simulation-affecting\n"
            "mods: unknown.pkg/look claims presentation_only, but this build does not classify plugin "
            "'test.not-registered' as presentation -- the claim is refused and the feature is treated as "
            "simulation-affecting\n"
            "mods: files.pkg claims presentation_only but ships files beyond its manifest -- the claim is refused\n"
            "mods: files.pkg claims presentation_only but ships files beyond its manifest -- the claim is refused\n");
}

TEST_F(Allowlist, ExemptedAndUnapprovedLists) {
  Corvane::Package& a = add("a.pkg", "1.0");
  add("b.pkg", "2.0");
  Corvane::Package& off = add("off.pkg", "1.0");
  (void)off;
  Corvane::Runtime& rt = Corvane::runtime();
  // An explicit choice overrides default_enabled, which add() set to true, so off.pkg belongs in
  // neither list.
  rt.selections["off.pkg"].features["look"].set = true;  // switched off by the player
  // The engine-owned package, its feature switched on.
  Corvane::Package cov;
  cov.engine_owned = true;
  cov.id = "corvane.diagnostics.coverage";
  cov.version = "1.0.0";
  Corvane::Feature capture;
  capture.id = "capture";
  capture.name = "Coverage Capture";
  cov.features.push_back(capture);
  rt.installed[cov.id][cov.version] = cov;
  rt.selections[cov.id].features["capture"] = Corvane::FeatureSelection{true, true, {}, {}};

  // The engine-owned package is exempt without an allowlist entry, and nothing follows its '#'
  // because no digest is given for it.
  EXPECT_EQ(exempted(), "corvane.diagnostics.coverage@1.0.0#\n");
  EXPECT_EQ(unapproved(), "a.pkg@1.0/look\nb.pkg@2.0/look\n");

  // off.pkg is approved here but still missing from the exempted list below: approval counts for
  // packages with a feature switched on.
  rt.cosmetic_allow = "a.pkg@1.0#" + digest_of(a) + "; off.pkg@1.0";
  EXPECT_EQ(exempted(), "a.pkg@1.0#" + digest_of(a) + "\ncorvane.diagnostics.coverage@1.0.0#\n");
  EXPECT_EQ(unapproved(), "b.pkg@2.0/look\n");

  // Capacity cuts the text, the full length is still returned.
  char small[8];
  int full = snes_mod_runtime_unapproved_cosmetics_c(small, sizeof small);
  EXPECT_EQ(full, 15);
  EXPECT_STREQ(small, "b.pkg@2");

  rt.initialized = false;
  EXPECT_EQ(exempted(), "");
  EXPECT_EQ(unapproved(), "");
}
