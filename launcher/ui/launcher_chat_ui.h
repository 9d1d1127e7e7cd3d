// The chat panel and the player menu of the netplay screens, and the two
// dialogs the menu opens: the moderation list ("Ignored & Blocked") and
// "Report Message". The emoji header brings the text helpers, country flags
// and the moderation list they use.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_netplay_table.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// One chat source: the room chat or the server-wide chat of the table.
struct ChatPanelIo {
  void* user;
  int (*send)(void* user, const char* text);  // 0 sent
  int (*count)(void* user);
  int (*get)(void* user, int index, RecompLauncherCNetplayChatLine* out);  // non-zero filled
};

// The title, a subtitle line, the scrolling log (hidden players' lines left
// out, the player menu on other players' names) and the input line with Send.
// A failed send writes send_failure into the model's status and keeps the text.
// The caller keeps the input line, the last sequence seen and the refocus flag.
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* subtitle, const char* hint, const char* send_failure,
                     char* input, size_t input_cap, int32_t* last_sequence, bool* refocus);
// The right-click menu on the item just drawn (a player's name): ignore,
// block, report the chat line (message_id, may be null) and the moderation
// list. Offered on the online tab only. Rows call it inside their own PushID.
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* player_id,
                    const char* display_name, const char* message_id);

// The dialogs, drawn every frame after the other netplay dialogs; each is open
// while its request flag is set.
void draw_netplay_moderation_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_moderation_dialogs(LauncherModel* model, const LauncherTheme& theme);

// The report reasons: wire id and label, in the order the dialog lists them.
struct LauncherReportReason {
  const char* wire;
  const char* label;
};
extern const LauncherReportReason kReasons[7];
