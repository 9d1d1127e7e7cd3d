/*
 * Maps key text to an SDL scancode and back without keeping state: reading asks SDL first and an
 * alias list second, while writing uses SDL's names alone, so "lshift" in a file comes back as
 * "Left Shift".
 */
#include "launcher/binds/larkspur_key_names.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <string>

#include "launcher/ini_text.h"

uint32_t larkspur_key_from_name(std::string_view text) {
  if (text.empty()) return 0;
  // The view need not end in a null, which SDL's lookup requires, so it is copied first.
  std::string name(text);
  SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return (uint32_t)sc;
  struct Alias {
    const char* word;
    uint32_t scancode;
  };
  static const Alias kAliases[] = {
      {"enter", SDL_SCANCODE_RETURN}, {"return", SDL_SCANCODE_RETURN}, {"tab", SDL_SCANCODE_TAB},
      {"space", SDL_SCANCODE_SPACE},  {"lshift", SDL_SCANCODE_LSHIFT}, {"rshift", SDL_SCANCODE_RSHIFT},
      {"lctrl", SDL_SCANCODE_LCTRL},  {"rctrl", SDL_SCANCODE_RCTRL},   {"backslash", SDL_SCANCODE_BACKSLASH},
      {"esc", SDL_SCANCODE_ESCAPE},   {"escape", SDL_SCANCODE_ESCAPE}, {"backspace", SDL_SCANCODE_BACKSPACE},
  };
  // The longest alias has nine characters, so the cut to 31 cannot turn a longer word into a
  // match.
  std::string word = launcher_ini::lowered(text.substr(0, 31));
  for (const Alias& a : kAliases)
    if (word == a.word) return a.scancode;
  return 0;
}

const char* larkspur_key_name_or_none(uint32_t scancode) {
  if (scancode == 0 || scancode >= SDL_SCANCODE_COUNT) return "None";
  const char* name = SDL_GetScancodeName((SDL_Scancode)scancode);
  return (name && *name) ? name : "None";
}
