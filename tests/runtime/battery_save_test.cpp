// Battery saves and save roots, save-state slot paths and slot files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "runtime/battery_save.h"
#include "runtime/snapshot.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27. Two different seeds differ at
// every position, which lets a comparison tell which save a file or the RAM holds. A byte does not
// depend on n, so a shorter pattern is a prefix of a longer one with the same seed.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(seed + i * 13);
  return v;
}

// A 2 KiB battery RAM and a temporary save root; everything restored afterwards.
struct SramRoot {
  vtest::TempDir dir;
  std::vector<uint8_t> ram = std::vector<uint8_t>(2048, 0);
  std::string p, b, t;
  SramRoot() {
    RtlSetSaveRoot(dir.path().c_str());
    g_sram = ram.data();
    g_sram_size = (uint32_t)ram.size();
    p = dir.file("save.srm");
    b = p + ".bak";
    t = p + ".tmp";
  }
  // Runs before the members are destroyed, so g_sram is cleared while ram still exists. The fault
  // is disarmed here too, because a failed ASSERT leaves a test before its own cleanup.
  ~SramRoot() {
    rtl_sram_inject_fault_for_tests(kRtlSramFaultNone);
    RtlSetSaveRoot(nullptr);
    g_sram = nullptr;
    g_sram_size = 0;
  }
  // Assigning the temporary may replace the vector's storage, so g_sram has to be pointed at the
  // new buffer; the size stays the same and g_sram_size remains right.
  void fill(uint8_t seed) { ram = pattern(ram.size(), seed), g_sram = ram.data(); }
  std::vector<uint8_t> file(const std::string& path) { return vtest::read_file(path); }
};

TEST(SaveRoot, SetAndNormalise) {
  // 120 letters come back as 95: a root that is too long is cut, not refused.
  static const std::string long_root = std::string(120, 'a') + "/";
  // The first 95 characters are 94 letters and one slash, and the expected root has no slash. So
  // the cut must come before the trimming; the other way round, the final 'c' would hide the
  // slashes from the trimming and the cut would leave one at the end.
  static const std::string cut_root = std::string(94, 'b') + "//c";
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"profiles/p1//", "profiles/p1"}, {"/", "/"},       {"", "saves"},  {nullptr, "saves"},
      {"a\\\\/", "a"},                   {"//", "/"},      {"x", "x"},
      {long_root.c_str(), std::string(95, 'a')},
      {cut_root.c_str(), std::string(94, 'b')},
  };
  for (const Case& c : cases) {
    RtlSetSaveRoot(c.in);
    EXPECT_EQ(RtlSaveRoot(), c.want) << (c.in ? c.in : "(null)");
  }
  RtlSetQuickSaveRoot("qs//");
  // The quick-save root is trimmed in the same way, but unset it reads as an empty string, not as
  // a default folder.
  EXPECT_STREQ(RtlQuickSaveRoot(), "qs");
  RtlSetQuickSaveRoot(nullptr);
  EXPECT_STREQ(RtlQuickSaveRoot(), "");
  RtlSetSaveRoot(nullptr);
  char path[128];
  // The result is the length without the terminator: 5 for the folder, 1 for the slash and 8 for
  // the file name.
  EXPECT_EQ(RtlSramFilePath(path, sizeof path), 14);
  EXPECT_STREQ(path, "saves/save.srm");
}

TEST(BatterySave, FirstWriteThenRotation) {
  SramRoot r;
  r.fill(1);
  ASSERT_TRUE(RtlTryWriteSram());
  EXPECT_EQ(r.file(r.p), pattern(2048, 1));
  // The first write has no older file to rotate, so no backup appears.
  EXPECT_FALSE(fs::exists(r.b));
  EXPECT_FALSE(fs::exists(r.t));
  r.fill(2);
  ASSERT_TRUE(RtlTryWriteSram());
  EXPECT_EQ(r.file(r.p), pattern(2048, 2));
  EXPECT_EQ(r.file(r.b), pattern(2048, 1));
  EXPECT_FALSE(fs::exists(r.t));
  // Seed 0 is not all zeros but 0, 13, 26 and so on; it overwrites seed 2 in RAM, so the match
  // below can come only from the file.
  r.fill(0);
  EXPECT_TRUE(RtlReadSram());
  EXPECT_EQ(r.ram, pattern(2048, 2));
}

TEST(BatterySave, FailedWritesKeepTheSaves) {
  struct Case {
    RtlSramFault fault;
    const char* message;
  } cases[] = {
      {kRtlSramFaultWrite, "Unable to write %s.tmp\n"},
      {kRtlSramFaultCommit, "Unable to write %s.tmp\n"},
      {kRtlSramFaultRotate, "Unable to rotate %s to %s.bak\n"},
      {kRtlSramFaultPublish, "Unable to publish %s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new root for each fault. Two good writes leave seed 2 in the main file and seed 1 in the
    // backup, and the third write, seed 3, is the one that fails.
    SramRoot r;
    r.fill(1);
    ASSERT_TRUE(RtlTryWriteSram());
    r.fill(2);
    ASSERT_TRUE(RtlTryWriteSram());
    r.fill(3);
    rtl_sram_inject_fault_for_tests(c.fault);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlTryWriteSram());
    char want[600];
    // Only the rotate message uses the path twice; printf-style functions ignore surplus
    // arguments, so one call serves all four formats.
    snprintf(want, sizeof want, c.message, r.p.c_str(), r.p.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    EXPECT_EQ(r.file(r.p), pattern(2048, 2));
    // Publishing comes after the rotation, which has already replaced seed 1 in the backup. For
    // that fault the test asks only that seed 2 is back under the main name.
    if (c.fault != kRtlSramFaultPublish) {
      EXPECT_EQ(r.file(r.b), pattern(2048, 1));
    }
    EXPECT_FALSE(fs::exists(r.t));
    rtl_sram_inject_fault_for_tests(kRtlSramFaultNone);
    r.fill(0);
    EXPECT_TRUE(RtlReadSram());
    EXPECT_EQ(r.ram, pattern(2048, 2));
  }
}

// A crash after the old file became ".bak" and before ".tmp" took its name.
TEST(BatterySave, CrashBetweenTheRenamesLosesNothing) {
  SramRoot r;
  const std::vector<uint8_t> old_save = pattern(2048, 7), new_save = pattern(2048, 8);
  ASSERT_TRUE(vtest::write_file(r.b, old_save.data(), old_save.size()));
  ASSERT_TRUE(vtest::write_file(r.t, new_save.data(), new_save.size()));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlReadSram());
  testing::internal::GetCapturedStderr();
  // The backup is loaded although the .tmp beside it has full length: a .tmp does not count as a
  // save until it has been renamed.
  EXPECT_EQ(r.ram, old_save);
  r.fill(9);
  ASSERT_TRUE(RtlTryWriteSram());
  EXPECT_EQ(r.file(r.p), pattern(2048, 9));
  EXPECT_EQ(r.file(r.b), old_save);  // the only good copy was not deleted
  EXPECT_FALSE(fs::exists(r.t));
}

TEST(BatterySave, ReadsThatCannotBeWholeChangeNothing) {
  SramRoot r;
  r.fill(4);
  // Missing files: nothing to read.
  EXPECT_TRUE(RtlReadSram());
  EXPECT_EQ(r.ram, pattern(2048, 4));
  // Short file: refused, the RAM as it was.
  const std::vector<uint8_t> part = pattern(100, 5);
  ASSERT_TRUE(vtest::write_file(r.p, part.data(), part.size()));
  testing::internal::CaptureStderr();
  // There is no backup here to fall back on, so the short file makes the whole read fail, and none
  // of its 100 bytes may reach the RAM.
  EXPECT_FALSE(RtlReadSram());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading " + r.p + "\n");
  EXPECT_EQ(r.ram, pattern(2048, 4));
  // A longer file: its first bytes.
  const std::vector<uint8_t> big = pattern(4096, 6);
  ASSERT_TRUE(vtest::write_file(r.p, big.data(), big.size()));
  EXPECT_TRUE(RtlReadSram());
  EXPECT_EQ(r.ram, pattern(2048, 6));
}

TEST(BatterySave, NoBatteryRamWritesNothing) {
  SramRoot r;
  // Undoes what the fixture set up. Without battery RAM both calls report success, so a game that
  // has none does not look like one whose save failed.
  g_sram = nullptr;
  g_sram_size = 0;
  EXPECT_TRUE(RtlTryWriteSram());
  EXPECT_TRUE(RtlReadSram());
  EXPECT_FALSE(fs::exists(r.p));
}

// The legacy layout: "saves/<title>.srm", moved to "saves/save.srm" once.
TEST(BatterySave, LegacyMigration) {
  vtest::TempDir dir;
  const std::string cwd = fs::current_path();
  // The legacy and default paths are relative, so the test works from inside its temporary folder
  // and must change back at the end.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::vector<uint8_t> ram(1024, 0);
  g_sram = ram.data();
  g_sram_size = 1024;
  RtlGameInfo info{};
  info.title = "Title";
  RtlRegisterGame(&info);
  fs::create_directory("saves");
  const std::vector<uint8_t> legacy = pattern(1024, 3);
  ASSERT_TRUE(vtest::write_file("saves/Title.srm", legacy.data(), legacy.size()));

  // Under any root but the default one the legacy file is ignored, even though it exists: the read
  // succeeds and creates neither file.
  RtlSetSaveRoot("saves/netplay");
  EXPECT_TRUE(RtlReadSram());
  EXPECT_FALSE(fs::exists("saves/save.srm"));
  EXPECT_FALSE(fs::exists("saves/netplay/save.srm"));

  RtlSetSaveRoot(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlReadSram());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[saves] migrated legacy saves/Title.srm -> saves/save.srm\n");
  EXPECT_EQ(ram, legacy);
  // The migration copies: the legacy file stays where it was.
  EXPECT_TRUE(fs::exists("saves/Title.srm"));
  EXPECT_EQ(vtest::read_file("saves/save.srm"), legacy);

  fs::remove("saves/save.srm");
  info.title = "save";  // the legacy name is the new one: nothing to copy
  EXPECT_TRUE(RtlReadSram());
  EXPECT_FALSE(fs::exists("saves/save.srm"));

  // info and ram are locals, so the registration and g_sram are cleared before they go out of
  // scope.
  RtlRegisterGame(nullptr);
  g_sram = nullptr;
  g_sram_size = 0;
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// A write cut at any point of its sequence (the process killed there) leaves
// the newest complete save to load next: the new one once it has been
// published, the previous one before that, never a partial file and never a
// stale legacy file. A further write then keeps what was loaded as ".bak".
TEST(BatterySave, CrashAtEveryStepLoadsTheNewestCompleteSave) {
  vtest::TempDir dir;
  const std::string cwd = fs::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  RtlGameInfo info{};
  info.title = "Title";  // the legacy layout's file is saves/Title.srm
  RtlRegisterGame(&info);
  RtlSetSaveRoot(nullptr);
  const size_t n = 1024;
  std::vector<uint8_t> ram(n);
  g_sram = ram.data();
  g_sram_size = (uint32_t)n;
  const std::string p = "saves/save.srm", b = p + ".bak", t = p + ".tmp", legacy = "saves/Title.srm";
  // Each content has one role: save0 is older than save1, save2 is what the child writes, save3 is
  // the write after the crash, and stale must never be loaded. garbage fills the RAM before a
  // read, to show when nothing was loaded.
  const std::vector<uint8_t> save0 = pattern(n, 10), save1 = pattern(n, 11), save2 = pattern(n, 12),
                             save3 = pattern(n, 13), stale = pattern(n, 99), garbage(n, 0xEE);
  // A failed ASSERT returns only from this lambda, not from the test.
  auto put = [](const std::string& path, const std::vector<uint8_t>& v) {
    ASSERT_TRUE(vtest::write_file(path, v.data(), v.size()));
  };
  struct Situation {
    const char* name;
    std::function<void()> setup;
    const std::vector<uint8_t>* newest;  // the newest complete save before the write; null: none
  } situations[] = {
      {"main and backup", [&] { put(p, save1), put(b, save0), put(legacy, stale); }, &save1},
      {"first write", [] {}, nullptr},
      {"earlier write cut between its renames", [&] { put(b, save1), put(t, save0), put(legacy, stale); }, &save1},
      {"damaged main file", [&] { put(p, std::vector<uint8_t>(100, 7)), put(b, save1), put(legacy, stale); },
       &save1},
  };
  // Static, so that the hook, a lambda without captures, can read it; the child gets its value
  // through fork.
  static RtlSramStep s_crash_at;
  const RtlSramStep steps[] = {kRtlSramStepTmpHalfWritten, kRtlSramStepTmpWritten, kRtlSramStepTmpCommitted,
                               kRtlSramStepRotated, kRtlSramStepPublished};
  for (const Situation& sit : situations) {
    for (RtlSramStep crash : steps) {
      SCOPED_TRACE(std::string(sit.name) + ", killed after step " + std::to_string((int)crash));
      // Removes what the previous crash left, so each run starts from its own situation alone.
      fs::remove_all("saves");
      fs::create_directory("saves");
      sit.setup();
      s_crash_at = crash;
      // Without this the child would inherit a copy of any buffered output and could print it a
      // second time.
      fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // A session: the battery save is read at start, the game writes later.
        freopen("/dev/null", "w", stderr);
        RtlReadSram();
        // The child has its own copy of the RAM after fork; the parent sees its work only through
        // the files.
        memcpy(g_sram, save2.data(), n);
        // Installed after the read, so that only steps of the write can end the child.
        rtl_sram_set_step_hook_for_tests([](RtlSramStep done) {
          // _exit skips destructors and exit handlers, as a kill would, so the files stay as they
          // were at that step and the child does not clean up the parent's temporary folder.
          if (done == s_crash_at) _exit(0);
        });
        // Reached when the chosen step was never reported, as can happen to the rotation when
        // there is no main file: 3 means the write succeeded, 4 that it failed.
        _exit(RtlTryWriteSram() ? 3 : 4);  // this step is not on the write's path
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      // save2 is the newest save if the write ran to its end or was killed just after publishing.
      // At any earlier step the save from before the write must be found.
      const bool finished = WEXITSTATUS(status) == 3 || crash == kRtlSramStepPublished;
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) << WEXITSTATUS(status);

      memcpy(g_sram, garbage.data(), n);
      testing::internal::CaptureStderr();
      RtlReadSram();
      testing::internal::GetCapturedStderr();
      const std::vector<uint8_t>* want = finished ? &save2 : sit.newest;
      // For "main and backup", a kill after the half-written .tmp must load save1 and a kill after
      // publishing save2. For "first write" an early kill leaves nothing to load, so the garbage
      // must still be there.
      EXPECT_EQ(ram, want ? *want : garbage);

      // The next write has to cope with whatever the crash left, including an old .tmp.
      memcpy(g_sram, save3.data(), n);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(RtlTryWriteSram());
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(vtest::read_file(p), save3);
      if (want) {
        EXPECT_EQ(vtest::read_file(b), *want);  // what was loaded is not lost
      }
      EXPECT_FALSE(fs::exists(t));
    }
  }
  RtlRegisterGame(nullptr);
  g_sram = nullptr;
  g_sram_size = 0;
  // Leaves the folder before dir is destroyed, and gives later tests their working directory back.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// A main file shorter than the battery RAM: the backup is read, and the next
// write does not rotate the damaged file over it.
TEST(BatterySave, ShortMainFallsBackToTheBackup) {
  SramRoot r;
  const std::vector<uint8_t> good = pattern(2048, 21), part = pattern(300, 22);
  ASSERT_TRUE(vtest::write_file(r.b, good.data(), good.size()));
  ASSERT_TRUE(vtest::write_file(r.p, part.data(), part.size()));
  r.fill(0);
  testing::internal::CaptureStderr();
  // Reading the backup counts as success, though the error for the main file is still printed
  // first.
  EXPECT_TRUE(RtlReadSram());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error reading " + r.p + "\n[saves] " + r.p + " is incomplete; read " + r.b + "\n");
  EXPECT_EQ(r.ram, good);
  r.fill(23);
  ASSERT_TRUE(RtlTryWriteSram());
  EXPECT_EQ(r.file(r.p), pattern(2048, 23));
  EXPECT_EQ(r.file(r.b), good);
}

// Any folder that cannot be made fails the call, not only the last one tried.
TEST(SaveSlots, EnsureSaveDirFailsWhenAnyFolderFails) {
  vtest::TempDir dir;
  const std::string file = dir.file("plain-file");
  ASSERT_TRUE(vtest::write_file(file, "x", 1));
  // A path below a regular file cannot be created whatever the user's permissions, so this fails
  // even when the tests run as root.
  const std::string good = dir.file("ok"), bad = file + "/under";
  struct Case {
    std::string root, quick;
    int want;
  } cases[] = {{good, "", 0}, {good, bad, -1}, {bad, good, -1}, {good, good, 0}};
  // The good and bad folders appear in both orders, so an implementation that returns just the
  // last or just the first result is caught; an empty quick root adds no folder to make.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " / " + c.quick);
    RtlSetSaveRoot(c.root.c_str());
    RtlSetQuickSaveRoot(c.quick.c_str());
    EXPECT_EQ(RtlEnsureSaveDir(), c.want);
  }
  RtlSetSaveRoot(nullptr);
  RtlSetQuickSaveRoot(nullptr);
}

TEST(SaveSlots, PathTable) {
  RtlGameInfo info{};
  // The table fixes the naming: a prefix is followed directly by the slot number, a title by
  // "_save" and the number, and with neither the name is "save" and the number. Slot 12 has
  // "quick" in place of the number part, and it is the only slot here that follows the quick-save
  // root.
  struct Case {
    const char* prefix;
    const char* title;
    const char* quick_root;
    int slot;
    const char* want;
  } cases[] = {
      {"save", "vantaris", nullptr, 3, "saves/save3.sav"},
      {"save", "vantaris", nullptr, 12, "saves/savequick.sav"},
      {"save", "vantaris", "qs", 12, "qs/savequick.sav"},
      {"save", "vantaris", "qs", 0, "saves/save0.sav"},
      {nullptr, "vantaris", nullptr, 11, "saves/vantaris_save11.sav"},
      {nullptr, "vantaris", "qs", 12, "qs/vantaris_quick.sav"},
      {nullptr, nullptr, nullptr, 5, "saves/save5.sav"},
      {nullptr, nullptr, nullptr, 12, "saves/quick.sav"},
  };
  for (const Case& c : cases) {
    info.save_prefix = c.prefix;
    info.title = c.title;
    RtlRegisterGame(&info);
    RtlSetQuickSaveRoot(c.quick_root);
    char path[128];
    EXPECT_EQ(RtlSaveSlotPath(c.slot, path, sizeof path), (int)strlen(c.want));
    EXPECT_STREQ(path, c.want);
  }
  char small[8];
  // As with snprintf, the result is the full length, 15, even though the buffer holds 7 characters
  // and the terminator; a result not below the buffer size means the path was cut. The names and
  // the quick root are still null from the last case.
  EXPECT_EQ(RtlSaveSlotPath(12, small, sizeof small), 15);
  EXPECT_STREQ(small, "saves/q");
  RtlSetQuickSaveRoot(nullptr);
  RtlRegisterGame(nullptr);
}

TEST(SaveSlots, SaveAndLoadASlot) {
  rtltest::Session s;
  vtest::TempDir dir;
  // The test creates neither of these nested folders, so saving has to.
  const std::string root = dir.file("deep/profile");
  RtlSetSaveRoot(root.c_str());
  for (int i = 0; i < 100; i++) g_ram[i] = (uint8_t)i;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RtlSaveLoad(1, 4));
  // Changed after the save, so the 5 expected below must come from the file. The first argument of
  // RtlSaveLoad is 1 to save and 0 to load.
  g_ram[5] = 0xAA;
  EXPECT_TRUE(RtlSaveLoad(0, 4));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "*** Saving slot 4: " + root + "/save4.sav\n*** Loading slot 4: " + root + "/save4.sav\n");
  EXPECT_EQ(g_ram[5], 5);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveLoad(0, 7));  // no such file
  testing::internal::GetCapturedStdout();
  // A path that would not fit the slot buffer is refused, not cut.
  static const std::string long_prefix(120, 'p');
  // s is declared first and destroyed last, so its info must not point to a string that ends
  // earlier; long_prefix is static and outlives it.
  s.info.save_prefix = long_prefix.c_str();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveLoad(1, 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Saving slot 4: path too long\n");
  RtlSetSaveRoot(nullptr);
}

}  // namespace
