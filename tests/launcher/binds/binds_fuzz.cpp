// Arbitrary keybinds.ini, input.ini and config.ini text through the three
// binding readers. The input is split by its first four bytes (two 16-bit
// lengths, little-endian) into the three files. Besides never failing, each
// store must read back what it wrote: the key table after a save, the default
// mapping after a rewrite of input.ini, and a [GamepadMap] order after it was
// written; every label stays terminated.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/larkspur_keybinds.h"
#include "launcher/binds/launcher_snes_pads.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

namespace {

char s_dir[] = "/tmp/fuzz_launcher_binds_XXXXXX";

const char* const kFiles[] = {"keybinds.ini", "input.ini", "config.ini"};

void remove_temp() {
  for (const char* f : kFiles) {
    std::string file = std::string(s_dir) + "/" + f;
    unlink(file.c_str());
    unlink((file + ".tmp").c_str());
  }
  rmdir(s_dir);
}

std::string dir() {
  if (!mkdtemp(s_dir)) abort();
  // The stores report every load and save on standard output.
  if (!freopen("/dev/null", "w", stdout)) abort();
  atexit(remove_temp);
  return s_dir;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

template <size_t N>
void check_terminated(const char (&label)[N]) {
  if (!memchr(label, 0, N)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = dir();
  static LauncherModel* model = new LauncherModel;
  size_t len[3] = {0, 0, 0};
  if (size >= 4) {
    len[0] = data[0] | (size_t)data[1] << 8;
    len[1] = data[2] | (size_t)data[3] << 8;
    data += 4;
    size -= 4;
  }
  if (len[0] > size) len[0] = size;
  if (len[1] > size - len[0]) len[1] = size - len[0];
  len[2] = size - len[0] - len[1];
  const uint8_t* part[3] = {data, data + len[0], data + len[0] + len[1]};
  std::string path[3];
  for (int i = 0; i < 3; i++) {
    path[i] = base + "/" + kFiles[i];
    put(path[i], part[i], len[i]);
  }

  // keybinds.ini: loaded, saved, loaded again from defaults: the same table.
  std::string game = base + "/game.sfc";
  larkspur_keybinds_reset_player(1);
  larkspur_keybinds_reset_player(2);
  if (!larkspur_keybinds_init(game.c_str())) abort();
  LarkspurKeybinds first = *larkspur_keybinds_get();
  if (!larkspur_keybinds_save()) abort();
  larkspur_keybinds_reset_player(1);
  larkspur_keybinds_reset_player(2);
  larkspur_keybinds_init(game.c_str());
  if (memcmp(&first, larkspur_keybinds_get(), sizeof first) != 0) abort();

  // input.ini: after a rewrite the default mapping reads back unchanged.
  const char* ini = path[1].c_str();
  lark_pad_binds_init(&kSnesPadSpec, ini);
  char guid[40], name[64];
  if (lark_pad_binds_known_count(&kSnesPadSpec, ini) == LARK_PAD_MAX_MAPS) {
    if (!lark_pad_binds_known_at(&kSnesPadSpec, ini, 0, guid, sizeof guid, name, sizeof name)) abort();
    lark_pad_binds_delete(&kSnesPadSpec, ini, guid);
  } else {
    lark_pad_binds_remember(&kSnesPadSpec, ini, "fuzzguid", "Fuzz", 5);
  }
  const LarkPadBindsStore* store = lark_pad_binds_store_of(&kSnesPadSpec);
  if (!store) abort();
  char defaults[LARK_PAD_MAX_FIELDS][LARK_PAD_TOKEN_CAP];
  memcpy(defaults, store->defaults, sizeof defaults);
  for (const LarkPadBindsMap& m : store->maps) {
    check_terminated(m.guid);
    check_terminated(m.name);
    for (const auto& t : m.tokens) check_terminated(t);
  }
  lark_pad_binds_init(&kSnesPadSpec, ini);
  for (int f = 0; f < LARK_PAD_MAX_FIELDS; f++)
    if (strcmp(defaults[f], store->defaults[f]) != 0) abort();
  char label[48];
  for (int f = 0; f < 12; f++) lark_pad_binds_label(&kSnesPadSpec, ini, "fuzzguid", f, label, sizeof label);

  // config.ini: the hotkeys and both players' orders; a written order reads back.
  RecompLauncherCConfig config{};
  config.console_name = "SUPER NINTENDO";
  config.player_count = 2;
  launcher_model_init(model, nullptr, &config, nullptr);
  launcher_binds_load(model, path[2].c_str(), nullptr);
  for (const auto& l : model->hotkey_labels) check_terminated(l);
  for (int p = 0; p < 2; p++)
    for (const auto& l : model->pad_labels[p]) check_terminated(l);
  SnesPadOrder order, again;
  snes_gamepad_read_config_order(1, order);
  if (!memchr(part[2], 0, len[2])) {
    snes_gamepad_write_config_order(1, order);
    snes_gamepad_read_config_order(1, again);
    for (int i = 0; i < SNES_PAD_POSITIONS; i++)
      if (strcmp(order[i], again[i]) != 0) abort();
  }
  char value[64];
  snes_profile_get("fuzzguid", "Name", value, sizeof value);
  check_terminated(value);
  return 0;
}
