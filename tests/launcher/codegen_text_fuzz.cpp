// The code-generation host's readers on arbitrary bytes. The first byte picks
// the reader: 0 a generator output line (progress JSON or a plain line), 1 a
// pair of version texts (one per line), 2 the bytes of a pack zip, unpacked
// with its digest pinned so the archive reader itself is reached.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/codegen/codegen_internal.h"
#include "platform/digest.h"
#include "platform/platform.h"

namespace {

char s_dir[] = "/tmp/fuzz_codegen_text_XXXXXX";

void remove_temp() {
  std::error_code ec;
  std::filesystem::remove_all(s_dir, ec);
}

const std::string& temp_dir() {
  static std::string dir;
  if (dir.empty()) {
    if (!mkdtemp(s_dir)) abort();
    atexit(remove_temp);
    dir = s_dir;
    // The generator's lines are echoed to the error stream: keep it quiet.
    if (!freopen("/dev/null", "w", stderr)) abort();
  }
  return dir;
}

void on_progress(void*, float fraction, const char* text) {
  if (text && strlen(text) > 4095) abort();
  (void)fraction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = temp_dir();
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 0) {
    std::string line = text.substr(0, text.find('\0'));
    if (line.size() > 1023) line.resize(1023);
    handle_progress_line(line.c_str(), on_progress, nullptr);
    char out[64];
    json_get_string(line.c_str(), "event", out, sizeof out);
    if (strlen(out) >= sizeof out) abort();
    (void)cg_json_pct(line.c_str());
    if (cg_step_error_count() < 0 || cg_step_error_count() > 6) abort();
  } else if (mode == 1) {
    std::string clean = text.substr(0, text.find('\0'));
    size_t nl = clean.find('\n');
    std::string a = clean.substr(0, nl), b = nl == std::string::npos ? "" : clean.substr(nl + 1);
    const int ab = cg_version_newer(a.c_str(), b.c_str());
    const int ba = cg_version_newer(b.c_str(), a.c_str());
    if (ab && ba) abort();  // two versions are never both newer than the other
    if (cg_version_newer(a.c_str(), a.c_str())) abort();
  } else {
    const std::string zip = dir + "/pack.zip";
    if (!plat_write_file_durable(zip.c_str(), data + 1, size - 1)) return 0;
    uint8_t digest[32];
    sha256_compute(data + 1, size - 1, digest);
    char hex[65];
    digest_to_hex(digest, 32, hex);
    corvane_codegen_set_pack_settings_for_tests(nullptr, hex, nullptr, nullptr);
    char error[256];
    const std::string dest = dir + "/offline";
    extract_zip(zip.c_str(), dest.c_str(), error, sizeof error);
    // Whatever the archive said, nothing lands beside the destination.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name != "pack.zip" && name != "offline") abort();
    }
    std::filesystem::remove_all(dest, ec);
  }
  return 0;
}
