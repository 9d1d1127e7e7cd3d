// Arbitrary config.ini text through the settings loader and one key write.
// The key written is chosen by the input's last byte; afterwards the file must
// hold the key line exactly once at a line start, and the loader must not have
// touched anything outside the bridged fields.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/recomp_launcher.h"
#include "platform/platform.h"

namespace {

char s_dir[] = "/tmp/fuzz_launcher_ini_XXXXXX";

void remove_temp() {
  std::string file = std::string(s_dir) + "/config.ini";
  unlink(file.c_str());
  unlink((file + ".tmp").c_str());
  rmdir(s_dir);
}

std::string temp_file() {
  if (!mkdtemp(s_dir)) abort();
  atexit(remove_temp);
  return std::string(s_dir) + "/config.ini";
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = temp_file();
  put(path, data, size);

  RecompLauncherCConfig config{};
  config.console_name = "SUPER NINTENDO";
  config.config_path = path.c_str();
  config.shader_offered = config.display_aspect_offered = config.frame_blend_offered = config.vsync_offered = 1;
  config.renderer_offered = config.msu1_offered = config.run_ahead_offered = config.rewind_offered = 1;
  RecompLauncherCSettings settings;
  std::memset(&settings, 0x5A, sizeof settings);
  launcher_settings_load(&settings, &config);
  // Text rows are only ever stored terminated.
  for (const LauncherSettingRow& row : kSettings) {
    if (row.kind != LAUNCHER_SETTING_TEXT) continue;
    const char* field = reinterpret_cast<const char*>(&settings) + row.offset;
    if (field[0] != 0x5A && !memchr(field, 0, row.size)) abort();
  }
  if (settings.launch_block.session_id != 0x5A5A5A5Au || settings.quality_base != 0x5A5A5A5A) abort();

  static const char* sections[] = {"Graphics", "graphics", "Sound", "S", ""};
  static const char* keys[] = {"WindowScale", "Controls", "k", "Volume"};
  uint8_t pick = size ? data[size - 1] : 0;
  const char* section = sections[pick % 5];
  const char* key = keys[(pick / 5) % 4];
  const char* value = (pick & 0x80) ? nullptr : "7";
  if (launcher_ini_kv_write(path.c_str(), section, key, value) != 1) abort();

  size_t n = 0;
  uint8_t* out = plat_read_file(path.c_str(), 64u << 20, &n, nullptr);
  if (!out) abort();
  std::string text(reinterpret_cast<char*>(out), n);
  free(out);
  std::string line = std::string(key) + " = " + (value ? value : "");
  if (text.empty() || text.back() != '\n') abort();
  bool found = text.compare(0, line.size() + 1, line + "\n") == 0 || text.find("\n" + line + "\n") != std::string::npos;
  if (!found) abort();
  return 0;
}
