// Facts the screens show about files on disk: the password kept in the save
// file (or a text file), the memory-card inspection and the BIOS status.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_game_file.h"
#include "launcher/lm_text.h"
#include "platform/platform.h"

namespace {

// The closing zero counts as the eighth byte: the read compares and the write stores all eight. In
// the record the magic fills bytes 0 to 7, byte 8 must be 1, the digits take bytes 9 to 20 and the
// check byte is byte 21.
const char kPasswordMagic[8] = {'Q', 'E', 'V', 'P', 'A', 'S', 'S', 0};
constexpr size_t kSaveFileMax = (size_t)64 << 20;

// A negative offset counts as the start of the file, so the unsigned cast in commit_to_save cannot
// wrap to a huge position.
int32_t password_offset(const LauncherModel* m) { return m->password_offset > 0 ? m->password_offset : 0; }

// The file a path names, through a symbolic link, so a replace keeps the link.
std::string write_target(const char* path) {
  // The resolved path is used only for an existing file; for a new one the path is returned as
  // given and the file is created there.
  char resolved[PATH_MAX];
  if (plat_file_exists(path) && realpath(path, resolved)) return resolved;
  return path;
}

// On any failure password_text is left alone, and since launcher_model_password_reload emptied it
// first, the screen then shows no password.
bool reload_from_save(LauncherModel* m) {
  FILE* f = std::fopen(m->password_save_file, "rb");
  if (!f) return false;
  uint8_t rec[LAUNCHER_PASSWORD_RECORD];
  bool ok = std::fseek(f, password_offset(m), SEEK_SET) == 0 && std::fread(rec, 1, sizeof rec, f) == sizeof rec;
  std::fclose(f);
  if (!ok || std::memcmp(rec, kPasswordMagic, 8) != 0 || rec[8] != 1) return false;
  const uint8_t* digits = rec + 9;
  // The range check keeps each digit to one character, so the text below is always 14 characters:
  // 12 digits and two dashes.
  for (int i = 0; i < LAUNCHER_PASSWORD_DIGITS; i++)
    if (digits[i] < 1 || digits[i] > 8) return false;
  if (launcher_password_check_byte(digits) != rec[21]) return false;
  std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", digits[0], digits[1],
                digits[2], digits[3], digits[4], digits[5], digits[6], digits[7], digits[8], digits[9], digits[10],
                digits[11]);
  return true;
}

// Only the first line counts, cut to 127 characters, and it is taken as it stands: unlike the save
// record, nothing checks that it holds digits 1 to 8.
void reload_from_text(LauncherModel* m) {
  FILE* f = std::fopen(m->password_text_file, "rb");
  if (!f) return;
  char line[128];
  if (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    lm::copy(m->password_text, line);
  }
  std::fclose(f);
}

// Twelve digits 1..8 from the text (blanks, tabs, line ends and '-' skipped).
bool parse_password(const char* text, uint8_t digits[LAUNCHER_PASSWORD_DIGITS]) {
  int n = 0;
  for (const char* p = text; *p; p++) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    // A thirteenth digit fails here before it could be stored past the end of the array.
    if (c < '1' || c > '8' || n == LAUNCHER_PASSWORD_DIGITS) return false;
    digits[n++] = (uint8_t)(c - '0');
  }
  return n == LAUNCHER_PASSWORD_DIGITS;
}

void commit_to_save(LauncherModel* m, const char* text) {
  uint8_t digits[LAUNCHER_PASSWORD_DIGITS];
  if (!text || !parse_password(text, digits)) return;
  uint64_t offset = (uint64_t)password_offset(m);
  // The smallest size the file will have. With a password_file_size of 2048 and an offset of 4000,
  // the second step raises it to 4000 plus the record length, so the record always fits.
  uint64_t target = m->password_file_size > 0 ? (uint64_t)m->password_file_size : 2048;
  if (target < offset + LAUNCHER_PASSWORD_RECORD) target = offset + LAUNCHER_PASSWORD_RECORD;
  if (target > kSaveFileMax) return;
  // The save is rewritten whole and replaced durably; one that exists but cannot
  // be read is left alone rather than replaced by a blank one.
  std::string path = write_target(m->password_save_file);
  std::string data;
  if (plat_file_exists(path.c_str())) {
    size_t len = 0;
    uint8_t* old = plat_read_file(path.c_str(), kSaveFileMax, &len, nullptr);
    if (!old) return;
    data.assign((const char*)old, len);
    std::free(old);
  }
  // The file only ever grows: a longer save keeps its tail, and a shorter one is padded with zeros
  // up to the target.
  if (data.size() < target) data.resize((size_t)target, '\0');
  char rec[LAUNCHER_PASSWORD_RECORD];
  std::memcpy(rec, kPasswordMagic, 8);
  rec[8] = 1;
  std::memcpy(rec + 9, digits, LAUNCHER_PASSWORD_DIGITS);
  rec[21] = (char)launcher_password_check_byte(digits);
  // Equal lengths on both sides, so the bytes after the record keep their positions.
  data.replace((size_t)offset, sizeof rec, rec, sizeof rec);
  plat_write_file_durable(path.c_str(), data.data(), data.size());
}

}  // namespace

// Each step depends on the one before, so swapped digits matter too. Digits 1, 1 start as 1 ^ 0x9A
// = 0x9B, then 0x9B * 33 has the low byte 0xFB, and ^ 1 gives 0xFA. Multiplying by an odd number
// and XOR can both be undone within a byte, so changing a single digit always changes the result.
uint8_t launcher_password_check_byte(const uint8_t digits[LAUNCHER_PASSWORD_DIGITS]) {
  uint32_t x = digits[0] ^ 0x9Au;
  for (int i = 1; i < LAUNCHER_PASSWORD_DIGITS; i++) x = ((x * 33u) ^ digits[i]) & 0xFFu;
  return (uint8_t)x;
}

// The save file takes precedence: when it is set but holds no valid record, the text file is not
// tried.
void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  m->password_text[0] = 0;
  if (!lm::empty(m->password_save_file)) reload_from_save(m);
  else if (!lm::empty(m->password_text_file)) reload_from_text(m);
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return;
  if (!lm::empty(m->password_save_file)) {
    commit_to_save(m, text);
  } else if (!lm::empty(m->password_text_file)) {
    // A null text writes an empty line, which reads back as no password.
    std::string line = std::string(lm::or_empty(text)) + "\n";
    std::string path = write_target(m->password_text_file);
    plat_write_file_durable(path.c_str(), line.data(), line.size());
  } else {
    return;
  }
  // Reading back makes the field show what the file holds, so a refused entry reverts to the
  // stored password.
  launcher_model_password_reload(m);
}

void lm_inspect_memcard(LauncherModel* m, int card) {
  if (!m || card < 0 || card > 1) return;
  // Cleared first and set last, so an early return leaves the card as not inspected.
  // memcard_blocks is not cleared, so its mask means something only while memcard_inspected is
  // true.
  m->memcard_inspected[card] = m->memcard_formatted[card] = false;
  if (!m->memcard_inspect || !m->settings.memcard_path[card][0]) return;
  RecompLauncherCMemcardInfo info;
  std::memset(&info, 0, sizeof info);
  if (!m->memcard_inspect(m->settings.memcard_path[card], &info)) return;
  // Bit i stands for block_used[i]: entries 0 and 3 in use give 1 + 8 = 9.
  uint16_t mask = 0;
  for (int i = 0; i < 15; i++)
    if (info.block_used[i]) mask = (uint16_t)(mask | (1u << i));
  m->memcard_blocks[card] = mask;
  m->memcard_formatted[card] = info.valid != 0;
  m->memcard_inspected[card] = true;
}

void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_exempt = m->bios_rejected = m->bios_ok = m->bios_warning = m->bios_needs_build = false;
  m->bios_message[0] = 0;
  if (!m->bios_offered) {
    m->bios_ok = true;
    return;
  }
  const char* bios = m->settings.bios_path;
  BiosCheckResult r;
  std::memset(&r, 0, sizeof r);
  int answer;
  // The check that knows the game wins over the plain one; with neither callback, a chosen file
  // only has to be readable.
  if (m->bios_check_for_game) {
    answer = m->bios_check_for_game(m->bios_check_user, bios, m->has_game ? m->game_path : "", &r);
  } else if (m->bios_check) {
    answer = m->bios_check(bios, &r);
  } else {
    if (!bios[0]) {
      m->bios_ok = true;
      lm::copy(m->bios_message, "Using OpenBIOS.");
    } else if (lm_file_readable(bios)) {
      m->bios_ok = true;
    } else {
      lm::copy(m->bios_message, "BIOS file not found.");
    }
    return;
  }
  if (!answer) {
    lm::copy(m->bios_message, "BIOS verification failed.");
    return;
  }
  // The callback filled this buffer, so it is terminated here before being copied as a string.
  r.message[sizeof r.message - 1] = 0;
  m->bios_exempt = r.exempt != 0;
  m->bios_ok = r.exempt || r.usable;
  m->bios_warning = r.warning != 0;
  m->bios_needs_build = bios[0] && r.needs_build;
  lm::copy(m->bios_message, r.message);
  // The default text appears only when no path is chosen, the check passed without a message of
  // its own and bios_name is empty.
  if (!bios[0] && !m->bios_message[0] && m->bios_ok && lm::empty(m->bios_name))
    lm::copy(m->bios_message, "Using OpenBIOS.");
}
