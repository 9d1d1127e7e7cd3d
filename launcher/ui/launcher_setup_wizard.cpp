// The setup wizard "First-run setup": build tools, BIOS, the game file and the
// generate step; while a job runs, the "Setup progress" modal instead.
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "codegen/codegen_build_settings.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_game_file.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_pick.h"
#include "launcher/ui/launcher_setup_ui.h"

namespace {

// Runs the first-run setup as modal popups that are drawn anew each frame from the LauncherModel.
// draw_setup_wizard_modal polls the job, then shows either the progress modal or the wizard with
// its toolchain or setup page. Buttons start jobs through launcher_model_* calls, and file choices
// go through picker requests that write their result into the model. A page that sees its job
// running ends the popup itself and returns true, and its caller must then draw nothing more in
// it. The ConsoleKind, derived from the console name, selects wording, file patterns and the
// OpenBIOS choice.
enum ConsoleKind { KIND_OTHER, KIND_PSX, KIND_GBA, KIND_SNES };

// Tries the needle at each position of hay. Setting bit 0x20 folds ASCII case, turning 'P' (0x50)
// into 'p' (0x70), and leaves digits and spaces as they are, which suits the needles used here. A
// null or empty hay gives false.
bool contains_ci(const char* hay, const char* needle) {
  if (!hay) return false;
  size_t n = strlen(needle);
  for (const char* p = hay; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && (p[i] | 0x20) == (needle[i] | 0x20)) i++;
    if (i == n) return true;
  }
  return false;
}

// The first match wins, and a null or unknown name falls through to KIND_OTHER, which gets the
// general texts.
ConsoleKind console_kind(const LauncherModel* m) {
  const char* n = m->console_name;
  if (contains_ci(n, "PLAYSTATION") || contains_ci(n, "ZOR") || contains_ci(n, "PS1")) return KIND_PSX;
  if (contains_ci(n, "GAME BOY ADVANCE") || contains_ci(n, "GBA")) return KIND_GBA;
  if (contains_ci(n, "SUPER NINTENDO") || contains_ci(n, "SNES")) return KIND_SNES;
  return KIND_OTHER;
}

// Null and empty both fall back, here and in noun, so the results can go straight into a %s.
const char* game_title(const LauncherModel* m) { return m->title && *m->title ? m->title : "this game"; }
const char* noun(const LauncherModel* m) { return m->medium_noun && *m->medium_noun ? m->medium_noun : "ROM"; }

// Either hook is enough for setup_page to offer the generate step.
bool hooks_wired(const LauncherModel* m) { return m->prepare_generate || m->prepare_disc; }

// A path alone is not enough: a size label of "--" counts as not loaded.
bool game_loaded(const LauncherModel* m) {
  return m->game_path[0] && strcmp(m->game_size_label, "--") != 0;
}

// A wrap position of 0 wraps at the right edge of the window's content, so the text follows the
// popup's width.
void wrapped(const LauncherColor& c, const char* text) {
  ImGui::PushTextWrapPos(0.0f);
  ui_text_colored(c, text);
  ImGui::PopTextWrapPos();
}

void heading(const LauncherTheme& t, const char* text) { ui_text_colored(t.accent, text); }

void tooltip_disabled(const char* text) {
  // Without the flag ImGui reports a disabled item as not hovered, and the reason for the greyed
  // button would not show.
  if (text && *text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A button that can explain why it is greyed out. The tip appears only while it is disabled; a
// null or empty tip shows nothing.
bool button(const char* label, ImVec2 size, bool enabled, const char* disabled_tip = nullptr) {
  ImGui::BeginDisabled(!enabled);
  bool pressed = ImGui::Button(label, size);
  ImGui::EndDisabled();
  if (!enabled) tooltip_disabled(disabled_tip);
  return pressed && enabled;
}

// Ends with SameLine, so the caller's path lands beside the state word.
void state_text(const LauncherTheme& t, bool ok) {
  ui_text_colored(ok ? t.good : t.warn, ok ? "OK" : "Needed");
  ImGui::SameLine();
}

void path_or_none(const LauncherTheme& t, const char* path, float width, const char* none = "(none selected)") {
  if (path && *path) {
    char buf[600];
    // The shortened text may sit in buf, so it is drawn while buf is still in scope.
    ui_text_colored(t.text, elide_left(path, width, buf, sizeof buf));
  } else {
    ui_text_colored(t.text_dim, none);
  }
}

void status_lines(LauncherModel* m, const LauncherTheme& t) {
  if (m->job_status[0]) wrapped(t.good, m->job_status);
  if (m->job_error[0]) wrapped(t.warn, m->job_error);
}

// A missing URL turns the link into plain text, which also keeps a null pointer out of
// setup_url_link.
void link_or_text(const char* label, const char* url) {
  if (url && *url) setup_url_link(label, url);
  else ui_text(label);
}

// The popup closes and the progress modal takes over in the same frame.
bool started_job(LauncherModel* m, const LauncherTheme& t) {
  // Call it inside the open wizard popup, right after a call that may have started a job. On true
  // the popup has been ended already, so the caller must return at once and not call EndPopup
  // again. On false nothing has changed and the page goes on drawing.
  if (!m->job_running) return false;
  ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  draw_setup_progress_modal(m, t);
  return true;
}

// ---- Toolchain page ----

bool toolchain_page(LauncherModel* m, const LauncherTheme& t) {
  // An update is offered only over a working toolchain and until the user chooses to keep the
  // current one. The flag switches the heading, the labels and the Skip button below.
  const bool update = m->toolchain_ok && m->toolchain_update_found && !m->toolchain_keep_current;
  char buf[640];
  heading(t, update ? "Toolchain update" : "Build tools");
  if (update)
    snprintf(buf, sizeof buf,
             "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current install for this "
             "session, or install from an offline zip.",
             game_title(m));
  else
    snprintf(buf, sizeof buf,
             "%s builds game sources on your machine. Install the portable cmake/clang pack (cmake-clang-v1), or "
             "provide a matching zip for offline setup.",
             game_title(m));
  wrapped(t.text_dim, buf);
  ImGui::Spacing();
  heading(t, "1. Portable toolchain");
  wrapped(t.text_dim,
          "Automatic download fetches the cmake-clang-v1 release this build pins (checked by its SHA-256) and caches "
          "it for reuse across titles. Uncheck to browse a local zip instead (for offline machines, grab the release "
          "asset from the repo below).");
  // One known version is enough for this line; the other one then shows as a dash.
  if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
    snprintf(buf, sizeof buf, "Installed: %s   Latest: %s",
             m->toolchain_installed_version[0] ? m->toolchain_installed_version : "—",
             m->toolchain_latest_version[0] ? m->toolchain_latest_version : "—");
    ui_text_colored(update ? t.warn : t.good, buf);
  }
  ui_text("Source / manual download:");
  ImGui::SameLine();
  link_or_text(CODEGEN_TOOLCHAIN_REPO_LABEL, CODEGEN_TOOLCHAIN_REPO_URL);
  // Remembered first because the checkbox writes straight into the model. Ticking it clears the
  // error of an earlier attempt, while leaving it ticked keeps an error visible.
  bool was = m->toolchain_download;
  ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                  &m->toolchain_download);
  if (m->toolchain_download && !was) m->job_error[0] = 0;
  if (!m->toolchain_download) {
    heading(t, "Toolchain zip");
    wrapped(t.text_dim, "Use a cmake-clang-v1-*.zip release asset of the toolchain repository.");
    link_or_text("Open halvard-toolchains releases", CODEGEN_TOOLCHAIN_RELEASES_URL);
    state_text(t, m->toolchain_zip_path[0] != 0);
    {
      char el[600];
      if (m->toolchain_zip_path[0]) ui_text_colored(t.text, elide_left(m->toolchain_zip_path, 320, el, sizeof el));
      else ui_text_colored(t.text_dim, "(none selected)");
    }
    ImGui::SameLine();
    if (ImGui::Button("Browse zip…##tc", ImVec2(128, 32))) {
      PickRequest r;
      r.kind = PICK_OPEN_FILE;
      r.title = "Select cmake-clang-v1 toolchain zip";
      r.patterns = {"*.zip"};
      r.filter_label = "Toolchain zip archives";
      r.start_path = m->toolchain_zip_path;
      // Marks the request as the wizard's own. draw_setup_wizard_modal looks at the same flag on
      // g_picker to show the file browser inside its popup.
      r.in_setup_wizard = true;
      // Captures the model pointer and nothing from this function's stack, so it doesn't matter
      // how late the picker calls it. A null path leaves the earlier choice in place; a new zip
      // clears the old error.
      r.on_done = [m](const char* path) {
        if (!path) return;
        snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
        m->job_error[0] = 0;
      };
      ui_pick(m, std::move(r));
    }
  }
  status_lines(m, t);
  ImGui::Spacing();
  // The model decides whether the page may advance; the tip names the two ways to get there,
  // download or zip.
  if (button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34), launcher_model_can_advance_toolchain(m),
             "Enable automatic download or select a toolchain zip")) {
    launcher_model_start_ensure_toolchain(m);
    // If no job is running after the start call, the page is simply drawn to its end and stays
    // open.
    if (started_job(m, t)) return true;
  }
  if (update) {
    ImGui::SameLine();
    if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Keep the installed toolchain for this session.");
  }
  return false;
}

// ---- Setup page ----

void setup_heading(LauncherModel* m, const LauncherTheme& t, ConsoleKind kind, bool confirm, bool regen,
                   bool with_bios) {
  // The cases rank: a needed BIOS rebuild comes first and returns early, then the confirmation of
  // an already generated build, then the first setup. Within each, specific consoles are tested
  // before the general text.
  char head[160], body[640];
  const char* title = game_title(m);
  const char* n = noun(m);
  if (regen) {
    if (launcher_model_bios_prepare_available(m)) {
      heading(t, launcher_model_bios_prepare_title(m));
      wrapped(t.text_dim, launcher_model_bios_prepare_note(m));
    } else {
      heading(t, "Rebuild required for this BIOS");
      snprintf(body, sizeof body,
               "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
               "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.",
               title);
      wrapped(t.text_dim, body);
    }
    return;
  }
  if (confirm) {
    if (with_bios) snprintf(head, sizeof head, "Confirm BIOS and %s", n);
    else snprintf(head, sizeof head, "Confirm %s", n);
    if (kind == KIND_PSX && with_bios)
      snprintf(body, sizeof body,
               "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style .cue "
               "with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from settings.",
               title);
    else if (with_bios)
      snprintf(body, sizeof body,
               "This build is already ready. Confirm a BIOS image and a playable %s below — previous picks were "
               "cleared from settings.",
               n);
    else
      snprintf(body, sizeof body,
               "This build is already ready. Confirm a playable %s below — the previous pick was cleared from "
               "settings.",
               n);
  } else {
    snprintf(head, sizeof head, "Setup required");
    // The order matters here. KIND_SNES is tested ahead of the general BIOS case, so its text
    // speaks of the ROM alone, and a GBA title without a BIOS section ends up at the last text.
    if (kind == KIND_PSX && with_bios)
      snprintf(body, sizeof body, "%s needs a %s to launch. You must legally own the dumps.", title, n);
    else if (kind == KIND_GBA && with_bios)
      snprintf(body, sizeof body,
               "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
               "must legally own these dumps).",
               title, n);
    else if (kind == KIND_SNES)
      snprintf(body, sizeof body,
               "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
               "own this dump).",
               title, n);
    else if (with_bios)
      snprintf(body, sizeof body,
               "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
               "these dumps).",
               title, n);
    else
      snprintf(body, sizeof body,
               "%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump).",
               title, n);
  }
  heading(t, head);
  wrapped(t.text_dim, body);
}

// Always step 1 when it is drawn; setup_page then numbers the game section 2. Only KIND_PSX may go
// without a file, which is why its empty path reads "OpenBIOS" and it gets a button to return to
// that.
void bios_section(LauncherModel* m, const LauncherTheme& t, ConsoleKind kind) {
  heading(t, kind == KIND_GBA ? "1. GBA BIOS (required)" : kind == KIND_PSX ? "1. PlayStation BIOS (optional)" : "1. BIOS");
  wrapped(t.text_dim,
          kind == KIND_GBA ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df… — dumped from a Game Boy "
                             "Advance). Setup packages do not ship a redistributable GBA BIOS."
          : kind == KIND_PSX ? "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                             : "Browse for a BIOS image required by this console.");
  state_text(t, m->bios_ok);
  path_or_none(t, m->settings.bios_path, 300, kind == KIND_PSX ? "OpenBIOS" : "(none selected)");
  if (ImGui::Button("Browse BIOS##setup", ImVec2(120, 32)))
    request_bios_picker(m,
                        kind == KIND_GBA   ? "Select GBA BIOS (gba_bios.bin)"
                        : kind == KIND_PSX ? "Select PlayStation BIOS (SCPH1001.BIN)"
                                           : "Select BIOS file",
                        true);
  if (kind == KIND_PSX) {
    ImGui::SameLine();
    bool has = m->settings.bios_path[0] != 0;
    ImGui::BeginDisabled(!has);
    // Passing an empty path drops the selected BIOS.
    if (ImGui::Button("Use OpenBIOS##setup", ImVec2(128, 32)) && has) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", has ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
  }
  // A message about a BIOS that still has to be built in gets the warning colour as well, even
  // without bios_warning.
  if (m->bios_message[0]) wrapped((m->bios_warning || m->bios_needs_build) ? t.warn : t.text_dim, m->bios_message);
}

// The step is 2 after a BIOS section and 1 without one. With two or more discs the whole section
// is handed to draw_setup_disc_frame, which has a row per disc; the rest here deals with a single
// file.
void game_section(LauncherModel* m, const LauncherTheme& t, ConsoleKind kind, int step) {
  char buf[320];
  const char* n = noun(m);
  const int discs = launcher_model_disc_count(m);
  if (discs >= 2) {
    snprintf(buf, sizeof buf, "%d. Disc images (%d)", step, discs);
    heading(t, buf);
    draw_setup_disc_frame(m, t);
    return;
  }
  snprintf(buf, sizeof buf, "%d. %s image", step, n);
  heading(t, buf);
  if (kind == KIND_PSX) {
    wrapped(t.text_dim,
            "These games need a .cue with its .bin tracks, a .chd compressed dump or an official re-release image "
            "(.car). The number of tracks matters: multitrack discs usually come as Redump-style dumps made with a "
            "disc-dumping tool.");
  } else {
    wrapped(t.text_dim, kind == KIND_GBA    ? "Select your verified Game Boy Advance ROM (.gba)."
                        : kind == KIND_SNES ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                            : "Select your game ROM file.");
  }
  bool ok = game_loaded(m);
  // For disc media a loaded file is not enough. The verdict must be present and not failed, so a
  // disc with verdict 0 still reads "Needed".
  if (ok && m->profile && m->profile->media_kind == LAUNCHER_MEDIA_DISC)
    ok = m->disc_verdict != 0 && m->disc_verdict != LAUNCHER_DISC_FAILED;
  state_text(t, ok);
  path_or_none(t, m->game_path, 360);
  char label[96];
  snprintf(label, sizeof label, "Browse %s##setup", n);
  if (ImGui::Button(label, ImVec2(128, 32))) {
    char title[96];
    if (kind == KIND_PSX) snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", n);
    else snprintf(title, sizeof title, "Select %s", n);
    // Patterns set on the model take precedence over those of the profile.
    if (m->rom_pattern_count > 0)
      request_rom_picker(m, title, m->rom_patterns, m->rom_pattern_count, m->rom_filter_label, true);
    else
      request_rom_picker(m, title, m->profile->rom_patterns, m->profile->rom_pattern_count,
                         m->profile->rom_filter_label, true);
  }
  if (m->profile && m->profile->media_kind == LAUNCHER_MEDIA_DISC)
    draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x);
  if (kind == KIND_PSX && m->game_path[0]) {
    // The last dot decides, so "Game.v1.bin" yields ".bin". The note is advice only: the selected
    // track image stays selected.
    const char* dot = strrchr(m->game_path, '.');
    if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
      snprintf(buf, sizeof buf,
               "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs are "
               "handled correctly.",
               dot);
      wrapped(t.warn, buf);
    }
  }
}

// Returns true when a job is running, with the popup already ended by started_job. The step number
// follows the sections above it: 3 after BIOS and game, 2 after the game alone.
bool generate_section(LauncherModel* m, const LauncherTheme& t, ConsoleKind kind, bool with_bios) {
  char buf[320];
  const int step = with_bios ? 3 : 2;
  const char* label = m->setup_generate_step_label;
  // With a BIOS section the label "Build" becomes "3. Build", while "2. Build" keeps its own
  // number.
  if (label && *label) {
    // A label that already starts with its own step number is shown as it is.
    if (label[0] >= '0' && label[0] <= '9' && label[1] == '.') snprintf(buf, sizeof buf, "%s", label);
    else snprintf(buf, sizeof buf, "%d. %s", step, label);
  } else if (kind == KIND_PSX) {
    snprintf(buf, sizeof buf, "%d. Generate from disc", step);
  } else {
    snprintf(buf, sizeof buf, "%d. Convert raw dump (optional)", step);
  }
  heading(t, buf);
  if (m->prepare_button_tooltip && *m->prepare_button_tooltip) wrapped(t.text_dim, m->prepare_button_tooltip);
  else
    wrapped(t.text_dim, kind == KIND_PSX
                            ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                              "the local SDK, then verifies digests against the game identity. Always point Generate "
                              "at the .cue when one exists."
                            : "If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                              "Output is written next to the game.");
  // The model's own label wins. The rebuild wording needs both the rebuild_after_prepare flag and
  // a rebuild hook, and the last two depend on the console.
  const char* btn = m->prepare_button_label && *m->prepare_button_label ? m->prepare_button_label
                    : (m->rebuild_after_prepare && m->rebuild)     ? "Generate & rebuild…"
                    : kind == KIND_PSX                             ? "Prepare disc…"
                                                                   : "Convert raw dump…";
  // With a required toolchain step the job takes the game selected above, so the button waits for
  // one. Otherwise it asks for a separate file, since the dump to convert need not be the selected
  // game.
  if (m->toolchain_step_required) {
    char tip[96];
    snprintf(tip, sizeof tip, "Select a verified %s first", noun(m));
    if (button(btn, ImVec2(240, 32), game_loaded(m), tip)) launcher_model_start_prepare_disc(m, m->game_path);
  } else if (ImGui::Button(btn, ImVec2(240, 32))) {
    PickRequest r;
    r.kind = PICK_OPEN_FILE;
    if (kind == KIND_PSX) {
      r.title = "Select disc (.cue/.bin/.car)";
      r.patterns = {"*.cue", "*.bin", "*.car"};
      r.filter_label = "PlayStation disc (.cue/.bin/.car)";
    } else {
      r.title = "Select raw disc dump to convert";
      r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      r.filter_label = "Disc dump";
    }
    r.start_path = m->game_path;
    r.in_setup_wizard = true;
    // The job starts when a file has been chosen, not on the button press, and a null path starts
    // nothing. If that happens after this frame, draw_setup_wizard_modal notices the running job
    // by itself.
    r.on_done = [m](const char* path) {
      if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(r));
  }
  return started_job(m, t);
}

// Names the first obstacle, from the missing game down to the track layout, or returns an empty
// text that shows no tooltip. It only explains: whether the button works is decided by
// launcher_model_can_finish_setup. The text may be in the static buffer, which the next call can
// overwrite.
const char* finish_blocker(LauncherModel* m, bool with_bios) {
  static char buf[96];
  if (!game_loaded(m)) {
    snprintf(buf, sizeof buf, "Select a %s first", noun(m));
    return buf;
  }
  if (m->job_running) return "Wait for the current job to finish";
  if (with_bios && m->bios_needs_build)
    return launcher_model_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                    : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
  if (with_bios && !m->bios_ok) return "BIOS check required";
  // The track layout holds up the setup only for disc games with netplay enabled.
  if (m->netplay_enabled && m->profile && m->profile->media_kind == LAUNCHER_MEDIA_DISC && !m->disc_tracks_ok)
    return "Disc mount / track layout not accepted";
  return "";
}

// Draws the sections in step order. With a BIOS they are numbered 1 BIOS, 2 game and 3 generate;
// without one, 1 game and 2 generate. The buttons at the bottom depend on whether the build must
// be redone for the chosen BIOS.
bool setup_page(LauncherModel* m, const LauncherTheme& t) {
  const ConsoleKind kind = console_kind(m);
  const bool confirm = launcher_model_setup_media_confirm_only(m);
  const bool regen = launcher_model_setup_needs_bios_regen(m);
  const bool with_bios = m->bios_offered;
  setup_heading(m, t, kind, confirm, regen, with_bios);
  ImGui::Spacing();
  if (with_bios) bios_section(m, t, kind);
  game_section(m, t, kind, with_bios ? 2 : 1);
  if (!confirm && hooks_wired(m)) {
    ImGui::Spacing();
    // The popup is gone once this returns true, so nothing below may be drawn.
    if (generate_section(m, t, kind, with_bios)) return true;
  }
  status_lines(m, t);
  ImGui::Spacing();
  if (m->toolchain_managed) {
    if (ImGui::Button("Back", ImVec2(100, 34))) {
      // Page 0 is the toolchain page. Resetting toolchain_keep_current lets a skipped update be
      // offered again, and clearing both messages keeps this page's results from showing up there.
      m->setup_wizard_page = 0;
      m->toolchain_keep_current = false;
      m->job_error[0] = m->job_status[0] = 0;
    }
    ImGui::SameLine();
  }
  // A needed rebuild replaces the finish button only when no generate section was drawn above.
  // When one was, the usual button stays and finish_blocker points the user to that section.
  if (!regen || (!confirm && hooks_wired(m))) {
    if (m->setup_mode) {
      // In setup mode there is no finish button: setup completes by itself in the first frame in
      // which the model allows it, unless a relaunch has already been asked for.
      if (launcher_model_can_finish_setup(m) && m->action != LAUNCHER_ACTION_RELAUNCH) {
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
      }
    } else {
      char label[64];
      if (!confirm) snprintf(label, sizeof label, "Continue to launcher");
      else if (with_bios) snprintf(label, sizeof label, "Confirm BIOS and %s", noun(m));
      else snprintf(label, sizeof label, "Confirm %s", noun(m));
      const bool can = launcher_model_can_finish_setup(m);
      if (button(label, ImVec2(220, 34), can, finish_blocker(m, with_bios))) {
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::SameLine();
    }
  } else {
    const bool prep = launcher_model_bios_prepare_available(m);
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    // The blocker text does two jobs: null enables the button, and anything else disables it and
    // becomes its tooltip.
    if (button(prep ? launcher_model_bios_prepare_button(m) : "Generate & rebuild", ImVec2(220, 34), !blocker, blocker))
      launcher_model_setup_start_bios_regen(m);
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Play now with the bundled OpenBIOS (no rebuild).");
    ImGui::SameLine();
  }
  // False even after a finish: CloseCurrentPopup only marks the popup as closed, and the caller
  // still has to end it.
  return false;
}

// The status shortened to two wrapped lines: the longest byte prefix that
// fits with "…" appended, never cut inside a UTF-8 sequence.
std::string fit_two_lines(const char* text, float width, float max_h) {
  // Measures with the wrap width, so the result is the height of the text as it will be laid out,
  // line breaks included.
  auto height = [&](const std::string& s) { return ImGui::CalcTextSize(s.c_str(), nullptr, false, width).y; };
  std::string full = text;
  // Cut points move back over continuation bytes, so no character is split.
  auto boundary = [&](size_t cut) {
    while (cut > 0 && cut < full.size() && ((unsigned char)full[cut] & 0xC0) == 0x80) cut--;
    return cut;
  };
  // Caps the text before the search. If a three-byte character starts at byte 258, a cut at 259
  // would split it, so boundary moves the cut back to 258.
  if (full.size() > 259) full.resize(boundary(259));
  if (height(full) <= max_h) return full;
  size_t lo = 0, hi = full.size();
  while (lo < hi) {
    // Rounds up so that the search always moves: with lo 4 and hi 5, mid is 5, whereas rounding
    // down would give 4 again and lo = mid would loop forever.
    size_t mid = (lo + hi + 1) / 2;
    // Measured together with the "…", so the returned string fits as a whole. If not even one
    // character fits beside it, lo stays 0 and the "…" stands alone.
    if (height(full.substr(0, boundary(mid)) + "…") <= max_h) lo = mid;
    else hi = mid - 1;
  }
  return full.substr(0, boundary(lo)) + "…";
}

}  // namespace

std::string setup_status_fit_for_tests(const char* text, float width, float max_h) {
  return fit_two_lines(text, width, max_h);
}

// Takes a real URL, because the tooltip prints it with %s; link_or_text filters out null and empty
// ones. The tooltip shows where the link leads before it is clicked.
void setup_url_link(const char* label, const char* url) {
  ImGui::TextLinkOpenURL(label, url);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

// Call it outside any other popup. ImGui derives a popup's id from the current window, so opening
// and beginning it must happen at the same level, which is why started_job ends the wizard's popup
// first.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& t) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  // The null pointer leaves out the close button, so the title bar gives no way to dismiss the
  // modal while a job runs.
  if (ImGui::BeginPopupModal("Setup progress", nullptr, flags)) {
    ui_log_item("Setup progress", ImGui::GetWindowPos(),
                ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + 20));
    const char* head = m->job_title[0]                                          ? m->job_title
                       : m->prepare_button_label && *m->prepare_button_label ? m->prepare_button_label
                                                                              : "Setup";
    ui_text_colored(t.accent, head);
    char buf[320];
    snprintf(buf, sizeof buf, "Please wait — %s is working. Do not close this window.", game_title(m));
    wrapped(t.text_dim, buf);
    const char* status = m->job_status[0] ? m->job_status : "Working…";
    // The colour depends on the wording alone: "WARNING" counts at the start of the text, the two
    // other phrases anywhere, and case matters in all three.
    const bool warning = strncmp(status, "WARNING", 7) == 0 || strstr(status, "Do not close") || strstr(status, "DO NOT");
    const float width = ImGui::GetContentRegionAvail().x;
    // Two text lines and one spare pixel, so 33 for a line height of 16. Both the shortening and
    // the layout below use it.
    const float area = ImGui::GetTextLineHeight() * 2 + 1;
    const ImVec2 start = ImGui::GetCursorPos();
    std::string shown = fit_two_lines(status, width, area);
    ImGui::PushTextWrapPos(0.0f);
    ui_text_colored(warning ? t.warn : t.accent, shown.c_str());
    ImGui::PopTextWrapPos();
    // Puts the bar at a fixed distance below the start of the status, so it doesn't jump when the
    // text changes between one and two lines.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + area));
    ImGui::Dummy(ImVec2(0, 8));
    // A negative progress means the share done is unknown, and the spinner value drives the bar
    // instead. Zero counts as real progress.
    const float fraction = m->job_progress >= 0 ? m->job_progress : m->job_spinner;
    ImGui::ProgressBar(fraction, ImVec2(-1, 14), "");
    ui_log_item("##setup_progress_bar", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (m->job_error[0]) wrapped(t.warn, m->job_error);
    ImGui::EndPopup();
  } else if (m->job_running) {
    // The popup first appears when BeginPopupModal is next called, so a new job shows its modal
    // one frame later.
    ImGui::OpenPopup("Setup progress");
  }
}

void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme& t) {
  const int count = launcher_model_disc_count(m);
  int located = 0;
  // Counted anew each frame. The total picks the colour of the line and decides further down
  // whether the search button is enabled.
  for (int i = 0; i < count; i++) located += launcher_model_disc_ready(m, i) ? 1 : 0;
  char buf[160];
  snprintf(buf, sizeof buf, "%d of %d located", located, count);
  ui_text_colored(located == count ? t.good : t.warn, buf);
  ImGui::SameLine();
  ui_text_colored(t.text_dim, "- all discs are required.");
  ImGui::SameLine();
  ui_text_colored(t.text_dim, "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
    ImGui::TextUnformatted(
        "These games need a .cue with its .bin tracks, a .chd compressed dump or an official re-release image "
        "(.car). A single-track .bin or .iso cannot be turned into a multitrack dump. Redump-style dumps are the "
        "usual source (a disc-dumping tool can make one from the disc itself). Always point Generate at the .cue "
        "when one exists.");
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // Room for every row plus the padding above and below, since the frame has no scrollbar: 3 rows
  // of 24 with a padding of 8 make 88.
  const float h = count * ImGui::GetFrameHeightWithSpacing() + st.WindowPadding.y * 2;
  if (ImGui::BeginChild("##setup_discs", ImVec2(0, h), ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar)) {
    for (int i = 0; i < count; i++) {
      // Each row has a button called "Browse"; the index keeps their ids apart.
      ImGui::PushID(i);
      ui_text_colored(t.text, launcher_model_disc_label(m, i));
      ImGui::SameLine(72);
      // Keeps 100 free on the right: 88 for the button and 12 between it and the name.
      const float w = ImGui::GetContentRegionAvail().x - 100;
      char el[600];
      const char* suggested = launcher_model_disc_suggested_name(m, i);
      if (launcher_model_disc_ready(m, i)) {
        ui_text_colored(t.text, elide_left(launcher_model_disc_path(m, i), w, el, sizeof el));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_model_disc_path(m, i));
      } else if (suggested && *suggested) {
        ui_text_colored(t.text_dim, elide_left(suggested, w, el, sizeof el));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", suggested);
      } else {
        ui_text_colored(t.text_dim, "(not selected)");
      }
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
      if (ImGui::Button("Browse", ImVec2(88, 0))) {
        PickRequest r;
        r.kind = PICK_OPEN_FILE;
        char title[96];
        snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", launcher_model_disc_label(m, i));
        r.title = title;
        r.patterns = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
        r.filter_label = "Disc image (.cue .bin .img .iso .car .chd)";
        r.start_path = m->game_path;
        r.in_setup_wizard = true;
        // The row index is captured by value, so the path reaches the disc whose button was
        // pressed although the loop has moved on.
        r.on_done = [m, i](const char* path) {
          if (path) launcher_model_set_disc_path(m, i, path);
        };
        ui_pick(m, std::move(r));
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  // The search needs one located disc to start from and at least one still missing: with 4 discs
  // it is enabled at 1, 2 or 3.
  const bool enabled = located >= 1 && located < count;
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button("Find other discs", ImVec2(150, 28)) && enabled) {
    int found = launcher_model_autofill_sibling_discs(m);
    // The result goes into job_status, which setup_page prints through status_lines below this
    // section.
    if (found > 0) snprintf(m->job_status, sizeof m->job_status, "Located %d more disc image(s).", found);
    else
      snprintf(m->job_status, sizeof m->job_status,
               "No sibling disc images found next to the one you picked -- browse for them.");
  }
  ImGui::EndDisabled();
  // The tip covers only the case of no disc yet. With all of them located the button is greyed out
  // without a word.
  if (located == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Pick one disc first, then this looks for the rest.");
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& t) {
  // A running job is enough to get past this check, so its progress shows even when the wizard is
  // not open.
  if (!m || !m->codegen_present || !(m->setup_wizard_open || m->job_running)) return;
  // Polled before job_running is read, so a job that ends in this call gives way to the wizard in
  // the same frame.
  launcher_model_poll_prepare_disc(m);
  if (m->job_running) {
    draw_setup_progress_modal(m, t);
    return;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const bool browser = g_picker.open && g_picker.in_setup_wizard;
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(browser ? 720.0f : 640.0f, 0));
  // The height follows the content up to 92% of the work area, 920 of 1000 for instance, so a long
  // page scrolls inside the popup and does not run off the screen.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->WorkSize.y * 0.92f));
  if (ImGui::BeginPopupModal("First-run setup", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
    ui_log_item("First-run setup", ImGui::GetWindowPos(),
                ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + 20));
    if (browser) {
      // The file browser takes the page's place inside the same popup. The page returns once the
      // picker has closed.
      draw_builtin_rom_picker_contents(m, t, false);
      ImGui::EndPopup();
      return;
    }
    bool ended = (m->toolchain_managed && m->setup_wizard_page == 0) ? toolchain_page(m, t) : setup_page(m, t);
    // The page has already ended the popup; a second EndPopup, or the Quit button, would act on
    // the wrong window.
    if (ended) return;
    if (ImGui::Button("Quit", ImVec2(100, 34))) m->action = LAUNCHER_ACTION_QUIT;
    ImGui::EndPopup();
  } else if (m->setup_wizard_open) {
    ImGui::OpenPopup("First-run setup");
  }
}

bool launcher_setup_wizard_offered(const LauncherModel* model) { return model && model->codegen_present; }

// Sets the flag and nothing else. The popup is opened by draw_setup_wizard_modal when that next
// runs, provided launcher_setup_wizard_offered holds for the model.
void launcher_open_setup_wizard(LauncherModel* model) {
  if (model) model->setup_wizard_open = true;
}
