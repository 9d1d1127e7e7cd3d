// Emoji in launcher text. Dear ImGui draws monochrome glyphs only, so each
// distinct emoji cluster becomes a colour sprite in the font atlas under a
// private code point (U+F0000 + its index); text is rewritten into that form
// before it is drawn, edit fields are rewritten while typing, and typed text is
// turned back into its own characters before it leaves the launcher.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;

namespace {

constexpr size_t kWork = 1024;

// The sprite's code point for a cluster, creating and rendering the sprite on
// first sight; 0 when the cluster shows as its own characters.
uint32_t sprite_codepoint(const char* cluster, size_t n) {
  if (g_emoji_px <= 0) return 0;
  std::string key(cluster, n);
  auto it = g_emoji_lookup.find(key);
  if (it != g_emoji_lookup.end()) {
    const EmojiSprite& s = g_emoji_sprites[(size_t)it->second];
    return s.ready ? s.codepoint : 0;
  }
  if (g_emoji_sprites.size() >= kEmojiSpriteMax || g_emoji_sprite_bytes > kEmojiSpriteBudget) return 0;
  EmojiSprite s;
  s.cluster = key;
  s.codepoint = kEmojiFirstCodepoint + (uint32_t)g_emoji_sprites.size();
  RecompEmojiImage img{};
  if (recomp_emoji_render(cluster, n, g_emoji_px, &img) && img.pixels && img.width > 0 && img.height > 0) {
    size_t bytes = (size_t)img.width * (size_t)img.height * 4;
    s.rgba.assign(img.pixels, img.pixels + bytes);
    s.width = img.width;
    s.height = img.height;
    s.ready = true;
    g_emoji_sprite_bytes += bytes;
    g_emoji_atlas_dirty = true;
  }
  recomp_emoji_free(&img);
  // Kept even when it failed, so the cluster is not tried again at this size.
  g_emoji_lookup.emplace(key, (int)g_emoji_sprites.size());
  g_emoji_sprites.push_back(std::move(s));
  return g_emoji_sprites.back().ready ? g_emoji_sprites.back().codepoint : 0;
}

// At most room bytes of s, never ending inside a UTF-8 sequence.
size_t fit_utf8(const char* s, size_t n, size_t room) {
  if (n <= room) return n;
  size_t k = room;
  while (k > 0 && ((unsigned char)s[k] & 0xC0) == 0x80) k--;
  return k;
}

// Length of the character at s (n bytes left), as the restore walk counts it.
size_t char_len(const unsigned char* s, size_t n) {
  if (s[0] >= 0xC0 && s[0] <= 0xDF && n >= 2) return 2;
  if (s[0] >= 0xE0 && s[0] <= 0xEF && n >= 3) return 3;
  if (s[0] >= 0xF0 && s[0] <= 0xF7 && n >= 4) return 4;
  return 1;
}

void redisplay(const char* text, char* out) {
  char restored[kWork];
  emoji_restore(text, restored);
  emoji_display(restored, out, kWork);
}

}  // namespace

void emoji_display(const char* text, char* out, size_t cap) {
  if (!out || cap == 0) return;
  out[0] = 0;
  if (!text) return;
  size_t len = std::strlen(text), pos = 0, used = 0;
  while (pos < len && cap - used > 1) {
    size_t off = len, n = 0;
    bool found = recomp_emoji_scan(text, len, pos, &off, &n) != 0;
    if (!found) off = len;
    size_t plain = off - pos, room = cap - 1 - used;
    size_t take = fit_utf8(text + pos, plain, room);
    std::memcpy(out + used, text + pos, take);
    used += take;
    if (take < plain || !found) break;
    uint32_t cp = sprite_codepoint(text + off, n);
    if (cp) {
      if (used + 4 > cap - 1) break;  // never half a character
      out[used++] = (char)(0xF0 | (cp >> 18));
      out[used++] = (char)(0x80 | ((cp >> 12) & 0x3F));
      out[used++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      out[used++] = (char)(0x80 | (cp & 0x3F));
    } else {
      size_t keep = fit_utf8(text + off, n, cap - 1 - used);
      std::memcpy(out + used, text + off, keep);
      used += keep;
      if (keep < n) break;
    }
    pos = off + n;
  }
  out[used] = 0;
}

void emoji_restore(const char* text, char* out) {
  if (!out) return;
  out[0] = 0;
  if (!text) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = std::strlen(text), pos = 0, used = 0;
  while (pos < len) {
    size_t n = char_len(s + pos, len - pos);
    const char* piece = text + pos;
    size_t piece_len = n;
    if (n == 4 && (s[pos + 1] & 0xC0) == 0x80 && (s[pos + 2] & 0xC0) == 0x80 && (s[pos + 3] & 0xC0) == 0x80) {
      uint32_t cp = ((uint32_t)(s[pos] & 0x07) << 18) | ((uint32_t)(s[pos + 1] & 0x3F) << 12) |
                    ((uint32_t)(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
      if (cp >= kEmojiFirstCodepoint && cp - kEmojiFirstCodepoint < g_emoji_sprites.size()) {
        const std::string& c = g_emoji_sprites[cp - kEmojiFirstCodepoint].cluster;
        piece = c.data();
        piece_len = c.size();
      }
    }
    if (used + piece_len > kWork - 1) break;
    std::memcpy(out + used, piece, piece_len);
    used += piece_len;
    pos += n;
  }
  out[used] = 0;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
  char shown[kWork];
  redisplay(data->Buf, shown);
  size_t shown_len = std::strlen(shown);
  if (std::strcmp(shown, data->Buf) == 0 || (int)shown_len >= data->BufSize) return 0;
  int cursor = data->CursorPos;
  if (cursor < 0) cursor = 0;
  if (cursor > data->BufTextLen) cursor = data->BufTextLen;
  if (cursor > (int)kWork - 1) cursor = (int)kWork - 1;
  char head[kWork], head_shown[kWork];
  std::memcpy(head, data->Buf, (size_t)cursor);
  head[cursor] = 0;
  redisplay(head, head_shown);
  int at = (int)std::strlen(head_shown);
  if (at > (int)shown_len) at = (int)shown_len;
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
  return 0;
}

void np_draw_country_flag(const LauncherTheme& theme, const char* code) {
  if (!code || !code[0] || !code[1]) return;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; };
  char a = upper(code[0]), b = upper(code[1]);
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
  bool colour = recomp_emoji_backend_available() && std::strcmp(recomp_emoji_backend_name(), "directwrite") != 0;
  if (recomp_emoji_flags_has(a, b) || colour) {
    char pair[9];
    for (int k = 0; k < 2; k++) {
      unsigned ri = 0x1F1E6u + (unsigned)((k ? b : a) - 'A');
      pair[k * 4 + 0] = (char)(0xF0 | (ri >> 18));
      pair[k * 4 + 1] = (char)(0x80 | ((ri >> 12) & 0x3F));
      pair[k * 4 + 2] = (char)(0x80 | ((ri >> 6) & 0x3F));
      pair[k * 4 + 3] = (char)(0x80 | (ri & 0x3F));
    }
    pair[8] = 0;
    char shown[32];
    emoji_display(pair, shown, sizeof shown);
    ui_text(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    char label[8];
    std::snprintf(label, sizeof label, "[%c%c]", a, b);
    ui_text_colored(theme.text_dim, label);
  }
  ImGui::SameLine(0, 6);
}
