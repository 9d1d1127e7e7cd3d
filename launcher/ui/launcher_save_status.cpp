// The line that tells the user a changed setting could not be written: it
// stays under the header, over every screen, until a later save succeeds.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

void draw_save_failure(const LauncherModel* m, const LauncherTheme& t) {
  if (!m || !m->save_error[0]) return;
  ImGuiViewport* vp = ImGui::GetMainViewport();
  // Centred in the gap between the header's rule and the screen's body.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + 104), ImGuiCond_Always, ImVec2(0.5f, 0));
  ImGui::SetNextWindowBgAlpha(0.92f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme_v4(t.panel_raised));
  ImGui::PushStyleColor(ImGuiCol_Border, theme_v4(t.warn));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 3));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::Begin("##save_failure", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoSavedSettings);
  ui_text_colored(t.warn, launcher_i18n_text(m->save_error));
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}
