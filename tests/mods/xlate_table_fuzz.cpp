// Random translation tables against a live machine: the bytes are loaded as a
// table, then three frames of the ca65 text game run with the frame work after
// each (German, then English, then "off"), after the frame work once right
// after loading as the plug-in does. A fresh machine per input, so a
// table that patches the game's code cannot leave the next input a broken
// machine. Besides ASan's checks on work RAM and the picture processor, the
// guard bytes the cartridge keeps past the ROM image must stay untouched.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mods/text_xlate.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "tests/support/fuzz_reader.h"
#include "tests/tools/romrun_session.h"

namespace {

const std::vector<uint8_t>& rom() {
  static const std::vector<uint8_t> image = vtest::fuzz_required_file(VANTARIS_FUZZ_ROM);
  return image;
}

constexpr size_t kCartGuardBytes = 16;

bool guard_clean() {
  const Cart* cart = g_snes->cart;
  for (size_t i = 0; i < kCartGuardBytes; i++) {
    if (cart->rom[cart->romSize + i] != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  romrun::Session session;
  std::string error;
  if (!session.open(rom(), romrun::Driver::kGeneric, &error)) {
    fprintf(stderr, "fuzz session: %s\n", error.c_str());
    abort();
  }
  Corvane::xlate::load_table_text(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.toml", "de");
  snes_text_xlate_on_frame_c();
  for (const char* language : {"de", "en", "off"}) {
    snes_text_xlate_set_language_c(language);
    session.run();
    snes_text_xlate_on_frame_c();
  }
  char text[512];
  snes_text_xlate_debug_json_c("stats", text, sizeof text);
  snes_text_xlate_identity_c(text, 32);
  if (!guard_clean()) {
    fprintf(stderr, "a patch wrote past the ROM image\n");
    abort();
  }
  snes_text_xlate_shutdown_c();
  return 0;
}
