// Which ROM file to play: the command line, the cached choice in rom.cfg or the
// open-file dialog, each checked against the digest the build expects. A wrong
// ROM, wherever it came from, is refused with the "Wrong ROM" box and the
// dialog opens; cancelling it ends the choice with "No ROM selected". The
// caller writes rom.cfg once the game has started with the chosen ROM.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Largest ROM file accepted for checking; anything bigger is no cartridge image.
#define CORVANE_ROM_FILE_LIMIT ((uint64_t)64 << 20)

// A ROM image as loaded for checking: the file's bytes without a copier header
// (512 bytes, present when the size leaves 512 after division by 1,024). The
// caller frees data with free().
typedef struct CorvaneRomImage {
  uint8_t* data;
  uint64_t size;
} CorvaneRomImage;

// Loads the image. Fails (0, with a "[Launcher]" line) for a file that cannot be
// opened, is not a regular file, is empty or above CORVANE_ROM_FILE_LIMIT, or
// cannot be read completely.
int rom_image_load(const char* path, CorvaneRomImage* out);

// Opens the "Select SNES ROM" dialog; 1 with the chosen path, 0 when cancelled
// (also when no dialog can be shown).
int corvane_pick_rom_file(char* out, size_t size);
// Whether the file opens for reading.
int corvane_rom_is_readable(const char* path);
// 1 when expected is 0 or the image's CRC-32 equals it; 0 when it cannot be
// loaded or differs (a difference is printed and shown in the "Wrong ROM" box).
int corvane_rom_verify_crc32(const char* path, uint32_t expected);
// The same for a SHA-256 (null = do not check).
int corvane_rom_verify_sha256(const char* path, const uint8_t* expected);
// Index of the first digest of the table equal to the image's SHA-256, or -1.
int corvane_rom_match_sha256(const char* path, const uint8_t (*table)[32], int count);

// Decide the ROM: 1 with the chosen path in out, 0 with an empty out when none
// was chosen ("[Launcher] No ROM selected - exiting." is printed then). A
// command-line path that is no ROM image (unreadable, not a regular file, empty
// or too large) is returned as it is, for the caller to report.
int corvane_launcher_resolve_rom_sha256(int argc, char** argv, char* out, size_t size, const uint8_t* expected);
int corvane_launcher_resolve_rom(int argc, char** argv, char* out, size_t size, uint32_t expected_crc32);
int corvane_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* out, size_t size,
                                              const uint8_t (*table)[32], int count);

// Shows a modal warning box (zenity, else SDL's); nothing without a display.
void corvane_show_warning_box(const char* title, const char* text);

#ifdef __cplusplus
}
#endif
