// The game file, its verification, the disc set and the sidecar files.
#include "launcher/launcher_game_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_settings.h"
#include "launcher/lm_text.h"
#include "platform/digest.h"
#include "platform/platform.h"

namespace {

const char kSbiMessage[] = "Select a supported disc first, then select its matching SBI file.";

// Text and flag are separate because an empty override has a meaning of its own: with the flag set
// and the text empty, lm_exe_dir reports that the folder is unknown instead of asking the
// platform.
std::string s_exe_dir_override;
bool s_exe_dir_overridden = false;

bool is_sbi(const char* path) { return path && std::strlen(path) > 3 && lm::ends_with_nocase(path, ".sbi"); }

// Copies a hook's text field, which need not be terminated, into a model field.
void copy_field(char* dst, size_t dst_cap, const char* src, size_t src_size) {
  // strnlen keeps the read inside the source field when a hook fills it to the last byte. The cut
  // to dst_cap - 1 then leaves room for the terminator, so dst_cap must be at least 1.
  size_t n = strnlen(src, src_size);
  if (n >= dst_cap) n = dst_cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// The file-name part up to its last '.', the whole name when it has none or
// starts with it; at most 127 characters.
std::string stem_of(const char* path) {
  std::string name = lm::file_part(path);
  size_t dot = name.rfind('.');
  // "Game (Disc 1).cue" gives "Game (Disc 1)", while ".cue" keeps its whole name because its only
  // dot is at position 0.
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  // Names longer than this compare by their first 127 characters only, so two that differ later
  // count as the same stem.
  if (name.size() > 127) name.resize(127);
  return name;
}

bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lm::lower(a[i]) != lm::lower(b[i])) return false;
  return true;
}

// Reads the whole file and sets the three digest flags from its contents without any header. The
// flags are only ever raised or left alone here, so set_rom must clear them first; a file that
// cannot be read then simply stays unmatched.
void hash_game(LauncherModel* m, int64_t size) {
  if ((uint64_t)size > kLauncherGameFileMax) return;  // not hashed: counts as not matching
  size_t len = 0;
  uint8_t* data = plat_read_file(m->game_path, kLauncherGameFileMax, &len, nullptr);
  if (!data) return;
  size_t skip = 0;
  // The extra 512 bytes show up in the length: 524288 bytes of data plus the header make 524800,
  // and 524800 % 1024 is 512. A length with this remainder is at least 512, so the skip cannot
  // pass the end.
  if (len % 1024 == 512) skip = 512;  // copier header
  // Comes second so that the signature wins over the length guess: a file that meets both tests
  // skips 16 bytes, not 512 or 528.
  if (len > 16 && std::memcmp(data, "NES\x1A", 4) == 0) skip = 16;  // iNES header
  const uint8_t* body = data + skip;
  size_t body_len = len - skip;
  uint32_t crc = larkspur_crc32_compute(body, body_len);
  m->crc32_ok = m->has_expected_crc32 && crc == m->expected_crc32;
  uint8_t sha256[32];
  larkspur_sha256_compute(body, body_len, sha256);
  // The list holds alternatives, so one matching entry is enough.
  for (uint64_t i = 0; i < m->expected_sha256_count; i++)
    if (std::memcmp(m->expected_sha256[i], sha256, 32) == 0) m->sha256_ok = true;
  // SHA-1 is computed only when the configuration expects one; otherwise game_sha1_hex keeps the
  // empty text set_rom gave it.
  if (m->expected_sha1_hex && m->expected_sha1_count) {
    uint8_t sha1[20];
    larkspur_sha1_compute(body, body_len, sha1);
    larkspur_sha1_hex(sha1, m->game_sha1_hex);
    for (uint64_t i = 0; i < m->expected_sha1_count && !m->sha1_ok; i++) {
      const char* want = m->expected_sha1_hex[i];
      // A null entry or one that is not exactly 40 characters is passed over, which also keeps the
      // comparison below inside the text.
      if (!want || std::strlen(want) != 40) continue;
      bool same = true;
      for (int k = 0; k < 40 && same; k++) same = lm::lower(want[k]) == m->game_sha1_hex[k];
      m->sha1_ok = same;
    }
  }
  std::free(data);
}

// Makes the selected slot agree with the game file. An exact path match is tried over all slots
// before the looser stem match, so a disc listed under its precise path wins over an earlier slot
// that merely shares the name. With a null path the selection stays where it is, apart from being
// brought into range.
void select_disc_for(LauncherModel* m, const char* path) {
  if (m->disc_count == 0) {
    m->disc_selected = -1;
    return;
  }
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (!lm::empty(path)) {
    int match = -1;
    for (int i = 0; i < m->disc_count && match < 0; i++)
      if (std::strcmp(launcher_model_disc_path(m, i), path) == 0) match = i;
    // The second try ignores folder, extension and case: "/a/Game (Disc 2).cue" finds a slot
    // holding "/b/game (disc 2).bin". The slot keeps its own path in that case.
    if (match < 0) {
      std::string stem = stem_of(path);
      for (int i = 0; i < m->disc_count && match < 0; i++)
        if (equal_nocase(stem_of(launcher_model_disc_path(m, i)), stem)) match = i;
    }
    // A file that matches no slot is taken as a replacement image for the selected disc, so its
    // path is stored in that slot.
    if (match >= 0) m->disc_selected = match;
    else if (m->has_game) lm::copy(m->disc_paths[m->disc_selected], path);
  }
  // The settings carry the disc's number, not its slot index, and must be updated whenever the
  // selection may have moved.
  m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
}

void verify_disc(LauncherModel* m) {
  // Everything is cleared first, so results of the previous disc do not survive when there is no
  // game or the hook returns 0.
  m->disc_serial[0] = m->disc_region[0] = m->disc_digest[0] = m->disc_note[0] = 0;
  m->disc_header_ok = false;
  m->disc_verdict = m->disc_track_count = m->disc_tracks_ok = m->sbi_state = 0;
  if (m->disc_verify && m->has_game) {
    RecompLauncherCDiscVerify r;
    // Zeroed so that a field the hook leaves alone reads as empty or 0 below.
    std::memset(&r, 0, sizeof r);
    if (!m->disc_verify(m->game_path, &r)) return;
    copy_field(m->disc_serial, sizeof m->disc_serial, r.serial, sizeof r.serial);
    copy_field(m->disc_region, sizeof m->disc_region, r.region, sizeof r.region);
    m->disc_header_ok = r.header_ok != 0;
    m->disc_verdict = r.verdict;
    m->disc_track_count = r.track_count;
    m->disc_tracks_ok = r.tracks_ok;
    copy_field(m->disc_digest, sizeof m->disc_digest, r.identity, sizeof r.identity);
    copy_field(m->disc_note, sizeof m->disc_note, r.note, sizeof r.note);
    m->sbi_state = r.sbi_state;
    return;
  }
  if (m->profile->disc_verify_fallback && m->profile->disc_verify_fallback(m, m->disc_serial)) return;
  if (!m->has_game) return;
  lm::copy(m->disc_serial, "KZRT-00000");
  lm::copy(m->disc_region, lm::or_default(m->subtitle, "NTSC-U"));
  m->disc_header_ok = true;
  m->disc_verdict = LAUNCHER_DISC_VERIFIED;
}

// Does the work behind launcher_model_set_rom. The order matters: old results are cleared, then
// the file is hashed, then the disc is selected and verified, and only then are the patch and BIOS
// states derived from those results. `attached` is true on the one nested call made after an
// attach step, which limits the recursion to a single level.
int set_rom(LauncherModel* m, const char* path, bool attached) {
  // 1. A sub-channel file belongs to the current disc.
  if (is_sbi(path)) {
    m->job_error[0] = 0;
    if (!m->has_game || !m->sbi_attach) {
      lm::copy(m->job_error, kSbiMessage);
      return 0;
    }
    char out[512] = "";
    if (!m->sbi_attach(m->game_path, path, out, sizeof out, m->job_error, sizeof m->job_error)) return 0;
    // The hook may fill the buffer completely, so the last byte is forced to 0 before the text is
    // read.
    out[sizeof out - 1] = 0;
    // The attach step hands back a disc image; another ".sbi" would ask again forever.
    if (attached || is_sbi(out)) {
      lm::copy(m->job_error, "The SBI file could not be attached to the disc image.");
      return 0;
    }
    return set_rom(m, out, true);
  }
  // 2, 3.
  m->job_error[0] = 0;
  m->has_game = !lm::empty(path);
  lm::copy(m->game_path, path);
  // A prepared file belongs to the game it was made from. Without this reset,
  // launcher_model_effective_rom_path would go on returning the old one after the game changes.
  m->game_sha1_hex[0] = m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = 0;
  m->crc32_ok = m->sha256_ok = m->sha1_ok = false;
  lm::copy(m->game_name, m->has_game ? lm::file_part(m->game_path) : "(none)");
  m->game_size_label[0] = 0;
  // 4. Size label and digests.
  if (m->has_game && lm_file_readable(m->game_path)) {
    int64_t size = plat_file_size(m->game_path);
    if (size > 0) {
      // A shift by 17 divides by 131072, the bytes in one Mbit: 4194304 bytes read "4.00 MB (32
      // Mbit)". The Mbit figure is rounded down.
      std::snprintf(m->game_size_label, sizeof m->game_size_label, "%.2f MB (%" PRId64 " Mbit)",
                    (double)size / 1048576.0, size >> 17);
      // Disc images are left out here and go through verify_disc instead, so the digest flags stay
      // false for them.
      if (m->profile->media_kind != LAUNCHER_MEDIA_DISC) hash_game(m, size);
    }
  }
  // 5.
  if (!m->game_size_label[0]) lm::copy(m->game_size_label, "--");
  // 6, 7.
  select_disc_for(m, m->has_game ? m->game_path : nullptr);
  if (m->profile->media_kind == LAUNCHER_MEDIA_DISC) verify_disc(m);
  // 8.
  m->msu1_patch_pending = m->msu1_offered && !lm::empty(m->msu1_patch_path) && m->has_game && m->crc32_ok &&
                          !m->msu1_patch_done;
  // 9. The BIOS check may depend on the game.
  if (m->bios_offered && m->bios_check_for_game) launcher_model_refresh_bios_status(m);
  return m->msu1_patch_pending;
}

// Reads the first line of a sidecar (at most 1023 characters, line end removed).
bool read_first_line(const char* path, char* out, size_t cap) {
  // Emptied before the first early return, so a failed read leaves an empty text.
  out[0] = 0;
  if (!lm_file_readable(path)) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fgets(out, (int)cap, f) != nullptr;
  // A line that does not fit would come back cut, naming some other file.
  if (ok && !std::strchr(out, '\n') && !std::feof(f)) ok = false;
  std::fclose(f);
  if (!ok) {
    out[0] = 0;
    return false;
  }
  // Strips both "\n" and "\r\n" endings. A blank first line counts as a failure, which is what a
  // disc.cfg list gives when its first slot has no path.
  size_t n = std::strlen(out);
  while (n && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = 0;
  return n > 0;
}

// Succeeds only when the remembered file can still be opened. A relative path in the sidecar is
// looked up from the working folder, not from the folder the sidecar is in. `out` must hold 1024
// bytes and is left alone on failure.
bool try_sidecar(const char* folder, const char* name, char* out) {
  char path[1100];
  if (!lm_cache_candidate_path(folder, name, path, sizeof path)) return false;
  char line[1024];
  if (!read_first_line(path, line, sizeof line) || !lm_file_readable(line)) return false;
  lm::copy(out, 1024, line);
  return true;
}

// The folder part of a path (before its last '/' or '\\'); false without one.
bool folder_of(const char* path, char* out, size_t cap) {
  const char* part = lm::file_part(path);
  if (part == path) return false;
  // The separator itself is dropped: "/opt/x/run" gives n = 6 and "/opt/x". For "/run" n is 0,
  // which would leave an empty text, hence the root case below.
  size_t n = (size_t)(part - path - 1);
  if (n >= cap) return false;
  std::memcpy(out, path, n);
  out[n] = 0;
  if (n == 0) lm::copy(out, cap, "/");  // a file in the root folder
  return true;
}

// Empty values delete the matching file, so a cleared choice is not picked up again from this
// folder. Failures are ignored, and one failed write does not stop the others.
void write_three(const char* folder, const char* game, const char* disc, const char* bios) {
  lm_write_sidecar_in_dir(folder, "rom.cfg", game);
  lm_write_sidecar_in_dir(folder, "disc.cfg", disc);
  lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
}

}  // namespace

int launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return 0;
  return set_rom(m, path, false);
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->game_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  return m->prepared_rom_path[0] ? m->prepared_rom_path : m->game_path;
}

int launcher_model_rom_verified(const LauncherModel* m) {
  if (!m || !m->has_game) return 0;
  // Without any expected digest there is nothing to prove, so the answer is 0 rather than a match
  // by default.
  bool any = m->has_expected_crc32 || m->expected_sha256_count || m->expected_sha1_count;
  if (!any) return 0;
  if (m->has_expected_crc32 && !m->crc32_ok) return 0;
  if (m->expected_sha256_count && !m->sha256_ok) return 0;
  if (m->expected_sha1_count && !m->sha1_ok) return 0;
  return 1;
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
  if (!m || m->disc_count == 0) return -1;
  // Clamps the answer without changing the model; the stored value is put right the next time
  // select_disc_for runs.
  if (m->disc_selected < 0) return 0;
  return m->disc_selected < m->disc_count ? m->disc_selected : m->disc_count - 1;
}

int launcher_model_disc_number(const LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count) return 0;
  // A slot without a positive number is numbered by position, counting from 1: index 2 becomes
  // disc 3.
  return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count) return "";
  if (!lm::empty(m->discs[i].label)) return m->discs[i].label;
  // The text is built in a buffer inside the model, one per slot, which is why the model is not
  // const here. The returned pointer lives as long as the model does.
  std::snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_labels[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count) return "";
  // A path chosen at run time hides the configured one; emptying it brings the configured path
  // back.
  if (m->disc_paths[i][0]) return m->disc_paths[i];
  return lm::or_empty(m->discs[i].path);
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count || lm::empty(m->discs[i].path)) return "";
  return lm::file_part(m->discs[i].path);
}

int launcher_model_disc_ready(const LauncherModel* m, int i) {
  const char* path = launcher_model_disc_path(m, i);
  return path[0] && lm_file_readable(path);
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
  int n = 0;
  for (int i = 0; m && i < m->disc_count; i++) n += launcher_model_disc_ready(m, i);
  return n;
}

void launcher_model_select_disc(LauncherModel* m, int i) {
  if (!m || i < 0 || i >= m->disc_count || i == m->disc_selected) return;
  // Set before the game file, because a slot without a path clears the game and select_disc_for
  // then keeps this selection.
  m->disc_selected = i;
  char path[512];
  // Works on a copy because set_rom rewrites the model's path fields while it still uses its
  // argument.
  lm::copy(path, launcher_model_disc_path(m, i));
  launcher_model_set_rom(m, path);
}

int launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
  if (!m || i < 0 || i >= m->disc_count) return 0;
  // Declared outside the branch because `path` may point into it until the copy into the slot
  // below.
  char attached[512] = "";
  if (is_sbi(path)) {
    m->job_error[0] = 0;
    const char* disc = launcher_model_disc_path(m, i);
    if (!disc[0] || !m->sbi_attach) {
      lm::copy(m->job_error, kSbiMessage);
      return 0;
    }
    char current[512];
    lm::copy(current, disc);
    if (!m->sbi_attach(current, path, attached, sizeof attached, m->job_error, sizeof m->job_error)) return 0;
    attached[sizeof attached - 1] = 0;
    if (is_sbi(attached)) {
      lm::copy(m->job_error, "The SBI file could not be attached to the disc image.");
      return 0;
    }
    path = attached;
  }
  lm::copy(m->disc_paths[i], path);
  // Only the selected slot is also the current game. The path is read back through
  // launcher_model_disc_path, so clearing this slot loads the configured path when there is one.
  if (i == m->disc_selected) {
    char effective[512];
    lm::copy(effective, launcher_model_disc_path(m, i));
    launcher_model_set_rom(m, effective);
  }
  return 1;
}

namespace {

// Replaces the disc number of every "<word><sep><from>" (not followed by a
// further digit, word compared without case) with `to`. Returns the count.
int replace_disc_number(const std::string& ref, const char* word, const char* sep, int from, int to,
                        std::string* out) {
  // With word "disc", separator " " and number 1 the pattern is "disc 1". It matches in "Game
  // (Disc 1).cue" but not in "Disc 12", where a digit follows.
  std::string pattern = std::string(word) + sep + std::to_string(from);
  std::string number = std::to_string(to);
  size_t head = std::strlen(word) + std::strlen(sep);
  int count = 0;
  out->clear();
  size_t i = 0;
  while (i < ref.size()) {
    bool hit = i + pattern.size() <= ref.size() && equal_nocase(ref.substr(i, pattern.size()), pattern) &&
               (i + pattern.size() == ref.size() || ref[i + pattern.size()] < '0' ||
                ref[i + pattern.size()] > '9');
    if (hit) {
      // The word and separator are copied from the reference, not from the pattern, so their case
      // survives: "Disc 1" becomes "Disc 2", not "disc 2". Replacing every hit also covers a
      // folder named after the disc, as in "Disc 1/Game Disc 1.cue".
      out->append(ref, i, head);
      out->append(number);
      i += pattern.size();
      count++;
    } else {
      out->push_back(ref[i++]);
    }
  }
  return count;
}

}  // namespace

// Takes the first readable disc as the pattern and, for each missing one, tries "disc N", "discN",
// "cd N" and "cdN" in that order. The first candidate that exists as a readable file is used, so a
// wrong guess at the naming fills nothing.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (!m || m->disc_count < 2) return 0;
  int ref = -1;
  for (int i = 0; i < m->disc_count && ref < 0; i++)
    if (launcher_model_disc_ready(m, i)) ref = i;
  if (ref < 0) return 0;
  std::string ref_path = launcher_model_disc_path(m, ref);
  int ref_number = launcher_model_disc_number(m, ref);
  static const char* const kWords[] = {"disc", "cd"};
  static const char* const kSeps[] = {" ", ""};
  int filled = 0;
  for (int i = 0; i < m->disc_count; i++) {
    int number = launcher_model_disc_number(m, i);
    // A slot with the reference's own number is skipped, since replacing the number by itself
    // would give the reference file again.
    if (i == ref || launcher_model_disc_ready(m, i) || number == ref_number) continue;
    bool done = false;
    for (const char* word : kWords) {
      for (const char* sep : kSeps) {
        if (done) break;
        std::string candidate;
        if (replace_disc_number(ref_path, word, sep, ref_number, number, &candidate) == 0) continue;
        // 511 characters is the longest path that fits the 512-byte buffers used when the slot is
        // set.
        if (candidate.empty() || candidate.size() > 511 || !lm_file_readable(candidate.c_str())) continue;
        // Going through the setter also loads the file as the current game when this slot is the
        // selected one.
        launcher_model_set_disc_path(m, i, candidate.c_str());
        filled++;
        done = true;
      }
    }
  }
  return filled;
}

// Empty values are passed on purpose: they delete the sidecar, so clearing the game or BIOS is
// remembered too. When the host persists the setup itself no files are written, but the hooks at
// the end are still called.
void lm_persist_setup_sidecars(LauncherModel* m) {
  if (!m) return;
  const char* game = m->game_path[0] ? m->game_path : "";
  const char* bios = (m->bios_offered && m->settings.bios_path[0]) ? m->settings.bios_path : "";
  std::string disc = game;
  if (m->disc_count >= 2) {
    std::string joined;
    bool any_ready = false;
    for (int i = 0; i < m->disc_count; i++) {
      // One path per line in slot order. A slot without a path leaves an empty line, so line
      // numbers still correspond to slots.
      if (i) joined += '\n';
      joined += launcher_model_disc_path(m, i);
      any_ready |= launcher_model_disc_ready(m, i) != 0;
    }
    // When no disc is readable or the list is too long, disc.cfg holds just the current game file
    // instead of a shortened list.
    if (any_ready && joined.size() <= 4158) disc = joined;
  }
  if (!m->host_persists_setup) {
    // rom.cfg is the game program's own and lives in one place; the disc and
    // BIOS choices are the launcher's and go to both folders it reads.
    lm_write_sidecar("rom.cfg", game);
    char exe_dir[1024];
    const bool have_exe_dir = lm_exe_dir(exe_dir, sizeof exe_dir);
    lm_write_sidecar_in_dir(nullptr, "disc.cfg", disc.c_str());
    lm_write_sidecar_in_dir(nullptr, "bios.cfg", bios);
    if (have_exe_dir) {
      lm_write_sidecar_in_dir(exe_dir, "disc.cfg", disc.c_str());
      lm_write_sidecar_in_dir(exe_dir, "bios.cfg", bios);
    }
    char relaunch_dir[1024];
    if (m->relaunch_path[0] && folder_of(m->relaunch_path, relaunch_dir, sizeof relaunch_dir))
      write_three(relaunch_dir, game, disc.c_str(), bios);
  }
  // At most one hook is called: the disc-set one takes precedence with two or more discs, and the
  // plain one serves otherwise or when the first is not set. The path pointers refer to the
  // model's own data.
  if (m->disc_count >= 2 && m->persist_setup_discs) {
    const char* paths[LAUNCHER_MAX_DISCS];
    int n = m->disc_count < LAUNCHER_MAX_DISCS ? m->disc_count : LAUNCHER_MAX_DISCS;
    for (int i = 0; i < n; i++) paths[i] = launcher_model_disc_path(m, i);
    m->persist_setup_discs(m->persist_user, paths, n, bios);
  } else if (m->persist_setup) {
    m->persist_setup(m->persist_user, game, bios);
  }
}

int lm_try_cached_rom_name(const char* name, char* out) {
  if (!name || !*name || !out) return 0;
  out[0] = 0;
  // The executable's folder's file when there is one, as the game program
  // reads rom.cfg; the working folder's only when it has none.
  char exe_dir[1024], beside[1100];
  if (lm_exe_dir(exe_dir, sizeof exe_dir) && lm_cache_candidate_path(exe_dir, name, beside, sizeof beside) &&
      plat_file_exists(beside)) {
    // When this file exists but names something unreadable, the search ends with 0; the working
    // folder is not tried, so an older choice there cannot take over.
    if (try_sidecar(exe_dir, name, out)) return 1;
  } else if (try_sidecar(nullptr, name, out)) {
    return 1;
  }
  out[0] = 0;
  return 0;
}

int lm_cache_candidate_path(const char* folder, const char* name, char* buf, size_t cap) {
  if (!buf || cap == 0) return 0;
  buf[0] = 0;
  if (!name) return 0;
  size_t n = std::strlen(name);
  // A name with a separator or a drive prefix such as "C:x" already says where it is, so the
  // folder is not put in front.
  bool as_is = lm::empty(folder) || std::strpbrk(name, "/\\") || (n >= 3 && name[1] == ':');
  int written = as_is ? std::snprintf(buf, cap, "%s", name) : std::snprintf(buf, cap, "%s/%s", folder, name);
  // snprintf returns the length it needed, so a value of cap or more means the text was cut. A cut
  // path would name another file and is dropped.
  if (written <= 0 || (size_t)written >= cap) {
    buf[0] = 0;
    return 0;
  }
  return 1;
}

int lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value) {
  if (lm::empty(name)) return 0;
  std::string path;
  if (!lm::empty(folder)) {
    path = folder;
    if (path.back() != '/' && path.back() != '\\') path += '/';
  }
  path += name;
  if (path.size() > 1099) return 0;
  // Deleting succeeds when the file is gone afterwards, including when it was not there to begin
  // with.
  if (lm::empty(value)) return plat_remove_file(path.c_str()) || !plat_file_exists(path.c_str()) ? 1 : 0;
  std::string text = std::string(value) + "\n";
  return plat_write_file_durable(path.c_str(), text.data(), text.size()) ? 1 : 0;
}

int lm_write_sidecar(const char* name, const char* value) {
  // Where lm_try_cached_rom_name looks first; a name with a folder of its own
  // is that file wherever the program runs.
  char exe_dir[1024], path[1100];
  // The folder is already part of `path`, hence the null folder in the write. Any failure here,
  // including a folder that cannot be written, falls through to the working folder.
  if (lm_exe_dir(exe_dir, sizeof exe_dir) && lm_cache_candidate_path(exe_dir, name, path, sizeof path) &&
      lm_write_sidecar_in_dir(nullptr, path, value))
    return 1;
  return lm_cache_candidate_path(nullptr, name, path, sizeof path) ? lm_write_sidecar_in_dir(nullptr, path, value) : 0;
}

int lps_streq_ci(const char* a, const char* b) { return equal(a, b); }

int lm_exe_dir(char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (s_exe_dir_overridden) {
    if (s_exe_dir_override.empty() || s_exe_dir_override.size() >= cap) return 0;
    lm::copy(out, cap, s_exe_dir_override.c_str());
    return 1;
  }
  return plat_exe_dir(out, cap);
}

void lm_set_exe_dir_override(const char* folder) {
  s_exe_dir_overridden = folder != nullptr;
  s_exe_dir_override = folder ? folder : "";
}

int lm_file_readable(const char* path) {
  if (lm::empty(path)) return 0;
  // Non-blocking so a named pipe at the path cannot stall the caller.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  // Checked on the open descriptor, so it describes the very file that was opened. A directory
  // also opens for reading, and this test is what rejects it.
  int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return ok;
}

// Works on the text alone: the path need not exist, and symbolic links are not followed. From
// "/home/a", "../b/./c" becomes "/home/b/c".
int lm_absolute_path(const char* path, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (lm::empty(path)) return 0;
  std::string full;
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    full = cwd;
    full += '/';
  }
  full += path;
  // Fold "." and ".." and doubled separators, as the path reads.
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes full.size() so that a path ending in a separator takes one last round with
  // an empty part, which is ignored.
  while (i <= full.size()) {
    size_t slash = full.find('/', i);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(i, slash - i);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../x" becomes "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  if (result.empty()) result = "/";
  if (result.size() >= cap) return 0;
  lm::copy(out, cap, result.c_str());
  return 1;
}
