// The in-game variant selector: while a game-defined work-RAM condition holds
// it takes over Left/Right (and, away from the running variant, the face
// buttons and the pad) to pick another variant of the same group and one of
// its three save profiles, and draws a small panel at the top of the picture
// with the host's overlay painter. A chosen switch waits for the host.
#include <stdio.h>
#include <string.h>

#include "game/host_services.h"
#include "runtime/variant_registry.h"

namespace {

// Turns each pad word into selector moves plus the word the game gets to see. The filter call
// rebuilds the group from the registry, tests the work-RAM condition, moves the highlight or
// profile and may leave a switch pending. The host collects that switch once through the take
// call, and the draw call paints whatever state the last filter call left. Sync returns highlight,
// profile, guard and pending switch to the running variant.
enum : uint32_t {
  kPadB = 0x001,
  kPadY = 0x002,
  kPadSelect = 0x004,
  kPadStart = 0x008,
  kPadUp = 0x010,
  kPadDown = 0x020,
  kPadLeft = 0x040,
  kPadRight = 0x080,
  kPadA = 0x100,
  kPadX = 0x200,
  kPadL = 0x400,
  kPadR = 0x800,
  kPadMask = 0xFFF,
  // Everything but Select, L and R: what the game does not see while another
  // variant is highlighted.
  kPadSelectorOwned = kPadB | kPadY | kPadStart | kPadUp | kPadDown | kPadLeft | kPadRight | kPadA | kPadX,
};
static_assert(kPadSelectorOwned == 0x3FB, "pad bits the selector owns");

SnesVariant* s_group[kVariantCapacity];
int s_group_count = 0;
int s_highlight = 0;
int s_profile = 1;
bool s_visible = false;
// Buttons the selector has consumed that are still held down; they stay hidden from the game until
// released.
uint32_t s_guard = 0;
uint32_t s_prev = 0;
uint32_t s_frame = 0;
bool s_switch_pending = false;
char s_switch_variant[kVariantTextSize];
int s_switch_profile = 1;

// Collects the variants that share the active one's group, sorted by order: registered orders 20,
// 10, 20 come out as 10, 20, 20. With no active variant the list is empty.
void build_group(void) {
  s_group_count = 0;
  const SnesVariant* active = snes_variant_active();
  if (!active) return;
  const uint32_t n = snes_variant_count();
  for (uint32_t i = 0; i < n && s_group_count < kVariantCapacity; i++) {
    SnesVariant* v = snes_variant_at(i);
    if (strcmp(v->group, active->group) != 0) continue;
    // Insertion keeps equal orders in registration order.
    int at = s_group_count;
    while (at > 0 && s_group[at - 1]->order > v->order) {
      s_group[at] = s_group[at - 1];
      at--;
    }
    s_group[at] = v;
    s_group_count++;
  }
}

// Compares row addresses, so the list must have been built from the present registry; -1 when the
// running variant is not in it.
int active_index(void) {
  const SnesVariant* active = snes_variant_active();
  for (int i = 0; i < s_group_count; i++)
    if (s_group[i] == active) return i;
  return -1;
}

// Needs a freshly built group, because fewer than two members leaves nothing to choose. The offset
// is checked against the 128 KB of work RAM before it is used as an index.
bool condition_holds(const uint8_t* wram) {
  const SnesVariant* active = snes_variant_active();
  if (s_group_count < 2 || !active || !wram || !active->condition_enabled) return false;
  if (active->wram_offset < 0 || active->wram_offset >= 0x20000) return false;
  return wram[active->wram_offset] == active->wram_value;
}

// Profiles count from 1, so 0 wraps to 3 and 4 wraps to 1.
int wrap_profile(int p) { return p < 1 ? kVariantProfiles : (p > kVariantProfiles ? 1 : p); }

// Changes ASCII letters only and cuts text to fit. Null text gives an empty string; cap must be at
// least 1 because the terminator is always written.
void upper(char* out, size_t cap, const char* text) {
  size_t n = 0;
  for (; text && text[n] && n + 1 < cap; n++) {
    const char c = text[n];
    out[n] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  out[n] = 0;
}

// Eight pixels per character, doubled when big is 1: four characters take 32 or 64.
int text_width(const char* text, int big) { return (int)strlen(text) << (3 + big); }

}  // namespace

extern "C" {

void snes_variant_selector_sync(void) {
  build_group();
  const int a = active_index();
  s_highlight = a >= 0 ? a : 0;
  s_profile = snes_variant_active_profile();
  s_switch_pending = false;
  s_guard = 0;
}

uint32_t snes_variant_selector_filter_input(uint32_t pad_word, const uint8_t* wram) {
  s_frame++;
  build_group();
  const uint32_t b = pad_word & kPadMask;
  // Released buttons leave the guard here, before this call's new presses are added.
  s_guard &= b;
  // Only a change from up to down counts, so holding Right moves one step.
  const uint32_t newly = b & ~s_prev;
  s_prev = b;
  const int a = active_index();
  if (!condition_holds(wram)) {
    s_visible = false;
    s_highlight = a >= 0 ? a : 0;
    // The guard still applies after the condition ends, so a button consumed by the selector does
    // not reach the game while held.
    return pad_word & ~s_guard;
  }
  s_visible = true;
  const int n = s_group_count;
  // The group may have shrunk since the last call.
  if (s_highlight >= n || s_highlight < 0) s_highlight = 0;
  int h = s_highlight;
  const int active_profile = snes_variant_active_profile();
  if (newly & kPadLeft) {
    // Adding n keeps the remainder from going negative: with n = 3, 0 becomes 2.
    h = (h - 1 + n) % n;
    s_profile = h == a ? active_profile : 1;
    s_guard |= kPadLeft;
  } else if (newly & kPadRight) {
    h = (h + 1) % n;
    s_profile = h == a ? active_profile : 1;
    s_guard |= kPadRight;
  } else if (h != a) {
    if (newly & kPadUp) {
      s_profile = wrap_profile(s_profile - 1);
      s_guard |= kPadUp;
    } else if (newly & kPadDown) {
      s_profile = wrap_profile(s_profile + 1);
      s_guard |= kPadDown;
    } else if (newly & (kPadA | kPadStart)) {
      // An unavailable variant swallows the press without requesting a switch.
      if (s_group[h]->available) {
        s_switch_pending = true;
        snprintf(s_switch_variant, sizeof s_switch_variant, "%s", s_group[h]->id);
        s_switch_profile = s_profile;
      }
      s_guard |= newly & (kPadA | kPadStart);
    } else if (newly & (kPadB | kPadY | kPadX)) {
      if (a >= 0) h = a;
      s_profile = active_profile;
      s_guard |= newly & (kPadB | kPadY | kPadX);
    }
  }
  s_highlight = h;
  uint32_t out = pad_word & ~s_guard;
  // Tests the new highlight. When B returns to the running variant, this mask is skipped and the
  // guard alone hides B, so L+B (0x401) passes on as 0x400.
  if (h != a) out &= ~(uint32_t)kPadSelectorOwned;
  return out;
}

int snes_variant_selector_take_switch(SnesVariant** out_variant, int* out_profile) {
  if (!s_switch_pending) return 0;
  // Cleared before the lookup, so a request whose id is no longer registered is dropped, not
  // retried.
  s_switch_pending = false;
  // The pending variant is kept by id: the registry may have been republished.
  SnesVariant* v = snes_variant_find(s_switch_variant);
  if (!v) return 0;
  if (out_variant) *out_variant = v;
  if (out_profile) *out_profile = s_switch_profile;
  return 1;
}

void snes_variant_selector_draw(uint32_t* pixels, int pitch_bytes, int width, int height) {
  if (!pixels || width <= 0 || height <= 0 || pitch_bytes < 4 || !s_visible) return;
  build_group();
  const int n = s_group_count;
  if (s_highlight < 0 || s_highlight >= n) return;
  const int big = width >= 512 ? 1 : 0;
  const int s = big + 1;
  const int stride = pitch_bytes / 4;
  const int a = active_index();
  const bool on_active = s_highlight == a;
  const SnesVariant* v = s_group[s_highlight];

  snes_ovl_fill_rect(pixels, stride, height, 0, 4 * s, width, 26 << big, 0xC0101018u);

  char title[kVariantTextSize];
  upper(title, sizeof title, v->label);
  const int title_w = text_width(title, big);
  const int tx = (width - title_w) / 2;
  const int ty = (3 << big) + 4 * s;
  snes_ovl_draw_text(pixels, stride, height, tx, ty, title, on_active ? 0xFF6BE06Bu : 0xFFF0F0F0u, s);

  // On the running variant the arrows blink, 16 filter calls off and 16 on; elsewhere they stay
  // lit.
  if (n > 1 && (!on_active || ((s_frame / 16) & 1))) {
    snes_ovl_draw_text(pixels, stride, height, tx - 16 * s, ty, "<", 0xFFFFD24Du, s);
    snes_ovl_draw_text(pixels, stride, height, tx + 8 * s + title_w, ty, ">", 0xFFFFD24Du, s);
  }

  char line[kVariantStatusSize + 16];
  uint32_t colour;
  if (on_active) {
    snprintf(line, sizeof line, "PLAYING  PROFILE %d", snes_variant_active_profile());
    colour = 0xFF8A8A96u;
  } else if (v->available) {
    snprintf(line, sizeof line, "PROFILE %d/%d  A: PLAY  B: BACK", s_profile, (int)kVariantProfiles);
    colour = 0xFFF0F0F0u;
  } else {
    upper(line, sizeof line, v->status);
    colour = 0xFFFF8A6Bu;
  }
  int lx = (width - text_width(line, big)) / 2;
  if (lx < 0) lx = 0;
  snes_ovl_draw_text(pixels, stride, height, lx, ty + (10 << big), line, colour, s);

  const int dots_y = (26 << big) + 4 * s - (3 << big);
  // One dot every 6 pixels, centred: three dots on a 256-pixel picture start at x = 119.
  int dx = (width - ((6 * n) << big)) / 2;
  for (int i = 0; i < n; i++, dx += 6 << big)
    snes_ovl_fill_rect(pixels, stride, height, dx, dots_y, 4 * s, 2 * s, i == s_highlight ? 0xFFFFD24Du : 0xFF8A8A96u);
}

int snes_variant_selector_visible(void) { return s_visible ? 1 : 0; }
int snes_variant_selector_highlight_index(void) { return s_highlight; }
int snes_variant_selector_highlight_profile(void) { return s_profile; }

}  // extern "C"
