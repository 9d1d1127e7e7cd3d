// The BIOS choice with its provisional switch, the BIOS-prepare job, and the
// gates that decide whether Play or the setup wizard's finish is allowed.
#include "launcher/launcher_bios.h"

#include <cstring>

#include "launcher/launcher_game_file.h"
#include "launcher/launcher_jobs.h"
#include "launcher/lm_text.h"

namespace {

// Decides which BIOS the settings hold and whether play or setup may go ahead. A requested path is
// checked by the model's callbacks and is then settled at once, rejected, or made provisional
// because it still needs a build. While a switch is provisional, settings.bios_path holds the new
// path and bios_previous_path the one to return to, until lm_bios_commit_uncommitted or
// lm_bios_revert_uncommitted ends it. lm_bios_kick_generate picks the job that does the build, or
// sends the user back to the wizard. The gates just read the model and answer false for a null
// one.
const char kNotCompiledIn[] =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// The absolute form of a BIOS path when it fits the field, else the path as given.
void absolute_bios(const char* path, char (&out)[512]) {
  // Larger than the field, so an absolute path that is too long is noticed by its length and the
  // given path is used instead of a cut one.
  char full[1024];
  if (lm_absolute_path(path, full, sizeof full) && std::strlen(full) < sizeof out) lm::copy(out, full);
  else lm::copy(out, path);
}

// A path alone is not enough: a size label of "--" means that no game counts as loaded.
bool game_loaded(const LauncherModel* m) {
  return m->has_game && m->game_path[0] && std::strcmp(m->game_size_label, "--") != 0;
}

bool is_disc_profile(const LauncherModel* m) { return m->profile && m->profile->media_kind == LAUNCHER_MEDIA_DISC; }

// Any verdict other than 0 and LAUNCHER_DISC_FAILED passes, which is looser than the netplay gate.
bool disc_accepted(const LauncherModel* m) {
  return m->disc_verdict != 0 && m->disc_verdict != LAUNCHER_DISC_FAILED;
}

bool has_prepare_hook(const LauncherModel* m) { return m->prepare_generate || m->prepare_disc; }

void clear_switch(LauncherModel* m) {
  m->bios_switch_uncommitted = false;
  m->bios_previous_path[0] = 0;
  m->bios_proposed_path[0] = 0;
}

// The end of every BIOS path change.
void settle(LauncherModel* m) {
  // settings.bios_path must already hold its final value here. Once the switch is cleared, a later
  // revert does nothing.
  clear_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

}  // namespace

bool launcher_model_bios_applies(const LauncherModel* m) { return m && m->bios_offered && !m->bios_exempt; }

bool launcher_model_bios_missing(const LauncherModel* m) {
  return m && m->bios_offered && !m->bios_exempt && !m->bios_ok;
}

// Stores the path without asking the check callbacks, and ends a pending switch.
// launcher_model_request_bios_path is the route that checks first.
void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  if (lm::empty(path)) m->settings.bios_path[0] = 0;
  else absolute_bios(path, m->settings.bios_path);
  settle(m);
}

// Leaves the settings alone when the choice is unchanged, rejected or waiting for the confirm
// dialog. An empty path selects no BIOS file and is settled whatever the callbacks answer.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char chosen[512] = "";
  if (!lm::empty(path)) absolute_bios(path, chosen);
  // Paths are compared as the file system does: byte for byte.
  if (std::strcmp(chosen, m->settings.bios_path) == 0) return;
  BiosCheckResult r;
  std::memset(&r, 0, sizeof r);
  int answer = 1;
  // The check that knows the game takes precedence over the general one.
  if (m->bios_check_for_game) {
    answer = m->bios_check_for_game(m->bios_check_user, chosen, m->has_game ? m->game_path : "", &r);
  } else if (m->bios_check) {
    answer = m->bios_check(chosen, &r);
  } else {
    r.usable = 1;  // nothing to ask: take the file
  }
  // The callback fills a fixed array, so the end is forced before the message is read as a string.
  r.message[sizeof r.message - 1] = 0;
  // A check that could not be made counts as needing a build for a non-empty path, so it leads to
  // the provisional switch and not to a rejection.
  if (!answer) {
    lm::copy(r.message, "BIOS verification failed.");
    r.needs_build = chosen[0] != 0;
    r.usable = 0;
  }
  if (!chosen[0]) {
    m->settings.bios_path[0] = 0;
    settle(m);
    return;
  }
  if (!r.usable && !r.needs_build) {
    m->bios_rejected = true;
    lm::copy(m->bios_message, lm::or_default(r.message, "That file is not a usable BIOS."));
    return;
  }
  if (!r.needs_build) {
    absolute_bios(chosen, m->settings.bios_path);
    settle(m);
    return;
  }
  // Kept for launcher_model_bios_confirm_accept, which takes its path from here.
  lm::copy(m->bios_proposed_path, chosen);
  const char* message = lm::or_default(r.message, kNotCompiledIn);
  char kept[256];
  lm::copy(kept, message);
  lm::copy(m->bios_message, kept);
  // Outside the wizard the switch waits for the dialog; inside it the path changes right away but
  // is not persisted here.
  if (!m->setup_wizard_open) {
    m->bios_confirm_open = true;
    return;
  }
  // With A in use, choosing B and then C keeps A as the path to return to.
  if (!m->bios_switch_uncommitted) lm::copy(m->bios_previous_path, m->settings.bios_path);
  lm::copy(m->settings.bios_path, chosen);
  m->bios_switch_uncommitted = true;
  launcher_model_refresh_bios_status(m);
  // Puts the reason back if the status refresh left the message empty.
  if (!m->bios_message[0]) lm::copy(m->bios_message, kept);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_confirm_open = false;
  // A second switch before the first was committed still falls back to the
  // BIOS that was in use before either.
  if (!m->bios_switch_uncommitted) lm::copy(m->bios_previous_path, m->settings.bios_path);
  lm::copy(m->settings.bios_path, m->bios_proposed_path);
  // Set before the job is chosen, because lm_bios_kick_generate may have to revert, and a revert
  // does nothing without this flag.
  m->bios_switch_uncommitted = true;
  launcher_model_refresh_bios_status(m);
  lm_bios_kick_generate(m);
}

// Opening the dialog did not touch settings.bios_path, so dropping the proposed path is enough and
// no revert is needed.
void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_confirm_open = false;
  m->bios_proposed_path[0] = 0;
  if (m->bios_switch_from_wizard) {
    m->bios_switch_from_wizard = false;
    m->setup_wizard_open = true;
  }
  launcher_model_refresh_bios_status(m);
}

// Tries the BIOS-prepare hook first, then a disc prepare job once a managed toolchain is ready. A
// switch that can reach neither is reverted, except where the wizard reopens at page 0 for the
// toolchain.
void lm_bios_kick_generate(LauncherModel* m) {
  if (!m || m->job_running) return;
  if (!m->codegen_present) {
    lm_bios_revert_uncommitted(m);
    m->bios_switch_from_wizard = false;
    return;
  }
  m->setup_wizard_open = m->bios_confirm_open = m->bios_play_prompt_open = false;
  // Comes before the toolchain and game tests, so this job depends on neither.
  if (m->bios_prepare && m->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->toolchain_managed) {
    // Asks again in case the toolchain became ready since the last look; a negative answer does
    // not clear toolchain_ok.
    if (m->toolchain_is_ready && m->toolchain_is_ready()) m->toolchain_ok = true;
    if (!m->toolchain_ok) {
      // The switch stays provisional here, so the choice survives while the user deals with the
      // toolchain.
      if (m->bios_switch_from_wizard || m->setup_mode) {
        m->setup_wizard_open = true;
        m->setup_wizard_page = 0;
        m->bios_switch_from_wizard = false;
      } else {
        m->bios_switch_from_wizard = false;
        lm_bios_revert_uncommitted(m);
      }
      return;
    }
  }
  if (m->game_path[0] && has_prepare_hook(m)) {
    // A local copy, so the argument does not point into the model handed over with it.
    char game[512];
    lm::copy(game, m->game_path);
    launcher_model_start_prepare_disc(m, game);
    return;
  }
  lm_bios_revert_uncommitted(m);
  m->setup_wizard_open = true;
  m->setup_wizard_page = 1;
  m->bios_switch_from_wizard = false;
}

// True when the chosen BIOS itself is the obstacle. A missing game, an unaccepted disc or a
// running job gives false, so false does not mean that play is allowed; launcher_model_can_launch
// decides that.
bool launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !m->bios_offered || m->job_running || !game_loaded(m)) return false;
  if (is_disc_profile(m) && !disc_accepted(m)) return false;
  if (!m->settings.bios_path[0]) return false;
  if (m->bios_needs_build) return true;
  // A BIOS with a name is not reported here even when bios_ok is false.
  if (lm::empty(m->bios_name)) return !m->bios_ok;
  return false;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = true;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt_open = false;
  launcher_model_request_bios_path(m, "");
}

// Builds for the path already in the settings and starts no new switch, so a revert on the way has
// an effect only if one was pending.
void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_play_prompt_open = false;
  lm_bios_kick_generate(m);
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = false;
}

bool launcher_model_bios_prepare_available(const LauncherModel* m) {
  return m && m->codegen_present && m->bios_prepare;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return lm::or_default(m ? m->bios_prepare_title : nullptr, "Prepare this BIOS");
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  return lm::or_default(m ? m->bios_prepare_note : nullptr,
                        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image "
                        "on this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return lm::or_default(m ? m->bios_prepare_button : nullptr, "Prepare BIOS");
}

void launcher_model_begin_bios_prepare(LauncherModel* m) {
  if (!m || m->job_running || !m->bios_prepare || !m->settings.bios_path[0]) return;
  char bios[512];
  lm::copy(bios, m->settings.bios_path);
  lm_job_start(m, PREP_KIND_BIOS, bios, launcher_model_bios_prepare_title(m),
               lm::or_default(m->bios_prepare_progress_text, "Compiling your BIOS for this build…"));
}

bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return m && m->codegen_present && !m->setup_mode && has_prepare_hook(m);
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m && m->codegen_present && m->bios_offered && m->settings.bios_path[0] && m->bios_needs_build;
}

// Null means either that nothing needs building or that nothing stands in the way, so
// launcher_model_can_start_bios_regen tests the need as well.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_running) return "Wait for the current job to finish";
  // The prepare hook works from the BIOS path alone, so the game and disc conditions below do not
  // apply to it.
  if (m->bios_prepare) return nullptr;
  if (!has_prepare_hook(m)) return "Generate is unavailable (project/SDK not found)";
  if (!game_loaded(m)) return "Select a disc image first";
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
    return "Locate every disc of the set first";
  if (is_disc_profile(m) && !disc_accepted(m)) return "Disc image not accepted";
  return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Must be set before the call, which closes the wizard and uses this flag to decide whether to
  // reopen it.
  if (m->setup_wizard_open) m->bios_switch_from_wizard = true;
  lm_bios_kick_generate(m);
}

bool launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->job_running || !m->has_game || !m->game_path[0]) return false;
  if (m->bios_offered && !m->bios_ok) return false;
  if (m->disc_count > 1) {
    for (int i = 0; i < m->disc_count; i++)
      if (!launcher_model_disc_ready(m, i)) return false;
  }
  // In setup mode, choosing the media is not enough; it must also have been prepared.
  if (m->setup_mode && !m->media_prepared) return false;
  if (is_disc_profile(m)) {
    if (!disc_accepted(m)) return false;
    // The disc header matters for finishing setup only when netplay is enabled.
    if (m->netplay_enabled && !m->disc_header_ok) return false;
  }
  return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_wizard_open = false;
  m->job_status[0] = m->job_error[0] = 0;
}

bool launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !game_loaded(m) || m->job_running) return false;
  // A patch that is switched on without a file blocks the launch.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return false;
  if (is_disc_profile(m)) {
    if (!disc_accepted(m)) return false;
  } else {
    // Each checksum counts only if the model has an expected value for it; disc games are judged
    // by their verdict instead.
    if (m->has_expected_crc32 && !m->crc32_ok) return false;
    if (m->expected_sha256_count && !m->sha256_ok) return false;
    if (m->expected_sha1_count && !m->sha1_ok) return false;
  }
  if (m->bios_offered && !m->bios_ok) return false;
  return true;
}

// Without a disc profile, enabled netplay is enough, even with no game loaded. A disc must be
// fully verified and have both a good header and a digest.
bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_enabled) return false;
  if (!is_disc_profile(m)) return true;
  return game_loaded(m) && m->disc_verdict == LAUNCHER_DISC_VERIFIED && m->disc_header_ok && m->disc_digest[0];
}

// Keeps the current path and forgets the old one. Without a pending switch it does nothing, so
// calling it twice is harmless.
void lm_bios_commit_uncommitted(LauncherModel* m) {
  if (!m || !m->bios_switch_uncommitted) return;
  clear_switch(m);
  lm_persist_setup_sidecars(m);
}

// The previous path may be empty, which restores the state without a BIOS file. settle then
// refreshes the status and persists the restored choice.
void lm_bios_revert_uncommitted(LauncherModel* m) {
  if (!m || !m->bios_switch_uncommitted) return;
  char previous[512];
  lm::copy(previous, m->bios_previous_path);
  lm::copy(m->settings.bios_path, previous);
  settle(m);
}
