/* The launcher's record headers compiled as strict C11, the way a C game
   program includes them: the layout must come out the same as in C++, and a
   zeroed configuration is filled field by field. */
#include <string.h>

#include "launcher/recomp_launcher.h"
#include "tests/launcher/records_c11.h"

/* Reports record sizes and field offsets as a C compiler sees them, and fills a configuration from
   C, so that a C++ test can compare both. The layout function only writes numbers to its caller's
   struct. The fill function stores pointers to the static objects of this file, so a filled
   configuration stays usable after it returns, but a second fill clears and rewrites the two
   shared tables that an earlier configuration still points to. */
static const uint8_t kDigest[1][32] = {{0xAB, 0x01}};
static const char* const kRenderers[2] = {"opengl", "software"};
static RecompLauncherCModProvider s_provider;
static RecompLauncherCNetplayCallbacks s_callbacks;

/* Gives 7 only when it receives the address stored in the table's user field, so the caller can
   tell that the pointer arrived as the first argument. */
static int c_pump(void* user) { return user == &s_callbacks ? 7 : -1; }

void launcher_records_c11_layout(LauncherRecordsC11Layout* out) {
  memset(out, 0, sizeof *out);
  out->config = sizeof(RecompLauncherCConfig);
  out->disc = sizeof(RecompLauncherCDisc);
  out->settings = sizeof(RecompLauncherCSettings);
  out->settings_player_name = offsetof(RecompLauncherCSettings, player_name);
  out->settings_launch_block = offsetof(RecompLauncherCSettings, launch_block);
  out->settings_guid = offsetof(RecompLauncherCSettings, guid);
  out->settings_rewind_enabled = offsetof(RecompLauncherCSettings, rewind_enabled);
  out->launch = sizeof(RecompLauncherCNetplayLaunch);
  out->launch_align = RECOMP_LAUNCHER_ALIGNOF(RecompLauncherCNetplayLaunch);
  out->launch_session_id = offsetof(RecompLauncherCNetplayLaunch, session_id);
  out->provider = sizeof(RecompLauncherCModProvider);
  out->provider_conceal = offsetof(RecompLauncherCModProvider, conceal_features);
  out->callbacks = sizeof(RecompLauncherCNetplayCallbacks);
  /* The order of these eight must match the rows array in records_test.cpp, which compares them by
     index. */
  out->rows[0] = sizeof(RecompLauncherCNetplayRoom);
  out->rows[1] = sizeof(RecompLauncherCNetplayMember);
  out->rows[2] = sizeof(RecompLauncherCNetplayChatLine);
  out->rows[3] = sizeof(RecompLauncherCNetplayOnlinePlayer);
  out->rows[4] = sizeof(RecompLauncherCNetplayLocalAddress);
  out->rows[5] = sizeof(RecompLauncherCNetplayRuleset);
  out->rows[6] = sizeof(RecompLauncherCNetplayAutomatchFound);
  out->rows[7] = sizeof(RecompLauncherCNetplayLobbyMod);
  out->feature = sizeof(RecompLauncherCModFeature);
  out->option = sizeof(RecompLauncherCModOption);
}

void launcher_records_c11_fill(RecompLauncherCConfig* config, RecompLauncherCSettings* settings) {
  memset(config, 0, sizeof *config);
  /* Clearing the tables makes every function pointer not set below read as null. */
  memset(&s_provider, 0, sizeof s_provider);
  memset(&s_callbacks, 0, sizeof s_callbacks);
  s_provider.archive_extension = ".snesmod";
  s_provider.conceal_features = 1;
  s_provider.background_prepare = 0;
  s_callbacks.user = &s_callbacks;
  s_callbacks.cb_pump = c_pump;

  config->title = "Vantaris";
  config->subtitle = "(JPN)";
  config->expected_crc32 = 0x12345678u;
  config->has_expected_crc32 = 1;
  /* The array has one row of 32 bytes, of which two are given and the rest are zero; the count
     below is in rows, not bytes. */
  config->expected_sha256 = kDigest;
  config->expected_sha256_count = 1;
  config->player_count = 2;
  config->console_name = "SUPER NINTENDO";
  config->medium_noun = "ROM";
  config->renderer_offered = 1;
  config->renderer_labels = kRenderers;
  config->renderer_count = 2;
  config->vsync_offered = 1;
  config->frame_blend_offered = 1;
  config->run_ahead_offered = 1;
  config->netplay_enabled = 1;
  config->netplay = &s_callbacks;
  config->open_netplay_list = 1;
  config->mod_provider = &s_provider;
  config->texture_filter_count = 3;

  /* The settings block is optional: with null only the configuration is filled. */
  if (settings) {
    memset(settings, 0, sizeof *settings);
    settings->window_scale = 3;
    settings->source[0] = 1;
    strcpy(settings->guid[1], "030000005e0400008e02000010010000");
    settings->launch_block.valid = 1;
    settings->launch_block.local_slot = 1;
    settings->launch_block.session_id = 0xCAFEu;
    settings->rewind_enabled = 1;
    settings->quality_base = 4;
  }
}
