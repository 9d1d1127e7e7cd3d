// moderation.ini: a comment header, then "[ignored]" and "[blocked]" sections
// of "id = name" lines. The id is what counts; the name is only the label the
// player last had, so the file stays readable.
#include "launcher/netplay/recomp_moderation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

// Each line starts with '#', which read_line skips. A save writes this header and the entries
// anew, so other comments added to the file by hand are not kept.
extern "C" const char kRecompModerationHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

namespace {

constexpr size_t kLineMax = 511;
// Far above 512 entries of the longest lines with comments between them; a
// larger file is not a list this launcher wrote.
constexpr size_t kFileMax = (size_t)4 << 20;

// Both levels share this array; entries 0 to g_count - 1 are in use, without gaps.
RecompModerationEntry g_entries[RECOMP_MODERATION_MAX];
int g_count = 0;
// False until a load, and again after a file that could not be read; recomp_moderation_save
// refuses to write while it is false.
bool g_loaded = false;
char g_path[1024];

// The length comes from n, so src need not be terminated; the parser passes slices of the file's
// text.
void copy_cut(char* dst, size_t cap, const char* src, size_t n) {
  if (!dst || cap == 0) return;
  if (n >= cap) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Trims [*b, *e): leading blanks, trailing blanks and line ends.
void trim(const char** b, const char** e) {
  while (*b < *e && blank(**b)) (*b)++;
  while (*e > *b && (blank((*e)[-1]) || (*e)[-1] == '\r' || (*e)[-1] == '\n')) (*e)--;
}

// The first match wins, which matters because read_line adds entries without looking for an id
// already present.
int find(const char* id) {
  if (!id || !*id) return -1;
  for (int i = 0; i < g_count; i++)
    if (std::strcmp(g_entries[i].id, id) == 0) return i;
  return -1;
}

// An id is stored only when the file reads it back as the same id.
bool id_storable(const char* id) {
  size_t n = std::strlen(id);
  if (n == 0 || blank(id[0]) || blank(id[n - 1])) return false;
  // At the start of a line these would read back as a section or a comment, and an '=' further in
  // would end the id early.
  if (id[0] == '[' || id[0] == '#' || id[0] == ';') return false;
  for (size_t i = 0; i < n; i++) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and be refused as control
    // characters.
    unsigned char c = (unsigned char)id[i];
    if (c < 0x20 || c == 0x7F || c == '=') return false;
  }
  return true;
}

// A line break in a name would start a new line in the file, so it becomes a blank before the name
// can be saved.
void store_name(RecompModerationEntry& e, const char* name) {
  copy_cut(e.name, sizeof e.name, name, std::strlen(name));
  for (char* p = e.name; *p; p++)
    if (*p == '\r' || *p == '\n' || *p == '=' || *p == '[' || *p == ']') *p = ' ';
}

// One line of the file; returns false once the list is full (reading stops).
bool read_line(const char* b, const char* e, int* level) {
  trim(&b, &e);
  if (b == e || *b == '#' || *b == ';') return true;
  size_t n = (size_t)(e - b);
  // An unknown section sets the level to none, so its lines are skipped until a known section
  // starts.
  if (*b == '[') {
    if (n == 9 && std::memcmp(b, "[ignored]", 9) == 0) *level = RECOMP_MODERATION_IGNORED;
    else if (n == 9 && std::memcmp(b, "[blocked]", 9) == 0) *level = RECOMP_MODERATION_BLOCKED;
    else *level = RECOMP_MODERATION_NONE;
    return true;
  }
  if (*level == RECOMP_MODERATION_NONE) return true;
  // The first '=' divides the line: "ab12 = Bob" gives the id "ab12" and the name "Bob". Without
  // one, the whole line is an id with an empty name.
  const char* eq = static_cast<const char*>(std::memchr(b, '=', n));
  const char *ib = b, *ie = eq ? eq : e;
  trim(&ib, &ie);
  const char *nb = eq ? eq + 1 : e, *ne = e;
  trim(&nb, &ne);
  size_t id_len = (size_t)(ie - ib);
  // An id that is too long is skipped, not cut, since the cut text could match a different
  // account.
  if (id_len == 0 || id_len > RECOMP_MODERATION_ID_MAX) return true;
  // Control bytes (a NUL among them) never belong to an account id.
  for (const char* p = ib; p < ie; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7F) return true;
  if (g_count >= RECOMP_MODERATION_MAX) return false;
  RecompModerationEntry& entry = g_entries[g_count++];
  std::memset(&entry, 0, sizeof entry);
  copy_cut(entry.id, sizeof entry.id, ib, id_len);
  copy_cut(entry.name, sizeof entry.name, nb, (size_t)(ne - nb));
  entry.level = *level;
  return true;
}

void parse(const char* text, size_t size) {
  int level = RECOMP_MODERATION_NONE;
  size_t pos = 0;
  while (pos < size) {
    const char* nl = static_cast<const char*>(std::memchr(text + pos, '\n', size - pos));
    size_t end = nl ? (size_t)(nl - text) : size;
    size_t len = end - pos;
    if (len > 0 && text[end - 1] == '\r') len--;
    // An over-long line is skipped whole: its tail never becomes a line of its own.
    if (len <= kLineMax && !read_line(text + pos, text + pos + len, &level)) return;
    // Steps over the line end. A last line without one puts pos past size, which ends the loop.
    pos = end + 1;
  }
}

// The header is written with the first matching entry, so a level without entries leaves no
// section.
void append_section(std::string& out, int level, const char* header) {
  bool any = false;
  for (int i = 0; i < g_count; i++) {
    if (g_entries[i].level != level) continue;
    if (!any) {
      out += "\n";
      out += header;
      out += "\n";
      any = true;
    }
    out += g_entries[i].id;
    out += " = ";
    out += g_entries[i].name;
    out += "\n";
  }
}

}  // namespace

extern "C" {

void recomp_moderation_load(const char* folder) {
  g_count = 0;
  std::memset(g_entries, 0, sizeof g_entries);
  std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", (folder && *folder) ? folder : ".");
  // Set before the file is looked for, so that a missing file still lets the first change create
  // one.
  g_loaded = true;
  if (!plat_file_exists(g_path)) return;
  size_t size = 0;
  uint8_t* data = plat_read_file(g_path, kFileMax, &size, nullptr);
  if (!data) {
    // Present but unreadable: keep it as it is rather than overwrite it later.
    g_loaded = false;
    std::fprintf(stderr, "[lark] could not read %s; moderation changes stay in memory\n", g_path);
    return;
  }
  parse(reinterpret_cast<const char*>(data), size);
  std::free(data);
}

int recomp_moderation_save(void) {
  if (!g_loaded) return -1;
  std::string out = kRecompModerationHeader;
  append_section(out, RECOMP_MODERATION_IGNORED, "[ignored]");
  append_section(out, RECOMP_MODERATION_BLOCKED, "[blocked]");
  return plat_write_file_durable(g_path, out.data(), out.size()) ? 0 : -1;
}

int recomp_moderation_level(const char* id) {
  int i = find(id);
  return i < 0 ? 0 : g_entries[i].level;
}

int recomp_moderation_is_ignored(const char* id) { return recomp_moderation_level(id) != 0; }
int recomp_moderation_is_blocked(const char* id) { return recomp_moderation_level(id) == RECOMP_MODERATION_BLOCKED; }

void recomp_moderation_set(const char* id, const char* name, int level) {
  if (!id || !*id) return;
  int i = find(id);
  if (level == 0) {
    if (i < 0) return;
    // The last entry fills the gap: removing index 1 of 4 moves entry 3 there and leaves 3, so
    // indexes used with recomp_moderation_get may name another player afterwards. When the entry
    // is itself the last, it is simply cleared.
    g_entries[i] = g_entries[g_count - 1];
    std::memset(&g_entries[--g_count], 0, sizeof g_entries[0]);
    recomp_moderation_save();
    return;
  }
  if (i < 0) {
    // These limits apply to new ids only; an entry already listed can change its level even when
    // the list is full.
    if (g_count >= RECOMP_MODERATION_MAX || !id_storable(id)) return;
    i = g_count++;
    std::memset(&g_entries[i], 0, sizeof g_entries[i]);
    copy_cut(g_entries[i].id, sizeof g_entries[i].id, id, std::strlen(id));
  }
  // Without a name the stored label stays, so a caller can change the level knowing only the id.
  if (name && *name) store_name(g_entries[i], name);
  g_entries[i].level = level;
  recomp_moderation_save();
}

int recomp_moderation_count(void) { return g_count; }

int recomp_moderation_get(int index, char* id, size_t id_cap, char* name, size_t name_cap, int* level) {
  if (index < 0 || index >= g_count) return 0;
  const RecompModerationEntry& e = g_entries[index];
  // copy_cut ignores a null buffer or zero capacity, so a caller may ask for just one of the
  // texts.
  copy_cut(id, id_cap, e.id, std::strlen(e.id));
  copy_cut(name, name_cap, e.name, std::strlen(e.name));
  if (level) *level = e.level;
  return 1;
}

size_t recomp_moderation_blocked_list(char* out, size_t cap) {
  if (out && cap) out[0] = 0;
  size_t total = 0, used = 0;
  bool copying = out && cap;
  for (int i = 0; i < g_count; i++) {
    if (g_entries[i].level != RECOMP_MODERATION_BLOCKED) continue;
    size_t n = std::strlen(g_entries[i].id);
    size_t sep = total ? 1 : 0;
    total += sep + n;
    if (!copying) continue;
    // The 1 is room for the terminator. With ids "ab" and "cd" and a cap of 5, the second needs 2
    // + 1 + 2 + 1 = 6, so only "ab" is copied. Copying then stops for good, even if a later id
    // would fit, but counting goes on and returns 5, which excludes the terminator.
    if (used + sep + n + 1 > cap) {
      copying = false;
      continue;
    }
    if (sep) out[used++] = ';';
    std::memcpy(out + used, g_entries[i].id, n);
    used += n;
    out[used] = 0;
  }
  return total;
}

}  // extern "C"
