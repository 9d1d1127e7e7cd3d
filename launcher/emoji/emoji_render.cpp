// Which rasteriser draws colour emoji, and the one entry the launcher calls:
// flag pairs from the flag sheet first, everything else from the rasteriser
// once a probe has shown that it renders.
#include <cstdlib>

#include "launcher/emoji/recomp_emoji.h"

namespace {

bool g_probed = false;
bool g_backend = false;

void probe() {
  if (g_probed) return;
  g_probed = true;
  static const char kGrinning[] = "\xF0\x9F\x98\x80";
  RecompEmojiImage img{};
  g_backend = recomp_emoji_render_freetype(kGrinning, 4, 16, &img) != 0;
  recomp_emoji_free(&img);
}

}  // namespace

void recomp_emoji_reset_probe() { g_probed = g_backend = false; }

extern "C" {

const char* recomp_emoji_backend_name(void) {
  probe();
  return g_backend ? recomp_emoji_freetype_name() : "none";
}

int recomp_emoji_backend_available(void) {
  probe();
  return g_backend ? 1 : 0;
}

int recomp_emoji_render(const char* cluster, size_t length, int pixel_size, RecompEmojiImage* out) {
  if (!out) return 0;
  *out = RecompEmojiImage{};
  if (!cluster || length == 0 || pixel_size <= 0) return 0;
  char first = 0, second = 0;
  if (recomp_emoji_flags_code(cluster, length, &first, &second) && recomp_emoji_flags_has(first, second))
    return recomp_emoji_flags_render(first, second, pixel_size, out);
  probe();
  if (!g_backend) return 0;
  return recomp_emoji_render_freetype(cluster, length, pixel_size, out);
}

void recomp_emoji_free(RecompEmojiImage* image) {
  if (!image) return;
  std::free(image->pixels);
  *image = RecompEmojiImage{};
}

}  // extern "C"
