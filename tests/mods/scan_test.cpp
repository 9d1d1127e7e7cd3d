/*
 * Tests how package folders become the runtime's installed map, how enabled features are validated
 * and their plug-ins resolved, how resource files are checked, and how the selected packages
 * declare variants. The scan tests write manifests under the fixture's root and call scan; the
 * validation tests skip the folders and put parsed manifests into the map with add. Both work on
 * the one global Runtime, which ScanTest gives a root and a target identity before each test. Most
 * messages are compared word for word, so a changed text in the program has to be changed here
 * too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mods/manifest.h"
#include "mods/mod_resources.h"
#include "mods/mod_scan.h"
#include "mods/plugin_registry.h"
#include "platform/digest.h"
#include "tests/mods/mod_fixture.h"

namespace Corvane {
namespace {

namespace fs = std::filesystem;
using modtest::feature;
using modtest::install_manifest;
using modtest::manifest;
using modtest::plugin;

// Only the addresses matter: the validation test compares the resolved activate pointer with
// &plugin_a.
void plugin_a() {}
void plugin_b() {}

class ScanTest : public modtest::RuntimeTest {
 protected:
  void SetUp() override {
    // Has to come before the assignments below, so that nothing the base class does to the runtime
    // can overwrite them.
    RuntimeTest::SetUp();
    Runtime& r = rt();
    // These three fields are what scan and validate work from here. initialized is not set,
    // because only the C queries depend on it; PackageRootQuery sets it for itself.
    r.root = root();
    r.target_id = "kesh-jp";
    r.rom_sha256 = modtest::kSha;
  }
  Runtime& rt() { return runtime(); }
  // For scans that must fail: one that succeeds is recorded as a test failure, and the message is
  // returned for the caller to compare.
  std::string scan_error() {
    std::string error;
    EXPECT_FALSE(scan(rt(), &error));
    return error;
  }
  // Installs a package as the scan would, without a folder.
  Package& add(const std::string& text) {
    Package p;
    std::string error;
    EXPECT_TRUE(read_manifest_text(text, p, &error)) << error;
    // Copies, so that the map keys do not depend on p, which the next line moves from.
    std::string id = p.id, version = p.version;
    // The assignment yields the element inside the map, so the caller gets a reference through
    // which it can edit the installed package. The reference dies when installed is cleared, and
    // adding the same id and version again overwrites the package.
    return rt().installed[id][version] = std::move(p);
  }
};

TEST_F(ScanTest, EmptyRootHoldsOnlyTheEngineOwnedPackage) {
  std::string error;
  // Nothing has been installed under the root. The scan makes the "packages" folder itself and
  // then adds the engine's own package.
  ASSERT_TRUE(scan(rt(), &error)) << error;
  EXPECT_TRUE(fs::is_directory(root() / "packages"));
  ASSERT_EQ(rt().installed.size(), 1u);
  const Package& p = rt().installed.at("corvane.diagnostics.coverage").at("1.0.0");
  EXPECT_TRUE(p.engine_owned);
  // No manifest stands behind this package: its format version is 0 and its folder is empty. Its
  // single target repeats the runtime's own identity, so it matches whichever ROM is selected.
  EXPECT_EQ(p.format_version, 0);
  EXPECT_EQ(p.name, "Developer diagnostics");
  EXPECT_EQ(p.author, "corvane");
  EXPECT_EQ(p.description, "Local diagnostics shared by every SNES game.");
  EXPECT_TRUE(p.dir.empty());
  ASSERT_EQ(p.targets.size(), 1u);
  EXPECT_EQ(p.targets[0].game_id, "kesh-jp");
  EXPECT_EQ(p.targets[0].rom_sha256, modtest::kSha);
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "capture");
  EXPECT_EQ(p.features[0].name, "Coverage Capture");
  EXPECT_EQ(p.features[0].group, "Developer");
  EXPECT_FALSE(p.features[0].default_enabled);
  EXPECT_TRUE(p.features[0].plugins.empty());
}

TEST_F(ScanTest, ScanFindsPackagesAndSkipsStrays) {
  const fs::path dir = install_manifest(root(), "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f")));
  install_manifest(root(), "alpha", "1.1.0", manifest("alpha", "1.1.0"));
  // A version folder without a manifest is passed over, whereas a manifest that cannot be read
  // stops the whole scan, as ScanFailures shows.
  fs::create_directories(root() / "packages" / "alpha" / "2.0.0");  // no manifest
  modtest::write_text(root() / "packages" / "README.txt", "stray file");
  modtest::write_text(root() / "packages" / "alpha" / "notes.txt", "stray file");
  std::string error;
  ASSERT_TRUE(scan(rt(), &error)) << error;
  // The two ids are alpha and the engine-owned package; the stray files count for nothing.
  ASSERT_EQ(rt().installed.size(), 2u);
  ASSERT_EQ(rt().installed.at("alpha").size(), 2u);
  EXPECT_EQ(rt().installed.at("alpha").at("1.0.0").dir, dir);
  EXPECT_FALSE(rt().installed.at("alpha").at("1.0.0").engine_owned);
}

TEST_F(ScanTest, ScanFailures) {
  // Folder 1.0, manifest 1.0.0.
  const fs::path dir = install_manifest(root(), "alpha", "1.0", manifest("alpha", "1.0.0"));
  // The folder name is compared with the version as text, so "1.0" and "1.0.0" differ even though
  // they might be read as the same number.
  EXPECT_EQ(scan_error(), "package directory does not match manifest: " + (dir / "manifest.toml").string());
  EXPECT_EQ(rt().installed.count("corvane.diagnostics.coverage"), 0u) << "a failed scan adds no engine package";
  // Each case clears the folder, because one bad package fails the scan and would hide the message
  // of the next case.
  fs::remove_all(root() / "packages");

  const fs::path other = install_manifest(root(), "Beta", "1.0.0", manifest("beta", "1.0.0"));
  EXPECT_EQ(scan_error(), "package directory does not match manifest: " + (other / "manifest.toml").string());
  fs::remove_all(root() / "packages");

  // This manifest is valid and matches its folders; the id alone is the reason for the refusal.
  install_manifest(root(), "corvane.diagnostics.coverage", "1.0.0", manifest("corvane.diagnostics.coverage", "1.0.0"));
  EXPECT_EQ(scan_error(), "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
  fs::remove_all(root() / "packages");

  // One broken package stops the scan with the manifest reader's message.
  install_manifest(root(), "good", "1.0.0", manifest("good", "1.0.0"));
  const std::string broken = "format_version = 2\nid = \"bad\"\n";
  install_manifest(root(), "bad", "1.0.0", broken);
  // The expected text is taken from the reader itself, so this check proves that scan passes the
  // message on unchanged and does not break when the reader's wording changes.
  Package scratch;
  std::string expected;
  ASSERT_FALSE(read_manifest_text(broken, scratch, &expected));
  EXPECT_EQ(scan_error(), expected);
  // Removes the root itself this time, so that a plain file can take its name.
  fs::remove_all(root());

  // The root is a file: nothing can be made under it.
  modtest::write_text(root(), "not a folder");
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test;
  // the rest of the message is left open.
  EXPECT_EQ(scan_error().rfind("cannot create mods directory: ", 0), 0u);
}

TEST_F(ScanTest, ValidationDiagnostics) {
  // Still 1 if the same id and function were registered earlier in this process, since repeating a
  // pair succeeds.
  ASSERT_EQ(snes_mod_register_activation_plugin("corvane.test.a", plugin_a), 1);
  ASSERT_EQ(snes_mod_register_activation_plugin("corvane.test.b", plugin_b), 1);
  const std::string required_file = "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"R\"\n";
  // The format changes only the wording of the request, "select a folder" in place of "select a
  // file"; like the file above, it counts as required because the manifest does not say otherwise.
  const std::string required_folder =
      "[[resource]]\nfeature = \"f\"\nid = \"data\"\nlabel = \"D\"\nformat = \"folder\"\n";
  const std::string optional = "[[resource]]\nfeature = \"f\"\nid = \"opt\"\nlabel = \"O\"\nrequired = false\n";
  using Rows = std::vector<std::vector<std::string>>;  // package, feature, related package, related feature, key, message
  // Both lists are compared whole, so a case fixes the order of diagnostics and plug-ins as well
  // as their contents.
  struct Case {
    const char* name;
    std::vector<std::string> manifests;
    Rows diagnostics;
    std::vector<std::string> plugins;  // plugin@package
  };
  const char* kTarget = "This feature does not support the selected stock ROM.";
  const char* kTwice = "Two enabled features claim the same trusted plugin.";
  const char* kMissing = "The executable does not provide this trusted plugin.";
  // In the two-package case alpha keeps the plug-in although zeta was added first, because
  // packages are visited in id order. The conflict is reported from both sides, zeta's first, and
  // each row names the other feature as the related one.
  const std::vector<Case> cases = {
      {"a disabled feature is never checked",
       {manifest("p", "1.0.0", feature("f", false) + required_file + plugin("f", "corvane.test.unknown"))}, {}, {}},
      {"another ROM: one diagnostic, nothing else looked at",
       {manifest("p", "1.0.0", feature("f") + required_file + plugin("f", "corvane.test.unknown"), modtest::kOtherSha)},
       {{"p", "f", "", "", "target:kesh-jp", kTarget}},
       {}},
      {"required resources without a path",
       {manifest("p", "1.0.0", feature("f") + required_file + required_folder + optional)},
       {{"p", "f", "", "", "resource:rom", "Required: select a file"},
        {"p", "f", "", "", "resource:data", "Required: select a folder"}},
       {}},
      {"an unknown plug-in", {manifest("p", "1.0.0", feature("f") + plugin("f", "corvane.test.unknown"))},
       {{"p", "f", "", "", "plugin:corvane.test.unknown", kMissing}},
       {}},
      {"two packages claim one plug-in",
       {manifest("zeta", "1.0.0", feature("f") + plugin("f", "corvane.test.a")),
        manifest("alpha", "1.0.0", feature("g") + plugin("g", "corvane.test.a"))},
       {{"zeta", "f", "alpha", "g", "plugin:corvane.test.a", kTwice},
        {"alpha", "g", "zeta", "f", "plugin:corvane.test.a", kTwice}},
       {"corvane.test.a@alpha"}},
      {"plug-ins bind in id order",
       {manifest("p", "1.0.0", feature("f") + plugin("f", "corvane.test.b") + plugin("f", "corvane.test.a"))},
       {},
       {"corvane.test.a@p", "corvane.test.b@p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the ids p and f, so entries cached by one case must not reach the next.
    rt().installed.clear();
    rt().selections.clear();
    for (const std::string& m : c.manifests) add(m);
    Validation v = validate(rt());
    // ok is true exactly when there are no diagnostics.
    EXPECT_EQ(v.ok, c.diagnostics.empty());
    Rows got;
    for (const Diagnostic& d : v.diagnostics)
      got.push_back({d.package_id, d.feature_id, d.related_package_id, d.related_feature_id, d.key, d.message});
    EXPECT_EQ(got, c.diagnostics);
    std::vector<std::string> plugins;
    // The list can hold entries although ok is false: in the two-package case alpha's plug-in is
    // still listed. Whether validation succeeded has to be read from ok and not from the list.
    for (const ResolvedPlugin& p : v.plugins) plugins.push_back(p.plugin_id + "@" + p.package_id);
    EXPECT_EQ(plugins, c.plugins);
  }

  // One feature naming the same plug-in twice conflicts with itself.
  rt().installed.clear();
  Package& p = add(manifest("p", "1.0.0", feature("f") + plugin("f", "corvane.test.a")));
  // p refers to the package inside installed, so validate sees this change.
  p.features[0].plugins.push_back("corvane.test.a");
  Validation v = validate(rt());
  EXPECT_FALSE(v.ok);
  ASSERT_EQ(v.diagnostics.size(), 2u);
  for (const Diagnostic& d : v.diagnostics) {
    // The four ids joined: package p and feature f, then the same two again as the related side.
    EXPECT_EQ(d.package_id + d.feature_id + d.related_package_id + d.related_feature_id, "pfpf");
    EXPECT_EQ(d.message, kTwice);
  }
  ASSERT_EQ(v.plugins.size(), 1u);
  EXPECT_EQ(v.plugins[0].activate, &plugin_a);

  // Validation caches defaults in new selection entries.
  EXPECT_EQ(rt().selections.at("p").version, "1.0.0");
  EXPECT_TRUE(rt().selections.at("p").features.at("f").enabled);
  EXPECT_FALSE(rt().selections.at("p").features.at("f").set);
}

// Shared resources during one validation pass: the look-up visits the rows of
// its key in package order, then manifest order (enabled or not), takes the
// first chosen path, remembers it under the key, and makes the selection
// entries of every row it visited.
TEST_F(ScanTest, SharedResourcesResolveInPackageAndManifestOrder) {
  auto shared = [](const std::string& feature_id, const std::string& id, const std::string& key) {
    return "[[resource]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"L\"\nshared_key = \"" + key +
           "\"\n";
  };
  const std::string file_a = (root() / "a.rom").string(), file_c = (root() / "c.rom").string();
  // The files have to exist, because a resource check refuses a path that leads to no file.
  modtest::write_text(file_a, "a");
  modtest::write_text(file_c, "c");
  // Feature g is off by default, yet its row r2 shares the key with r1 and takes part in the
  // look-up. beta's second resource has a key that no other row uses.
  add(manifest("alpha", "1.0.0", feature("f") + feature("g", false) + shared("f", "r1", "common") + shared("g", "r2", "common")));
  add(manifest("beta", "1.0.0", feature("f") + shared("f", "r", "common") + shared("f", "o", "other")));
  add(manifest("gamma", "1.0.0", feature("f") + shared("f", "r", "common")));

  // Nothing chosen: one diagnostic per required row, no remembered path, and
  // the entries of every visited row made.
  Validation v = validate(rt());
  // The four are alpha's r1, beta's r and o, and gamma's r. alpha's r2 is visited by the look-up
  // but not reported, since its feature is disabled.
  EXPECT_EQ(v.diagnostics.size(), 4u);
  EXPECT_TRUE(rt().shared_paths.empty());
  EXPECT_EQ(rt().selections.at("alpha").features.count("g"), 1u);
  EXPECT_EQ(rt().selections.at("gamma").features.count("f"), 1u);

  // Paths in gamma and in alpha's disabled feature: alpha comes first.
  rt().selections["gamma"].features["f"].resource_paths["r"] = file_c;
  rt().selections["alpha"].features["g"].resource_paths["r2"] = file_a;
  v = validate(rt());
  // One chosen path settles the three enabled rows of "common"; only beta's o, whose key has no
  // path anywhere, is still open.
  ASSERT_EQ(v.diagnostics.size(), 1u);
  EXPECT_EQ(v.diagnostics[0].package_id + "/" + v.diagnostics[0].key, "beta/resource:o");
  EXPECT_EQ(rt().shared_paths.at("common"), file_a);
  // A key for which no path was found gets no entry, not an empty one.
  EXPECT_EQ(rt().shared_paths.count("other"), 0u);
}

class ResourceTest : public ScanTest {
 protected:
  // A size of 0 or an empty digest leaves that check out: below, a 5-byte file passes with size 0.
  Resource resource(const std::string& format = "", int64_t size = 0, const std::string& sha256 = "") {
    Resource r;
    r.feature = "f";
    r.id = "r";
    r.format = format;
    r.size = size;
    r.normalized_sha256 = sha256;
    return r;
  }
  // Checks the verdict here and hands back the text, so each line in the tests pins both: the
  // path, the expected verdict and the exact wording.
  std::string status(const Resource& r, const std::string& path, bool expected) {
    std::string text;
    EXPECT_EQ(validate_resource_file(r, path, &text), expected) << path << ": " << text;
    return text;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
};

// The buffer takes two digits for each of the 32 bytes plus the terminator, 65 in all. The
// conversion to std::string reads up to that terminator.
std::string sha_hex(const std::vector<uint8_t>& data) {
  uint8_t digest[32];
  sha256_compute(data.data(), data.size(), digest);
  char hex[65];
  digest_to_hex(digest, 32, hex);
  return hex;
}

TEST_F(ResourceTest, StatusTexts) {
  modtest::write_text(file("a.bin"), "12345");
  fs::create_directories(file("folder"));
  Resource optional = resource();
  optional.required = false;
  // The same empty path passes for an optional resource and fails for a required one.
  EXPECT_EQ(status(optional, "", true), "Not selected");
  EXPECT_EQ(status(resource(), "", false), "Required: select a file");
  // "directory" and "folder" both ask for a folder.
  EXPECT_EQ(status(resource("directory"), "", false), "Required: select a folder");
  // The kind has to match as well as the name: a file given for a folder counts as not found, and
  // so does a folder given for a file.
  EXPECT_EQ(status(resource("folder"), file("a.bin"), false), "Folder not found");
  EXPECT_EQ(status(resource(), file("folder"), false), "File not found");
  EXPECT_EQ(status(resource(), file("missing.bin"), false), "File not found");
  // a.bin holds 5 bytes, so an expected size of 6 fails and 5 passes.
  EXPECT_EQ(status(resource("", 6), file("a.bin"), false), "File size does not match");
  EXPECT_EQ(status(resource("", 5), file("a.bin"), true), "Selected");
  EXPECT_EQ(status(resource("folder"), file("folder"), true), "Selected");
  Resource sha1 = resource();
  sha1.normalized_sha1 = std::string(40, 'a');
  // The digest is made up and the file still passes: a SHA-1 is not compared at this point, and
  // the text says so.
  EXPECT_EQ(status(sha1, file("a.bin"), true), "Selected; identity verified at launch");
}

TEST_F(ResourceTest, RomDigestsAndTheSizeLimit) {
  // 64 MiB of zeros is hashed; one byte more is refused before reading.
  const std::string zeros = "3b6a07d0d404fab4e23b6d34bc6696a6a312dd92821332385e5af7c01c421351";
  modtest::sparse_file(file("64.sfc"), kRomResourceSizeLimit);
  EXPECT_EQ(status(resource("", 0, zeros), file("64.sfc"), true), "ROM verified");
  modtest::sparse_file(file("64plus.sfc"), kRomResourceSizeLimit + 1);
  EXPECT_EQ(status(resource("", 0, zeros), file("64plus.sfc"), false), "ROM size is invalid");
  // The contents are the same as in the verified case and only the expected digest differs, which
  // gives a mismatch its own text, apart from the size error.
  EXPECT_EQ(status(resource("", 0, modtest::kOtherSha), file("64.sfc"), false),
            "Wrong ROM: select the original supported version");

  // A copier header is skipped: 1 MiB + 512 bytes digests as the 1 MiB image.
  std::vector<uint8_t> rom(1 << 20);
  // i * 7 alone would repeat every 256 bytes. Adding i >> 11 changes the pattern every 2048 bytes,
  // so hashing from a wrong offset gives a different digest.
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  // The header bytes are not zero and not part of the image; if they were hashed too, the digests
  // compared below would differ.
  std::vector<uint8_t> headered(512, 0xEE);
  headered.insert(headered.end(), rom.begin(), rom.end());
  ASSERT_EQ(headered.size(), 1049088u);
  ASSERT_TRUE(vtest::write_file(file("plain.sfc"), rom.data(), rom.size()));
  ASSERT_TRUE(vtest::write_file(file("headered.smc"), headered.data(), headered.size()));
  std::string a, b, error;
  ASSERT_TRUE(sha256_file(file("plain.sfc"), a, &error)) << error;
  ASSERT_TRUE(sha256_file(file("headered.smc"), b, &error)) << error;
  // A file without a header is hashed from its first byte, so its digest equals that of the whole
  // buffer.
  EXPECT_EQ(a, sha_hex(rom));
  EXPECT_EQ(b, a);
  EXPECT_EQ(status(resource("", 0, a), file("headered.smc"), true), "ROM verified");
  EXPECT_FALSE(sha256_file(file("nothing.sfc"), a, &error));
  EXPECT_EQ(error, "cannot open " + file("nothing.sfc"));

  // The one header rule, shared with the start-up ROM check.
  EXPECT_EQ(rom_copier_header_bytes(1049088), 512u);
  EXPECT_EQ(rom_copier_header_bytes(33 * 1024 + 512), 512u);
  EXPECT_EQ(rom_copier_header_bytes(1 << 20), 0u);
  EXPECT_EQ(rom_copier_header_bytes(511), 0u);
}

TEST_F(ResourceTest, TheDigestMemoFollowsSizeAndWriteTime) {
  std::vector<uint8_t> rom(64 * 1024, 0x11);
  ASSERT_TRUE(vtest::write_file(file("rom.sfc"), rom.data(), rom.size()));
  const Resource r = resource("", 0, sha_hex(rom));
  EXPECT_EQ(status(r, file("rom.sfc"), true), "ROM verified");
  // Kept so that the rewritten file can be given the same write time again.
  const fs::file_time_type stamp = fs::last_write_time(file("rom.sfc"));
  // Other bytes of the same size under the old write time: the memo answers.
  std::vector<uint8_t> other(rom.size(), 0x22);
  ASSERT_TRUE(vtest::write_file(file("rom.sfc"), other.data(), other.size()));
  // Writing the file changed its time. With the time put back and the size equal, neither of the
  // two things the memo compares has changed.
  fs::last_write_time(file("rom.sfc"), stamp);
  EXPECT_EQ(status(r, file("rom.sfc"), true), "ROM verified");
  // A new write time makes it hash again.
  fs::last_write_time(file("rom.sfc"), stamp + std::chrono::seconds(5));
  EXPECT_EQ(status(r, file("rom.sfc"), false), "Wrong ROM: select the original supported version");
  // Touching the right contents back: hashed again and verified.
  ASSERT_TRUE(vtest::write_file(file("rom.sfc"), rom.data(), rom.size()));
  // Ten seconds is a third distinct time, so neither earlier result can answer. The stamps are set
  // by hand because two quick writes could otherwise end up with the same time on a file system
  // with coarse stamps.
  fs::last_write_time(file("rom.sfc"), stamp + std::chrono::seconds(10));
  EXPECT_EQ(status(r, file("rom.sfc"), true), "ROM verified");
}

TEST_F(ResourceTest, PackageRootQuery) {
  char out[512];
  EXPECT_EQ(snes_mod_runtime_package_root_c("alpha", nullptr, out, sizeof out), 0) << "not initialised";
  const fs::path old_dir = install_manifest(root(), "alpha", "1.0.0", manifest("alpha", "1.0.0"));
  const fs::path new_dir = install_manifest(root(), "alpha", "1.1.0", manifest("alpha", "1.1.0"));
  ASSERT_TRUE(scan(rt()));
  // scan was called directly and not through initialisation, so the flag that the C queries test
  // is set by hand.
  rt().initialized = true;
  // A null version asks for the selected package. Nothing has been chosen, so that is the greatest
  // version, 1.1.0.
  ASSERT_EQ(snes_mod_runtime_package_root_c("alpha", nullptr, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), new_dir.string());
  ASSERT_EQ(snes_mod_runtime_package_root_c("alpha", "1.0.0", out, sizeof out), 1) << "installed, not selected";
  EXPECT_EQ(std::string(out), old_dir.string());
  EXPECT_EQ(snes_mod_runtime_package_root_c("alpha", "3.0.0", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // Counts the characters without the terminator, so a buffer of exact bytes is one too small and
  // exact + 1 just fits. An empty version, used below, means the selected package as null does.
  const int32_t exact = static_cast<int32_t>(new_dir.string().size());
  EXPECT_EQ(snes_mod_runtime_package_root_c("alpha", "", out, exact), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(snes_mod_runtime_package_root_c("alpha", "", out, exact + 1), 1);
  EXPECT_EQ(snes_mod_runtime_package_root_c("alpha", "", out, -1), 0);
  // Puts text into the buffer, so the empty string checked below must have been written by the
  // query.
  out[0] = 'x';
  // The engine-owned package has no folder, so the query succeeds with an empty string. A caller
  // that builds a path from the answer has to look at the text as well as the result.
  EXPECT_EQ(snes_mod_runtime_package_root_c("corvane.diagnostics.coverage", nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "");
}

TEST_F(ScanTest, DeclaredVariants) {
  // One feature, off by default, with two sources (only "src" has a sha256), a patch, and two
  // variants: "hard" uses both source and patch, "plain" names just a module and a source. The id
  // "plain" serves a resource and a variant at once, as ids of different kinds do not clash.
  const std::string body = feature("f", false) +
                           "[[resource]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"S\"\nsha256 = \"" +
                           std::string(64, 'e') + "\"\n" +
                           "[[resource]]\nfeature = \"f\"\nid = \"plain\"\nlabel = \"P\"\n" +
                           "[[patch]]\nfeature = \"f\"\nid = \"fix\"\nfile = \"patches/fix.bps\"\ntarget_sha256 = \"" +
                           std::string(64, 'd') + "\"\n" +
                           "[[variant]]\nfeature = \"f\"\nid = \"hard\"\ndisplay_name = \"Hard\"\nmodule = \"main\"\n"
                           "selector_group = \"g\"\nselector_order = -2\nselector_wram = \"0x1234=5\"\n"
                           "source_rom = \"src\"\npatch = \"fix\"\nboot_pokes = \"0x7e0010=1, 0x7e0011=2\"\n"
                           "boot_entry = \"0x808000\"\n"
                           "[[variant]]\nfeature = \"f\"\nid = \"plain\"\nmodule = \"main\"\nsource_rom = \"plain\"\n";
  const fs::path dir = install_manifest(root(), "alpha", "1.1.0", manifest("alpha", "1.1.0", body));
  install_manifest(root(), "alpha", "1.0.0",
                   manifest("alpha", "1.0.0", feature("f") + "[[variant]]\nfeature = \"f\"\nid = \"old\"\nmodule = \"m\"\n"));
  std::string error;
  ASSERT_TRUE(scan(rt(), &error)) << error;
  std::vector<SnesDeclaredVariant> v = declared_variants(rt());
  ASSERT_EQ(v.size(), 2u) << "only the selected version declares, its feature off or not";
  const SnesDeclaredVariant& hard = v[0];
  EXPECT_STREQ(hard.id, "hard");
  EXPECT_STREQ(hard.display_name, "Hard");
  EXPECT_STREQ(hard.module, "main");
  EXPECT_STREQ(hard.selector_group, "g");
  EXPECT_EQ(hard.selector_order, -2);
  EXPECT_EQ(hard.selector_enabled, 1u);
  // "0x1234=5" is split at the equals sign into the offset 0x1234 and the value 5.
  EXPECT_EQ(hard.selector_wram_offset, 0x1234u);
  EXPECT_EQ(hard.selector_value, 5);
  EXPECT_STREQ(hard.package_id, "alpha");
  EXPECT_STREQ(hard.feature_id, "f");
  EXPECT_STREQ(hard.source_rom, "src");
  EXPECT_EQ(hard.has_source_sha256, 1u);
  // The variant takes this digest from the resource that its source_rom names. 64 times the digit
  // e decode to 32 bytes of 0xEE.
  EXPECT_EQ(hard.source_sha256[0], 0xEE);
  // The manifest gives the patch relative to the package; the declared variant carries it joined
  // to the package folder.
  EXPECT_EQ(std::string(hard.patch_path), (dir / "patches/fix.bps").string());
  EXPECT_EQ(hard.has_patch_sha256, 1u);
  // The last of the 32 bytes, so the whole target_sha256 of the patch was decoded.
  EXPECT_EQ(hard.patch_sha256[31], 0xDD);
  EXPECT_EQ(hard.boot_poke_count, 2u);
  // The comma-separated pokes keep their order, so index 1 is the second pair, 0x7e0011=2.
  EXPECT_EQ(hard.boot_pokes[1].address, 0x7E0011u);
  EXPECT_EQ(hard.boot_pokes[1].value, 2);
  EXPECT_EQ(hard.boot_entry, 0x808000u);
  EXPECT_STREQ(v[1].id, "plain");
  EXPECT_EQ(v[1].has_source_sha256, 0u) << "a source without sha256";
  EXPECT_EQ(v[1].has_patch_sha256, 0u);
  // A variant that names no patch has an empty path, not a null pointer.
  EXPECT_STREQ(v[1].patch_path, "");

  // Choosing the older version declares its variants instead.
  rt().selections["alpha"].version = "1.0.0";
  // hard refers to an element of v and must not be used after this assignment.
  v = declared_variants(rt());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_STREQ(v[0].id, "old");
  // Publishing reaches the runtime's registry: the declared variants replace
  // whatever the last publication declared.
  publish_variants(rt());
  const SnesVariant* old = snes_variant_find("old");
  // Stops the test if the look-up failed, since the lines below read through the pointer.
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->builtin, 0u);
  EXPECT_STREQ(old->module_id, "m");
  EXPECT_STREQ(old->package_id, "alpha");
  EXPECT_STREQ(old->status, "not yet checked");
  rt().selections["alpha"].version = "1.1.0";
  publish_variants(rt());
  EXPECT_EQ(snes_variant_find("old"), nullptr);
  EXPECT_NE(snes_variant_find("hard"), nullptr);
  // These are "hard" and "plain" from version 1.1.0, with nothing left of the earlier publication.
  EXPECT_EQ(snes_variant_count(), 2u);
  // Removes the declared variants, so that later tests in this process do not find them.
  snes_variant_clear_declared();
}

}  // namespace
}  // namespace Corvane
