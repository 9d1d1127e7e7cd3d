// The game's compiled-in plug-ins, activated through the mod runtime on a
// temporary mods root with fixture manifests (initialise, commit, activate),
// the way start-up drives them: translation with its table search, flash
// guard strengths, widescreen with the sprite patch, and the performance log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/exe_paths.h"
#include "game/kesh/kesh_diag.h"
#include "game/kesh/kesh_plugins.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/plugin_registry.h"
#include "mods/text_xlate.h"
#include "tests/game/kesh/game_fixture.h"
#include "tests/mods/mod_fixture.h"

namespace {

namespace fs = std::filesystem;
using Corvane::modtest::feature;
using Corvane::modtest::install_manifest;
using Corvane::modtest::kSha;
using Corvane::modtest::manifest;
using Corvane::modtest::plugin;
using Corvane::modtest::write_text;
using gametest::GameSession;

// Builds the manifest text of one choice option. The arguments go between quotes unescaped, so
// they must not contain quotes or backslashes.
std::string choice_option(const std::string& feature_id, const std::string& id, const std::string& default_value,
                          const std::vector<std::string>& values) {
  std::string text = "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"L\"\n" +
                     "type = \"choice\"\ndefault = \"" + default_value + "\"\n";
  for (const std::string& v : values) text += "[[option.choice]]\nvalue = \"" + v + "\"\nlabel = \"" + v + "\"\n";
  return text;
}

// These are package ids, which name the install folder and the rows of the state file. The plug-in
// ids in the manifests below are a separate set: the package kesh.accessibility.flashguard carries
// the plug-in kesh.flashguard.
const std::string kLocalization = "kesh.localization";
const std::string kWidescreen = "kesh.enhancement.widescreen";
const std::string kFlashGuard = "kesh.accessibility.flashguard";
const std::string kDiagnostics = "kesh.diagnostics";

// Without the option the manifest still binds the plug-in to the feature, which leaves the plug-in
// to run with no language declared.
std::string localization_manifest(bool with_language_option = true) {
  return manifest(kLocalization, "1.0.0",
                  feature("localization") +
                      (with_language_option ? choice_option("localization", "language", "en", {"en", "de", "off"}) : "") +
                      plugin("localization", "kesh.localization.runtime"));
}
std::string widescreen_manifest() {
  return manifest(kWidescreen, "1.0.0", feature("widescreen") + plugin("widescreen", "kesh.widescreen"));
}
std::string flashguard_manifest(bool with_strength = true) {
  return manifest(kFlashGuard, "1.0.0",
                  feature("flash_guard") +
                      (with_strength ? choice_option("flash_guard", "strength", "standard", {"mild", "standard", "maximum"})
                                     : "") +
                      plugin("flash_guard", "kesh.flashguard"));
}
std::string diagnostics_manifest() {
  return manifest(kDiagnostics, "1.0.0", feature("perf_log") + plugin("perf_log", "kesh.diagnostics.perflog"));
}

// A "state.toml" row choosing a feature with one option value.
std::string state_row(const std::string& package, const std::string& feature_id, bool enabled,
                      const std::string& option = "", const std::string& value = "") {
  std::string text = "[[feature]]\npackage_id = \"" + package + "\"\nid = \"" + feature_id +
                     "\"\nenabled = " + (enabled ? "true" : "false") + "\n";
  // The values table belongs to the feature row written just before it, so it has to follow
  // directly. With no option given it is left out and the manifest's default applies.
  if (!option.empty()) text += "[feature.values]\n" + option + " = \"" + value + "\"\n";
  return text;
}

bool has_frame_callback(SnesModCallbackFn fn) {
  const auto& list = Corvane::plugin_frame_callbacks();
  return std::find(list.begin(), list.end(), fn) != list.end();
}

// Cuts the table path out of the engine's statistics text. The 9 skipped characters are the key
// with its quotes, the colon and the opening quote of the value.
std::string engine_table() {
  char text[2048];
  snes_text_xlate_debug_json_c("stats", text, sizeof text);
  const std::string json = text;
  const size_t at = json.find("\"table\":\"");
  return json.substr(at + 9, json.find('"', at + 9) - at - 9);
}

// Gives each test its own temporary folder with a mods root and an executable folder. The
// plug-ins, the mod runtime and the display keep process-wide state, so both SetUp and TearDown
// put it back; otherwise one test's activation would show in the next.
class GamePlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::runtime() = Corvane::Runtime{};
    KeshDisplay_ResetForTests();
    KeshWsPatch_ResetForTests();
    fs::create_directories(bin());
    // Only the path matters: no executable is ever written there, but its folder is where the
    // fallback table is searched.
    exe_ = (bin() / "VantarisCorvane").string();
    corvane_exe_path_set_override(exe_.c_str());
  }
  void TearDown() override {
    // The plug-ins undo their work first, while the mod runtime and the display state they acted
    // on are still in place.
    Corvane::plugin_registry_run_reset_callbacks();
    Corvane::plugin_registry_begin_activation();
    // Closes a log the test may have opened before its path is dropped and the temporary folder
    // goes away.
    kesh_diag_atexit();
    kesh_diag_set_log_path(nullptr);
    corvane_exe_path_set_override(nullptr);
    Corvane::runtime() = Corvane::Runtime{};
    KeshDisplay_ResetForTests();
    KeshWsPatch_ResetForTests();
  }

  fs::path root() const { return fs::path(dir_.path()) / "mods"; }
  fs::path bin() const { return fs::path(dir_.path()) / "bin"; }
  // The version folder has to match the one install() uses, because the tests put translation
  // tables next to the installed manifest.
  fs::path package_dir(const std::string& id) const { return root() / "packages" / id / "1.0.0"; }

  void install(const std::string& id, const std::string& text) { install_manifest(root(), id, "1.0.0", text); }
  // Initialises the mod runtime on the root with "state.toml" rows, commits
  // the plan and activates the plug-ins; returns what they printed.
  std::string start(const std::string& state_rows = "") {
    // The state file must be in place before the runtime initialises, since the choices in it
    // decide what the commit puts into the plan.
    write_text(root() / "state.toml", "format_version = 1\n" + state_rows);
    EXPECT_EQ(snes_mod_runtime_initialize_c(root().c_str(), "kesh-jp", kSha.c_str()), 1)
        << snes_mod_runtime_last_error_c();
    EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
    return activate();
  }
  // Can be called alone to activate again under the plan already committed. Only the activation is
  // captured, so messages from initialise and commit never reach the compared text.
  std::string activate() {
    testing::internal::CaptureStderr();
    snes_mod_runtime_activate_plugins_c();
    return testing::internal::GetCapturedStderr();
  }

  vtest::TempDir dir_;
  std::string exe_;
};

TEST_F(GamePlugins, TranslationOffOpensNoTable) {
  install(kLocalization, localization_manifest());
  // A table is present on purpose: the empty log and the empty engine path then come from the
  // language choice and not from a missing file.
  write_text(package_dir(kLocalization) / "vantaris.toml", "[[rom_patch]]\n");
  EXPECT_EQ(start(state_row(kLocalization, "localization", true, "language", "off")), "");
  EXPECT_EQ(engine_table(), "");
  EXPECT_FALSE(has_frame_callback(kesh_translation_frame));
  char identity[32];
  snes_text_xlate_identity_c(identity, sizeof identity);
  EXPECT_STREQ(identity, "off");
}

TEST_F(GamePlugins, TranslationTableSearch) {
  // Both paths are built from the temporary folder because the expected log lines quote them in
  // full.
  const std::string beside = (bin() / "translations" / "vantaris.toml").string();
  const std::string in_package = (package_dir(kLocalization) / "vantaris.toml").string();
  struct Row {
    const char* name;
    bool package_table, beside_table, resolvable_exe, with_option;
    const char* state_language;  // null: the option's default
    std::string log;
    std::string table;  // the engine's table afterwards ("" = never asked to load)
    bool loaded;
    const char* identity;
  } rows[] = {
      {"the package's own table", true, true, true, true, "de",
       "translation: table from the package: " + in_package + "\n", in_package, true, "de"},
      {"no table in the package: the one beside the executable", false, true, true, true, nullptr,
       "translation: no table inside the package; falling back to " + beside + "\n", beside, true, "en"},
      {"no language option: English", false, true, true, false, nullptr,
       "translation: no table inside the package; falling back to " + beside + "\n", beside, true, "en"},
      {"no table anywhere", false, false, true, true, "de",
       "translation: no table inside the package; falling back to " + beside +
           "\ntranslation: cannot open translation table: " + beside + "\n",
       beside, false, "off"},
      {"no executable folder", false, true, false, true, "de", "translation: cannot resolve table path\n", "", false,
       "off"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the whole folder, not just the mods root, so that a table beside the executable from
    // an earlier row cannot satisfy a later one.
    fs::remove_all(dir_.path());
    fs::create_directories(bin());
    install(kLocalization, localization_manifest(r.with_option));
    // The source bytes 41 42 are the text AB, and the entry has both German and English, so either
    // language can load it.
    const std::string table = "[[entry]]\naddress = 0x7E0010\nsource_hex = \"4142\"\nde = \"ab\"\nen = \"AB\"\n";
    if (r.package_table) write_text(in_package, table);
    if (r.beside_table) write_text(beside, table);
    // A bare name has no folder part, which is how the last row makes the path beside the
    // executable impossible to resolve.
    corvane_exe_path_set_override(r.resolvable_exe ? exe_.c_str() : "VantarisCorvane");
    const std::string log =
        start(r.state_language ? state_row(kLocalization, "localization", true, "language", r.state_language) : "");
    EXPECT_EQ(log, r.log);
    // The engine keeps the path even when opening fails: the row without any table expects the
    // fallback path here together with loaded being false.
    EXPECT_EQ(engine_table(), r.table);
    EXPECT_EQ(Corvane::xlate::state().loaded, r.loaded);
    // The per-frame callback is registered only after a successful load, so a failed table costs
    // nothing on later frames.
    EXPECT_EQ(has_frame_callback(kesh_translation_frame), r.loaded);
    char identity[32];
    snes_text_xlate_identity_c(identity, sizeof identity);
    EXPECT_STREQ(identity, r.identity);
    Corvane::plugin_registry_run_reset_callbacks();
    EXPECT_EQ(engine_table(), "") << "the reset shuts the engine down";
  }
}

TEST_F(GamePlugins, TranslationFailuresAndDisabledFeature) {
  install(kLocalization, localization_manifest());
  // Single brackets where the other tables use double ones: the file is found and opened, but
  // refused at its first line.
  write_text(package_dir(kLocalization) / "vantaris.toml", "[rom_patch]\n");
  const std::string in_package = (package_dir(kLocalization) / "vantaris.toml").string();
  EXPECT_EQ(start(), "translation: table from the package: " + in_package +
                         "\ntranslation: invalid translation line 1\n");
  EXPECT_FALSE(has_frame_callback(kesh_translation_frame));
  // A folder named like the table is no table: the one beside the executable is tried.
  fs::remove(in_package);
  // Puts a folder at the very path of the table, so a check for mere existence would wrongly
  // accept it.
  fs::create_directories(in_package);
  const std::string beside = (bin() / "translations" / "vantaris.toml").string();
  EXPECT_EQ(activate(), "translation: no table inside the package; falling back to " + beside +
                            "\ntranslation: cannot open translation table: " + beside + "\n");
  // The feature switched off: nothing at all.
  EXPECT_EQ(start(state_row(kLocalization, "localization", false)), "");
  // The attempt before this one left the fallback path in the engine, so an empty path shows that
  // it was reset even though the feature is now off.
  EXPECT_EQ(engine_table(), "");
}

TEST_F(GamePlugins, TranslationRunsAtActivationAndAfterEveryFrame) {
  // The session comes first because opening it clears the work RAM, which would wipe the text
  // placed below.
  GameSession session("drv_nmi");
  ASSERT_TRUE(session.open);
  install(kLocalization, localization_manifest());
  // The entry has no German text. With German chosen, fallback_de sends the lookup to English, so
  // abcd is expected. The space in the source bytes is only a separator: they are the four
  // characters ABCD.
  write_text(package_dir(kLocalization) / "vantaris.toml",
             "fallback_de = \"en\"\n[[entry]]\naddress = 0x7F0010\nsource_hex = \"4142 4344\"\nen = \"abcd\"\n");
  // Work RAM begins at address 0x7E0000, so 0x7F0010 lies at offset 0x10010.
  memcpy(g_ram + 0x10010, "ABCD", 4);
  start(state_row(kLocalization, "localization", true, "language", "de"));
  EXPECT_EQ(std::string((const char*)g_ram + 0x10010, 4), "abcd") << "translated before the first frame";
  // Puts the source text back. Otherwise the check after the frame would pass on what the
  // activation had left there.
  memcpy(g_ram + 0x10010, "ABCD", 4);
  session.run();  // the frame driver's tick runs the plug-in's frame callback
  EXPECT_EQ(std::string((const char*)g_ram + 0x10010, 4), "abcd");
  // One pass at activation and one for the single frame make two.
  EXPECT_EQ(Corvane::xlate::state().ram_applies, 2u);
}

// Only the exact words mild and maximum change the limit, to 20 and 6. Another spelling, an
// unknown word, no stored value or no declared option all end at 12.
TEST_F(GamePlugins, FlashGuardStrengths) {
  struct Row {
    const char* name;
    bool declared;          // the manifest declares the "strength" option
    const char* strength;   // null: no stored value (the default "standard")
    bool enabled;
    // Zero stands for a guard that is not running; a lower limit above zero belongs to a stronger
    // setting.
    int limit;
  } rows[] = {
      {"mild", true, "mild", true, 20},           {"maximum", true, "maximum", true, 6},
      {"Mild differs in case", true, "Mild", true, 12}, {"standard", true, "standard", true, 12},
      {"the default", true, nullptr, true, 12},   {"no strength option", false, nullptr, true, 12},
      {"unknown word", true, "extreme", true, 12}, {"feature off", true, "mild", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the previous row's manifest and state file, so a strength stored there cannot carry
    // over.
    fs::remove_all(root());
    install(kFlashGuard, flashguard_manifest(r.declared));
    EXPECT_EQ(start(state_row(kFlashGuard, "flash_guard", r.enabled, r.strength ? "strength" : "",
                              r.strength ? r.strength : "")),
              "");
    // Selection follows the enabled flag alone, whatever strength is stored: the last row keeps
    // mild but is not selected.
    EXPECT_EQ(KeshFlashGuard_IsSelected(), r.enabled ? 1 : 0);
    EXPECT_EQ(KeshFlashGuard_Limit(), r.limit);
    Corvane::plugin_registry_run_reset_callbacks();
    EXPECT_EQ(KeshFlashGuard_Limit(), 0);
  }
  // Activated directly while the feature is off, the limit stays as it was.
  kesh_flashguard_activate();
  // The loop ended with the feature off and the limit reset to 0, so a value other than 0 could
  // only come from this direct call.
  EXPECT_EQ(KeshFlashGuard_Limit(), 0);
}

TEST_F(GamePlugins, WidescreenResetPutsTheSpriteBytesBack) {
  // The unpatched bytes at the patch site, compared once to show that the patch changed them and
  // once to show that they came back.
  const uint8_t original[13] = {0xC9, 0x00, 0x01, 0x90, 0x08, 0xC9, 0xE0, 0xFF, 0xB0, 0x03, 0x4C, 0x0E, 0xA1};
  install(kWidescreen, widescreen_manifest());
  write_text(root() / "state.toml", "format_version = 1\n");
  ASSERT_EQ(snes_mod_runtime_initialize_c(root().c_str(), "kesh-jp", kSha.c_str()), 1);
  EXPECT_EQ(KeshDisplay_IsWidescreenSelected(), 1) << "known before any activation";
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1);

  // As start-up does it: the machine, the plug-ins, the display session, the patch.
  GameSession session("ws_patch_fixture", false);
  ASSERT_TRUE(session.open);
  EXPECT_FALSE(KeshDisplay_IsWidescreenEnabled());
  activate();
  EXPECT_TRUE(KeshDisplay_IsWidescreenEnabled());
  // The session opened above began with widescreen off, so it is begun again to take up the
  // switch. The new width of 342 is 86 pixels more than the standard 256 and fits the 800-pixel
  // buffer.
  KeshDisplay_BeginSession(session.frame_buffer.data(), session.frame_buffer.size() * 4, kPpuRenderLineRenderer);
  EXPECT_EQ(KeshDisplay_GetCurrentFrameWidth(), 342);
  // The arming messages are captured and dropped; only the disarm line is checked later.
  testing::internal::CaptureStderr();
  KeshWsPatch_Arm(g_ws_extra);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(KeshWsPatch_IsArmed());
  // Points into the cartridge's ROM in the running machine, so the same pointer shows the patched
  // bytes now and the restored ones after the reset.
  const uint8_t* site = g_snes->cart->rom + 0x209F;
  EXPECT_NE(memcmp(site, original, 13), 0);

  // The player turns the package off; the next activation resets first.
  Corvane::runtime().selections[kWidescreen].features["widescreen"].enabled = false;
  Corvane::runtime().selections[kWidescreen].features["widescreen"].set = true;
  // The selection follows the runtime's choices at once, before the commit, while the enabled
  // switch changes only with the activation below.
  EXPECT_EQ(KeshDisplay_IsWidescreenSelected(), 0);
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  const std::string log = activate();
  // The line appears in the activation's own output, which shows that the activation ran the
  // reset; the test never calls it here. One site was patched, so one is restored.
  EXPECT_NE(log.find("[ws-patch] disarm: 1 restored, 0 stale"), std::string::npos) << log;
  EXPECT_FALSE(KeshDisplay_IsWidescreenEnabled());
  EXPECT_FALSE(KeshWsPatch_IsArmed());
  EXPECT_EQ(memcmp(site, original, 13), 0);
}

TEST_F(GamePlugins, PerfLogActivationOpensTheLog) {
  install(kDiagnostics, diagnostics_manifest());
  const std::string path = (fs::path(dir_.path()) / "kesh_diagnostics.log").string();
  // The path has to be set before start(), because the activation opens the log.
  kesh_diag_set_log_path(path.c_str());
  const std::string log = start();
  EXPECT_EQ(log, "[diag] performance log: " + path + "\n");
  EXPECT_TRUE(has_frame_callback(kesh_diag_frame));
  // Writes the closing line that is checked below, so it has to run before the file is read.
  // TearDown calls it again, which must stay harmless.
  kesh_diag_atexit();
  const std::string text = Corvane::modtest::read_text(path);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("# Vantaris — performance log\n", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("# ended   cleanly"), std::string::npos);
}

}  // namespace
