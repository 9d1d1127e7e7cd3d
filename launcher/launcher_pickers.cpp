// Native file pickers: the desktop dialogs through the platform layer, the
// extension check on an opened file and the picker self-test.
#include "launcher/launcher_pickers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/lm_text.h"
#include "platform/dialog.h"

namespace {

constexpr const char* kRefusedText =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

bool bad_buffer(char* buf, size_t size) { return !buf || size == 0; }

bool equal_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (lm::lower(*a) != lm::lower(*b)) return false;
  return *a == *b;
}

// The dialog's filter row: the patterns joined by blanks, labelled by the
// caller's label (or by the patterns themselves).
struct Filter {
  std::string label, patterns;
  PlatFileFilter row{};
  bool present = false;
};

void build_filter(Filter* f, const char* const* patterns, int count, const char* label) {
  if (!patterns || count <= 0) return;
  for (int i = 0; i < count; i++) {
    if (lm::empty(patterns[i])) continue;
    if (!f->patterns.empty()) f->patterns += ' ';
    f->patterns += patterns[i];
  }
  if (f->patterns.empty()) return;
  f->label = lm::empty(label) ? f->patterns : label;
  f->row.label = f->label.c_str();
  f->row.patterns = f->patterns.c_str();
  f->present = true;
}

// One dialog into the caller's buffer. The platform layer refuses an answer
// that does not fit (a cut path would name some other file), which counts as
// a dialog that could not run.
int run_dialog(int kind, const char* title, const char* const* patterns, int count, const char* label, char* buf,
               size_t size) {
  Filter filter;
  if (kind != PLAT_DIALOG_DIRECTORY) build_filter(&filter, patterns, count, label);
  int r = plat_file_dialog(kind, title, filter.present ? &filter.row : nullptr, filter.present ? 1 : 0, nullptr, buf,
                           size);
  if (r == PLAT_DIALOG_CHOSEN && buf[0]) return 1;
  buf[0] = 0;
  return r == PLAT_DIALOG_CANCELLED || r == PLAT_DIALOG_CHOSEN ? 0 : -1;
}

}  // namespace

bool launcher_native_file_picker_available(void) { return plat_dialog_available() != 0; }

bool launcher_picker_extension_allowed(const char* path, const char* const* patterns, int count) {
  if (!patterns || count <= 0) return true;
  const char* name = lm::file_part(path);
  const char* ext = std::strrchr(name, '.');
  for (int i = 0; i < count; i++) {
    const char* p = patterns[i];
    if (lm::empty(p)) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    if (!ext) continue;
    // "*." and at least one more character; only the last extension is compared.
    if (p[0] == '*' && p[1] == '.' && p[2] && equal_nocase(p + 1, ext)) return true;
  }
  return false;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                           char* buf, size_t size) {
  if (bad_buffer(buf, size)) return -1;
  buf[0] = 0;
  const char* shown = lm::or_default(title, "Select file");
  int r = run_dialog(PLAT_DIALOG_OPEN, shown, patterns, count, filter_label, buf, size);
  if (r != 1 || !patterns || count <= 0) return r;
  if (launcher_picker_extension_allowed(buf, patterns, count)) return 1;
  plat_warning_box(shown, kRefusedText);
  buf[0] = 0;
  return 0;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                                char* buf, size_t size) {
  if (bad_buffer(buf, size)) return -1;
  buf[0] = 0;
  return run_dialog(PLAT_DIALOG_SAVE, lm::or_default(title, "Save file"), patterns, count, filter_label, buf, size);
}

int launcher_try_pick_folder(const char* title, char* buf, size_t size) {
  if (bad_buffer(buf, size)) return -1;
  buf[0] = 0;
  return run_dialog(PLAT_DIALOG_DIRECTORY, lm::or_default(title, "Select folder"), nullptr, 0, nullptr, buf, size);
}

bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                        char* buf, size_t size) {
  return launcher_try_pick_file(title, patterns, count, filter_label, buf, size) == 1;
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                             char* buf, size_t size) {
  return launcher_try_pick_save_file(title, patterns, count, filter_label, buf, size) == 1;
}

bool launcher_pick_folder(const char* title, char* buf, size_t size) {
  return launcher_try_pick_folder(title, buf, size) == 1;
}

bool launcher_pick_rom(char* buf, size_t size) {
  return launcher_try_pick_file("Select game file", nullptr, 0, nullptr, buf, size) == 1;
}

bool launcher_file_picker_selftest(void) {
  const char* v = std::getenv("LARKSPUR_PICKER_SELFTEST");
  if (lm::empty(v) || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return false;
  // What this machine answers, not what the launcher hopes: a desktop
  // without a dialog program gets the built-in browser.
  std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available() ? 1 : 0);
  std::fflush(stdout);
  std::vector<char> path(4096);
  int r = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path.data(), path.size());
  std::printf("[picker-selftest] result=%d path=[%s]\n", r == 1 ? 1 : 0, r == 1 ? path.data() : "");
  std::printf("[picker-selftest] builtin_fallback=%s\n", r < 0 ? "yes" : "no");
  std::fflush(stdout);
  return true;
}
