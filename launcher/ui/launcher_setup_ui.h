// The setup wizard and the launcher's own dialogs, drawn after the footer.
#pragma once
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_launcher_dialogs(LauncherModel* model, const LauncherTheme& theme);
// This build offers the setup wizard (a click on the disabled PLAY opens it).
bool launcher_setup_wizard_offered(const LauncherModel* model);
void launcher_open_setup_wizard(LauncherModel* model);
// The "Setup progress" modal, the disc-slot frame and the wizard's links.
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_disc_frame(LauncherModel* model, const LauncherTheme& theme);
void setup_url_link(const char* label, const char* url);
// For tests: the status text as the progress modal shows it in a two-line
// area of the given width and height (needs a current Dear ImGui frame).
#include <string>
std::string setup_status_fit_for_tests(const char* text, float width, float max_height);
