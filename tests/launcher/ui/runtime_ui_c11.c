/* The in-game menu's header compiled as strict C11, the way generated game
   code includes it: a standard menu with an audio volume answered by C
   callbacks, opened and stepped through the input codes. */
#include <string.h>

#include "launcher/ui/recomp_runtime_ui.h"
#include "tests/launcher/ui/runtime_ui_c11.h"

typedef struct Game {
  int volume;
  RuntimeUiC11Result* out;
} Game;

static int get_value(void* user, const RecompRuntimeUiItem* item, int32_t* v) {
  Game* g = (Game*)user;
  if (strcmp(item->key, "audio.volume") != 0) return 0;
  *v = g->volume;
  return 1;
}

static int set_value(void* user, const RecompRuntimeUiItem* item, int32_t v) {
  Game* g = (Game*)user;
  if (strcmp(item->key, "audio.volume") != 0) return 0;
  g->volume = v;
  return 1;
}

static int changed(void* user) {
  ((Game*)user)->out->changed_calls++;
  return 0;
}

static void open_changed(void* user, int open) {
  (void)open;
  ((Game*)user)->out->open_calls++;
}

void runtime_ui_c11_run(RuntimeUiC11Result* out) {
  Game game = {50, out};
  RecompRuntimeUiStandardDesc sd;
  RecompRuntimeUi* ui;
  memset(out, 0, sizeof *out);
  memset(&sd, 0, sizeof sd);
  sd.desc.user = &game;
  sd.desc.get_value = get_value;
  sd.desc.set_value = set_value;
  sd.desc.changed = changed;
  sd.desc.open_changed = open_changed;
  sd.desc.theme = "snes";
  sd.capabilities = RECOMP_RUNTIME_UI_CAP_VOLUME | RECOMP_RUNTIME_UI_CAP_RESUME;
  ui = recomp_runtime_ui_create_standard(&sd);
  if (!ui) return;
  out->created = 1;
  out->sections = (int)ui->section_count;
  out->first_taken = recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0);
  recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0);
  out->volume_after_right = game.volume;
  recomp_runtime_ui_destroy(ui);
}
