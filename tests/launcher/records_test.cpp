// Layout of the records the launcher shares with the game program, the mod
// runtime and the netplay bridge: the same in C++ and in C11, and a
// configuration filled from C reads back whole.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/recomp_launcher.h"
#include "tests/launcher/records_c11.h"

namespace {

// The figures both sides of each record were written against.
static_assert(sizeof(RecompLauncherCSettings) == 11196);
static_assert(offsetof(RecompLauncherCSettings, player_name) == 7048);
static_assert(offsetof(RecompLauncherCSettings, launch_block) == 7112);
// 7112 + 248 = 7360: guid starts right where the launch block ends, with no padding between them.
static_assert(offsetof(RecompLauncherCSettings, guid) == 7360);
static_assert(offsetof(RecompLauncherCSettings, rewind_enabled) == 11028);
// An alignment of 4 fits the block's place in the settings, as 7112 is a multiple of 4. A member
// needing 8 would raise it and fail here.
static_assert(sizeof(RecompLauncherCNetplayLaunch) == 248 && alignof(RecompLauncherCNetplayLaunch) == 4);
// Counted in pointers so that the check holds for both 32-bit and 64-bit builds; with 8-byte
// pointers it is 272 bytes.
static_assert(sizeof(RecompLauncherCModProvider) == 34 * sizeof(void*));
static_assert(offsetof(RecompLauncherCModProvider, conceal_features) == 30 * sizeof(void*));
static_assert(sizeof(RecompLauncherCNetplayCallbacks) == 125 * sizeof(void*));
static_assert(sizeof(RecompLauncherCNetplayRoom) == 240 && sizeof(RecompLauncherCNetplayMember) == 424 &&
              sizeof(RecompLauncherCNetplayChatLine) == 412 && sizeof(RecompLauncherCNetplayOnlinePlayer) == 184 &&
              sizeof(RecompLauncherCNetplayLocalAddress) == 128 && sizeof(RecompLauncherCNetplayRuleset) == 292 &&
              sizeof(RecompLauncherCNetplayAutomatchFound) == 204 && sizeof(RecompLauncherCNetplayLobbyMod) == 684);
static_assert(sizeof(RecompLauncherCModFeature) == 4412);
static_assert(sizeof(RecompLauncherCDisc) == 24);

TEST(LauncherRecords, C11AndCxxAgreeOnEveryLayout) {
  LauncherRecordsC11Layout c;
  // The asserts above cover only the C++ view. The figures of the C compiler exist only as values
  // returned by this call, so they are compared at run time.
  launcher_records_c11_layout(&c);
  // The configuration has no fixed figure in this test; the two compilers only have to agree with
  // each other.
  EXPECT_EQ(c.config, sizeof(RecompLauncherCConfig));
  EXPECT_EQ(c.disc, sizeof(RecompLauncherCDisc));
  EXPECT_EQ(c.settings, 11196u);
  EXPECT_EQ(c.settings_player_name, 7048u);
  EXPECT_EQ(c.settings_launch_block, 7112u);
  EXPECT_EQ(c.settings_guid, 7360u);
  EXPECT_EQ(c.settings_rewind_enabled, 11028u);
  EXPECT_EQ(c.launch, 248u);
  EXPECT_EQ(c.launch_align, 4u);
  EXPECT_EQ(c.launch_session_id, 140u);
  EXPECT_EQ(c.provider, 34 * sizeof(void*));
  EXPECT_EQ(c.provider_conceal, 30 * sizeof(void*));
  EXPECT_EQ(c.callbacks, 125 * sizeof(void*));
  // In the order in which records_c11.c fills rows: room, member, chat line, online player, local
  // address, ruleset, automatch result, lobby mod.
  const size_t rows[8] = {240, 424, 412, 184, 128, 292, 204, 684};
  for (int i = 0; i < 8; i++) EXPECT_EQ(c.rows[i], rows[i]) << "row " << i;
  EXPECT_EQ(c.feature, 4412u);
  EXPECT_EQ(c.option, sizeof(RecompLauncherCModOption));
}

TEST(LauncherRecords, ConfigurationFilledInCReadsBackInCxx) {
  RecompLauncherCConfig config;
  std::memset(&config, 0xA5, sizeof config);  // the C side must zero it first
  RecompLauncherCSettings settings;
  std::memset(&settings, 0xA5, sizeof settings);
  launcher_records_c11_fill(&config, &settings);

  EXPECT_STREQ(config.title, "Vantaris");
  EXPECT_STREQ(config.subtitle, "(JPN)");
  EXPECT_EQ(config.expected_crc32, 0x12345678u);
  EXPECT_EQ(config.has_expected_crc32, 1);
  // The digest is read just below, so a wrong count ends the test before the pointer is followed.
  ASSERT_EQ(config.expected_sha256_count, 1u);
  EXPECT_EQ(config.expected_sha256[0][0], 0xAB);
  EXPECT_EQ(config.expected_sha256[0][1], 0x01);
  EXPECT_EQ(config.player_count, 2);
  EXPECT_EQ(launcher_settings_supported(&config), 1);
  EXPECT_STREQ(config.medium_noun, "ROM");
  ASSERT_EQ(config.renderer_count, 2);
  EXPECT_STREQ(config.renderer_labels[1], "software");
  // Each of the four was set to 1, so a single one lost in the crossing makes the sum 3.
  EXPECT_EQ(config.renderer_offered + config.vsync_offered + config.frame_blend_offered + config.run_ahead_offered, 4);
  EXPECT_EQ(config.open_netplay_list, 1);
  EXPECT_EQ(config.texture_filter_count, 3);  // the last field
  // Everything the game program does not set stays zero.
  EXPECT_EQ(config.shader_offered, 0);
  EXPECT_EQ(config.rewind_offered, 0);
  EXPECT_EQ(config.config_path, nullptr);
  EXPECT_EQ(config.prepare_generate, nullptr);
  EXPECT_EQ(config.quality_detect, nullptr);

  ASSERT_NE(config.mod_provider, nullptr);
  EXPECT_STREQ(config.mod_provider->archive_extension, ".snesmod");
  EXPECT_EQ(config.mod_provider->conceal_features, 1);
  EXPECT_EQ(config.mod_provider->background_prepare, 0);
  // The C side never names this member; its zeroed bytes must read as a null function pointer in
  // C++.
  EXPECT_EQ(config.mod_provider->commit, nullptr);
  ASSERT_NE(config.netplay, nullptr);
  // Checked before the call below, which would otherwise go through a null pointer.
  ASSERT_NE(config.netplay->cb_pump, nullptr);
  EXPECT_EQ(config.netplay->cb_pump(config.netplay->user), 7);  // user pointer passed first
  EXPECT_EQ(config.netplay->cb_accept_launch_record, nullptr);

  EXPECT_EQ(settings.window_scale, 3);
  EXPECT_EQ(settings.source[0], 1);
  EXPECT_STREQ(settings.guid[1], "030000005e0400008e02000010010000");
  EXPECT_EQ(settings.rewind_enabled, 1);
  EXPECT_EQ(settings.quality_base, 4);
  // The launch block travels as raw bytes: the three words the launcher reads
  // sit at +0, +4 and +140 of the 248 bytes inside the settings block.
  const unsigned char* block = reinterpret_cast<const unsigned char*>(&settings) + 7112;
  int32_t valid, slot;
  uint32_t session;
  // Copies the bytes out instead of casting the pointer, which avoids any question of alignment or
  // aliasing. The session word is at 7112 + 140 = 7252 from the start of the settings.
  std::memcpy(&valid, block, 4);
  std::memcpy(&slot, block + 4, 4);
  std::memcpy(&session, block + 140, 4);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(session, 0xCAFEu);
}

TEST(LauncherRecords, TableSlotsSitWhereTheirNumbersSay) {
  // The members checked are spread over the table, so one inserted, removed or moved shifts the
  // numbers after it and fails here, even where the total size stays the same.
  EXPECT_EQ(RECOMP_MOD_PROVIDER_SLOT(package_count), 1u);
  EXPECT_EQ(RECOMP_MOD_PROVIDER_SLOT(commit), 12u);
  EXPECT_EQ(RECOMP_MOD_PROVIDER_SLOT(feature_get), 15u);
  EXPECT_EQ(RECOMP_MOD_PROVIDER_SLOT(archive_description), 23u);
  EXPECT_EQ(RECOMP_MOD_PROVIDER_SLOT(commit_for_netplay), 24u);
  EXPECT_EQ(RECOMP_MOD_PROVIDER_SLOT(feature_resource_set_path), 27u);
  // Near the end of a table 34 pointers long, so a shift almost anywhere before it shows up in
  // this number.
  EXPECT_EQ(RECOMP_MOD_PROVIDER_SLOT(selection_fingerprint), 32u);
  // The netplay table is checked in the same way, with names from its start to its end.
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_default_url), 1u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_create), 13u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_set_ready), 23u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_clear_launch_pending), 26u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_lobby_max_slots), 36u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_multitap_analog_get), 43u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_connecting), 45u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_link_room_available), 53u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_lobby_mods_progress_one), 63u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_memcard_offer_set), 77u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_host_spectate_allowed), 83u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_account_set_handle), 97u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_automatch_error), 111u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_create_default_rollback), 117u);
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_relay_host_set), 120u);
  // The highest slot checked, in a table of 125 pointers. A member added after it moves none of
  // these numbers and is caught by the size assert above instead.
  EXPECT_EQ(RECOMP_NETPLAY_SLOT(cb_local_launch_gate_set), 122u);
}

}  // namespace
