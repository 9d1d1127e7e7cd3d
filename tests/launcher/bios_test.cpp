// BIOS choice and the play / setup gates, the rebuild and optimisation
// requests, the password record (bytes judged by a Python model), the
// memory-card inspection and the BIOS status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::get;
using lmtest::put;
using lmtest::Sandbox;

// Counts the calls of check_hook. A test sets it back to 0 after launcher_model_init, so that a
// check made while the model starts up is not counted as a check made by the request.
int g_checks = 0;
// The value check_hook returns, where 0 stands for a check that failed. It is shared by every test
// in the process, so a test that sets it to 0 puts 1 back right after the one call it is meant
// for; otherwise later checks would fail too.
int g_check_answer = 1;
// Picks its verdict from the path text alone, so the paths under /x need no files. "retail" is
// usable but must be built, "junk" is neither usable nor buildable, and the rest are usable as
// they are. The result is filled in even when g_check_answer is 0, which lets a test see which of
// the two the model believes.
int check_hook(void*, const char* path, const char*, BiosCheckResult* r) {
  g_checks++;
  if (std::strstr(path, "retail")) {
    r->usable = 1;
    r->needs_build = 1;
  } else if (std::strstr(path, "junk")) {
    std::strcpy(r->message, "");
  } else {
    r->usable = 1;
    std::strcpy(r->message, path[0] ? "Custom BIOS." : "");
  }
  return g_check_answer;
}

// Both structs are value-initialised, so hooks and paths a test does not set are null or empty. In
// particular codegen_present stays 0 until a test turns it on. Settings must be filled in before
// launcher_model_init for the model to start with them.
struct BiosSetup {
  RecompLauncherCConfig config{};
  RecompLauncherCSettings settings{};
  BiosSetup() {
    config.bios_offered = 1;
    config.bios_check_for_game = check_hook;
  }
};

TEST(LauncherBios, RechoosingTheSameBiosCallsNoHook) {
  Sandbox box;
  BiosSetup s;
  std::string bios = box.work("custom.bin");
  ASSERT_TRUE(put(bios, "b"));
  // The path goes into the settings before init, so the model starts with this BIOS in use and the
  // request below names the same one.
  std::strcpy(s.settings.bios_path, bios.c_str());
  LauncherModel* m = launcher_model_init(box.m(), &s.settings, &s.config, nullptr);
  g_checks = 0;
  launcher_model_request_bios_path(m, bios.c_str());
  EXPECT_EQ(g_checks, 0);
  // "Use OpenBIOS" while the open BIOS is in use does nothing either.
  m->settings.bios_path[0] = 0;
  launcher_model_request_bios_path(m, "");
  launcher_model_request_bios_path(m, nullptr);
  EXPECT_EQ(g_checks, 0);
  // A usable one is taken at once and remembered.
  launcher_model_request_bios_path(m, bios.c_str());
  // Only a lower bound: taking a BIOS may run the check more than once, for example for the
  // request and again for a status refresh.
  EXPECT_GE(g_checks, 1);
  EXPECT_EQ(std::string(m->settings.bios_path), bios);
  EXPECT_TRUE(m->bios_ok);
  EXPECT_STREQ(m->bios_message, "Custom BIOS.");
  EXPECT_EQ(get(box.work("bios.cfg")), bios + "\n");
  // A relative choice is stored absolute.
  launcher_model_request_bios_path(m, "");
  // The empty request just before moves the model off this BIOS. Without it the stored path would
  // already be the absolute one, and the comparison would hold even if the relative name were
  // ignored.
  launcher_model_request_bios_path(m, "custom.bin");
  EXPECT_EQ(std::string(m->settings.bios_path), bios);
}

TEST(LauncherBios, RejectedProposedAndFailedChecks) {
  Sandbox box;
  BiosSetup s;
  LauncherModel* m = launcher_model_init(box.m(), &s.settings, &s.config, nullptr);
  // Neither usable nor buildable: rejected, path unchanged.
  launcher_model_request_bios_path(m, "/x/junk.bin");
  EXPECT_TRUE(m->bios_rejected);
  // The hook returned success with an empty message here, so this text has to come from the model.
  EXPECT_STREQ(m->bios_message, "That file is not a usable BIOS.");
  EXPECT_STREQ(m->settings.bios_path, "");
  // A failing check proposes the switch with its own message.
  g_check_answer = 0;
  // For this path the hook reports usable and writes "Custom BIOS.", but returns 0. The expected
  // "BIOS verification failed." shows that the return value wins over whatever the result holds.
  launcher_model_request_bios_path(m, "/x/unknown.bin");
  g_check_answer = 1;
  EXPECT_TRUE(m->bios_confirm_open);
  EXPECT_STREQ(m->bios_proposed_path, "/x/unknown.bin");
  EXPECT_STREQ(m->bios_message, "BIOS verification failed.");
  EXPECT_STREQ(m->settings.bios_path, "");
  launcher_model_bios_confirm_cancel(m);
  EXPECT_FALSE(m->bios_confirm_open);
  EXPECT_STREQ(m->bios_proposed_path, "");
  EXPECT_FALSE(m->bios_rejected);  // the refresh clears it
}

// The same retail choice takes two routes, depending on setup_wizard_open. Outside the wizard it
// waits in the confirm prompt and settings.bios_path is untouched; inside it is written at once,
// with bios_previous_path and bios_switch_uncommitted kept so that lm_bios_revert_uncommitted can
// undo it.
TEST(LauncherBios, SwitchInsideAndOutsideTheWizard) {
  Sandbox box;
  BiosSetup s;
  // This name contains neither "retail" nor "junk", so check_hook calls it usable with no build,
  // which makes it a valid path to fall back to.
  std::strcpy(s.settings.bios_path, "/x/open.bin");
  LauncherModel* m = launcher_model_init(box.m(), &s.settings, &s.config, nullptr);
  // Outside the wizard: the prompt asks, the path waits.
  launcher_model_request_bios_path(m, "/x/retail.bin");
  EXPECT_TRUE(m->bios_confirm_open);
  EXPECT_STREQ(m->settings.bios_path, "/x/open.bin");
  EXPECT_STREQ(m->bios_message,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).");
  // Accepting without the code-generation host cannot build it: reverted.
  launcher_model_bios_confirm_accept(m);
  EXPECT_FALSE(m->bios_confirm_open);
  EXPECT_STREQ(m->settings.bios_path, "/x/open.bin");
  EXPECT_FALSE(m->bios_switch_uncommitted);

  // Inside the wizard: switched at once, the previous one kept.
  m->setup_wizard_open = true;
  launcher_model_request_bios_path(m, "/x/retail.bin");
  EXPECT_FALSE(m->bios_confirm_open);
  EXPECT_STREQ(m->settings.bios_path, "/x/retail.bin");
  EXPECT_TRUE(m->bios_switch_uncommitted);
  EXPECT_STREQ(m->bios_previous_path, "/x/open.bin");
  EXPECT_TRUE(m->bios_needs_build);
  EXPECT_TRUE(launcher_model_setup_needs_bios_regen(m) == false);  // no code-generation host
  lm_bios_revert_uncommitted(m);
  EXPECT_STREQ(m->settings.bios_path, "/x/open.bin");
}

// Stands in for the generate step: it ignores its input, writes a fixed output path and returns 1
// for success. The model is expected to take that path over as its game file when the job ends.
int prepare_hook(const char*, char* out, size_t cap, char*, size_t, RecompLauncherProgressFn, void*) {
  std::snprintf(out, cap, "/x/generated.sfc");
  return 1;
}

// Walks through the reasons that hold back a regeneration, removing one at a time: no
// prepare_generate hook, then no game file, then a running job. A null blocker means nothing
// stands in the way, and launcher_model_can_start_bios_regen agrees with it.
TEST(LauncherBios, RegenerationGateAndBlockers) {
  Sandbox box;
  BiosSetup s;
  s.config.codegen_present = 1;
  std::strcpy(s.settings.bios_path, "/x/retail.bin");
  LauncherModel* m = launcher_model_init(box.m(), &s.settings, &s.config, nullptr);
  // Two things meet here: codegen_present is set, and the retail path makes check_hook report
  // needs_build. With the same kind of path but no code generation, the wizard test above gets
  // false.
  ASSERT_TRUE(launcher_model_setup_needs_bios_regen(m));
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m), "Generate is unavailable (project/SDK not found)");
  s.config.prepare_generate = prepare_hook;
  // The model is set up afresh after the config gains its hook, and m is replaced by the new
  // pointer.
  m = launcher_model_init(box.m(), &s.settings, &s.config, nullptr);
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m), "Select a disc image first");
  std::string rom = box.work("game.sfc");
  ASSERT_TRUE(put(rom, "g"));
  launcher_model_set_rom(m, rom.c_str());
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m), nullptr);
  EXPECT_TRUE(launcher_model_can_start_bios_regen(m));
  m->job_running = true;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m), "Wait for the current job to finish");
  m->job_running = false;
  // Starting it generates from the game file.
  m->setup_wizard_open = true;
  launcher_model_setup_start_bios_regen(m);
  EXPECT_TRUE(m->job_running);
  EXPECT_FALSE(m->setup_wizard_open);
  // The result of the job is only read after waiting for it; game_path takes the hook's output at
  // the end of the job, not when it starts.
  lmtest::wait_job(m);
  EXPECT_STREQ(m->game_path, "/x/generated.sfc");
  EXPECT_FALSE(m->bios_switch_from_wizard);
}

TEST(LauncherBios, FinishSetupNeedsEveryDisc) {
  Sandbox box;
  std::string d1 = box.work("d1.cue"), d2 = box.work("d2.cue");
  // Only the first disc gets a file. box.work merely forms the path for the second, so it is
  // listed in the config but absent on disk.
  ASSERT_TRUE(put(d1, "1"));
  RecompLauncherCDisc discs[] = {{0, nullptr, d1.c_str()}, {0, nullptr, d2.c_str()}};
  RecompLauncherCConfig config{};
  config.console_name = "PLAYSTATION";
  config.codegen_present = 1;
  config.discs = discs;
  config.disc_count = 2;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, d1.c_str());
  EXPECT_EQ(m->disc_verdict, 1);
  EXPECT_FALSE(launcher_model_can_finish_setup(m));  // disc 2 is missing on disk
  ASSERT_TRUE(put(d2, "2"));
  // Nothing but the file has changed since the refusal above, with no reload or new init, so the
  // gate has to look at the disk when it is asked.
  EXPECT_TRUE(launcher_model_can_finish_setup(m));
  // A leftover status is planted so that the empty string below proves finishing setup cleared it.
  m->job_status[0] = 'x';
  launcher_model_finish_setup(m);
  EXPECT_FALSE(m->setup_wizard_open);
  EXPECT_STREQ(m->job_status, "");
  // One absolute path per line, in the order of the config's disc list.
  EXPECT_EQ(get(box.work("disc.cfg")), d1 + "\n" + d2 + "\n");
  m->job_running = true;
  EXPECT_FALSE(launcher_model_can_finish_setup(m));
}

TEST(LauncherBios, PlayGates) {
  Sandbox box;
  std::string rom = box.work("game.sfc");
  ASSERT_TRUE(put(rom, lmtest::pattern(2048)));
  RecompLauncherCConfig config{};
  // The checksum is taken over the same 2048 bytes that were written to the file, so the game is
  // recognised and the other gates can be tried one by one.
  config.expected_crc32 = larkspur_crc32_compute(lmtest::pattern(2048).data(), 2048);
  config.has_expected_crc32 = 1;
  config.rom_patch_offered = 1;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  EXPECT_TRUE(launcher_model_can_launch(m));
  m->settings.rom_patch_enabled = 1;
  EXPECT_FALSE(launcher_model_can_launch(m));  // switched on without a patch
  m->settings.rom_patch_enabled = 0;
  m->job_running = true;
  EXPECT_FALSE(launcher_model_can_launch(m));
  m->job_running = false;
  // Flipping one bit gives a value sure to differ from the real checksum, so the unchanged file
  // now counts as the wrong game.
  config.expected_crc32 ^= 1;
  m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  EXPECT_FALSE(launcher_model_can_launch(m));
  EXPECT_FALSE(launcher_model_netplay_disc_ok(m));  // no netplay

  // BIOS: a path that must be built blocks Play; the open BIOS does not.
  BiosSetup s;
  std::strcpy(s.settings.bios_path, "/x/retail.bin");
  m = launcher_model_init(box.m(), &s.settings, &s.config, rom.c_str());
  EXPECT_TRUE(launcher_model_bios_blocks_play(m));
  launcher_model_bios_play_prompt(m);
  // Choosing the open BIOS empties the path, and an empty path is one check_hook passes without
  // needs_build, so Play opens again.
  launcher_model_bios_play_use_openbios(m);
  EXPECT_FALSE(m->bios_play_prompt_open);
  EXPECT_STREQ(m->settings.bios_path, "");
  EXPECT_FALSE(launcher_model_bios_blocks_play(m));
  EXPECT_TRUE(launcher_model_can_launch(m));

  // Disc netplay gate.
  RecompLauncherCNetplayCallbacks table{};
  RecompLauncherCConfig disc{};
  disc.console_name = "PLAYSTATION";
  disc.netplay_enabled = 1;
  disc.netplay = &table;
  m = launcher_model_init(box.m(), nullptr, &disc, rom.c_str());
  EXPECT_FALSE(launcher_model_netplay_disc_ok(m));  // the default verdict has no identity
  std::strcpy(m->disc_digest, "id");
  EXPECT_TRUE(launcher_model_netplay_disc_ok(m));
  // The digest is still set, so this refusal comes from the verdict alone: the gate wants both a
  // suitable verdict and a disc identity.
  m->disc_verdict = 2;
  EXPECT_FALSE(launcher_model_netplay_disc_ok(m));
}

// ---- Rebuild and optimisation requests ----

std::string g_relaunch;
// Serves as the PGO, FMV timing and rebuild hook alike. It does no work and reports g_relaunch as
// its output, which the model should then hold in relaunch_path. The test must set g_relaunch
// before a job starts.
int job_hook(const char*, char* out, size_t cap, char*, size_t, RecompLauncherProgressFn, void*) {
  std::snprintf(out, cap, "%s", g_relaunch.c_str());
  return 1;
}

TEST(LauncherBios, OptimisationRequests) {
  Sandbox box;
  g_relaunch = box.work("relaunch");
  RecompLauncherCConfig config{};
  config.pgo_optimize = job_hook;
  config.fmv_timing_optimize = job_hook;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  m->job_running = true;
  launcher_model_request_pgo_optimize(m);
  launcher_model_request_fmv_timing_optimize(m);
  EXPECT_FALSE(m->pgo_confirm_open);
  EXPECT_FALSE(m->fmv_timing_confirm_open);
  m->job_running = false;
  launcher_model_request_pgo_optimize(m);
  EXPECT_TRUE(m->pgo_confirm_open);
  m->job_running = true;
  launcher_model_pgo_confirm_accept(m);  // still open, nothing started
  EXPECT_TRUE(m->pgo_confirm_open);
  m->job_running = false;
  // Accepting closes the prompt even though no game file is chosen; the request then ends in
  // job_error and no job is started.
  launcher_model_pgo_confirm_accept(m);
  EXPECT_FALSE(m->pgo_confirm_open);
  EXPECT_STREQ(m->job_error, "Select a disc image before optimizing FMV.");
  EXPECT_FALSE(m->job_running);
  launcher_model_request_fmv_timing_optimize(m);
  launcher_model_fmv_timing_confirm_accept(m);
  EXPECT_STREQ(m->job_error, "Select a disc image before applying FMV timing.");

  // The file need not exist: these jobs only ask that a path is set, and job_hook never opens it.
  launcher_model_set_rom(m, "/x/game.sfc");
  launcher_model_request_fmv_timing_optimize(m);
  launcher_model_fmv_timing_confirm_accept(m);
  EXPECT_TRUE(m->job_running);
  EXPECT_STREQ(m->job_title, "Apply FMV Timing Opt");
  EXPECT_STREQ(m->job_status, "Regenerating sources and rebuilding…");
  lmtest::wait_job(m);
  EXPECT_STREQ(m->job_status, "FMV timing applied.");
  EXPECT_EQ(std::string(m->relaunch_path), g_relaunch);
  launcher_model_request_pgo_optimize(m);
  launcher_model_pgo_confirm_cancel(m);
  EXPECT_FALSE(m->pgo_confirm_open);

  // A rebuild needs its hook and a game file.
  config.codegen_present = 1;
  config.rebuild = job_hook;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  launcher_model_start_rebuild(m);
  EXPECT_STREQ(m->job_error, "Select a ROM before rebuilding.");
  launcher_model_set_rom(m, "/x/game.sfc");
  launcher_model_start_rebuild(m);
  EXPECT_STREQ(m->job_status, "Building game…");
  lmtest::wait_job(m);
  EXPECT_STREQ(m->job_status, "Build complete.");
}

// ---- Password record ----

// The 22-byte record for a digit string, built by an independent model.
std::string python_record(const std::string& digits) {
  // For 12 digits the record is 8 magic bytes, a version byte of 1, the digits as raw values 0 to
  // 9 and a check byte, 22 in all. The check byte is the low byte of a running hash: for the
  // digits 1, 2 it is 1 ^ 0x9A = 155, then 155 * 33 = 5115, ^ 2 = 5113, which leaves 0xF9. Output
  // is in hex so that the zero byte and control values survive as text.
  static const char* script =
      "import sys\n"
      "d = [int(c) for c in sys.argv[1]]\n"
      "x = d[0] ^ 0x9A\n"
      "for v in d[1:]:\n"
      "    x = (x * 33) ^ v\n"
      "sys.stdout.write((b'QEVPASS\\0' + bytes([1] + d + [x & 0xFF])).hex())\n";
  std::string out;
  // An EXPECT, because the fatal ASSERT forms can't be used in a function that returns a value.
  EXPECT_EQ(vtest::run_python(script, {digits}, &out), 0);
  std::string bytes;
  for (size_t i = 0; i + 1 < out.size(); i += 2) bytes += (char)std::stoi(out.substr(i, 2), nullptr, 16);
  return bytes;
}

TEST(LauncherBios, PasswordRecordInTheSaveFile) {
  // The expected size is the largest of the old 100 bytes, the end of the record and the
  // configured size. So 8192 + 22 = 8214; 40 + 22 = 62 and the size 30 both fit in the 100 already
  // there; and 4096 is taken as given. With a configured size of 0, a record at offset 0 still
  // grows the file to 2048.
  struct Case {
    int offset;
    int file_size;
    size_t grown;
  } cases[] = {{8192, 0, 8214}, {0, 0, 2048}, {40, 30, 100}, {0, 4096, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Sandbox box;
    std::string save = box.work("game.srm");
    std::string original = lmtest::pattern(100, 9);
    ASSERT_TRUE(put(save, original));
    RecompLauncherCConfig config{};
    config.password_save_file = save.c_str();
    config.password_offset = c.offset;
    config.password_file_size = c.file_size;
    LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
    EXPECT_STREQ(m->password_text, "");
    // In turn: a digit 9, one digit too few, one too many, and a wrong separator. Each must leave
    // the save file byte for byte as it was.
    for (const char* bad : {"1234-5678-1239", "1234-5678-123", "1234-5678-12345", "1234x5678-1234"}) {
      launcher_model_password_commit(m, bad);
      EXPECT_EQ(get(save), original) << bad;
    }
    // The blank in front and the line break behind are dropped, and the text is shown again in its
    // plain grouped form.
    launcher_model_password_commit(m, " 1234-5678-1234\n");
    std::string after = get(save);
    ASSERT_EQ(after.size(), c.grown);
    EXPECT_EQ(after.substr((size_t)c.offset, 22), python_record("123456781234"));
    // Only the offset 8192 gets here. The old 100 bytes must survive and the gap of 8092 bytes up
    // to the record must be filled with zeros.
    if (c.offset >= 100) {
      EXPECT_EQ(after.substr(0, 100), original);
      EXPECT_EQ(after.substr(100, (size_t)c.offset - 100), std::string((size_t)c.offset - 100, '\0'));
    }
    EXPECT_STREQ(m->password_text, "1234-5678-1234");
  }
}

TEST(LauncherBios, InvalidRecordsShowNoPassword) {
  std::string good = python_record("876543218765");
  // Positions follow the record layout: magic from 0, version at 8, digits from 9 to 20, check
  // byte at 21. Each case alters a single byte of a fresh copy of the good record.
  struct Case {
    const char* name;
    size_t at;
    int delta;
  } cases[] = {{"check byte off by one", 21, 1}, {"version 2", 8, 1}, {"digit 9", 12, 6}, {"magic", 0, 1}};
  Sandbox box;
  std::string save = box.work("s.srm");
  RecompLauncherCConfig config{};
  config.password_save_file = save.c_str();
  ASSERT_TRUE(put(save, good));
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_STREQ(m->password_text, "8765-4321-8765");
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.at] = (char)(bad[c.at] + c.delta);
    ASSERT_TRUE(put(save, bad));
    launcher_model_password_reload(m);
    EXPECT_STREQ(m->password_text, "") << c.name;
  }
  // 21 bytes is the whole record except its check byte, so a partial read must not be taken for a
  // password.
  ASSERT_TRUE(put(save, good.substr(0, 21)));  // short
  launcher_model_password_reload(m);
  EXPECT_STREQ(m->password_text, "");
}

TEST(LauncherBios, PasswordTextFile) {
  Sandbox box;
  std::string file = box.work("password.txt");
  RecompLauncherCConfig config{};
  config.password_text_file = file.c_str();
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // With a text file in place of a save file the password is free text: it needs no digit groups,
  // and is stored as typed with a line break added.
  launcher_model_password_commit(m, "ABC DEF");
  EXPECT_EQ(get(file), "ABC DEF\n");
  EXPECT_STREQ(m->password_text, "ABC DEF");
  // Reading back stops at the first line and drops the carriage return as well, so a file with
  // Windows line ends works.
  ASSERT_TRUE(put(file, "first\r\nsecond\n"));
  launcher_model_password_reload(m);
  EXPECT_STREQ(m->password_text, "first");
}

// ---- Memory cards and BIOS status ----

int card_hook(const char* path, void* result) {
  auto* r = static_cast<RecompLauncherCMemcardInfo*>(result);
  if (std::strstr(path, "fail")) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(result);
  bytes[8] = 1;
  bytes[22] = 7;
  r->valid = std::strstr(path, "blank") == nullptr;
  return 1;
}

TEST(LauncherBios, MemoryCardInspection) {
  Sandbox box;
  RecompLauncherCConfig config{};
  config.memcard_inspect = card_hook;
  RecompLauncherCSettings settings{};
  std::strcpy(settings.memcard_path[0], "/cards/one.mcd");
  std::strcpy(settings.memcard_path[1], "/cards/fail.mcd");
  LauncherModel* m = launcher_model_init(box.m(), &settings, &config, nullptr);
  EXPECT_TRUE(m->memcard_inspected[0]);
  EXPECT_TRUE(m->memcard_formatted[0]);
  EXPECT_EQ(m->memcard_blocks[0], 0x4001);
  EXPECT_FALSE(m->memcard_inspected[1]);
  std::strcpy(m->settings.memcard_path[1], "/cards/blank.mcd");
  // Editing the path directly does not update the slot, so the inspection is run by hand. A blank
  // card counts as inspected but not formatted, unlike a failed inspection.
  lm_inspect_memcard(m, 1);
  EXPECT_TRUE(m->memcard_inspected[1]);
  EXPECT_FALSE(m->memcard_formatted[1]);
  m->settings.memcard_path[1][0] = 0;
  lm_inspect_memcard(m, 1);
  EXPECT_FALSE(m->memcard_inspected[1]);
}

// Sets exempt but leaves usable alone, so bios_ok has to come from the exemption.
int plain_check_exempt(const char*, BiosCheckResult* r) {
  r->exempt = 1;
  r->warning = 1;
  std::strcpy(r->message, "This game runs without a BIOS.");
  return 1;
}
int plain_check_usable(const char*, BiosCheckResult* r) {
  r->usable = 1;
  return 1;
}

TEST(LauncherBios, BiosStatus) {
  Sandbox box;
  RecompLauncherCConfig config{};
  config.bios_offered = 1;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_TRUE(m->bios_ok);
  EXPECT_STREQ(m->bios_message, "Using OpenBIOS.");
  EXPECT_FALSE(launcher_model_bios_missing(m));
  std::strcpy(m->settings.bios_path, "/nowhere/bios.bin");
  // No check hook is set in this part, so the status rests on whether the file exists; the
  // one-byte file below is accepted.
  launcher_model_refresh_bios_status(m);
  EXPECT_FALSE(m->bios_ok);
  EXPECT_STREQ(m->bios_message, "BIOS file not found.");
  EXPECT_TRUE(launcher_model_bios_missing(m));
  std::string bios = box.work("bios.bin");
  ASSERT_TRUE(put(bios, "b"));
  std::strcpy(m->settings.bios_path, bios.c_str());
  launcher_model_refresh_bios_status(m);
  EXPECT_TRUE(m->bios_ok);
  EXPECT_STREQ(m->bios_message, "");

  config.bios_check = plain_check_exempt;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_TRUE(m->bios_ok);
  EXPECT_TRUE(m->bios_exempt);
  EXPECT_TRUE(m->bios_warning);
  EXPECT_FALSE(launcher_model_bios_applies(m));
  EXPECT_STREQ(m->bios_message, "This game runs without a BIOS.");

  config.bios_check = plain_check_usable;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_STREQ(m->bios_message, "Using OpenBIOS.");
  config.bios_name = "SCPH-1001";
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_STREQ(m->bios_message, "");  // a named BIOS build says nothing about the open one

  BiosSetup s;
  // Here the check fails during init itself, with an empty path, so even the open BIOS is reported
  // as not ok.
  g_check_answer = 0;
  m = launcher_model_init(box.m(), &s.settings, &s.config, nullptr);
  g_check_answer = 1;
  EXPECT_FALSE(m->bios_ok);
  EXPECT_STREQ(m->bios_message, "BIOS verification failed.");

  config.bios_offered = 0;
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_TRUE(m->bios_ok);
  EXPECT_STREQ(launcher_model_bios_prepare_button(nullptr), "Prepare BIOS");
}

}  // namespace
