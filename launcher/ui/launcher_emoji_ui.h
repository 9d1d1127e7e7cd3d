// Colour emoji in launcher text: the sprites the font atlas carries, the text
// helpers that map emoji clusters to their sprites and back, the edit-field
// callback, and country flags. The renderer and the flag sheet are in
// launcher/emoji, the moderation list the screens load at start in
// launcher/netplay.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/emoji/recomp_emoji.h"
#include "launcher/netplay/recomp_moderation.h"

struct ImFont;
struct ImGuiInputTextCallbackData;
struct LauncherTheme;

struct EmojiSprite {
  std::string cluster;      // the UTF-8 bytes of the emoji
  uint32_t codepoint;       // U+F0000 + its index in g_emoji_sprites: stands for it in text
  bool ready = false;       // rendered at g_emoji_px
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  int32_t rect = -1;        // atlas rectangle of its glyph, -1 until placed
};

// Sprites are created on first display, at most this many, while their pixels
// stay within the byte budget.
constexpr size_t kEmojiSpriteMax = 1024;
constexpr size_t kEmojiSpriteBudget = 0x7FFFFF;
constexpr uint32_t kEmojiFirstCodepoint = 0xF0000;

extern ImFont* g_emoji_font;
extern int g_emoji_px;
extern size_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;
extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, int> g_emoji_lookup;

// Copies text into out (cap bytes, always terminated), replacing emoji clusters
// by their sprites' private code points where a sprite is ready.
void emoji_display(const char* text, char* out, size_t cap);
// The typed characters of a display-form text; out holds 1024 bytes.
void emoji_restore(const char* text, char* out);
// Edit-field callback (ImGuiInputTextFlags_CallbackEdit): typed or pasted emoji
// become their sprite characters at once, the cursor after them.
int emoji_input_callback(ImGuiInputTextCallbackData* data);
// A two-letter country code as a flag (or "[XX]"), staying on the line.
void np_draw_country_flag(const LauncherTheme& theme, const char* code);
