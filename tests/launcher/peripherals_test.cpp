// Save media and peripheral operations: battery-save import and clear with the
// backup, memory cards, the PlayStation multitap, Transfer Paks, the MSU-1
// patched copy, the solar inputs and the stylus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::exists;
using lmtest::get;
using lmtest::put;
using lmtest::Sandbox;

// Wipes the sandbox's model and sets just a profile and two players. Hooks and paths given as
// pointers are null and every offered flag is off, so each test has to switch on what it
// exercises.
LauncherModel* bare(Sandbox& box, const char* tag = "snes") {
  LauncherModel* m = box.m();
  std::memset(m, 0, sizeof *m);
  m->profile = launcher_profile_by_tag(tag);
  m->player_count = 2;
  return m;
}

TEST(LauncherPeripherals, SramImportKeepsABackup) {
  Sandbox box;
  LauncherModel* m = bare(box);
  std::string save = box.work("game.srm"), picked = box.work("other.srm");
  // The model keeps this pointer and not a copy, so the string must stay alive and unchanged for
  // as long as the model uses it.
  m->save_path = save.c_str();
  ASSERT_TRUE(put(picked, "NEW-SAVE"));
  // No save yet: the import writes it and no backup.
  launcher_model_import_sram(m, picked.c_str());
  EXPECT_EQ(get(save), "NEW-SAVE");
  EXPECT_FALSE(exists(save + ".bak"));
  ASSERT_TRUE(put(save, "OLD-SAVE"));
  launcher_model_import_sram(m, picked.c_str());
  EXPECT_EQ(get(save), "NEW-SAVE");
  EXPECT_EQ(get(save + ".bak"), "OLD-SAVE");
  // No temporary file may be left beside the save after a successful import.
  EXPECT_FALSE(exists(save + ".tmp"));
  // An unreadable pick changes nothing.
  launcher_model_import_sram(m, box.work("missing.srm").c_str());
  // The backup is checked as well as the save: a failed import must not replace the older backup
  // with the current save.
  EXPECT_EQ(get(save), "NEW-SAVE");
  EXPECT_EQ(get(save + ".bak"), "OLD-SAVE");
  // Clear: the save moves to the backup.
  launcher_model_clear_sram(m);
  EXPECT_FALSE(exists(save));
  // There is a single backup, so clearing replaces "OLD-SAVE" with the save that was just removed.
  EXPECT_EQ(get(save + ".bak"), "NEW-SAVE");
}

TEST(LauncherPeripherals, ClearWithoutASaveWritesNothing) {
  Sandbox box;
  LauncherModel* m = bare(box);
  std::string save = box.work("game.srm");
  m->save_path = save.c_str();
  // With no save there is nothing to move, so no empty backup is made either.
  launcher_model_clear_sram(m);
  EXPECT_FALSE(exists(save));
  EXPECT_FALSE(exists(save + ".bak"));
  m->save_path = nullptr;  // no battery save offered: both do nothing
  launcher_model_import_sram(m, save.c_str());
  launcher_model_clear_sram(m);
}

TEST(LauncherPeripherals, BackupThatCannotBeWrittenKeepsTheSave) {
  Sandbox box;
  LauncherModel* m = bare(box);
  std::string save = box.work("game.srm"), picked = box.work("other.srm");
  m->save_path = save.c_str();
  ASSERT_TRUE(put(save, "KEEP"));
  ASSERT_TRUE(put(picked, "NEW"));
  // A folder cannot be overwritten by a file, so the backup step fails whatever rights the test
  // runs with. Import and clear must both give up at that point, before they touch the save.
  ASSERT_EQ(mkdir((save + ".bak").c_str(), 0755), 0);  // a folder where the backup would go
  launcher_model_import_sram(m, picked.c_str());
  EXPECT_EQ(get(save), "KEEP");
  launcher_model_clear_sram(m);
  EXPECT_EQ(get(save), "KEEP");
}

TEST(LauncherPeripherals, MultitapAndVisiblePlayers) {
  Sandbox box;
  LauncherModel* m = bare(box, "zor");
  m->player_count = 4;
  EXPECT_TRUE(launcher_model_multitap_available(m));
  // The configuration allows four players, but without the multitap two are shown. Turning it on
  // reveals the other two.
  EXPECT_EQ(launcher_model_visible_player_count(m), 2);
  launcher_model_toggle_multitap(m);
  EXPECT_TRUE(launcher_model_multitap_enabled(m));
  EXPECT_EQ(launcher_model_visible_player_count(m), 4);
  m->config_player = 2;  // configuring player 3
  launcher_model_toggle_multitap(m);
  EXPECT_FALSE(launcher_model_multitap_enabled(m));
  // Player index 2 disappears with the multitap, so the selection moves to the last player still
  // visible, index 1.
  EXPECT_EQ(m->config_player, 1);
  // Analog taps: not while the configuration has no pad modes and defaults to D-Pad.
  EXPECT_TRUE(launcher_model_multitap_analog_available(m));
  m->default_pad_mode = 2;
  EXPECT_FALSE(launcher_model_multitap_analog_available(m));
  m->pad_modes_offered = true;
  EXPECT_TRUE(launcher_model_multitap_analog_available(m));

  LauncherModel* snes = bare(box);
  snes->player_count = 4;
  EXPECT_FALSE(launcher_model_multitap_available(snes));
  // This profile has no multitap, so its player count is used directly. It is capped at 8, and a
  // null model counts as one player.
  EXPECT_EQ(launcher_model_visible_player_count(snes), 4);
  snes->player_count = 12;
  EXPECT_EQ(launcher_model_visible_player_count(snes), 8);
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
}

TEST(LauncherPeripherals, MemoryCards) {
  Sandbox box;
  LauncherModel* m = bare(box, "zor");
  // No inspection: the sample layout, except for a card the launcher just made.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m, 0), 37);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m, 1), 9);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m, 2), 0);
  std::string card = box.work("card1.mcd");
  EXPECT_EQ(launcher_model_new_memcard(m, 0, card.c_str()), 1);
  EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
  // The fresh mark makes a new card read as empty instead of showing the sample layout. Setting a
  // path by hand clears the mark, even for the same file.
  EXPECT_TRUE(m->memcard_fresh[0]);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m, 0), 0);
  // A formatted card image is 128 KiB, and 128 * 1024 = 131072.
  EXPECT_EQ(get(card).size(), 131072u);
  // Unwritable: the formatter's error, the path unchanged.
  EXPECT_EQ(launcher_model_new_memcard(m, 0, box.work("no/such/folder/c.mcd").c_str()), -1);
  EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
  // The results differ: 1 for a card that was written, -1 passed on from the formatter, and 0 when
  // the path is empty and nothing was tried.
  EXPECT_EQ(launcher_model_new_memcard(m, 0, ""), 0);
  EXPECT_EQ(launcher_model_new_memcard(m, 3, card.c_str()), 1);
  launcher_model_set_memcard_path(m, 0, card.c_str());
  EXPECT_FALSE(m->memcard_fresh[0]);
  launcher_model_toggle_memcard(m, 1);
  EXPECT_EQ(m->settings.memcard_inserted[1], 1);
}

int s_card_valid = 1;
// Fake card hook. Its return value says that it answered, while info->valid says whether the card
// is formatted, so a test can vary the second without the first.
int inspect_card(const char*, void* out) {
  RecompLauncherCMemcardInfo* info = (RecompLauncherCMemcardInfo*)out;
  info->valid = s_card_valid;
  info->block_used[0] = info->block_used[14] = 1;
  return 1;
}

TEST(LauncherPeripherals, MemoryCardInspection) {
  Sandbox box;
  LauncherModel* m = bare(box, "zor");
  m->memcard_inspect = inspect_card;
  EXPECT_EQ(launcher_model_memcard_blocks_used(m, 0), 0);  // a hook, nothing inspected yet
  launcher_model_set_memcard_path(m, 0, "/cards/a.mcd");
  // Blocks 0 and 14 are marked used, which gives 1 + 0x4000 = 0x4001.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m, 0), 0x4001);
  s_card_valid = 0;  // the hook answered, but not with a formatted card
  launcher_model_set_memcard_path(m, 0, "/cards/b.mcd");
  EXPECT_EQ(launcher_model_memcard_blocks_used(m, 0), 0);
  // The flag is shared by the whole test program, so it goes back to the value the hook starts
  // with.
  s_card_valid = 1;
}

int s_inspects = 0;
// Starts as a text and not as null, so a null seen later proves that the hook was called with no
// save.
const char* s_seen_save = "unset";
// Fake pak hook. It counts its calls and notes the save argument, which lets the test tell when
// the model inspects a cartridge and when it leaves it alone.
int inspect_pak(const char*, const char* save, void* out) {
  s_inspects++;
  s_seen_save = save;
  RecompLauncherCTpakInfo* info = (RecompLauncherCTpakInfo*)out;
  std::strcpy(info->cart_title, "CART");
  info->cart_kind = 2;
  return 1;
}

TEST(LauncherPeripherals, TransferPaks) {
  Sandbox box;
  LauncherModel* m = bare(box, "n64");
  m->player_count = 2;
  m->tpak_inspect = inspect_pak;
  ASSERT_EQ(launcher_model_pak_ports(m), 2);
  std::strcpy(m->settings.tpak_rom_path[1], "/carts/a.gb");  // set, state never toggled
  // The state has three values: 1 is on, -1 is switched off by the user, and 0 is untouched, which
  // counts as on when a ROM is set.
  EXPECT_TRUE(launcher_model_tpak_enabled(m, 1));
  launcher_model_toggle_tpak(m, 1);
  EXPECT_EQ(m->settings.tpak_enabled[1], -1);
  EXPECT_FALSE(launcher_model_tpak_enabled(m, 1));
  launcher_model_set_tpak_rom(m, 0, "/carts/b.gb");
  // Choosing a ROM switches the port on and inspects it once. The count of 1 also shows that the
  // toggle on port 1 made no inspection.
  EXPECT_EQ(m->settings.tpak_enabled[0], 1);
  EXPECT_EQ(s_inspects, 1);
  EXPECT_EQ(s_seen_save, nullptr);  // no save: NULL
  EXPECT_TRUE(m->tpak_info_valid[0]);
  EXPECT_STREQ(m->tpak_info[0].cart_title, "CART");
  launcher_model_clear_tpak(m, 0);
  EXPECT_EQ(s_inspects, 1);  // no ROM: no call
  EXPECT_FALSE(m->tpak_info_valid[0]);
  // Clearing returns the state to 0, untouched, and not to -1, so the port does not remember being
  // switched off.
  EXPECT_EQ(m->settings.tpak_enabled[0], 0);
  launcher_model_set_tpak_save(m, 0, "/saves/b.sav");
  EXPECT_EQ(s_inspects, 1);
  // Two players give two pak ports, 0 and 1, so a ROM for port 3 is ignored.
  launcher_model_set_tpak_rom(m, 3, "/carts/c.gb");  // not a pak port
  EXPECT_STREQ(m->settings.tpak_rom_path[3], "");
}

TEST(LauncherPeripherals, TextFieldsAndToggles) {
  Sandbox box;
  LauncherModel* m = bare(box, "gba");
  m->solar_offered = true;
  launcher_model_set_solar_zip(m, "  12345\t");
  EXPECT_STREQ(m->settings.solar_zip, "12345");
  launcher_model_set_solar_zip(m, "1234567890123456789");
  // Blanks at the ends are trimmed, and the field then keeps at most fifteen characters.
  EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
  launcher_model_set_solar_country(m, "\t united kingdom ");
  // The text is trimmed first and cut to seven characters afterwards, so the space inside "united
  // kingdom" ends up last and stays.
  EXPECT_STREQ(m->settings.solar_country, "united ");
  launcher_model_set_solar_country(m, nullptr);
  EXPECT_STREQ(m->settings.solar_country, "");
  launcher_model_set_solar_full_sun(m, 10);
  // Out-of-range values are pulled to a limit and not refused: 10 rises to 300, step 11 drops to
  // 8, and source 7 becomes 1.
  EXPECT_EQ(m->settings.solar_full_sun, 300);
  launcher_model_set_solar_manual_step(m, 11);
  EXPECT_EQ(m->settings.solar_manual_step, 8);
  launcher_model_set_solar_source(m, 7);
  EXPECT_EQ(m->settings.solar_source, 1);

  EXPECT_STREQ(launcher_model_audio_device_label(m), "(system default)");
  launcher_model_set_audio_device(m, "Speakers");
  EXPECT_STREQ(launcher_model_audio_device_label(m), "Speakers");

  m->virtual_stylus_offered = true;
  EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m));  // 0 counts as on
  launcher_model_toggle_virtual_stylus(m);
  // Because 0 already counts as on, the first toggle has to store -1. Going back to 0 would not be
  // off.
  EXPECT_EQ(m->settings.virtual_stylus, -1);
  launcher_model_toggle_virtual_stylus(m);
  EXPECT_EQ(m->settings.virtual_stylus, 1);

  m->zapper_offered = m->binds_in_settings = true;
  launcher_model_toggle_zapper_crosshair(m);
  // The crosshair starts the other way round: 0 counts as off, so the first toggle gives 1 and the
  // second -1. The mouse setting is left alone.
  EXPECT_EQ(m->settings.zapper_crosshair, 1);
  launcher_model_toggle_zapper_crosshair(m);
  EXPECT_EQ(m->settings.zapper_crosshair, -1);
  EXPECT_EQ(m->settings.zapper_mouse, 0);
}

// Takes a ROM through the whole patch: naming the copy, writing it beside the original, and
// switching the model over to it.
TEST(LauncherPeripherals, Msu1PatchedCopyBesideTheRom) {
  struct Case {
    const char* game;
    const char* target;
  } cases[] = {{"/a/b/rom.sfc", "/a/b/rom.msu1.sfc"}, {"/a.b/rom", "/a.b/rom.msu1"}, {"x.y.smc", "x.y.msu1.smc"}};
  for (const Case& c : cases) {
    char out[600];
    ASSERT_EQ(lm_msu1_target_path(c.game, out, sizeof out), 1);
    EXPECT_STREQ(out, c.target);
  }
  char small[8];
  // The target needs 17 characters and a terminator, so eight bytes are refused with 0 instead of
  // giving a shortened path.
  EXPECT_EQ(lm_msu1_target_path("/a/b/rom.sfc", small, sizeof small), 0);

  Sandbox box;
  std::string rom = box.work("rom.sfc"), ips = box.work("msu1.ips");
  std::string data = lmtest::pattern(4096);
  ASSERT_TRUE(put(rom, data));
  // A minimal IPS patch: the header, a three-byte offset of 0x10, a two-byte length of 2, the data
  // "AB" and the end mark, 15 bytes in all. The length is passed because the text contains zero
  // bytes, and the literal is split because "\x02AB" would be read as one hex escape.
  ASSERT_TRUE(put(ips, std::string("PATCH\x00\x00\x10\x00\x02" "AB" "EOF", 15)));
  RecompLauncherCConfig config{};
  config.msu1_offered = 1;
  config.msu1_patch_path = ips.c_str();
  // The checksum is that of the unpatched file, so the ROM on disk matches what the configuration
  // expects and the patch becomes pending.
  config.expected_crc32 = larkspur_crc32_compute(data.data(), data.size());
  config.has_expected_crc32 = 1;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  ASSERT_TRUE(m->msu1_patch_pending);
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(m);
  std::string err = testing::internal::GetCapturedStderr();
  std::string target = box.work("rom.msu1.sfc");
  EXPECT_NE(err.find("launcher: wrote MSU-1 patched ROM: " + target), std::string::npos) << err;
  std::string patched = get(target);
  ASSERT_EQ(patched.size(), data.size());
  // The patch offset 0x10 is byte 16. The file size is unchanged because the two bytes replace
  // existing ones.
  EXPECT_EQ(patched.substr(16, 2), "AB");
  EXPECT_EQ(get(rom), data);  // the original is never changed
  EXPECT_STREQ(m->game_path, target.c_str());
  EXPECT_TRUE(m->msu1_patch_done);
  EXPECT_FALSE(m->msu1_patch_pending);
  launcher_model_apply_msu1_patch(m);  // done: not offered again
  // The model now points at the patched copy, so a second run would have written this doubled
  // name.
  EXPECT_FALSE(exists(box.work("rom.msu1.msu1.sfc")));
}

TEST(LauncherPeripherals, Msu1PatchFailureAndSkip) {
  Sandbox box;
  std::string rom = box.work("rom.sfc"), ips = box.work("bad.ips");
  std::string data = lmtest::pattern(1024);
  ASSERT_TRUE(put(rom, data));
  // The file exists but lacks the "PATCH" header, so the failure comes from its content and not
  // from opening it.
  ASSERT_TRUE(put(ips, "NOT A PATCH"));
  RecompLauncherCConfig config{};
  config.msu1_offered = 1;
  config.msu1_patch_path = ips.c_str();
  config.expected_crc32 = larkspur_crc32_compute(data.data(), data.size());
  config.has_expected_crc32 = 1;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(m);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("launcher: IPS patch failed (" + ips + ")"), std::string::npos);
  EXPECT_FALSE(exists(box.work("rom.msu1.sfc")));
  // A failed patch stays pending, so it can be tried again or skipped. Skipping ends the offer and
  // marks it done, the same final flags that a successful patch leaves.
  EXPECT_TRUE(m->msu1_patch_pending);
  launcher_model_skip_msu1_patch(m);
  EXPECT_FALSE(m->msu1_patch_pending);
  EXPECT_TRUE(m->msu1_patch_done);
}

}  // namespace
