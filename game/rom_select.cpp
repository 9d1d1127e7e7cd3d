/*
 * Settles on one ROM path and loads ROM images for checking. Three resolve entry points each pass
 * an expected value and a matching validator to resolve_rom_common, which tries a command-line
 * path or the remembered one and falls back on the file dialog until the validator accepts. The
 * validators call the digest checks, which load the image through rom_image_load, hash it and free
 * it before comparing. Nothing is kept between calls: the path lives in the caller's buffer, which
 * is emptied again when a candidate is turned down.
 */
#include "game/rom_select.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "game/exe_paths.h"
#include "mods/mod_resources.h"
#include "platform/dialog.h"
#include "platform/digest.h"
#include "platform/platform.h"

namespace {

constexpr const char* kWrongRomTitle = "Wrong ROM";

// Carries the table and its length through the single void pointer a validator receives. It lives
// on the stack of the resolving call and holds no copy of the digests.
struct ShaTable {
  const uint8_t (*table)[32];
  int count;
};

// What a validator makes of a path.
enum Verdict { kRefuse = 0, kAccept = 1, kPickAgain = 2 };
// The type behind expected is fixed only by which validator is passed: 32 digest bytes or null for
// validate_sha, a uint32_t for validate_crc, a ShaTable for validate_sha_multi. The compiler
// cannot catch a wrong pairing.
typedef Verdict (*RomValidator)(const char* path, int from_command_line, const void* expected);

// Goes to stderr as well, since the box shows nothing without a display.
void report_mismatch(const char* text) {
  fprintf(stderr, "[Launcher] %s\n", text);
  corvane_show_warning_box(kWrongRomTitle, text);
}

// Needs size of at least 1, as size - 1 would wrap at 0. With size 4, "abcdef" becomes "abc".
void copy_cut(char* out, size_t size, const char* text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

// A command-line path that is no ROM image at all (unreadable, not a regular
// file, empty or too large) is handed on as it is: the caller reports why it
// cannot load it, in one line. One that reads but is the wrong ROM got the
// "Wrong ROM" box, which asks for the right file: the dialog opens.
bool unloadable(const char* path) {
  // A file of exactly the limit, 67,108,864 bytes, still counts as loadable.
  const int64_t size = plat_file_size(path);
  return !corvane_rom_is_readable(path) || size <= 0 || size > (int64_t)CORVANE_ROM_FILE_LIMIT;
}

// The unloadable test must come first: the digest check returns 0 both for a failed load and for a
// mismatch, and only a mismatch should bring up the dialog for a command-line path.
Verdict validate_sha(const char* path, int from_command_line, const void* expected) {
  if (from_command_line && unloadable(path)) return kAccept;
  if (corvane_rom_verify_sha256(path, (const uint8_t*)expected)) return kAccept;
  return from_command_line ? kPickAgain : kRefuse;
}

// Dereferences expected without a null test; the resolver passes the address of its own parameter.
Verdict validate_crc(const char* path, int from_command_line, const void* expected) {
  if (from_command_line && unloadable(path)) return kAccept;
  if (corvane_rom_verify_crc32(path, *(const uint32_t*)expected)) return kAccept;
  return from_command_line ? kPickAgain : kRefuse;
}

// Here the digest only informs: an unknown ROM costs a warning, and a path is refused only when it
// came from the cache or the dialog and cannot be read.
Verdict validate_sha_multi(const char* path, int from_command_line, const void* expected) {
  if (!from_command_line && !corvane_rom_is_readable(path)) {
    fprintf(stderr, "[Launcher] '%s' is not readable - pick again.\n", path);
    return kRefuse;
  }
  const ShaTable* t = (const ShaTable*)expected;
  // A null or empty table skips both the load and the hash.
  if (t && t->table && t->count > 0 && corvane_rom_match_sha256(path, t->table, t->count) < 0)
    fprintf(stderr,
            "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may "
            "misbehave.\n",
            path);
  return kAccept;
}

// The chosen ROM is remembered in rom.cfg by the caller, once it has started:
// a start that fails must not leave the next start pointing at the same file.
int accept(const char* path) {
  printf("[Launcher] ROM: %s\n", path);
  fflush(stdout);
  return 1;
}

// Returns 1 with the accepted path in out, or 0. The remembered path is consulted only when the
// command line names none, so a rejected argument leads to the dialog and not to the cache.
int resolve_rom_common(int argc, char** argv, char* out, size_t size, RomValidator validate, const void* expected) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  const char* given = nullptr;
  for (int i = 1; argv && i < argc; i++) {
    const char* a = argv[i];
    // The first non-empty argument without a leading dash wins: "-v a.sfc b.sfc" gives "a.sfc".
    if (a && *a && a[0] != '-') {
      given = a;
      break;
    }
  }
  int have = 0;
  if (given) {
    // If no absolute path can be made, the argument is used as typed, cut to the buffer.
    if (!corvane_abspath(given, out, size)) copy_cut(out, size, given);
    const Verdict v = validate(out, 1, expected);
    if (v == kAccept) return accept(out);
    out[0] = 0;
    if (v == kRefuse) return 0;
    have = corvane_pick_rom_file(out, size);
  } else {
    // The dialog opens only when the cache yields nothing; a cached path still has to pass the
    // check in the loop below.
    have = corvane_rom_cache_read(out, size) || corvane_pick_rom_file(out, size);
  }
  // Anything but kAccept brings the dialog up again, so the loop ends with an accepted file or
  // with a dialog that returns no path.
  while (have) {
    if (validate(out, 0, expected) == kAccept) return accept(out);
    out[0] = 0;
    have = corvane_pick_rom_file(out, size);
  }
  fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = 0;
  return 0;
}

}  // namespace

extern "C" {

void corvane_show_warning_box(const char* title, const char* text) { plat_warning_box(title, text); }

// On success the caller owns out->data. The fields are cleared first, so a failure leaves null and
// 0 in them.
int rom_image_load(const char* path, CorvaneRomImage* out) {
  if (!out) return 0;
  out->data = nullptr;
  out->size = 0;
  if (!path) return 0;
  int err = 0;
  size_t size = 0;
  uint8_t* bytes = plat_read_file(path, (size_t)CORVANE_ROM_FILE_LIMIT, &size, &err);
  if (!bytes) {
    struct stat st;
    // The stat call only refines the message after a failed open, telling a directory, for
    // example, from a missing file.
    if (err == PLAT_ERR_TOO_LARGE)
      fprintf(stderr, "[Launcher] '%s' is larger than 64 MiB; it is no ROM image\n", path);
    else if (err == PLAT_ERR_OPEN && stat(path, &st) == 0 && !S_ISREG(st.st_mode))
      fprintf(stderr, "[Launcher] '%s' is not a regular file\n", path);
    else if (err == PLAT_ERR_OPEN)
      fprintf(stderr, "[Launcher] Cannot open '%s'\n", path);
    else if (err == PLAT_ERR_NOMEM)
      fprintf(stderr, "[Launcher] Not enough memory to load '%s'\n", path);
    else
      fprintf(stderr, "[Launcher] Cannot read '%s'\n", path);
    return 0;
  }
  // The same copier-header rule as the mod runtime's ROM digest, so both agree
  // on which bytes are the game.
  uint64_t skip = Corvane::rom_copier_header_bytes(size);
  // A 512-byte file is all header and is refused, while 524,800 bytes lose 512 and leave 524,288.
  if (size <= skip) {
    if (size == 0) fprintf(stderr, "[Launcher] '%s' is empty\n", path);
    else fprintf(stderr, "[Launcher] '%s' holds only a copier header\n", path);
    free(bytes);
    return 0;
  }
  // The ranges overlap, hence memmove. Shifting the bytes down keeps data at the start of the
  // allocation, as free() requires.
  if (skip) memmove(bytes, bytes + skip, size - (size_t)skip);
  out->data = bytes;
  out->size = size - skip;
  return 1;
}

int corvane_pick_rom_file(char* out, size_t size) {
  if (!out || size == 0) return 0;
  // Upper-case patterns too: the desktop's filter matches letter case exactly.
  const PlatFileFilter filters[] = {
      {"SNES ROMs (*.sfc;*.smc)", "*.sfc *.smc *.SFC *.SMC"},
      {"All Files (*.*)", "*"},
  };
  int r = plat_file_dialog(PLAT_DIALOG_OPEN, "Select SNES ROM", filters, 2, nullptr, out, size);
  if (r == PLAT_DIALOG_CHOSEN) return 1;
  // Clears whatever the dialog may have left in out. A plain cancel prints nothing here.
  out[0] = 0;
  if (r == PLAT_DIALOG_FAILED && plat_display_available())
    fprintf(stderr, "[Launcher] The file dialog could not be shown (is zenity installed?)\n");
  return 0;
}

int corvane_rom_is_readable(const char* path) {
  // A regular file only, and the check never waits on a FIFO.
  return path && plat_read_file_head(path, nullptr, 0, nullptr) ? 1 : 0;
}

int corvane_rom_verify_crc32(const char* path, uint32_t expected) {
  // Zero means no check and is decided before the file is opened.
  if (expected == 0) return 1;
  CorvaneRomImage img;
  if (!rom_image_load(path, &img)) return 0;
  uint32_t got = crc32_compute(img.data, (size_t)img.size);
  free(img.data);
  if (got == expected) return 1;
  char text[256];
  snprintf(text, sizeof text,
           "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", expected,
           got);
  report_mismatch(text);
  return 0;
}

int corvane_rom_verify_sha256(const char* path, const uint8_t* expected) {
  if (!expected) return 1;
  CorvaneRomImage img;
  if (!rom_image_load(path, &img)) return 0;
  uint8_t got[32];
  sha256_compute(img.data, (size_t)img.size, got);
  free(img.data);
  if (memcmp(got, expected, 32) == 0) return 1;
  // 32 bytes make 64 hex digits and a terminator; the finished message has 205 characters.
  char want_hex[65], got_hex[65], text[320];
  digest_to_hex(expected, 32, want_hex);
  digest_to_hex(got, 32, got_hex);
  snprintf(text, sizeof text,
           "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.", want_hex,
           got_hex);
  report_mismatch(text);
  return 0;
}

// Returns -1 for a failed load as well as for an unknown digest. With duplicate entries the lowest
// index is returned.
int corvane_rom_match_sha256(const char* path, const uint8_t (*table)[32], int count) {
  CorvaneRomImage img;
  if (!rom_image_load(path, &img)) return -1;
  uint8_t got[32];
  sha256_compute(img.data, (size_t)img.size, got);
  free(img.data);
  for (int i = 0; table && i < count; i++)
    if (memcmp(table[i], got, 32) == 0) return i;
  char hex[65];
  digest_to_hex(got, 32, hex);
  fprintf(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", hex);
  return -1;
}

int corvane_launcher_resolve_rom_sha256(int argc, char** argv, char* out, size_t size, const uint8_t* expected) {
  return resolve_rom_common(argc, argv, out, size, validate_sha, expected);
}

// Passing the parameter's address is enough, because the validator runs before this call returns.
int corvane_launcher_resolve_rom(int argc, char** argv, char* out, size_t size, uint32_t expected_crc32) {
  return resolve_rom_common(argc, argv, out, size, validate_crc, &expected_crc32);
}

int corvane_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* out, size_t size,
                                              const uint8_t (*table)[32], int count) {
  ShaTable t{table, count};
  return resolve_rom_common(argc, argv, out, size, validate_sha_multi, &t);
}

}  // extern "C"
