// Stand-in for the shader-preset row until it is built: with shaders offered
// the row shows the stored preset path (or "None") and offers no presets.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, float) {
  if (!m || !m->shader_offered) return;
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, launcher_i18n_text("Shader"));
  ImGui::SameLine(0, t.space_md);
  ui_text(m->settings.shader[0] ? m->settings.shader : launcher_i18n_text("None"));
}
