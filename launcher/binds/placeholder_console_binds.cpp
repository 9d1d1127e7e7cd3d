// Stand-in for the binding stores of the other consoles until they are built
// (this program runs the SNES profile, which uses none of them): nothing is
// read or written, every key reads unbound and every pad label "(unbound)",
// no controller is remembered, and the frame's per-frame source sync and the
// launch-time profile step do nothing.
#include "launcher/binds/launcher_console_binds.h"
#include "launcher/launcher_binds.h"
#include "launcher/lm_text.h"

namespace {
void unbound(char* out, size_t capacity) {
  if (out && capacity) lm::copy(out, capacity, "(unbound)");
}
}  // namespace

void launcher_binds_sync_zor_pad_sources(LauncherModel*, const LauncherPadInfo*, int) {}
void launcher_binds_prepare_zor_launch(LauncherModel*, const LauncherPadInfo*, int) {}

void lark_zor_binds_init(const char*) {}
uint32_t lark_zor_binds_get_slot(const char*, int, int, int) { return 0; }
void lark_zor_binds_set_slot(const char*, int, int, int, uint32_t) {}
void lark_zor_binds_reset(const char*, int) {}
void lark_zor_pad_binds_init(const char*) {}
void lark_zor_pad_binds_label(const char*, const char*, int, char* out, size_t capacity) { unbound(out, capacity); }
void lark_zor_pad_binds_set(const char*, const char*, int, int, int, int) {}
void lark_zor_pad_binds_remember(const char*, const char*, const char*, int) {}
void lark_zor_pad_binds_reset(const char*, const char*) {}
void launcher_binds_hydrate_zor_pad_names(LauncherModel*) {}
void launcher_binds_apply_zor_pad_profile(LauncherModel*, int) {}
void launcher_binds_rename_zor_gamepad(LauncherModel*, int, const char*) {}
void launcher_binds_save_zor_gamepad(LauncherModel*, int) {}
void launcher_binds_save_zor_keyboard(LauncherModel*, int) {}
void launcher_binds_delete_zor_gamepad(LauncherModel*, int) {}
int launcher_binds_zor_known_count(void) { return 0; }
int launcher_binds_zor_known_at(int, char*, size_t, char*, size_t) { return 0; }
int launcher_binds_zor_name_is_custom(const char*) { return 0; }

void lark_n64_binds_init(const char*) {}
void lark_n64_binds_get(const char*, int, int, int, int* kind, int* code) {
  if (kind) *kind = 0;
  if (code) *code = -1;
}
void lark_n64_binds_set(const char*, int, int, int, int, int) {}
void lark_n64_binds_reset_device(const char*, int) {}
void lark_n64_binds_label(int, int, char* out, size_t capacity) { unbound(out, capacity); }
void lark_n64_pad_binds_path(const char*, char* out, size_t capacity) {
  if (out && capacity) lm::copy(out, capacity, "input.ini");
}
void lark_n64_pad_binds_init(const char*) {}
void lark_n64_pad_binds_source(const char*, const char*, int, char* out, size_t capacity) { unbound(out, capacity); }
void lark_n64_pad_binds_set(const char*, const char*, int, int, int, int) {}
void lark_n64_pad_binds_remember(const char*, const char*, const char*, int) {}
void lark_n64_pad_binds_reset(const char*, const char*) {}
void launcher_binds_save_n64_gamepad(LauncherModel*, int) {}
void launcher_binds_rename_n64_gamepad(LauncherModel*, int, const char*) {}
void launcher_binds_delete_n64_gamepad(LauncherModel*, int) {}

void lark_nes_binds_init(const char*) {}
uint32_t lark_nes_binds_get(const char*, int, int) { return 0; }
void lark_nes_binds_set(const char*, int, int, uint32_t) {}
void lark_nes_binds_reset(const char*, int) {}
void lark_nes_zapper_get(const char*, bool* mouse, bool* crosshair) {
  if (mouse) *mouse = true;
  if (crosshair) *crosshair = true;
}
void launcher_binds_set_zapper(bool, bool) {}
void launcher_binds_set_camera(LauncherModel*, int, int) {}
void launcher_binds_reset_camera(LauncherModel*) {}
void launcher_binds_refresh_camera(LauncherModel*) {}

void lark_genesis_binds_init(const char*) {}
uint32_t lark_genesis_binds_get_key(const char*, int, int) { return 0; }
void lark_genesis_binds_get_pad(const char*, int, int, int* kind, int* code, int* direction) {
  if (kind) *kind = 0;
  if (code) *code = 0;
  if (direction) *direction = 0;
}
void lark_genesis_binds_set_key(const char*, int, int, uint32_t) {}
void lark_genesis_binds_set_pad(const char*, int, int, int, int, int) {}
void lark_genesis_binds_reset(const char*, int) {}
void genesis_pad_label(int, int, int, char* out) { unbound(out, 32); }

void lark_gb_binds_init(const char*) {}
uint32_t lark_gb_binds_get_slot(const char*, int, int) { return 0; }
int lark_gb_binds_set_slot(const char*, int, int, uint32_t) { return 1; }
void lark_gb_binds_reset(const char*) {}
