// The replay writer: companions, S and H lines with offsets and FNV-1a hashes
// (judged by a Python FNV-1a), field limits, order of the queue and the three
// sticky errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "game/replay_writer.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"

namespace {

// Drives the replay writer through its C calls and judges it by the files it leaves and the error
// text it reports. A call that returns 1 has only queued its work for a thread, so a writer's
// files are read back only after it is destroyed, which drains the queue and returns the final
// error or null. The fixture makes one writer per test and finish() destroys it; the limit tables
// build a new writer per row, because an error stays with its writer. Expected hashes come mainly
// from a Python script run over files holding the same bytes.
void spit(const std::string& path, const std::string& text) {
  // A failed ASSERT returns from this helper only; the calling test records the failure and
  // carries on.
  ASSERT_TRUE(vtest::write_file(path, text.data(), text.size()));
}

using vtest::in_child;

// The FNV-1a 32 of each file named on the command line, as 8 hex digits a line.
const char* kPythonFnv = R"(
import sys
for path in sys.argv[1:]:
    h = 0x811C9DC5
    for b in open(path, 'rb').read():
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    print('%08x' % h)
)";

// Returns one hash per file in the order given, so h[0] belongs to files[0]. A failed run is
// recorded but still returns what was printed, so callers check the size or use at() before
// relying on an element.
std::vector<std::string> python_fnv(const std::vector<std::string>& files) {
  std::string out;
  EXPECT_EQ(vtest::run_python(kPythonFnv, files, &out), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A path of exactly n characters inside dir that does not exist (short
// components, so the system's own name limits never come into it).
std::string missing_path(const std::string& dir, size_t n) {
  std::string p = dir + "/absent";
  while (p.size() + 2 <= n) p += "/x";
  // The loop adds two characters at a time and can stop one short of n; this fills the gap. With a
  // 10-character dir and n = 20 the length goes 17, 19, then 20. The caller must pass n of at
  // least dir.size() + 7.
  if (p.size() < n) p += "y";
  return p;
}

class ReplayWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { w_ = SnesReplayWriterCreate(); ASSERT_NE(w_, nullptr); }
  // Covers tests that stop early on a failed ASSERT before they reach finish().
  void TearDown() override { if (w_) SnesReplayWriterDestroy(w_); }
  // Destroys the writer (draining it) and returns its error text.
  const char* finish() {
    const char* err = SnesReplayWriterDestroy(w_);
    // Cleared so that TearDown does not destroy the same writer twice.
    w_ = nullptr;
    return err;
  }
  int begin(const std::string& header = "# replay\n", const std::string& config = "", const std::string& mods = "",
            const std::string& set = "(none)\n") {
    return SnesReplayWriterBegin(w_, replay().c_str(), header.c_str(), config.c_str(), mods.c_str(), set.c_str());
  }
  std::string replay() const { return dir_.file("run.replay"); }

  // Lives until the fixture object is destroyed, which is after TearDown, so the writer has closed
  // its files by then.
  vtest::TempDir dir_;
  SnesReplayWriter* w_ = nullptr;
};

TEST_F(ReplayWriterTest, BeginCopiesCompanionsThatExist) {
  std::string config = "[General]\nA = 1\n";
  // The length 4 is needed: taken as a C string, the literal would end at its leading NUL and add
  // nothing.
  config += std::string("\0\xff\r\n", 4);  // copied byte for byte, binary as it is
  spit(dir_.file("config.ini"), config);
  ASSERT_EQ(begin("# header\n", dir_.file("config.ini"), dir_.file("absent.toml"), "pkg@1.0.0/feature\n"), 1);
  ASSERT_EQ(SnesReplayWriterEnd(w_), 1);
  EXPECT_EQ(finish(), nullptr);
  EXPECT_EQ(vtest::read_text(replay()), "# header\n");
  EXPECT_EQ(vtest::read_text(replay() + ".config.ini"), config);
  EXPECT_FALSE(std::filesystem::exists(replay() + ".mods.toml"));  // a missing source creates nothing
  EXPECT_EQ(vtest::read_text(replay() + ".mods.txt"), "pkg@1.0.0/feature\n");
  // The snapshot file is created by the begin itself, so it exists with size 0 although no
  // snapshot was queued.
  EXPECT_TRUE(std::filesystem::exists(replay() + ".sav"));
  EXPECT_EQ(std::filesystem::file_size(replay() + ".sav"), 0u);
}

TEST_F(ReplayWriterTest, SnapshotsLieBackToBackWithOffsetsAndHashes) {
  std::vector<uint8_t> a(100), b(50);
  // 37 is odd, so the 100 values are all different modulo 256 and a shifted or repeated byte would
  // show in the comparison.
  for (size_t i = 0; i < a.size(); i++) a[i] = (uint8_t)(i * 37 + 1);
  for (size_t i = 0; i < b.size(); i++) b[i] = (uint8_t)(255 - i * 3);
  ASSERT_EQ(begin(), 1);
  ASSERT_EQ(SnesReplayWriterSnapshot(w_, a.data(), a.size()), 1);
  ASSERT_EQ(SnesReplayWriterSnapshot(w_, b.data(), b.size()), 1);
  ASSERT_EQ(SnesReplayWriterEnd(w_), 1);
  EXPECT_EQ(finish(), nullptr);

  ASSERT_TRUE(vtest::write_file(dir_.file("a.bin"), a.data(), a.size()));
  ASSERT_TRUE(vtest::write_file(dir_.file("b.bin"), b.data(), b.size()));
  std::vector<std::string> h = python_fnv({dir_.file("a.bin"), dir_.file("b.bin")});
  ASSERT_EQ(h.size(), 2u);
  // An S line holds offset, size and hash. The second offset is 100 because the first snapshot
  // filled bytes 0 to 99.
  EXPECT_EQ(vtest::read_text(replay()), "# replay\nS 0 100 " + h[0] + "\nS 100 50 " + h[1] + "\n");
  std::string sav = vtest::read_text(replay() + ".sav");
  ASSERT_EQ(sav.size(), 150u);
  EXPECT_EQ(sav, std::string(a.begin(), a.end()) + std::string(b.begin(), b.end()));
}

TEST_F(ReplayWriterTest, FrameLinesHashEachPart) {
  ASSERT_EQ(begin(), 1);
  // An empty part hashes to the FNV-1a starting value 811c9dc5, whether it is passed as null or as
  // "" with length 0.
  ASSERT_EQ(SnesReplayWriterFrame(w_, 7, nullptr, 0, "", 0, nullptr, 0, nullptr, 0), 1);
  const std::string p0 = "cpu", p1(4096, 'w'), p2 = "\x01\x02", p3 = "dma";
  // The largest 32-bit frame number must be printed unsigned; a signed conversion would write -1.
  ASSERT_EQ(SnesReplayWriterFrame(w_, 4294967295u, p0.data(), p0.size(), p1.data(), p1.size(), p2.data(), p2.size(),
                                  p3.data(), p3.size()),
            1);
  EXPECT_EQ(finish(), nullptr);
  std::vector<std::string> files;
  for (const std::string* p : {&p0, &p1, &p2, &p3}) {
    // The size is read before the push, so the names run from part0 to part3 in the order of the
    // hash columns.
    files.push_back(dir_.file("part" + std::to_string(files.size())));
    spit(files.back(), *p);
  }
  std::vector<std::string> h = python_fnv(files);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(vtest::read_text(replay()), "# replay\nH 7 811c9dc5 811c9dc5 811c9dc5 811c9dc5\nH 4294967295 " + h[0] + " " + h[1] +
                                 " " + h[2] + " " + h[3] + "\n");
}

TEST_F(ReplayWriterTest, LinesRemovalsAndOrder) {
  spit(dir_.file("old.replay"), "x");
  ASSERT_EQ(begin(), 1);
  ASSERT_EQ(SnesReplayWriterLine(w_, "I 1 2 3\n"), 1);
  ASSERT_EQ(SnesReplayWriterSnapshot(w_, "abc", 3), 1);
  // Text is written exactly as passed. No newline is added, so the H line that follows continues
  // on the same line of the file.
  ASSERT_EQ(SnesReplayWriterLine(w_, "no newline"), 1);
  ASSERT_EQ(SnesReplayWriterFrame(w_, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 1);
  ASSERT_EQ(SnesReplayWriterRemove(w_, dir_.file("old.replay").c_str()), 1);
  ASSERT_EQ(SnesReplayWriterRemove(w_, dir_.file("never-was").c_str()), 1);  // already gone is fine
  EXPECT_EQ(SnesReplayWriterLine(w_, nullptr), 0);                             // no text, no error
  ASSERT_EQ(SnesReplayWriterEnd(w_), 1);
  EXPECT_EQ(finish(), nullptr);
  EXPECT_EQ(vtest::read_text(replay()), "# replay\nI 1 2 3\nS 0 3 1a47e90b\nno newlineH 1 811c9dc5 811c9dc5 811c9dc5 811c9dc5\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("old.replay")));
}

TEST_F(ReplayWriterTest, ASecondBeginClosesTheFirstRecording) {
  ASSERT_EQ(begin("# one\n"), 1);
  ASSERT_EQ(SnesReplayWriterSnapshot(w_, "12345", 5), 1);
  const std::string second = dir_.file("second.replay");
  // No end call comes before this. The begin has to finish the first recording itself, or the
  // bytes queued next would land behind "12345".
  ASSERT_EQ(SnesReplayWriterBegin(w_, second.c_str(), "# two\n", "", "", ""), 1);
  ASSERT_EQ(SnesReplayWriterSnapshot(w_, "678", 3), 1);
  EXPECT_EQ(finish(), nullptr);  // destroy closes the open recording
  EXPECT_EQ(vtest::read_text(replay() + ".sav"), "12345");
  spit(dir_.file("678"), "678");
  EXPECT_EQ(vtest::read_text(second), "# two\nS 0 3 " + python_fnv({dir_.file("678")}).at(0) + "\n");
  EXPECT_EQ(vtest::read_text(second + ".sav"), "678");  // the offset restarted at 0
  EXPECT_EQ(vtest::read_text(second + ".mods.txt"), "");
}

TEST_F(ReplayWriterTest, HeaderOfTheFieldSizeIsRefused) {
  // The limit counts the terminator: 511 characters and a NUL fill a field of 512, and 512
  // characters no longer fit.
  EXPECT_EQ(begin(std::string(512, 'h')), 0);
  EXPECT_STREQ(SnesReplayWriterError(w_), "invalid or oversized replay write");
  EXPECT_EQ(begin(), 0);  // sticky
  EXPECT_STREQ(finish(), "invalid or oversized replay write");

  // A new writer is needed because the refusal above blocks the old one for good. Storing it in w_
  // lets TearDown clean it up.
  w_ = SnesReplayWriterCreate();
  ASSERT_NE(w_, nullptr);
  EXPECT_EQ(begin(std::string(511, 'h')), 1);
  EXPECT_EQ(finish(), nullptr);
  EXPECT_EQ(vtest::read_text(replay()), std::string(511, 'h'));
}

TEST(ReplayWriter, FieldLimits) {
  vtest::TempDir dir;
  const std::string ok = dir.file("r");
  auto text = [](size_t n) { return std::string(n, 'p'); };
  struct Case {
    const char* name;
    std::string path, header, config, mods, set;
    bool accepted;
  } cases[] = {
      {"path of 1280", text(1280), "", "", "", "", false},
      {"config of 1200", ok, "", text(1200), "", "", false},
      {"mods of 1200", ok, "", "", text(1200), "", false},
      {"set of 16384", ok, "", "", "", text(16384), false},
      {"set of 16383", ok, "", "", "", text(16383), true},
      {"config of 1199", ok, "", missing_path(dir.path(), 1199), "", "", true},
  };
  // The result of the begin shows whether the sizes were accepted; the text from destroy shows
  // that the queued file work succeeded as well.
  for (const Case& c : cases) {
    SnesReplayWriter* w = SnesReplayWriterCreate();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SnesReplayWriterBegin(w, c.path.c_str(), c.header.c_str(), c.config.c_str(), c.mods.c_str(),
                                    c.set.c_str()),
              c.accepted ? 1 : 0)
        << c.name;
    const char* err = SnesReplayWriterDestroy(w);
    if (c.accepted) {
      EXPECT_EQ(err, nullptr) << c.name;
    } else {
      EXPECT_STREQ(err, "invalid or oversized replay write") << c.name;
    }
  }
  // Missing texts, oversized parts, null parts with a length, long removal paths.
  struct Refusal {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so a row can hold its call
    // directly.
    int (*call)(SnesReplayWriter*);
  } refusals[] = {
      {"null replay path", [](SnesReplayWriter* w) { return SnesReplayWriterBegin(w, nullptr, "", "", "", ""); }},
      {"null mod set", [](SnesReplayWriter* w) { return SnesReplayWriterBegin(w, "x", "", "", "", nullptr); }},
      {"snapshot above 16 MiB - 1",
       [](SnesReplayWriter* w) { return SnesReplayWriterSnapshot(w, "x", 16777216); }},
      {"snapshot larger than the ring can take",
       [](SnesReplayWriter* w) { return SnesReplayWriterSnapshot(w, "x", 16777188); }},
      {"null snapshot with a size", [](SnesReplayWriter* w) { return SnesReplayWriterSnapshot(w, nullptr, 4); }},
      {"null frame part with a length",
       [](SnesReplayWriter* w) { return SnesReplayWriterFrame(w, 0, nullptr, 0, nullptr, 1, nullptr, 0, nullptr, 0); }},
      {"frame part above 16 MiB - 1",
       [](SnesReplayWriter* w) { return SnesReplayWriterFrame(w, 0, "x", 16777216, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"removal path of 1400",
       [](SnesReplayWriter* w) { return SnesReplayWriterRemove(w, std::string(1400, 'r').c_str()); }},
      {"null removal path", [](SnesReplayWriter* w) { return SnesReplayWriterRemove(w, nullptr); }},
  };
  // The oversized calls pass a pointer to very few bytes, so the size must be refused before any
  // data is copied. 16777188 is 28 bytes below 16 MiB: it meets the 16 MiB - 1 limit, but leaves
  // too little room in the ring.
  for (const Refusal& r : refusals) {
    SnesReplayWriter* w = SnesReplayWriterCreate();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(r.call(w), 0) << r.name;
    EXPECT_STREQ(SnesReplayWriterDestroy(w), "invalid or oversized replay write") << r.name;
  }
  // A removal path of 1,399 characters is queued and carried out.
  SnesReplayWriter* w = SnesReplayWriterCreate();
  EXPECT_EQ(SnesReplayWriterRemove(w, missing_path(dir.path(), 1399).c_str()), 1);
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
  // A null writer is accepted by these calls and gives the failure value, or no error text in the
  // case of destroy.
  EXPECT_EQ(SnesReplayWriterLine(nullptr, "x"), 0);
  EXPECT_EQ(SnesReplayWriterEnd(nullptr), 0);
  EXPECT_EQ(SnesReplayWriterDestroy(nullptr), nullptr);
}

TEST_F(ReplayWriterTest, SnapshotBeforeBeginIsAWriteFailure) {
  ASSERT_EQ(SnesReplayWriterSnapshot(w_, "abc", 3), 1);  // queued: the thread finds no open file
  // The thread finds this error, so it is certain to be visible only once destroy has drained the
  // queue.
  EXPECT_STREQ(finish(), "replay file write failed");
}

TEST_F(ReplayWriterTest, FallingBehindKeepsWhatWasQueued) {
  ASSERT_EQ(begin(), 1);
  // Holds the thread back so that the queue fills by a known amount, whatever the speed of the
  // disk.
  snes_replay_writer_test_stall(1);
  const std::vector<uint8_t> blob(1 << 20, 0x5A);
  int queued = 0;
  while (SnesReplayWriterSnapshot(w_, blob.data(), blob.size())) queued++;
  // Must be lifted before finish(), which waits for the queue to drain.
  snes_replay_writer_test_stall(0);
  EXPECT_EQ(queued, 15);  // the begin record and 15 blobs with their headers fit in 16 MiB
  EXPECT_STREQ(SnesReplayWriterError(w_), "replay disk writer fell behind; bounded queue full");
  EXPECT_EQ(SnesReplayWriterLine(w_, "late\n"), 0);
  EXPECT_STREQ(finish(), "replay disk writer fell behind; bounded queue full");
  // The error refuses new work but does not drop what was accepted: 15 << 20 is 15,728,640 bytes.
  EXPECT_EQ(std::filesystem::file_size(replay() + ".sav"), (uintmax_t)queued << 20);
}

TEST(ReplayWriter, WriteFailuresInAChildSetErrorThree) {
  vtest::TempDir dir;
  const std::string path = dir.file("r.replay");
  // The file size limit and the signal setting hold for a whole process, so they are changed in a
  // child. The codes 10, 11 and 12 tell which step failed.
  int rc = in_child([&] {
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    // 32 KiB leaves room for the 4-byte header but not for the 256 KiB snapshot.
    struct rlimit lim = {32 * 1024, 32 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    SnesReplayWriter* w = SnesReplayWriterCreate();
    if (!w || !SnesReplayWriterBegin(w, path.c_str(), "# h\n", "", "", "")) return 11;
    const std::vector<uint8_t> blob(256 * 1024, 1);
    // The result is not checked, since the failure happens later in the thread and is read from
    // destroy.
    SnesReplayWriterSnapshot(w, blob.data(), blob.size());
    const char* err = SnesReplayWriterDestroy(w);
    return err && std::string(err) == "replay file write failed" ? 0 : 12;
  });
  EXPECT_EQ(rc, 0);
  // The replay holds no S line for the snapshot that could not be stored.
  EXPECT_EQ(vtest::read_text(path), "# h\n");  // files already written stay
}

TEST(ReplayWriter, CopyOptional) {
  vtest::TempDir dir;
  EXPECT_EQ(copy_optional(dir.file("none").c_str(), dir.file("dst").c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("dst")));
  // 20,000 bytes are two full pieces of 8,192 and a last one of 3,616, so the short final read is
  // covered too.
  std::string big(20000, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 13);
  spit(dir.file("src"), big);  // more than two 8 KiB pieces
  EXPECT_EQ(copy_optional(dir.file("src").c_str(), dir.file("dst").c_str()), 1);
  EXPECT_EQ(vtest::read_text(dir.file("dst")), big);
  // A source that exists but cannot be read as a file, and a destination that
  // cannot be created, are failures.
  EXPECT_EQ(copy_optional(dir.path().c_str(), dir.file("dst2").c_str()), 0);
  // The failed read of a directory must not leave an empty destination behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("dst2")));
  // Missing parent directories are not created on the way.
  EXPECT_EQ(copy_optional(dir.file("src").c_str(), dir.file("no/such/dir").c_str()), 0);
}

}  // namespace
