// Host mod sets from the network into the check and the adoption, on a mods root
// with two packages (one of them in two versions, with rival plug-in features,
// options of every kind and a cosmetic feature). Neither may crash, the codes
// stay within 0-4, and adopting the same text a second time leaves state.toml
// byte for byte as the first adoption left it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "mods/mod_sets.h"

namespace {

namespace fs = std::filesystem;

const std::string kSha(64, 'a');

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) __builtin_trap();
  std::fclose(f);
}

std::string read(const fs::path& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "(no file)";
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

std::string manifest(const std::string& id, const std::string& version, const std::string& body) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\n[[target]]\n" +
         "game_id = \"kesh-jp\"\nrom_sha256 = \"" + kSha + "\"\n" + body;
}

std::string feature(const std::string& id, bool on, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"F\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra;
}

std::string option(const std::string& feature_id, const std::string& id, const std::string& rest) {
  return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"L\"\n" + rest;
}

struct FuzzRoot {
  fs::path dir;
  fs::path mods;
  std::string baseline;

  FuzzRoot() {
    char pattern[] = "/tmp/fuzz_modset_check_XXXXXX";
    if (!mkdtemp(pattern)) __builtin_trap();
    dir = pattern;
    mods = dir / "mods";
    const std::string rival = "[[plugin]]\nfeature = \"@\"\nid = \"fz.rival\"\n";
    auto rival_of = [&](const std::string& f) {
      std::string text = rival;
      text.replace(text.find('@'), 1, f);
      return text;
    };
    write(mods / "packages/pkg/1.0/manifest.toml",
          manifest("pkg", "1.0",
                   feature("main", true) + option("main", "level", "type = \"integer\"\ndefault = 3\nmin = 0\nmax = 10\n") +
                       option("main", "mode",
                              "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                              "[[option.choice]]\nvalue = \"b c\"\nlabel = \"B\"\n") +
                       option("main", "flag", "type = \"boolean\"\n") + feature("extra", false) + rival_of("extra") +
                       feature("look", true, "presentation_only = true\n")));
    write(mods / "packages/pkg/2.0/manifest.toml",
          manifest("pkg", "2.0", feature("main", false) + feature("bonus", true)));
    write(mods / "packages/two/1.0/manifest.toml",
          manifest("two", "1.0",
                   feature("t", true) + rival_of("t") + feature("u", false) +
                       option("u", "n", "type = \"integer\"\ndefault = 0\nmin = -5\nmax = 5\nstep = 5\n")));
    baseline = "format_version = 1\n[[package]]\nid = \"pkg\"\nversion = \"1.0\"\n"
               "[[feature]]\npackage_id = \"two\"\nid = \"u\"\nenabled = true\n[feature.values]\nn = \"5\"\n";
  }
  ~FuzzRoot() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void in_range(int code) {
  if (code < 0 || code > 4) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzRoot root;
  write(root.mods / "state.toml", root.baseline);
  if (!Corvane::mod_runtime_initialize(root.mods, "kesh-jp", kSha)) __builtin_trap();
  // Half the inputs play with the cosmetic feature approved (set directly: the
  // setter logs every change).
  if (size && (data[0] & 1)) Corvane::runtime().cosmetic_allow = "pkg@1.0";

  const std::string host(reinterpret_cast<const char*>(data), size);  // read up to its first zero byte
  char message[96];
  in_range(snes_mod_runtime_check_set_c(host.c_str(), message, sizeof message));
  in_range(snes_mod_runtime_adopt_set_c(host.c_str(), message, sizeof message));
  const std::string first = read(root.mods / "state.toml");
  in_range(snes_mod_runtime_adopt_set_c(host.c_str(), message, sizeof message));
  if (read(root.mods / "state.toml") != first) __builtin_trap();
  return 0;
}
