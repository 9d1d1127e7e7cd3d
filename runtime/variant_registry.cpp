// The variant registry, the checks of package variants, setting a variant up
// for play, variant save roots and the remembered choice.
//
// Ids and save namespaces of package variants come from mod packages and name
// folders under the saves root, so only plain folder names are accepted: no
// separators, no "..", no drive colon, nothing outside [A-Za-z0-9._-]. A save
// folder that would not fit the save root's 95 characters is refused rather
// than cut, so two variants can never end up sharing one folder.
#include "runtime/variant_registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/rom_patch.h"
#include "mods/mod_services.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "runtime/battery_save.h"
#include "runtime/snapshot.h"

namespace {

// Keeps a fixed table of playable variants, checks those that come from packages, and switches the
// runtime to a chosen one. Builtins are ready once registered; package variants stay unavailable
// until a refresh or a prepare has checked their feature, module, source, patch and digests.
// Prepare builds the image and the save folder first and only then changes the module, boot
// policy, game info, save root and active entry. Entries are handed out as pointers into the
// table, which hold until package variants are cleared and the builtins move down.
struct Binding {
  char module_id[kVariantTextSize];
  const RtlGameInfo* info;
};

// Entries 0 to s_count - 1 are in use, without gaps.
SnesVariant s_variants[kVariantCapacity];
uint32_t s_count = 0;
// Null or a pointer into s_variants, so it has to be set anew whenever entries move.
SnesVariant* s_active = nullptr;
int s_active_profile = 1;
Binding s_bound[kVariantBindingCapacity];
uint32_t s_bound_count = 0;
// The save root as it stood at the first prepare. Prepare then points the runtime at a variant's
// own folder, so reading the root again would nest one variant's folder inside another's.
char s_base_root[kRtlSaveRootCapacity];

// Source ROMs and patches a package names are read whole; nothing a variant
// can use is larger (the patch result is limited to 16 MiB as well).
constexpr size_t kSourceRomLimit = ((size_t)16 << 20) + 512;
constexpr size_t kPatchFileLimit = (size_t)32 << 20;

void copy_text(char* out, size_t cap, const char* text) {
  // Null becomes an empty string, and long text is cut to cap - 1 bytes.
  snprintf(out, cap, "%s", text ? text : "");
}

// Copies a fixed-size field that may lack its terminator.
void copy_field(char* out, size_t cap, const char* field, size_t field_size) {
  // Room is left for the terminator: abcdef into 4 bytes gives abc. The cap must be at least 1,
  // since cap - 1 would wrap.
  size_t n = strnlen(field, field_size);
  if (n >= cap) n = cap - 1;
  memcpy(out, field, n);
  out[n] = 0;
}

// The format may hold one string conversion at most. Text from elsewhere goes in as arg, so that a
// percent sign in it is not read as a conversion.
void set_status(SnesVariant* v, const char* fmt, const char* arg = nullptr) {
  snprintf(v->status, sizeof v->status, fmt, arg ? arg : "");
}

// An out-of-range profile moves to the nearest end, so 0 plays profile 1 instead of failing.
int clamp_profile(int p) { return p < 1 ? 1 : (p > kVariantProfiles ? kVariantProfiles : p); }

// Why the variant cannot name its save folders, or null.
bool folder_problem(SnesVariant* v) {
  // True means the reason is already in v->status. The id is tested too, since it becomes the
  // namespace when a package gives none.
  const char* why = snes_variant_folder_name_problem(v->id);
  if (*why) {
    snprintf(v->status, sizeof v->status, "variant id %s; it cannot name a save folder", why);
    return true;
  }
  why = snes_variant_folder_name_problem(v->save_namespace);
  if (*why) {
    snprintf(v->status, sizeof v->status, "save namespace %s; it cannot name a save folder", why);
    return true;
  }
  return false;
}

bool digest_matches(const uint8_t* data, size_t size, const uint8_t digest[32]) {
  // Missing data counts as a mismatch.
  if (!data || !digest) return false;
  uint8_t got[32];
  sha256_compute(data, size, got);
  return memcmp(got, digest, 32) == 0;
}

// Reads a package's file whole: null with *too_large set when it passes limit.
uint8_t* read_package_file(const char* path, size_t limit, size_t* out_size, bool* too_large) {
  int err = 0;
  uint8_t* data = plat_read_file(path, limit, out_size, &err);
  *too_large = !data && err == PLAT_ERR_TOO_LARGE;
  return data;
}

// Stops at the first check that fails and leaves its message in v->status. On success the status
// is empty and, if out_image is given, the caller receives a malloc buffer to free; without it the
// image is built only to be checked.
int check_declared(SnesVariant* v, const uint8_t* rom, size_t size, uint8_t** out_image, size_t* out_size) {
  // Looked up before the checks, so the entry's module is current even when one of them fails.
  v->module = snes_program_module_find(v->module_id);
  if (out_image) *out_image = nullptr;
  if (out_size) *out_size = 0;
  if (folder_problem(v)) return 0;
  if (!snes_mod_runtime_feature_enabled_c(v->package_id, v->feature_id)) {
    set_status(v, "enable it in Mods");
    return 0;
  }
  if (!v->module) {
    set_status(v, "module '%s' is not part of this build", v->module_id);
    return 0;
  }

  // The source image.
  uint8_t* owned_source = nullptr;
  const uint8_t* source = rom;
  size_t source_size = rom ? size : 0;
  // A named source ROM takes the place of the launched one; without a name the launched ROM is the
  // source.
  if (v->source_rom[0]) {
    char path[kVariantPatchPathSize];
    path[0] = 0;
    if (!snes_mod_runtime_resource_path_c(v->package_id, v->feature_id, v->source_rom, path, sizeof path) ||
        !path[0]) {
      set_status(v, "select the required ROM in Mods");
      return 0;
    }
    bool too_large = false;
    owned_source = read_package_file(path, kSourceRomLimit, &source_size, &too_large);
    if (!owned_source) {
      set_status(v, too_large ? "ROM file is too large" : "ROM file not found");
      return 0;
    }
    source = owned_source;
    // A file of 524,800 bytes leaves 512 here, so the first 512 are skipped and 524,288 remain.
    // Only source moves; owned_source keeps the address that free needs.
    if (source_size % 1024 == 512) {  // a copier header
      source += 512;
      source_size -= 512;
    }
  }
  // Releases only the source, so a caller that already holds an image must free it first.
  auto fail = [&](const char* fmt, const char* arg = nullptr) {
    set_status(v, fmt, arg);
    free(owned_source);
    return 0;
  };
  // This also catches a 512-byte file, which is empty once its header is skipped.
  if (!source || source_size == 0) return fail("no source ROM");
  // For a package's own ROM the header is already gone, so the declared digest must be that of the
  // bare image.
  if (v->has_source_sha256 && !digest_matches(source, source_size, v->source_sha256))
    return fail("ROM does not match the required image");

  // The image: the patched source, or a private copy of it.
  uint8_t* image = nullptr;
  size_t image_size = 0;
  if (v->patch_path[0]) {
    size_t patch_size = 0;
    bool too_large = false;
    uint8_t* patch = read_package_file(v->patch_path, kPatchFileLimit, &patch_size, &too_large);
    if (!patch) return fail(too_large ? "patch file is too large" : "patch file missing");
    const int code = snes_rom_patch_apply(source, source_size, patch, patch_size, SNES_ROM_PATCH_LIMIT, &image,
                                          &image_size);
    free(patch);
    if (code != 0) return fail("%s", snes_rom_patch_status_text(code));
    // The digest in patch_sha256 is compared with the patched result, not with the patch file, and
    // only when a patch is applied.
    if (v->has_patch_sha256 && !digest_matches(image, image_size, v->patch_sha256)) {
      free(image);
      return fail("patched ROM does not match its declared digest");
    }
  } else {
    // Copying an unpatched source gives both paths a buffer that is freed the same way, whoever
    // owns the source.
    image = (uint8_t*)malloc(source_size);
    if (!image) return fail("out of memory");
    memcpy(image, source, source_size);
    image_size = source_size;
  }
  free(owned_source);
  // Null here keeps fail from freeing the source a second time.
  owned_source = nullptr;

  // The module is matched against the finished image, so a patch can turn a source it would refuse
  // into one it accepts.
  if (!snes_program_module_rom_matches(v->module, image, image_size)) {
    free(image);
    return fail("image does not match module '%s'", v->module_id);
  }
  v->status[0] = 0;
  if (out_image) {
    *out_image = image;
    if (out_size) *out_size = image_size;
  } else {
    free(image);
  }
  return 1;
}

// The save folder of profile p (1..3): the base for a builtin's first profile,
// else "<base>/variants/<namespace>/p<p>". False with the reason when it cannot
// be named whole.
bool save_dir(const SnesVariant* v, int p, const char* base, char* out, size_t cap, char* why, size_t why_size) {
  if (!base || !*base) base = "saves";
  out[0] = 0;
  int w;
  // A null variant gets the base folder too. Base saves, namespace alt and profile 2 give
  // saves/variants/alt/p2, for a builtin as well.
  if (!v || (v->builtin && p < 2)) {
    w = snprintf(out, cap, "%s", base);
  } else {
    const char* problem = snes_variant_folder_name_problem(v->save_namespace);
    if (*problem) {
      if (why) snprintf(why, why_size, "save namespace %s; it cannot name a save folder", problem);
      return false;
    }
    w = snprintf(out, cap, "%s/variants/%s/p%d", base, v->save_namespace, p);
  }
  // Refuses a path cut by the buffer and also one that fits a larger buffer but not
  // kVariantSaveDirSize. The emptied out tells prepare that naming failed, not the folder's
  // creation.
  if (w < 0 || (size_t)w >= cap || (size_t)w >= kVariantSaveDirSize) {
    out[0] = 0;
    if (why) snprintf(why, why_size, "save folder would be longer than %d characters", kVariantSaveDirSize - 1);
    return false;
  }
  return true;
}

int index_of(const SnesVariant* v) {
  // Null and pointers outside the used entries answer -1.
  if (!v || v < s_variants || v >= s_variants + s_count) return -1;
  return (int)(v - s_variants);
}

}  // namespace

extern "C" {

// Answers an empty string, not null, for a usable name. Otherwise the phrase reads on after the
// words variant id or save namespace.
const char* snes_variant_folder_name_problem(const char* text) {
  if (!text || !*text) return "is empty";
  if (!strcmp(text, ".")) return "is \".\"";
  // Two dots in a row are refused anywhere, so a..b fails although it is no parent folder.
  if (strstr(text, "..")) return "contains \"..\"";
  for (const char* p = text; *p; p++) {
    const unsigned char c = (unsigned char)*p;
    if (c == '/' || c == '\\') return "contains a path separator";
    if (c == ':') return "contains a drive colon";
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return "contains a character other than letters, digits, '.', '_' and '-'";
  }
  return "";
}

// The id doubles as the save namespace and, when no label is given, as the label. The text is
// copied into the entry. A duplicate id or a full table answers null.
SnesVariant* snes_variant_register_builtin(const char* id, const char* label, const char* module_id,
                                           const char* group, int32_t order, int32_t condition_enabled,
                                           int32_t wram_offset, uint8_t wram_value) {
  if (!id || !*id) return nullptr;
  if (snes_variant_find(id)) {
    fprintf(stderr, "[variant] duplicate builtin id '%s'\n", id);
    return nullptr;
  }
  if (s_count >= kVariantCapacity) {
    fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", (unsigned)kVariantCapacity, id);
    return nullptr;
  }
  SnesVariant* v = &s_variants[s_count++];
  memset(v, 0, sizeof *v);
  copy_text(v->id, sizeof v->id, id);
  copy_text(v->label, sizeof v->label, label && *label ? label : id);
  copy_text(v->module_id, sizeof v->module_id, module_id && *module_id ? module_id : "main");
  copy_text(v->save_namespace, sizeof v->save_namespace, id);
  copy_text(v->group, sizeof v->group, group && *group ? group : "default");
  v->order = order;
  v->condition_enabled = condition_enabled;
  v->wram_offset = wram_offset;
  v->wram_value = wram_value;
  v->builtin = 1;
  v->available = 1;
  // The first builtin becomes the default choice until prepare picks another.
  if (!s_active) s_active = v;
  return v;
}

SnesVariant* snes_variant_register_declared(const SnesDeclaredVariant* d) {
  if (!d || !d->id[0]) return nullptr;
  char id[kVariantTextSize];
  copy_field(id, sizeof id, d->id, sizeof d->id);
  // The copied id is searched for because that is the form the table stores. A package variant
  // already known by it is filled anew in its own slot, so pointers to the entry stay valid.
  SnesVariant* v = snes_variant_find(id);
  if (v && v->builtin) {
    fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n", id);
    return nullptr;
  }
  if (!v) {
    if (s_count >= kVariantCapacity) {
      fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", (unsigned)kVariantCapacity, id);
      return nullptr;
    }
    v = &s_variants[s_count++];
  }
  memset(v, 0, sizeof *v);
  copy_text(v->id, sizeof v->id, id);
  copy_field(v->label, sizeof v->label, d->display_name, sizeof d->display_name);
  if (!v->label[0]) copy_text(v->label, sizeof v->label, id);
  copy_field(v->module_id, sizeof v->module_id, d->module, sizeof d->module);
  copy_field(v->save_namespace, sizeof v->save_namespace, d->save_namespace, sizeof d->save_namespace);
  if (!v->save_namespace[0]) copy_text(v->save_namespace, sizeof v->save_namespace, id);
  copy_field(v->group, sizeof v->group, d->selector_group, sizeof d->selector_group);
  if (!v->group[0]) copy_text(v->group, sizeof v->group, "default");
  v->order = d->selector_order;
  v->condition_enabled = d->selector_enabled ? 1 : 0;
  // Offsets up to 0x1FFFF lie within the 128 KiB of WRAM; 0x20000 and above become -1.
  v->wram_offset = d->selector_wram_offset < 0x20000 ? (int32_t)d->selector_wram_offset : -1;
  v->wram_value = d->selector_value;
  copy_field(v->package_id, sizeof v->package_id, d->package_id, sizeof d->package_id);
  copy_field(v->feature_id, sizeof v->feature_id, d->feature_id, sizeof d->feature_id);
  copy_field(v->source_rom, sizeof v->source_rom, d->source_rom, sizeof d->source_rom);
  memcpy(v->source_sha256, d->source_sha256, 32);
  v->has_source_sha256 = d->has_source_sha256 ? 1 : 0;
  copy_field(v->patch_path, sizeof v->patch_path, d->patch_path, sizeof d->patch_path);
  memcpy(v->patch_sha256, d->patch_sha256, 32);
  v->has_patch_sha256 = d->has_patch_sha256 ? 1 : 0;
  // Pokes beyond the limit are dropped, which keeps the loop inside the fixed array.
  const uint32_t pokes = d->boot_poke_count > kBootPolicyMaxPokes ? (uint32_t)kBootPolicyMaxPokes : d->boot_poke_count;
  for (uint32_t i = 0; i < pokes; i++) {
    v->boot.pokes[i].address = d->boot_pokes[i].address & 0xFFFFFF;
    v->boot.pokes[i].value = d->boot_pokes[i].value;
  }
  v->boot.poke_count = pokes;
  v->boot.entry = d->boot_entry & 0xFFFFFF;
  v->builtin = 0;
  v->available = 0;
  v->module = nullptr;
  // A variant with an unusable folder name stays listed with the reason in its status, and
  // check_declared refuses it each time.
  if (folder_problem(v)) fprintf(stderr, "[variant] package variant '%s': %s\n", id, v->status);
  else set_status(v, "not yet checked");
  return v;
}

// Moves the builtins down in order over the package entries. With builtin, package, builtin and
// the last one active, that entry goes from 2 to 1 and s_active follows; an active package variant
// gives way to entry 0. Variant pointers held elsewhere must be fetched again.
void snes_variant_clear_declared(void) {
  const int active = index_of(s_active);
  int new_active = -1;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s_count; i++) {
    if (!s_variants[i].builtin) continue;
    if ((int)i == active) new_active = (int)kept;
    if (kept != i) s_variants[kept] = s_variants[i];
    kept++;
  }
  for (uint32_t i = kept; i < s_count; i++) memset(&s_variants[i], 0, sizeof s_variants[i]);
  s_count = kept;
  if (new_active < 0) new_active = kept ? 0 : -1;
  s_active = new_active >= 0 ? &s_variants[new_active] : nullptr;
}

uint32_t snes_variant_count(void) { return s_count; }

SnesVariant* snes_variant_at(uint32_t index) { return index < s_count ? &s_variants[index] : nullptr; }

SnesVariant* snes_variant_find(const char* id) {
  if (!id || !*id) return nullptr;
  for (uint32_t i = 0; i < s_count; i++)
    if (!strcmp(s_variants[i].id, id)) return &s_variants[i];
  return nullptr;
}

SnesVariant* snes_variant_active(void) { return s_active; }
int snes_variant_active_profile(void) { return s_active_profile; }

void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info) {
  if (!module_id || !*module_id) return;
  for (uint32_t i = 0; i < s_bound_count; i++) {
    if (!strcmp(s_bound[i].module_id, module_id)) {
      // Binding a module again replaces its info, and a null info sends lookups back to the
      // generic driver. The pointer is stored as given, so the info must outlive the binding.
      s_bound[i].info = info;
      return;
    }
  }
  // Once the table is full, further modules stay unbound and their variants get the generic info.
  if (s_bound_count >= kVariantBindingCapacity) return;
  copy_text(s_bound[s_bound_count].module_id, sizeof s_bound[0].module_id, module_id);
  s_bound[s_bound_count].info = info;
  s_bound_count++;
}

const RtlGameInfo* snes_variant_game_info_for(const SnesVariant* v) {
  if (v) {
    for (uint32_t i = 0; i < s_bound_count; i++)
      if (!strcmp(s_bound[i].module_id, v->module_id) && s_bound[i].info) return s_bound[i].info;
  }
  return snes_generic_frame_driver_game_info(v ? v->id : nullptr);
}

void snes_variant_refresh(const uint8_t* rom, size_t size) {
  for (uint32_t i = 0; i < s_count; i++) {
    SnesVariant* v = &s_variants[i];
    if (v->builtin) {
      v->module = snes_program_module_find(v->module_id);
      v->status[0] = 0;
      v->available = 1;
    } else {
      // A null rom can still pass for a package variant that names its own source. Each refresh
      // reads the package files again and frees the image it built.
      v->available = (uint32_t)check_declared(v, rom, size, nullptr, nullptr);
    }
  }
}

// On success a builtin answers the caller's own rom buffer. A package variant answers a new malloc
// buffer with out_patched set to 1, patch file or not, and only that buffer is the caller's to
// free.
int snes_variant_prepare(const char* id, int profile, const uint8_t* rom, size_t size, const uint8_t** out_image,
                         size_t* out_size, int* out_patched, char* err, size_t err_size) {
  if (err && err_size) err[0] = 0;
  auto fail = [&](const char* message) {
    if (err && err_size) snprintf(err, err_size, "%s", message);
    return 0;
  };
  if (!id || !out_image || !out_size || !out_patched) return fail("invalid variant request");
  SnesVariant* v = snes_variant_find(id);
  if (!v) return fail("unknown variant");
  const int p = clamp_profile(profile);

  // The image.
  const uint8_t* image = nullptr;
  uint8_t* built = nullptr;
  size_t image_size = 0;
  int patched = 0;
  if (v->builtin) {
    v->module = snes_program_module_find(v->module_id);
    if (!rom || size == 0) return fail("no launched ROM");
    image = rom;
    image_size = size;
  } else {
    if (!check_declared(v, rom, size, &built, &image_size)) {
      v->available = 0;
      return fail(v->status);
    }
    image = built;
    patched = 1;
  }

  // The save folder, named and created before anything changes.
  if (!s_base_root[0]) {
    const char* current = RtlSaveRoot();
    copy_text(s_base_root, sizeof s_base_root, current && *current ? current : "saves");
  }
  char dir[kVariantSaveDirSize];
  char why[kVariantStatusSize];
  if (!save_dir(v, p, s_base_root, dir, sizeof dir, why, sizeof why) || !plat_mkdirs(dir)) {
    // A filled dir means the name was fine and the creation failed, for which save_dir left no
    // message.
    if (dir[0]) snprintf(why, sizeof why, "cannot create the save folder '%s'", dir);
    free(built);
    return fail(why);
  }

  // No step from here on returns failure, so a refused request leaves the selected module, the
  // save root and the active variant as they were.
  v->available = 1;
  snes_program_module_select(v->module);
  snes_generic_frame_driver_set_boot_policy(v->builtin ? nullptr : &v->boot);
  snes_generic_frame_driver_reset();

  const RtlGameInfo* info = snes_variant_game_info_for(v);
  RtlRegisterGame(info);
  if (info && info->session_reset) info->session_reset();

  RtlSetSaveRoot(dir);
  RtlEnsureSaveDir();

  s_active = v;
  s_active_profile = p;
  // Kept under the base root, as the save root now names one variant's folder. The result is
  // ignored because the variant is already active.
  snes_variant_store_last_selection(s_base_root, v, p);
  fprintf(stderr, "[variant] active '%s' (module %s) profile %d saves=%s\n", v->id,
          v->module && v->module->id ? v->module->id : "default", p, dir);

  *out_image = image;
  *out_size = image_size;
  *out_patched = patched;
  return 1;
}

int snes_variant_save_root(const SnesVariant* v, int profile, const char* base, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  char dir[kVariantSaveDirSize];
  // A path that does not fit whole gives 0 and an empty buffer instead of a cut name; otherwise
  // its length is returned. No folder is created.
  if (!save_dir(v, clamp_profile(profile), base, dir, sizeof dir, nullptr, 0) || strlen(dir) >= size) {
    buf[0] = 0;
    return 0;
  }
  return snprintf(buf, size, "%s", dir);
}

// Line one of the file holds the id and line two the profile. Only an id in the registry answers
// 1, so variants must be registered first; an unknown id is still copied out along with its
// profile.
int snes_variant_load_last_selection(const char* root, char* id_buf, size_t id_size, int* out_profile) {
  if (!id_buf || id_size == 0) return 0;
  id_buf[0] = 0;
  char path[kVariantPatchPathSize];
  const int w = snprintf(path, sizeof path, "%s/variants/last-selection.txt", root && *root ? root : "saves");
  if (w < 0 || (size_t)w >= sizeof path) return 0;
  size_t n = 0;
  uint8_t* data = plat_read_file(path, 4096, &n, nullptr);
  if (!data) return 0;
  const char* text = (const char*)data;
  size_t line1 = 0;
  while (line1 < n && text[line1] != '\n') line1++;
  size_t end1 = line1;
  while (end1 > 0 && (text[end1 - 1] == '\r' || text[end1 - 1] == '\n')) end1--;
  // An empty first line means no stored choice, and a zero byte within it would end the id early.
  if (end1 == 0 || memchr(text, 0, end1)) {
    free(data);
    return 0;
  }
  const size_t copied = end1 < id_size ? end1 : id_size - 1;
  memcpy(id_buf, text, copied);
  id_buf[copied] = 0;
  int profile = 1;
  if (line1 < n) {
    const char* line2 = text + line1 + 1;  // the buffer ends with a NUL byte
    char* stop = nullptr;
    const long value = strtol(line2, &stop, 10);
    // A missing, unreadable or out-of-range number leaves profile 1; a second line of 2 followed
    // by a carriage return still reads as 2.
    if (stop != line2 && value >= 1 && value <= kVariantProfiles) profile = (int)value;
  }
  free(data);
  if (out_profile) *out_profile = profile;
  return snes_variant_find(id_buf) ? 1 : 0;
}

int snes_variant_store_last_selection(const char* root, const SnesVariant* v, int profile) {
  if (!root || !*root) root = "saves";
  char dir[kVariantPatchPathSize];
  // The 32 extra bytes hold the 19 of /last-selection.txt, so this path cannot be cut.
  char path[kVariantPatchPathSize + 32];
  const int w = snprintf(dir, sizeof dir, "%s/variants", root);
  if (w < 0 || (size_t)w >= sizeof dir) return 0;
  snprintf(path, sizeof path, "%s/last-selection.txt", dir);
  if (!plat_mkdirs(dir)) return 0;
  char text[kVariantTextSize + 32];
  // A null variant writes an empty first line, which the loader reads as no choice.
  const int n = snprintf(text, sizeof text, "%s\n%d\n", v ? v->id : "", profile);
  return plat_write_file_durable(path, text, (size_t)n) ? 1 : 0;
}

void snes_variant_reset_for_tests(void) {
  memset(s_variants, 0, sizeof s_variants);
  s_count = 0;
  s_active = nullptr;
  s_active_profile = 1;
  memset(s_bound, 0, sizeof s_bound);
  s_bound_count = 0;
  s_base_root[0] = 0;
  // Comes last, so the selector syncs with the registry already emptied.
  snes_variant_selector_sync();
}

}  // extern "C"
