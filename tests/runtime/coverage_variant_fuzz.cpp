// Random capture environments and declared-variant records: nothing may crash,
// and nothing may be written outside the sandbox folder the target works in.
//
// Input, read front to back (missing bytes count as zero):
//   byte 0: which variables are set (bit 0 CORVANE_TIER2_CAPTURE, 1 CORVANE_TIER2,
//           2 CORVANE_TIER2_JOURNAL, 3 CORVANE_TIER2_MANIFEST, 4 CORVANE_COVERAGE_DIR,
//           5 LOCALAPPDATA, 6 XDG_DATA_HOME, 7 HOME)
//   byte 1: configured value (bits 0-1: none/0/1), launch value (bits 2-3),
//           selection (bit 4), build default (bit 5), exposed (bit 6)
//   then, NUL-separated texts: the two booleans as they stand, the path-like
//   variables (made into names inside the sandbox; a leading '*' repeats the
//   text to pass the path limits), four identity texts, a builtin id;
//   then a raw SnesDeclaredVariant, a profile byte and a list of 5-byte
//   capture records (kind, PC, cycles).
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/tier2.h"
#include "runtime/tier_dispatch.h"
#include "runtime/variant_registry.h"

namespace {

namespace fs = std::filesystem;

std::string g_sandbox;  // holds only "root"
std::string g_root;
std::string g_home_dir;  // the working folder libFuzzer keeps its files in

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  std::string text(size_t cap) {
    std::string out;
    while (n && *p) {
      if (out.size() < cap) out += (char)*p;
      p++;
      n--;
    }
    if (n) {
      p++;
      n--;
    }
    return out;
  }
};

// A path inside the sandbox root made from any bytes.
std::string inside(const std::string& raw) {
  std::string name;
  size_t repeat = 1;
  std::string body = raw;
  if (!body.empty() && body[0] == '*') {
    repeat = 200;
    body.erase(0, 1);
  }
  for (char c : body) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "x";
  std::string out = g_root;
  for (size_t i = 0; i < repeat; i++) out += "/" + name;
  return out;
}

void remove_sandbox() {
  std::error_code ec;
  fs::remove_all(g_sandbox, ec);
}

void init() {
  char tmpl[] = "/tmp/vantaris-fuzz-coverage-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_sandbox = tmpl;
  g_root = g_sandbox + "/root";
  fs::create_directories(g_root);
  g_home_dir = fs::current_path().string();
  atexit(remove_sandbox);
  const std::string exe = g_sandbox + "/executable";
  FILE* f = fopen(exe.c_str(), "wb");
  if (!f) abort();
  fputs("stand-in", f);
  fclose(f);
  tier2_capture_set_executable_for_tests(exe.c_str());
}

void check_sandbox() {
  DIR* d = opendir(g_sandbox.c_str());
  if (!d) abort();
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "root" && name != "executable") {
      fprintf(stderr, "written outside the sandbox root: %s/%s\n", g_sandbox.c_str(), name.c_str());
      abort();
    }
  }
  closedir(d);
}

const char* const kVariables[] = {"CORVANE_TIER2_CAPTURE", "CORVANE_TIER2", "CORVANE_TIER2_JOURNAL",
                                  "CORVANE_TIER2_MANIFEST", "CORVANE_COVERAGE_DIR", "LOCALAPPDATA",
                                  "XDG_DATA_HOME",        "HOME"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_sandbox.empty()) init();
  // Relative paths ("saves", "./corvane-coverage") land in the root during the
  // input; libFuzzer's own files stay where it keeps them.
  if (chdir(g_root.c_str()) != 0) abort();
  Reader in{data, size};
  const uint8_t set = in.byte();
  const uint8_t modes = in.byte();
  for (int i = 0; i < 8; i++) {
    std::string value = in.text(i < 2 ? 16 : 48);
    if (i >= 2 && !(i == 2 && value == "0")) value = inside(value);
    if (set & (1 << i)) setenv(kVariables[i], value.c_str(), 1);
    else unsetenv(kVariables[i]);
  }
  auto tri = [](int v) { return v == 0 ? -1 : (v == 1 ? 0 : 1); };
  tier2_capture_reset_for_tests();
  tier2_discovery_clear();
  snes_variant_reset_for_tests();
  RtlSetSaveRoot((g_root + "/saves").c_str());

  tier2_capture_set_default_enabled((modes & 0x20) != 0);
  tier2_capture_set_selection((modes & 0x10) != 0);
  tier2_capture_configure((modes & 0x40) != 0, tri(modes & 3), tri((modes >> 2) & 3));
  const std::string rom_sha = in.text(80), module = in.text(140), program = in.text(80), mapper = in.text(40);
  tier2_capture_set_identity(rom_sha.c_str(), module.c_str(), program.c_str(), mapper.c_str());
  tier2_capture_set_build_digest(in.text(80).c_str());
  const std::string builtin = in.text(80);

  SnesDeclaredVariant d;
  memset(&d, 0, sizeof d);
  for (size_t i = 0; i < sizeof d && in.n; i++) reinterpret_cast<uint8_t*>(&d)[i] = in.byte();
  d.patch_path[0] = 0;  // a package's patch file is read whole: keep to files the target made
  const int profile = (int8_t)in.byte();

  // Capture records.
  while (in.n >= 5) {
    const uint8_t kind = in.byte();
    const uint32_t pc = (uint32_t)in.byte() << 16 | (uint32_t)in.byte() << 8 | in.byte();
    const uint8_t cycles = in.byte();
    switch (kind % 4) {
      case 0: tier2_capture_cpu_instruction(kind >> 7, pc, (kind >> 2) & 3, (kind >> 4) & 1, cycles); break;
      case 1: tier2_record(pc, pc ^ cycles, kind >> 2, (kind >> 5) & 7, (kind >> 2) & 3); break;
      case 2: tier2_capture_append_discovery("fuzz", pc, pc + cycles, "M1X1", "call_gap", (int8_t)cycles, pc); break;
      default: Tier2CoverageTick(); break;
    }
  }
  Tier2CoverageWriteDefaultManifest("fuzz \"title\"");
  tier2_capture_write_cost_checkpoint("fuzz");
  tier2_capture_flush();

  // Variants.
  snes_variant_register_builtin(builtin.c_str(), builtin.c_str(), nullptr, nullptr, 0, 1, 0, 0);
  SnesVariant* v = snes_variant_register_declared(&d);
  const uint8_t rom[64] = {0x78};
  snes_variant_refresh(rom, sizeof rom);
  const uint8_t* image = nullptr;
  size_t image_size = 0;
  int patched = 0;
  char err[160];
  if (v) snes_variant_prepare(v->id, profile, rom, sizeof rom, &image, &image_size, &patched, err, sizeof err);
  snes_variant_prepare(builtin.c_str(), profile, rom, sizeof rom, &image, &image_size, &patched, err, sizeof err);
  if (patched) free((void*)image);
  char buf[96];
  snes_variant_save_root(v, profile, (g_root + "/saves").c_str(), buf, sizeof buf);
  snes_variant_store_last_selection((g_root + "/saves").c_str(), v, profile);
  char id[64];
  int last = 0;
  snes_variant_load_last_selection((g_root + "/saves").c_str(), id, sizeof id, &last);
  static uint8_t wram[0x20000];
  snes_variant_selector_sync();
  snes_variant_selector_filter_input((uint32_t)profile * 0x41u, wram);

  tier2_capture_reset_for_tests();
  RtlRegisterGame(nullptr);
  RtlSetSaveRoot(nullptr);
  check_sandbox();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_root, ec)) fs::remove_all(entry.path(), ec);
  if (chdir(g_home_dir.c_str()) != 0) abort();
  return 0;
}
