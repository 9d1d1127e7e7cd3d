// Random archives through the ZIP reader: the directory walk and the entry
// decoding must fail cleanly or yield names that stay inside the staging folder
// and exactly the announced bytes; archives the reader accepts are also
// installed for real into a private mods root, which must end up without any
// staging or incoming leftovers.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/archive_reader.h"

namespace fs = std::filesystem;

namespace {

// A private folder for the installs, removed when the fuzzer exits.
struct FuzzRoot {
  fs::path path;
  FuzzRoot() {
    char tmpl[] = "/tmp/fuzz_mods_archive.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) abort();
    path = made;
  }
  ~FuzzRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& fuzz_root() {
  static FuzzRoot root;
  return root.path;
}

bool path_stays_inside(const std::string& p) {
  if (p.empty() || p[0] == '/') return false;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Corvane::ZipEntry> entries;
  if (!Corvane::zip_read_directory(data, size, entries, nullptr)) return 0;
  std::vector<uint8_t> scratch;
  for (const Corvane::ZipEntry& e : entries) {
    if (!path_stays_inside(e.path)) __builtin_trap();
    if (e.is_directory) continue;
    const uint8_t* bytes;
    size_t length;
    if (Corvane::zip_entry_data(data, size, e, scratch, &bytes, &length, nullptr) && length != e.uncompressed_size)
      __builtin_trap();
  }

  const fs::path root = fuzz_root() / "mods";
  const fs::path file = fuzz_root() / "in.snesmod";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directories(root);
  std::string id, version, error;
  Corvane::install_archive_into(root, file, id, version, &error, true);
  for (auto& left : fs::directory_iterator(root)) {
    std::string n = left.path().filename().string();
    if (n.rfind(".staging-", 0) == 0 || n.rfind(".replaced-", 0) == 0) __builtin_trap();
  }
  // Nothing may appear beside the mods root but the input file.
  for (auto& beside : fs::directory_iterator(fuzz_root())) {
    if (beside.path() != root && beside.path() != file) __builtin_trap();
  }
  fs::remove_all(root);
  return 0;
}
