// Tier-2 coverage capture: the switch, the capture identity, the file paths,
// the journal file with its shared header, and the instruction-cost table.
#include "runtime/tier2_capture.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/digest.h"
#include "platform/file_commit.h"
#include "platform/platform.h"

extern "C" {
// Within this file refresh() sets this, and the test reset clears it. It stays 0 until the switch
// is first resolved, so instructions counted before then are ignored.
uint8_t g_tier2_capture_active = 0;
}

namespace {

// ---- switch state ----
bool s_default_enabled = false;
bool s_selection = false;
bool s_exposed = false;
// -1 means no configured value. 0 or 1 takes the place of both the build default and the mod
// selection in refresh().
int s_config = -1;
// -1 means no launch value. 0 or 1 is applied last in refresh() and so beats the environment.
int s_launch = -1;
bool s_initialized = false;
const char* s_source = "default";
char s_reported_boolean[8];  // the invalid value last reported

// ---- identity ----
char s_rom[65];
char s_module[128] = "main";
char s_program[65];
char s_mapper[32] = "unknown";
// Written to the header as generation_digest; the header's build_digest member carries
// s_executable_digest instead.
char s_build[65];
char s_executable_digest[65];

// ---- paths and journal ----
char s_capture_id[192];
// Empty while s_paths_ready is true means that making the paths failed, so writers must test it
// before opening a file.
char s_manifest[kTier2PathCapacity];
char s_journal_path[kTier2PathCapacity];
bool s_paths_ready = false;
bool s_paths_disabled = false;     // resolved while capture was off
bool s_preserve_explicit = false;  // the prior checkpoint could not be archived
FILE* s_journal = nullptr;
// Handed to setvbuf(), which keeps using it until the stream is closed, so it needs static
// storage.
char s_journal_buffer[64 * 1024];
bool s_close_registered = false;
// Stops further attempts to open the journal until init_paths() clears it for the next capture.
bool s_journal_failed = false;
// Part of the capture id, so two captures begun by one process in the same second still get
// different names.
unsigned s_session = 0;

// One counter shared by journal lines and manifests. It is raised before each header is written,
// so the first number used is 1, and a new identity does not restart it.
uint64_t s_sequence = 0;
uint64_t s_dropped_costs = 0;

Tier2CheckpointHook s_checkpoint_hook = nullptr;
Tier2EntryProbe s_entry_probe = nullptr;

// One row of the cost table.
struct CostRow {
  // The key is target_pc, mx, emulation and processor together. An all-zero key is possible, so
  // the used byte is what tells a claimed row from an empty one.
  uint32_t target_pc;
  uint8_t mx;
  uint8_t emulation;
  uint8_t used;
  uint8_t processor;
  uint64_t count;
  uint64_t cycles;
};
CostRow* s_costs = nullptr;

// A variable that is set but empty counts as unset, so callers fall through to their next source.
const char* non_empty_env(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : nullptr;
}

// Copies at most max characters, turning what would break a JSON string or a
// line into '_'.
void clean_copy(char* out, size_t max, const char* text) {
  // The buffer behind out needs max + 1 bytes, because the terminator comes after the last copied
  // character. A null text gives an empty string.
  size_t n = 0;
  for (; text && text[n] && n < max; n++) {
    const unsigned char c = (unsigned char)text[n];
    out[n] = (c == '\\' || c == '"' || c < 32) ? '_' : (char)c;
  }
  out[n] = 0;
}

// 1 on, 0 off, -1 nothing usable. Prints the invalid-boolean message.
int environment_boolean(void) {
  const char* text = non_empty_env("CORVANE_TIER2_CAPTURE");
  // The second name is read only when the first is unset or empty. An invalid value in the first
  // does not fall back to the second.
  if (!text) text = non_empty_env("CORVANE_TIER2");
  // Seven characters plus the terminator fill lowered exactly. A longer text is ignored without a
  // message.
  if (!text || strlen(text) > 7) return -1;
  char lowered[8];
  size_t n = 0;
  for (; text[n]; n++) lowered[n] = (char)tolower((unsigned char)text[n]);
  lowered[n] = 0;
  static const char* const kOn[] = {"1", "true", "on", "yes"};
  static const char* const kOff[] = {"0", "false", "off", "no"};
  for (const char* w : kOn)
    if (!strcmp(lowered, w)) return 1;
  for (const char* w : kOff)
    if (!strcmp(lowered, w)) return 0;
  // The launcher re-resolves the switch every frame through the mod runtime:
  // one report per value, not one per frame.
  if (strcmp(lowered, s_reported_boolean) != 0) {
    fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", lowered);
    snprintf(s_reported_boolean, sizeof s_reported_boolean, "%s", lowered);
  }
  return -1;
}

// Works out the switch again from every source, each later source overwriting the earlier ones,
// then handles the change. For example, with a configured 1, an environment "off" and no launch
// value, capture ends up off with the source "environment".
void refresh(void) {
  const bool was_on = s_initialized && g_tier2_capture_active;
  bool on;
  const char* source;
  if (s_config >= 0) {
    on = s_config != 0;
    source = "config";
  } else {
    on = s_default_enabled || s_selection;
    source = s_selection ? "mod" : "default";
  }
  const int env = environment_boolean();
  if (env >= 0) {
    on = env != 0;
    source = "environment";
  } else {
    // Reached only when the boolean variables gave nothing usable, so an explicit "off" wins over
    // a journal path. The text "0" does not turn capture on.
    const char* journal = non_empty_env("CORVANE_TIER2_JOURNAL");
    if (journal && strcmp(journal, "0") != 0) {
      on = true;
      source = "journal environment";
    }
  }
  if (s_launch >= 0) {
    on = s_launch != 0;
    source = "launch";
  }
  s_initialized = true;
  s_source = source;
  if (was_on && !on) {
    // The hook writes its last checkpoint while capture still counts as on.
    if (s_checkpoint_hook) s_checkpoint_hook();
    g_tier2_capture_active = 0;
    // The journal is flushed but left open, so switching capture back on under the same paths goes
    // on appending to the same file.
    tier2_capture_flush();
    return;
  }
  // Paths resolved while capture was off had no folders created and no executable digest computed.
  // Dropping them makes the next use resolve them again, under a new capture id.
  if (!was_on && on && s_paths_ready && s_paths_disabled) s_paths_ready = false;
  g_tier2_capture_active = on ? 1 : 0;
}

void ensure_resolved(void) {
  if (!s_initialized) refresh();
}

// The executable file whose digest the captures carry; empty = the running one.
char s_executable_override[kTier2PathCapacity];

// Fills s_executable_digest once and keeps it. Any failure leaves it empty, and the next path
// resolution with capture on tries again.
void compute_executable_digest(void) {
  if (s_executable_digest[0]) return;
  char path[4096];
  if (s_executable_override[0]) snprintf(path, sizeof path, "%s", s_executable_override);
  else if (!plat_exe_path(path, sizeof path)) return;
  const int64_t size = plat_file_size(path);
  // Empty files and files above 256 MiB (268,435,456 bytes) are not hashed.
  if (size < 1 || size > ((int64_t)256 << 20)) return;
  FILE* f = fopen(path, "rb");
  if (!f) return;
  VornSha256Ctx ctx;
  vorn_sha256_init(&ctx);
  static uint8_t chunk[64 * 1024];
  size_t n;
  int64_t total = 0;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    vorn_sha256_update(&ctx, chunk, n);
    total += (int64_t)n;
  }
  // Comparing the bytes read with the size taken earlier rejects a short read or a file that
  // changed length meanwhile.
  const bool ok = !ferror(f) && total == size;
  fclose(f);
  if (!ok) return;
  uint8_t digest[32];
  vorn_sha256_final(&ctx, digest);
  // Each call writes two hex digits and a terminator that the next call overwrites. The last one,
  // at i = 31, fills bytes 62 to 64, the end of the 65-byte buffer.
  for (int i = 0; i < 32; i++) snprintf(s_executable_digest + 2 * i, 3, "%02x", digest[i]);
}

// Where captures go when nothing names a folder. LOCALAPPDATA first, as the
// Windows build reads it; then the XDG data folder of this system.
void data_home(char* out, size_t cap) {
  const char* local = non_empty_env("LOCALAPPDATA");
  if (!local) local = non_empty_env("XDG_DATA_HOME");
  if (local) {
    snprintf(out, cap, "%s", local);
    return;
  }
  const char* home = non_empty_env("HOME");
  if (home) snprintf(out, cap, "%s/.local/share", home);
  else snprintf(out, cap, ".");
}

// snprintf returns the length it wanted, without the terminator. A result of 1024 for a 1024-byte
// buffer was therefore cut short and does not fit.
bool fits(int written, size_t cap) { return written >= 0 && (size_t)written < cap; }

// s_paths_ready stays true, so the failure is reported once and not retried on each call. A new
// identity, or switching on after paths were resolved while off, brings another attempt.
void paths_failed(void) {
  s_manifest[0] = 0;
  s_journal_path[0] = 0;
  s_journal_failed = true;
  fprintf(stderr, "[coverage] cannot create capture directory/path\n");
}

// Starts a new capture: a new id, then the manifest path, then the journal path, which may be
// derived from the manifest's. The title matters only in the call that resolves the paths; later
// calls reuse the result.
void init_paths(const char* title) {
  ensure_resolved();
  const bool on = g_tier2_capture_active != 0;
  if (on) compute_executable_digest();
  s_journal_failed = false;
  s_paths_ready = true;
  s_paths_disabled = !on;
  s_manifest[0] = 0;
  s_journal_path[0] = 0;

  char cleaned[80];
  const char* t = title && *title ? title : "unknown";
  size_t n = 0;
  // Each byte other than an ASCII letter, digit or '-' becomes '_', since the result serves as
  // both folder and file name. "Demo: Two" becomes "Demo__Two".
  for (; t[n] && n < 79; n++) {
    const unsigned char c = (unsigned char)t[n];
    cleaned[n] = (isalnum(c) || c == '-') && c < 128 ? (char)c : '_';
  }
  cleaned[n] = 0;

  // Title "Demo" at time 1000 in process 42 gives "Demo_1000_p42_s1" for the first session.
  snprintf(s_capture_id, sizeof s_capture_id, "%s_%lld_p%ld_s%u", cleaned, (long long)time(nullptr),
           (long)getpid(), ++s_session);

  const char* explicit_manifest = non_empty_env("CORVANE_TIER2_MANIFEST");
  if (explicit_manifest) {
    int w;
    // The old checkpoint still sits at the explicit path, so this capture writes beside it under a
    // name carrying its id. The flag serves one resolution and is then cleared.
    if (s_preserve_explicit) {
      w = snprintf(s_manifest, sizeof s_manifest, "%s.%s.json", explicit_manifest, s_capture_id);
      s_preserve_explicit = false;
    } else {
      w = snprintf(s_manifest, sizeof s_manifest, "%s", explicit_manifest);
    }
    if (!fits(w, sizeof s_manifest)) return paths_failed();
  } else {
    char dir[kTier2PathCapacity];
    const char* coverage_dir = non_empty_env("CORVANE_COVERAGE_DIR");
    int w;
    if (coverage_dir) {
      w = snprintf(dir, sizeof dir, "%s", coverage_dir);
    } else {
      char home[kTier2PathCapacity];
      data_home(home, sizeof home);
      w = snprintf(dir, sizeof dir, "%s/corvane-coverage", home);
    }
    if (!fits(w, sizeof dir)) return paths_failed();
    char title_dir[kTier2PathCapacity];
    w = snprintf(title_dir, sizeof title_dir, "%s/%s", dir, cleaned);
    if (!fits(w, sizeof title_dir)) return paths_failed();
    w = snprintf(s_manifest, sizeof s_manifest, "%s/%s.json", title_dir, s_capture_id);
    if (!fits(w, sizeof s_manifest)) return paths_failed();
    // Folders are made only while capture is on, so resolving the paths with it off creates
    // nothing on disk. An explicit manifest path never gets here, so its folder must already
    // exist.
    if (on && (!plat_mkdirs(dir) || !plat_mkdirs(title_dir))) return paths_failed();
  }

  const char* explicit_journal = non_empty_env("CORVANE_TIER2_JOURNAL");
  if (explicit_journal && strcmp(explicit_journal, "0") != 0) {
    if (!fits(snprintf(s_journal_path, sizeof s_journal_path, "%s", explicit_journal), sizeof s_journal_path))
      return paths_failed();
  } else {
    size_t base = strlen(s_manifest);
    // Swaps the suffix: "/x/a.json" has 9 characters, base becomes 4, and the journal is
    // "/x/a.jsonl".
    if (base >= 5 && !strcmp(s_manifest + base - 5, ".json")) base -= 5;
    // The suffix and its terminator take 7 bytes, so a base of 1016 ends at byte 1023 of the
    // 1024-byte buffer.
    if (base > 1016) return paths_failed();
    memcpy(s_journal_path, s_manifest, base);
    memcpy(s_journal_path + base, ".jsonl", 7);
  }
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", on ? "enabled" : "disabled", s_source, s_manifest);
}

void ensure_paths(const char* title) {
  if (!s_paths_ready) init_paths(title);
}

void close_journal(void) {
  if (!s_journal) return;
  FILE* f = s_journal;
  // Cleared before fclose(), because the stream may not be used again even when closing reports an
  // error.
  s_journal = nullptr;
  if (fclose(f) != 0) {
    fprintf(stderr, "[coverage] journal close failed\n");
    s_journal_failed = true;
  }
}

void at_exit_close(void) { tier2_capture_close(); }

bool allocate_costs(void) {
  // About 3 MiB (131,072 rows of 24 bytes), allocated when the first instruction is counted.
  // calloc leaves used at 0 in every row, which marks them empty.
  if (!s_costs) s_costs = (CostRow*)calloc(kTier2CostRows, sizeof(CostRow));
  return s_costs != nullptr;
}

uint32_t cost_slot(uint8_t processor, uint32_t pc, uint8_t mx, uint8_t emulation) {
  // The row count is a power of two, so the mask acts as a modulo and 32-bit wrap-around in the
  // product does no harm. Main CPU, PC 0x008000, mx 3, emulation 0: the product leaves 32768, plus
  // 51 gives slot 32819.
  return (pc * 96689u + (uint32_t)mx * 17u + (uint32_t)processor * 97u + (uint32_t)emulation) &
         (kTier2CostRows - 1);
}

}  // namespace

extern "C" {

// ---- switch ----

void tier2_capture_set_default_enabled(bool on) {
  s_default_enabled = on;
  refresh();
}

int tier2_capture_set_selection(int on) {
  s_selection = on != 0;
  refresh();
  return g_tier2_capture_active ? 1 : 0;
}

void tier2_capture_configure(int exposed, int config_value, int launch_value) {
  s_exposed = exposed != 0;
  // Reduces the value to -1, 0 or 1: any negative number means none, any other non-zero number
  // means on.
  s_config = config_value < 0 ? -1 : (config_value ? 1 : 0);
  s_launch = launch_value < 0 ? -1 : (launch_value ? 1 : 0);
  refresh();
}

int tier2_capture_enabled(void) {
  ensure_resolved();
  return g_tier2_capture_active ? 1 : 0;
}

int tier2_capture_exposed(void) { return s_exposed ? 1 : 0; }

const char* tier2_capture_setting_source(void) {
  ensure_resolved();
  return s_source;
}

// ---- identity ----

void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper) {
  // The journal belongs to the old identity. While it stayed open, tier2_capture_journal() would
  // keep returning it and new rows would land in the old file.
  close_journal();
  const char* explicit_manifest = non_empty_env("CORVANE_TIER2_MANIFEST");
  // Only an explicit path is reused by the next capture and could be overwritten. Derived names
  // contain the capture id and do not collide.
  if (explicit_manifest && s_rom[0] && s_paths_ready && s_manifest[0] && plat_file_exists(s_manifest)) {
    char archived[kTier2PathCapacity + 256];
    const int w = snprintf(archived, sizeof archived, "%s.%s.previous.json", s_manifest, s_capture_id);
    if (!fits(w, sizeof archived) || rename(s_manifest, archived) != 0) {
      fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", s_manifest);
      s_preserve_explicit = true;
    }
  }
  s_paths_ready = false;
  // Costs not yet written to a manifest are lost here, so a last checkpoint for the old identity
  // has to come before this call.
  free(s_costs);
  s_costs = nullptr;
  s_dropped_costs = 0;
  clean_copy(s_rom, 64, rom_sha256);
  clean_copy(s_module, 127, module_id);
  if (!s_module[0]) strcpy(s_module, "main");
  clean_copy(s_program, 64, program_digest);
  clean_copy(s_mapper, 31, mapper);
  // The ROM is known and play is about to start: a capture the environment turns
  // on covers it from its first instruction.
  ensure_resolved();
}

const char* tier2_capture_set_build_digest(const char* text) {
  clean_copy(s_build, 64, text);
  // Points at the static buffer, whose text changes with the next call.
  return s_build;
}

int tier2_capture_has_identity(void) { return s_rom[0] ? 1 : 0; }

// ---- hooks ----

void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook hook) { s_checkpoint_hook = hook; }
void tier2_capture_set_entry_probe(Tier2EntryProbe probe) { s_entry_probe = probe; }

const char* tier2_capture_entry_reason(uint32_t site, uint32_t target) {
  const char* reason = s_entry_probe ? s_entry_probe(site, target) : nullptr;
  return reason ? reason : "exact_entry_unavailable";
}

// ---- paths and journal ----

const char* tier2_capture_manifest_path(const char* title) {
  ensure_paths(title);
  // Points at a static buffer that is rewritten when the paths are resolved again, so a caller
  // that needs the old path must copy it first.
  return s_manifest;
}

const char* tier2_capture_journal_path(const char* title) {
  ensure_paths(title);
  return s_journal_path;
}

const char* tier2_capture_id(void) { return s_capture_id; }

FILE* tier2_capture_journal(const char* title) {
  if (!tier2_capture_enabled()) return nullptr;
  ensure_paths(title);
  if (s_journal) return s_journal;
  if (s_journal_failed || !s_journal_path[0]) return nullptr;
  // Append mode keeps earlier lines when an explicit journal path is used for several captures;
  // the header on each line tells them apart.
  FILE* f = fopen(s_journal_path, "ab");
  if (!f) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", s_journal_path);
    s_journal_failed = true;
    return nullptr;
  }
  // Has to come before the first write to the stream. Rows then collect in the buffer until it
  // fills or is flushed or closed.
  setvbuf(f, s_journal_buffer, _IOFBF, sizeof s_journal_buffer);
  s_journal = f;
  // The journal can be closed and opened again many times, but the exit handler is registered
  // once.
  if (!s_close_registered) {
    s_close_registered = true;
    atexit(at_exit_close);
  }
  return s_journal;
}

void tier2_capture_flush(void) {
  if (s_journal && fflush(s_journal) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    s_journal_failed = true;
  }
}

void tier2_capture_close(void) { close_journal(); }

int tier2_capture_replace(const char* from, const char* to) { return plat_rename_durable(from, to); }

void tier2_capture_write_header(FILE* file, const char* title, int discovery) {
  if (!file) return;
  char t[128];
  clean_copy(t, 127, title && *title ? title : "unknown");
  // Leaves the outer object open: the caller must add its own members and the closing brace. The
  // paths must be resolved first for the capture id to be filled in. The stored texts were cleaned
  // when they were set, so they can be printed between quotes as they are.
  fprintf(file,
          "{\"schema\":\"corvane tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
          "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":\"%s\","
          "\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
          discovery ? "discovery" : "coverage", s_capture_id, t, (unsigned long long)s_sequence, s_rom, s_module,
          s_program, s_executable_digest, s_build, s_mapper);
}

uint64_t tier2_capture_next_sequence(void) { return ++s_sequence; }
uint64_t tier2_capture_current_sequence(void) { return s_sequence; }
int tier2_capture_journal_failed(void) { return s_journal_failed ? 1 : 0; }
void tier2_capture_mark_failed(void) { s_journal_failed = true; }
uint64_t tier2_capture_dropped_costs(void) { return s_dropped_costs; }

// ---- costs ----

void tier2_capture_instruction(uint32_t target_pc, uint8_t mx, uint8_t emulation, uint32_t cycles) {
  tier2_capture_cpu_instruction(0, target_pc, mx, emulation, cycles);
}

void tier2_capture_cpu_instruction(uint8_t processor, uint32_t target_pc, uint8_t mx, uint8_t emulation,
                                   uint32_t cycles) {
  if (!g_tier2_capture_active) return;
  if (!allocate_costs()) {
    s_dropped_costs++;
    return;
  }
  // Masked before hashing and comparing, as the lookup does too, so bits above the 24-bit address
  // cannot split one instruction over two rows.
  target_pc &= 0xFFFFFF;
  uint32_t slot = cost_slot(processor, target_pc, mx, emulation);
  // Linear probing over at most 32 rows, wrapping at the end of the table. Rows are never removed
  // one by one, so the first empty row proves the key is absent and can be claimed for it.
  for (int probe = 0; probe < kTier2CostProbe; probe++, slot = (slot + 1) & (kTier2CostRows - 1)) {
    CostRow& r = s_costs[slot];
    if (!r.used) {
      r.used = 1;
      r.target_pc = target_pc;
      r.mx = mx;
      r.emulation = emulation;
      r.processor = processor;
    } else if (r.target_pc != target_pc || r.mx != mx || r.emulation != emulation || r.processor != processor) {
      continue;
    }
    r.count++;
    r.cycles += cycles;
    return;
  }
  // All 32 probed rows hold other keys. The sample is counted as dropped and the manifest reports
  // the total, so the costs can be seen to be incomplete.
  s_dropped_costs++;
}

int tier2_capture_cost_lookup(uint8_t processor, uint32_t target_pc, uint8_t mx, uint8_t emulation,
                              uint64_t* out_count, uint64_t* out_cycles) {
  // Without a table nothing has been counted yet, and the out values are left untouched, as they
  // are when the key is not found.
  if (!s_costs) return 0;
  uint32_t slot = cost_slot(processor, target_pc & 0xFFFFFF, mx, emulation);
  for (int probe = 0; probe < kTier2CostProbe; probe++, slot = (slot + 1) & (kTier2CostRows - 1)) {
    const CostRow& r = s_costs[slot];
    if (r.used && r.target_pc == (target_pc & 0xFFFFFF) && r.mx == mx && r.emulation == emulation &&
        r.processor == processor) {
      if (out_count) *out_count = r.count;
      if (out_cycles) *out_cycles = r.cycles;
      return 1;
    }
  }
  return 0;
}

void tier2_capture_write_costs(FILE* file) {
  if (!file) return;
  fprintf(file, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)s_dropped_costs);
  bool first = true;
  // Walks the whole table, so rows come out in slot order, not by address. Without a table the
  // list is empty but still valid JSON.
  for (uint32_t i = 0; s_costs && i < kTier2CostRows; i++) {
    const CostRow& r = s_costs[i];
    if (!r.used) continue;
    // Bit 1 of mx is M and bit 0 is X, so mx 2 prints "M1X0".
    fprintf(file,
            "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
            "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
            first ? "" : ",", r.processor ? "sa1" : "snes_cpu", r.target_pc, (unsigned)((r.mx >> 1) & 1),
            (unsigned)(r.mx & 1), (unsigned)r.emulation, (unsigned long long)r.count, (unsigned long long)r.cycles);
    first = false;
  }
  fprintf(file, "],");
}

int tier2_capture_write_cost_checkpoint(const char* title) {
  if (!tier2_capture_enabled()) return 1;
  ensure_paths(title);
  if (!s_manifest[0]) return 0;
  char tmp[kTier2PathCapacity + 8];
  if (!fits(snprintf(tmp, sizeof tmp, "%s.tmp", s_manifest), sizeof tmp)) {
    s_journal_failed = true;
    return 0;
  }
  FILE* f = fopen(tmp, "wb");
  if (!f) {
    s_journal_failed = true;
    return 0;
  }
  // Raised before the header, which prints the current number, so each checkpoint carries its own.
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, 0);
  tier2_capture_write_costs(f);
  fprintf(f, "\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n");
  bool ok = !ferror(f);
  // Commit and close both come before the replace, and an error in either cancels it. A failed
  // write therefore leaves the previous manifest in place.
  if (plat_commit_stream(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok || !tier2_capture_replace(tmp, s_manifest)) {
    remove(tmp);
    s_journal_failed = true;
    return 0;
  }
  return 1;
}

// ---- discoveries ----

int tier2_capture_append_discovery(const char* title, uint32_t site_pc24, uint32_t target_pc24, const char* entry_mx,
                                   const char* site_kind, int outcome, int frame) {
  if (!tier2_capture_enabled()) return 1;
  FILE* f = tier2_capture_journal(title);
  if (!f) return 0;
  // Taken only once a journal is at hand, so a row that has nowhere to go uses up no number.
  tier2_capture_next_sequence();
  char mx[64], kind[64];
  clean_copy(mx, 63, entry_mx);
  clean_copy(kind, 63, site_kind);
  tier2_capture_write_header(f, title, 1);
  // Exactly one of the three hit counters is 1: outcome 0 gives observed 0, bail 1, pending 0. One
  // event has one frame, so it stands as both first and last.
  fprintf(f,
          "\"row\":{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"site_kind\":\"%s\","
          "\"observed_hits\":%d,\"bail_hits\":%d,\"pending_hits\":%d,\"first_frame\":%d,\"last_frame\":%d}}\n",
          site_pc24 & 0xFFFFFF, target_pc24 & 0xFFFFFF, mx, kind, outcome > 0 ? 1 : 0, outcome == 0 ? 1 : 0,
          outcome < 0 ? 1 : 0, frame, frame);
  // The line may still be in the stream's buffer, so a disk error can surface later, at a flush or
  // close, which set the same flag.
  if (ferror(f)) {
    s_journal_failed = true;
    return 0;
  }
  return 1;
}

void tier2_capture_set_executable_for_tests(const char* path) {
  snprintf(s_executable_override, sizeof s_executable_override, "%s", path ? path : "");
  // Clearing the digest forces a new computation, which happens the next time paths are resolved
  // with capture on.
  s_executable_digest[0] = 0;
}

// The session counter, both hooks, the executable override and its digest survive this reset.
// Because the counter goes on, ids made after a reset still differ from earlier ones.
void tier2_capture_reset_for_tests(void) {
  close_journal();
  s_default_enabled = s_selection = s_exposed = false;
  s_config = s_launch = -1;
  s_initialized = false;
  s_source = "default";
  s_reported_boolean[0] = 0;
  g_tier2_capture_active = 0;
  s_rom[0] = s_program[0] = s_build[0] = 0;
  strcpy(s_module, "main");
  strcpy(s_mapper, "unknown");
  s_capture_id[0] = s_manifest[0] = s_journal_path[0] = 0;
  s_paths_ready = s_paths_disabled = s_preserve_explicit = false;
  s_journal_failed = false;
  s_sequence = 0;
  free(s_costs);
  s_costs = nullptr;
  s_dropped_costs = 0;
}

}  // extern "C"
