// Stand-in for the setup wizard and the launcher dialogs until they are built:
// of the dialogs only the built-in file browser's modal host is drawn; the
// wizard counts as offered in a build with code generation, and opening it
// only raises the model's flag.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_pick.h"
#include "launcher/ui/launcher_setup_ui.h"

void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme&) {}
void draw_launcher_dialogs(LauncherModel* model, const LauncherTheme& theme) { draw_builtin_picker_host(model, theme); }
bool launcher_setup_wizard_offered(const LauncherModel* model) { return model && model->codegen_present; }
void launcher_open_setup_wizard(LauncherModel* model) {
  if (model) model->setup_wizard_open = true;
}
