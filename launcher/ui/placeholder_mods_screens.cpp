// Stand-in for the mods screens and the background commit job until they are
// built: the Mods view shows its error line, and PLAY commits synchronously
// through the provider's commit slot (nothing is prepared in the background).
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_mod_prep.h"

void LauncherModCommitJob::start() { start_pending = false; }

LauncherModCommitJob::~LauncherModCommitJob() {
  if (thread.joinable()) thread.join();
}

int LauncherModPreparation::launch(const RecompLauncherCModProvider* provider, bool, const char* rom_path) {
  if (!provider || !provider->commit) return MOD_PREP_DONE;
  if (provider->commit(provider->ctx, rom_path ? rom_path : "")) return MOD_PREP_DONE;
  const char* e = provider->error ? provider->error(provider->ctx) : nullptr;
  lm::copy(prep_error_text, lm::or_default(e, "The mod operation failed."));
  return MOD_PREP_FAILED;
}

int LauncherModPreparation::prepare_if_changed(const RecompLauncherCModProvider*, bool, const char*) {
  return MOD_PREP_NOTHING;
}

void draw_mods_view(LauncherModel* model, const LauncherTheme&) {
  if (model && model->mod_error[0]) ImGui::TextWrapped("%s", model->mod_error);
}
