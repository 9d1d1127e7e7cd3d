// The chat panel and the player menu the netplay screens share, and the
// moderation-list questions they ask.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_netplay_table.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// One chat source: the room chat or the server-wide chat of the callback table.
struct ChatPanelIo {
  void* user;
  int (*send)(void* user, const char* text);  // 0 sent
  int (*count)(void* user);
  int (*get)(void* user, int index, RecompLauncherCNetplayChatLine* out);  // non-zero filled
};

// The log and input line of one chat source. The caller keeps the input line,
// the last sequence seen and the refocus flag.
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* send_failed,
                     char* input, size_t input_cap, int32_t* last_sequence, bool* refocus);
// The right-click menu on the item just drawn that shows a player's name.
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* player_id, const char* name,
                    const char* message_id);
// A two-letter country code as a flag (or "[XX]"), staying on the line.
void np_draw_country_flag(const LauncherTheme& theme, const char* code);

// The moderation list (ids are the lobby server's account ids).
int recomp_moderation_is_ignored(const char* id);
int recomp_moderation_is_blocked(const char* id);
// The blocked ids joined by ';' into buffer (cut at the first id that does not
// fit); the result is the length the whole list needs.
int recomp_moderation_blocked_list(char* buffer, size_t capacity);
