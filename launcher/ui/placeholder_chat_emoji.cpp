// Stand-in for colour emoji, the flag sheet and the moderation list until they
// are built: text is shown as it is, no sprite is ever rendered, there is no
// flag sheet and no moderation list is read.
#include <cstring>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_emoji_ui.h"

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;

void emoji_display(const char* text, char* out, size_t cap) { lm::copy(out, cap, text); }
const char* recomp_emoji_backend_name(void) { return "none"; }
int recomp_emoji_render(const char*, size_t, int, RecompEmojiImage* image) {
  if (image) *image = RecompEmojiImage{};
  return 0;
}
void recomp_emoji_free(RecompEmojiImage* image) {
  if (image) *image = RecompEmojiImage{};
}
int recomp_emoji_flags_load(const char*) { return 0; }
int recomp_emoji_flags_available(void) { return 0; }
void recomp_moderation_load(const char*) {}
