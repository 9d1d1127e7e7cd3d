// Coverage manifests and journal rows: a ROM run under capture read back by
// an independent reader, the manifest's members, failures that must keep the
// previous manifest, the tick's flush and checkpoint rule, the state-dump
// member, and the bail trace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/digest.h"
#include "platform/platform.h"
#include "runtime/interp_bridge_core.h"
#include "tests/runtime/tier2_fixture.h"
#include "tests/tools/romrun_session.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using tier2test::CaptureTest;

using Tier2Manifest = CaptureTest;
using Tier2Tick = CaptureTest;

// Gives lower-case hex, the form the ROM digest has in the manifest. The 65 bytes are 64 digits
// and the terminator that the last snprintf writes.
std::string sha256_hex(const std::vector<uint8_t>& data) {
  uint8_t d[32];
  sha256_compute(data.data(), data.size(), d);
  char hex[65];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

TEST_F(Tier2Manifest, ARomRunUnderCaptureWritesTheJournalAndTheManifest) {
  set("CORVANE_COVERAGE_DIR", dir_.path().c_str());
  set("CORVANE_TIER2", "1");  // the environment alone turns capture on
  // Drops the substitute set for tests, so that the capture hashes the running test program, whose
  // path goes to the reader script below.
  tier2_capture_set_executable_for_tests(nullptr);
  char exe[4096];
  ASSERT_EQ(plat_exe_path(exe, sizeof exe), 1);
  const std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path("drv_coverage"));
  romrun::Session session;
  std::string error;
  ASSERT_TRUE(session.open(rom, romrun::Driver::kGeneric, &error)) << error;
  const std::string sha = sha256_hex(rom);
  // The identity has to be in place before the first frame, because the journal lines written
  // during the frames already carry it.
  tier2_capture_set_identity(sha.c_str(), "main", "program-1", "lorom");
  tier2_capture_set_build_digest("generation-7");
  CaptureStderr();
  // Four frames, each calling the routine in work RAM once. The manifest row checked below must
  // therefore show exactly 4 hits.
  for (int i = 0; i < 4; i++) session.frame();
  EXPECT_EQ(g_tier2_capture_active, 1);
  EXPECT_STREQ(tier2_capture_setting_source(), "environment");
  EXPECT_GE(session.wram()[0x10], 3) << "the routine in work RAM ran every frame";
  Tier2CoverageWriteDefaultManifest(rtl_game_title());
  const std::string printed = GetCapturedStderr();
  const std::string manifest = tier2_capture_manifest_path("romrun");
  EXPECT_NE(printed.find("[coverage] enabled (environment); export: " + manifest + "\n"), std::string::npos)
      << printed;
  // CORVANE_COVERAGE_DIR is itself the capture folder: the title's folder follows directly,
  // without the "corvane-coverage" level that the data folders get.
  EXPECT_EQ(manifest.rfind(dir_.path() + "/romrun/romrun_", 0), 0u) << manifest;

  const std::string expect = "{\"capture_id\":\"" + std::string(tier2_capture_id()) +
                             "\",\"rom_title\":\"romrun\",\"identity\":{\"rom_sha256\":\"" + sha +
                             "\",\"module_id\":\"main\",\"program_digest\":\"program-1\","
                             "\"generation_digest\":\"generation-7\",\"mapper\":\"lorom\"},\"executable\":\"" +
                             std::string(exe) + "\"}";
  std::string out;
  // The files are judged by a separate Python reader, so a mistake shared by the writer and this
  // test cannot hide. Its errors are merged into the output and appear in the assertion message.
  const int rc = vtest::run_command(
      "/usr/bin/python3 " + vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) + "/tests/runtime/tier2_files_check.py") +
          " " + vtest::shell_quote(tier2_capture_journal_path("romrun")) + " " + vtest::shell_quote(manifest) + " " +
          vtest::shell_quote(expect) + " 2>&1",
      &out);
  ASSERT_EQ(rc, 0) << out;
  // One line per record: its kind word, then its fields.
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (!w.empty()) records.push_back(w);
  }
  // A record matches if it has the same number of words and each word is equal or wanted as "*".
  // The star stands for one word, never for several.
  auto has = [&](const std::vector<std::string>& want) {
    for (const auto& r : records) {
      if (r.size() != want.size()) continue;
      bool same = true;
      for (size_t i = 0; i < r.size(); i++) same &= want[i] == "*" || want[i] == r[i];
      if (same) return true;
    }
    return false;
  };
  // The reader prints addresses in decimal, so 0x7E2000 is looked for as 8265728.
  const std::string wram_code = std::to_string(0x7E2000);
  // The call into the routine in work RAM, and the jump through the table.
  EXPECT_TRUE(has({"journal_row", "call_gap", "*", wram_code})) << out;
  EXPECT_TRUE(has({"journal_row", "goto_gap", "*", "*"})) << out;
  EXPECT_TRUE(has({"manifest_row", "call_gap", "*", wram_code, "4"})) << "observed every frame: " << out;
  // Its bytes as the routine record holds them (INC $10, RTL), 512 of them.
  EXPECT_TRUE(has({"routine", wram_code, "E6106B", "512", "*"})) << out;
  // The interpreted range: the reset code and the routine in work RAM.
  EXPECT_TRUE(has({"cost_pc", std::to_string(0x008000)})) << out;
  EXPECT_TRUE(has({"cost_pc", wram_code})) << out;
  EXPECT_TRUE(has({"journal_write_failures", "0"})) << out;
}

// First the manifest of a capture that has seen nothing, where the lists must be present but
// empty, then one discovery and one routine with every field spelled out.
TEST_F(Tier2Manifest, MembersAfterTheHeader) {
  const std::string path = dir_.file("m.json");
  capture_into_temp();
  tier2_capture_set_identity("aa", "m", "p", "x");
  CaptureStderr();
  Tier2CoverageWriteManifest(path.c_str(), "t");
  std::string text = text_of(path);
  EXPECT_NE(text.find("\"total_tier_hits\":0,\"distinct_sites\":0,\"overflowed_tuples\":0,"
                      "\"journal_write_failures\":0,\"discoveries\":[],\"ram_routines_overflow\":0,"
                      "\"ram_routines\":[],\"dropped_cost_samples\":0,\"costs\":[],\"checkpoint_complete\":true}\n"),
            std::string::npos)
      << text;

  // A row of kind 7, and a routine whose length is not known.
  tier2_discovery_force_for_tests(1);
  // The third argument packs the processor state: the low two bits are the width state and bit 2
  // is emulation, so 0x07 is written as M1X1 with emulation 1. The final 0 is the outcome and
  // counts as a bail.
  ASSERT_GE(tier2_record(0x808000, 0x7E3000, 0x07, 7, 0), 0);
  tier2_discovery_force_for_tests(0);
  // The record is put straight into the table, so its hash, hits and missing length are exactly
  // known without running any code.
  g_ram_routine_count = 1;
  g_ram_routines[0] = RamRoutineRecord{};
  g_ram_routines[0].entry_pc = 0x7E3000;
  g_ram_routines[0].first_caller = 0x808000;
  // 0x05 has bits 0 and 2 set, which gives M0X1 with emulation 1.
  g_ram_routines[0].entry_flags = 0x05;
  g_ram_routines[0].hash = 0x1234ABCD;
  g_ram_routines[0].hits = 2;
  g_ram_routines[0].bytes[0] = 0xA9;
  // First and last byte are set and the length is left at 0. The writer must then fall back to the
  // whole 512 bytes: two digits, 510 zero bytes as 1,020 digits, and the last two.
  g_ram_routines[0].bytes[511] = 0x6B;
  Tier2CoverageWriteManifest(path.c_str(), "t");
  GetCapturedStderr();
  text = text_of(path);
  EXPECT_NE(text.find("\"discoveries\":[\n  {\"site_pc24\":\"0x808000\",\"target_pc24\":\"0x7E3000\",\"entry_mx\":"
                      "\"M1X1\",\"emulation\":1,\"site_kind\":\"indirect_dispatch\",\"fallback_reason\":"
                      "\"exact_entry_unavailable\",\"observed_hits\":0,\"completed_hits\":0,\"yielded_hits\":0,"
                      "\"pending_hits\":0,\"bail_hits\":1,\"sequence\":"),
            std::string::npos)
      << text;
  const std::string routine = "\n  {\"entry_pc24\":\"0x7E3000\",\"likely_len\":512,\"terminated\":false,\"hash\":"
                              "\"0x1234ABCD\",\"hits\":2,\"first_frame\":0,\"first_caller\":\"0x808000\",\"entry_mx\":"
                              "\"M0X1\",\"emulation\":1,\"nondeterministic\":false,\"bytes\":\"A9" +
                              std::string(1020, '0') + "6B\"}]";
  EXPECT_NE(text.find("\"ram_routines\":[" + routine), std::string::npos) << text;
  EXPECT_EQ(python_json(path, false), "ok");
  EXPECT_EQ(tier2_capture_journal_failed(), 0);
  // Capture off, or no path: nothing is written.
  tier2_capture_configure(0, 0, -1);
  // The file from the writes above has to go first, or its presence would look like a new write.
  remove(path.c_str());
  Tier2CoverageWriteManifest(path.c_str(), "t");
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(Tier2Manifest, JournalFailuresAreCountedAndReported) {
  capture_into_temp();
  ASSERT_EQ(mkdir(dir_.file("journal-is-a-folder").c_str(), 0755), 0);
  set("CORVANE_TIER2_JOURNAL", dir_.file("journal-is-a-folder").c_str());
  tier2_capture_set_identity("aa", "m", "p", "x");
  CaptureStderr();
  // The record is accepted although its journal line is lost: a broken journal costs lines, not
  // discoveries.
  ASSERT_GE(tier2_record(0x808000, 0x808100, 0, 3, 2), 0);
  ASSERT_GE(tier2_record(0x808000, 0x808100, 0, 3, 1), 0);
  EXPECT_EQ(g_tier2_journal_failures, 2u);
  Tier2CoverageWriteDefaultManifest("t");
  GetCapturedStderr();
  // The member adds one for a journal flagged as failed to the lines lost, so 2 + 1 = 3. The
  // manifest itself is written normally, since its path does not depend on the journal opening.
  EXPECT_NE(text_of(tier2_capture_manifest_path("t")).find("\"journal_write_failures\":3,"), std::string::npos)
      << "two lost lines and the failed journal";
}

// A manifest is replaced only by a complete new one. The test breaks the two steps in turn,
// creating the temporary file and moving it into place, and checks what is left each time.
TEST_F(Tier2Manifest, AFailedWriteKeepsThePreviousManifest) {
  capture_into_temp();
  tier2_capture_set_identity("aa", "m", "p", "x");
  const std::string folder = dir_.file("ro");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/m.json";
  CaptureStderr();
  Tier2CoverageWriteManifest(path.c_str(), "t");
  GetCapturedStderr();
  const std::string old = text_of(path);
  ASSERT_NE(old.find("\"checkpoint_complete\":true"), std::string::npos);
  tier2_discovery_force_for_tests(1);
  ASSERT_GE(tier2_record(0x808000, 0x808100, 0, 3, 2), 0);  // something new to write
  tier2_discovery_force_for_tests(0);
  // Empties the journal's buffer before the fork, so that parent and child do not both hold the
  // same unwritten lines.
  tier2_capture_flush();

  // A read-only folder. The superuser writes anywhere, so the write runs in a
  // child process that gives up its rights first.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's stderr goes into the pipe, so the parent can compare the message as an exact
    // text.
    dup2(fds[1], 2);
    close(fds[0]);
    // The group has to change first: after setuid the process may no longer change it. Status 3
    // tells this failure apart from a missing flag.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    Tier2CoverageWriteManifest(path.c_str(), "t");
    // The flag lives in the child's memory and can only come back as the exit status. _exit skips
    // the exit handlers and stream buffers inherited from the test program.
    _exit(tier2_capture_journal_failed() ? 0 : 1);
  }
  // As long as the parent holds this end open, the read loop below never sees the end of the data.
  close(fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The rights are restored before any assertion that could leave the test, so the temporary
  // folder can still be removed.
  chmod(folder.c_str(), 0755);
  chmod(dir_.path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure is flagged";
  EXPECT_EQ(err, "[coverage] cannot write checkpoint: " + path + ".tmp\n");
  EXPECT_EQ(text_of(path), old);

  // The replace itself fails (a folder holds the name): reported, no temporary
  // file left, flagged.
  tier2_capture_reset_for_tests();
  // The reset also forgot the switch, and with capture off the write would be skipped without a
  // message.
  capture_into_temp();
  const std::string taken = dir_.file("taken.json");
  ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
  CaptureStderr();
  Tier2CoverageWriteManifest(taken.c_str(), "t");
  EXPECT_EQ(GetCapturedStderr(), "[coverage] checkpoint failed; previous export retained: " + taken + "\n");
  struct stat st;
  EXPECT_NE(stat((taken + ".tmp").c_str(), &st), 0);
  EXPECT_EQ(tier2_capture_journal_failed(), 1);
  // A path too long for its temporary name is skipped silently.
  CaptureStderr();
  // The 1,100 characters exceed what the writer can hold with ".tmp" added, and this case is
  // passed over without a word on stderr.
  Tier2CoverageWriteManifest(std::string(1100, 'x').c_str(), "t");
  EXPECT_EQ(GetCapturedStderr(), "");
}

// The clock the tick reads, in whole seconds. Tests move it by assignment, so no test has to wait.
int64_t g_now = 0;
int64_t fake_now() { return g_now; }

// The tick keeps two stamps, the second of the last flush and that of the last checkpoint. The
// journal is flushed when the second changes, the manifest written when five seconds have passed.
TEST_F(Tier2Tick, FlushesEachNewSecondAndCheckpointsEveryFiveSeconds) {
  capture_into_temp();
  tier2_capture_set_identity("aa", "m", "p", "x");
  tier2_coverage_set_clock_for_tests(fake_now);
  const char* title = rtl_game_title();
  CaptureStderr();
  // Resolving both paths first, under the title the tick uses, puts the message about the export
  // into the captured text and lets stat look at the right files.
  const std::string journal = tier2_capture_journal_path(title);
  const std::string manifest = tier2_capture_manifest_path(title);
  struct stat st;
  g_now = 100;
  // The first tick only starts the five seconds: no manifest exists at 101 or 104, and the one at
  // 105 comes exactly 5 after this 100.
  Tier2CoverageTick();
  ASSERT_EQ(tier2_capture_append_discovery(title, 1, 2, "M0X0", "goto_gap", 1, 0), 1);
  EXPECT_EQ(lines_of(journal).size(), 0u) << "buffered";
  Tier2CoverageTick();
  EXPECT_EQ(lines_of(journal).size(), 0u) << "the same second flushes once";
  g_now = 101;
  Tier2CoverageTick();
  EXPECT_EQ(lines_of(journal).size(), 1u);
  EXPECT_NE(stat(manifest.c_str(), &st), 0);
  g_now = 104;
  Tier2CoverageTick();
  EXPECT_NE(stat(manifest.c_str(), &st), 0) << "4 seconds are not enough";
  g_now = 105;
  Tier2CoverageTick();
  EXPECT_EQ(stat(manifest.c_str(), &st), 0);
  // With the file removed, a second tick at 105 would bring it back if the checkpoint stamp had
  // not moved along.
  remove(manifest.c_str());
  Tier2CoverageTick();
  EXPECT_NE(stat(manifest.c_str(), &st), 0);
  // Five seconds after the checkpoint within an already flushed second.
  tier2_coverage_set_tick_stamps_for_tests(300, 295);
  g_now = 300;
  Tier2CoverageTick();
  EXPECT_EQ(stat(manifest.c_str(), &st), 0);
  // Capture off: the tick does nothing.
  remove(manifest.c_str());
  // Switching off calls the hook, which would write a manifest itself and spoil the check that the
  // tick wrote none.
  tier2_capture_set_checkpoint_hook(nullptr);
  tier2_capture_configure(0, 0, -1);
  g_now = 400;
  Tier2CoverageTick();
  EXPECT_NE(stat(manifest.c_str(), &st), 0);
  // Puts the manifest hook back, since switching capture off relies on it for the last checkpoint.
  tier2_capture_set_checkpoint_hook([] { Tier2CoverageWriteDefaultManifest(rtl_game_title()); });
  GetCapturedStderr();
}

// Reset has to write before it clears. The manifest must still show the one site, while the table,
// its lookup and both counters are already gone afterwards.
TEST_F(Tier2Manifest, ResetWritesALastManifestAndForgetsTheDiscoveries) {
  capture_into_temp();
  CaptureStderr();
  tier2_discovery_force_for_tests(1);
  ASSERT_GE(tier2_record(0x808000, 0x808100, 0, 3, 1), 0);
  // The discovery is dropped here all the same: a missing identity holds back the manifest, not
  // the clearing.
  Tier2CoverageReset();  // no identity: no manifest
  EXPECT_EQ(g_tier2_cov_count, 0);
  tier2_capture_set_identity("aa", "m", "p", "x");
  ASSERT_GE(tier2_record(0x808000, 0x808100, 0, 3, 1), 0);
  tier2_discovery_force_for_tests(0);
  Tier2CoverageReset();
  GetCapturedStderr();
  EXPECT_NE(text_of(tier2_capture_manifest_path(rtl_game_title())).find("\"distinct_sites\":1,"), std::string::npos);
  EXPECT_EQ(g_tier2_cov_count, 0);
  // Both pointers must be null, not just the count zero, so that the next record starts from new
  // tables.
  EXPECT_EQ(g_tier2_cov, nullptr);
  EXPECT_EQ(g_tier2_lookup, nullptr);
  EXPECT_EQ(interp_tier_hit_count(), 0u);
  EXPECT_EQ(g_tier2_journal_failures, 0u);
}

TEST_F(Tier2Manifest, StateDumpMember) {
  tier2_discovery_force_for_tests(1);
  ASSERT_GE(tier2_record(0x808000, 0x808100, 0x03, 4, 1), 0);
  ASSERT_GE(tier2_record(0x808004, 0x808200, 0x00, 1, 0), 0);
  tier2_discovery_force_for_tests(0);
  const std::string path = dir_.file("dump.json");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("{\n", f);
  Tier2CoverageDumpJson(f);
  // The dump writes one member followed by a comma, to be placed inside a larger object. The
  // braces and this closing member make the file valid JSON for the parser.
  fputs("  \"end\": 1\n}\n", f);
  fclose(f);
  const std::string text = text_of(path);
  // Two sites with a total of 0 hits: recording a discovery does not add to the tier's hit total,
  // which is counted separately.
  EXPECT_EQ(text.rfind("{\n  \"tier2_coverage\": {\n    \"total_tier_hits\": 0,\n    \"distinct_sites\": 2,\n"
                       "    \"overflowed_tuples\": 0,\n    \"journal_write_failures\": 0,\n    \"discoveries\": [\n"
                       "      {\"site_pc24\":\"0x808000\",",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"site_kind\":\"goto_gap\""), std::string::npos);
  EXPECT_NE(text.find("},\n      {\"site_pc24\":\"0x808004\""), std::string::npos);
  EXPECT_NE(text.find("}\n    ]\n  },\n  \"end\": 1\n}\n"), std::string::npos) << text;
  EXPECT_EQ(python_json(path, false), "ok");
}

TEST(Tier2BailTrace, PrintsTheEntryPathAndTheLastStepsOfTheRing) {
  InterpTraceStep head[3] = {{0x808000, 0xA9}, {0x808002, 0x8D}, {0x808005, 0x80}};
  InterpTraceStep ring[kInterpTraceSteps];
  // Each slot gets its own address and opcode, so a wrong starting point shows in the text. The
  // expected lines print the index itself as the opcode, which holds while the ring has no more
  // than 256 slots.
  for (int i = 0; i < kInterpTraceSteps; i++) ring[i] = InterpTraceStep{(uint32_t)(0x900000 + i), (uint8_t)i};
  struct Row {
    long total;
    int shown;
    int first;  // ring index of the first step shown
  } rows[] = {{20, 20, 0}, {300, 48, (300 - 48) % kInterpTraceSteps}, {0, 0, 0}};
  for (const Row& r : rows) {
    CaptureStderr();
    // The entry is passed with a high byte of 0x12 and printed as $808000, so only the low 24 bits
    // reach the text.
    itrace_dump(0x12808000, head, 3, ring, r.total);
    const std::string out = GetCapturedStderr();
    std::string want = "[interp_trace] BAIL entry=$808000 total_steps=" + std::to_string(r.total) +
                       "\n[interp_trace] entry path:\n    [0] $808000 op=$A9\n    [1] $808002 op=$8D\n"
                       "    [2] $808005 op=$80\n[interp_trace] last " +
                       std::to_string(r.shown) + " steps (the spin):\n";
    for (int i = 0; i < r.shown; i++) {
      const int k = (r.first + i) % kInterpTraceSteps;
      char line[64];
      snprintf(line, sizeof line, "    $%06X op=$%02X\n", 0x900000 + k, k);
      want += line;
    }
    EXPECT_EQ(out, want) << r.total;
  }
}

}  // namespace
