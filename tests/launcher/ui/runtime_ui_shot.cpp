// Draws the in-game menu's ImGui renderer over a cleared window the way a
// game host would (SDL3 window with an OpenGL context, ImGui's SDL3 and
// OpenGL 3 back ends), then writes the picture with launcher_capture_png and
// the item log of the last frames.
//
// usage: runtime_ui_shot <png> <item log> [--large] [--width W --height H] [--all] [--section N]
// --all offers every standard item; --section opens that section's rows.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_script.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/recomp_runtime_ui.h"
#include "tests/launcher/imgui_item_log.h"

namespace {

// Answers 1 for every key, so no row is reported as unreadable. Keys outside the three named ones
// read 0, which is why the screenshot test finds "Windowed" on the Fullscreen row and "3" on
// Window scale.
int get_value(void*, const RecompRuntimeUiItem* item, int32_t* out) {
  const char* k = item->key;
  *out = std::strcmp(k, "display.window_scale") == 0 ? 3
         : std::strcmp(k, "audio.volume") == 0       ? 80
         : std::strcmp(k, "audio.enabled") == 0      ? 1
                                                     : 0;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: runtime_ui_shot <png> <item log> [--large] [--width W --height H] [--all] [--section N]\n");
    return 64;
  }
  const char* png = argv[1];
  bool large = false, all = false;
  int width = 1280, height = 720, section = 0;
  // Options start after the two paths. One that takes a value consumes the next argument through
  // ++i; as the last word it matches nothing and is ignored, like an unknown option.
  for (int i = 3; i < argc; i++) {
    if (std::strcmp(argv[i], "--large") == 0) large = true;
    else if (std::strcmp(argv[i], "--all") == 0) all = true;
    else if (std::strcmp(argv[i], "--section") == 0 && i + 1 < argc) section = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) width = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--height") == 0 && i + 1 < argc) height = std::atoi(argv[++i]);
  }
  // Opened before SDL starts, so a bad path ends with 65 and no window. Later failures have their
  // own codes: 2 for SDL, window or context, 3 for the capture.
  FILE* log = std::fopen(argv[2], "w");
  if (!log) return 65;
  imgui_item_log::write_to(log);

  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 2;
  }
  // SDL reads these attributes when the window and context are created, so they must come first.
  // Version 3.3 core matches the "#version 330" given to the ImGui back end.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("runtime ui", width, height, SDL_WINDOW_OPENGL);
  // A failed window leaves gl null too, so the one check below covers both steps.
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!gl) {
    std::fprintf(stderr, "window: %s\n", SDL_GetError());
    return 2;
  }
  SDL_GL_MakeCurrent(window, gl);

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Without an ini file, no window position saved by an earlier run can shift the layout.
  io.IniFilename = nullptr;
  // ImGui calls its test-engine item hooks only while this is set. GImGui is null until
  // CreateContext has run.
  GImGui->TestEngineHookItems = true;
  const LauncherTheme theme = launcher_theme_by_name("snes");
  const char* font = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
  if (!io.Fonts->AddFontFromFileTTF(font, theme.font_size)) io.Fonts->AddFontDefault();
  ImGui_ImplSDL3_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 330");

  RecompRuntimeUiStandardDesc sd{};
  sd.desc.get_value = get_value;
  sd.desc.theme = "snes";
  sd.desc.flags = large ? RECOMP_RUNTIME_UI_FLAG_LARGE_SCREEN : 0;
  sd.capabilities = RECOMP_RUNTIME_UI_CAP_FULLSCREEN | RECOMP_RUNTIME_UI_CAP_WINDOW_SCALE |
                    RECOMP_RUNTIME_UI_CAP_VIEW_MODE | RECOMP_RUNTIME_UI_CAP_INTEGER_SCALE |
                    RECOMP_RUNTIME_UI_CAP_LINEAR_FILTER | RECOMP_RUNTIME_UI_CAP_AUDIO_ENABLED |
                    RECOMP_RUNTIME_UI_CAP_VOLUME | RECOMP_RUNTIME_UI_CAP_RESUME | RECOMP_RUNTIME_UI_CAP_SAVE_STATE |
                    RECOMP_RUNTIME_UI_CAP_QUIT;
  // Sets bits 0 to 21, replacing the selection above.
  if (all) sd.capabilities = (1ull << 22) - 1;
  sd.view_modes = RECOMP_RUNTIME_UI_VIEW_FIXED;
  RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&sd);
  recomp_runtime_ui_open(ui);
  recomp_runtime_ui_enter_section(ui, (uint64_t)section);  // that section's rows, with the first one selected

  int status = 0;
  // Several frames let ImGui settle sizes it derives from the previous frame; only the last is
  // captured.
  const int frames = 8;
  for (int f = 0; f < frames; f++) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    recomp_runtime_ui_render_imgui(ui);
    ImGui::Render();
    int fw = 0, fh = 0;
    SDL_GetWindowSizeInPixels(window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    // The game's picture stands as a plain colour, so the dimming shows.
    glClearColor(0.20f, 0.45f, 0.35f, 1.0f);
    // The screenshot test computes its corner pixel from this colour: red 0.20 is 51, and a
    // 150/255 black backdrop leaves 105/255 of that, 21.
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Captured before the swap, after which the back buffer's contents are undefined. A failure
    // only sets the status, so the cleanup still runs.
    if (f == frames - 1 && !launcher_capture_png(png, fw, fh)) status = 3;
    SDL_GL_SwapWindow(window);
  }
  imgui_item_log::end_frame();
  std::fclose(log);

  recomp_runtime_ui_destroy(ui);
  // The back ends go before the ImGui context they are attached to, and the OpenGL one needs the
  // GL context alive to delete its objects.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DestroyContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
