// The state file reader over arbitrary bytes: it must never crash or read out
// of bounds, and what it reads must write a file that reads back to the same
// choices (the written text is a fixed point of read-then-write).
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "mods/manifest.h"
#include "mods/mod_state.h"

namespace {

Corvane::Runtime fresh_runtime() {
  static const Corvane::Package package = [] {
    Corvane::Package p;
    Corvane::read_manifest_text(
        "format_version = 1\nid = \"alpha\"\nversion = \"1.0.0\"\nname = \"A\"\n"
        "[[target]]\ngame_id = \"kesh-jp\"\nrom_sha256 = \"" +
            std::string(64, 'a') +
            "\"\n[[feature]]\nid = \"main\"\nname = \"M\"\n[[feature]]\nid = \"extra\"\nname = \"E\"\n"
            "[[resource]]\nfeature = \"extra\"\nid = \"rom\"\nlabel = \"R\"\n",
        p);
    return p;
  }();
  Corvane::Runtime rt;
  rt.installed["alpha"]["1.0.0"] = package;
  return rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Corvane::Runtime first = fresh_runtime();
  Corvane::load_state_text(first, text);
  const std::string written = Corvane::state_text(first);
  Corvane::Runtime second = fresh_runtime();
  Corvane::load_state_text(second, written);
  if (Corvane::state_text(second) != written) __builtin_trap();
  return 0;
}
