// Running out of memory while installing a package archive: every allocation of
// an install is made to fail in turn, and each time the install must answer a
// refusal with its message (never let std::bad_alloc out) and leave no staging
// or incoming file behind. The test binary replaces the global allocation
// functions with ones that can be told to fail the n-th request.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "mods/archive_reader.h"
#include "mods/archive_writer.h"
#include "mods/cosmetic_allowlist.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"
#include "platform/digest.h"
#include "tests/mods/zip_builder.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// 0: allocate normally; n: the n-th request from now on fails (once). Requests
// made inside the C++ library's file-system code do not count: its error-code
// functions are noexcept and end the process on a failed allocation by their
// own design, which no caller can change.
long g_fail_at = 0;
long g_count = 0;
bool g_failed = false;

bool inside_library_filesystem() {
  void* frames[48];
  const int n = backtrace(frames, 48);
  for (int i = 0; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_fname && info.dli_sname && strstr(info.dli_fname, "libstdc++") &&
        strstr(info.dli_sname, "filesystem"))
      return true;
  }
  return false;
}

void* allocate(size_t size) {
  if (g_fail_at != 0 && !inside_library_filesystem() && ++g_count == g_fail_at) {
    g_failed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void arm(long n) {
  static const bool warm = [] {  // the first backtrace loads what it needs
    void* frame[1];
    return backtrace(frame, 1) >= 0;
  }();
  (void)warm;
  g_count = 0;
  g_failed = false;
  g_fail_at = n;
}
void disarm() { g_fail_at = 0; }

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

const char* kRomSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string manifest() {
  return "format_version = 1\nid = \"mem.pkg\"\nversion = \"1.0\"\nname = \"Memory\"\n[[target]]\n"
         "game_id = \"kesh-jp\"\nrom_sha256 = \"" + std::string(kRomSha) +
         "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n[[resource]]\nfeature = \"main\"\nid = \"rom\"\n"
         "label = \"ROM\"\nrequired = false\n";
}

std::vector<uint8_t> archive_bytes() {
  ziptest::Builder b;
  b.add("manifest.toml", manifest(), 8).add("gfx/tiles.bin", std::string(3000, 't'), 8).add("notes.txt", "n");
  return b.build();
}

// Names in the mods root that an install must never leave behind ("" when none).
std::string leftovers(const fs::path& root) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(root, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".staging-", 0) == 0 || n.rfind(".incoming-", 0) == 0 || n.rfind(".replaced-", 0) == 0) return n;
  }
  return "";
}

TEST(OutOfMemory, EveryFailedAllocationOfAnInstallIsARefusal) {
  vtest::TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "mods";
  fs::create_directories(root);
  const std::vector<uint8_t> bytes = archive_bytes();
  const fs::path file = fs::path(tmp.path()) / "mem.snesmod";
  ASSERT_TRUE(vtest::write_file(file.string(), bytes.data(), bytes.size()));

  int refused = 0;
  for (long n = 1;; ++n) {
    std::string id, version, error;
    bool ok = false;
    arm(n);
    try {
      ok = Corvane::install_archive_into(root, file, id, version, &error, true);
    } catch (...) {
      disarm();
      FAIL() << "an exception left the installer at allocation " << n;
    }
    const bool failed = g_failed;
    disarm();
    ASSERT_EQ(leftovers(root), "") << "allocation " << n << ": " << error;
    if (!failed) {
      // Past the install's last allocation: it went through.
      ASSERT_TRUE(ok) << error;
      break;
    }
    if (!ok) {
      ++refused;
      EXPECT_FALSE(error.empty()) << "allocation " << n;
    }
    ASSERT_LT(n, 100000);
  }
  EXPECT_GT(refused, 10);
  EXPECT_TRUE(fs::exists(root / "packages" / "mem.pkg" / "1.0" / "gfx" / "tiles.bin"));
}

TEST(OutOfMemory, TheBlobEntryPointAnswersZero) {
  vtest::TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "mods";
  ASSERT_TRUE(Corvane::mod_runtime_initialize(root, "kesh-jp", kRomSha));
  const std::vector<uint8_t> bytes = archive_bytes();
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char digest[65];
  digest_to_hex(d, 32, digest);

  for (long n = 1;; ++n) {
    char id[64], version[32], error[128];
    int result = -1;
    arm(n);
    try {
      result = snes_mod_runtime_install_blob_c(bytes.data(), static_cast<uint32_t>(bytes.size()), digest, "mem.pkg",
                                               "1.0", id, sizeof id, version, sizeof version, error, sizeof error);
    } catch (...) {
      disarm();
      FAIL() << "an exception left snes_mod_runtime_install_blob_c at allocation " << n;
    }
    const bool failed = g_failed;
    disarm();
    ASSERT_EQ(leftovers(root), "") << "allocation " << n << ": " << error;
    if (!failed) {
      ASSERT_EQ(result, 1) << error;
      break;
    }
    if (result == 0) {
      EXPECT_NE(error[0], 0) << "allocation " << n;
    }
    ASSERT_LT(n, 100000);
  }
  Corvane::runtime() = Corvane::Runtime{};
}

// The other flat entry points that read packages from disk: start-up (scan,
// state file, validation), export and the package digest. Each answers 0 on a
// failed allocation and works again once memory is back.
TEST(OutOfMemory, FlatEntryPointsAnswerZero) {
  vtest::TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "mods";
  ASSERT_TRUE(Corvane::mod_runtime_initialize(root, "kesh-jp", kRomSha));
  const std::vector<uint8_t> bytes = archive_bytes();
  const fs::path file = fs::path(tmp.path()) / "mem.snesmod";
  ASSERT_TRUE(vtest::write_file(file.string(), bytes.data(), bytes.size()));
  std::string id, version, error;
  ASSERT_TRUE(Corvane::install_archive_into(root, file, id, version, &error, false)) << error;
  const std::string state = "[[package]]\nid = \"mem.pkg\"\nversion = \"1.0\"\n";
  ASSERT_TRUE(vtest::write_file((root / "state.toml").string(), state.data(), state.size()));

  struct Call {
    const char* name;
    std::function<int()> run;
  };
  const std::vector<Call> calls = {
      {"snes_mod_runtime_initialize_c",
       [&] { return snes_mod_runtime_initialize_c(root.c_str(), "kesh-jp", kRomSha); }},
      {"snes_mod_runtime_export_package_c",
       [&] {
         uint8_t* blob = nullptr;
         int32_t n = 0;
         char sha[65], err[96];
         int r = snes_mod_runtime_export_package_c("mem.pkg", "1.0", &blob, &n, sha, sizeof sha, err, sizeof err);
         snes_mod_runtime_free_blob_c(blob);
         return r;
       }},
      {"snes_mod_runtime_package_digest_c",
       [&] {
         Corvane::forget_package_caches(Corvane::runtime(), "mem.pkg", "1.0");
         char digest[65];
         return snes_mod_runtime_package_digest_c("mem.pkg", "1.0", digest, sizeof digest);
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), "kesh-jp", kRomSha), 1);
    for (long n = 1;; ++n) {
      int result = -1;
      arm(n);
      try {
        result = c.run();
      } catch (...) {
        disarm();
        FAIL() << "an exception left " << c.name << " at allocation " << n;
      }
      const bool failed = g_failed;
      disarm();
      if (!failed) {
        EXPECT_EQ(result, 1);
        break;
      }
      if (result == 0 && std::string(c.name) == "snes_mod_runtime_initialize_c") {
        // A failed start-up leaves the runtime unusable until the next one.
        ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), "kesh-jp", kRomSha), 1);
      }
      ASSERT_LT(n, 100000);
    }
  }
  Corvane::runtime() = Corvane::Runtime{};
}

}  // namespace
