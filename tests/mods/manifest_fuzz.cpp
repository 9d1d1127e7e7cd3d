// The manifest reader over arbitrary bytes: it must never crash or read out of
// bounds, must give a message exactly when it fails, and a manifest it accepts
// must hold what the checks promise.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "mods/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Corvane::Package package;
  std::string error;
  bool ok = Corvane::read_manifest_text(text, package, &error);
  if (ok != error.empty()) __builtin_trap();
  if (!ok) return 0;
  if (package.format_version != 1 || !Corvane::valid_id(package.id) || package.targets.empty() ||
      package.features.empty())
    __builtin_trap();
  for (const Corvane::Option& option : package.options) {
    if (!Corvane::validate_option_value(option, option.default_value)) __builtin_trap();
  }
  for (const Corvane::VariantRow& variant : package.variants) {
    if (variant.boot_entry > 0xFFFFFF || variant.boot_pokes.size() > Corvane::kMaxBootPokes ||
        variant.selector_wram_address >= 0x20000 || variant.display_name.empty())
      __builtin_trap();
  }
  for (const Corvane::PatchRow& patch : package.patches) {
    if (patch.file.empty() || patch.file.find("..") != std::string::npos) __builtin_trap();
  }
  return 0;
}
