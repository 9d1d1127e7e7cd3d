// Texts and rows from outside the launcher through the mods screens' readers:
// the first byte chooses a folder path for launcher_directory_path_url, a
// member's files text for lobby_files_labels, or 684-byte lobby mod rows
// (their texts unterminated) for lobby_local_missing_files and the labels.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_mods_ui.h"
#include "tests/launcher/fake_mod_provider.h"

namespace {

// Kept at file scope because the row callbacks ignore their user pointer, which stays null in the
// table below.
std::vector<RecompLauncherCNetplayLobbyMod> s_rows;

int row_count(void*) { return (int)s_rows.size(); }
int row_get(void*, int i, RecompLauncherCNetplayLobbyMod* out) {
  if (i < 0 || i >= (int)s_rows.size()) return 0;
  *out = s_rows[(size_t)i];
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Built once and kept for all inputs, since setting up the model for each one would slow the
  // run.
  static fakemods::FakeMods fake;
  static RecompLauncherCModProvider table;
  static std::unique_ptr<LauncherModel> model;
  if (!model) {
    fake.fill_demo();
    table = fake.table();
    model.reset(new LauncherModel());
    model->mod_provider = &table;
  }
  // The fake logs its calls, and over many inputs the log would grow without limit.
  fake.calls.clear();
  // The input has no terminating zero, so text is used only together with len.
  const char* text = (const char*)data + 1;
  size_t len = size - 1;
  switch (data[0] % 3) {
    case 0: {
      std::string url = launcher_directory_path_url(std::string(text, len));
      // Whatever the path holds, the result must be a file URL without spaces or bytes outside
      // ASCII. A trap makes the fuzzer report the input.
      if (url.rfind("file:", 0) != 0) __builtin_trap();
      for (char c : url)
        if (c == ' ' || (unsigned char)c >= 0x80) __builtin_trap();
      break;
    }
    case 1:
      (void)lobby_files_labels(model.get(), std::string(text, len).c_str());
      break;
    default: {
      s_rows.clear();
      // Takes whole rows only, at most eight, and ignores a shorter rest.
      for (size_t at = 0; at + sizeof(RecompLauncherCNetplayLobbyMod) <= len && s_rows.size() < 8;
           at += sizeof(RecompLauncherCNetplayLobbyMod)) {
        s_rows.emplace_back();
        // Copied, because the input need not be aligned for the struct.
        std::memcpy(&s_rows.back(), text + at, sizeof(RecompLauncherCNetplayLobbyMod));
      }
      RecompLauncherCNetplayCallbacks np;
      std::memset(&np, 0, sizeof np);
      np.cb_lobby_mods_count = row_count;
      np.cb_lobby_mods_get = row_get;
      for (const LobbyMissingFile& f : lobby_local_missing_files(model.get(), &np))
        if (f.package_id.size() > 96 || f.feature_id.size() > 192 || f.mod_name.size() > 64) __builtin_trap();
      for (const RecompLauncherCNetplayLobbyMod& r : s_rows) {
        // One byte longer than the field, so that a text filling it still gets its terminating
        // zero.
        char files[sizeof r.host_files + 1];
        std::memcpy(files, r.host_files, sizeof r.host_files);
        files[sizeof r.host_files] = 0;
        (void)lobby_files_labels(model.get(), files);
      }
      break;
    }
  }
  return 0;
}
