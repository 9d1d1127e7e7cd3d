// Tier-2 capture: the switch's precedence and source texts, the capture
// folder and file paths, the shared header, journal lines of discoveries, the
// instruction-cost table and the cost-only checkpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/digest.h"
#include "tests/runtime/tier2_fixture.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using tier2test::CaptureTest;

using Tier2Switch = CaptureTest;
using Tier2Paths = CaptureTest;
using Tier2Journal = CaptureTest;
using Tier2Costs = CaptureTest;

// Each row fixes one set of inputs and the value, source text and stderr output they must give.
// Together the rows rank the sources: launch over the environment, CORVANE_TIER2_CAPTURE over
// CORVANE_TIER2, either boolean over the journal variable, and a configured value over the mod
// selection.
TEST_F(Tier2Switch, PrecedenceOfTheSources) {
  struct Row {
    const char* what;
    const char* capture;  // CORVANE_TIER2_CAPTURE
    const char* tier2;    // CORVANE_TIER2
    const char* journal;  // CORVANE_TIER2_JOURNAL
    bool build_default, selection;
    // Here -1 means the source has no answer and the next one is asked, while 0 and 1 are both
    // answers. That is why config 0 can beat a selection and a build default that are both on.
    int config, launch;
    int on;
    const char* source;
    const char* message;
  } rows[] = {
      {"nothing set", nullptr, nullptr, nullptr, false, false, -1, -1, 0, "default", ""},
      {"the build default", nullptr, nullptr, nullptr, true, false, -1, -1, 1, "default", ""},
      {"the mod selection", nullptr, nullptr, nullptr, false, true, -1, -1, 1, "mod", ""},
      {"a configured value outweighs the selection", nullptr, nullptr, nullptr, true, true, 0, -1, 0, "config", ""},
      {"configured on", nullptr, nullptr, nullptr, false, false, 1, -1, 1, "config", ""},
      {"YES in any case", nullptr, "YES", nullptr, false, false, -1, -1, 1, "environment", ""},
      {"FALSE over a configured on", nullptr, "FALSE", nullptr, false, false, 1, -1, 0, "environment", ""},
      {"the capture variable comes first", "off", "on", nullptr, false, true, -1, -1, 0, "environment", ""},
      {"an empty capture variable gives way", "", "on", nullptr, false, false, -1, -1, 1, "environment", ""},
      {"a word of 7 letters is reported and falls through", nullptr, "enabled", "/j.jsonl", false, false, -1, -1, 1,
       "journal environment", "[coverage] invalid boolean 'enabled'; override ignored\n"},
      {"reported in lower case, then the base", nullptr, "Maybe", nullptr, false, false, -1, -1, 0, "default",
       "[coverage] invalid boolean 'maybe'; override ignored\n"},
      {"8 letters or more are ignored silently", nullptr, "disabled", "/j.jsonl", false, false, -1, -1, 1,
       "journal environment", ""},
      {"a journal of \"0\" turns nothing on", nullptr, nullptr, "0", false, false, -1, -1, 0, "default", ""},
      {"a journal of \"00\" does", nullptr, nullptr, "00", false, false, -1, -1, 1, "journal environment", ""},
      {"the journal is not read when the boolean answered", nullptr, "no", "/j.jsonl", false, false, -1, -1, 0,
       "environment", ""},
      {"launch 0 beats everything", "1", "1", "/j.jsonl", true, true, 1, 0, 0, "launch", ""},
      {"launch 1 beats an environment off", nullptr, "0", nullptr, false, false, 0, 1, 1, "launch", ""},
  };
  // A null string in a row leaves the variable unset, an empty one sets it to nothing. The row
  // with "" in CORVANE_TIER2_CAPTURE needs that difference, since it shows that an empty value
  // passes the question on to CORVANE_TIER2.
  for (const Row& r : rows) {
    // Without the reset a row would start from the inputs and the resolved value of the row before
    // it.
    tier2_capture_reset_for_tests();
    set("CORVANE_TIER2_CAPTURE", r.capture);
    set("CORVANE_TIER2", r.tier2);
    set("CORVANE_TIER2_JOURNAL", r.journal);
    // Capturing starts before the first setter because a change of input can already resolve the
    // switch and print the complaint about a bad boolean.
    CaptureStderr();
    tier2_capture_set_default_enabled(r.build_default);
    tier2_capture_set_selection(r.selection ? 1 : 0);
    tier2_capture_configure(1, r.config, r.launch);
    // The same call is made twice on purpose: the exact comparison of stderr below fails if a
    // second resolution prints the message again.
    tier2_capture_configure(1, r.config, r.launch);
    EXPECT_EQ(GetCapturedStderr(), r.message) << r.what << " (reported once, however often resolved)";
    EXPECT_EQ(tier2_capture_enabled(), r.on) << r.what;
    // The global flag can be read without a call, so it has to agree with the function's answer in
    // every row.
    EXPECT_EQ(g_tier2_capture_active, r.on) << r.what;
    EXPECT_STREQ(tier2_capture_setting_source(), r.source) << r.what;
    // This follows the first argument of configure, which is 1 in every row, and not the switch:
    // it also holds in the rows that end up off.
    EXPECT_EQ(tier2_capture_exposed(), 1) << r.what;
  }
}

// The environment is read when the switch resolves, not on each query, so a changed variable shows
// only after one of the setters has been called.
TEST_F(Tier2Switch, ResolvesOnFirstUseAndOnEveryChange) {
  set("CORVANE_TIER2", "on");
  // This must read the global and come first. Asking through tier2_capture_enabled() would itself
  // resolve the switch and turn the flag to 1.
  EXPECT_EQ(g_tier2_capture_active, 0);  // nothing resolved yet
  EXPECT_EQ(tier2_capture_enabled(), 1);
  set("CORVANE_TIER2", nullptr);
  EXPECT_EQ(tier2_capture_enabled(), 1) << "resolved once until an input changes";
  // Setting the selection to 0 counts as a changed input although it turns nothing on. The switch
  // resolves again, finds CORVANE_TIER2 gone and falls back to the default, which is off.
  EXPECT_EQ(tier2_capture_set_selection(0), 0);
  EXPECT_STREQ(tier2_capture_setting_source(), "default");
}

// The hook takes no arguments and returns nothing, so it reports through these two variables.
int g_hook_calls = 0;
int g_hook_saw_active = 0;
void count_hook() {
  g_hook_calls++;
  // Asking from inside the hook shows the order of events: a 1 here means the switch had not yet
  // gone off when the hook ran, so a last checkpoint can still be written.
  g_hook_saw_active = tier2_capture_enabled();
}

TEST_F(Tier2Switch, SwitchingOffCallsTheCheckpointHookWhileStillOn) {
  g_hook_calls = 0;
  tier2_capture_set_checkpoint_hook(count_hook);
  // Going from off to on must not call the hook. Only the step from on to off does, once, as the
  // counts after each call show.
  tier2_capture_configure(0, 1, -1);
  EXPECT_EQ(g_hook_calls, 0);
  tier2_capture_configure(0, 1, -1);  // on to on
  EXPECT_EQ(g_hook_calls, 0);
  tier2_capture_configure(0, 0, -1);
  EXPECT_EQ(g_hook_calls, 1);
  // The value was stored during the hook, so it stays 1 although the switch itself reads 0 on the
  // next line.
  EXPECT_EQ(g_hook_saw_active, 1);
  EXPECT_EQ(tier2_capture_enabled(), 0);
  tier2_capture_configure(0, 0, -1);  // off to off
  EXPECT_EQ(g_hook_calls, 1);
  // The manifests' own hook again.
  tier2_capture_set_checkpoint_hook(nullptr);
  // If count_hook stayed installed, a later switch-off would only count and write no manifest. The
  // lambda captures nothing and so converts to the plain function pointer the setter takes.
  tier2_capture_set_checkpoint_hook([] { Tier2CoverageWriteDefaultManifest(rtl_game_title()); });
}

// Every row points the variables at folders below the temporary folder that do not exist yet, so a
// successful stat afterwards proves that resolving the path created the whole chain.
TEST_F(Tier2Paths, CaptureFolderAndFileNames) {
  const std::string home = dir_.path();
  struct Row {
    const char* what;
    // Names relative to the temporary folder. LOCALAPPDATA is empty in the second row and unset in
    // the third, and both must fall through to the next variable.
    const char* local, *xdg, *home_dir;
    std::string folder;  // before "/corvane-coverage"
  } rows[] = {
      {"LOCALAPPDATA first", "L", "X", "H", home + "/L"},
      {"then XDG_DATA_HOME", "", "X", "H", home + "/X"},
      {"then the home folder's data folder", nullptr, nullptr, "H", home + "/H/.local/share"},
  };
  for (const Row& r : rows) {
    tier2_capture_reset_for_tests();
    set("LOCALAPPDATA", r.local ? (r.local[0] ? (home + "/" + r.local).c_str() : "") : nullptr);
    set("XDG_DATA_HOME", r.xdg ? (home + "/" + r.xdg).c_str() : nullptr);
    set("HOME", r.home_dir ? (home + "/" + r.home_dir).c_str() : nullptr);
    // Capture has to be on here, because the folder is created only then. The last part of this
    // test checks the opposite case.
    tier2_capture_configure(0, 1, -1);
    tier2_capture_set_identity("ab", "m", "p", "lorom");
    CaptureStderr();
    // Characters unfit for a file name become underscores one by one, so "My Game! v1-2" gives
    // "My_Game__v1-2": the "!" and the space after it make two. Digits and the hyphen stay.
    const std::string manifest = tier2_capture_manifest_path("My Game! v1-2");
    const std::string printed = GetCapturedStderr();
    const std::string id = tier2_capture_id();
    // Just the title at the front and the process id are compared, since the rest of the id is not
    // known beforehand. The full id is then taken as given to build the expected paths.
    EXPECT_EQ(id.rfind("My_Game__v1-2_", 0), 0u) << id;
    EXPECT_NE(id.find("_p" + std::to_string(getpid()) + "_s"), std::string::npos) << id;
    EXPECT_EQ(manifest, r.folder + "/corvane-coverage/My_Game__v1-2/" + id + ".json") << r.what;
    // The paths were settled by the manifest call above, so the title passed now has no effect and
    // the journal shares the manifest's folder and id.
    EXPECT_EQ(std::string(tier2_capture_journal_path("ignored")), r.folder + "/corvane-coverage/My_Game__v1-2/" + id +
                                                                      ".jsonl");
    struct stat st;
    EXPECT_EQ(stat((r.folder + "/corvane-coverage/My_Game__v1-2").c_str(), &st), 0) << "created: " << r.what;
    EXPECT_EQ(printed, "[coverage] enabled (config); export: " + manifest + "\n");
  }
  // Nothing set at all, capture off (so nothing is created): the working folder.
  tier2_capture_reset_for_tests();
  set("LOCALAPPDATA", "");
  set("XDG_DATA_HOME", nullptr);
  set("HOME", nullptr);
  CaptureStderr();
  // A null title becomes "unknown". With no data folder to be had from the variables, the path
  // starts at the working folder.
  const std::string manifest = tier2_capture_manifest_path(nullptr);
  EXPECT_EQ(manifest, "./corvane-coverage/unknown/" + std::string(tier2_capture_id()) + ".json");
  EXPECT_EQ(GetCapturedStderr(), "[coverage] disabled (default); export: " + manifest + "\n");
  struct stat st;
  // This looks in the real working folder, so the test needs to run where no corvane-coverage
  // folder exists.
  EXPECT_NE(stat("./corvane-coverage", &st), 0) << "capture off creates no folder";
}

// The journal's name comes from the manifest's: a ".json" ending turns into ".jsonl", any other
// ending keeps its place and gets ".jsonl" added. A journal variable of "0" counts as not given,
// and another value is taken unchanged, whatever its ending.
TEST_F(Tier2Paths, ExplicitManifestAndJournal) {
  struct Row {
    const char* manifest;
    const char* journal;
    std::string want_journal;
  } rows[] = {
      {"/x/run.json", nullptr, "/x/run.jsonl"},
      {"/x/run.out", nullptr, "/x/run.out.jsonl"},
      {"/x/.json", nullptr, "/x/.jsonl"},
      {"/x/run.json", "0", "/x/run.jsonl"},
      {"/x/run.json", "/y/j.txt", "/y/j.txt"},
  };
  for (const Row& r : rows) {
    tier2_capture_reset_for_tests();
    set("CORVANE_TIER2_MANIFEST", r.manifest);
    set("CORVANE_TIER2_JOURNAL", r.journal);
    CaptureStderr();
    EXPECT_STREQ(tier2_capture_manifest_path("t"), r.manifest);
    EXPECT_EQ(std::string(tier2_capture_journal_path("t")), r.want_journal) << r.manifest;
    GetCapturedStderr();
  }
  // Too long for the path buffers: both paths empty and the failure flagged.
  tier2_capture_reset_for_tests();
  set("CORVANE_TIER2_JOURNAL", nullptr);
  // The failure reaches both paths, although only the manifest's name was too long, because the
  // journal's name is derived from it.
  const std::string longer(1100, 'm');
  set("CORVANE_TIER2_MANIFEST", longer.c_str());
  CaptureStderr();
  EXPECT_STREQ(tier2_capture_manifest_path("t"), "");
  EXPECT_EQ(GetCapturedStderr(), "[coverage] cannot create capture directory/path\n");
  EXPECT_STREQ(tier2_capture_journal_path("t"), "");
  EXPECT_EQ(tier2_capture_journal_failed(), 1);
  // A manifest base too long for ".jsonl" (1,016 characters at most).
  tier2_capture_reset_for_tests();
  // One character past the limit, so the check sits right at the edge: with ".json" the name has
  // 1,022 characters, with ".jsonl" it would have 1,023.
  const std::string base(1017, 'b');
  set("CORVANE_TIER2_MANIFEST", (base + ".json").c_str());
  CaptureStderr();
  EXPECT_STREQ(tier2_capture_journal_path("t"), "");
  EXPECT_EQ(GetCapturedStderr(), "[coverage] cannot create capture directory/path\n");
  // A capture folder that cannot be made (a file stands in the way).
  tier2_capture_reset_for_tests();
  set("CORVANE_TIER2_MANIFEST", nullptr);
  // A plain file in place of a parent folder makes mkdir fail for every user, the superuser
  // included, which permission bits would not.
  ASSERT_TRUE(vtest::write_file(dir_.file("file"), "x", 1));
  set("CORVANE_COVERAGE_DIR", dir_.file("file").c_str());
  // With capture off no folder would be attempted, and the failure could not show.
  tier2_capture_configure(0, 1, -1);
  CaptureStderr();
  EXPECT_STREQ(tier2_capture_manifest_path("t"), "");
  EXPECT_EQ(GetCapturedStderr(), "[coverage] cannot create capture directory/path\n");
  // Without paths there is no journal stream and no checkpoint, and both calls say so by their
  // result instead of writing somewhere else.
  EXPECT_EQ(tier2_capture_journal("t"), nullptr);
  EXPECT_EQ(tier2_capture_write_cost_checkpoint("t"), 0);
}

// A checkpoint belongs to one identity. When the identity changes, the file already written is
// moved aside under its old capture id, so the next checkpoint cannot overwrite it.
TEST_F(Tier2Paths, ANewIdentityArchivesThePriorCheckpoint) {
  const std::string manifest = dir_.file("cov.json");
  set("CORVANE_TIER2_MANIFEST", manifest.c_str());
  tier2_capture_configure(0, 1, -1);
  tier2_capture_set_identity("aa", "m", "p", "lorom");
  CaptureStderr();
  ASSERT_EQ(tier2_capture_write_cost_checkpoint("t"), 1);
  // The id is copied before the identity changes, because the archive carries the old id and the
  // new identity brings a new one.
  const std::string first_id = tier2_capture_id();
  tier2_capture_set_identity("bb", "m", "p", "lorom");
  EXPECT_EQ(GetCapturedStderr().find("could not archive"), std::string::npos);
  const std::string archived = manifest + "." + first_id + ".previous.json";
  EXPECT_NE(text_of(archived).find("\"rom_sha256\":\"aa\""), std::string::npos);
  // The checkpoint was moved, not copied: nothing is left to read under the plain name until the
  // next write.
  EXPECT_EQ(text_of(manifest), "");

  // The next archive fails (its name is taken by a folder with something in it):
  // the message, and the next manifest goes under its own capture id.
  CaptureStderr();
  ASSERT_EQ(tier2_capture_write_cost_checkpoint("t"), 1);
  const std::string second_id = tier2_capture_id();
  const std::string blocked = manifest + "." + second_id + ".previous.json";
  // A folder that is not empty can be neither replaced by a file nor removed as an empty one, so
  // the archive has no way to take this name.
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  ASSERT_TRUE(vtest::write_file(blocked + "/keep", "k", 1));
  tier2_capture_set_identity("cc", "m", "p", "lorom");
  EXPECT_NE(GetCapturedStderr().find("[coverage] could not archive prior checkpoint: " + manifest + "\n"),
            std::string::npos);
  CaptureStderr();
  const std::string next = tier2_capture_manifest_path("t");
  GetCapturedStderr();
  // Since the plain name is still occupied by the checkpoint of "bb", the new id goes into the
  // file name. The id is read after the path call, when it belongs to the new identity.
  EXPECT_EQ(next, manifest + "." + tier2_capture_id() + ".json");
  EXPECT_NE(text_of(manifest).find("\"rom_sha256\":\"bb\""), std::string::npos) << "the old one stays";
}

TEST_F(Tier2Journal, HeaderAndDiscoveryLines) {
  capture_into_temp();
  // Awkward values on purpose: 70 characters are cut to 64, an empty module id becomes "main", a
  // null mapper becomes an empty text, and the quote, backslash and control character each become
  // an underscore, which keeps the JSON valid.
  tier2_capture_set_identity(std::string(70, 'f').c_str(), "", "prog\"ram\\digest\x01", nullptr);
  EXPECT_STREQ(tier2_capture_set_build_digest("gen-1"), "gen-1");
  EXPECT_EQ(tier2_capture_has_identity(), 1);
  CaptureStderr();
  struct Row {
    // The outcome picks the one counter that gets the hit: 1 is observed, 0 is bail and -1 is
    // pending.
    int outcome;
    const char* hits;
  } rows[] = {
      {1, "\"observed_hits\":1,\"bail_hits\":0,\"pending_hits\":0"},
      {0, "\"observed_hits\":0,\"bail_hits\":1,\"pending_hits\":0"},
      {-1, "\"observed_hits\":0,\"bail_hits\":0,\"pending_hits\":1"},
  };
  for (const Row& r : rows)
    ASSERT_EQ(tier2_capture_append_discovery("Title \"q\"", 0x808123, 0x7E2000, "M1X1", "call_gap", r.outcome, 42),
              1);
  // Lines are buffered, so the file has to be flushed before it is read back.
  tier2_capture_flush();
  GetCapturedStderr();
  const std::string journal = tier2_capture_journal_path("Title \"q\"");
  const std::vector<std::string> lines = lines_of(journal);
  uint8_t program[32];
  sha256_compute("program", 7, program);  // the stand-in executable
  char build[65];
  // Each call writes two digits and a terminator that the next call overwrites. The last
  // terminator lands at index 64, hence the 65 bytes.
  for (int i = 0; i < 32; i++) snprintf(build + 2 * i, 3, "%02x", program[i]);
  ASSERT_EQ(lines.size(), 3u);
  const std::string header = "{\"schema\":\"corvane tier2 discovery v2\",\"capture_id\":\"" +
                             std::string(tier2_capture_id()) + "\",\"rom_title\":\"Title _q_\",\"sequence\":";
  for (size_t i = 0; i < 3; i++) {
    // rfind with position 0 tests for a prefix. The sequence number starts at 1 and rises by one
    // per line within a capture.
    EXPECT_EQ(lines[i].rfind(header + std::to_string(i + 1) + ",\"identity\":{\"rom_sha256\":\"" +
                                 std::string(64, 'f') +
                                 "\",\"module_id\":\"main\",\"program_digest\":\"prog_ram_digest_\",\"build_digest\":\"" +
                                 build + "\",",
                             0),
              0u)
        << lines[i];
    // Two digests must not be mixed up: generation_digest is the text given to
    // tier2_capture_set_build_digest, while build_digest is the hash of the executable. The single
    // frame number 42 fills both first_frame and last_frame.
    EXPECT_NE(lines[i].find("\"generation_digest\":\"gen-1\",\"mapper\":\"\"},\"row\":{\"site_pc24\":\"0x808123\","
                            "\"target_pc24\":\"0x7E2000\",\"entry_mx\":\"M1X1\",\"site_kind\":\"call_gap\"," +
                            std::string(rows[i].hits) + ",\"first_frame\":42,\"last_frame\":42}}"),
              std::string::npos)
        << lines[i];
  }
  EXPECT_EQ(python_json(journal, true), "ok");
  // Capture off: nothing is written and the answer is 1.
  tier2_capture_configure(0, 0, -1);
  // The answer 1 means that nothing failed, not that a line was written, so callers need not ask
  // about the switch first.
  EXPECT_EQ(tier2_capture_append_discovery("t", 1, 2, "M0X0", "goto_gap", 1, 0), 1);
  EXPECT_EQ(lines_of(journal).size(), 3u);
}

TEST_F(Tier2Journal, AJournalThatCannotBeOpenedIsFlaggedUntilThePathsResolveAgain) {
  capture_into_temp();
  // A folder under the journal's name cannot be opened for writing, which makes the open fail for
  // any user.
  ASSERT_EQ(mkdir(dir_.file("j.jsonl").c_str(), 0755), 0);
  set("CORVANE_TIER2_JOURNAL", dir_.file("j.jsonl").c_str());
  tier2_capture_set_identity("aa", "m", "p", "x");
  CaptureStderr();
  EXPECT_EQ(tier2_capture_append_discovery("t", 1, 2, "M0X0", "goto_gap", 1, 0), 0);
  EXPECT_EQ(tier2_capture_append_discovery("t", 1, 2, "M0X0", "goto_gap", 1, 0), 0);
  const std::string err = GetCapturedStderr();
  const std::string message = "[coverage] cannot open journal: " + dir_.file("j.jsonl") + "\n";
  EXPECT_NE(err.find(message), std::string::npos) << err;
  // The first and the last position are the same only if the message occurs once, so the second
  // append did not try to open the file again.
  EXPECT_EQ(err.find(message), err.rfind(message)) << "not retried while flagged";
  EXPECT_EQ(tier2_capture_journal_failed(), 1);
  // A new identity resolves the paths again.
  set("CORVANE_TIER2_JOURNAL", dir_.file("ok.jsonl").c_str());
  // The variable is changed first and the identity second: the new path is picked up, and the
  // failure flag cleared, when the new identity makes the paths resolve again.
  tier2_capture_set_identity("bb", "m", "p", "x");
  CaptureStderr();
  EXPECT_EQ(tier2_capture_append_discovery("t", 1, 2, "M0X0", "goto_gap", 1, 0), 1);
  GetCapturedStderr();
  EXPECT_EQ(tier2_capture_journal_failed(), 0);
}

TEST_F(Tier2Costs, CountsPerKeyAndTheBoundedProbe) {
  capture_into_temp();
  // Width state, emulation flag and processor all tell keys apart.
  tier2_capture_instruction(0x808000, 3, 0, 2);
  tier2_capture_instruction(0x808000, 3, 0, 3);
  tier2_capture_instruction(0x808000, 2, 0, 4);
  tier2_capture_instruction(0x808000, 3, 1, 5);
  tier2_capture_cpu_instruction(1, 0x808000, 3, 0, 6);
  uint64_t count = 0, cycles = 0;
  ASSERT_EQ(tier2_capture_cost_lookup(0, 0x808000, 3, 0, &count, &cycles), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(cycles, 5u);
  struct Key {
    uint8_t processor, mx, emulation;
    uint64_t cycles;
  } keys[] = {{0, 2, 0, 4}, {0, 3, 1, 5}, {1, 3, 0, 6}};
  for (const Key& k : keys) {
    ASSERT_EQ(tier2_capture_cost_lookup(k.processor, 0x808000, k.mx, k.emulation, &count, &cycles), 1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(cycles, k.cycles);
  }

  // PCs 0x20000 apart start at the same slot (96,689 is odd): 32 of them fill
  // the probe sequence, the 33rd is dropped and counted.
  tier2_capture_set_identity("aa", "m", "p", "x");  // a new identity: a new table
  const uint32_t base = 0x001234;
  for (uint32_t k = 0; k < 33; k++) tier2_capture_instruction(base + k * 0x20000, 0, 0, 1);
  EXPECT_EQ(tier2_capture_dropped_costs(), 1u);
  EXPECT_EQ(tier2_capture_cost_lookup(0, base + 31 * 0x20000, 0, 0, &count, nullptr), 1);
  EXPECT_EQ(tier2_capture_cost_lookup(0, base + 32 * 0x20000, 0, 0, &count, nullptr), 0);
  // The search for an existing key comes before the decision to drop, so a full probe sequence
  // still counts the 32 keys it holds.
  tier2_capture_instruction(base, 0, 0, 1);  // a key already held still counts
  EXPECT_EQ(tier2_capture_dropped_costs(), 1u);
  // The same key is refused a second time and the counter goes from 1 to 2: it counts lost
  // samples, not distinct lost keys.
  tier2_capture_instruction(base + 32 * 0x20000, 0, 0, 1);
  EXPECT_EQ(tier2_capture_dropped_costs(), 2u);

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  tier2_capture_write_costs(f);
  // The stream was just written, and C requires a repositioning before reading from it.
  rewind(f);
  char buf[256] = {};
  ASSERT_GT(fread(buf, 1, sizeof buf - 1, f), 0u);
  // The buffer keeps its last byte as terminator. The comparison stops at "0x" because it does not
  // depend on which key the table lists first.
  fclose(f);
  EXPECT_EQ(std::string(buf).rfind("\"dropped_cost_samples\":2,\"costs\":[{\"record_kind\":\"instruction\","
                                   "\"site_pc24\":0,\"processor\":\"snes_cpu\",\"target_pc24\":\"0x",
                                   0),
            0u)
      << buf;

  // Off: nothing is counted; a new identity forgets the table and the drops.
  tier2_capture_configure(0, 0, -1);
  tier2_capture_instruction(0x8000, 0, 0, 1);
  tier2_capture_set_identity("bb", "m", "p", "x");
  EXPECT_EQ(tier2_capture_dropped_costs(), 0u);
  EXPECT_EQ(tier2_capture_cost_lookup(0, base, 0, 0, nullptr, nullptr), 0);
}

TEST_F(Tier2Costs, CostOnlyCheckpoint) {
  EXPECT_EQ(tier2_capture_write_cost_checkpoint("t"), 1) << "capture off: nothing to do";
  const std::string manifest = dir_.file("costs.json");
  set("CORVANE_TIER2_MANIFEST", manifest.c_str());
  tier2_capture_configure(0, 1, -1);
  tier2_capture_set_identity("aa", "mod", "prog", "lorom");
  // Processor 1 is written as "sa1". Width state 1 reads M0X1, so bit 0 is the X part and bit 1
  // the M part.
  tier2_capture_cpu_instruction(1, 0x00C000, 1, 1, 3);
  CaptureStderr();
  ASSERT_EQ(tier2_capture_write_cost_checkpoint("t"), 1);
  GetCapturedStderr();
  const std::string text = text_of(manifest);
  EXPECT_EQ(text.rfind("{\"schema\":\"corvane tier2 coverage v2\",", 0), 0u) << text;
  EXPECT_NE(text.find("\"dropped_cost_samples\":0,\"costs\":[{\"record_kind\":\"instruction\",\"site_pc24\":0,"
                      "\"processor\":\"sa1\",\"target_pc24\":\"0x00C000\",\"entry_mx\":\"M0X1\",\"emulation\":1,"
                      "\"interpreted_instructions\":1,\"guest_cycles\":3}],\"capture_scope\":\"instruction_costs_only\","
                      "\"discoveries\":[],\"checkpoint_complete\":true}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(python_json(manifest, false), "ok");
  struct stat st;
  // The text goes to a ".tmp" file that then takes the manifest's name, so after a success no such
  // file may remain.
  EXPECT_NE(stat((manifest + ".tmp").c_str(), &st), 0);

  // A manifest that cannot be replaced (a folder has its name): 0, flagged.
  tier2_capture_reset_for_tests();
  ASSERT_EQ(mkdir(dir_.file("taken.json").c_str(), 0755), 0);
  set("CORVANE_TIER2_MANIFEST", dir_.file("taken.json").c_str());
  tier2_capture_configure(0, 1, -1);
  CaptureStderr();
  EXPECT_EQ(tier2_capture_write_cost_checkpoint("t"), 0);
  GetCapturedStderr();
  EXPECT_EQ(tier2_capture_journal_failed(), 1);
  EXPECT_NE(stat(dir_.file("taken.json.tmp").c_str(), &st), 0) << "no temporary file left behind";
}

}  // namespace
