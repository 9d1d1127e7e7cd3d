// Game variants: registration, package variants and their checks, setting a
// variant up for play, save roots and the remembered choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/launcher_provider.h"
#include "mods/mod_lifecycle.h"
#include "platform/digest.h"
#include "tests/mods/mod_fixture.h"
#include "tests/runtime/variant_fixture.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using varianttest::VariantTest;
namespace fs = std::filesystem;

using VariantRegistry = VariantTest;
using VariantPackage = VariantTest;
using VariantPrepare = VariantTest;

// stat succeeds for files and folders alike, so this serves both the save folders and the
// temporary file checked below. Every stat failure, not just a missing path, counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Takes the bytes one for one, so the comparisons below also pin down line endings and the final
// newline of the selection file.
std::string text_of(const std::string& path) {
  const std::vector<uint8_t> bytes = vtest::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// 32 bytes give 64 digits and a terminator, hence 65. Each snprintf writes two digits and a
// terminator that the next round overwrites; the last one, at out + 62, puts the final terminator
// in out[64]. A byte of 10 becomes "0a".
std::string hex(const uint8_t d[32]) {
  char out[65];
  for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

// Checks the defaults and refusals of builtin registration. A null or empty id makes no record, so
// nothing is active until "base" is registered.
TEST_F(VariantRegistry, Builtins) {
  EXPECT_EQ(snes_variant_register_builtin(nullptr, "x", nullptr, nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(snes_variant_register_builtin("", "x", nullptr, nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(snes_variant_active(), nullptr);
  // Passes an empty label, a null module and an empty group, so each must fall back: the label and
  // save namespace to the id, the module to "main" and the group to "default".
  SnesVariant* v = snes_variant_register_builtin("base", "", nullptr, "", 5, 1, 0x1234, 9);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->label, "base");
  EXPECT_STREQ(v->group, "default");
  EXPECT_STREQ(v->module_id, "main");
  EXPECT_STREQ(v->save_namespace, "base");
  EXPECT_EQ(v->order, 5);
  EXPECT_EQ(v->condition_enabled, 1);
  EXPECT_EQ(v->wram_offset, 0x1234);
  EXPECT_EQ(v->wram_value, 9);
  EXPECT_EQ(v->builtin, 1u);
  EXPECT_EQ(v->available, 1u);
  EXPECT_STREQ(v->status, "");
  EXPECT_EQ(snes_variant_active(), v) << "the first registered is the active one";
  EXPECT_EQ(snes_variant_active_profile(), 1);
  SnesVariant* other = snes_variant_register_builtin("other", "Other", "mod2", "g", 0, 0, 0, 0);
  EXPECT_EQ(snes_variant_active(), v);
  EXPECT_EQ(snes_variant_find("other"), other);
  EXPECT_EQ(snes_variant_at(1), other);
  // With two records the valid indexes are 0 and 1; an index equal to the count answers null
  // instead of reading past the end.
  EXPECT_EQ(snes_variant_at(2), nullptr);
  EXPECT_EQ(snes_variant_find("absent"), nullptr);

  CaptureStderr();
  // A second builtin with a taken id is refused and the first stays, unlike a repeated package id,
  // which replaces its record in place.
  EXPECT_EQ(snes_variant_register_builtin("base", "again", nullptr, nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "[variant] duplicate builtin id 'base'\n");
  // Starts at 2 because "base" and "other" hold the first two slots. The loop adds v2 to v31 and
  // reaches 32 exactly, which also shows that the refused duplicate used no slot.
  for (int i = 2; i < kVariantCapacity; i++)
    ASSERT_NE(snes_variant_register_builtin(("v" + std::to_string(i)).c_str(), "", nullptr, nullptr, 0, 0, 0, 0),
              nullptr);
  // One capture spans both calls, so it checks that builtins and package variants share the same
  // capacity and the same message, in call order.
  CaptureStderr();
  EXPECT_EQ(snes_variant_register_builtin("late", "", nullptr, nullptr, 0, 0, 0, 0), nullptr);
  SnesDeclaredVariant d = declared("late-package");
  EXPECT_EQ(snes_variant_register_declared(&d), nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "[variant] registry full (32); 'late' dropped\n[variant] registry full (32); 'late-package' dropped\n");
  EXPECT_EQ(snes_variant_count(), 32u);
}

TEST_F(VariantRegistry, PackageVariants) {
  SnesVariant* base = snes_variant_register_builtin("base", "Base", nullptr, nullptr, 0, 0, 0, 0);
  snes_variant_register_builtin("base2", "Base 2", nullptr, nullptr, 1, 0, 0, 0);
  EXPECT_EQ(snes_variant_register_declared(nullptr), nullptr);
  SnesDeclaredVariant empty = declared("");
  EXPECT_EQ(snes_variant_register_declared(&empty), nullptr);

  // Builtin ids win over packages: the clash is reported and no record is changed or added.
  SnesDeclaredVariant clash = declared("base");
  CaptureStderr();
  EXPECT_EQ(snes_variant_register_declared(&clash), nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "[variant] package variant 'base' collides with the title's builtin variant; ignored\n");

  SnesDeclaredVariant d = declared("hard", "hardmod");
  // Claims nine pokes while only eight are filled. The record must cap the count at 8, its last
  // poke being 0x7E0010 + 7 = 0x7E0017.
  d.boot_poke_count = 9;
  for (int i = 0; i < 8; i++) d.boot_pokes[i] = {0x7E0010u + (uint32_t)i, (uint8_t)i};
  d.boot_entry = 0x808000;
  d.selector_enabled = 1;
  d.selector_wram_offset = 0x20000;  // beyond work RAM: never offered
  SnesVariant* v = snes_variant_register_declared(&d);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->label, "hard");
  EXPECT_STREQ(v->save_namespace, "hard");
  EXPECT_STREQ(v->group, "default");
  EXPECT_STREQ(v->module_id, "hardmod");
  EXPECT_STREQ(v->package_id, "alpha");
  EXPECT_EQ(v->boot.poke_count, 8u);
  EXPECT_EQ(v->boot.pokes[7].address, 0x7E0017u);
  EXPECT_EQ(v->boot.entry, 0x808000u);
  // Work RAM is 128 KB, so 0x1FFFF is the last valid offset and 0x20000 the first invalid one. It
  // is stored as -1 even though the selector is enabled.
  EXPECT_EQ(v->wram_offset, -1);
  EXPECT_EQ(v->builtin, 0u);
  // Registering only takes over the declaration. Availability, the final status and the module
  // pointer are settled by a later refresh, so until then the variant counts as unavailable.
  EXPECT_EQ(v->available, 0u);
  EXPECT_STREQ(v->status, "not yet checked");
  EXPECT_EQ(v->module, nullptr);
  EXPECT_EQ(snes_variant_active(), base) << "a package variant does not take over";

  // The same id again replaces it in place.
  snprintf(d.display_name, sizeof d.display_name, "Hard mode");
  snprintf(d.save_namespace, sizeof d.save_namespace, "hard-saves");
  snprintf(d.selector_group, sizeof d.selector_group, "g");
  // The same pointer comes back and the count stays at 3 (base, base2, hard), so a caller's
  // pointer to the record survives a repeated registration and sees the new texts.
  EXPECT_EQ(snes_variant_register_declared(&d), v);
  EXPECT_EQ(snes_variant_count(), 3u);
  EXPECT_STREQ(v->label, "Hard mode");
  EXPECT_STREQ(v->save_namespace, "hard-saves");
  EXPECT_STREQ(v->group, "g");

  // Texts that fill their fields without a terminator are cut, not over-read.
  SnesDeclaredVariant full = declared("x");
  // memset overwrites the whole array, terminator included. Copying must stop by the field's size:
  // 63 characters remain of the id and label and 1023 of the path, leaving room for a terminator.
  memset(full.id, 'i', sizeof full.id);
  memset(full.display_name, 'n', sizeof full.display_name);
  memset(full.patch_path, 'p', sizeof full.patch_path);
  SnesVariant* cut = snes_variant_register_declared(&full);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::string(cut->id), std::string(63, 'i'));
  EXPECT_EQ(std::string(cut->label), std::string(63, 'n'));
  EXPECT_EQ(strlen(cut->patch_path), 1023u);

  // Clearing keeps the builtins in order; an active package variant gives way
  // to the first remaining variant.
  SnesDeclaredVariant again = declared("again");
  snes_variant_register_declared(&again);
  const uint8_t rom[4] = {1, 2, 3, 4};
  const uint8_t* image = nullptr;
  size_t size = 0;
  int patched = 0;
  char err[160];
  // Makes the second record active. If clearing simply reset the choice to the first variant, the
  // "base2" check after it would fail.
  EXPECT_EQ(snes_variant_prepare("base2", 1, rom, sizeof rom, &image, &size, &patched, err, sizeof err), 1) << err;
  EXPECT_STREQ(snes_variant_active()->id, "base2");
  snes_variant_clear_declared();
  // Five records were present: two builtins and the package variants "hard", the one with the cut
  // id, and "again". Only the builtins remain.
  ASSERT_EQ(snes_variant_count(), 2u);
  EXPECT_STREQ(snes_variant_at(0)->id, "base");
  EXPECT_STREQ(snes_variant_at(1)->id, "base2");
  EXPECT_STREQ(snes_variant_active()->id, "base2") << "moved with its record";
  EXPECT_EQ(snes_variant_find("hard"), nullptr);
}

TEST_F(VariantRegistry, ActivePackageVariantRemovedByClearing) {
  snes_variant_register_builtin("base", "", nullptr, nullptr, 0, 0, 0, 0);
  // Empties the registry again, so the package variant is its only record. Registering one does
  // not make it active, so the active variant is null before the clearing as well as after it.
  snes_variant_reset_for_tests();
  SnesDeclaredVariant d = declared("pkg");
  ASSERT_NE(snes_variant_register_declared(&d), nullptr);
  EXPECT_EQ(snes_variant_active(), nullptr);
  snes_variant_clear_declared();
  EXPECT_EQ(snes_variant_active(), nullptr) << "none remain";
  EXPECT_EQ(snes_variant_count(), 0u);
}

// Save folders are built from names that a package supplies, so a name that could leave the save
// root or is not plain text for a folder must be refused. Each row goes through registration,
// refresh, preparation and save root and must be turned down with one and the same reason.
TEST_F(VariantRegistry, HostileIdsAndNamespacesAreRefused) {
  snes_variant_register_builtin("base", "", nullptr, nullptr, 0, 0, 0, 0);
  struct Row {
    const char* id;
    const char* save_namespace;
    const char* status;
    bool folder_named;  // the namespace itself could name a folder
  } rows[] = {
      {"p1", "../x", "save namespace contains \"..\"; it cannot name a save folder", false},
      {"p2", "a/b", "save namespace contains a path separator; it cannot name a save folder", false},
      {"p3", "a\\b", "save namespace contains a path separator; it cannot name a save folder", false},
      {"p4", "C:", "save namespace contains a drive colon; it cannot name a save folder", false},
      {"p5", ".", "save namespace is \".\"; it cannot name a save folder", false},
      {"p6", "sp ace",
       "save namespace contains a character other than letters, digits, '.', '_' and '-'; it cannot name a save "
       "folder",
       false},
      {"../up", "", "variant id contains \"..\"; it cannot name a save folder", false},
      {"C:\\x", "fine", "variant id contains a drive colon; it cannot name a save folder", true},
  };
  for (const Row& r : rows) {
    SnesDeclaredVariant d = declared(r.id);
    // An empty namespace falls back to the id. That is why "../up" yields no folder below, while
    // the "C:\x" row, whose id is just as bad, still yields one from its namespace "fine".
    snprintf(d.save_namespace, sizeof d.save_namespace, "%s", r.save_namespace);
    CaptureStderr();
    // A bad name does not stop registration: the record is returned and carries the reason as its
    // status, next to the line on stderr.
    SnesVariant* v = snes_variant_register_declared(&d);
    EXPECT_EQ(GetCapturedStderr(), "[variant] package variant '" + std::string(r.id) + "': " + r.status + "\n");
    ASSERT_NE(v, nullptr) << r.id;
    EXPECT_STREQ(v->status, r.status);
    // A refresh recomputes the status of variants, so it must keep the naming refusal and not
    // replace it with a result of the ROM checks.
    snes_variant_refresh(nullptr, 0);
    EXPECT_EQ(v->available, 0u);
    EXPECT_STREQ(v->status, r.status);
    const uint8_t rom[4] = {};
    const uint8_t* image = nullptr;
    size_t size = 0;
    int patched = 0;
    char err[160];
    // Preparing refuses too and hands the stored status on as its error text, so the caller sees
    // the real reason.
    EXPECT_EQ(snes_variant_prepare(r.id, 2, rom, sizeof rom, &image, &size, &patched, err, sizeof err), 0);
    EXPECT_STREQ(err, r.status);
    char root[96] = "x";
    // The function returns the path's length, or 0 when it refuses. It looks at the namespace
    // alone, so a refused variant can still have a nameable folder, as the last row does.
    EXPECT_EQ(snes_variant_save_root(v, 2, saves().c_str(), root, sizeof root) > 0, r.folder_named) << r.id;
  }
  EXPECT_STREQ(snes_variant_active()->id, "base");
  EXPECT_FALSE(exists(dir_.path() + "/x"));
  EXPECT_FALSE(exists(saves() + "/variants")) << "nothing was created";
  // A builtin's first profile uses the base folder whatever its name.
  ASSERT_NE(snes_variant_register_builtin("odd:name", "", nullptr, nullptr, 0, 0, 0, 0), nullptr);
  const uint8_t rom[4] = {};
  const uint8_t* image = nullptr;
  size_t size = 0;
  int patched = 0;
  char err[160];
  CaptureStderr();
  EXPECT_EQ(snes_variant_prepare("odd:name", 1, rom, sizeof rom, &image, &size, &patched, err, sizeof err), 1);
  EXPECT_EQ(snes_variant_prepare("odd:name", 2, rom, sizeof rom, &image, &size, &patched, err, sizeof err), 0);
  GetCapturedStderr();
  EXPECT_STREQ(err, "save namespace contains a drive colon; it cannot name a save folder");
}

// Lives outside the test because the reset hook is a lambda without captures, which can only reach
// variables of static storage.
int g_bound_resets = 0;

TEST_F(VariantRegistry, HookTableBindings) {
  SnesVariant* v = snes_variant_register_builtin("base", "", "mainmod", nullptr, 0, 0, 0, 0);
  // Nothing is bound to "mainmod" yet, so the variant gets a table that runs the generic frame
  // driver.
  const RtlGameInfo* generic = snes_variant_game_info_for(v);
  ASSERT_NE(generic, nullptr);
  EXPECT_STREQ(generic->title, "base");
  EXPECT_EQ(generic->run_frame, snes_generic_frame_driver_run_frame);

  // Static, because binding keeps the table's address and g_rtl_game_info still points at one of
  // these tables when the test body ends. Entries 0 and 1 serve the replacement checks, 1 to 16
  // the capacity check.
  static RtlGameInfo tables[17];
  // A binding without a module id, null or empty, must be ignored and leave "mainmod" with the
  // generic driver.
  snes_variant_bind_game_info(nullptr, &tables[0]);
  snes_variant_bind_game_info("", &tables[0]);
  EXPECT_EQ(snes_variant_game_info_for(v)->run_frame, snes_generic_frame_driver_run_frame);
  snes_variant_bind_game_info("mainmod", &tables[0]);
  EXPECT_EQ(snes_variant_game_info_for(v), &tables[0]);
  snes_variant_bind_game_info("mainmod", &tables[1]);  // replaced
  EXPECT_EQ(snes_variant_game_info_for(v), &tables[1]);
  snes_variant_bind_game_info("mainmod", nullptr);  // a null table: the generic driver's
  EXPECT_EQ(snes_variant_game_info_for(v)->run_frame, snes_generic_frame_driver_run_frame);
  // "mainmod" still holds a slot although its table is now null. m1 to m15 therefore fill the
  // other fifteen, and m16 is turned away and falls back to the generic driver.
  for (int i = 1; i < 17; i++) snes_variant_bind_game_info(("m" + std::to_string(i)).c_str(), &tables[i]);
  SnesVariant* last = snes_variant_register_builtin("last", "", "m16", nullptr, 0, 0, 0, 0);
  EXPECT_EQ(snes_variant_game_info_for(last)->run_frame, snes_generic_frame_driver_run_frame) << "16 at most";
  SnesVariant* m15 = snes_variant_register_builtin("m15v", "", "m15", nullptr, 0, 0, 0, 0);
  EXPECT_EQ(snes_variant_game_info_for(m15), &tables[15]);

  // Preparing registers the bound table and runs its session reset.
  g_bound_resets = 0;
  // Changes the table after it was bound. This works because the binding holds a pointer and not a
  // copy, so preparing sees the new hook.
  tables[15].title = "bound";
  tables[15].session_reset = [] { g_bound_resets++; };
  const uint8_t rom[4] = {};
  const uint8_t* image = nullptr;
  size_t size = 0;
  int patched = 0;
  char err[160];
  CaptureStderr();
  ASSERT_EQ(snes_variant_prepare("m15v", 1, rom, sizeof rom, &image, &size, &patched, err, sizeof err), 1) << err;
  GetCapturedStderr();
  // The bound table itself must be installed, not a copy, and its reset must run once per
  // preparation.
  EXPECT_EQ(g_rtl_game_info, &tables[15]);
  EXPECT_EQ(g_bound_resets, 1);
}

// A package whose variant runs a patched copy of a ROM of its own.
class VariantPackageFiles : public VariantTest {
 protected:
  // Builds the inputs in the order they depend on each other: ROM images and their digests, the
  // patch made from the ROM files, the manifest that quotes the digests, then the program modules.
  // The mod runtime starts last because it reads the manifest and publishes the variant. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    VariantTest::SetUp();
    source_.resize(1 << 20);
    // The pattern is cut to one byte and repeats every 256 bytes: 3, 10, 17 and so on. It makes
    // the image reproducible, so the digests are the same in every run.
    for (size_t i = 0; i < source_.size(); i++) source_[i] = (uint8_t)(i * 7 + 3);
    target_ = source_;
    // 0x7FC0 is where the title of a LoROM header starts; 15 is the text's length without its
    // terminator. The second edit, from 3 to 0x42 at 0x100, lies far away, so the patch has to
    // carry two separate changes.
    memcpy(target_.data() + 0x7FC0, "PATCHED VARIANT", 15);
    target_[0x100] = 0x42;
    sha256_compute(source_.data(), source_.size(), source_sha_);
    sha256_compute(target_.data(), target_.size(), target_sha_);
    // The source ROM file carries a copier header: 1,049,088 bytes.
    std::vector<uint8_t> file(512, 0xEE);
    file.insert(file.end(), source_.begin(), source_.end());
    ASSERT_EQ(file.size(), 1049088u);
    ASSERT_TRUE(vtest::write_file(dir_.file("source.smc"), file.data(), file.size()));
    // The patch is made from this copy without the copier header. A BPS patch records the checksum
    // of its source, so it only fits "source.smc" once the header has been dropped.
    ASSERT_TRUE(vtest::write_file(dir_.file("plain.bin"), source_.data(), source_.size()));
    ASSERT_TRUE(vtest::write_file(dir_.file("target.bin"), target_.data(), target_.size()));
    package_dir_ = root() / "packages" / "alpha" / "1.0.0";
    fs::create_directories(package_dir_ / "patches");
    std::string out;
    // Runs the patch tool as a child process, with quoted paths so that spaces in them do no harm.
    // The tool's output is shown if it does not exit with 0.
    ASSERT_EQ(vtest::run_command("/usr/bin/python3 " +
                                     vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) + "/tests/tools/rom_patch_tool.py") +
                                     " bps " + vtest::shell_quote(dir_.file("plain.bin")) + " " +
                                     vtest::shell_quote(dir_.file("target.bin")) + " " +
                                     vtest::shell_quote((package_dir_ / "patches/fix.bps").string()),
                                 &out),
              0)
        << out;
    // Besides the variant "hard", the manifest declares parts that only the status checks use:
    // "off" is a disabled feature, "unset" a ROM nobody chooses and "nofile" one that is pointed
    // at a missing file.
    const std::string body =
        Corvane::modtest::feature("f") + Corvane::modtest::feature("off", false) +
        "[[resource]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"Source\"\nsha256 = \"" + hex(source_sha_) + "\"\n" +
        "[[resource]]\nfeature = \"f\"\nid = \"unset\"\nlabel = \"U\"\n" +
        "[[resource]]\nfeature = \"f\"\nid = \"nofile\"\nlabel = \"N\"\n" +
        "[[patch]]\nfeature = \"f\"\nid = \"fix\"\nfile = \"patches/fix.bps\"\ntarget_sha256 = \"" +
        hex(target_sha_) + "\"\n" +
        "[[variant]]\nfeature = \"f\"\nid = \"hard\"\ndisplay_name = \"Hard\"\nmodule = \"hardmod\"\n"
        "save_namespace = \"hardsaves\"\nselector_group = \"g\"\nsource_rom = \"src\"\npatch = \"fix\"\n"
        "boot_pokes = \"0x7e0010=1, 0x7e0011=2\"\nboot_entry = \"0x808000\"\n";
    Corvane::modtest::write_text(package_dir_ / "manifest.toml",
                                 Corvane::modtest::manifest("alpha", "1.0.0", body));
    // Describes the patched image by size and digest, so "hard" can only match this module after
    // the patch has been applied.
    hard_module_.id = "hardmod";
    hard_module_.rom_size = (uint32_t)target_.size();
    memcpy(hard_module_.rom_sha256, target_sha_, 32);
    ASSERT_EQ(snes_program_module_register(&hard_module_), 1);
    // Describes the unpatched source, for variants that run the chosen ROM as it is. Its size
    // stays 0, which does not keep that image from matching.
    source_module_.id = "srcmod";
    memcpy(source_module_.rom_sha256, source_sha_, 32);
    ASSERT_EQ(snes_program_module_register(&source_module_), 1);
    // Registered before the runtime starts, so "base" is the active variant that a refused switch
    // must leave in place. It shares the selector group "g" with "hard".
    snes_variant_register_builtin("base", "Base", nullptr, "g", 0, 0, 0, 0);
    std::string error;
    CaptureStderr();
    ASSERT_TRUE(Corvane::mod_runtime_initialize(root(), "kesh-jp", Corvane::modtest::kSha, &error)) << error;
    GetCapturedStderr();
  }
  fs::path root() const { return fs::path(dir_.path()) / "mods"; }
  // Sets the path through the launcher's provider, the interface a user's choice takes. An ASSERT
  // that fails here ends only this helper; the calling test goes on.
  void choose(const char* resource, const std::string& path) {
    const RecompLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->feature_resource_set_path(p->ctx, "alpha", "f", resource, path.c_str()), 1);
  }

  std::vector<uint8_t> source_, target_;
  uint8_t source_sha_[32], target_sha_[32];
  fs::path package_dir_;
  // The registry hands back the addresses of these objects, as the comparisons with &hard_module_
  // show, so they are members and not locals of SetUp. The braces zero the fields that are not
  // set.
  SnesProgramModule hard_module_{}, source_module_{};
};

// Follows one package variant through its life: published, lacking a ROM, available, prepared,
// left for the builtin and finally switched off.
TEST_F(VariantPackageFiles, APatchedVariantFromAPackage) {
  SnesVariant* v = snes_variant_find("hard");
  ASSERT_NE(v, nullptr) << "published by the mod runtime";
  EXPECT_STREQ(v->status, "not yet checked");
  EXPECT_STREQ(v->label, "Hard");
  // Differs from the package's ROM in size and content, so the variant can only become available
  // through the chosen resource.
  const std::vector<uint8_t> launched(4096, 0x55);
  snes_variant_refresh(launched.data(), launched.size());
  EXPECT_EQ(v->available, 0u);
  EXPECT_STREQ(v->status, "select the required ROM in Mods");

  // The chosen file's copier header is dropped before its digest is checked.
  choose("src", dir_.file("source.smc"));
  snes_variant_refresh(launched.data(), launched.size());
  EXPECT_STREQ(v->status, "");
  EXPECT_EQ(v->available, 1u);
  EXPECT_EQ(v->module, &hard_module_);

  const uint8_t* image = nullptr;
  size_t size = 0;
  int patched = 0;
  // Starts out non-empty so that the check below proves a successful call clears the message.
  char err[160] = "x";
  CaptureStderr();
  ASSERT_EQ(snes_variant_prepare("hard", 2, launched.data(), launched.size(), &image, &size, &patched, err,
                                 sizeof err),
            1)
      << err;
  const std::string printed = GetCapturedStderr();
  EXPECT_STREQ(err, "");
  ASSERT_EQ(size, target_.size());
  EXPECT_EQ(memcmp(image, target_.data(), size), 0) << "the package's patch applied";
  EXPECT_EQ(patched, 1);
  // A patched image is a new allocation that the caller must free. Without a patch, as for "base"
  // below, the pointer is the launched buffer itself and must not be freed.
  free((void*)image);
  // The folder comes from the save namespace "hardsaves", not from the id "hard", and p2 from the
  // profile.
  const std::string dir = saves() + "/variants/hardsaves/p2";
  // Allows other output before the line but none after it: its first occurrence must start exactly
  // one line length before the end of the captured text.
  EXPECT_EQ(printed.find("[variant] active 'hard' (module hardmod) profile 2 saves=" + dir + "\n"),
            printed.size() - ("[variant] active 'hard' (module hardmod) profile 2 saves=" + dir + "\n").size())
      << printed;
  EXPECT_STREQ(RtlSaveRoot(), dir.c_str());
  EXPECT_TRUE(exists(dir));
  EXPECT_EQ(snes_program_module_active(), &hard_module_);
  const SnesGenericBootPolicy* boot = snes_generic_frame_driver_boot_policy();
  // The two pokes and the entry come from the manifest's texts "0x7e0010=1, 0x7e0011=2" and
  // "0x808000".
  EXPECT_EQ(boot->poke_count, 2u);
  EXPECT_EQ(boot->pokes[1].address, 0x7E0011u);
  EXPECT_EQ(boot->pokes[1].value, 2);
  EXPECT_EQ(boot->entry, 0x808000u);
  ASSERT_NE(g_rtl_game_info, nullptr);
  // The title is the variant's id "hard", not its label "Hard".
  EXPECT_STREQ(g_rtl_game_info->title, "hard");
  EXPECT_EQ(snes_variant_active(), v);
  EXPECT_EQ(snes_variant_active_profile(), 2);
  EXPECT_EQ(text_of(saves() + "/variants/last-selection.txt"), "hard\n2\n");

  // Back to the builtin: no boot policy, the default program, the base folder.
  CaptureStderr();
  ASSERT_EQ(snes_variant_prepare("base", 1, launched.data(), launched.size(), &image, &size, &patched, err,
                                 sizeof err),
            1);
  GetCapturedStderr();
  EXPECT_EQ(image, launched.data());
  EXPECT_EQ(patched, 0);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 0u);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  EXPECT_STREQ(RtlSaveRoot(), saves().c_str());

  // Once the feature is turned off the variant is not available.
  const RecompLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
  // Switching the feature off leaves the registered record in place, so v remains usable, but the
  // next refresh must withdraw it even though its ROM is still chosen.
  ASSERT_EQ(p->feature_enable(p->ctx, "alpha", "f", 0), 1);
  snes_variant_refresh(launched.data(), launched.size());
  EXPECT_STREQ(v->status, "enable it in Mods");
  EXPECT_EQ(snes_variant_prepare("hard", 1, launched.data(), launched.size(), &image, &size, &patched, err,
                                 sizeof err),
            0);
  EXPECT_STREQ(err, "enable it in Mods");
  EXPECT_EQ(snes_variant_active()->builtin, 1u) << "a refused switch changes nothing";
}

// Reaches each status text through one row. Where several things are wrong, the earlier check
// gives the text: "feature off" also lacks the patch its module needs, yet reads "enable it in
// Mods".
TEST_F(VariantPackageFiles, EveryStatusText) {
  choose("src", dir_.file("source.smc"));
  // Setting the path succeeds although the file does not exist; that is only noticed when the
  // variant is refreshed.
  choose("nofile", dir_.file("missing.sfc"));
  ASSERT_TRUE(vtest::write_file(dir_.file("junk.bps"), "not a patch", 11));
  const std::string patch = (package_dir_ / "patches/fix.bps").string();
  const std::vector<uint8_t> launched(4096, 0x55);
  const uint8_t wrong[32] = {1};
  struct Row {
    const char* what;
    const char* feature;
    const char* module;
    const char* source;  // resource; "" = the launched ROM
    // Tells whether the source digest is declared at all. If it is, source_sha supplies the value,
    // with null standing for the true digest; so true with null is a match and true with "wrong" a
    // mismatch.
    bool source_digest;
    const uint8_t* source_sha;
    std::string patch_path;
    const uint8_t* patch_sha;
    bool no_launched_rom;
    const char* status;
  } rows[] = {
      {"feature off", "off", "hardmod", "src", false, nullptr, "", nullptr, false, "enable it in Mods"},
      {"unknown package feature", "none", "hardmod", "src", false, nullptr, "", nullptr, false, "enable it in Mods"},
      {"module not built", "f", "nomod", "src", false, nullptr, "", nullptr, false,
       "module 'nomod' is not part of this build"},
      {"no ROM chosen", "f", "srcmod", "unset", false, nullptr, "", nullptr, false, "select the required ROM in Mods"},
      {"chosen ROM gone", "f", "srcmod", "nofile", false, nullptr, "", nullptr, false, "ROM file not found"},
      {"wrong source", "f", "srcmod", "src", true, wrong, "", nullptr, false, "ROM does not match the required image"},
      {"patch gone", "f", "hardmod", "src", false, nullptr, "/nonexistent/p.bps", nullptr, false, "patch file missing"},
      {"not a patch", "f", "hardmod", "src", false, nullptr, "junk", nullptr, false,
       "patch is not a valid IPS or BPS file"},
      {"patch for another ROM", "f", "hardmod", "", false, nullptr, patch, nullptr, false,
       "patch was made for a different source ROM"},
      {"patched digest differs", "f", "hardmod", "src", false, nullptr, patch, wrong, false,
       "patched ROM does not match its declared digest"},
      {"image of another module", "f", "hardmod", "src", false, nullptr, "", nullptr, false,
       "image does not match module 'hardmod'"},
      {"no source at all", "f", "srcmod", "", false, nullptr, "", nullptr, true, "no source ROM"},
      {"the copier header is dropped before hashing", "f", "srcmod", "src", true, nullptr, "", nullptr, false, ""},
      {"patched, both digests declared", "f", "hardmod", "src", true, nullptr, patch, nullptr, false, ""},
  };
  for (const Row& r : rows) {
    SnesDeclaredVariant d = declared("check", r.module);
    snprintf(d.feature_id, sizeof d.feature_id, "%s", r.feature);
    snprintf(d.source_rom, sizeof d.source_rom, "%s", r.source);
    if (r.source_digest) {
      d.has_source_sha256 = 1;
      memcpy(d.source_sha256, r.source_sha ? r.source_sha : source_sha_, 32);
    }
    // "junk" is a marker in the table for the broken patch in the test's own folder; other paths
    // are used as they stand.
    const std::string patch_path = r.patch_path == "junk" ? dir_.file("junk.bps") : r.patch_path;
    snprintf(d.patch_path, sizeof d.patch_path, "%s", patch_path.c_str());
    // Despite its name this digest is compared with the patched result, so the true value is
    // target_sha_. It is declared when the row brings one or also declares the source digest,
    // which gives the last row both.
    if (!patch_path.empty() && (r.patch_sha || r.source_digest)) {
      d.has_patch_sha256 = 1;
      memcpy(d.patch_sha256, r.patch_sha ? r.patch_sha : target_sha_, 32);
    }
    // All rows use the id "check", so one record is replaced over and over. The refresh that
    // follows has to work out the status anew for each.
    SnesVariant* v = snes_variant_register_declared(&d);
    ASSERT_NE(v, nullptr);
    if (r.no_launched_rom) snes_variant_refresh(nullptr, 0);
    else snes_variant_refresh(launched.data(), launched.size());
    EXPECT_STREQ(v->status, r.status) << r.what;
    // An empty status and availability go together: a variant can be chosen exactly when there is
    // no reason to show.
    EXPECT_EQ(v->available, r.status[0] ? 0u : 1u) << r.what;
  }
}

TEST_F(VariantPrepare, BuiltinProfilesAndSaveFolders) {
  snes_variant_register_builtin("base", "", nullptr, nullptr, 0, 0, 0, 0);
  const std::vector<uint8_t> rom(4096, 0x11);
  const uint8_t* image = nullptr;
  size_t size = 0;
  int patched = 0;
  char err[160];
  // Profiles are held within 1 to 3: 7 becomes 3, and 0 and -4 become 1. The folder, the printed
  // line, the active profile and the remembered choice must all use the corrected number.
  struct Row {
    int profile;
    std::string dir;
    int stored;
  } rows[] = {
      {1, saves(), 1},
      {2, saves() + "/variants/base/p2", 2},
      {7, saves() + "/variants/base/p3", 3},
      {0, saves(), 1},
      {-4, saves(), 1},
  };
  for (const Row& r : rows) {
    CaptureStderr();
    ASSERT_EQ(snes_variant_prepare("base", r.profile, rom.data(), rom.size(), &image, &size, &patched, err,
                                   sizeof err),
              1)
        << err;
    // Prints the module as "default" because "base" has no program module of its own.
    EXPECT_EQ(GetCapturedStderr(), "[variant] active 'base' (module default) profile " + std::to_string(r.stored) +
                                       " saves=" + r.dir + "\n");
    EXPECT_EQ(image, rom.data());
    EXPECT_EQ(size, rom.size());
    EXPECT_EQ(patched, 0);
    EXPECT_STREQ(RtlSaveRoot(), r.dir.c_str()) << r.profile;
    EXPECT_TRUE(exists(r.dir));
    EXPECT_EQ(snes_variant_active_profile(), r.stored);
    EXPECT_EQ(text_of(saves() + "/variants/last-selection.txt"), "base\n" + std::to_string(r.stored) + "\n");
    // The finished file must stand alone, with no temporary one left beside it.
    EXPECT_FALSE(exists(saves() + "/variants/last-selection.txt.tmp"));
  }

  // Requests that cannot be served, each with its message and nothing changed.
  const std::string before = RtlSaveRoot();
  struct Bad {
    const char* id;
    bool no_image, no_rom;
    const char* message;
  } bad[] = {
      {nullptr, false, false, "invalid variant request"},
      {"base", true, false, "invalid variant request"},
      {"absent", false, false, "unknown variant"},
      {"base", false, true, "no launched ROM"},
  };
  for (const Bad& b : bad) {
    // The size stays non-zero in the row without a ROM, so it is the null pointer that must be
    // noticed. Profile 2 is asked for because serving it would move the save root.
    EXPECT_EQ(snes_variant_prepare(b.id, 2, b.no_rom ? nullptr : rom.data(), rom.size(),
                                   b.no_image ? nullptr : &image, &size, &patched, err, sizeof err),
              0);
    EXPECT_STREQ(err, b.message);
  }
  // A namespace that makes the folder longer than the save root's 95 characters
  // is refused, never cut (two such namespaces would share one folder).
  SnesVariant* wide = snes_variant_register_builtin(std::string(60, 'w').c_str(), "", nullptr, nullptr, 0, 0, 0, 0);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(snes_variant_prepare(wide->id, 2, rom.data(), rom.size(), &image, &size, &patched, err, sizeof err), 0);
  EXPECT_STREQ(err, "save folder would be longer than 95 characters");
  EXPECT_EQ(before, RtlSaveRoot());
  EXPECT_STREQ(snes_variant_active()->id, "base");
  char root[128];
  // Asking for the path directly, with a buffer of 128 bytes, does not get the folder accepted
  // either.
  EXPECT_EQ(snes_variant_save_root(wide, 2, saves().c_str(), root, sizeof root), 0);
}

TEST_F(VariantPrepare, SaveRootsOfVariants) {
  SnesVariant* base = snes_variant_register_builtin("base", "", nullptr, nullptr, 0, 0, 0, 0);
  SnesDeclaredVariant d = declared("pkg");
  snprintf(d.save_namespace, sizeof d.save_namespace, "pkg-saves");
  SnesVariant* pkg = snes_variant_register_declared(&d);
  char buf[96];
  // A builtin's first profile shares the base folder, while a package variant gets its own folder
  // even for profile 1. No variant means the base folder, and a null or empty base means "saves".
  struct Row {
    const SnesVariant* v;
    int profile;
    const char* base;
    const char* want;
  } rows[] = {
      {nullptr, 3, "root", "root"},
      {base, 1, "root", "root"},
      {base, 0, "", "saves"},
      {base, 2, nullptr, "saves/variants/base/p2"},
      {base, 9, "r", "r/variants/base/p3"},
      {pkg, 1, "r", "r/variants/pkg-saves/p1"},
      {pkg, -1, "r", "r/variants/pkg-saves/p1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(snes_variant_save_root(r.v, r.profile, r.base, buf, sizeof buf), (int)strlen(r.want));
    EXPECT_STREQ(buf, r.want);
  }
  // The path "r/variants/pkg-saves/p2" needs 23 characters. It is not cut to fit: the result is 0
  // and the buffer is emptied, so no partial path can be used by mistake.
  char small[8] = "x";
  EXPECT_EQ(snes_variant_save_root(pkg, 2, "r", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

TEST_F(VariantPrepare, RememberedChoice) {
  snes_variant_register_builtin("base", "", nullptr, nullptr, 0, 0, 0, 0);
  const std::string root = saves();
  const std::string file = root + "/variants/last-selection.txt";
  char id[64];
  int profile = 0;
  EXPECT_EQ(snes_variant_load_last_selection(root.c_str(), id, sizeof id, &profile), 0) << "no file";
  // Storing also creates the "variants" folder, which the rows below rely on when they write the
  // file directly.
  EXPECT_EQ(snes_variant_store_last_selection(root.c_str(), snes_variant_find("base"), 3), 1);
  EXPECT_EQ(text_of(file), "base\n3\n");
  // Loading accepts both line endings and takes a missing, empty or out-of-range profile as 1; 5
  // becomes 1 here, whereas preparing turns 7 into 3. For an unknown id the answer is 0, yet the
  // id and profile read are still handed back.
  struct Row {
    const char* text;
    int answer;
    const char* id;
    int profile;
  } rows[] = {
      {"base\n2\n", 1, "base", 2},
      {"base\n5\n", 1, "base", 1},
      {"base\r\n3\r\n", 1, "base", 3},
      {"base", 1, "base", 1},
      {"base\n\n", 1, "base", 1},
      {"base\n0\n", 1, "base", 1},
      {"\n2\n", 0, "", 0},
      {"\r\n", 0, "", 0},
      {"gone\n2\n", 0, "gone", 2},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(vtest::write_file(file, r.text, strlen(r.text)));
    // Cleared before each call so that a profile left from the previous row cannot pass for a new
    // one.
    profile = 0;
    EXPECT_EQ(snes_variant_load_last_selection(root.c_str(), id, sizeof id, &profile), r.answer) << r.text;
    EXPECT_STREQ(id, r.id) << r.text;
    EXPECT_EQ(profile, r.profile) << r.text;
  }
  EXPECT_EQ(snes_variant_load_last_selection(root.c_str(), nullptr, 0, &profile), 0);
  ASSERT_TRUE(vtest::write_file(file, "base\n2\n", 7));
  // Three bytes hold two characters and the terminator. "ba" names no registered variant, so the
  // cut id loads as 0; a null profile pointer is accepted.
  char tiny[3];
  EXPECT_EQ(snes_variant_load_last_selection(root.c_str(), tiny, sizeof tiny, nullptr), 0) << "cut: 'ba'";
  EXPECT_STREQ(tiny, "ba");
  // A null variant stores an empty id, which then loads as nothing.
  EXPECT_EQ(snes_variant_store_last_selection(root.c_str(), nullptr, 2), 1);
  EXPECT_EQ(text_of(file), "\n2\n");
  // A root that cannot hold the folder: 0, and nothing else is touched.
  ASSERT_TRUE(vtest::write_file(dir_.file("plainfile"), "x", 1));
  // The root is a regular file, so no "variants" folder can be made under it.
  EXPECT_EQ(snes_variant_store_last_selection(dir_.file("plainfile").c_str(), nullptr, 1), 0);
}

}  // namespace
