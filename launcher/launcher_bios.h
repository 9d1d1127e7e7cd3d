// BIOS choice, BIOS preparation and the gates the screens ask before they offer
// Play or finish the setup wizard; and the three small status services: the
// password kept in the save file, the memory-card inspection and the BIOS status.
//
// A chosen BIOS goes through the configuration's check hook. One the build can
// use only once it is compiled in is switched to provisionally (the previous
// path kept) and committed when a prepare, generate, rebuild or BIOS job
// succeeds, or reverted when it fails. Every change of the BIOS path ends with a
// status refresh and the setup sidecars written.
#pragma once
#include "launcher/launcher_model.h"

// ---- BIOS choice and gates ----
bool launcher_model_bios_applies(const LauncherModel* model);
bool launcher_model_bios_missing(const LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
// A BIOS chosen in a picker, or "" for the built-in open BIOS.
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void lm_bios_kick_generate(LauncherModel* model);
bool launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
bool launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
bool launcher_model_setup_media_confirm_only(const LauncherModel* model);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* model);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
bool launcher_model_can_start_bios_regen(const LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
bool launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
bool launcher_model_can_launch(const LauncherModel* model);
bool launcher_model_netplay_disc_ok(const LauncherModel* model);
// Commit / undo a provisional BIOS switch (the job poll calls them).
void lm_bios_commit_uncommitted(LauncherModel* model);
void lm_bios_revert_uncommitted(LauncherModel* model);

// ---- Password record, memory cards, BIOS status ----

// The 22-byte record kept in the save file at password_offset.
enum { LAUNCHER_PASSWORD_RECORD = 22, LAUNCHER_PASSWORD_DIGITS = 12 };
// The record's check byte over twelve digits.
uint8_t launcher_password_check_byte(const uint8_t digits[LAUNCHER_PASSWORD_DIGITS]);

void launcher_model_password_reload(LauncherModel* model);
// Stores a typed password (twelve digits 1..8; blanks and '-' are skipped).
void launcher_model_password_commit(LauncherModel* model, const char* text);
void lm_inspect_memcard(LauncherModel* model, int card);
void launcher_model_refresh_bios_status(LauncherModel* model);
