// The runtime text-translation plug-in: finds the translation table (the
// localization package's own "vantaris.toml", else translations/vantaris.toml
// beside the executable), loads it for the language the player chose and
// keeps the game's text translated after every frame. A missing table or a
// failing engine leaves translation off and the game runs untranslated.
#include <stdio.h>
#include <string.h>

#include "game/exe_paths.h"
#include "game/kesh/kesh_plugins.h"
#include "mods/mod_resources.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "mods/plugin_registry.h"
#include "mods/text_xlate.h"
#include "platform/platform.h"

namespace {

constexpr const char* kPackage = "kesh.localization";
constexpr const char* kFeature = "localization";
constexpr int kRootCapacity = 900;
constexpr int kLanguageCapacity = 32;  // at most 31 characters

// The package's own table when its folder is known and the file can be read.
bool package_table(char* path, size_t capacity) {
  char root[kRootCapacity];
  if (!snes_mod_runtime_package_root_c(kPackage, nullptr, root, kRootCapacity) || !root[0]) return false;
  const int n = snprintf(path, capacity, "%s/vantaris.toml", root);
  if (n < 0 || (size_t)n >= capacity) return false;
  if (plat_file_size(path) < 0) return false;  // a regular file, not a folder of that name
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

}  // namespace

extern "C" {

void kesh_translation_activate(void) {
  if (!snes_mod_runtime_feature_enabled_c(kPackage, kFeature)) return;
  char language[kLanguageCapacity];
  if (!snes_mod_runtime_feature_option_value_c(kPackage, kFeature, "language", language, sizeof language) ||
      !language[0])
    snprintf(language, sizeof language, "%s", "en");
  if (strcmp(language, "off") == 0) return;

  char path[1024];
  if (package_table(path, sizeof path)) {
    fprintf(stderr, "translation: table from the package: %s\n", path);
  } else if (corvane_exe_dir_path("translations/vantaris.toml", path, sizeof path)) {
    fprintf(stderr, "translation: no table inside the package; falling back to %s\n", path);
  } else {
    fprintf(stderr, "translation: cannot resolve table path\n");
    return;
  }
  if (!snes_text_xlate_init_c(path, language)) {
    fprintf(stderr, "translation: %s\n", snes_text_xlate_last_error_c());
    return;
  }
  snes_mod_register_frame_callback(kesh_translation_frame);
  // The ROM patches go in before the first frame runs.
  snes_text_xlate_on_frame_c();
}

void kesh_translation_reset(void) { snes_text_xlate_shutdown_c(); }

void kesh_translation_frame(void) { snes_text_xlate_on_frame_c(); }

}  // extern "C"
