// The renderer list for the launcher and the choice of [Video] Renderer (see
// host_output.h).
#include <SDL3/SDL.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "game/config_scanner.h"
#include "game/host_output.h"

extern "C" {
// Lists SDL's render drivers behind a leading "auto" entry and turns the configured renderer name
// into an index in that list. The arrays share one index, and a nonzero count marks the list as
// built, so later calls reuse it. The choice builds the list itself when needed; its 0 means Auto,
// whether the setting is absent or unusable.
int g_renderer_count = 0;
char g_renderer_id[kGameRendererMax][kGameRendererNameLength];
char g_renderer_label[kGameRendererMax][kGameRendererNameLength];
const char* g_renderer_label_ptr[kGameRendererMax];
}

namespace {

struct Label {
  const char* id;
  const char* label;
};
constexpr Label kLabels[] = {
    {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
    {"opengl", "OpenGL"},       {"vulkan", "Vulkan"},          {"metal", "Metal"},
    {"gpu", "SDL3_GPU"},        {"software", "Software"},
};
// SDL's OpenGL ES 2 renderer exists on desktops but is not offered by this game.
constexpr const char* kHidden = "opengles2";

// The caller must ensure a free slot, as the count is not checked here.
void add(const char* id, const char* label) {
  snprintf(g_renderer_id[g_renderer_count], kGameRendererNameLength, "%s", id);
  snprintf(g_renderer_label[g_renderer_count], kGameRendererNameLength, "%s", label);
  g_renderer_count++;
}

}  // namespace

extern "C" {

void game_renderer_enumerate(void) {
  if (g_renderer_count > 0) return;
  add("auto", "Auto");
  const int n = SDL_GetNumRenderDrivers();
  for (int i = 0; i < n && g_renderer_count < kGameRendererMax; i++) {
    const char* name = SDL_GetRenderDriver(i);
    // Skipped drivers take no slot, so indexes differ from SDL's: with opengl, opengles2 and
    // software, opengl is 0 in SDL but 1 here.
    if (!name || !name[0] || strcmp(name, kHidden) == 0) continue;
    // A driver missing from kLabels is shown under its SDL name.
    const char* label = name;
    for (const Label& l : kLabels)
      if (strcmp(l.id, name) == 0) label = l.label;
    add(name, label);
  }
  for (int i = 0; i < kGameRendererMax; i++) g_renderer_label_ptr[i] = i < g_renderer_count ? g_renderer_label[i] : nullptr;
}

int game_renderer_choice(void) {
  game_renderer_enumerate();
  char value[64];
  if (!game_config_str("[Video]", "Renderer", value, sizeof value)) return 0;
  const char* name = value;
  if (isdigit((unsigned char)value[0])) {
    name = GameRendererLegacyName(value);
    fprintf(stderr, "[video] [Video] Renderer=%s is the old numeric form; reading it as '%s'\n", value, name);
  }
  // The match is exact and case-sensitive: "OpenGL" does not find "opengl" and ends as Auto.
  for (int i = 0; i < g_renderer_count; i++)
    if (strcmp(g_renderer_id[i], name) == 0) return i;
  if (strcmp(name, kHidden) == 0)
    fprintf(stderr, "[video] [Video] Renderer='%s' exists but is not offered by this game; using Auto\n", name);
  else
    fprintf(stderr, "[video] [Video] Renderer='%s' is not available in this SDL build; using Auto\n", name);
  return 0;
}

void game_renderer_reset_for_tests(void) {
  // A zero count makes the next enumeration rebuild the list.
  g_renderer_count = 0;
  for (const char*& p : g_renderer_label_ptr) p = nullptr;
}

}  // extern "C"
