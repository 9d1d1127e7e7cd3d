// The launcher's own confirmation dialogs and the modal host of the built-in
// file browser. Each dialog lives while its model flag is set; its buttons
// call the model operations that clear it.
#include <imgui.h>
#include <string.h>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_pick.h"
#include "launcher/ui/launcher_setup_ui.h"

namespace {

// Turns flags in LauncherModel into modal popups, drawn afresh on each call to
// draw_launcher_dialogs. That function passes a flag, its texts and its model callbacks to one of
// three layout helpers. The BIOS and optimisation popups go through begin_dialog: a button only
// calls the model, and the popup closes on the next call, once begin_dialog sees the flag cleared.
// The two-button prompts close themselves in the click instead. The popup's name serves as both
// its title and its ImGui identity, so the names must stay distinct.
void center_next() {
  // Has to run before the popup's Begin call, because ImGui applies it to the next window. The 0.5
  // pivot puts the window's middle, not its corner, on the viewport centre, and the Appearing
  // condition leaves the popup where the user drags it afterwards.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// Opens the popup while its flag is set and begins it; a popup whose flag was
// cleared closes itself.
bool begin_dialog(const char* name, bool flag, bool self_closing) {
  // The IsPopupOpen test limits this to one open request per showing instead of one per frame.
  if (flag && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  center_next();
  // ImGui wants EndPopup only after a Begin that returned true, so a false result here means the
  // caller must return without ending anything.
  if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  // Begin has already succeeded at this point, so the popup is ended here before false is
  // returned. For example, Cancel clears the flag in one frame, that frame is still drawn to its
  // end, and the next one closes the popup here.
  if (self_closing && !flag) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  // The logged rectangle is the popup's top strip: its full width and 20 units high.
  ui_log_item(name, ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + 20));
  return true;
}

// The wrap value is an x position inside the window, not a width. A null colour selects the
// default text colour.
void wrapped_at(float wrap, const LauncherColor* color, const char* text) {
  ImGui::PushTextWrapPos(wrap);
  if (color) ui_text_colored(*color, text);
  else ui_text(text);
  ImGui::PopTextWrapPos();
}

// Either one is enough to generate. bios_dialog also uses the answer to choose which reason its
// tooltip gives.
bool generate_hook(const LauncherModel* m) { return m->prepare_generate || m->prepare_disc; }

// "Switch BIOS?" and "BIOS not ready to Play" share their layout.
struct BiosDialog {
  const char* name;
  bool flag;
  float wrap;
  const char* fallback;
  const char* selected_label;  // "Selected:" / "Current selection:"
  const char* selected_none;
  // Null or empty makes the dialog show selected_none instead of a label and path.
  const char* path;
  // Nothing in bios_dialog closes the popup, so each of these three callbacks has to lead to the
  // flag being cleared, or the dialog stays up.
  void (*accept)(LauncherModel*);
  void (*use_openbios)(LauncherModel*);
  void (*cancel)(LauncherModel*);
};

void bios_dialog(LauncherModel* m, const LauncherTheme& t, const BiosDialog& d) {
  if (!begin_dialog(d.name, d.flag, true)) return;
  // Read once, so that the note, the button's caption and its enabled state agree within a frame.
  const bool prep = launcher_model_bios_prepare_available(m);
  ImGui::PushTextWrapPos(d.wrap);
  ui_text(prep ? launcher_model_bios_prepare_note(m) : d.fallback);
  ImGui::Dummy(ImVec2(0, 8));
  if (d.path && *d.path) {
    ui_text_colored(t.text_dim, d.selected_label);
    ui_text(d.path);
  } else {
    ui_text_colored(t.text_dim, d.selected_none);
  }
  if (m->bios_message[0]) {
    ImGui::Dummy(ImVec2(0, 6));
    ui_text_colored(t.warn, m->bios_message);
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 12));
  const bool hook = generate_hook(m);
  // A prepare step is sufficient alone; otherwise a game, a non-empty disc path and a generate
  // hook are all needed. With a hook but an empty game_path, the button is grey and the tooltip
  // asks for a disc image.
  const bool enabled = prep || (m->has_game && m->game_path[0] && hook);
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button(prep ? launcher_model_bios_prepare_button(m) : "Generate & rebuild…", ImVec2(200, 32)) && enabled)
    d.accept(m);
  ImGui::EndDisabled();
  // ImGui reports a disabled item as not hovered unless this flag is given. The test refers to the
  // last item, so it must stay ahead of the next button.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", hook ? "Select a disc image first"
                                 : "Generate is unavailable (project/SDK not found).\nLaunch from Quell Launcher, or "
                                   "run the game from its source tree (src/current).");
  ImGui::SameLine();
  if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) d.use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) d.cancel(m);
  ImGui::EndPopup();
}

// Joins two model operations into the single callback that BiosDialog takes. The cancel comes
// first; in the other order it would act on the state the request had just left.
void switch_to_openbios(LauncherModel* m) {
  launcher_model_bios_confirm_cancel(m);
  launcher_model_request_bios_path(m, "");
}

// Three paragraphs share one wrap position: body in the default colour, warn in the warning
// colour, note dimmed. As in bios_dialog, accept and cancel must get the flag cleared for the
// popup to go away.
void optimisation_dialog(LauncherModel* m, const LauncherTheme& t, const char* name, bool flag, const char* body,
                         const char* warn, const char* note, const char* accept_label, float accept_w,
                         void (*accept)(LauncherModel*), void (*cancel)(LauncherModel*)) {
  if (!begin_dialog(name, flag, true)) return;
  wrapped_at(460, nullptr, body);
  ImGui::Dummy(ImVec2(0, 8));
  wrapped_at(460, &t.warn, warn);
  ImGui::Dummy(ImVec2(0, 6));
  wrapped_at(460, &t.text_dim, note);
  ImGui::Dummy(ImVec2(0, 12));
  if (ImGui::Button(accept_label, ImVec2(accept_w, 32))) accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) cancel(m);
  ImGui::EndPopup();
}

// Here the flag only opens the popup and the buttons close it. Each callback must still clear the
// flag, or the next frame would open the popup again.
void two_button_prompt(LauncherModel* m, const char* name, bool flag, const char* text, const char* cancel_label,
                       float cancel_w, void (*cancel)(LauncherModel*), const char* ok_label, float ok_w,
                       void (*ok)(LauncherModel*)) {
  if (flag && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  center_next();
  if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ui_log_item(name, ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + 20));
  // The wrap follows the font, so lines hold a similar amount of text at different sizes: a
  // 16-unit font wraps at 448.
  wrapped_at(ImGui::GetFontSize() * 28, nullptr, text);
  ImGui::Spacing();
  if (ImGui::Button(cancel_label, ImVec2(cancel_w, 0))) {
    cancel(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(ok_label, ImVec2(ok_w, 0))) {
    ok(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void draw_launcher_dialogs(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  bios_dialog(m, t,
              BiosDialog{"Switch BIOS?", m->bios_confirm_open, 420,
                         "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit "
                         "its BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS "
                         "switches never need this — use Use OpenBIOS instead.",
                         "Selected:", "Selected: OpenBIOS", m->bios_proposed_path, launcher_model_bios_confirm_accept,
                         switch_to_openbios, launcher_model_bios_confirm_cancel});
  // Shows the BIOS path already stored in the settings, whereas the dialog above shows the
  // proposed one.
  bios_dialog(m, t,
              BiosDialog{"BIOS not ready to Play", m->bios_play_prompt_open, 440,
                         "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                         "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                         "current selection.",
                         "Current selection:", "Current selection: OpenBIOS", m->settings.bios_path,
                         launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                         launcher_model_bios_play_cancel});
  optimisation_dialog(
      m, t, "Optimize FMV Playback?", m->pgo_confirm_open,
      "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open — do not "
      "close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; the "
      "setup wizard is not run.",
      "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary relaunches.",
      "Each peer may run this independently for rollback netplay. Digests must still match.", "Start training", 160,
      launcher_model_pgo_confirm_accept, launcher_model_pgo_confirm_cancel);
  optimisation_dialog(
      m, t, "Apply FMV Timing Opt?", m->fmv_timing_confirm_open,
      "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does "
      "not disable load-delay and does not run PGO training.",
      "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
      "Both peers need the same load_charge_batch setting for matching rollback digests.", "Generate & rebuild", 180,
      launcher_model_fmv_timing_confirm_accept, launcher_model_fmv_timing_confirm_cancel);
  draw_builtin_picker_host(m, t);
  two_button_prompt(m, "Skip the launcher on boot?", m->skip_prompt_open,
                    "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
                    "\"SkipLauncher = 0\" in config.ini to bring it back.",
                    "Cancel", 120, launcher_model_skip_cancel, "Skip on Boot", 140, launcher_model_skip_confirm);
  two_button_prompt(m, "Restore default settings?", m->restore_defaults_prompt,
                    "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
                    "states are not changed.",
                    "Cancel", 120, launcher_model_cancel_restore_defaults, "Restore Defaults", 150,
                    launcher_model_restore_defaults);
}
