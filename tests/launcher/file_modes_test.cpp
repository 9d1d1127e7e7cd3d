// Every file the launcher rewrites keeps the permissions the user gave it: a
// private file (0600) or one shared with the user's group (0640) has the same
// mode after the store that owns it has rewritten it, and a backup or copy
// made of a private file is private too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/larkspur_keybinds.h"
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game_file.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_memcard.h"
#include "launcher/netplay/recomp_moderation.h"
#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;

// Masks off the file-type bits, leaving permissions plus the set-id and sticky bits. A failed stat
// gives (mode_t)-1, which no masked mode can equal, so a missing file fails the comparison.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (mode_t)-1;
}

constexpr const char* kGuid = "030000005e0400008e02000010010000";

// One row of the table below. The rewrite has to change the contents, since the test also checks
// that the file differs from what it started with.
struct Store {
  const char* name;
  const char* file;      // in the sandbox's working folder
  std::string contents;  // a valid file the store reads before it rewrites it
  // Loads the file and makes one change that rewrites it.
  std::function<void(lmtest::Sandbox&, const std::string& path)> rewrite;
};

std::vector<Store> stores() {
  return {
      {"config.ini through the key writer", "config.ini", "[Graphics]\nWindowScale = 3\n",
       [](lmtest::Sandbox&, const std::string& p) { launcher_ini_kv_write(p.c_str(), "Graphics", "WindowScale", "4"); }},
      {"SNES keybinds.ini", "keybinds.ini", "[player1]\na = X\n",
       [](lmtest::Sandbox&, const std::string& p) {
         ::testing::internal::CaptureStdout();
         // Init names the file; the two calls after it take no path and work on what init loaded,
         // so the order matters. Stdout is captured around them to keep their output out of the
         // test log.
         larkspur_keybinds_init(p.c_str());
         larkspur_keybinds_set_button(1, 0, 20);
         larkspur_keybinds_save();
         ::testing::internal::GetCapturedStdout();
       }},
      {"input.ini of the pad store", "input.ini", "[controller]\nenabled = true\n",
       [](lmtest::Sandbox&, const std::string& p) {
         lark_pad_binds_save_profile(&kZorPadSpec, p.c_str(), kGuid, "Pad", 1, 20);
       }},
      {"PlayStation keybinds.ini", "keybinds.ini", "[player1]\ncross = X\n",
       [](lmtest::Sandbox&, const std::string& p) {
         // Forgetting on both sides keeps bindings from one sandbox out of the next, because each
         // run uses a new folder and path.
         lark_zor_binds_forget();
         lark_zor_binds_set(p.c_str(), 0, 6, 20);
         lark_zor_binds_forget();
       }},
      {"N64 input.cfg", "input.cfg", "[keyboard]\n",
       [](lmtest::Sandbox&, const std::string& p) {
         lark_n64_binds_forget();
         lark_n64_binds_set(p.c_str(), 0, 0, 0, 1, 20);
         lark_n64_binds_forget();
       }},
      {"NES keybinds.ini", "keybinds.ini", "[player1]\nup = I\n",
       [](lmtest::Sandbox&, const std::string& p) {
         lark_nes_binds_forget();
         lark_nes_binds_set(p.c_str(), 0, 0, 20);
         // A second change through the same store, so the mode has to survive two operations in a
         // row.
         lark_nes_binds_reset(p.c_str(), 1);
         lark_nes_binds_forget();
       }},
      {"Genesis settings.ini", "settings.ini", "[player1]\nup = I\n",
       [](lmtest::Sandbox&, const std::string& p) {
         lark_genesis_binds_forget();
         lark_genesis_binds_set_key(p.c_str(), 0, 0, 20);
         lark_genesis_binds_forget();
       }},
      {"Game Boy runtime_prefs.ini", "runtime_prefs.ini", "[keys]\n",
       [](lmtest::Sandbox&, const std::string& p) {
         lark_gb_binds_forget();
         lark_gb_binds_set(p.c_str(), 0, 20);
         lark_gb_binds_forget();
       }},
      {"moderation.ini", "moderation.ini", "[ignored]\nacc-1 = One\n",
       [](lmtest::Sandbox&, const std::string& p) {
         // The loader takes the folder, so the file name is cut off: "/tmp/x/moderation.ini"
         // becomes "/tmp/x". The set call has no path of its own and depends on this load.
         recomp_moderation_load(p.substr(0, p.find_last_of('/')).c_str());
         recomp_moderation_set("acc-2", "Two", RECOMP_MODERATION_BLOCKED);
       }},
      {"the save file with the password record", "game.srm", lmtest::pattern(100, 9),
       [](lmtest::Sandbox& box, const std::string& p) {
         // The config points into p, which outlives both calls below.
         RecompLauncherCConfig config{};
         config.password_save_file = p.c_str();
         LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
         launcher_model_password_commit(m, "1234-5678-1234");
       }},
      {"a battery save replaced by an imported one", "game.srm", lmtest::pattern(64, 1),
       [](lmtest::Sandbox& box, const std::string& p) {
         LauncherModel* m = launcher_model_init(box.m(), nullptr, nullptr, nullptr);
         std::string picked = box.work("picked.srm");
         put(picked, lmtest::pattern(64, 7));
         // Names the save to be replaced, so it has to be set before the import. Both files are 64
         // bytes but use different pattern seeds, so the import is sure to change the contents.
         m->save_path = p.c_str();
         launcher_model_import_sram(m, picked.c_str());
       }},
      {"the rom.cfg sidecar", "rom.cfg", "/games/old.sfc\n",
       [](lmtest::Sandbox&, const std::string&) { lm_write_sidecar_in_dir(nullptr, "rom.cfg", "/games/new.sfc"); }},
      {"launcher-window.ini", "launcher-window.ini", "logical_width=1100\nlogical_height=880\n",
       [](lmtest::Sandbox&, const std::string& p) { launcher_window_size_write(p.c_str(), 1300, 1000); }},
      {"a memory card formatted again", "card.mcd", std::string(131072, 'x'),
       [](lmtest::Sandbox&, const std::string& p) { larkspur_memcard_format_file(p.c_str()); }},
  };
}

TEST(LauncherFileModes, EveryStoreKeepsTheModeOfTheFileItRewrites) {
  for (const Store& s : stores()) {
    // The two modes catch different mistakes: 0600 shows a file recreated with the usual wider
    // default, and 0640 shows a store that forces 0600 on everything.
    for (mode_t mode : {(mode_t)0600, (mode_t)0640}) {
      // The mode prints in decimal: 384 in a failure message is 0600 and 416 is 0640.
      SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(mode));
      // A new sandbox for each run, since several rows use the same file name, such as
      // keybinds.ini.
      lmtest::Sandbox box;
      const std::string path = box.work(s.file);
      ASSERT_TRUE(put(path, s.contents));
      // Set with chmod after the file exists, because the process's umask can narrow a mode given
      // at creation.
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      s.rewrite(box, path);
      // Without this check a store that did nothing would pass, as an untouched file keeps its
      // mode.
      EXPECT_NE(get(path), s.contents) << "the store rewrote its file";
      EXPECT_EQ(mode_of(path), mode);
    }
  }
}

TEST(LauncherFileModes, TheBackupOfAPrivateBatterySaveIsPrivate) {
  lmtest::Sandbox box;
  const std::string save = box.work("game.srm"), picked = box.work("picked.srm");
  ASSERT_TRUE(put(save, lmtest::pattern(64, 1)));
  // Just the save is made private here; the picked file gets no chmod, so the mode checked on the
  // backup is the one belonging to the file it was made from.
  ASSERT_EQ(chmod(save.c_str(), 0600), 0);
  ASSERT_TRUE(put(picked, lmtest::pattern(64, 7)));
  LauncherModel* m = launcher_model_init(box.m(), nullptr, nullptr, nullptr);
  m->save_path = save.c_str();
  launcher_model_import_sram(m, picked.c_str());
  // The old bytes, seed 1, prove that the backup holds the save as it was before the import
  // replaced it.
  EXPECT_EQ(get(save + ".bak"), lmtest::pattern(64, 1));
  EXPECT_EQ(mode_of(save + ".bak"), (mode_t)0600);
}

}  // namespace
