// Colour emoji in launcher text: the sprites the font atlas carries, the text
// helper that maps emoji clusters to their sprites, the emoji renderer and the
// flag sheet, and the moderation list the screens load at start.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

struct ImFont;

// One rendered emoji image (RGBA, width x height), freed with recomp_emoji_free.
struct RecompEmojiImage {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
};

struct EmojiSprite {
  std::string cluster;      // the UTF-8 bytes of the emoji
  uint32_t codepoint;       // private code point from U+F0000 that stands for it in text
  bool ready = false;       // rendered at g_emoji_px
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

extern ImFont* g_emoji_font;
extern int g_emoji_px;
extern size_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;
extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, int> g_emoji_lookup;

// Copies text into out (cap bytes), replacing emoji clusters by their sprites'
// private code points where a sprite is ready.
void emoji_display(const char* text, char* out, size_t cap);
const char* recomp_emoji_backend_name(void);
int recomp_emoji_render(const char* cluster, size_t length, int px, RecompEmojiImage* image);
void recomp_emoji_free(RecompEmojiImage* image);
int recomp_emoji_flags_load(const char* path);
int recomp_emoji_flags_available(void);
// The player's moderation list in the given folder.
void recomp_moderation_load(const char* folder);
