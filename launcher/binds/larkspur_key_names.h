// Key names of the keyboard binding files: the text a user may write for a key
// (SDL's scancode name in any case, or a short alias) and the text written back.
#pragma once
#include <stdint.h>

#include <string_view>

// The SDL scancode a binding file's value names: SDL's scancode lookup by name,
// then the aliases "enter"/"return", "tab", "space", "lshift", "rshift",
// "lctrl", "rctrl", "backslash", "esc"/"escape" and "backspace" (the value
// lowered and cut to 31 characters); 0 (unbound) for an empty value, "None" or
// any other name.
uint32_t larkspur_key_from_name(std::string_view text);

// SDL's name of a scancode as the files spell it; "None" for 0, a code beyond
// SDL's table or one SDL has no name for.
const char* larkspur_key_name_or_none(uint32_t scancode);
