// Stand-in for the chat panel, the player menu, country flags and the
// moderation queries until they are built: the panel shows its title and the
// empty text, no menu opens, flags are drawn as "[XX]", nobody is ignored or
// blocked.
#include <imgui.h>

#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_imgui.h"

void draw_chat_panel(LauncherModel*, const LauncherTheme& theme, const ChatPanelIo&, const char* id, const char* title,
                     const char* empty_text, const char*, const char*, char*, size_t, int32_t*, bool*) {
  ImGui::PushID(id);
  ui_text_colored(theme.link, title);
  ui_text_colored(theme.text_dim, empty_text);
  ImGui::PopID();
}
void np_player_menu(LauncherModel*, const LauncherTheme&, const char*, const char*, const char*) {}
void np_draw_country_flag(const LauncherTheme& theme, const char* code) {
  if (!code) return;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(code[0]) || !letter(code[1])) return;
  char text[8] = {'[', (char)(code[0] & ~0x20), (char)(code[1] & ~0x20), ']', 0};
  ui_text_colored(theme.text_dim, text);
  ImGui::SameLine(0, 6);
}
int recomp_moderation_is_ignored(const char*) { return 0; }
int recomp_moderation_is_blocked(const char*) { return 0; }
int recomp_moderation_blocked_list(char* buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = 0;
  return 0;
}
