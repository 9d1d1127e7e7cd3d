// The trace writer: segments and their window, row limits, the sticky errors
// (queue full, oversized row, disk failure) and what still reaches the disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/trace_writer.h"
#include "tests/support/test_io.h"
#include "tests/support/test_support.h"

namespace {

using vtest::in_child;

TEST(TraceWriter, OpenRefusesMissingOrZeroArguments) {
  vtest::TempDir dir;
  const std::string base = dir.file("t");
  const std::string longest(2047, 'a'), too_long(2048, 'a');
  struct Case {
    const char* name;
    const char* base;
    const char* header;
    uint64_t segment;
    uint32_t keep;
    bool opens;
  } cases[] = {
      {"null base", nullptr, "h\n", 100, 2, false},
      {"null header", base.c_str(), nullptr, 100, 2, false},
      {"zero segment", base.c_str(), "h\n", 0, 2, false},
      {"zero keep", base.c_str(), "h\n", 100, 0, false},
      {"base of 2048", too_long.c_str(), "h\n", 100, 2, false},
      {"base of 2047", longest.c_str(), "h\n", 100, 2, true},
      {"empty header", base.c_str(), "", 100, 2, true},
  };
  for (const Case& c : cases) {
    SnesTraceWriter* w = SnesTraceWriterOpen(c.base, c.header, c.segment, c.keep);
    EXPECT_EQ(w != nullptr, c.opens) << c.name;
    SnesTraceWriterClose(w);
  }
  EXPECT_EQ(SnesTraceWriterClose(nullptr), nullptr);
  EXPECT_EQ(SnesTraceWriterWrite(nullptr, "x", 1), 0);
  EXPECT_EQ(SnesTraceWriterError(nullptr), nullptr);
}

// True once some thread of this process carries the name.
bool thread_named(const std::string& name) {
  for (int attempt = 0; attempt < 200; attempt++) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string comm = vtest::read_text((task.path() / "comm").string());
      if (comm == name + "\n") return true;
    }
    usleep(1000);
  }
  return false;
}

TEST(TraceWriter, WriterThreadIsNamed) {
  vtest::TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "h\n", 100, 2);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(thread_named("snes-trace-writ"));  // "snes-trace-writer" cut to the system's 15
  SnesTraceWriterClose(w);
}

TEST(TraceWriter, CloseRightAfterOpenLeavesOnlyTheHeader) {
  vtest::TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("sub/trace").c_str(), "a,b,c\n", 1 << 20, 3);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  // The folder holding the base path is made by the writer.
  EXPECT_EQ(vtest::read_text(dir.file("sub/trace-001.csv")), "a,b,c\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub/trace-002.csv")));
}

TEST(TraceWriter, KeepTwoDeletesTheOldestSegment) {
  vtest::TempDir dir;
  // Header 2 bytes + one 10-byte row reaches the 10-byte limit: every row after
  // the first starts a new segment.
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "h\n", 10, 2);
  ASSERT_NE(w, nullptr);
  for (const char* row : {"row-0001,\n", "row-0002,\n", "row-0003,\n"}) ASSERT_EQ(SnesTraceWriterWrite(w, row, 10), 1);
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"t-002.csv", "t-003.csv"}));
  EXPECT_EQ(vtest::read_text(dir.file("t-002.csv")), "h\nrow-0002,\n");
  EXPECT_EQ(vtest::read_text(dir.file("t-003.csv")), "h\nrow-0003,\n");
}

TEST(TraceWriter, SegmentNumbersGrowPastThreeDigits) {
  vtest::TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "", 1, 1);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(SnesTraceWriterWrite(w, "r", 1), 1);
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  // Segment 1 held the first row; the thousandth row went into segment 1000.
  EXPECT_EQ(vtest::read_text(dir.file("t-1000.csv")), "r");
  EXPECT_FALSE(std::filesystem::exists(dir.file("t-999.csv")));
}

TEST(TraceWriter, RowOfTheLimitPassesAndOneMoreIsSticky) {
  vtest::TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "h\n", 1 << 20, 2);
  ASSERT_NE(w, nullptr);
  std::string big(8192, 'x');
  big.back() = '\n';
  EXPECT_EQ(SnesTraceWriterWrite(w, big.data(), big.size()), 1);
  EXPECT_EQ(SnesTraceWriterError(w), nullptr);
  std::string over(8193, 'y');
  EXPECT_EQ(SnesTraceWriterWrite(w, over.data(), over.size()), 0);
  EXPECT_STREQ(SnesTraceWriterError(w), "diagnostic row exceeds its bounded buffer");
  EXPECT_EQ(SnesTraceWriterWrite(w, "ok\n", 3), 0);  // every later write is refused
  EXPECT_STREQ(SnesTraceWriterClose(w), "diagnostic row exceeds its bounded buffer");
  EXPECT_EQ(vtest::read_text(dir.file("t-001.csv")), "h\n" + big);

  // An empty row and a missing one are refused the same way.
  SnesTraceWriter* v = SnesTraceWriterOpen(dir.file("u").c_str(), "h\n", 100, 2);
  EXPECT_EQ(SnesTraceWriterWrite(v, "x", 0), 0);
  EXPECT_STREQ(SnesTraceWriterClose(v), "diagnostic row exceeds its bounded buffer");
  v = SnesTraceWriterOpen(dir.file("v").c_str(), "h\n", 100, 2);
  EXPECT_EQ(SnesTraceWriterWrite(v, nullptr, 4), 0);
  EXPECT_STREQ(SnesTraceWriterClose(v), "diagnostic row exceeds its bounded buffer");
}

TEST(TraceWriter, RowsSurviveTheRingEnd) {
  vtest::TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "", 1ull << 40, 2);
  ASSERT_NE(w, nullptr);
  // Rows of changing lengths, more than twice the ring in total, so lengths and
  // rows are split at the ring's end in every position.
  std::string expect;
  uint32_t seed = 1;
  size_t written = 0, since_pause = 0;
  while (written < 9u * 1024 * 1024) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = 1 + (seed >> 8) % 8192;
    std::string row(n, (char)('a' + (seed >> 4) % 26));
    ASSERT_EQ(SnesTraceWriterWrite(w, row.data(), row.size()), 1) << SnesTraceWriterError(w);
    expect += row;
    written += n;
    since_pause += n;
    if (since_pause > 512 * 1024) {  // far below the ring: the writer keeps up
      usleep(30000);
      since_pause = 0;
    }
  }
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  EXPECT_EQ(vtest::read_text(dir.file("t-001.csv")), expect);
}

TEST(TraceWriter, FallingBehindIsStickyAndKeepsEarlierRows) {
  vtest::TempDir dir;
  SnesTraceWriter* w = SnesTraceWriterOpen(dir.file("t").c_str(), "h\n", 1ull << 40, 2);
  ASSERT_NE(w, nullptr);
  snes_trace_writer_test_stall(1);
  const std::string row = std::string(1019, 'r') + "\n";  // 1,024 ring bytes with its length
  int queued = 0;
  while (SnesTraceWriterWrite(w, row.data(), row.size())) queued++;
  snes_trace_writer_test_stall(0);
  EXPECT_EQ(queued, 4095);  // 4 MiB / 1,024, less the one byte never filled
  EXPECT_STREQ(SnesTraceWriterError(w), "disk writer fell behind; bounded queue full");
  EXPECT_EQ(SnesTraceWriterWrite(w, "x", 1), 0);
  EXPECT_STREQ(SnesTraceWriterClose(w), "disk writer fell behind; bounded queue full");
  std::string expect = "h\n";
  for (int i = 0; i < queued; i++) expect += row;
  EXPECT_EQ(vtest::read_text(dir.file("t-001.csv")), expect);
}

TEST(TraceWriter, DiskFailuresSetErrorThree) {
  // A segment that cannot be created.
  SnesTraceWriter* w = SnesTraceWriterOpen("/proc/vantaris-no-such/t", "h\n", 100, 2);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 200 && SnesTraceWriterError(w) == nullptr; i++) usleep(1000);
  EXPECT_STREQ(SnesTraceWriterError(w), "cannot write diagnostic file");
  EXPECT_EQ(SnesTraceWriterWrite(w, "x", 1), 0);
  EXPECT_STREQ(SnesTraceWriterClose(w), "cannot write diagnostic file");

  // Writes that fail once the file reaches the process's size limit.
  vtest::TempDir dir;
  const std::string base = dir.file("t");
  int rc = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    SnesTraceWriter* c = SnesTraceWriterOpen(base.c_str(), "h\n", 1ull << 40, 2);
    if (!c) return 11;
    const std::string row(1000, 'z');
    for (int i = 0; i < 400; i++) {
      if (!SnesTraceWriterWrite(c, row.data(), row.size())) break;
      usleep(100);
    }
    const char* err = SnesTraceWriterClose(c);
    return err && std::string(err) == "cannot write diagnostic file" ? 0 : 12;
  });
  EXPECT_EQ(rc, 0);
  // What was written before the limit stays on disk.
  EXPECT_GT(std::filesystem::file_size(dir.file("t-001.csv")), 0u);
}

}  // namespace
