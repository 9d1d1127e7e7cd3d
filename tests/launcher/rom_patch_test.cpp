// ROM patches: every applier case built by an independent Python encoder
// (rom_patch_encoder.py beside this file), the variable-length number limits,
// and the patched-ROM cache with its names, replacement and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::exists;
using lmtest::get;
using lmtest::put;
using lmtest::Sandbox;

// The path is built from the source tree's root, so the script is found whatever folder the tests
// run in.
std::string encoder() { return std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/rom_patch_encoder.py"; }

// Runs the encoder into a folder; returns the names it wrote with their verdicts.
std::vector<std::pair<std::string, bool>> encode_cases(const std::string& dir) {
  std::string out;
  // Both paths are shell-quoted so that a space in either one does not split the command. The
  // captured output is the list of cases, and also the failure text if the script stops.
  int status = vtest::run_command("/usr/bin/python3 " + vtest::shell_quote(encoder()) + " " + vtest::shell_quote(dir), &out);
  // This has to be EXPECT, since gtest's ASSERT macros only work in functions returning void.
  // After a failed run the parsing goes on with whatever was printed, and the caller's count check
  // stops the test.
  EXPECT_EQ(status, 0) << out;
  std::vector<std::pair<std::string, bool>> cases;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    // On a last line without a newline nl is npos, so the count is huge and substr cuts it at the
    // end of the text.
    std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    size_t space = line.find(' ');
    // "name ok" gives {name, true}, and any other verdict gives false. A line without a space is
    // dropped.
    if (space != std::string::npos) cases.emplace_back(line.substr(0, space), line.substr(space + 1) == "ok");
  }
  return cases;
}

TEST(LauncherRomPatch, AppliersAgreeWithTheEncoder) {
  vtest::TempDir dir;
  auto cases = encode_cases(dir.path());
  // Without this minimum an encoder that printed nothing would let the loop below pass with no
  // case checked.
  ASSERT_GE(cases.size(), 19u);
  for (const auto& [name, ok] : cases) {
    SCOPED_TRACE(name);
    std::string rom = get(dir.file(name + ".rom")), patch = get(dir.file(name + ".patch"));
    uint8_t* out = nullptr;
    size_t out_len = 0;
    bool applied = rom_patch_apply(reinterpret_cast<const uint8_t*>(rom.data()), rom.size(),
                                   reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &out, &out_len);
    EXPECT_EQ(applied, ok);
    if (applied) {
      std::string want = get(dir.file(name + ".expect"));
      EXPECT_EQ(out_len, want.size());
      // EXPECT_TRUE on the comparison keeps a mismatch from printing two whole binary images into
      // the log.
      EXPECT_TRUE(std::string(reinterpret_cast<char*>(out), out_len) == want);
      // On success the buffer belongs to the caller and is released with free, not delete.
      std::free(out);
    } else {
      EXPECT_EQ(out, nullptr);  // refused before any output is handed over
    }
  }
}

TEST(LauncherRomPatch, FormatDetection) {
  struct Case {
    // The length is given apart from the text, so a case can stop short of a full signature: "BPS"
    // with 3 bytes must not pass for "BPS1".
    const char* bytes;
    size_t len;
    int format;
  } cases[] = {{"PATCH", 5, ROM_PATCH_IPS}, {"IPS32", 5, ROM_PATCH_IPS32}, {"BPS1", 4, ROM_PATCH_BPS},
               {"PATC", 4, ROM_PATCH_UNKNOWN}, {"BPS", 3, ROM_PATCH_UNKNOWN}, {"UPS1xx", 6, ROM_PATCH_UNKNOWN}};
  for (const Case& c : cases)
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.bytes), c.len), c.format) << c.bytes;
  // A null pointer gives the unknown format even when the length claims 10 bytes.
  EXPECT_EQ(ips_detect_format(nullptr, 10), ROM_PATCH_UNKNOWN);
  uint8_t* out = nullptr;
  size_t len = 0;
  // The smallest IPS patch: the 5-byte header directly followed by the 3-byte end mark, with no
  // records. The array holds a ninth byte, the terminator, so the calls pass 8 themselves.
  const uint8_t patch[] = "PATCHEOF";
  EXPECT_FALSE(ips_apply(nullptr, 4, patch, 8, &out, &len));  // a ROM pointer that is not there
  EXPECT_FALSE(ips_apply(patch, 1, patch, 8, nullptr, &len));
  EXPECT_FALSE(ips_apply(patch, 1, patch, 7, &out, &len));  // "PATCH" needs 8 bytes
  // The first 3 bytes of the patch serve as the ROM here. With no records to apply, the output
  // keeps the ROM's length of 3.
  ASSERT_TRUE(ips_apply(patch, 3, patch, 8, &out, &len));
  EXPECT_EQ(len, 3u);
  std::free(out);
}

TEST(LauncherRomPatch, VariableLengthNumbers) {
  // Each byte carries seven bits, lowest group first, and a set top bit ends the number. Every
  // further byte also adds its own place value: 0x7F 0x80 is 127 + 128 + 0 = 255. Nine zero bytes
  // and 0x80 add 2^7, 2^14 and so on up to 2^63, which still fits; ending in 0x81 adds a second
  // 2^63 and overflows.
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint64_t value;
  } cases[] = {
      {{0x80}, true, 0},
      {{0x81}, true, 1},
      {{0x00, 0x80}, true, 128},
      {{0x7F, 0x80}, true, 255},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, true, 0x8102040810204080ull},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, false, 0},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x80}, false, 0},  // more than 64 bits
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, false, 0},
      {{0x00, 0x00}, false, 0},  // runs past the limit
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    uint64_t value = 0;
    bool ok = bps_read_number(c.bytes.data(), c.bytes.size(), &pos, &value);
    EXPECT_EQ(ok, c.ok) << c.bytes.size();
    if (ok) {
      EXPECT_EQ(value, c.value);
      // The position must stand just past the ending byte, where the next field of a patch would
      // be read.
      EXPECT_EQ(pos, c.bytes.size());
    }
  }
}

// ".rom" is the fallback when the last path component has no dot, or when the extension is too
// long. Twelve characters with the dot are still kept and 13 are not; a dot in a folder name does
// not count.
TEST(LauncherRomPatch, PathExtension) {
  EXPECT_STREQ(lm_path_extension("/x/y/Game.sfc"), ".sfc");
  EXPECT_STREQ(lm_path_extension("/x.dir/Game"), ".rom");
  EXPECT_STREQ(lm_path_extension("a.verylongextension"), ".rom");
  EXPECT_STREQ(lm_path_extension("a.twelve_chars"), ".rom");  // 13 with the dot
  EXPECT_STREQ(lm_path_extension("a.eleven_char"), ".eleven_char");
}

// ---- The patched-ROM cache ----

struct PatchWorld {
  // The config below stores raw pointers into these strings and into sha1_list, so this object has
  // to outlive each model made from it.
  Sandbox box;
  std::string rom, patch, cache;
  RecompLauncherCConfig config{};
  std::string rom_bytes;
  std::string patch_bytes;
  PatchWorld() {
    rom = box.work("Game.sfc");
    patch = box.work("fix.ips");
    cache = box.work("cache/patched");
    rom_bytes = lmtest::pattern(4096, 5);
    // One IPS record: the three-byte big-endian offset 0x001000, the two-byte length 3, then the
    // data "NEW". The explicit count of 5 is needed because the record starts with a zero byte.
    // Applied to the 4096-byte ROM it gives 4099 bytes.
    patch_bytes = std::string("PATCH") + std::string("\x00\x10\x00\x00\x03", 5) + "NEW" + "EOF";
    EXPECT_TRUE(put(rom, rom_bytes));
    EXPECT_TRUE(put(patch, patch_bytes));
    config.rom_patch_offered = 1;
    config.rom_patch_cache_dir = cache.c_str();
    config.expected_crc32 = larkspur_crc32_compute(rom_bytes.data(), rom_bytes.size());
    config.has_expected_crc32 = 1;
    rom_sha1 = sha1_hex(rom_bytes);
    sha1_list[0] = rom_sha1.c_str();
    config.expected_sha1_hex = sha1_list;
    config.expected_sha1_count = 1;
  }
  // A copy would keep config pointers into the strings of the object it was copied from.
  PatchWorld(const PatchWorld&) = delete;
  static std::string sha1_hex(const std::string& bytes) {
    uint8_t d[20];
    // Twenty digest bytes make 40 hexadecimal digits, plus the terminator.
    char hex[41];
    larkspur_sha1_compute(bytes.data(), bytes.size(), d);
    larkspur_sha1_hex(d, hex);
    return hex;
  }
  // A test changes config or the files before calling this. The patch is set after the
  // initialisation, on the fresh model.
  LauncherModel* init() {
    LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
    launcher_model_set_rom_patch(m, patch.c_str());
    return m;
  }
  std::string rom_sha1;
  const char* sha1_list[1] = {nullptr};
};

TEST(LauncherRomPatch, PreparingTwiceReusesTheCacheName) {
  PatchWorld w;
  LauncherModel* m = w.init();
  ASSERT_TRUE(launcher_model_rom_verified(m));
  ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1) << m->rom_patch_status;
  std::string expected_out = w.rom_bytes + "NEW";  // the record at 0x1000 starts at the ROM's end
  // The name is made of the source's SHA-1, the patch's SHA-1 and the source's extension. It
  // depends on the inputs alone, so the same pair leads to the same file.
  std::string name = w.cache + "/" + PatchWorld::sha1_hex(w.rom_bytes) + "-" + PatchWorld::sha1_hex(w.patch_bytes) + ".sfc";
  EXPECT_EQ(std::string(m->prepared_rom_path), name);
  EXPECT_TRUE(get(name) == expected_out);
  EXPECT_EQ(std::string(launcher_model_effective_rom_path(m)), name);
  EXPECT_STREQ(m->rom_patch_status, "Patch prepared and checksum-verified.");
  // The recorded checksums are those of the patched result, while the recorded source is the path
  // of the unpatched file.
  EXPECT_EQ(std::string(m->prepared_rom_sha1), PatchWorld::sha1_hex(expected_out));
  EXPECT_EQ(std::string(m->settings.rom_patch_sha1), PatchWorld::sha1_hex(expected_out));
  EXPECT_EQ(std::string(m->settings.rom_patch_source), w.rom);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", larkspur_crc32_compute(expected_out.data(), expected_out.size()));
  EXPECT_STREQ(m->settings.rom_patch_crc32, crc);

  // The second run writes the same name again, replacing a damaged copy.
  ASSERT_TRUE(put(name, "damaged"));
  m = w.init();
  ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1);
  EXPECT_EQ(std::string(m->prepared_rom_path), name);
  EXPECT_TRUE(get(name) == expected_out);
  EXPECT_FALSE(exists(name + ".tmp"));

  // Switched off: the plain game file.
  launcher_model_toggle_rom_patch(m);
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  // With the patch off, preparing counts as success and the recorded checksum is emptied.
  EXPECT_EQ(launcher_model_prepare_rom_patch(m), 1);
  EXPECT_EQ(std::string(launcher_model_effective_rom_path(m)), w.rom);
  EXPECT_STREQ(m->settings.rom_patch_sha1, "");
}

TEST(LauncherRomPatch, PrepareRefusals) {
  struct Case {
    const char* name;
    // Runs before the model is initialised, so it may change the config as well as the files.
    std::function<void(PatchWorld&)> setup;
    const char* status;
  } cases[] = {
      {"unverified source", [](PatchWorld& w) { w.config.expected_crc32 ^= 1; },
       "The source ROM must verify before applying a patch."},
      {"no SHA-1 expectation", [](PatchWorld& w) { w.config.expected_sha1_count = 0; },
       "The source ROM must verify before applying a patch."},
      {"no cache folder", [](PatchWorld& w) { w.config.rom_patch_cache_dir = ""; },
       "Patch file or cache directory is unavailable."},
      {"patch missing", [](PatchWorld& w) { unlink(w.patch.c_str()); }, "Could not read the source ROM or patch file."},
      {"invalid patch", [](PatchWorld& w) { put(w.patch, "BPS1" + std::string(20, '\x42')); },
       "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"another patch release", [](PatchWorld& w) { w.config.rom_patch_expected_sha1 = "00"; },
       "This executable was built for a different patch release."},
      {"cache folder is a file", [](PatchWorld& w) {
         // The plain file takes the place of the parent of "cache/patched", so the cache folder
         // cannot be made beneath it. Source and patch are still good, so only the write is left
         // to fail.
         put(w.box.work("cache"), "x");
       }, "Could not write the patched-ROM cache."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatchWorld w;
    c.setup(w);
    LauncherModel* m = w.init();
    // A marker set after init: a refusal must leave the earlier prepared path as it was.
    std::strcpy(m->prepared_rom_path, "/kept/by/failures.sfc");
    EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0);
    EXPECT_STREQ(m->rom_patch_status, c.status);
    EXPECT_STREQ(m->prepared_rom_path, "/kept/by/failures.sfc");
  }
  // A name that would be too long for the field.
  PatchWorld w;
  // The folder name alone has 480 characters, and "/", two 40-digit sums, "-" and ".sfc" add 86
  // more, so the path passes 566 before the sandbox's own folder is counted.
  std::string deep = w.box.work(std::string(480, 'd'));
  w.config.rom_patch_cache_dir = deep.c_str();
  LauncherModel* m = w.init();
  EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0);
  EXPECT_STREQ(m->rom_patch_status, "The patched-ROM cache path is too long.");
}

TEST(LauncherRomPatch, PatchSettings) {
  PatchWorld w;
  LauncherModel* m = w.init();
  // Setting a path also switches the patch on; clearing it undoes both.
  EXPECT_EQ(m->settings.rom_patch_enabled, 1);
  EXPECT_EQ(std::string(m->settings.rom_patch_path), w.patch);
  launcher_model_clear_rom_patch(m);
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m->settings.rom_patch_path, "");
  launcher_model_toggle_rom_patch(m);
  // Without a path the toggle leaves the patch off and gives the reason in the status.
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m->rom_patch_status, "Select a patch file first.");
  // Not offered: the settings operations do nothing.
  w.config.rom_patch_offered = 0;
  m = launcher_model_init(w.box.m(), nullptr, &w.config, w.rom.c_str());
  launcher_model_set_rom_patch(m, w.patch.c_str());
  EXPECT_STREQ(m->settings.rom_patch_path, "");
  // Nothing to prepare is a success, not a refusal.
  EXPECT_EQ(launcher_model_prepare_rom_patch(m), 1);
}

TEST(LauncherRomPatch, WholeFileReads) {
  Sandbox box;
  uint8_t* buf = nullptr;
  // Starts at 7 so the check for 0 shows that the call stored the length.
  size_t len = 7;
  std::string empty = box.work("empty");
  ASSERT_TRUE(put(empty, ""));
  ASSERT_TRUE(lm_read_whole_file(empty.c_str(), &buf, &len));
  EXPECT_EQ(len, 0u);
  // An empty file still yields a buffer, which the caller has to free.
  EXPECT_NE(buf, nullptr);
  std::free(buf);
  EXPECT_FALSE(lm_read_whole_file(box.work("missing").c_str(), &buf, &len));
  std::string big = box.work("big");
  FILE* f = fopen(big.c_str(), "wb");
  ASSERT_TRUE(f);
  // Extends the file to one byte over the cap without writing that much data.
  ASSERT_EQ(ftruncate(fileno(f), (off_t)(kRomPatchMaxOutput + 1)), 0);
  fclose(f);
  EXPECT_FALSE(lm_read_whole_file(big.c_str(), &buf, &len));
}

}  // namespace
