#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/utf8.h"
#include "tests/support/test_support.h"

namespace {

TEST(Platform, MonotonicClockAdvances) {
  uint64_t a = plat_monotonic_ns();
  plat_sleep_us(2000);
  uint64_t b = plat_monotonic_ns();
  EXPECT_GE(b - a, 2000000u);
}

TEST(Platform, ExecutablePathAndFolder) {
  char path[4096], dir[4096];
  ASSERT_TRUE(plat_exe_path(path, sizeof path));
  ASSERT_TRUE(plat_exe_dir(dir, sizeof dir));
  EXPECT_EQ(std::string(path).rfind(std::string(dir) + "/", 0), 0u);
  EXPECT_NE(std::string(path).find("test_platform"), std::string::npos);
  char tiny[4];
  EXPECT_FALSE(plat_exe_path(tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");
}

TEST(Platform, MakeDirectoriesRecursively) {
  vtest::TempDir tmp;
  std::string deep = tmp.file("a/b/c/d");
  EXPECT_TRUE(plat_mkdirs(deep.c_str()));
  EXPECT_TRUE(plat_is_dir(deep.c_str()));
  EXPECT_TRUE(plat_mkdirs(deep.c_str()));  // already there
  std::string file = tmp.file("f");
  ASSERT_TRUE(vtest::write_file(file, "x", 1));
  EXPECT_FALSE(plat_mkdirs((file + "/sub").c_str()));  // a file in the way
}

TEST(Platform, ReadWholeFileWithCap) {
  vtest::TempDir tmp;
  std::string f = tmp.file("data");
  ASSERT_TRUE(vtest::write_file(f, "hello", 5));
  size_t n = 0;
  int err = -1;
  uint8_t* buf = plat_read_file(f.c_str(), 5, &n, &err);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(err, PLAT_OK);
  EXPECT_EQ(std::memcmp(buf, "hello", 6), 0);  // NUL after the data
  free(buf);
  EXPECT_EQ(plat_read_file(f.c_str(), 4, &n, &err), nullptr);
  EXPECT_EQ(err, PLAT_ERR_TOO_LARGE);
  EXPECT_EQ(plat_read_file(tmp.file("missing").c_str(), 100, &n, &err), nullptr);
  EXPECT_EQ(err, PLAT_ERR_OPEN);
  EXPECT_EQ(plat_read_file(tmp.path().c_str(), 100, &n, &err), nullptr);  // a folder
  std::string empty = tmp.file("empty");
  ASSERT_TRUE(vtest::write_file(empty, "", 0));
  buf = plat_read_file(empty.c_str(), 0, &n, &err);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(n, 0u);
  free(buf);
}

TEST(Platform, ReadFileHeadStopsAtItsCapacity) {
  vtest::TempDir tmp;
  std::string f = tmp.file("data.bin");
  ASSERT_TRUE(vtest::write_file(f, "abcdefgh", 8));
  uint8_t buf[16];
  memset(buf, 0xEE, sizeof buf);
  size_t got = 99;
  ASSERT_EQ(plat_read_file_head(f.c_str(), buf, 5, &got), 1);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::memcmp(buf, "abcde", 5), 0);
  EXPECT_EQ(buf[5], 0xEE);  // nothing past the capacity
  ASSERT_EQ(plat_read_file_head(f.c_str(), buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 8u);  // a shorter file gives what it has
  EXPECT_EQ(plat_read_file_head(tmp.file("missing").c_str(), buf, 4, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(plat_read_file_head(tmp.path().c_str(), buf, 4, &got), 0);  // a folder
}

TEST(Platform, DurableReplaceLeavesNoTemporary) {
  vtest::TempDir tmp;
  std::string f = tmp.file("save.bin");
  ASSERT_TRUE(plat_write_file_durable(f.c_str(), "one", 3));
  ASSERT_TRUE(plat_write_file_durable(f.c_str(), "second", 6));
  EXPECT_EQ(vtest::read_file(f), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_FALSE(plat_file_exists((f + ".tmp").c_str()));
  // A target folder that does not exist: failure, nothing created.
  std::string bad = tmp.file("nope/x");
  EXPECT_FALSE(plat_write_file_durable(bad.c_str(), "x", 1));
  EXPECT_FALSE(plat_file_exists(bad.c_str()));
  // The failure tells the open from the rest: a folder in the way of the move.
  int err = -1;
  EXPECT_FALSE(plat_write_file_durable_err(bad.c_str(), "x", 1, &err));
  EXPECT_EQ(err, PLAT_ERR_OPEN);
  const std::string blocked = tmp.file("blocked");
  ASSERT_TRUE(plat_mkdirs((blocked + "/inside").c_str()));
  EXPECT_FALSE(plat_write_file_durable_err(blocked.c_str(), "x", 1, &err));
  EXPECT_EQ(err, PLAT_ERR_WRITE);
  EXPECT_FALSE(plat_file_exists((blocked + ".tmp").c_str()));
  EXPECT_TRUE(plat_write_file_durable_err(f.c_str(), "x", 1, &err));
  EXPECT_EQ(err, PLAT_OK);
}

TEST(Platform, DurableReplaceKeepsTheModeAndOwnerOfTheFileItReplaces) {
  vtest::TempDir tmp;
  const mode_t old_umask = umask(022);
  std::string f = tmp.file("private.ini");
  for (mode_t mode : {(mode_t)0600, (mode_t)0640, (mode_t)0604, (mode_t)0755}) {
    ASSERT_TRUE(vtest::write_file(f, "old", 3));
    ASSERT_EQ(chmod(f.c_str(), mode), 0);
    ASSERT_TRUE(plat_write_file_durable(f.c_str(), "new", 3));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  // A new file: 0666 less the umask; a new copy: the original's mode.
  std::string fresh = tmp.file("fresh.ini"), copy = tmp.file("private.ini.bak");
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  ASSERT_TRUE(plat_write_file_durable(fresh.c_str(), "x", 1));
  ASSERT_TRUE(plat_write_file_durable_like(copy.c_str(), "x", 1, f.c_str()));
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // An existing target keeps its own mode even as a copy.
  ASSERT_TRUE(plat_write_file_durable_like(fresh.c_str(), "y", 1, f.c_str()));
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  umask(old_umask);
  // Where this user may give it (root may), the owner and group stay too.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(plat_write_file_durable(f.c_str(), "again", 5));
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST(Platform, DurableReplaceNeverWritesThroughAPlantedTemporaryLink) {
  vtest::TempDir tmp;
  std::string victim = tmp.file("victim");
  ASSERT_TRUE(vtest::write_file(victim, "keep", 4));
  std::string f = tmp.file("config.ini");
  ASSERT_EQ(symlink(victim.c_str(), (f + ".tmp").c_str()), 0);
  ASSERT_TRUE(plat_write_file_durable(f.c_str(), "new", 3));
  EXPECT_EQ(vtest::read_file(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_EQ(vtest::read_file(f), std::vector<uint8_t>({'n', 'e', 'w'}));
}

TEST(Platform, PrivateFileIsNeverReadableByOthers) {
  vtest::TempDir tmp;
  std::string f = tmp.file("secret");
  EXPECT_EQ(plat_file_is_private(f.c_str()), -1);
  ASSERT_TRUE(vtest::write_file(f, "old", 3));
  ASSERT_EQ(chmod(f.c_str(), 0644), 0);
  EXPECT_EQ(plat_file_is_private(f.c_str()), 0);
  // Even with a umask that hides nothing, the replacement is the owner's alone.
  mode_t old_mask = umask(0);
  int ok = plat_write_file_durable_private(f.c_str(), "new", 3);
  umask(old_mask);
  ASSERT_TRUE(ok);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(plat_file_is_private(f.c_str()), 1);
  EXPECT_EQ(vtest::read_file(f), std::vector<uint8_t>({'n', 'e', 'w'}));
  EXPECT_EQ(plat_file_is_private(tmp.path().c_str()), -1);  // a folder is no file
}

// A new file is the owner's alone whatever the umask; a file that is replaced
// keeps the bits its owner gave it, private or shared.
TEST(Platform, NewPrivateFileIsCreatedForItsOwnerAndAReplacedOneKeepsItsMode) {
  vtest::TempDir tmp;
  struct Case {
    int existing;  // -1: no file yet
    mode_t mode;
  } cases[] = {{-1, 0600}, {0640, 0640}, {0600, 0600}, {0644, 0644}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    std::string f = tmp.file("room" + std::to_string(n++) + ".txt");
    if (c.existing >= 0) {
      ASSERT_TRUE(vtest::write_file(f, "old", 3));
      ASSERT_EQ(chmod(f.c_str(), mode_t(c.existing)), 0);
    }
    mode_t old_mask = umask(0);
    int ok = plat_write_file_durable_new_private(f.c_str(), "new", 3);
    umask(old_mask);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(vtest::read_file(f), std::vector<uint8_t>({'n', 'e', 'w'}));
    EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));
  }
}

TEST(Platform, PathJoin) {
  struct Case {
    const char *a, *b, *want;
  } cases[] = {
      {"dir", "file", "dir/file"}, {"dir/", "file", "dir/file"}, {"dir", "/file", "dir/file"},
      {"", "file", "file"},        {"dir", "", "dir"},           {"/", "x", "/x"},
  };
  for (const auto& c : cases) {
    char out[64];
    ASSERT_TRUE(plat_path_join(out, sizeof out, c.a, c.b));
    EXPECT_STREQ(out, c.want);
  }
  char small[8];
  EXPECT_FALSE(plat_path_join(small, sizeof small, "abcd", "efgh"));
  EXPECT_STREQ(small, "");
}

}  // namespace

// Cleaning keeps every well-formed character, leaves out each byte that starts
// none (stray continuations, overlong forms, surrogates, code points past
// U+10FFFF, cut sequences) and never ends inside a character.
TEST(Platform, Utf8CleanDropsWhatIsNoCharacterAndCutsOnABoundary) {
  struct Case {
    const char* src;
    size_t cap;
    const char* want;
  } const cases[] = {
      {"plain", 16, "plain"},
      {"caf\xC3\xA9", 16, "caf\xC3\xA9"},
      {"a\xFF" "b\x80" "c", 16, "abc"},
      {"\xC0\xAF" "x", 16, "x"},                  // overlong "/"
      {"\xED\xA0\x80" "y", 16, "y"},              // a surrogate
      {"\xF4\x90\x80\x80" "z", 16, "z"},          // past U+10FFFF
      {"\xE2\x82" "q", 16, "q"},                  // a three-byte character cut short
      {"\xF0\x9F\x98\x80!", 16, "\xF0\x9F\x98\x80!"},
      {"ab\xC3\xA9", 4, "ab"},                    // 3 bytes of room: the é does not fit
      {"ab\xC3\xA9", 5, "ab\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},
      {"", 4, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, 'X', sizeof out);
    const size_t n = plat_utf8_clean(out, c.cap, c.src);
    EXPECT_STREQ(out, c.want) << c.src;
    EXPECT_EQ(n, strlen(c.want)) << c.src;
  }
  char none[1] = {'X'};
  EXPECT_EQ(plat_utf8_clean(none, 1, "abc"), 0u);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(plat_utf8_clean(nullptr, 0, "abc"), 0u);
}
