// What --help prints: the usage line, the options main knows, and the in-game
// keys as the built-in tables bind them (see program.h).
#include <SDL3/SDL.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "game/key_bindings.h"
#include "game/keybinds_file.h"
#include "game/program.h"

namespace {

// Writes the usage text and the table of in-game keys to a stream the caller passes.
// game_print_help prints the fixed option text first and goes on to game_print_keys only when
// asked. Command rows turn each command's default key code into a label, while pad rows read the
// player 1 keybinds table, which is reset just before it is read.
struct KeyRow {
  uint16_t command;
  const char* what;
};

const KeyRow kKeyRows[] = {
    {kCmdSaveStateMenu, "save-state menu (12 slots and a quick slot)"},
    {kCmdRewind, "rewind view (Left/Right step back and forth, Return takes it)"},
    {kCmdTurbo, "fast-forward while held"},
    {kCmdPause, "pause / resume"},
    {kCmdPauseDimmed, "pause with the picture dimmed / resume"},
    {kCmdReset, "reset the console"},
    {kCmdFullscreen, "windowed, borderless fullscreen, exclusive fullscreen"},
    {kCmdWindowBigger, "window one size bigger"},
    {kCmdWindowSmaller, "window one size smaller"},
    {kCmdVolumeUp, "volume up 10 %"},
    {kCmdVolumeDown, "volume down 10 %"},
    {kCmdDisplayPerf, "frame rate readout"},
    {kCmdToggleRenderer, "next renderer"},
    {kCmdToggleWidescreen, "widescreen on / off"},
    {kCmdScreenshot, "screenshot into screenshots/"},
    {kCmdOpenLauncher, "open the launcher (RESUME goes back to the game)"},
};

// The text is copied into the returned string before the local buffer goes away; a code that gives
// no label prints as "(unbound)".
std::string label(int command) {
  char text[64];
  return KeyCodeLabel(KeyDefaultCode(command), text, sizeof text) ? text : "(unbound)";
}

// A run of slot commands as their keys: "F1 F2 ... F10".
std::string slot_keys(int first, int count) {
  // Relies on the slot commands being numbered consecutively: first kCmdLoad and count 10 label
  // kCmdLoad to kCmdLoad + 9, with a space before each label but the first.
  std::string out;
  for (int i = 0; i < count; i++) out += (i ? " " : "") + label(first + i);
  return out;
}

std::string pad_key(int button) {
  // Scancode 0 means no key, and SDL returns an empty name for a scancode it cannot name; both
  // print as "(none)".
  const uint32_t sc = keybinds_get_button(1, button);
  const char* name = sc ? SDL_GetScancodeName((SDL_Scancode)sc) : "";
  return name && *name ? name : "(none)";
}

}  // namespace

extern "C" {

void game_print_keys(FILE* out) {
  // Must come before the pad_key calls, which print whatever the player 1 table holds at that
  // moment.
  keybinds_reset_player(1);
  fprintf(out, "In-game keys (rebind them in the launcher, or in keybinds.ini and config.ini [KeyMap]):\n");
  fprintf(out, "  %-18s %s %s %s %s\n", "Pad directions", pad_key(8).c_str(), pad_key(9).c_str(), pad_key(10).c_str(),
          pad_key(11).c_str());
  // These indexes follow the keybinds order, not the input word's bits: A is 0 here but bit 8
  // there.
  fprintf(out, "  %-18s A: %s  B: %s  X: %s  Y: %s  L: %s  R: %s  Start: %s  Select: %s\n", "Pad buttons",
          pad_key(0).c_str(), pad_key(1).c_str(), pad_key(2).c_str(), pad_key(3).c_str(), pad_key(4).c_str(),
          pad_key(5).c_str(), pad_key(6).c_str(), pad_key(7).c_str());
  for (const KeyRow& row : kKeyRows) fprintf(out, "  %-18s %s\n", label(row.command).c_str(), row.what);
  fprintf(out, "  %-18s %s\n", "Load slots 1-10", slot_keys(kCmdLoad, 10).c_str());
  // Fixed text, not looked up like the row above, so a change to the default save keys has to be
  // made here by hand.
  fprintf(out, "  %-18s %s\n", "Save slots 1-10", "Shift with the same keys");
  fprintf(out, "  %-18s %s\n", "Escape", "quit (closes the save-state menu or the rewind view when one is open)");
}

void game_print_help(FILE* out, const char* program, int with_keys) {
  fprintf(out,
          "usage: %s [options] [path-to-rom.sfc]\n"
          "You must legally own a copy of Vantaris.\n\n"
          "Options:\n"
          "  --launcher           open the launcher even when a ROM is given\n"
          "  --no-launcher        never open the launcher\n"
          "  --framedump DIR      write every frame's dump files into DIR\n"
          "  --exit-at-frame N    end the game when its frame counter reaches N\n"
          "  --help, -h           this text and the in-game keys\n",
          program && *program ? program : "VantarisCorvane");
  // Returning here also leaves the player 1 key table as it was, since only game_print_keys resets
  // it.
  if (!with_keys) return;
  fputc('\n', out);
  game_print_keys(out);
}

}  // extern "C"
