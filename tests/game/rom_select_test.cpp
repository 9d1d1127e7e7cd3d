// ROM selection in a temporary folder with the executable's path faked into it
// and the zenity stand-in answering the dialogs: the copier-header rule judged by
// Python's hashlib and zlib, the three resolvers with their warnings and the
// "Wrong ROM" box, rom.cfg, and the executable path operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game/exe_paths.h"
#include "game/rom_select.h"
#include "platform/digest.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Fills n bytes from a linear congruential generator, taking bits 16 to 23 of each state. Unsigned
// overflow wraps modulo 2^32, so the same seed gives the same bytes on each run, and tests get
// files with different digests by changing the seed.
std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    v[i] = (uint8_t)(seed >> 16);
  }
  return v;
}

// The buffer holds two digits per byte plus the terminating NUL, at which the conversion to
// std::string stops.
std::string hex(const uint8_t* d, size_t n) {
  std::vector<char> out(2 * n + 1);
  digest_to_hex(d, n, out.data());
  return out.data();
}

// Reads two digits per byte. A lone digit at the end is dropped, so "abc" gives the single byte
// 0xAB.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back((uint8_t)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// A temporary working folder holding a fake executable directory "bin/".
class RomSelect : public testing::Test {
 protected:
  // The working folder and the path override belong to the whole process, so both are changed here
  // and put back in TearDown. The old folder is recorded before chdir, since it cannot be asked
  // for afterwards. Only the directory bin/ is created; no file exists at the overridden
  // executable path.
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    bin_ = dir_.file("bin");
    mkdir(bin_.c_str(), 0755);
    corvane_exe_path_set_override((bin_ + "/VantarisCorvane").c_str());
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary folder
  // by the time dir_ goes away.
  void TearDown() override {
    corvane_exe_path_set_override(nullptr);
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
  }
  std::string write_rom(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = dir_.file(name);
    vtest::write_file(p, bytes.data(), bytes.size());
    return p;
  }
  // Hashes what the loader hands out, that is, the bytes after any copier header, not the raw
  // file. The loader allocates img.data and the caller releases it with free.
  std::vector<uint8_t> sha_of_image(const std::string& path) {
    CorvaneRomImage img;
    EXPECT_EQ(rom_image_load(path.c_str(), &img), 1) << path;
    std::vector<uint8_t> d(32);
    sha256_compute(img.data, (size_t)img.size, d.data());
    free(img.data);
    return d;
  }

  // Members are destroyed in reverse order, so zenity_ goes before the folder dir_.
  vtest::TempDir dir_;
  vtest::FakeZenity zenity_;
  std::string bin_, old_cwd_;
};

TEST_F(RomSelect, CopierHeaderIsSkippedOnlyForSizesOf1024nPlus512) {
  // 3584, 34304 and 33280 leave a remainder of 512 when divided by 1024 and lose their first 512
  // bytes. 4096 leaves 0, 1000 leaves 1000, and 1537 and 513 both leave 513, one byte past the
  // rule, so those stay whole. The sizes must differ from one another because each one names its
  // file.
  const size_t sizes[] = {1024 * 3 + 512, 1024 * 4, 1024 * 33 + 512, 1024 * 32 + 512, 1000, 1536 + 1, 513};
  std::string args;
  for (size_t n : sizes) {
    std::string p = write_rom("rom" + std::to_string(n) + ".bin", pattern_bytes(n, (uint32_t)n));
    args += " " + vtest::shell_quote(p);
  }
  // Applies the header rule independently of the C code and prints one line per file: 64 hex
  // digits of SHA-256, a space, then eight hex digits of CRC-32.
  const char* judge =
      "import hashlib, sys, zlib\n"
      "for p in sys.argv[1:]:\n"
      "    b = open(p, 'rb').read()\n"
      "    if len(b) % 1024 == 512: b = b[512:]\n"
      "    print(hashlib.sha256(b).hexdigest(), '%08x' % zlib.crc32(b))\n";
  std::string script = dir_.file("judge.py");
  vtest::write_file(script, judge, strlen(judge));
  std::string out;
  ASSERT_EQ(vtest::run_command("/usr/bin/python3 " + vtest::shell_quote(script) + args, &out), 0);
  size_t at = 0;
  // The script prints in argument order, so walking the sizes in the same order pairs each output
  // line with its file; at points to the start of the next unread line.
  for (size_t n : sizes) {
    std::string line = out.substr(at, out.find('\n', at) - at);
    at = out.find('\n', at) + 1;
    std::string p = dir_.file("rom" + std::to_string(n) + ".bin");
    std::vector<uint8_t> want_sha = unhex(line.substr(0, 64));
    // Offset 65 skips the 64 digest digits and the space.
    uint32_t want_crc = (uint32_t)strtoul(line.substr(65).c_str(), nullptr, 16);
    EXPECT_EQ(hex(sha_of_image(p).data(), 32), line.substr(0, 64)) << n;
    EXPECT_EQ(corvane_rom_verify_sha256(p.c_str(), want_sha.data()), 1) << n;
    EXPECT_EQ(corvane_rom_verify_crc32(p.c_str(), want_crc), 1) << n;
    CorvaneRomImage img;
    ASSERT_EQ(rom_image_load(p.c_str(), &img), 1);
    // For n = 3584 the image has 3072 bytes; for n = 1537 it keeps all 1537.
    EXPECT_EQ(img.size, n % 1024 == 512 ? n - 512 : n);
    free(img.data);
  }
  EXPECT_TRUE(zenity_.calls().empty());  // nothing differed: no box
}

TEST_F(RomSelect, FilesThatAreNoRomImageAreRefusedWithAMessage) {
  std::string empty = write_rom("empty.sfc", {});
  // 512 % 1024 is 512, so the whole file counts as header and no image bytes remain. This gets its
  // own message, apart from the one for an empty file.
  std::string header_only = write_rom("header.smc", std::vector<uint8_t>(512, 0xAA));
  std::string huge = dir_.file("huge.sfc");
  int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)CORVANE_ROM_FILE_LIMIT + 1024), 0);  // sparse: costs nothing
  close(fd);
  std::string folder = dir_.file("folder.sfc");
  mkdir(folder.c_str(), 0755);
  std::string fifo = dir_.file("pipe.sfc");
  // Nothing opens the writing end. A plain blocking open for reading would wait for a writer
  // forever and hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Row {
    std::string path;
    std::string message;
  } rows[] = {
      {empty, "[Launcher] '" + empty + "' is empty\n"},
      {header_only, "[Launcher] '" + header_only + "' holds only a copier header\n"},
      {huge, "[Launcher] '" + huge + "' is larger than 64 MiB; it is no ROM image\n"},
      {folder, "[Launcher] '" + folder + "' is not a regular file\n"},
      {fifo, "[Launcher] '" + fifo + "' is not a regular file\n"},  // never blocks on the pipe
      {dir_.file("missing.sfc"), "[Launcher] Cannot open '" + dir_.file("missing.sfc") + "'\n"},
  };
  for (const Row& r : rows) {
    // Starts with a bogus pointer and size so that the checks below prove a failed load resets
    // both fields. The pointer must never reach free.
    CorvaneRomImage img{(uint8_t*)1, 7};
    CaptureStderr();
    EXPECT_EQ(rom_image_load(r.path.c_str(), &img), 0);
    EXPECT_EQ(GetCapturedStderr(), r.message);
    EXPECT_EQ(img.data, nullptr);
    EXPECT_EQ(img.size, 0u);
  }
  // Only a regular file is readable, and asking never waits on the pipe.
  EXPECT_EQ(corvane_rom_is_readable(empty.c_str()), 1);
  for (const std::string& path : {folder, fifo, dir_.file("missing.sfc")})
    EXPECT_EQ(corvane_rom_is_readable(path.c_str()), 0) << path;
  // A digest check of a file that cannot be loaded fails without a box.
  uint8_t any[32] = {1};
  CaptureStderr();
  EXPECT_EQ(corvane_rom_verify_sha256(empty.c_str(), any), 0);
  // Ends the capture; the text is not compared here.
  GetCapturedStderr();
  EXPECT_TRUE(zenity_.calls().empty());
}

// The "Wrong ROM" box asks for the correct file, so the dialog opens after it;
// cancelling it ends the choice. Nothing is cached here: the caller remembers a
// ROM once it has loaded.
TEST_F(RomSelect, WrongCommandLineRomShowsTheBoxThenTheDialog) {
  // Both files have 4096 bytes and no header, so only their content can tell them apart. Hashing
  // the raw bytes therefore gives the same digest as hashing the loaded image.
  std::string rom = write_rom("wrong.sfc", pattern_bytes(4096, 7));
  std::vector<uint8_t> right = pattern_bytes(4096, 8);
  std::string right_path = write_rom("right.sfc", right);
  uint8_t expected[32];
  sha256_compute(right.data(), right.size(), expected);
  // The option in front must be passed over for the ROM name to be found. The arrays are writable
  // because argv takes char*, and the relative name resolves because SetUp made the temporary
  // folder current.
  char prog[] = "VantarisCorvane", opt[] = "-x", arg[] = "wrong.sfc";
  char* argv[] = {prog, opt, arg, nullptr};
  char out[1024];
  // The answer text is used only in the cancelling row; for the successful one the loop builds it
  // from right_path. An answer starts with the exit status: "0 path" picks a file, "1" cancels.
  struct Row {
    const char* answer;
    int result;
    std::string path, err_tail;
  } rows[] = {
      {"", 1, right_path, ""},
      {"1", 0, "", "[Launcher] No ROM selected - exiting.\n"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.result);
    const size_t calls_before = zenity_.calls().size();
    // One answer serves two calls: it goes to the file dialog, and the warning box before it needs
    // none.
    zenity_.queue({row.result ? "0 " + right_path : std::string(row.answer)});
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(corvane_launcher_resolve_rom_sha256(3, argv, out, sizeof out, expected), row.result);
    std::string err = GetCapturedStderr();
    std::string so = GetCapturedStdout();
    EXPECT_EQ(std::string(out), row.path);
    EXPECT_NE(err.find("[Launcher] ROM SHA-256 mismatch.\n\nExpected:\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("continuing anyway"), std::string::npos) << err;
    // The refusal line must be the last thing on stderr, after the mismatch text, so only the end
    // is compared.
    if (!row.err_tail.empty()) {
      ASSERT_GE(err.size(), row.err_tail.size());
      EXPECT_EQ(err.substr(err.size() - row.err_tail.size()), row.err_tail);
    }
    EXPECT_EQ(so, row.result ? "[Launcher] ROM: " + right_path + "\n" : "");
    auto calls = zenity_.calls();
    ASSERT_EQ(calls.size(), calls_before + 2);
    EXPECT_EQ(calls[calls_before][0], "--warning");
    EXPECT_EQ(calls[calls_before + 1][0], "--file-selection");
  }
  // The successful row did not write rom.cfg either; the resolver leaves that to its caller.
  EXPECT_NE(access((bin_ + "/rom.cfg").c_str(), F_OK), 0);

  // A command-line path that is no ROM image at all is handed back for the
  // caller to report in one line, without a box, a dialog or a warning; the
  // CRC flow the same way.
  write_rom("empty.sfc", {});
  ASSERT_EQ(mkdir(dir_.file("folder.sfc").c_str(), 0755), 0);
  write_rom("huge.sfc", {});
  // One byte over the limit, the smallest size that is too large.
  ASSERT_EQ(truncate(dir_.file("huge.sfc").c_str(), (off_t)CORVANE_ROM_FILE_LIMIT + 1), 0);
  for (const char* name : {"nothing-here.sfc", "empty.sfc", "folder.sfc", "huge.sfc"}) {
    SCOPED_TRACE(name);
    std::string arg = name;
    // arg.data() gives the writable pointer argv needs; arg must outlive both resolver calls.
    char* argv2[] = {prog, arg.data(), nullptr};
    const size_t calls_before = zenity_.calls().size();
    CaptureStdout();
    CaptureStderr();
    // The result is 1 even though the file is unusable, and the relative name comes back as an
    // absolute path. The checksum passed here matches nothing on purpose: reporting a mismatch
    // would put text on stderr, which must stay empty.
    EXPECT_EQ(corvane_launcher_resolve_rom(2, argv2, out, sizeof out, 0xDEADBEEF), 1);
    EXPECT_EQ(corvane_launcher_resolve_rom_sha256(2, argv2, out, sizeof out, expected), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    GetCapturedStdout();
    EXPECT_EQ(std::string(out), dir_.file(name));
    EXPECT_EQ(zenity_.calls().size(), calls_before);
  }
}

TEST_F(RomSelect, WrongDialogRomIsRefusedAndTheDialogReopensUntilCancel) {
  // The wrong file has 8704 bytes, and 8704 % 1024 is 512, so it carries a header. The "Got"
  // digest in the box must be that of the remaining 8192 bytes, which sha_of_image supplies.
  std::vector<uint8_t> right = pattern_bytes(8192, 1), wrong = pattern_bytes(8192 + 512, 2);
  std::string wrong_path = write_rom("wrong.sfc", wrong);
  uint8_t expected[32];
  sha256_compute(right.data(), right.size(), expected);
  std::vector<uint8_t> got = sha_of_image(wrong_path);
  // Three answers for the three file dialogs: the wrong file twice, then cancel. The two boxes in
  // between take none.
  zenity_.queue({"0 " + wrong_path, "0 " + wrong_path, "1"});
  char prog[] = "VantarisCorvane", o1[] = "-x", o2[] = "--flag", empty[] = "";
  // No entry here is a ROM path: two options, an empty string and a null pointer in the middle.
  // With argc at 5 the scan has to get past the null to reach the last option, and then turn to
  // the dialog.
  char* argv[] = {prog, o1, empty, nullptr, o2, nullptr};
  char out[1024] = "stale";
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(corvane_launcher_resolve_rom_sha256(5, argv, out, sizeof out, expected), 0);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), "");
  // The old content must be gone after a cancel, so a caller cannot mistake it for a chosen path.
  EXPECT_STREQ(out, "");
  // The same text is expected in the box and, after the "[Launcher] " prefix, on stderr.
  const std::string text = "ROM SHA-256 mismatch.\n\nExpected:\n" + hex(expected, 32) + "\n\nGot:\n" +
                           hex(got.data(), 32) + "\n\nPlease select the correct ROM file.";
  const std::vector<std::string> dialog = {"--file-selection", "--title=Select SNES ROM",
                                           "--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc *.SFC *.SMC",
                                           "--file-filter=All Files (*.*) | *"};
  const std::vector<std::string> box = {"--warning", "--no-markup", "--title=Wrong ROM", "--text=" + text};
  auto calls = zenity_.calls();
  // Dialog, box, dialog, box, dialog: each refusal shows the box first and then asks again.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], dialog);
  EXPECT_EQ(calls[1], box);
  EXPECT_EQ(calls[2], dialog);
  EXPECT_EQ(calls[3], box);
  EXPECT_EQ(calls[4], dialog);
  EXPECT_NE(err.find("[Launcher] " + text + "\n"), std::string::npos);
  const std::string last = "[Launcher] No ROM selected - exiting.\n";
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
  EXPECT_NE(access((bin_ + "/rom.cfg").c_str(), F_OK), 0);  // nothing accepted, nothing cached
}

TEST_F(RomSelect, RightDialogRomIsTakenAndTheCacheIsUsedNextTime) {
  std::vector<uint8_t> right = pattern_bytes(4096, 3);
  std::string path = write_rom("right.sfc", right);
  uint8_t expected[32];
  sha256_compute(right.data(), right.size(), expected);
  zenity_.queue({"0 " + path});
  char prog[] = "VantarisCorvane";
  char* argv[] = {prog, nullptr};
  char out[1024];
  CaptureStdout();
  EXPECT_EQ(corvane_launcher_resolve_rom_sha256(1, argv, out, sizeof out, expected), 1);
  EXPECT_EQ(GetCapturedStdout(), "[Launcher] ROM: " + path + "\n");
  EXPECT_NE(access((bin_ + "/rom.cfg").c_str(), F_OK), 0) << "remembered only once it has loaded";
  EXPECT_EQ(zenity_.calls().size(), 1u);
  // The test plays the caller here, storing the path after a successful choice. Without this step
  // the second resolve would have to open the dialog again.
  ASSERT_EQ(corvane_rom_cache_write(out), 1);
  EXPECT_EQ(vtest::read_text(bin_ + "/rom.cfg"), path + "\n");
  CaptureStdout();
  EXPECT_EQ(corvane_launcher_resolve_rom_sha256(1, argv, out, sizeof out, expected), 1);
  GetCapturedStdout();
  EXPECT_EQ(std::string(out), path);
  EXPECT_EQ(zenity_.calls().size(), 1u);  // from rom.cfg, no dialog
}

// The first line alone counts, without its CR or LF, and a missing final line feed is accepted. An
// empty first line means no entry. Spaces inside the path are kept.
TEST_F(RomSelect, RomCfgLines) {
  struct Row {
    const char* content;
    int result;
    const char* path;
  } rows[] = {
      {"\n", 0, ""},
      {"", 0, ""},
      {"\r\n\r\n", 0, ""},
      {"/roms/a.sfc\r\n/roms/b.sfc\n", 1, "/roms/a.sfc"},
      {"/roms/no newline.sfc", 1, "/roms/no newline.sfc"},
  };
  for (const Row& r : rows) {
    vtest::write_file(bin_ + "/rom.cfg", r.content, strlen(r.content));
    // When the result is 0 the stale text must be replaced by an empty string.
    char out[256] = "stale";
    EXPECT_EQ(corvane_rom_cache_read(out, sizeof out), r.result) << r.content;
    EXPECT_STREQ(out, r.path);
  }
  // Uses the file left by the last row. Six bytes hold five characters and the NUL, so "/roms/no
  // newline.sfc" is cut to "/roms" and the result is still 1.
  char small[6];
  EXPECT_EQ(corvane_rom_cache_read(small, sizeof small), 1);  // at most size - 1 characters
  EXPECT_STREQ(small, "/roms");
  EXPECT_EQ(corvane_rom_cache_write(""), 0);
  // The write adds a line feed, so its absence here proves that the refused empty path left the
  // file alone.
  EXPECT_EQ(vtest::read_text(bin_ + "/rom.cfg"), "/roms/no newline.sfc");
  // A FIFO named rom.cfg is no cache, and reading it does not wait for a writer.
  ASSERT_EQ(unlink((bin_ + "/rom.cfg").c_str()), 0);
  ASSERT_EQ(mkfifo((bin_ + "/rom.cfg").c_str(), 0600), 0);
  char from_fifo[64] = "stale";
  EXPECT_EQ(corvane_rom_cache_read(from_fifo, sizeof from_fifo), 0);
  EXPECT_STREQ(from_fifo, "");
  ASSERT_EQ(unlink((bin_ + "/rom.cfg").c_str()), 0);
  EXPECT_EQ(corvane_rom_cache_write("/roms/no newline.sfc"), 1);

  // A rom.cfg holding only a line feed opens the dialog.
  vtest::write_file(bin_ + "/rom.cfg", "\n", 1);
  zenity_.queue({"1"});
  char prog[] = "VantarisCorvane";
  char* argv[] = {prog, nullptr};
  char out[256];
  CaptureStderr();
  // No digest is given, as the dialog is cancelled before there is a file to compare.
  EXPECT_EQ(corvane_launcher_resolve_rom_sha256(1, argv, out, sizeof out, nullptr), 0);
  EXPECT_EQ(GetCapturedStderr(), "[Launcher] No ROM selected - exiting.\n");
  auto calls = zenity_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "--file-selection");
}

// One rom.cfg, beside the executable; the working folder's only when the
// executable's folder cannot take it (here /proc/self, which nobody writes).
TEST_F(RomSelect, RomCfgBesideTheExecutableElseInTheWorkingFolder) {
  EXPECT_EQ(corvane_rom_cache_write("/roms/a.sfc"), 1);
  EXPECT_EQ(vtest::read_text(bin_ + "/rom.cfg"), "/roms/a.sfc\n");
  EXPECT_NE(access(dir_.file("rom.cfg").c_str(), F_OK), 0) << "no second rom.cfg in the working folder";
  // Plants a competing entry in the working folder; 14 is the length of the text including its
  // line feed.
  vtest::write_file(dir_.file("rom.cfg"), "/roms/old.sfc\n", 14);
  char out[256];
  ASSERT_EQ(corvane_rom_cache_read(out, sizeof out), 1);
  EXPECT_STREQ(out, "/roms/a.sfc") << "the executable's folder's comes first";

  corvane_exe_path_set_override("/proc/self/VantarisCorvane");
  EXPECT_EQ(corvane_rom_cache_write("/roms/b.sfc"), 1);
  // The fallback write replaces the planted /roms/old.sfc, and the read below finds the new entry
  // through the same fallback.
  EXPECT_EQ(vtest::read_text(dir_.file("rom.cfg")), "/roms/b.sfc\n");
  ASSERT_EQ(corvane_rom_cache_read(out, sizeof out), 1);
  EXPECT_STREQ(out, "/roms/b.sfc");
}

TEST_F(RomSelect, MultiDigestFlow) {
  std::vector<uint8_t> a = pattern_bytes(2048, 10), b = pattern_bytes(2048, 11);
  std::string pa = write_rom("a.sfc", a), pb = write_rom("b.sfc", b);
  uint8_t table[2][32];
  // The table is in reverse order, b before a, so the results show that the return value is the
  // index of the matching entry. Index 0 is a match, which is why no match is reported as -1.
  sha256_compute(b.data(), b.size(), table[0]);
  sha256_compute(a.data(), a.size(), table[1]);
  EXPECT_EQ(corvane_rom_match_sha256(pa.c_str(), table, 2), 1);
  EXPECT_EQ(corvane_rom_match_sha256(pb.c_str(), table, 2), 0);
  CaptureStderr();
  // With a count of 0 no entry is compared, so even a ROM listed in the table is reported as
  // unknown, together with its own digest.
  EXPECT_EQ(corvane_rom_match_sha256(pa.c_str(), table, 0), -1);
  EXPECT_EQ(GetCapturedStderr(), "[Launcher] ROM SHA-256 " + hex(table[1], 32) + " matches no known hash.\n");

  // From the dialog: an unreadable file is refused and the dialog reopens; a ROM
  // matching no digest is still taken after the warning.
  std::vector<uint8_t> c = pattern_bytes(1024, 12);
  std::string pc = write_rom("c.sfc", c);
  // The first answer names a file that was never created, the second one whose digest is not in
  // the table. Both answers are needed, because the first refusal reopens the dialog.
  zenity_.queue({"0 " + dir_.file("gone.sfc"), "0 " + pc});
  char prog[] = "VantarisCorvane";
  char* argv[] = {prog, nullptr};
  char out[1024];
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(corvane_launcher_resolve_rom_sha256_multi(1, argv, out, sizeof out, table, 2), 1);
  std::string err = GetCapturedStderr();
  GetCapturedStdout();
  EXPECT_EQ(std::string(out), pc);
  EXPECT_NE(err.find("[Launcher] '" + dir_.file("gone.sfc") + "' is not readable - pick again.\n"), std::string::npos);
  EXPECT_NE(err.find("[Launcher] Warning: '" + pc +
                     "' is not a recognized ROM for this build - loading anyway; the game may misbehave.\n"),
            std::string::npos)
      << err;
}

TEST_F(RomSelect, NoDisplayMeansNoDialog) {
  unsetenv("DISPLAY");
  // Queued only to be left unused: if a dialog did open, this path would show up in out and in the
  // call record.
  zenity_.queue({"0 /never"});
  char out[64] = "x";
  EXPECT_EQ(corvane_pick_rom_file(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(zenity_.calls().empty());
}

TEST_F(RomSelect, ExecutableDirectory) {
  char out[2048];
  ASSERT_EQ(corvane_exe_dir_path("rom.cfg", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), bin_ + "/rom.cfg");
  ASSERT_EQ(corvane_exe_dir_path(".", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), bin_ + "/.");
  // Room for seven characters and the NUL. Unlike the failures further down, which leave the
  // buffer alone, a result that does not fit leaves its beginning in it.
  char small[8] = "zzzzzzz";
  EXPECT_EQ(corvane_exe_dir_path("rom.cfg", small, sizeof small), 0);  // cut text, result 0
  EXPECT_EQ(std::string(small), (bin_ + "/").substr(0, 7));
  EXPECT_EQ(corvane_exe_dir_path(nullptr, out, sizeof out), 0);
  EXPECT_EQ(corvane_exe_dir_path("x", out, 0), 0);

  // 1,024 characters: no executable directory, so rom.cfg lives in the working folder.
  std::string long_path = dir_.path() + "/" + std::string(1024 - dir_.path().size() - 1, 'x');
  ASSERT_EQ(long_path.size(), 1024u);
  corvane_exe_path_set_override(long_path.c_str());
  strcpy(out, "untouched");
  EXPECT_EQ(corvane_exe_dir_path("rom.cfg", out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(corvane_rom_cache_write("/roms/x.sfc"), 1);
  EXPECT_EQ(vtest::read_text(dir_.file("rom.cfg")), "/roms/x.sfc\n");
  corvane_exe_path_set_override(long_path.substr(0, 1023).c_str());
  EXPECT_EQ(corvane_exe_dir_path("rom.cfg", out, sizeof out), 1);  // 1,023 still has one

  // Relative and empty executable paths yield no directory, and the caller's buffer is not
  // touched.
  const char* refused[] = {"./VantarisCorvane", "VantarisCorvane", ""};
  for (const char* p : refused) {
    corvane_exe_path_set_override(p);
    strcpy(out, "untouched");
    EXPECT_EQ(corvane_exe_dir_path("rom.cfg", out, sizeof out), 0) << p;
    EXPECT_STREQ(out, "untouched");
  }
  corvane_exe_path_set_override(nullptr);  // the real test program
  char real[2048];
  ASSERT_EQ(corvane_exe_path(real, sizeof real), 1);
  EXPECT_EQ(access(real, X_OK), 0);
  // Two characters and the NUL cannot hold the absolute path of the program.
  EXPECT_EQ(corvane_exe_path(real, 3), 0);
}

// A final ".exe" is removed in any letter case, but not when it is the whole name and not in the
// middle, as in "a.exe.bak". The last two rows mark the capacity limit: "GAME" needs five bytes
// with its NUL, so 5 works, while 4 fails and empties the buffer.
TEST_F(RomSelect, Basename) {
  struct Row {
    const char* exe;
    size_t cap;
    int result;
    const char* name;
  } rows[] = {
      {"/games/GAME.EXE", 64, 1, "GAME"},     {"/games/VantarisCorvane.exe", 64, 1, "VantarisCorvane"},
      {"/games/Game.eXe", 64, 1, "Game"},     {"/games/.exe", 64, 1, ".exe"},
      {"/games/a.exe.bak", 64, 1, "a.exe.bak"}, {"/games/VantarisCorvane", 64, 1, "VantarisCorvane"},
      {"/games/GAME.EXE", 5, 1, "GAME"},      {"/games/GAME.EXE", 4, 0, ""},
  };
  for (const Row& r : rows) {
    corvane_exe_path_set_override(r.exe);
    char out[64] = "stale";
    EXPECT_EQ(corvane_exe_basename(out, r.cap), r.result) << r.exe;
    EXPECT_STREQ(out, r.name) << r.exe;
  }
}

// Paths are resolved from their text alone: none of the files or folders named here exist.
// Relative input is joined to the working folder, doubled slashes and dot segments vanish, ".." at
// the root stays at the root, and a trailing slash is kept.
TEST_F(RomSelect, AbsolutePaths) {
  struct Row {
    const char* in;
    std::string want;
  } rows[] = {
      {"rom.sfc", dir_.file("rom.sfc")},
      {"./a/../b/./rom.sfc", dir_.file("b/rom.sfc")},
      {"/x//y/../z", "/x/z"},
      {"/..", "/"},
      {"sub/", dir_.file("sub") + "/"},
  };
  for (const Row& r : rows) {
    char out[1024];
    ASSERT_EQ(corvane_abspath(r.in, out, sizeof out), 1) << r.in;
    EXPECT_EQ(std::string(out), r.want);
  }
  // Shared by the three failing calls below and checked at the end, as a failure must not write to
  // the buffer. The relative name has 24 characters, too many for 16 bytes even before the folder
  // is added.
  char out[16] = "untouched";
  EXPECT_EQ(corvane_abspath("", out, sizeof out), 0);
  EXPECT_EQ(corvane_abspath(nullptr, out, sizeof out), 0);
  EXPECT_EQ(corvane_abspath("a-long-relative-name.sfc", out, sizeof out), 0);
  // The buffer of 2048 bytes would hold this path, so the refusal comes from a fixed limit: 1023
  // characters pass, 1024 do not.
  std::string huge = "/" + std::string(1023, 'y');  // 1,024 characters: over the limit
  char big[2048];
  EXPECT_EQ(corvane_abspath(huge.c_str(), big, sizeof big), 0);
  EXPECT_EQ(corvane_abspath(huge.substr(0, 1023).c_str(), big, sizeof big), 1);
  EXPECT_STREQ(out, "untouched");
}

// A successful call moves the process into the executable's folder, so the later cases start from
// bin_ and not from the folder set in SetUp.
TEST_F(RomSelect, AnchorMessages) {
  char cwd[4096];
  CaptureStderr();
  EXPECT_EQ(corvane_anchor_to_exe_dir(), 1);
  EXPECT_EQ(GetCapturedStderr(), "[Launcher] Config/saves anchored to '" + bin_ + "/'.\n");
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), bin_);
  EXPECT_NE(access((bin_ + "/.corvane_write_probe").c_str(), F_OK), 0);  // probe removed

  // A folder where the probe file would go makes the directory unwritable for the
  // probe, even for a privileged user.
  std::string other = dir_.file("ro");
  mkdir(other.c_str(), 0755);
  // The probe's name is taken by a directory, which cannot be opened for writing whatever the
  // permissions.
  mkdir((other + "/.corvane_write_probe").c_str(), 0755);
  corvane_exe_path_set_override((other + "/VantarisCorvane").c_str());
  CaptureStderr();
  EXPECT_EQ(corvane_anchor_to_exe_dir(), 0);
  EXPECT_EQ(GetCapturedStderr(), "[Launcher] Executable directory '" + other +
                                     "/' is not writable; config and saves stay in the current directory.\n");
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Still the folder from the first call: a failed attempt does not move the process.
  EXPECT_EQ(std::string(cwd), bin_);

  // With a relative executable path there is no folder to name in a message, so the call returns 0
  // without one.
  for (const char* p : {"./VantarisCorvane", "VantarisCorvane"}) {
    corvane_exe_path_set_override(p);
    CaptureStderr();
    EXPECT_EQ(corvane_anchor_to_exe_dir(), 0);
    EXPECT_EQ(GetCapturedStderr(), "");  // silently
  }
}

}  // namespace
