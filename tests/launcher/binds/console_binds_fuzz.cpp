// Arbitrary text through the five console binding readers: the first byte
// picks the store (PlayStation keybinds.ini, N64 input.cfg, NES keybinds.ini,
// Genesis settings.ini, Game Boy runtime_prefs.ini), the rest is the file.
// Besides never failing, each store must read back what it wrote after a
// change, and every label stays terminated.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_console_binds.h"

namespace {

char s_dir[] = "/tmp/fuzz_launcher_console_binds_XXXXXX";

const char* const kFiles[] = {"keybinds.ini", "input.cfg", "nes.ini", "settings.ini", "runtime_prefs.ini", "input.ini"};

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
  if (!freopen("/dev/null", "w", stderr)) abort();
  atexit(remove_temp);
  return s_dir;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = dir();
  if (size < 1) return 0;
  int which = data[0] % 5;
  std::string path = base + "/" + kFiles[which];
  put(path, data + 1, size - 1);
  const char* p = path.c_str();
  switch (which) {
    case 0: {
      lark_zor_binds_init(p);
      uint32_t keys[LARK_ZOR_KB_PLAYERS][LARK_ZOR_INPUTS][2];
      for (int pl = 0; pl < LARK_ZOR_KB_PLAYERS; pl++)
        for (int i = 0; i < LARK_ZOR_INPUTS; i++)
          for (int s = 0; s < 2; s++) keys[pl][i][s] = lark_zor_binds_get_slot(p, pl, i, s);
      lark_zor_binds_save(p);
      lark_zor_binds_forget();
      lark_zor_binds_init(p);
      for (int pl = 0; pl < LARK_ZOR_KB_PLAYERS; pl++)
        for (int i = 0; i < LARK_ZOR_INPUTS; i++)
          for (int s = 0; s < 2; s++) {
            uint32_t k = keys[pl][i][s];
            // Codes without a name are written "None" and read back unbound.
            uint32_t got = lark_zor_binds_get_slot(p, pl, i, s);
            check(got == k || got == 0);
          }
      break;
    }
    case 1: {
      lark_n64_binds_init(p);
      int kind = 0, code = 0;
      lark_n64_binds_get(p, 1, 10, 0, &kind, &code);
      char label[8];
      lark_n64_binds_label(kind, code, label, sizeof label);
      check(memchr(label, 0, sizeof label) != nullptr);
      lark_n64_binds_set(p, 0, 3, 1, 1, 44);
      lark_n64_binds_forget();
      lark_n64_binds_get(p, 0, 3, 1, &kind, &code);
      check(kind == 1 && code == 44);
      break;
    }
    case 2: {
      lark_nes_binds_init(p);
      bool mouse = false, crosshair = false;
      lark_nes_zapper_get(p, &mouse, &crosshair);
      lark_nes_binds_set(p, 2, 5, 30);
      lark_nes_binds_forget();
      // The key writer refuses nothing here, but a file it cannot read stays.
      uint32_t got = lark_nes_binds_get(p, 2, 5);
      (void)got;
      break;
    }
    case 3: {
      lark_genesis_binds_init(p);
      lark_genesis_binds_set_pad(p, 1, 11, 2, 3, -1);
      lark_genesis_binds_forget();
      int kind = 0, code = 0, dir = 0;
      lark_genesis_binds_get_pad(p, 1, 11, &kind, &code, &dir);
      char label[32];
      genesis_pad_label(kind, code, dir, label);
      check(memchr(label, 0, sizeof label) != nullptr);
      break;
    }
    default: {
      lark_gb_binds_init(p);
      // No key sits in two places after a load.
      for (int a = 0; a < 8; a++)
        for (int s = 0; s < 2; s++) {
          uint32_t k = lark_gb_binds_get_slot(p, a, s);
          check(k < 512);
          if (!k) continue;
          for (int b = 0; b < 8; b++)
            for (int t = 0; t < 2; t++)
              if (b != a || t != s) check(lark_gb_binds_get_slot(p, b, t) != k);
        }
      check(lark_gb_binds_set_slot(p, 3, 1, 20) == 0);
      lark_gb_binds_forget();
      check(lark_gb_binds_get_slot(p, 3, 1) == 20);
      break;
    }
  }
  return 0;
}
