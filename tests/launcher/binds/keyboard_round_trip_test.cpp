// Every key SDL has a name for, bound in every keyboard store, is written to
// the store's file and read back as the same key. Names such as ",", "=",
// "#", ";", "[" or "Keypad ," must survive each file's own syntax.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/binds/larkspur_keybinds.h"
#include "launcher/binds/launcher_console_binds.h"
#include "tests/launcher/model_fixture.h"

namespace {

// Every scancode with a name of its own: a name SDL gives to two codes reads
// back as the first of them, which is no fault of a store.
std::vector<uint32_t> named_scancodes() {
  std::vector<uint32_t> out;
  for (int sc = 1; sc < SDL_SCANCODE_COUNT; sc++) {
    const char* name = SDL_GetScancodeName((SDL_Scancode)sc);
    if (!name || !*name) continue;
    if (SDL_GetScancodeFromName(name) != (SDL_Scancode)sc) continue;
    out.push_back((uint32_t)sc);
  }
  return out;
}

// A store seen as places (player, input, slot ...) numbered 0..places-1.
struct KeyStore {
  const char* name;
  const char* file;
  int places;
  std::function<void(const char* path, int place, uint32_t key)> set;
  std::function<void()> forget;  // drops what is in memory: the next get reads the file
  std::function<uint32_t(const char* path, int place)> get;
};

std::vector<KeyStore> stores() {
  return {
      {"SNES keybinds.ini", "keybinds.ini", LARKSPUR_KEYBIND_PLAYERS * LARKSPUR_KEYBIND_BUTTONS,
       [](const char* path, int place, uint32_t key) {
         ::testing::internal::CaptureStdout();  // the store reports each load and write
         larkspur_keybinds_init(path);
         larkspur_keybinds_set_button(place / LARKSPUR_KEYBIND_BUTTONS + 1, place % LARKSPUR_KEYBIND_BUTTONS, key);
         larkspur_keybinds_save();
         ::testing::internal::GetCapturedStdout();
       },
       [] {
         for (int p = 1; p <= LARKSPUR_KEYBIND_PLAYERS; p++)
           for (int b = 0; b < LARKSPUR_KEYBIND_BUTTONS; b++) larkspur_keybinds_set_button(p, b, 0);
       },
       [](const char* path, int place) {
         ::testing::internal::CaptureStdout();
         larkspur_keybinds_init(path);
         ::testing::internal::GetCapturedStdout();
         return larkspur_keybinds_get_button(place / LARKSPUR_KEYBIND_BUTTONS + 1, place % LARKSPUR_KEYBIND_BUTTONS);
       }},
      {"PlayStation keybinds.ini (primary and alternate keys)", "keybinds.ini",
       LARK_ZOR_KB_PLAYERS * LARK_ZOR_INPUTS * 2,
       [](const char* path, int place, uint32_t key) {
         lark_zor_binds_set_slot(path, place / (LARK_ZOR_INPUTS * 2), (place / 2) % LARK_ZOR_INPUTS, place % 2, key);
       },
       [] { lark_zor_binds_forget(); },
       [](const char* path, int place) {
         return lark_zor_binds_get_slot(path, place / (LARK_ZOR_INPUTS * 2), (place / 2) % LARK_ZOR_INPUTS,
                                        place % 2);
       }},
      {"NES keybinds.ini", "keybinds.ini", 4 * 8,
       [](const char* path, int place, uint32_t key) { lark_nes_binds_set(path, place / 8, place % 8, key); },
       [] { lark_nes_binds_forget(); },
       [](const char* path, int place) { return lark_nes_binds_get(path, place / 8, place % 8); }},
      {"NES camera keys", "keybinds.ini", 12,
       [](const char* path, int place, uint32_t key) { lark_nes_camera_bind_set(path, place, key); },
       [] { lark_nes_binds_forget(); },
       [](const char* path, int place) { return lark_nes_camera_bind_get(path, place); }},
      {"Genesis settings.ini", "settings.ini", 4 * 12,
       [](const char* path, int place, uint32_t key) { lark_genesis_binds_set_key(path, place / 12, place % 12, key); },
       [] { lark_genesis_binds_forget(); },
       [](const char* path, int place) { return lark_genesis_binds_get_key(path, place / 12, place % 12); }},
      {"Game Boy runtime_prefs.ini", "runtime_prefs.ini", 8 * 2,
       [](const char* path, int place, uint32_t key) { lark_gb_binds_set_slot(path, place / 2, place % 2, key); },
       [] { lark_gb_binds_forget(); },
       [](const char* path, int place) { return lark_gb_binds_get_slot(path, place / 2, place % 2); }},
      {"N64 input.cfg", "input.cfg", LARK_N64_INPUTS * 2,
       [](const char* path, int place, uint32_t key) {
         lark_n64_binds_set(path, 0, place / 2, place % 2, 1, (int)key);
       },
       [] { lark_n64_binds_forget(); },
       [](const char* path, int place) {
         int kind = 0, code = 0;
         lark_n64_binds_get(path, 0, place / 2, place % 2, &kind, &code);
         return kind == 1 ? (uint32_t)code : 0u;
       }},
  };
}

// Every set is a durable rewrite with its syncs: in memory (tmpfs) the
// ~1,700 rewrites of this test cost no disk time.
class InMemoryTmpdir {
 public:
  InMemoryTmpdir() {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (plat_is_dir("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  }
  ~InMemoryTmpdir() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(LauncherKeyboardStores, EveryNamedKeyComesBackFromEveryStoreFile) {
  const std::vector<uint32_t> keys = named_scancodes();
  ASSERT_GT(keys.size(), 200u);
  InMemoryTmpdir in_memory;
  for (const KeyStore& s : stores()) {
    SCOPED_TRACE(s.name);
    lmtest::Sandbox box;
    const std::string path = box.work(s.file);
    // Rounds of as many keys as the store has places, each key in one place.
    for (size_t first = 0; first < keys.size(); first += (size_t)s.places) {
      size_t n = std::min(keys.size() - first, (size_t)s.places);
      for (size_t i = 0; i < n; i++) s.set(path.c_str(), (int)i, keys[first + i]);
      s.forget();
      for (size_t i = 0; i < n; i++) {
        uint32_t want = keys[first + i];
        EXPECT_EQ(s.get(path.c_str(), (int)i), want)
            << "key " << want << " \"" << SDL_GetScancodeName((SDL_Scancode)want) << "\"";
      }
      s.forget();
    }
  }
}

// The PlayStation file's value holds two keys split at a comma: the comma keys
// are written under names without one, and files written with SDL's own names
// still read.
TEST(LauncherKeyboardStores, PlayStationCommaKeys) {
  lmtest::Sandbox box;
  const std::string path = box.work("keybinds.ini");
  lark_zor_binds_forget();
  lark_zor_binds_set_slot(path.c_str(), 0, 8, 0, SDL_SCANCODE_COMMA);
  lark_zor_binds_set_slot(path.c_str(), 0, 8, 1, SDL_SCANCODE_KP_COMMA);
  lark_zor_binds_set_slot(path.c_str(), 0, 9, 1, SDL_SCANCODE_COMMA);
  std::string text = lmtest::get(path);
  EXPECT_NE(text.find("\nl1        = Comma, Keypad Comma\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nl2        = E, Comma\n"), std::string::npos) << text;
  struct Case {
    const char* value;
    uint32_t primary, alternate;
  } cases[] = {
      {",", SDL_SCANCODE_COMMA, 0},
      {",, Q", SDL_SCANCODE_COMMA, SDL_SCANCODE_Q},
      {"Q, ,", SDL_SCANCODE_Q, SDL_SCANCODE_COMMA},
      {"Keypad ,, Keypad ,", SDL_SCANCODE_KP_COMMA, SDL_SCANCODE_KP_COMMA},
      {"keypad , , Comma", SDL_SCANCODE_KP_COMMA, SDL_SCANCODE_COMMA},
      {"comma", SDL_SCANCODE_COMMA, 0},
      {"Q, W", SDL_SCANCODE_Q, SDL_SCANCODE_W},
      {"None, Keypad Comma", 0, SDL_SCANCODE_KP_COMMA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(lmtest::put(path, std::string("[player1]\ncross = X\nl1 = ") + c.value + "\n"));
    lark_zor_binds_forget();
    EXPECT_EQ(lark_zor_binds_get_slot(path.c_str(), 0, 8, 0), c.primary);
    EXPECT_EQ(lark_zor_binds_get_slot(path.c_str(), 0, 8, 1), c.alternate);
  }
  lark_zor_binds_forget();
}

}  // namespace
