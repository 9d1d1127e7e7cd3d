// The moderation list against real files: what a hand-edited moderation.ini
// selects, what a change writes back, the blocked-id list's buffer rules and
// the limits on entries and lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <string>

#include "launcher/netplay/recomp_moderation.h"
#include "tests/support/test_support.h"

namespace {

// Runs the moderation list against a real moderation.ini in a temporary folder that belongs to
// each test. The list calls take no handle, so the tests share one list, and each loads its own
// folder before it touches that list. Text goes in through load_text(), or changes through
// recomp_moderation_set(). The results are then checked from two sides: entries() and the level
// calls show the list in memory, and saved() shows the bytes on disk.
class LauncherModeration : public ::testing::Test {
 protected:
  std::string file() const { return dir_.file("moderation.ini"); }
  // Replaces the whole file, then loads by folder, not by file path. The size is passed on, so
  // zero bytes inside the text reach the file. A failed assertion leaves only this helper, and the
  // calling test carries on.
  void load_text(const std::string& text) {
    ASSERT_TRUE(vtest::write_file(file(), text.data(), text.size()));
    recomp_moderation_load(dir_.path().c_str());
  }
  std::string saved() const {
    std::vector<uint8_t> d = vtest::read_file(file());
    return std::string(d.begin(), d.end());
  }
  struct Entry {
    std::string id, name;
    int level;
  };
  // Returns the entries in list order, which can differ from the order in the file. The buffers
  // hold the longest id and name the list keeps, 39 and 63 characters, plus the terminator.
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    for (int i = 0; i < recomp_moderation_count(); i++) {
      char id[40], name[64];
      // No valid level is -1, so a get that leaves the level unset shows up in the comparison.
      int level = -1;
      EXPECT_EQ(recomp_moderation_get(i, id, sizeof id, name, sizeof name, &level), 1);
      out.push_back({id, name, level});
    }
    return out;
  }
  vtest::TempDir dir_;
};

// A std::string, so that tests can join the expected sections onto it with +.
const std::string kHeader = kRecompModerationHeader;

TEST_F(LauncherModeration, HeaderIsTheFixedCommentBlock) {
  EXPECT_EQ(kHeader.size(), 561u);
  EXPECT_EQ(kHeader.back(), '\n');
  recomp_moderation_load(dir_.path().c_str());
  ASSERT_EQ(recomp_moderation_save(), 0);
  EXPECT_EQ(saved(), kHeader);  // no sections without entries
}

TEST_F(LauncherModeration, OnlyExactSectionHeadersSelectEntries) {
  // Each rejected line sits where a looser reader would accept it. "other" follows an unknown
  // section, so it would count as ignored if [other] did not end the section before it. The two
  // comment lines and the line with an empty id stand inside [blocked], where they would otherwise
  // become entries. The \r\n endings must not become part of a header or a name.
  load_text(
      "before = no section\n"
      "[Ignored]\ncap = capital I\n"
      "[ignored] x\ntrail = text after the bracket\n"
      "[ignored]   \n"
      "  keep1 = spaces after the header are blanks  \n"
      "[other]\nother = unknown section\n"
      "[blocked]\r\n"
      "\tkeep2 =\r\n"
      "=starts with equals\n"
      "# comment = no\n"
      "; comment = no\n"
      "keep3\n");
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].id, "keep1");
  EXPECT_EQ(e[0].name, "spaces after the header are blanks");
  EXPECT_EQ(e[0].level, RECOMP_MODERATION_IGNORED);
  EXPECT_EQ(e[1].id, "keep2");  // "id =" gives an empty name
  EXPECT_EQ(e[1].name, "");
  EXPECT_EQ(e[1].level, RECOMP_MODERATION_BLOCKED);
  EXPECT_EQ(e[2].id, "keep3");  // no "=": the whole value is empty
  EXPECT_EQ(e[2].name, "");
  EXPECT_EQ(recomp_moderation_level("cap"), 0);
  EXPECT_EQ(recomp_moderation_level("trail"), 0);
  EXPECT_EQ(recomp_moderation_level("other"), 0);
  EXPECT_EQ(recomp_moderation_level(""), 0);
  EXPECT_EQ(recomp_moderation_level(nullptr), 0);
  EXPECT_EQ(recomp_moderation_level("KEEP1"), 0);  // ids compare exactly
}

TEST_F(LauncherModeration, IdsWithControlBytesAreSkipped) {
  // The explicit length of 55 covers the whole literal; without it the string would end at the
  // zero byte after "ab". The good last line shows that a bad id drops only its own line.
  load_text(std::string("[blocked]\nab\0cd = zero\n\x01x = ctl\nin\tner = tab\nok = fine\n", 55));
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].id, "ok");
}

TEST_F(LauncherModeration, IdAndNameLimits) {
  std::string id39(39, 'i'), id40(40, 'j'), name70(70, 'n');
  // An id that is too long is dropped, since a shortened one could match somebody else, while a
  // name is only a label and is cut to 63 characters.
  load_text("[ignored]\n" + id39 + " = " + name70 + "\n" + id40 + " = too long\n");
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].id, id39);
  EXPECT_EQ(e[0].name, std::string(63, 'n'));
  char id[5], name[3];
  int level = 0;
  // Small buffers get a cut, terminated copy: 5 bytes hold four characters and 3 bytes hold two.
  // The call still returns 1.
  ASSERT_EQ(recomp_moderation_get(0, id, sizeof id, name, sizeof name, &level), 1);
  EXPECT_STREQ(id, "iiii");
  EXPECT_STREQ(name, "nn");
  // Every output may be left out, which makes this a plain test of whether the index exists.
  EXPECT_EQ(recomp_moderation_get(0, nullptr, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(recomp_moderation_get(1, id, sizeof id, name, sizeof name, &level), 0);
  EXPECT_EQ(recomp_moderation_get(-1, id, sizeof id, name, sizeof name, &level), 0);
}

TEST_F(LauncherModeration, ReadingStopsAtThe513thEntry) {
  std::string text = "[blocked]\n";
  // Writes id0 to id519, so id511 is the 512th and last entry kept. The [ignored] section after
  // them is not reached either.
  for (int i = 0; i < 520; i++) text += "id" + std::to_string(i) + " = n\n";
  text += "[ignored]\nlate = after the rest\n";
  load_text(text);
  EXPECT_EQ(recomp_moderation_count(), 512);
  EXPECT_EQ(recomp_moderation_level("id511"), RECOMP_MODERATION_BLOCKED);
  EXPECT_EQ(recomp_moderation_level("id512"), 0);
  EXPECT_EQ(recomp_moderation_level("late"), 0);
  recomp_moderation_set("new", "Full", RECOMP_MODERATION_IGNORED);  // no room: nothing changes
  EXPECT_EQ(recomp_moderation_count(), 512);
  EXPECT_EQ(recomp_moderation_level("new"), 0);
}

TEST_F(LauncherModeration, OverlongLinesAreSkippedWhole) {
  // The tail of a long line never becomes an entry of its own.
  std::string longline = "pad = " + std::string(520, 'x') + "injected = tail";
  // The long line has 541 characters, with "injected = tail" starting at offset 526. A reader that
  // took the line in pieces could mistake its end for a new entry.
  load_text("[blocked]\n" + longline + "\nok = fine\n");
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].id, "ok");
}

TEST_F(LauncherModeration, ChangesKeepPlacesAndAreWrittenAtOnce) {
  recomp_moderation_load(dir_.path().c_str());
  EXPECT_NE(access(file().c_str(), F_OK), 0);
  recomp_moderation_set("a1", "Ana", RECOMP_MODERATION_BLOCKED);
  recomp_moderation_set("b2", "Bo", RECOMP_MODERATION_IGNORED);
  recomp_moderation_set("c3", "Cy", RECOMP_MODERATION_BLOCKED);
  // The file groups entries by level, [ignored] first, so b2 comes before a1 although it was added
  // second. Within a section the list order holds.
  EXPECT_EQ(saved(), kHeader + "\n[ignored]\nb2 = Bo\n\n[blocked]\na1 = Ana\nc3 = Cy\n");
  // Blocked set to 1 moves to [ignored] and keeps its place in the list.
  recomp_moderation_set("a1", "", RECOMP_MODERATION_IGNORED);
  EXPECT_EQ(entries()[0].id, "a1");
  EXPECT_EQ(entries()[0].name, "Ana");  // an empty name keeps the label
  EXPECT_EQ(saved(), kHeader + "\n[ignored]\na1 = Ana\nb2 = Bo\n\n[blocked]\nc3 = Cy\n");
  EXPECT_EQ(recomp_moderation_is_ignored("a1"), 1);
  EXPECT_EQ(recomp_moderation_is_blocked("a1"), 0);
  EXPECT_EQ(recomp_moderation_is_ignored("c3"), 1);  // blocked counts as ignored
  EXPECT_EQ(recomp_moderation_is_blocked("c3"), 1);
  // Removing the first of three puts the third first.
  recomp_moderation_set("a1", nullptr, 0);
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].id, "c3");
  EXPECT_EQ(e[1].id, "b2");
  // Removing an absent id writes nothing.
  ASSERT_TRUE(vtest::write_file(file(), "x", 1));
  recomp_moderation_set("zz", nullptr, 0);
  // A missing or empty id is refused even with a real level, and the one-byte file would show any
  // save.
  recomp_moderation_set(nullptr, "n", 2);
  recomp_moderation_set("", "n", 2);
  EXPECT_EQ(saved(), "x");
  // The file reads back as the list.
  recomp_moderation_set("b2", "Bob", RECOMP_MODERATION_IGNORED);
  // In memory the order is c3, b2; the reload takes the order of the file, so b2 comes first.
  recomp_moderation_load(dir_.path().c_str());
  e = entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].id, "b2");  // written section by section
  EXPECT_EQ(e[0].name, "Bob");
  EXPECT_EQ(e[1].id, "c3");
}

TEST_F(LauncherModeration, OtherPlayersNamesAndIdsCannotAddLines) {
  recomp_moderation_load(dir_.path().c_str());
  recomp_moderation_set("p1", "Eve\n[ignored]\r\nvictim = x", RECOMP_MODERATION_BLOCKED);
  // Unlike names, ids are refused and not cleaned, because a changed id would stand for another
  // player. Written as they are, these would not read back the same: "p3=x" would split at its
  // equals sign and " p5" would lose its leading space.
  recomp_moderation_set("p2\n[ignored]", "n", RECOMP_MODERATION_BLOCKED);
  recomp_moderation_set("p3=x", "n", RECOMP_MODERATION_BLOCKED);
  recomp_moderation_set("[p4]", "n", RECOMP_MODERATION_BLOCKED);
  recomp_moderation_set(" p5", "n", RECOMP_MODERATION_BLOCKED);
  EXPECT_EQ(recomp_moderation_count(), 1);
  // Each line break, bracket and equals sign in the name became one space, so "]\r\n" leaves
  // three.
  EXPECT_EQ(saved(), kHeader + "\n[blocked]\np1 = Eve  ignored   victim   x\n");
  recomp_moderation_load(dir_.path().c_str());
  ASSERT_EQ(recomp_moderation_count(), 1);
  EXPECT_EQ(recomp_moderation_level("victim"), 0);
}

TEST_F(LauncherModeration, BlockedListCopiesWholeIdsThatFit) {
  recomp_moderation_load(dir_.path().c_str());
  EXPECT_EQ(recomp_moderation_blocked_list(nullptr, 0), 0u);
  recomp_moderation_set("abcd", "A", RECOMP_MODERATION_BLOCKED);
  recomp_moderation_set("ign", "I", RECOMP_MODERATION_IGNORED);
  recomp_moderation_set("efghijk", "E", RECOMP_MODERATION_BLOCKED);
  char buf[10];
  std::memset(buf, 'z', sizeof buf);
  // The result is the full length without the terminator, 4 + 1 + 7 = 12, whatever the buffer
  // holds. Ten bytes have room for "abcd" but not for the second id, which is left out whole.
  EXPECT_EQ(recomp_moderation_blocked_list(buf, sizeof buf), 12u);
  EXPECT_STREQ(buf, "abcd");
  char big[32];
  EXPECT_EQ(recomp_moderation_blocked_list(big, sizeof big), 12u);
  EXPECT_STREQ(big, "abcd;efghijk");
  // Twelve characters and the terminator fit exactly.
  char exact[13];
  EXPECT_EQ(recomp_moderation_blocked_list(exact, sizeof exact), 12u);
  EXPECT_STREQ(exact, "abcd;efghijk");
  // Even "abcd" needs five bytes, so the old content must give way to an empty string.
  char tiny[4] = "xyz";
  EXPECT_EQ(recomp_moderation_blocked_list(tiny, sizeof tiny), 12u);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(recomp_moderation_blocked_list(nullptr, 0), 12u);
}

TEST_F(LauncherModeration, SavingNeedsALoadAndAWritableFolder) {
  std::string sub = dir_.file("gone");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  recomp_moderation_load(sub.c_str());
  // The folder goes away after the load, so the list still has a path but cannot write there.
  ASSERT_EQ(rmdir(sub.c_str()), 0);
  recomp_moderation_set("a", "A", RECOMP_MODERATION_BLOCKED);  // kept in memory
  EXPECT_EQ(recomp_moderation_save(), -1);
  EXPECT_EQ(recomp_moderation_level("a"), RECOMP_MODERATION_BLOCKED);
}

TEST_F(LauncherModeration, UnreadableFileIsNeverReplaced) {
  if (geteuid() == 0) {
    // Permissions do not stop root; a folder in the file's place does the same.
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
  } else {
    load_text("[blocked]\na = A\n");
    ASSERT_EQ(chmod(file().c_str(), 0), 0);
  }
  testing::internal::CaptureStderr();
  recomp_moderation_load(dir_.path().c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[lark] could not read"), std::string::npos) << err;
  // After a failed load the list in memory lacks what the file holds, so saving it would lose
  // those entries. The change therefore works for this session only.
  recomp_moderation_set("b", "B", RECOMP_MODERATION_BLOCKED);
  EXPECT_EQ(recomp_moderation_level("b"), RECOMP_MODERATION_BLOCKED);
  EXPECT_EQ(recomp_moderation_save(), -1);
  if (geteuid() != 0) {
    // Access has to be restored before saved() can read the file.
    chmod(file().c_str(), 0600);
    EXPECT_EQ(saved(), "[blocked]\na = A\n");
  }
}

}  // namespace
