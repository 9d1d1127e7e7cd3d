// The game file: header skipping and digests (judged by Python's zlib and
// hashlib over the same bytes), the size label, the disc set with stem matching
// and sibling autofill, disc verification, ".sbi" files, and the sidecars the
// commit, the setup persistence and the next start read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::exists;
using lmtest::get;
using lmtest::put;
using lmtest::Sandbox;

// SHA-256 is kept as raw bytes and SHA-1 as hex text, the forms in which the config takes each of
// them.
struct Digests {
  uint32_t crc = 0;
  uint8_t sha256[32] = {};
  std::string sha1;
};

// zlib.crc32, SHA-256 and SHA-1 of a file's bytes from `skip` on, as Python computes them.
Digests python_digests(const std::string& path, size_t skip) {
  static const char* script =
      "import sys, zlib, hashlib\n"
      "data = open(sys.argv[1], 'rb').read()[int(sys.argv[2]):]\n"
      "print(zlib.crc32(data) & 0xffffffff, hashlib.sha256(data).hexdigest(), hashlib.sha1(data).hexdigest())\n";
  std::string out;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return one. If Python fails, its output is shown in the message.
  EXPECT_EQ(vtest::run_python(script, {path, std::to_string(skip)}, &out), 0) << out;
  std::istringstream in(out);
  Digests d;
  std::string sha256;
  in >> d.crc >> sha256 >> d.sha1;
  // Turns two hex digits into one byte, so i = 1 reads characters 2 and 3. The length test in the
  // loop condition leaves the digest zeroed when the text is not 64 digits, instead of letting
  // substr or stoul throw.
  for (size_t i = 0; i < 32 && sha256.size() == 64; i++) d.sha256[i] = (uint8_t)std::stoul(sha256.substr(i * 2, 2), nullptr, 16);
  return d;
}

// Storage for digests that the config refers to by pointer; it has to live as long as the config
// is in use.
struct Expect {
  uint8_t sha256[1][32];
  const char* sha1[2];
  std::string sha1_text;
};

// Sets a CRC and one SHA-256 as expectations. The config keeps a pointer into e, not a copy, while
// the CRC is stored by value and can be changed alone later.
void expect_digests(RecompLauncherCConfig& config, Expect& e, const Digests& d) {
  config.expected_crc32 = d.crc;
  config.has_expected_crc32 = 1;
  std::memcpy(e.sha256[0], d.sha256, 32);
  config.expected_sha256 = e.sha256;
  config.expected_sha256_count = 1;
}

TEST(LauncherGameFile, CopierHeaderSkippedAndDigestsMatchPython) {
  // 2097664 is 2 MiB plus 512, which leaves 512 after division by 1024 and marks a copier header;
  // 2097152 leaves 0 and has none. Both cases therefore hash exactly 2 MiB, and both sizes round
  // to the same label, 2.00 MB and 16 Mbit.
  struct Case {
    size_t size;
    size_t skip;
  } cases[] = {{2097664, 512}, {2097152, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Sandbox box;
    std::string rom = box.work("game.sfc");
    ASSERT_TRUE(put(rom, lmtest::pattern(c.size, 7)));
    Digests d = python_digests(rom, c.skip);
    RecompLauncherCConfig config{};
    Expect e{};
    expect_digests(config, e, d);
    LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
    EXPECT_TRUE(m->has_game);
    EXPECT_STREQ(m->game_name, "game.sfc");
    EXPECT_STREQ(m->game_size_label, "2.00 MB (16 Mbit)");
    EXPECT_TRUE(m->crc32_ok);
    EXPECT_TRUE(m->sha256_ok);
    EXPECT_TRUE(launcher_model_rom_verified(m));
    // The other framing does not match.
    Digests other = python_digests(rom, c.skip ? 0 : 512);
    // Replaces the CRC and leaves the correct SHA-256 in place, so the ROM failing verification
    // below shows that one wrong digest is enough.
    config.expected_crc32 = other.crc;
    m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
    EXPECT_FALSE(m->crc32_ok);
    EXPECT_FALSE(launcher_model_rom_verified(m));
  }
}

TEST(LauncherGameFile, InesHeaderWinsOverTheCopierRule) {
  Sandbox box;
  // Four magic bytes and 2556 of pattern make a file whose length would also pass for one with a
  // 512-byte copier header. The expected CRC covers the 2544 bytes after a 16-byte header, so
  // skipping 512 would fail.
  std::string bytes = "NES\x1A" + lmtest::pattern(2560 - 4, 3);  // 2560 mod 1024 is 512
  std::string rom = box.work("game.nes");
  ASSERT_TRUE(put(rom, bytes));
  Digests d = python_digests(rom, 16);
  RecompLauncherCConfig config{};
  config.expected_crc32 = d.crc;
  config.has_expected_crc32 = 1;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  EXPECT_TRUE(m->crc32_ok);
}

TEST(LauncherGameFile, Sha1ExpectationsAnyCaseExactLength) {
  Sandbox box;
  std::string rom = box.work("game.sfc");
  ASSERT_TRUE(put(rom, lmtest::pattern(4096, 1)));
  Digests d = python_digests(rom, 0);
  std::string upper = d.sha1;
  // The cast matters because toupper is undefined for negative values other than EOF, and plain
  // char may be signed.
  for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
  std::string longer = d.sha1 + "0";
  struct Case {
    std::string expected;
    // Whether the text should match: 40 digits in either case do, while 41 digits that begin
    // correctly and 39 digits do not.
    bool ok;
  } cases[] = {{upper, true}, {d.sha1, true}, {longer, false}, {d.sha1.substr(0, 39), false}};
  for (const Case& c : cases) {
    // The malformed entry comes first, so a match also proves that the search goes on past it to
    // the next one.
    const char* list[] = {"not-a-digest", c.expected.c_str()};
    RecompLauncherCConfig config{};
    config.expected_sha1_hex = list;
    config.expected_sha1_count = 2;
    LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
    EXPECT_EQ(m->sha1_ok, c.ok) << c.expected;
    // The computed digest is stored in lower case whether or not an expectation matched.
    EXPECT_EQ(std::string(m->game_sha1_hex), d.sha1);
  }
}

TEST(LauncherGameFile, UnreadableAndOversizedFiles) {
  Sandbox box;
  RecompLauncherCConfig config{};
  const char* sha1[] = {"0000000000000000000000000000000000000000"};
  config.expected_sha1_hex = sha1;
  config.expected_sha1_count = 1;
  // expected_crc32 stays 0, the value a CRC has when no bytes were read. The missing file below
  // must still be reported as a mismatch, not pass as a match with 0.
  config.has_expected_crc32 = 1;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  launcher_model_set_rom(m, box.work("missing.sfc").c_str());
  // Choosing a file by hand keeps the choice even if it cannot be read; the "--" label and the
  // failed check show the problem.
  EXPECT_TRUE(m->has_game);
  EXPECT_STREQ(m->game_size_label, "--");
  EXPECT_FALSE(m->crc32_ok);
  launcher_model_set_rom(m, box.work("").c_str());  // a folder
  EXPECT_STREQ(m->game_size_label, "--");
  std::string empty = box.work("empty.sfc");
  ASSERT_TRUE(put(empty, ""));
  launcher_model_set_rom(m, empty.c_str());
  EXPECT_STREQ(m->game_size_label, "--");

  // Above the 64 MiB cap: sized (64-bit label) but never hashed.
  std::string big = box.work("big.sfc");
  FILE* f = fopen(big.c_str(), "wb");
  ASSERT_TRUE(f);
  // Extends the empty file to 65 MiB without writing the data. 65 times 8 gives the 520 Mbit in
  // the label.
  ASSERT_EQ(ftruncate(fileno(f), (off_t)65 << 20), 0);
  fclose(f);
  config.expected_crc32 = 0;
  launcher_model_set_rom(m, big.c_str());
  EXPECT_STREQ(m->game_size_label, "65.00 MB (520 Mbit)");
  EXPECT_FALSE(m->crc32_ok);
  EXPECT_STREQ(m->game_sha1_hex, "");

  // Null clears the choice and brings back the placeholder name.
  launcher_model_set_rom(m, nullptr);
  EXPECT_FALSE(m->has_game);
  EXPECT_STREQ(m->game_name, "(none)");
}

// ---- Disc sets ----

TEST(LauncherGameFile, DiscChosenByPathOrStem) {
  Sandbox box;
  RecompLauncherCDisc discs[] = {{0, nullptr, "/media/game (disc 1).cue"},
                                 {0, "Second", "/media/game (disc 2).cue"},
                                 {5, nullptr, "/media/game (disc 3).cue"},
                                 {0, nullptr, nullptr},
                                 {0, nullptr, "/media/unreached.cue"}};
  RecompLauncherCConfig config{};
  config.discs = discs;
  // The count includes the entry after the one without a path. That last disc has a path, yet it
  // must not be counted, because the set ends at the gap.
  config.disc_count = 5;
  config.console_name = "PLAYSTATION";
  RecompLauncherCSettings settings{};
  settings.disc_number = 9;
  LauncherModel* m = launcher_model_init(box.m(), &settings, &config, nullptr);
  ASSERT_EQ(launcher_model_disc_count(m), 3);  // the entry without a path ends the set
  EXPECT_EQ(m->disc_selected, 2);              // disc_number 9 -> the last disc
  // The label is the disc's own name if it has one, else "Disc" with its number, else with its
  // position: number 0 at index 0 gives "Disc 1", number 5 at index 2 gives "Disc 5". An index
  // past the set gives an empty string.
  EXPECT_STREQ(launcher_model_disc_label(m, 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(m, 1), "Second");
  EXPECT_STREQ(launcher_model_disc_label(m, 2), "Disc 5");
  EXPECT_STREQ(launcher_model_disc_label(m, 3), "");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m, 1), "game (disc 2).cue");

  // Folder, extension and letter case all differ, but the stem "game (disc 2)" is the same, so
  // this selects index 1. That disc has number 0, so disc_number becomes its position, 2.
  launcher_model_set_rom(m, "/elsewhere/Game (Disc 2).bin");
  EXPECT_EQ(m->disc_selected, 1);
  EXPECT_EQ(m->settings.disc_number, 2);
  EXPECT_STREQ(launcher_model_disc_path(m, 1), "/media/game (disc 2).cue");  // matched, not stored

  // An exact path selects index 2, and here disc_number is the disc's own number, 5, rather than
  // its position.
  launcher_model_set_rom(m, "/media/game (disc 3).cue");
  EXPECT_EQ(m->disc_selected, 2);
  EXPECT_EQ(m->settings.disc_number, 5);

  launcher_model_set_rom(m, "/other/whatever.cue");  // no match: becomes the selected disc's path
  EXPECT_EQ(m->disc_selected, 2);
  EXPECT_STREQ(launcher_model_disc_path(m, 2), "/other/whatever.cue");
}

TEST(LauncherGameFile, AutofillSiblingDiscs) {
  Sandbox box;
  std::string base = box.work("Games");
  // Parent first, since mkdir does not create missing parents.
  for (const char* dir : {"Games", "Games/Disc 1", "Games/Disc 2", "Games/Disc 3"})
    ASSERT_EQ(mkdir(box.work(dir).c_str(), 0777), 0);
  std::string d1 = base + "/Disc 1/Game (Disc 1).cue";
  std::string d2 = base + "/Disc 2/Game (Disc 2).cue";
  ASSERT_TRUE(put(d1, "1"));
  ASSERT_TRUE(put(d2, "2"));
  // None of these paths exist, so at first there is no disc to derive the others from and autofill
  // returns 0.
  RecompLauncherCDisc discs[] = {{1, nullptr, "/nowhere/a.cue"}, {2, nullptr, "/nowhere/b.cue"},
                                 {3, nullptr, "/nowhere/c.cue"}};
  RecompLauncherCConfig config{};
  config.discs = discs;
  config.disc_count = 3;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 0);  // no disc found yet
  ASSERT_TRUE(launcher_model_set_disc_path(m, 0, d1.c_str()));
  // The new path needs the number changed in both the folder and the file name, "Disc 1/Game (Disc
  // 1)" to "Disc 2/Game (Disc 2)". The return value counts discs filled by this call, while the
  // ready count below also includes the one set by hand.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 1);  // disc 3 has no file
  EXPECT_EQ(launcher_model_disc_path(m, 1), d2);
  EXPECT_EQ(launcher_model_discs_ready_count(m), 2);

  // "Disc 10" is another number; "cd" with no blank is tried too.
  Sandbox box2;
  ASSERT_EQ(mkdir(box2.work("Disc 2").c_str(), 0777), 0);
  // Going from disc 1 to disc 2 has to change the folder alone. Reading "Disc 10" as disc 1 with a
  // digit behind it would give "Disc 20", and the wanted file keeps "CD1" as well.
  std::string ref = box2.work("Disc 1") + "/Set Disc 10 CD1.bin";
  std::string want_disc = box2.work("Disc 2") + "/Set Disc 10 CD1.bin";
  ASSERT_EQ(mkdir(box2.work("Disc 1").c_str(), 0777), 0);
  ASSERT_TRUE(put(ref, "r"));
  ASSERT_TRUE(put(want_disc, "d"));
  m = launcher_model_init(box2.m(), nullptr, &config, nullptr);
  launcher_model_set_disc_path(m, 0, ref.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 1);
  EXPECT_EQ(launcher_model_disc_path(m, 1), want_disc);

  // No file for CD2 is made, so the search has to go on past disc 2 to reach disc 3.
  std::string cd_ref = box2.work("Tale CD1.bin"), cd_want = box2.work("Tale CD3.bin");
  ASSERT_TRUE(put(cd_ref, "r"));
  ASSERT_TRUE(put(cd_want, "3"));
  m = launcher_model_init(box2.m(), nullptr, &config, nullptr);
  launcher_model_set_disc_path(m, 0, cd_ref.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 1);
  EXPECT_EQ(launcher_model_disc_path(m, 2), cd_want);
  // A disc whose sibling is not found keeps its configured path.
  EXPECT_STREQ(launcher_model_disc_path(m, 1), "/nowhere/b.cue");
}

// Plays the host's disc check and fills the result with values unlike the built-in ones, so the
// test can tell which of the two the model shows.
int verify_hook(const char* path, void* result) {
  auto* r = static_cast<RecompLauncherCDiscVerify*>(result);
  std::memset(r->serial, 'S', sizeof r->serial);  // not terminated: must be cut
  std::strcpy(r->region, "PAL");
  r->header_ok = 1;
  r->verdict = 2;
  r->track_count = 3;
  r->tracks_ok = 3;
  std::strcpy(r->identity, "id-1234");
  std::snprintf(r->note, sizeof r->note, "checked %s", path);
  r->sbi_state = 2;
  return 1;
}

TEST(LauncherGameFile, DiscVerification) {
  Sandbox box;
  std::string disc = box.work("game.cue");
  ASSERT_TRUE(put(disc, "FILE"));
  RecompLauncherCConfig config{};
  config.console_name = "PLAYSTATION";
  config.subtitle = "(JPN)";
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, disc.c_str());
  // With no hook set, the model supplies a fixed serial and verdict 1, and takes the region from
  // the subtitle, or "NTSC-U" when there is none.
  EXPECT_STREQ(m->disc_serial, "KZRT-00000");
  EXPECT_STREQ(m->disc_region, "(JPN)");
  EXPECT_TRUE(m->disc_header_ok);
  EXPECT_EQ(m->disc_verdict, 1);
  EXPECT_STREQ(m->game_sha1_hex, "");  // discs are not hashed
  config.subtitle = nullptr;
  m = launcher_model_init(box.m(), nullptr, &config, disc.c_str());
  EXPECT_STREQ(m->disc_region, "NTSC-U");
  // Clearing the game has to clear the disc's details too, or the old disc's serial would stay on
  // show.
  launcher_model_set_rom(m, nullptr);
  EXPECT_STREQ(m->disc_serial, "");
  EXPECT_EQ(m->disc_verdict, 0);

  config.disc_verify = verify_hook;
  m = launcher_model_init(box.m(), nullptr, &config, disc.c_str());
  // The hook filled its whole field with no terminator; the model must cut it to 15 characters
  // instead of reading on into the next field.
  EXPECT_EQ(std::string(m->disc_serial), std::string(15, 'S'));
  EXPECT_STREQ(m->disc_region, "PAL");
  EXPECT_EQ(m->disc_verdict, 2);
  EXPECT_EQ(m->disc_track_count, 3);
  EXPECT_STREQ(m->disc_digest, "id-1234");
  EXPECT_EQ(std::string(m->disc_note), "checked " + disc);
  EXPECT_EQ(m->sbi_state, 2);
}

// Refuses a path containing "bad" with a message in err, and otherwise answers with the path of a
// new cue derived from the game's. It writes no file.
int sbi_hook(const char* game, const char* sbi, char* out, size_t cap, char* err, size_t err_cap) {
  if (std::strstr(sbi, "bad")) {
    std::snprintf(err, err_cap, "SBI does not belong to %s", game);
    return 0;
  }
  std::snprintf(out, cap, "%s.with-sbi.cue", game);
  return 1;
}

TEST(LauncherGameFile, SubchannelFiles) {
  Sandbox box;
  std::string disc = box.work("game.cue");
  ASSERT_TRUE(put(disc, "FILE"));
  // The hook merely names this cue, so the test creates it beforehand.
  ASSERT_TRUE(put(disc + ".with-sbi.cue", "FILE"));
  RecompLauncherCConfig config{};
  config.console_name = "PLAYSTATION";
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  // The extension is recognised in upper case as well. Such a file is an addition to a disc, not a
  // game, so it is turned down with a message and has_game stays false.
  EXPECT_EQ(launcher_model_set_rom(m, "/x/GAME.SBI"), 0);
  EXPECT_STREQ(m->job_error, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_FALSE(m->has_game);
  launcher_model_set_rom(m, disc.c_str());
  EXPECT_EQ(launcher_model_set_rom(m, "/x/game.sbi"), 0);  // a disc but no attach hook
  EXPECT_STREQ(m->game_path, disc.c_str());
  EXPECT_STREQ(m->job_error, "Select a supported disc first, then select its matching SBI file.");

  config.sbi_attach = sbi_hook;
  m = launcher_model_init(box.m(), nullptr, &config, disc.c_str());
  // A refusal shows the hook's own message and keeps the disc that was selected.
  launcher_model_set_rom(m, "/x/bad.sbi");
  EXPECT_EQ(std::string(m->job_error), "SBI does not belong to " + disc);
  EXPECT_EQ(std::string(m->game_path), disc);
  // Success moves the game path to the cue the hook named and clears the message left by the
  // refusal.
  launcher_model_set_rom(m, "/x/good.sbi");
  EXPECT_EQ(std::string(m->game_path), disc + ".with-sbi.cue");
  EXPECT_STREQ(m->job_error, "");
}

// ---- Sidecars ----

TEST(LauncherGameFile, CommitRemembersAVerifiedRom) {
  Sandbox box;
  std::string rom = box.work("game.sfc");
  ASSERT_TRUE(put(rom, lmtest::pattern(1024)));
  RecompLauncherCConfig config{};
  config.expected_crc32 = python_digests(rom, 0).crc;
  config.has_expected_crc32 = 1;
  RecompLauncherCSettings out{};
  // The working folder is the sandbox's, so the bare name finds the ROM. The sidecar must still
  // hold the full path, because whoever reads it may start in another folder.
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, "game.sfc");  // relative
  m->settings.volume = 42;
  launcher_model_commit(m, &out);
  EXPECT_EQ(out.volume, 42);
  // One rom.cfg, the game program's own beside the executable.
  EXPECT_FALSE(exists(box.work("rom.cfg")));
  EXPECT_EQ(get(box.exe("rom.cfg")), rom + "\n");

  // Not verified, or the setup build: nothing is written.
  struct Case {
    uint32_t crc;
    int codegen;
  } cases[] = {{config.expected_crc32 ^ 1, 0}, {config.expected_crc32, 1}};
  // The table took its CRC values before this loop starts to overwrite the config's. The first row
  // flips one bit, so the ROM does not verify; the second has the right CRC but is the setup
  // build.
  for (const Case& c : cases) {
    // Removes what the commit above or the previous row wrote, so a file found below can come from
    // this commit alone.
    unlink(box.work("rom.cfg").c_str());
    unlink(box.exe("rom.cfg").c_str());
    config.expected_crc32 = c.crc;
    config.codegen_present = c.codegen;
    m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
    // The settings output may be null; the sidecar rule is the same.
    launcher_model_commit(m, nullptr);
    EXPECT_FALSE(exists(box.work("rom.cfg")));
    EXPECT_FALSE(exists(box.exe("rom.cfg")));
  }
}

// The one sidecar goes to the working folder only when the executable's
// folder cannot take it (here /proc/self, which nobody writes).
TEST(LauncherGameFile, CommitFallsBackToTheWorkingFolder) {
  Sandbox box;
  std::string rom = box.work("game.sfc");
  ASSERT_TRUE(put(rom, lmtest::pattern(1024)));
  // No digest is expected here, and the commit still writes the sidecar: with nothing to compare
  // against, the ROM is not held back.
  RecompLauncherCConfig config{};
  // Points the executable's folder at a place where creating a file fails, even for a user with
  // full rights.
  lm_set_exe_dir_override("/proc/self");
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  launcher_model_commit(m, nullptr);
  EXPECT_EQ(get(box.work("rom.cfg")), rom + "\n");
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_EQ(std::string(m->game_path), rom) << "and is read back from there";
  // The override is set outside the model, so it stays until it is changed; this puts the
  // sandbox's folder back.
  lm_set_exe_dir_override(box.exe_dir().c_str());
}

TEST(LauncherGameFile, StartUpReadsTheSidecars) {
  Sandbox box;
  std::string a = box.work("a.sfc"), b = box.work("b.sfc");
  ASSERT_TRUE(put(a, "A"));
  ASSERT_TRUE(put(b, "B"));
  RecompLauncherCConfig config{};
  // The executable's folder's rom.cfg.
  ASSERT_TRUE(put(box.exe("rom.cfg"), b + "\r\n"));
  // The path given at start does not exist, so the sidecar decides. Its line ends in CR LF, and
  // both characters must be stripped for the path to match.
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, box.work("gone.sfc").c_str());
  EXPECT_EQ(std::string(m->game_path), b);
  ASSERT_TRUE(put(box.work("rom.cfg"), a + "\n"));
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_EQ(std::string(m->game_path), b) << "the executable's folder's comes first";
  // A rom.cfg beside the executable ends the search even if its ROM is missing. Falling through to
  // the working folder's would show a different game from the one the game program opens.
  ASSERT_TRUE(put(box.exe("rom.cfg"), box.work("gone.sfc") + "\n"));
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_NE(std::string(m->game_path), a) << "the one rom.cfg, as the game reads it, even when its ROM is gone";
  unlink(box.exe("rom.cfg").c_str());
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_EQ(std::string(m->game_path), a) << "then the working folder's";
  // A named sidecar first, then rom.cfg.
  config.rom_sidecar_name = "disc.cfg";
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_EQ(std::string(m->game_path), a);
  ASSERT_TRUE(put(box.work("disc.cfg"), b + "\n"));
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_EQ(std::string(m->game_path), b);
  // A sidecar naming a missing file is passed over.
  ASSERT_TRUE(put(box.work("disc.cfg"), box.work("none.sfc") + "\n"));
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_EQ(std::string(m->game_path), a);
  // With both rom.cfg files gone, the disc.cfg that names a missing file is all that remains, and
  // the launcher starts without a game.
  unlink(box.work("rom.cfg").c_str());
  unlink(box.exe("rom.cfg").c_str());
  m = launcher_model_init(box.m(), nullptr, &config, nullptr);
  EXPECT_FALSE(m->has_game);
  // The named sidecar's file-name part is compared with "rom.cfg" and
  // "disc.cfg" without regard to case: a name spelling one of them is that
  // sidecar, so it is not tried a second time as the fallback.
  for (const char* name : {"ROM.CFG", "saves/Rom.Cfg"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(put(box.work("rom.cfg"), a + "\n"));
    ASSERT_TRUE(put(box.work("disc.cfg"), b + "\n"));
    config.rom_sidecar_name = name;
    m = launcher_model_init(box.m(), nullptr, &config, nullptr);
    // Getting a here would mean that rom.cfg had been tried again as the fallback under its usual
    // spelling; b shows that disc.cfg was used instead.
    EXPECT_EQ(std::string(m->game_path), b);
  }
}

std::string g_persist_game, g_persist_bios;
// Starts at -1, so a hook that did not run differs from one called with no discs.
int g_persist_discs = -1;
// Both texts are assigned to std::string, so neither may be null; with no BIOS chosen the hook
// gets an empty string.
void persist(void*, const char* game, const char* bios) {
  g_persist_game = game;
  g_persist_bios = bios;
}
// Keeps the last path, which shows that the whole array arrived and not just its first entry. It
// needs a count of at least 1.
void persist_discs(void*, const char* const* paths, int count, const char* bios) {
  g_persist_discs = count;
  g_persist_game = paths[count - 1];
  g_persist_bios = bios;
}

TEST(LauncherGameFile, SetupPersistenceWritesAndDeletesSidecars) {
  Sandbox box;
  vtest::TempDir relaunch;
  std::string rom = box.work("game.sfc");
  ASSERT_TRUE(put(rom, "G"));
  const std::string folders[] = {box.work(""), box.exe_dir() + "/", relaunch.path() + "/"};
  // Leaves a stale bios.cfg in each folder. No BIOS is chosen at first, so these have to be
  // deleted, or the next start would pick up the old one.
  for (const std::string& dir : folders) ASSERT_TRUE(put(dir + "bios.cfg", "/old/bios.bin\n"));
  RecompLauncherCConfig config{};
  config.bios_offered = 1;
  config.persist_setup = persist;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  // A program path, not a folder: the sidecars go into the folder that holds "rebuilt", and that
  // program need not exist.
  std::snprintf(m->relaunch_path, sizeof m->relaunch_path, "%s/rebuilt", relaunch.path().c_str());
  lm_persist_setup_sidecars(m);
  // rom.cfg beside the executable and the relaunch target, not in the working
  // folder: one rom.cfg where the game program reads it.
  for (const std::string& dir : folders) {
    EXPECT_FALSE(exists(dir + "bios.cfg")) << dir;
    EXPECT_EQ(get(dir + "disc.cfg"), rom + "\n") << dir;
    if (dir != folders[0]) EXPECT_EQ(get(dir + "rom.cfg"), rom + "\n") << dir;
  }
  EXPECT_FALSE(exists(box.work("rom.cfg")));
  EXPECT_EQ(g_persist_game, rom);
  EXPECT_EQ(g_persist_bios, "");

  std::string bios = box.work("bios.bin");
  ASSERT_TRUE(put(bios, "B"));
  std::strcpy(m->settings.bios_path, bios.c_str());
  lm_persist_setup_sidecars(m);
  // Once a BIOS is set, the file that the first call deleted is written anew and the hook gets the
  // same path.
  EXPECT_EQ(get(box.work("bios.cfg")), bios + "\n");
  EXPECT_EQ(g_persist_bios, bios);

  // A disc set writes every disc path into disc.cfg and calls the disc hook.
  std::string d2 = box.work("d2.cue");
  ASSERT_TRUE(put(d2, "2"));
  // Neither disc has a number or a name, so array order alone decides the order of the lines in
  // disc.cfg.
  RecompLauncherCDisc discs[] = {{0, nullptr, rom.c_str()}, {0, nullptr, d2.c_str()}};
  config.discs = discs;
  config.disc_count = 2;
  config.persist_setup_discs = persist_discs;
  m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  lm_persist_setup_sidecars(m);
  EXPECT_EQ(get(box.work("disc.cfg")), rom + "\n" + d2 + "\n");
  EXPECT_EQ(g_persist_discs, 2);
  EXPECT_EQ(g_persist_game, d2);

  // The host keeps the choice itself: no files.
  unlink(box.exe("rom.cfg").c_str());
  config.host_persists_setup = 1;
  m = launcher_model_init(box.m(), nullptr, &config, rom.c_str());
  lm_persist_setup_sidecars(m);
  EXPECT_FALSE(exists(box.exe("rom.cfg")));
}

TEST(LauncherGameFile, SidecarPathRules) {
  char buf[64];
  // A name with a drive colon or a slash counts as a path of its own and is not joined to the
  // folder; a bare name is joined, unless the folder is null.
  EXPECT_TRUE(lm_cache_candidate_path("/dir", "C:x", buf, sizeof buf));
  EXPECT_STREQ(buf, "C:x");
  EXPECT_TRUE(lm_cache_candidate_path("/dir", "rom.cfg", buf, sizeof buf));
  EXPECT_STREQ(buf, "/dir/rom.cfg");
  EXPECT_TRUE(lm_cache_candidate_path("/dir", "sub/rom.cfg", buf, sizeof buf));
  EXPECT_STREQ(buf, "sub/rom.cfg");
  EXPECT_TRUE(lm_cache_candidate_path(nullptr, "rom.cfg", buf, sizeof buf));
  EXPECT_STREQ(buf, "rom.cfg");
  // The joined path has 39 characters and needs 40 bytes with its terminator, so 16 are too few.
  // The call fails and empties the buffer instead of leaving a cut path that could name another
  // file.
  EXPECT_FALSE(lm_cache_candidate_path("/a/very/long/folder/name/indeed", "rom.cfg", buf, 16));
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(lps_streq_ci("Rom.CFG", "rom.cfg"));
  EXPECT_FALSE(lps_streq_ci("rom.cfg", nullptr));

  // The "." and the empty part between the two slashes drop out, and ".." removes "b", leaving
  // "/a/c/d". At the root, ".." has nothing to remove and the result stays "/".
  EXPECT_TRUE(lm_absolute_path("/a/./b/../c//d", buf, sizeof buf));
  EXPECT_STREQ(buf, "/a/c/d");
  EXPECT_TRUE(lm_absolute_path("/..", buf, sizeof buf));
  EXPECT_STREQ(buf, "/");

  // Without an override the executable's folder is the platform's.
  char mine[1024], platform[1024];
  // This test makes no Sandbox, so it sets no override of its own and the two answers should
  // agree.
  ASSERT_TRUE(lm_exe_dir(mine, sizeof mine));
  ASSERT_TRUE(plat_exe_dir(platform, sizeof platform));
  EXPECT_STREQ(mine, platform);
}

TEST(LauncherGameFile, ReadableMeansARegularFile) {
  Sandbox box;
  std::string fifo = box.work("pipe.sfc");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until something opens it for writing, so the check
  // has to go by file type or this test would hang.
  EXPECT_FALSE(lm_file_readable(fifo.c_str()));  // and does not wait for a writer
  EXPECT_FALSE(lm_file_readable(box.work("").c_str()));
  EXPECT_FALSE(lm_file_readable(""));
  std::string file = box.work("f");
  ASSERT_TRUE(put(file, ""));
  // An empty regular file still counts as readable, so size plays no part in the check.
  EXPECT_TRUE(lm_file_readable(file.c_str()));
  LauncherModel* m = launcher_model_init(box.m(), nullptr, nullptr, fifo.c_str());
  // A start path that is not readable is dropped, whereas launcher_model_set_rom keeps a missing
  // file as the choice.
  EXPECT_FALSE(m->has_game);
}

TEST(LauncherGameFile, EffectivePathPrefersThePreparedRom) {
  Sandbox box;
  LauncherModel* m = launcher_model_init(box.m(), nullptr, nullptr, nullptr);
  launcher_model_set_rom(m, "/x/game.sfc");
  EXPECT_STREQ(launcher_model_effective_rom_path(m), "/x/game.sfc");
  // Writes the field directly in place of a real preparation; any text in it takes precedence over
  // the chosen path.
  std::strcpy(m->prepared_rom_path, "/cache/p.sfc");
  EXPECT_STREQ(launcher_model_effective_rom_path(m), "/cache/p.sfc");
  // Without this reset the launcher would go on starting the ROM prepared from the previous
  // choice.
  launcher_model_set_rom(m, "/x/other.sfc");  // a new game file forgets the prepared one
  EXPECT_STREQ(launcher_model_effective_rom_path(m), "/x/other.sfc");
  // A null model gives an empty string rather than a null pointer, so callers can use the result
  // as text directly.
  EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

}  // namespace
