// Thumbnail files of the save-state menu from arbitrary bytes, through the
// re-read from disk and the panel build. Input: one byte of flags (bits 0-3:
// the slot, modulo 13; bit 4: the slot's state file exists; bit 5: that slot is
// selected), then the ".thumb" file's bytes. Checked: no crash, and the slot
// has a thumbnail exactly when an independent reading of the header says so
// (magic "STHB", 128, 112, and all 57,356 bytes).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "game/savestate_menu.h"
#include "platform/platform.h"
#include "runtime/battery_save.h"
#include "runtime/snapshot.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

const std::string& save_root() {
  static std::string root;
  if (root.empty()) {
    char tmpl[] = "/tmp/vantaris-thumb-fuzz-XXXXXX";
    check(mkdtemp(tmpl) != nullptr);
    root = tmpl;
    RtlSetSaveRoot(root.c_str());
  }
  return root;
}

// Plain writes: the durable ones sync the disk, which only slows the fuzzer.
bool write_plain(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  save_root();
  const int slot = (data[0] & 0x0F) % 13;
  const bool state = (data[0] & 0x10) != 0;
  const uint8_t* thumb = data + 1;
  const size_t thumb_size = size - 1;
  char path[512];
  check(RtlSaveSlotPath(slot, path, sizeof path) < (int)sizeof path);
  const std::string thumb_path = std::string(path) + ".thumb";
  // A clean folder for every input: only the previous input's files exist.
  static std::string last_state, last_thumb;
  if (!last_state.empty()) {
    plat_remove_file(last_state.c_str());
    plat_remove_file(last_thumb.c_str());
  }
  last_state = path;
  last_thumb = thumb_path;
  check(write_plain(thumb_path.c_str(), thumb, thumb_size));
  if (state) check(write_plain(path, "state", 5));

  snes_savestate_menu_reset_for_tests();
  snes_savestate_menu_poll_open(0);
  check(snes_savestate_menu_poll_open(kSnesMenuChord) == 1);
  if (data[0] & 0x20) {
    if (slot == kSnesMenuQuickSlot) snes_savestate_menu_handle_key('q', false);
    else if (slot < 9) snes_savestate_menu_handle_key((uint32_t)('1' + slot), false);
    else snes_savestate_menu_handle_key(slot == 9 ? '0' : slot == 10 ? '-' : '=', false);
  }
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  check(snes_savestate_menu_overlay_image(&px, &w, &h) == 1 && px && w == 512 && h == 448);

  const bool valid = thumb_size >= 57356 && le32(thumb) == 0x42485453u && le32(thumb + 4) == 128 &&
                     le32(thumb + 8) == 112;
  check(snes_savestate_menu_has_thumb_for_tests(slot) == valid);
  check(snes_savestate_thumb_parse(thumb, thumb_size, nullptr) == valid);
  for (int i = 0; i < 13; i++)
    if (i != slot) check(!snes_savestate_menu_has_thumb_for_tests(i));
  snes_savestate_menu_close();
  return 0;
}
