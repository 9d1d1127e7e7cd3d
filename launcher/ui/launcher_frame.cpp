// launcher_backend_run: the launcher's user-interface loop on the platform's
// window, from setting up Dear ImGui to handing the model's action back.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_zor_binds.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_script.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_mod_prep.h"
#include "launcher/ui/launcher_netplay_internal.h"
#include "launcher/ui/launcher_pick.h"

// Runs the launcher's interface from start to finish and returns the action the model ends with.
// launcher_backend_run sets up Dear ImGui and the textures, then loops: collect a finished
// preparation job, feed events, draw the screens or the waiting window, start a pending job,
// present. The model and the LauncherModPreparation carry the state between these steps. While a
// job is busy the normal screens are not drawn, the pads are not polled and a close request is put
// off. The loop ends only when no job is busy, and then the interface is torn down.
const LauncherTheme* g_th = nullptr;
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak, g_verdict_ok,
    g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
// Only the first g_pad_count entries are current. They are still read after the input shutdown, to
// prepare the binds for the launch.
LauncherPadInfo g_pads[LAUNCHER_MAX_PADS];
int g_pad_count = 0;
// Points at a local of launcher_backend_run, so it is set only during a run; press_play tests it
// before use.
LauncherModPreparation* s_launch_commit = nullptr;

namespace {

// Set by the first pad or joystick button of a run that no capture or job takes. Until then
// gamepad navigation stays off.
bool s_pad_nav_armed = false;

// Teardown frees what is listed here, so a new texture global needs an entry and a new count in
// the assertion.
LauncherTexture* const kTextures[] = {&g_boxart,     &g_pad,       &g_pad_analog,   &g_pad_digital, &g_brand,
                                      &g_wordmark,   &g_cart[0],   &g_cart[1],      &g_cart[2],     &g_cart[3],
                                      &g_cart[4],    &g_tpak,      &g_verdict_ok,   &g_verdict_warn,
                                      &g_verdict_bad, &g_verdict_none, &g_memcard};
static_assert(sizeof(kTextures) / sizeof(kTextures[0]) == 17, "seventeen texture records");

std::string slashes(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void load(LauncherTexture* t, const std::string& rel) { launcher_texture_load(t, asset(rel.c_str()).c_str()); }

// A 32-bit TGA carries its own alpha; any other picture (24-bit, short or
// missing file) gets its background keyed out from the top-left pixel.
void load_pad_picture(LauncherTexture* t, const std::string& rel) {
  std::string path = asset(rel.c_str());
  unsigned char header[18] = {};
  size_t got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
  }
  if (got == sizeof header && header[16] == 32) launcher_texture_load(t, path.c_str());
  else launcher_texture_load_colorkey(t, path.c_str(), 24);
}

// Pictures the profile does not name, and the cartridge set when there are no pak ports, are not
// loaded and stay blank records.
void load_images(const LauncherModel* m) {
  const LauncherSystemProfile* prof = m->profile;
  std::string img = "assets/img/";
  load(&g_boxart, !lm::empty(m->boxart_path) ? std::string(m->boxart_path) : img + "boxart.tga");
  load_pad_picture(&g_pad, img + lm::or_default(prof ? prof->pad_image : nullptr, "pad.tga"));
  if (prof && !lm::empty(prof->pad_analog_image)) load_pad_picture(&g_pad_analog, img + prof->pad_analog_image);
  if (prof && !lm::empty(prof->pad_digital_image)) load_pad_picture(&g_pad_digital, img + prof->pad_digital_image);
  const char* brand = prof ? prof->brand_image : nullptr;
  // Null and empty differ: null takes the default mark, an empty name means no brand picture.
  if (!brand) brand = "brand_mark.tga";
  if (*brand) load(&g_brand, img + brand);
  if (prof && !lm::empty(prof->wordmark_image)) load(&g_wordmark, img + prof->wordmark_image);
  if (launcher_model_pak_ports(m) > 0) {
    const char* carts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga"};
    for (int i = 0; i < 5; i++) load(&g_cart[i], img + carts[i]);
    load(&g_tpak, img + "tpak_empty.tga");
  }
  load(&g_verdict_ok, img + "verdict_ok.tga");
  load(&g_verdict_warn, img + "verdict_warn.tga");
  load(&g_verdict_bad, img + "verdict_bad.tga");
  load(&g_verdict_none, img + "verdict_none.tga");
  load(&g_memcard, img + "memcard.tga");
}

// busy stays true after the work is done, until the loop has joined the thread; done is the
// separate signal that it can.
bool job_running(const LauncherModPreparation& prep) { return prep.job.busy; }

// Turns window coordinates into the logical ones the screens use: at a factor of 1.25 an x of 500
// becomes 400. Relative motion is divided as well, so it stays in step with the position.
void scale_event(SDL_Event& e, float s) {
  if (s == 1.0f) return;
  switch (e.type) {
    case SDL_EVENT_MOUSE_MOTION:
      e.motion.x /= s;
      e.motion.y /= s;
      e.motion.xrel /= s;
      e.motion.yrel /= s;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      e.button.x /= s;
      e.button.y /= s;
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      e.wheel.mouse_x /= s;
      e.wheel.mouse_y /= s;
      break;
    default:
      break;
  }
}

// Sends each event to one receiver. During a job a close is only noted, since the loop may not end
// before the job does, and ImGui keeps getting events. During a capture the event goes to the
// capture alone, so the key being bound does not also press a button on the screen.
void handle_event(SDL_Event& e, LauncherPlatform* p, LauncherModel* m, LauncherModPreparation& prep) {
  scale_event(e, p->window_to_logical);
  bool close = e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED;
  if (job_running(prep)) {
    if (close) prep.close_when_done = true;
    ImGui_ImplSDL3_ProcessEvent(&e);
    return;
  }
  if (close) p->quit = true;
  if (launcher_capture_running(m)) {
    launcher_capture_route_event(m, &e);
    return;
  }
  if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN) s_pad_nav_armed = true;
  ImGui_ImplSDL3_ProcessEvent(&e);
}

void draw_preparation_window(const LauncherModPreparation& prep) {
  ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme_v4(g_th->bg));
  ImGui::Begin("Preparing game##launch_commit", nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ui_text(launcher_i18n_text("Preparing your game..."));
  // A negative fraction makes ImGui draw a moving bar with no end value, driven by the time.
  ImGui::ProgressBar(-1.0f * (float)ImGui::GetTime(), ImVec2(-1, 12), "");
  ImGui::PushTextWrapPos(0.0f);
  ui_text(launcher_i18n_text(prep.close_when_done ? "Closing when preparation finishes."
                                                  : "Checking and preparing your selected content. Please wait."));
  ImGui::PopTextWrapPos();
  ImGui::End();
  ImGui::PopStyleColor();
}

// Whether the video driver reports its window coordinates in pixels, so that
// the mouse has to be mapped by hand on a scaled display.
bool pixel_coordinate_driver() {
  const char* d = SDL_GetCurrentVideoDriver();
  if (!d) return false;
  for (const char* prefix : {"windows", "cocoa", "x11", "DIVE", "VMAN"})
    if (std::strncmp(d, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// A failed commit only leaves its text in mod_error; the caller resumes the game either way.
void commit_for_resume(LauncherModel* m) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!mp || !mp->commit) return;
  const char* rom = launcher_model_effective_rom_path(m);
  if (mp->commit(mp->ctx, rom ? rom : "")) return;
  const char* e = mp->error ? mp->error(mp->ctx) : nullptr;
  lm::copy(m->mod_error, lm::or_default(e, "The mod operation failed."));
}

}  // namespace

const char* launcher_backend_name(void) { return "Dear ImGui"; }

// Turns backslashes into slashes, then returns an absolute path as it is and puts the program's
// base folder before any other. An empty name gives the base folder itself, which the moderation
// loader is passed.
std::string asset(const char* relative) {
  std::string rel = slashes(relative);
  // Absolute means a leading slash or a drive such as C:/; a drive letter without the slash counts
  // as relative.
  bool absolute = (!rel.empty() && rel[0] == '/') ||
                  (rel.size() > 2 && ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')) &&
                   rel[1] == ':' && rel[2] == '/');
  if (absolute) return rel;
  std::string base = slashes(SDL_GetBasePath());
  if (!base.empty() && !rel.empty() && base.back() != '/') base += '/';
  return base + rel;
}

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  LauncherModPreparation prep;
  s_launch_commit = &prep;
  launcher_boot_timing_mark("lark:backend_run:begin");
  // What the netplay screens keep lasts one launcher run: a run after a match
  // reads the network settings file again into its new model.
  np_screens_reset_run();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // A null name keeps ImGui from reading or writing a settings file of its own.
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  const char* nav = SDL_getenv("DUV_NAV_ALWAYS");
  if (nav && nav[0] == '1') io.ConfigNavCursorVisibleAlways = true;
  // Report every item to the item hooks (no-ops unless a test harness links its own).
  GImGui->TestEngineHookItems = true;
  g_th = theme;
  ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("lark:imgui_gl_ready");

  load_images(m);
  if (!recomp_emoji_flags_load(asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[lark] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_boot_timing_mark("lark:textures_loaded");
  LauncherFontPaths fonts{asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
                          asset("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                          asset("assets/fonts/OpenMoji-black-glyf.ttf")};
  launcher_debug_init();
  recomp_moderation_load(asset("").c_str());
  const char* smoke_text = SDL_getenv("DUV_SMOKE_FRAMES");
  // Number of frames to draw before quitting by itself; unset or 0 means no limit.
  int smoke = smoke_text ? SDL_atoi(smoke_text) : 0;
  int frames = 0;
  // Zero until the fonts are first built, which is how the loop knows the first build.
  float built_scale = 0;
  bool first = true;

  for (;;) {
    bool running = job_running(prep);
    // With no action the loop ends on quit, with an action it ends at once, and in both cases only
    // when no job is busy, because the job uses prep on this stack frame.
    if (m->action == 0 ? (p->quit && !running) : !running) break;
    // The acquire load comes before the result is read, and the thread is joined before busy is
    // cleared, so ok and error_text are final here.
    if (running && prep.job.done.load(std::memory_order_acquire)) {
      if (prep.job.thread.joinable()) prep.job.thread.join();
      prep.job.busy = false;
      running = false;
      // A close asked for during the job outranks its result: even a success then does not start
      // the game.
      if (prep.close_when_done || p->quit) {
        p->quit = true;
      } else if (prep.job.ok) {
        m->mod_error[0] = 0;
        // A job started in the background only prepares; just one started for a launch goes on to
        // play.
        if (prep.launch_after_commit) m->action = LAUNCHER_ACTION_PLAY;
      } else {
        lm::copy(m->mod_error, prep.job.error_text);
        launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
      }
      if (p->quit || m->action) break;
    }
    if (smoke > 0 && frames >= smoke) {
      // A busy job delays the automatic quit too, and frames go on being drawn until it ends.
      if (running) {
        prep.close_when_done = true;
      } else {
        p->quit = true;
        break;
      }
    }
    frames++;

    SDL_Event e;
    // Waits up to 16 ms for an event, so an idle launcher does not spin, then empties the queue
    // before drawing.
    if (SDL_WaitEventTimeout(&e, 16)) {
      handle_event(e, p, m, prep);
      while (SDL_PollEvent(&e)) handle_event(e, p, m, prep);
    }
    launcher_platform_refresh_metrics(p);
    // Rebuilt between frames, so no draw list being filled still refers to the old glyphs.
    if (p->display_scale != built_scale || g_emoji_atlas_dirty) {
      bool first_build = built_scale == 0;
      apply_scale(*theme, fonts, p->display_scale);
      built_scale = p->display_scale;
      if (first_build) launcher_boot_timing_mark("lark:fonts_built");
    }
    running = job_running(prep);
    if (!running) {
      g_pad_count = launcher_input_poll(g_pads, LAUNCHER_MAX_PADS, m->gyro_offered);
      launcher_binds_sync_zor_pad_sources(m, g_pads, g_pad_count);
      launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
      launcher_capture_frame_checks(m);
    }

    ImGui_ImplOpenGL3_NewFrame();
    // Off during a capture or automap, so a button pressed to be bound does not move the focus.
    // The flag has to be set before NewFrame, which reads it.
    bool pad_nav = !running && !launcher_capture_running(m) && !launcher_controls_automap_running() && s_pad_nav_armed;
    if (pad_nav) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL3_NewFrame();
    // Comes after the SDL backend's NewFrame, which writes its own display size, and before
    // ImGui's, which uses it.
    if (p->window_to_logical != 1.0f && p->logical_width > 0 && p->logical_height > 0) {
      bool minimised = (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) != 0;
      io.DisplaySize = minimised ? ImVec2(0, 0) : ImVec2((float)p->logical_width, (float)p->logical_height);
      io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
      if (pixel_coordinate_driver() && SDL_GetKeyboardFocus() == p->window) {
        float gx = 0, gy = 0;
        int wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(p->window, &wx, &wy);
        // With the pointer at 900, the window at 300 and a factor of 1.5 the logical x is 400.
        // Queued after the backend's own position, so this one holds.
        io.AddMousePosEvent((gx - (float)wx) / p->window_to_logical, (gy - (float)wy) / p->window_to_logical);
      }
    }
    ImGui::NewFrame();
    if (running) draw_preparation_window(prep);
    else draw_ui(m, *theme, p->logical_width);
    if (!running) draw_save_failure(m, *theme);
    ImGui::Render();

    // What the screens changed is written once no widget is being edited (a
    // slider being dragged would write every frame).
    if (!running && !ImGui::IsAnyItemActive()) launcher_model_autosave(m, SDL_GetTicks());

    // Prepares the content ahead of PLAY, only while nothing else is going on: no action, setup
    // job, netplay or sign-in screen, held widget or popup.
    if (!running && m->action == 0 && !p->quit && m->has_game && !m->job_running &&
        m->view != LAUNCHER_VIEW_LOBBY_BROWSER && m->view != LAUNCHER_VIEW_LOBBY_ROOM &&
        m->view != LAUNCHER_VIEW_NETPLAY_MODE && m->view != LAUNCHER_VIEW_SIGN_IN && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
      int r = prep.prepare_if_changed(m->mod_provider, m->resume_mode, launcher_model_effective_rom_path(m));
      if (r == MOD_PREP_DONE) {
        m->mod_error[0] = 0;
      } else if (r == MOD_PREP_FAILED) {
        lm::copy(m->mod_error, prep.prep_error_text[0] ? prep.prep_error_text : prep.job.error_text);
        launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
      }
    }
    // A pending job starts after the frame is built, so the screens and the waiting window never
    // mix in one frame. A quit set meanwhile becomes a close for when the job ends.
    if (prep.job.start_pending) {
      if (p->quit) prep.close_when_done = true;
      prep.job.start();
    }

    glViewport(0, 0, p->pixel_width, p->pixel_height);
    glClearColor(theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    if (!job_running(prep)) launcher_debug_step(p, m);
    else if (launcher_debug_step_pending(p)) prep.close_when_done = true;

    launcher_platform_present(p);
    if (first) {
      first = false;
      launcher_boot_timing_mark("lark:first_swap");
    }
  }

  launcher_boot_timing_mark("lark:action_requested");
  // A browser still open belongs to this run's model, which ends with it.
  builtin_picker_discard();
  launcher_input_shutdown();
  launcher_boot_timing_mark("lark:input_closed");
  // Freed while the GL context is still there. The records are blanked because some are loaded
  // only for certain systems, and a later run must not find an old one.
  for (LauncherTexture* t : kTextures) {
    launcher_texture_free(t);
    *t = LauncherTexture{};
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  // The font belonged to the context just destroyed.
  g_emoji_font = nullptr;
  launcher_boot_timing_mark("lark:backend_closed");

  // Closing the window in resume mode means going back to the game, not quitting it. An action
  // already chosen is left alone.
  if (p->quit && m->action == 0) {
    if (!m->resume_mode) {
      m->action = LAUNCHER_ACTION_QUIT;
    } else {
      commit_for_resume(m);
      m->action = LAUNCHER_ACTION_PLAY;
    }
  }
  if (m->action == LAUNCHER_ACTION_PLAY || m->action == LAUNCHER_ACTION_RELAUNCH)
    launcher_binds_prepare_zor_launch(m, g_pads, g_pad_count);
  // prep ends with this function and the theme belongs to the caller, so neither pointer may
  // outlast the run.
  s_launch_commit = nullptr;
  g_th = nullptr;
  return m->action;
}
