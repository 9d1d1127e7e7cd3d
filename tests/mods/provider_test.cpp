// The launcher's mod provider on mods roots on disk, reached only through the
// table the runtime hands out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_runtime.h"
#include "tests/mods/provider_fixture.h"

namespace Corvane::modtest {
namespace {

namespace fs = std::filesystem;

// Builds a feature and a plug-in entry that names the same feature id, so the two belong together.
// The feature is off unless asked for, which lets the rivalry test decide the order in which
// features come on.
std::string plugin_feature(const std::string& id, const std::string& plugin_id, bool on = false) {
  return feature(id, on) + plugin(id, plugin_id);
}

// Writes no "required" key, and the provider then reports the resource as required; an enabled
// feature without a chosen file gets a diagnostic. The extra text lands inside the same
// [[resource]] table, so it must start with plain key lines such as shared_key. The id is fixed to
// "rom", so use it once per feature.
std::string required_rom(const std::string& feature_id, const std::string& extra = "") {
  return "[[resource]]\nfeature = \"" + feature_id + "\"\nid = \"rom\"\nlabel = \"ROM\"\n" + extra;
}

class ModProvider : public ProviderTest {};

// Fixes the parts of the table that do not depend on installed packages, then probes the getters
// with bad indexes and null arguments. Those calls must return 0 instead of failing in some other
// way.
TEST_F(ModProvider, TableShapeAndAnEmptyRoot) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(p->ctx, nullptr);
  EXPECT_STREQ(p->archive_extension, ".snesmod");
  EXPECT_STREQ(p->archive_description, "Corvane mod package (.snesmod)");
  // Slots without an implementation are null, so a caller has to test them before calling through
  // them.
  EXPECT_EQ(p->commit_for_netplay, nullptr);
  EXPECT_EQ(p->failed_package_count, nullptr);
  EXPECT_EQ(p->failed_package_get, nullptr);
  EXPECT_EQ(p->conceal_features, 0);
  EXPECT_EQ(p->background_prepare, 0);
  EXPECT_EQ(p->prepare_begin, nullptr);
  EXPECT_EQ(p->selection_fingerprint, nullptr);
  EXPECT_EQ(p->reserved_slot33, nullptr);
  // The C accessor used by start() and the C++ one must hand out the same table.
  EXPECT_EQ(p, mod_runtime_launcher_provider());

  // No packages: the coverage feature is listed (concealable), its package not.
  EXPECT_EQ(p->package_count(p->ctx), 0);
  // The feature list is not derived from the package list: it holds one entry while the package
  // count is 0.
  ASSERT_EQ(p->feature_count(p->ctx), 1);
  RecompLauncherCModFeature f = feature_of(kCoverageId, "capture");
  EXPECT_EQ(f.concealable, 1);
  EXPECT_EQ(f.enabled, 0);
  EXPECT_STREQ(f.status, "Disabled (default)");
  auto pkg = dirty<RecompLauncherCModPackage>();
  EXPECT_EQ(p->package_get(p->ctx, 0, &pkg), 0);
  EXPECT_EQ(p->package_get(p->ctx, -1, &pkg), 0);
  EXPECT_EQ(p->package_get(p->ctx, 0, nullptr), 0);
  EXPECT_EQ(p->feature_get(p->ctx, 1, &f), 0);
  EXPECT_EQ(p->feature_get(p->ctx, -1, &f), 0);
  EXPECT_EQ(p->option_get(p->ctx, kCoverageId, 0, nullptr), 0);
  EXPECT_EQ(p->choice_get(p->ctx, kCoverageId, "x", 0, nullptr), 0);
  EXPECT_EQ(p->version_count(p->ctx, nullptr), 0);
  EXPECT_EQ(p->version_count(p->ctx, "absent"), 0);
  // Options can only be edited per feature. The package-level slot exists but refuses, and its
  // message says where to go instead.
  EXPECT_EQ(p->set_option(p->ctx, "a", "b", "c"), 0);
  EXPECT_EQ(error(), "Package-level options are not used; edit the feature.");
}

TEST_F(ModProvider, ExposedCoveragePackageIsListedButNeverRemoved) {
  // Configured before start(), in contrast to the zero that SetUp passes. As a result the package
  // is listed and its feature is no longer concealable.
  tier2_capture_configure(1, -1, -1);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p->package_count(p->ctx), 1);
  RecompLauncherCModPackage pkg = package_at(0);
  EXPECT_STREQ(pkg.id, kCoverageId);
  EXPECT_EQ(pkg.removable, 0);
  EXPECT_STREQ(pkg.status, "Installed");
  EXPECT_EQ(feature_of(kCoverageId, "capture").concealable, 0);
  EXPECT_EQ(version_at(kCoverageId, 0).removable, 0);

  EXPECT_EQ(p->select(p->ctx, kCoverageId, "9"), 0);  // leaves a message to keep
  // The refusal sets no message of its own, so the text left by the failed select above must still
  // be there. That differs from an ordinary package, where a refused removal replaces the message.
  EXPECT_EQ(p->remove(p->ctx, kCoverageId, "1.0.0"), 0);
  EXPECT_EQ(error(), "Unknown package version.");

  // Switched on through the launcher: the selection is the source.
  EXPECT_EQ(p->feature_enable(p->ctx, kCoverageId, "capture", 1), 1);
  EXPECT_STREQ(feature_of(kCoverageId, "capture").status, "Capturing (mod)");
  // The switch takes effect at once in both directions; no commit is needed before capture follows
  // it.
  EXPECT_EQ(tier2_capture_enabled(), 1);
  EXPECT_EQ(p->feature_enable(p->ctx, kCoverageId, "capture", 0), 1);
  EXPECT_EQ(tier2_capture_enabled(), 0);
}

TEST_F(ModProvider, CoverageCapturingThroughTheEnvironment) {
  // Set before start() and after SetUp, which clears this variable. The status text then names the
  // environment as the source, not the mod selection.
  setenv("CORVANE_TIER2_CAPTURE", "1", 1);
  ASSERT_NO_FATAL_FAILURE(start());
  RecompLauncherCModFeature f = feature_of(kCoverageId, "capture");
  EXPECT_EQ(f.enabled, 1);
  EXPECT_STREQ(f.status, "Capturing (environment)");
  // Capture is on, so its package is listed even though it is not offered.
  EXPECT_EQ(p->package_count(p->ctx), 1);
  EXPECT_EQ(f.concealable, 1);
  // The environment belongs to the whole process, so the variable must not stay set for tests that
  // run later.
  unsetenv("CORVANE_TIER2_CAPTURE");
}

// Alpha has two features that are off, and beta has one that is on but lacks its required file.
// The package status puts a diagnostic first, then any enabled feature, and falls back to
// "Installed". The texts are read again after each switch to show that they follow without a
// restart.
TEST_F(ModProvider, PackageStatusFollowsDiagnosticsAndFeatures) {
  add("alpha", "1.0", feature("a1", false) + feature("a2", false));
  add("beta", "1.0", feature("main", true) + required_rom("main"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p->package_count(p->ctx), 2);
  RecompLauncherCModPackage a = package_at(0), b = package_at(1);
  EXPECT_STREQ(a.id, "alpha");
  EXPECT_STREQ(a.status, "Installed");
  EXPECT_EQ(a.enabled, 0);
  EXPECT_EQ(a.removable, 1);
  EXPECT_STREQ(b.status, "Needs attention");
  EXPECT_EQ(b.needs_attention, 1);
  // Needing attention does not switch the package off: both flags are 1 at the same time.
  EXPECT_EQ(b.enabled, 1);
  EXPECT_STREQ(feature_of("beta", "main").status, "Needs attention");
  EXPECT_STREQ(feature_of("alpha", "a1").status, "Disabled");

  EXPECT_EQ(p->feature_enable(p->ctx, "alpha", "a2", 1), 1);
  // One enabled feature is enough for the package to count as enabled; a1 is still off.
  EXPECT_STREQ(package_at(0).status, "Enabled");
  EXPECT_STREQ(feature_of("alpha", "a2").status, "Enabled");
  EXPECT_EQ(error(), "");
  // Switching beta's feature off clears its diagnostic.
  EXPECT_EQ(p->enable(p->ctx, "beta", 0), 1);
  EXPECT_STREQ(package_at(1).status, "Installed");
  EXPECT_EQ(p->diagnostic_count(p->ctx, "beta", "main"), 0);
  // An unknown package, a null id and an unknown feature are all refused with 0.
  EXPECT_EQ(p->enable(p->ctx, "absent", 1), 0);
  EXPECT_EQ(p->enable(p->ctx, nullptr, 1), 0);
  EXPECT_EQ(p->feature_enable(p->ctx, "alpha", "nope", 1), 0);

  // A diagnostic marks the package whatever its features' states say.
  EXPECT_EQ(p->enable(p->ctx, "beta", 1), 1);
  ASSERT_EQ(p->diagnostic_count(p->ctx, "beta", "main"), 1);
  auto d = dirty<RecompLauncherCModDiagnostic>();
  ASSERT_EQ(p->diagnostic_get(p->ctx, "beta", "main", 0, &d), 1);
  EXPECT_STREQ(d.message, "Required: select a file");
  EXPECT_EQ(p->diagnostic_get(p->ctx, "beta", "main", 1, &d), 0);
  EXPECT_EQ(p->diagnostic_count(p->ctx, nullptr, "main"), 0);
}

// Versions are ordered as byte strings, not as numbers: "1.10" and "1.2" first differ at their
// third character, and '1' sorts before '2'. So 1.2 comes last and is selected by default. The
// test then walks through a refused removal, an accepted one and a repeated one.
TEST_F(ModProvider, VersionsInByteOrderAndRemovalNeedsTheFeaturesOff) {
  add("pkg", "1.2", feature("main", true));
  add("pkg", "1.10", feature("main", true));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p->version_count(p->ctx, "pkg"), 2);
  RecompLauncherCModVersion first = version_at("pkg", 0), second = version_at("pkg", 1);
  EXPECT_STREQ(first.version, "1.10");
  EXPECT_EQ(first.selected, 0);
  // Only the selected version is held by enabled features, so this one may be removed while main
  // is on.
  EXPECT_EQ(first.removable, 1);
  EXPECT_STREQ(second.version, "1.2");  // byte-wise greatest: the selected one
  EXPECT_EQ(second.selected, 1);
  EXPECT_EQ(second.removable, 0);
  auto v = dirty<RecompLauncherCModVersion>();
  EXPECT_EQ(p->version_get(p->ctx, "pkg", 2, &v), 0);
  EXPECT_EQ(p->version_get(p->ctx, "pkg", -1, &v), 0);
  EXPECT_EQ(p->version_get(p->ctx, "absent", 0, &v), 0);

  EXPECT_EQ(p->remove(p->ctx, "pkg", "1.2"), 0);
  EXPECT_EQ(error(), "Disable this package's features before removing it.");
  // A refused removal must leave the folder on disk untouched.
  EXPECT_TRUE(fs::exists(root() / "packages" / "pkg" / "1.2"));
  EXPECT_EQ(p->feature_enable(p->ctx, "pkg", "main", 0), 1);
  EXPECT_EQ(version_at("pkg", 1).removable, 1);
  EXPECT_EQ(p->remove(p->ctx, "pkg", "1.2"), 1);
  EXPECT_EQ(error(), "");
  EXPECT_FALSE(fs::exists(root() / "packages" / "pkg" / "1.2"));
  // Only the version's folder goes; the package folder stays because 1.10 still lives in it.
  EXPECT_TRUE(fs::exists(root() / "packages" / "pkg"));
  ASSERT_EQ(p->version_count(p->ctx, "pkg"), 1);
  EXPECT_STREQ(version_at("pkg", 0).version, "1.10");
  // With the selected version gone, the selection falls to the one that remains.
  EXPECT_EQ(version_at("pkg", 0).selected, 1);
  // Gone already: nothing left to delete.
  EXPECT_EQ(p->remove(p->ctx, "pkg", "1.2"), 0);
  EXPECT_EQ(error(), "Cannot remove package version.");
}

// An installed version lives in packages/<id>/<version>, and remove deletes a folder, so neither
// name may lead anywhere else. Marker files are placed in the mods root, in a sibling folder and
// beside the root, and all of them must survive every call.
TEST_F(ModProvider, RemoveRefusesNamesOutsideThePackageFolder) {
  // The feature is off, so an enabled feature cannot be the reason for any refusal below.
  add("pkg", "1.0", feature("main", false));
  write_text(root() / "keep.txt", "the mods root");
  write_text(root() / "packages" / "x" / "keep.txt", "a sibling folder");
  write_text(root().parent_path() / "outside.txt", "beside the mods root");
  ASSERT_NO_FATAL_FAILURE(start());
  // Joined to the packages folder, "pkg" with "../.." would give the mods root, "../x" the sibling
  // folder and ".." the packages folder itself. A ".", an empty version and "1.0/.." would all
  // give the whole package folder, and "../.." as the id leads outside the root.
  const struct {
    const char* id;
    const char* version;
  } cases[] = {{"pkg", "../.."}, {"pkg", "../x"}, {"../x", "1.0"}, {"../..", "1.0"}, {"pkg", ".."},
               {"pkg", "."},     {"pkg", ""},     {"pkg", "1.0/.."}, {"x", "."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.version);
    EXPECT_EQ(p->remove(p->ctx, c.id, c.version), 0);
    EXPECT_EQ(error(), "Cannot remove package version.");
  }
  EXPECT_EQ(p->remove(p->ctx, nullptr, "1.0"), 0);
  EXPECT_EQ(p->remove(p->ctx, "pkg", nullptr), 0);
  EXPECT_TRUE(fs::exists(root() / "keep.txt"));
  EXPECT_TRUE(fs::exists(root() / "packages" / "x" / "keep.txt"));
  EXPECT_TRUE(fs::exists(root().parent_path() / "outside.txt"));
  EXPECT_TRUE(fs::exists(root() / "packages" / "pkg" / "1.0" / "manifest.toml"));
  EXPECT_EQ(p->version_count(p->ctx, "pkg"), 1);
}

// Features that use the same plug-in exclude each other, across packages as well as within one.
// Enabling one switches its rivals off, while disabling one changes nothing else. Features fa and
// fb share a plug-in, fc has another, and package c holds two rivals of its own.
TEST_F(ModProvider, RivalFeaturesOfOnePlugInSwitchEachOtherOff) {
  add("a", "1.0", plugin_feature("fa", "shared.plugin"));
  add("b", "1.0", plugin_feature("fb", "shared.plugin") + plugin_feature("fc", "other.plugin"));
  add("c", "1.0", plugin_feature("first", "twin.plugin") + plugin_feature("second", "twin.plugin"));
  ASSERT_NO_FATAL_FAILURE(start());
  Runtime& rt = runtime();
  ASSERT_EQ(p->feature_enable(p->ctx, "a", "fa", 1), 1);
  ASSERT_EQ(p->feature_enable(p->ctx, "b", "fc", 1), 1);
  EXPECT_EQ(feature_of("a", "fa").enabled, 1);

  ASSERT_EQ(p->feature_enable(p->ctx, "b", "fb", 1), 1);
  EXPECT_EQ(feature_of("b", "fb").enabled, 1);
  EXPECT_EQ(feature_of("a", "fa").enabled, 0);
  EXPECT_EQ(feature_of("b", "fc").enabled, 1);  // another plug-in: untouched
  // The rival's off state is stored as an explicit choice, with set true and enabled false, so it
  // does not merely fall back to the manifest's default.
  const FeatureSelection& fa = rt.selections["a"].features["fa"];
  EXPECT_TRUE(fa.set);
  EXPECT_FALSE(fa.enabled);

  ASSERT_EQ(p->feature_enable(p->ctx, "a", "fa", 1), 1);
  EXPECT_EQ(feature_of("a", "fa").enabled, 1);
  EXPECT_EQ(feature_of("b", "fb").enabled, 0);
  EXPECT_TRUE(rt.selections["b"].features["fb"].set);

  // A whole package with two features of one plug-in: the later one stays on.
  ASSERT_EQ(p->enable(p->ctx, "c", 1), 1);
  // Enabling the package reaches both features, and the second one switched the first off again.
  EXPECT_EQ(feature_of("c", "first").enabled, 0);
  EXPECT_EQ(feature_of("c", "second").enabled, 1);
  // Switching a feature off never touches its rivals.
  ASSERT_EQ(p->feature_enable(p->ctx, "c", "second", 0), 1);
  // The first feature does not come back on when its rival goes off.
  EXPECT_EQ(feature_of("c", "first").enabled, 0);
  EXPECT_EQ(feature_of("a", "fa").enabled, 1);
}

// Covers one option of each kind, then values that are refused and one that is accepted. The third
// option names neither type nor default and must come out as a boolean that is "false".
TEST_F(ModProvider, OptionsChoicesAndValues) {
  add("opt", "1.0",
      feature("main", false) +
          "[[option]]\nfeature = \"main\"\nid = \"power\"\nlabel = \"Power\"\ntype = \"integer\"\ndefault = 5\n"
          "min = 0\nmax = 10\nstep = 1\n"
          "[[option]]\nfeature = \"main\"\nid = \"look\"\nlabel = \"Look\"\ntype = \"choice\"\ndefault = \"dark\"\n"
          "[[option.choice]]\nvalue = \"dark\"\nlabel = \"Dark\"\n[[option.choice]]\nvalue = \"light\"\nlabel = \"Light\"\n"
          "[[option]]\nfeature = \"main\"\nid = \"fast\"\nlabel = \"Fast\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  auto o = dirty<RecompLauncherCModOption>();
  ASSERT_EQ(p->feature_option_get(p->ctx, "opt", "main", 0, &o), 1);
  EXPECT_STREQ(o.id, "power");
  EXPECT_STREQ(o.type, "integer");
  EXPECT_EQ(o.kind, 2);
  EXPECT_STREQ(o.value, "5");
  EXPECT_STREQ(o.default_value, "5");
  EXPECT_EQ(o.min, 0);
  EXPECT_EQ(o.max, 10);
  EXPECT_EQ(o.step, 1);
  ASSERT_EQ(p->feature_option_get(p->ctx, "opt", "main", 1, &o), 1);
  EXPECT_STREQ(o.type, "choice");
  EXPECT_EQ(o.kind, 1);
  EXPECT_EQ(o.choice_count, 2);
  ASSERT_EQ(p->feature_option_get(p->ctx, "opt", "main", 2, &o), 1);
  EXPECT_STREQ(o.type, "boolean");
  EXPECT_EQ(o.kind, 0);
  EXPECT_STREQ(o.value, "false");
  EXPECT_EQ(p->feature_option_get(p->ctx, "opt", "main", 3, &o), 0);
  EXPECT_EQ(p->feature_option_get(p->ctx, "opt", "main", -1, &o), 0);
  EXPECT_EQ(p->feature_option_get(p->ctx, "opt", "nope", 0, &o), 0);
  auto c = dirty<RecompLauncherCModChoice>();
  ASSERT_EQ(p->feature_choice_get(p->ctx, "opt", "main", "look", 1, &c), 1);
  EXPECT_STREQ(c.value, "light");
  EXPECT_STREQ(c.label, "Light");
  EXPECT_EQ(p->feature_choice_get(p->ctx, "opt", "main", "look", 2, &c), 0);
  // An integer option has no choices, so even index 0 is refused.
  EXPECT_EQ(p->feature_choice_get(p->ctx, "opt", "main", "power", 0, &c), 0);

  // Each value just misses its rule: 15 lies above the maximum of 10, "Dark" is the label while
  // the stored value is "dark", and "yes" is not a boolean word. The messages start with the
  // option's label, not its id.
  struct Case {
    const char* option;
    const char* value;
    const char* message;
  } refused[] = {{"power", "15", "Power is outside its allowed range"},
                 {"look", "Dark", "Look has an unknown choice"},
                 {"fast", "yes", "Fast must be true or false"}};
  for (const Case& r : refused) {
    EXPECT_EQ(p->feature_set_option(p->ctx, "opt", "main", r.option, r.value), 0);
    EXPECT_EQ(error(), r.message);
  }
  ASSERT_EQ(p->feature_option_get(p->ctx, "opt", "main", 0, &o), 1);
  EXPECT_STREQ(o.value, "5");
  // Nothing was stored for the refused values, so the 5 read above is still the manifest's
  // default.
  EXPECT_TRUE(runtime().selections["opt"].features["main"].values.empty());
  // Unknown ids fail without a message of their own.
  EXPECT_EQ(p->feature_set_option(p->ctx, "opt", "main", "ghost", "1"), 0);
  // This is the message of the last entry in the table of refused values, so reordering that table
  // changes what is expected here.
  EXPECT_EQ(error(), "Fast must be true or false");

  // The upper bound itself is allowed, and a success clears the old message.
  EXPECT_EQ(p->feature_set_option(p->ctx, "opt", "main", "power", "10"), 1);
  EXPECT_EQ(error(), "");
  ASSERT_EQ(p->feature_option_get(p->ctx, "opt", "main", 0, &o), 1);
  EXPECT_STREQ(o.value, "10");
  EXPECT_EQ(feature_of("opt", "main").enabled, 0);  // a value does not switch the feature on
}

// Two packages declare a resource with the same shared key. The path is set once, through package
// one, and must then show on both. The "own" resource has no key and is optional, so it must stay
// unaffected.
TEST_F(ModProvider, SharedKeyPathShowsOnEveryResourceWithTheKey) {
  add("one", "1.0", feature("main") + required_rom("main", "shared_key = \"common.rom\"\n") +
                        "[[resource]]\nfeature = \"main\"\nid = \"own\"\nlabel = \"Own\"\nrequired = false\n");
  add("two", "1.0", feature("extra") + required_rom("extra", "shared_key = \"common.rom\"\n"));
  const std::string file = dir_.file("picked.bin");
  // One byte is enough to count as valid, because the manifest gives no sha256 for the resource.
  write_text(file, "x");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p->feature_resource_count(p->ctx, "one", "main"), 2);
  EXPECT_EQ(p->feature_resource_count(p->ctx, "one", "nope"), 0);
  EXPECT_EQ(p->feature_resource_set_path(p->ctx, "one", "main", "rom", file.c_str()), 1);
  EXPECT_EQ(p->feature_resource_set_path(p->ctx, "one", "main", "ghost", file.c_str()), 0);
  for (const char* where : {"one/main", "two/extra"}) {
    SCOPED_TRACE(where);
    const std::string text(where);
    // "one/main" is split at the slash into package "one" and feature "main".
    const std::string package = text.substr(0, text.find('/')), feature_id = text.substr(text.find('/') + 1);
    auto r = dirty<RecompLauncherCModResource>();
    ASSERT_EQ(p->feature_resource_get(p->ctx, package.c_str(), feature_id.c_str(), 0, &r), 1);
    EXPECT_STREQ(r.id, "rom");
    EXPECT_EQ(r.path, file);
    EXPECT_EQ(r.valid, 1);
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.required, 1);
    EXPECT_STREQ(r.file_patterns, "*");
    EXPECT_STREQ(r.file_description, "Owner resource");
  }
  auto own = dirty<RecompLauncherCModResource>();
  ASSERT_EQ(p->feature_resource_get(p->ctx, "one", "main", 1, &own), 1);
  EXPECT_STREQ(own.path, "");
  EXPECT_STREQ(own.status, "Not selected");
  // An optional resource without a path is valid; only a required one would raise a diagnostic.
  EXPECT_EQ(own.valid, 1);
  EXPECT_EQ(own.required, 0);
  EXPECT_EQ(p->feature_resource_get(p->ctx, "one", "main", 2, &own), 0);
  // An own path is stored under the resource; an empty one clears it.
  EXPECT_EQ(p->feature_resource_set_path(p->ctx, "one", "main", "own", "/no/such/file"), 1);
  ASSERT_EQ(p->feature_resource_get(p->ctx, "one", "main", 1, &own), 1);
  EXPECT_STREQ(own.status, "File not found");
  EXPECT_EQ(own.valid, 0);
  EXPECT_EQ(p->feature_resource_set_path(p->ctx, "one", "main", "own", ""), 1);
  ASSERT_EQ(p->feature_resource_get(p->ctx, "one", "main", 1, &own), 1);
  EXPECT_STREQ(own.path, "");
}

TEST_F(ModProvider, SelectKnownAndUnknownVersions) {
  add("pkg", "1.0", feature("main"));
  add("pkg", "2.0", feature("main"));
  ASSERT_NO_FATAL_FAILURE(start());
  // Moves away from 2.0, which is the default as the byte-wise greatest version.
  EXPECT_EQ(p->select(p->ctx, "pkg", "1.0"), 1);
  EXPECT_EQ(error(), "");
  EXPECT_STREQ(package_at(0).version, "1.0");
  EXPECT_EQ(p->select(p->ctx, "pkg", "3.0"), 0);
  EXPECT_EQ(error(), "Unknown package version.");
  // A failed select keeps the earlier choice.
  EXPECT_EQ(runtime().selections["pkg"].version, "1.0");
  EXPECT_EQ(p->select(p->ctx, "ghost", "1.0"), 0);
  EXPECT_EQ(error(), "Unknown package version.");
  // Checked with count() because operator[] would itself create the entry whose absence is being
  // tested.
  EXPECT_EQ(runtime().selections.count("ghost"), 0u);
  EXPECT_EQ(version_at("pkg", 0).selected, 1);
  EXPECT_EQ(version_at("pkg", 1).selected, 0);
}

// Builds a real archive with the zip command, which must be available where the tests run, and
// installs it through the table. A second install of the same version must be refused.
TEST_F(ModProvider, InstallsAnInfoZipArchiveOnce) {
  const fs::path src = fs::path(dir_.path()) / "src";
  write_text(src / "manifest.toml", manifest("zipped.pkg", "2.1", feature("main", true)));
  // 5,000 equal characters compress well, so zip stores this entry deflated and the install has to
  // decompress it.
  write_text(src / "data" / "table.txt", std::string(5000, 't'));
  const fs::path archive = fs::path(dir_.path()) / "zipped.snesmod";
  // Changing into the folder first puts manifest.toml at the top level of the archive. The archive
  // is written outside src, so it cannot pick itself up.
  ASSERT_EQ(vtest::run_command("cd " + vtest::shell_quote(src.string()) + " && zip -q -9 -r " +
                               vtest::shell_quote(archive.string()) + " . 2>&1"),
            0);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(p->install(p->ctx, nullptr), 0);
  ASSERT_EQ(p->install(p->ctx, archive.c_str()), 1) << error();
  EXPECT_EQ(error(), "");
  ASSERT_EQ(p->package_count(p->ctx), 1);
  RecompLauncherCModPackage pkg = package_at(0);
  EXPECT_STREQ(pkg.id, "zipped.pkg");
  EXPECT_STREQ(pkg.version, "2.1");
  EXPECT_STREQ(pkg.status, "Enabled");
  // Installing also selects the new version.
  EXPECT_EQ(runtime().selections["zipped.pkg"].version, "2.1");
  EXPECT_TRUE(fs::exists(root() / "packages" / "zipped.pkg" / "2.1" / "data" / "table.txt"));

  EXPECT_EQ(p->install(p->ctx, archive.c_str()), 0);
  EXPECT_EQ(error(), "zipped.pkg 2.1 is already installed");
  const fs::path wrong = fs::path(dir_.path()) / "zipped.zip";
  // The bytes are the same and the package is already installed, yet the message is about the
  // extension, so the name is checked first.
  fs::copy_file(archive, wrong);
  EXPECT_EQ(p->install(p->ctx, wrong.c_str()), 0);
  EXPECT_EQ(error(), "SNES mod archives must use the .snesmod extension");
}

// A commit is refused while a diagnostic is open and writes state.toml once there is none. With a
// ROM path it also compares that file with the target; a null path skips the comparison.
TEST_F(ModProvider, CommitThroughTheTable) {
  add("pkg", "1.0", feature("main", true) + required_rom("main"));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(p->commit(p->ctx, nullptr), 0);
  EXPECT_EQ(error(), "Resolve the highlighted mod conflicts before Play.");
  // A refused commit must not leave a state file behind.
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
  // Switching the feature off removes the diagnostic for its missing file, which unblocks the
  // commit.
  ASSERT_EQ(p->feature_enable(p->ctx, "pkg", "main", 0), 1);
  EXPECT_EQ(p->commit(p->ctx, nullptr), 1);
  EXPECT_EQ(error(), "");
  EXPECT_NE(read_text(root() / "state.toml").find("enabled = false"), std::string::npos);
  const std::string rom = dir_.file("other.sfc");
  // This content does not hash to the target's rom_sha256, so the commit below fails although the
  // same selection was accepted a moment ago.
  write_text(rom, "not the stock ROM");
  EXPECT_EQ(p->commit(p->ctx, rom.c_str()), 0);
  EXPECT_EQ(error(), "The selected ROM does not match this mod catalog target.");
}

}  // namespace
}  // namespace Corvane::modtest
