// launcher-window.ini text and DUV_SCRIPT text through their parsers: the
// first byte chooses which; a script is then stepped to its end on a model
// without a window (commands that need one do nothing).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_core.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* text = (const char*)data + 1;
  size_t len = size - 1;
  if (data[0] & 1) {
    int32_t w = 0, h = 0;
    int ok = launcher_window_size_parse(text, len, &w, &h);
    if (ok && (w < 200 || w > 16384 || h < 200 || h > 16384)) __builtin_trap();
    if (!ok && (w != 1100 || h != 880)) __builtin_trap();
    return 0;
  }
  static std::unique_ptr<LauncherModel> model(new LauncherModel);
  launcher_model_init(model.get(), nullptr, nullptr, nullptr);
  std::string script(text, len);
  launcher_debug_reset();
  launcher_debug_load_text(script.c_str());
  if (launcher_debug_command_count() > LAUNCHER_SCRIPT_MAX_COMMANDS) __builtin_trap();
  // Bounded: a wait may ask for many frames.
  for (int i = 0; i < 256 && !launcher_debug_step(nullptr, model.get()); i++) {
  }
  if (model->config_player < 0 || model->config_player > 7) __builtin_trap();
  launcher_debug_reset();
  return 0;
}
