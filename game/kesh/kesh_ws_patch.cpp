// The widescreen sprite patch (see kesh_ws_patch.h).
//
// The ROM image is shared with the translation engine's ROM patches, which may
// write the same bytes: every write here is preceded by a check of the image's
// size and of the bytes it replaces, and a restore only puts back bytes this
// patch wrote itself (anything else is reported as stale and left alone).
#include "game/kesh/kesh_ws_patch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/kesh/kesh_display.h"
#include "snes/cart.h"
#include "snes/snes.h"

extern "C" {
const KeshWsPatchSite kSites[kKeshWsPatchSiteCount] = {
    {"oam_x_clip", "CORVANE_WS_OAM", "OAM metasprite emitter X accept range (P8)", 0x00A09F, 0x209F,
     kKeshOamClipLength,
     // CMP #$0100; BCC +8; CMP #$FFE0; BCS +3; JMP $A10E
     {0xC9, 0x00, 0x01, 0x90, 0x08, 0xC9, 0xE0, 0xFF, 0xB0, 0x03, 0x4C, 0x0E, 0xA1},
     emit_oam_x_clip},
};
}

namespace {

struct Applied {
  bool applied = false;
  uint8_t written[kKeshOamClipLength] = {};
  const uint8_t* rom = nullptr;  // the image written into
  uint32_t rom_size = 0;
};

struct State {
  bool armed = false;
  int armed_extra = 0;
  Applied site[kKeshWsPatchSiteCount];
  bool net_active = false;
  int net_peer_ws_extra = -1;
  int site_switch[kKeshWsPatchSiteCount] = {-1};  // -1 unread, 0 off, 1 on
  bool disable_list_read = false;
  char disable_list[512] = {};
};
State s;

void hex(char* out, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  out[2 * n] = 0;
}

// The ROM bytes of a site when the image holds them whole, else null.
uint8_t* site_bytes(const KeshWsPatchSite& site) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom) return nullptr;
  if ((uint64_t)site.rom_offset + site.length > cart->romSize) return nullptr;
  return cart->rom + site.rom_offset;
}

bool site_switched_off(int index) {
  const KeshWsPatchSite& site = kSites[index];
  if (s.site_switch[index] < 0) {
    const char* v = getenv(site.env_switch);
    s.site_switch[index] = (v && *v && atoi(v) == 0) ? 0 : 1;
  }
  if (s.site_switch[index] == 0) {
    fprintf(stderr, "[ws-patch] %s=0 - %s disabled\n", site.env_switch, site.name);
    return true;
  }
  return false;
}

// CORVANE_WS_PATCH_DISABLE: a comma-separated list of site names.
bool site_named_in_disable_list(const KeshWsPatchSite& site) {
  if (!s.disable_list_read) {
    s.disable_list_read = true;
    const char* v = getenv("CORVANE_WS_PATCH_DISABLE");
    if (v) snprintf(s.disable_list, sizeof s.disable_list, "%s", v);
  }
  const size_t name_length = strlen(site.name);
  for (const char* p = s.disable_list; *p;) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char* a = p;
    const char* b = end;
    while (a < b && (*a == ' ' || *a == '\t')) a++;
    while (b > a && (b[-1] == ' ' || b[-1] == '\t')) b--;
    if ((size_t)(b - a) == name_length && memcmp(a, site.name, name_length) == 0) {
      fprintf(stderr, "[ws-patch] CORVANE_WS_PATCH_DISABLE names %s - disabled\n", site.name);
      return true;
    }
    p = *end ? end + 1 : end;
  }
  return false;
}

// Puts back the game's bytes where the image still holds exactly what was
// written; logs the counts when a patch was applied.
void restore_all() {
  int restored = 0, stale = 0;
  for (int i = 0; i < kKeshWsPatchSiteCount; i++) {
    Applied& a = s.site[i];
    if (!a.applied) continue;
    const KeshWsPatchSite& site = kSites[i];
    uint8_t* bytes = site_bytes(site);
    const Cart* cart = g_snes ? g_snes->cart : nullptr;
    const bool same_image = cart && cart->rom == a.rom && cart->romSize == a.rom_size;
    if (bytes && same_image && memcmp(bytes, a.written, site.length) == 0) {
      memcpy(bytes, site.expected, site.length);
      restored++;
    } else {
      stale++;
    }
    a = Applied();
  }
  if (restored || stale)
    fprintf(stderr, "[ws-patch] disarm: %d restored, %d stale (ROM image replaced or overwritten elsewhere)\n",
            restored, stale);
  s.armed = false;
  s.armed_extra = 0;
}

enum Outcome { kApplied, kSkipped, kDeclined, kDisabled };

Outcome arm_site(int index, int m) {
  const KeshWsPatchSite& site = kSites[index];
  if (site_switched_off(index) || site_named_in_disable_list(site)) return kDisabled;
  uint8_t* bytes = site_bytes(site);
  if (!bytes) {
    fprintf(stderr, "[ws-patch] %s SKIPPED: no ROM image at file offset 0x%X (+%u)\n", site.name, site.rom_offset,
            site.length);
    return kSkipped;
  }
  char want[2 * kKeshOamClipLength + 1], got[2 * kKeshOamClipLength + 1];
  hex(want, site.expected, site.length);
  if (memcmp(bytes, site.expected, site.length) != 0) {
    hex(got, bytes, site.length);
    fprintf(stderr, "[ws-patch] %s SKIPPED at $%06X: signature mismatch, got %s want %s\n", site.name,
            site.snes_address, got, want);
    return kSkipped;
  }
  uint8_t emit[kKeshOamClipLength];
  if (site.emit(m, emit, sizeof emit) != (int)site.length) {
    fprintf(stderr, "[ws-patch] %s DECLINED at $%06X: emitter has no same-length encoding for ws_extra=%d\n",
            site.name, site.snes_address, m);
    return kDeclined;
  }
  memcpy(bytes, emit, site.length);
  Applied& a = s.site[index];
  a.applied = true;
  memcpy(a.written, emit, site.length);
  a.rom = g_snes->cart->rom;
  a.rom_size = g_snes->cart->romSize;
  char out[2 * kKeshOamClipLength + 1];
  hex(out, emit, site.length);
  fprintf(stderr, "[ws-patch] %s APPLIED at $%06X (+%u, ws_extra=%d) - %s: expect=%s emit=%s\n", site.name,
          site.snes_address, site.length, m, site.description, want, out);
  return kApplied;
}

}  // namespace

extern "C" {

int emit_oam_x_clip(int m, uint8_t* out, size_t length) {
  if (!out || length != kKeshOamClipLength || m <= 0 || m + 255 >= 480 - m) return 0;
  const uint16_t upper = (uint16_t)(0x0100 + m);  // first X rejected on the right
  const uint16_t lower = (uint16_t)(0xFFE0 - m);  // first X accepted on the left (-32 - m)
  const uint8_t bytes[kKeshOamClipLength] = {
      0xC9, (uint8_t)upper, (uint8_t)(upper >> 8),  // CMP #($0100 + m)
      0x90, 0x05,                                   // BCC to the final CMP
      0xC9, (uint8_t)lower, (uint8_t)(lower >> 8),  // CMP #(-32 - m)
      0x90, 0x65,                                   // BCC to the rejection at $A10E
      0xC9, 0x00, 0x01,                             // CMP #$0100: the carry the code at $A0AC expects
  };
  memcpy(out, bytes, sizeof bytes);
  return kKeshOamClipLength;
}

void KeshWsPatch_SetNetplaySession(bool active, int negotiated_ws_extra) {
  s.net_active = active;
  s.net_peer_ws_extra = negotiated_ws_extra;
}

void KeshWsPatch_Arm(int m) {
  if (m <= 0 || !KeshDisplay_IsWidescreenActive()) {
    restore_all();
    return;
  }
  if (s.armed && s.armed_extra == m) return;
  if (s.armed) restore_all();
  if (s.net_active && s.net_peer_ws_extra != m) {
    fprintf(stderr,
            "[ws-patch] netplay caps disagree (ours ws_extra=%d, negotiated=%d) - sprite bounds stay native on both "
            "peers; wide backgrounds and HUD are unaffected (presentation-only, digest-safe)\n",
            m, s.net_peer_ws_extra);
    return;
  }
  int counts[4] = {};
  for (int i = 0; i < kKeshWsPatchSiteCount; i++) counts[arm_site(i, m)]++;
  s.armed = counts[kApplied] > 0;
  s.armed_extra = s.armed ? m : 0;
  fprintf(stderr, "[ws-patch] arm ws_extra=%d: %d applied, %d skipped, %d declined, %d disabled (of %d %s)\n", m,
          counts[kApplied], counts[kSkipped], counts[kDeclined], counts[kDisabled], (int)kKeshWsPatchSiteCount,
          kKeshWsPatchSiteCount == 1 ? "site" : "sites");
}

void KeshWsPatch_Disarm(void) {
  restore_all();
  s.armed = false;
  s.armed_extra = 0;
  s.net_active = false;
  s.net_peer_ws_extra = -1;
}

bool KeshWsPatch_IsArmed(void) { return s.armed; }

void KeshWsPatch_ResetForTests(void) { s = State(); }

}  // extern "C"
