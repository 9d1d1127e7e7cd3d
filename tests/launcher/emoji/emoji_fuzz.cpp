// Random bytes as UTF-8 through the cluster scanner, the display form and its
// restore, and as moderation.ini through the list's loader.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/ui/launcher_emoji_ui.h"

namespace {

// Turns fuzzer input into calls on the emoji text functions and the moderation loader, and aborts
// when a result breaks a rule. The low bit of the first byte picks the target and the remaining
// bytes are its data. The folder and the ready sprites are made once and shared by later inputs.
std::string s_dir;

void setup() {
  char tmpl[] = "/tmp/fuzz_emoji_XXXXXX";
  const char* d = mkdtemp(tmpl);
  s_dir = d ? d : ".";
  // No colour font: new clusters fail fast; a few ready sprites are mapped.
  recomp_emoji_set_font_path("");
  // At size 0 emoji_display copies text unchanged, which would leave the sprite path untested.
  g_emoji_px = 16;
  const char* ready[] = {"\xF0\x9F\x91\x8D", "\xF0\x9F\x98\x80", "\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA"};
  for (const char* c : ready) {
    EmojiSprite s;
    s.cluster = c;
    s.codepoint = kEmojiFirstCodepoint + (uint32_t)g_emoji_sprites.size();
    s.ready = true;
    s.width = s.height = 1;
    s.rgba.assign(4, 255);
    // The size before push_back is the new sprite's index, the same number its code point is
    // offset by.
    g_emoji_lookup.emplace(s.cluster, (int)g_emoji_sprites.size());
    g_emoji_sprites.push_back(s);
  }
}

void check_text(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t from = 0, off = 0, len = 0;
  while (recomp_emoji_scan(text, size, from, &off, &len)) {
    // A non-empty cluster at or after from moves the scan forward, so the loop ends.
    if (off < from || len == 0 || off + len > size) abort();
    from = off + len;
  }
  std::string z(text, size);
  z = z.c_str();  // the launcher's texts end at their first zero byte
  // 1 has room for the terminator alone, 5 for one four-byte character with it.
  for (size_t cap : {(size_t)1, (size_t)5, (size_t)33, (size_t)640}) {
    char out[640];
    emoji_display(z.c_str(), out, cap);
    if (std::strlen(out) >= cap) abort();
    char back[1024];
    emoji_restore(out, back);
    if (std::strlen(back) > 1023) abort();
  }
}

void check_moderation(const uint8_t* data, size_t size) {
  std::string path = s_dir + "/moderation.ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  recomp_moderation_load(s_dir.c_str());
  int n = recomp_moderation_count();
  if (n < 0 || n > RECOMP_MODERATION_MAX) abort();
  for (int i = 0; i < n; i++) {
    char id[40], name[64];
    int level = 0;
    if (!recomp_moderation_get(i, id, sizeof id, name, sizeof name, &level)) abort();
    if (!id[0] || (level != 1 && level != 2) || recomp_moderation_level(id) == 0) abort();
  }
  char small[10], big[256];
  size_t a = recomp_moderation_blocked_list(small, sizeof small);
  size_t b = recomp_moderation_blocked_list(big, sizeof big);
  // The returned length must not depend on the buffer, even when the list is cut or there is no
  // buffer.
  if (a != b || a != recomp_moderation_blocked_list(nullptr, 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (setup(), true);
  (void)once;
  if (size == 0) return 0;
  if (data[0] & 1) check_moderation(data + 1, size - 1);
  else check_text(data + 1, size - 1);
  return 0;
}
