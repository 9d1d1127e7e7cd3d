// The DSP-1 core: firmware images and their search, the signal-processor
// interpreter through the host interface, the clock in both modes, and the
// stream part.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "snes/dsp1.h"
#include "snes/int_math.h"
#include "snes/saveload.h"
#include "tests/snes/chip_part.h"
#include "tests/support/test_support.h"

namespace {

// One second of master clocks, the unit in which sync targets are given.
constexpr uint64_t kMasterHz = kSnesMasterHz;

// Instruction words.
constexpr uint32_t op(uint8_t src, uint8_t dst, uint8_t alu = 0, uint8_t psel = 0, bool use_b = false) {
  // The bits left at zero here, 8 to 14, hold the pointer modifiers, which tests add by hand. For
  // example op(kSrcA, kDstDr) is 1 << 4 | 6 = 0x16.
  return (uint32_t)psel << 20 | (uint32_t)alu << 16 | (uint32_t)use_b << 15 | (uint32_t)src << 4 | dst;
}
// The top two bits choose the instruction kind: 3 for a load, 2 for a jump, 1 for a return and 0
// for a plain operation. ld(0x4000, kDstK) is 0xC00000 | 0x100000 | 0x0A = 0xD0000A.
constexpr uint32_t ld(uint16_t imm, uint8_t dst) { return 3u << 22 | (uint32_t)imm << 6 | dst; }
constexpr uint32_t jp(uint16_t cond, uint16_t target) { return 2u << 22 | (uint32_t)cond << 13 | (uint32_t)target << 2; }
// A return carries the same fields as a plain operation, so it can move data or use the ALU on its
// way back; rt(0, 0) leaves those fields at zero.
constexpr uint32_t rt(uint8_t src, uint8_t dst) { return 1u << 22 | op(src, dst); }
// Sources 8 and 9 both read the data register, but 8 also raises RQM to ask the host for the next
// word. The echo program uses 8 to ask and 9 to fetch the answer.
enum : uint8_t { kSrcTr = 3, kSrcDrRqm = 8, kSrcDr = 9, kSrcA = 1, kDstA = 1, kDstTr = 3, kDstDr = 6, kDstSr = 7 };
enum : uint8_t { kDstK = 10, kDstL = 13 };

// An image file in either byte order from program and data words.
std::vector<uint8_t> image(const std::vector<uint32_t>& program, const std::vector<uint16_t>& data, bool big) {
  // The program takes 2,048 words of three bytes, the first 6,144 bytes, and the data 1,024 words
  // of two bytes after it, 8,192 in all. Words not supplied stay zero, which the core runs as
  // one-cycle instructions.
  std::vector<uint8_t> f(kDsp1FirmwareSize, 0);
  for (size_t k = 0; k < 2048; k++) {
    const uint32_t w = k < program.size() ? program[k] : 0;
    const uint8_t b[3] = {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16)};
    // The bytes were split lowest first, so the big-endian form takes them in reverse: 0x97C000 is
    // stored as 00 C0 97 or as 97 C0 00.
    for (int i = 0; i < 3; i++) f[3 * k + i] = big ? b[2 - i] : b[i];
  }
  for (size_t j = 0; j < 1024; j++) {
    const uint16_t w = j < data.size() ? data[j] : 0;
    f[6144 + 2 * j] = big ? (uint8_t)(w >> 8) : (uint8_t)w;
    f[6145 + 2 * j] = big ? (uint8_t)w : (uint8_t)(w >> 8);
  }
  return f;
}

// Starts with neither firmware nor the HLE mode; each test chooses one, and one test leaves both
// out on purpose.
struct Core {
  Dsp1* d = dsp1_create();
  uint64_t clock = 0;
  ~Core() { dsp1_destroy(d); }
  // The default of 200 master clocks is about 70 DSP cycles, several rounds of the short programs
  // used here.
  void run(uint64_t master = 200) {
    clock += master;
    dsp1_sync(d, clock);
  }
  // Goes through a real file so that the public loader is tested. The name is fixed, so a second
  // load in the same folder replaces the first file.
  bool load(const std::vector<uint8_t>& file, const vtest::TempDir& dir) {
    const std::string path = dir.file("fw.bin");
    EXPECT_TRUE(vtest::write_file(path, file.data(), file.size()));
    testing::internal::CaptureStderr();
    const bool ok = dsp1_load_firmware_file(d, path.c_str()) == 1;
    testing::internal::GetCapturedStderr();
    return ok;
  }
  // Gives up after 200 rounds. The ASSERT leaves just this helper, so the calling test carries on
  // after a failure.
  void wait_rqm() {
    for (int k = 0; k < 200 && !(dsp1_read(d, 1) & 0x80); k++) run();
    ASSERT_TRUE(dsp1_read(d, 1) & 0x80);
  }
};

std::vector<uint8_t> save_part(Dsp1* d) { return chiptest::save_part(d, dsp1_saveload, kDsp1StreamSize); }
// Takes the part by value, so a test can load it and still compare against its own copy
// afterwards.
void load_part(Dsp1* d, std::vector<uint8_t> part) { chiptest::load_part(d, dsp1_saveload, std::move(part)); }

struct InFolder : chiptest::InFolder {
  InFolder() : chiptest::InFolder("CORVANE_DSP1_ROM") {}
};

TEST(Dsp1Firmware, ByteOrderAndSizeRule) {
  vtest::TempDir dir;
  // The first word is jp(0x0BE, 0), a wait for RQM at address 0. The loader uses it as the marker
  // that tells the byte order.
  const std::vector<uint32_t> program = {0x97C000, 0x123456, 0xABCDEF};
  const std::vector<uint16_t> data = {0xBEEF, 0x0102};
  for (bool big : {false, true}) {
    Core core;
    std::vector<uint8_t> f = image(program, data, big);
    EXPECT_EQ(f[0], big ? 0x97 : 0x00);
    EXPECT_EQ(f[2], big ? 0x00 : 0x97);
    const std::string path = dir.file(big ? "be.rom" : "le.rom");
    ASSERT_TRUE(vtest::write_file(path, f.data(), f.size()));
    testing::internal::CaptureStderr();
    ASSERT_EQ(dsp1_load_firmware_file(core.d, path.c_str()), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    // The message mentions reversed bytes exactly when the file was big-endian; the words loaded
    // below are the same either way.
    EXPECT_EQ(said.find("reversed") != std::string::npos, big) << said;
    EXPECT_NE(said.find("[dsp1] loaded " + path), std::string::npos) << said;
    EXPECT_EQ(core.d->program_rom[0], 0x97C000u);
    EXPECT_EQ(core.d->program_rom[1], 0x123456u);
    EXPECT_EQ(core.d->program_rom[2], 0xABCDEFu);
    EXPECT_EQ(core.d->data_rom[0], 0xBEEF);
    EXPECT_EQ(core.d->data_rom[1], 0x0102);
    EXPECT_EQ(dsp1_firmware_loaded(core.d), 1u);
    EXPECT_EQ(dsp1_hle_active(core.d), 0u);
  }
  // Without the marker, the top bits of the third, then the first, byte decide.
  struct Guess {
    uint8_t b0, b1, b2;
    uint32_t word0;
  };
  // With 0xC3 as the third byte the word reads little-endian as 0xC32211. With 0xC1 as the first
  // byte it reads big-endian as 0xC12233. If neither has its top bits set, little-endian is the
  // default, giving 0x332211.
  for (const Guess& g : {Guess{0x11, 0x22, 0xC3, 0xC32211}, Guess{0xC1, 0x22, 0x33, 0xC12233},
                         Guess{0x11, 0x22, 0x33, 0x332211}}) {
    Core core;
    std::vector<uint8_t> f(kDsp1FirmwareSize, 0);
    f[0] = g.b0;
    f[1] = g.b1;
    f[2] = g.b2;
    ASSERT_TRUE(core.load(f, dir));
    EXPECT_EQ(core.d->program_rom[0], g.word0);
  }
  // Wrong sizes are refused with the size read (8,193 for anything longer).
  for (size_t size : {(size_t)8193, (size_t)20000, (size_t)8191, (size_t)0}) {
    Core core;
    std::vector<uint8_t> f(size, 0x5A);
    const std::string path = dir.file("size" + std::to_string(size) + ".rom");
    ASSERT_TRUE(vtest::write_file(path, f.data(), f.size()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware_file(core.d, path.c_str()), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    // The loader reads at most one byte beyond the right size, enough to notice a longer file, so
    // 20,000 bytes are reported as 8,193 while 8,191 and 0 are reported as they are.
    const size_t shown = size > 8192 ? 8193 : size;
    EXPECT_NE(said.find(path + " is " + std::to_string(shown) + " bytes, expected 8192"), std::string::npos) << said;
    EXPECT_EQ(dsp1_firmware_loaded(core.d), 0u);
  }
}

TEST(Dsp1Firmware, SearchOrderAndTheFallBackToHle) {
  InFolder folder;
  // The marker becomes the first program word, so program_rom[0] shows afterwards which file was
  // loaded. Such small numbers leave the top bits clear and are read as little-endian.
  auto plant = [&](const std::string& name, uint32_t marker) {
    std::vector<uint8_t> f = image({marker}, {}, false);
    ASSERT_TRUE(vtest::write_file(folder.dir.file(name), f.data(), f.size()));
  };
  Core core;
  testing::internal::CaptureStderr();
  // The folder is still empty, so the search fails: the call returns 0, yet the core is left in
  // the firmware-free mode and ready for the host.
  EXPECT_EQ(dsp1_load_firmware(core.d, nullptr), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no firmware found; using firmware-free HLE"),
            std::string::npos);
  EXPECT_EQ(dsp1_hle_active(core.d), 1u);
  EXPECT_EQ(dsp1_read(core.d, 1), 0x84);

  ASSERT_EQ(mkdir(folder.dir.file("firmware").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(folder.dir.file("game").c_str(), 0777), 0);
  // The numbers rise with priority: the folder of the hint comes last, then firmware/, then the
  // current folder, and the file named by the environment variable wins. Within a folder dsp1b.rom
  // precedes dsp1.rom and dsp1.bin.
  plant("game/dsp1.bin", 1);
  plant("game/dsp1.rom", 2);
  plant("game/dsp1b.rom", 3);
  plant("firmware/dsp1.bin", 4);
  plant("firmware/dsp1.rom", 5);
  plant("firmware/dsp1b.rom", 6);
  plant("dsp1.bin", 7);
  plant("dsp1.rom", 8);
  plant("dsp1b.rom", 9);
  plant("named.rom", 10);
  // Each step takes away the file the previous one found.
  const char* order[] = {nullptr,           nullptr,           "dsp1b.rom",         "dsp1.rom",
                         "dsp1.bin",        "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin",
                         "game/dsp1b.rom",  "game/dsp1.rom"};
  // Step 0 uses the variable and step 1 merely unsets it, so deleting starts at step 2. Each step
  // therefore finds the next lower marker, 10 - step, down to 1 for game/dsp1.bin.
  for (int step = 0; step < 10; step++) {
    if (order[step]) {
      ASSERT_EQ(unlink(folder.dir.file(order[step]).c_str()), 0);
    }
    if (step == 0) setenv("CORVANE_DSP1_ROM", folder.dir.file("named.rom").c_str(), 1);
    else unsetenv("CORVANE_DSP1_ROM");
    testing::internal::CaptureStderr();
    // The title file does not exist; the hint serves for its folder.
    EXPECT_EQ(dsp1_load_firmware(core.d, "game/title.sfc"), 1) << step;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(core.d->program_rom[0], (uint32_t)(10 - step)) << step;
    EXPECT_EQ(dsp1_hle_active(core.d), 0u);
  }
  // A hint longer than 1,003 characters is not followed.
  testing::internal::CaptureStderr();
  // The hint has 1,005 characters. game/dsp1.bin is still there and would be found if the hint
  // were followed, so the 0 shows that it was dropped.
  EXPECT_EQ(dsp1_load_firmware(core.d, ("game/" + std::string(1000, 'y')).c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dsp1_hle_active(core.d), 1u);
}

// Echoes each 16-bit word the host writes, plus one.
const std::vector<uint32_t> kEchoProgram = {
    ld(0x0000, kDstSr),               // 0: 16-bit data register
    op(kSrcDrRqm, 0),                 // 1: ready for the host
    jp(0x0BE, 2),                     // 2: wait while RQM is set
    op(kSrcDr, kDstA),                // 3: A = DR
    op(0, 0, /*alu INC*/ 9),          // 4: A += 1
    op(kSrcA, kDstDr),                // 5: DR = A, RQM = 1
    jp(0x0BE, 6),                     // 6: wait for the host to read it
    jp(0x100, 1),                     // 7
};

TEST(Dsp1Firmware, InterpreterAnswersTheHostThroughTheDataRegister) {
  vtest::TempDir dir;
  Core core;
  ASSERT_TRUE(core.load(image(kEchoProgram, {}, false), dir));
  // The last two values cover the edges of the addition: 0xFFFF comes back as 0 and 0x7FFF as
  // 0x8000.
  for (uint16_t v : {(uint16_t)0x1234, (uint16_t)0xFFFF, (uint16_t)0x7FFF}) {
    core.wait_rqm();
    dsp1_write(core.d, 0, (uint8_t)v);
    EXPECT_EQ(dsp1_read(core.d, 1) & 0x10, 0x10);  // DRS: the high byte is awaited
    dsp1_write(core.d, 0, (uint8_t)(v >> 8));
    // The second byte completes the word and lowers RQM at once, without a sync. The program sees
    // the word when the core next runs.
    EXPECT_EQ(dsp1_read(core.d, 1) & 0x80, 0);  // RQM fell
    core.wait_rqm();
    const uint8_t lo = dsp1_read(core.d, 0);
    const uint8_t hi = dsp1_read(core.d, 0);
    EXPECT_EQ((uint16_t)(lo | hi << 8), (uint16_t)(v + 1));
  }
  EXPECT_EQ(dsp1_host_writes(core.d), 6u);
  EXPECT_GT(dsp1_instructions_executed(core.d), 20u);
  dsp1_write(core.d, 1, 0xFF);  // status writes are ignored and not counted
  EXPECT_EQ(dsp1_host_writes(core.d), 6u);
}

TEST(Dsp1Firmware, MultiplierCallsAndPointerModifiers) {
  vtest::TempDir dir;
  Core core;
  const std::vector<uint32_t> program = {
      jp(0x140, 4),                // 0: call 4
      ld(0x1234, kDstTr),          // 1: after the return
      jp(0x100, 2),                // 2: spin
      0,                           // 3
      ld(0x4000, kDstK),           // 4
      ld(0x0003, kDstL),           // 5
      rt(0, 0),                    // 6: return
  };
  ASSERT_TRUE(core.load(image(program, {}, false), dir));
  // About 35 cycles, ample for the six instructions before the program spins at address 2.
  core.run(100);
  // TR is loaded at address 1, so this value shows that the return came back to the word after the
  // call, and the zero SP that the stack is balanced.
  EXPECT_EQ(core.d->tr, 0x1234);
  EXPECT_EQ(core.d->sp, 0);
  // The product 0x4000 * 3 is 0xC000. M holds its upper part, 0xC000 >> 15 = 1, and N the rest
  // shifted up by one, 0x18000 cut to 16 bits, or 0x8000.
  EXPECT_EQ(core.d->m, 1);  // (0x4000 * 3) >> 15
  EXPECT_EQ((uint16_t)core.d->n, 0x8000);
  // DP low nibble steps wrap inside the nibble, then the high field XORs in.
  core.d->dp = 0x2F;
  // Run directly on the core, without a program. The nibble goes from F to 0 with no carry into
  // the upper half, giving 0x20, and the XOR then makes 0x30.
  dsp1_op(core.d, 1u << 13 | 1u << 9);  // increment, XOR 0x10
  EXPECT_EQ(core.d->dp, 0x30);
  core.d->dp = 0x20;
  dsp1_op(core.d, 2u << 13);  // decrement
  EXPECT_EQ(core.d->dp, 0x2F);
  dsp1_op(core.d, 3u << 13);  // clear
  EXPECT_EQ(core.d->dp, 0x20);
  core.d->rp = 0;
  // Bit 8 decrements RP, which wraps from 0 to 0x3FF, the last of the 1,024 data words.
  dsp1_op(core.d, 1u << 8);
  EXPECT_EQ(core.d->rp, 0x3FF);
  // An SR write keeps DRS only when the old DRC was 0.
  core.d->drc = 0;
  core.d->drs = 1;
  // 0x0400 is the DRC bit. It was clear before this write, so DRS survives; the next write finds
  // DRC set and therefore clears DRS.
  dsp1_ld(core.d, ld(0x0400, kDstSr));
  EXPECT_EQ(core.d->drc, 1);
  EXPECT_EQ(core.d->drs, 1);
  dsp1_ld(core.d, ld(0x0000, kDstSr));
  EXPECT_EQ(core.d->drs, 0);
}

TEST(Dsp1Firmware, AluResultsAndFlags) {
  struct Case {
    const char* name;
    uint8_t alu;
    // q is the accumulator before the operation and p the operand.
    uint16_t q, p;
    // The carry input comes from the flags of the other accumulator, so it is kept apart from the
    // expected carry c.
    uint8_t other_carry, old_ov1;
    uint16_t want;
    int c, ov0, ov1, z, s0;
  };
  // Worked rows: adc gives 1 + 1 + 1 = 3; cmp inverts all bits, so 0x00FF becomes 0xFF00; shl2 and
  // shl4 fill with ones, giving 1 << 2 | 3 = 7 and 1 << 4 | 15 = 0x1F. The 0x5555 in dec and inc
  // shows that they ignore p.
  const Case cases[] = {
      {"add overflow", 5, 0x7FFF, 1, 0, 0, 0x8000, 0, 1, 1, 0, 1},
      {"add carry to zero", 5, 0xFFFF, 1, 0, 0, 0, 1, 0, 0, 1, 0},
      {"sub borrow", 4, 0, 1, 0, 0, 0xFFFF, 1, 0, 0, 0, 1},
      {"sub overflow", 4, 0x8000, 1, 0, 0, 0x7FFF, 0, 1, 1, 0, 0},
      {"adc takes the other carry", 7, 1, 1, 1, 0, 3, 0, 0, 0, 0, 0},
      {"sbb takes the other carry", 6, 5, 1, 1, 0, 3, 0, 0, 0, 0, 0},
      {"dec", 8, 0, 0x5555, 0, 0, 0xFFFF, 1, 0, 0, 0, 1},
      {"inc", 9, 0xFFFF, 0x5555, 0, 0, 0, 1, 0, 0, 1, 0},
      {"or", 1, 0x00F0, 0x0F00, 0, 1, 0x0FF0, 0, 0, 0, 0, 0},
      {"and", 2, 0x00F0, 0x0FF0, 0, 0, 0x00F0, 0, 0, 0, 0, 0},
      {"xor", 3, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 1, 0},
      {"cmp", 10, 0x00FF, 0, 0, 0, 0xFF00, 0, 0, 0, 0, 1},
      {"shr1 keeps the sign", 11, 0x8001, 0, 0, 0, 0xC000, 1, 0, 0, 0, 1},
      {"shl1 takes the other carry", 12, 0x8000, 0, 1, 0, 0x0001, 1, 0, 0, 0, 0},
      {"shl2", 13, 0x0001, 0, 0, 0, 0x0007, 0, 0, 0, 0, 0},
      {"shl4", 14, 0x0001, 0, 0, 0, 0x001F, 0, 0, 0, 0, 0},
      {"xchg", 15, 0x1234, 0, 0, 0, 0x3412, 0, 0, 0, 0, 0},
      {"ov1 stays set without a new overflow", 5, 1, 1, 0, 1, 2, 0, 0, 1, 0, 0},
      // Both overflows set: OV1 becomes S0 == S1 (S1 kept from before, here 0).
      {"ov1 from the signs", 5, 0x7FFF, 1, 0, 1, 0x8000, 0, 1, 0, 0, 1},
  };
  for (const Case& k : cases) {
    // A new core for each row, so that flags left by one operation cannot leak into the next.
    Core core;
    core.d->a = (int16_t)k.q;
    core.d->tr = k.p;
    core.d->flags_b.c = k.other_carry;
    core.d->flags_a.ov1 = k.old_ov1;
    // P is taken from the internal bus, on which the source field puts TR; that is how the operand
    // p reaches the ALU. Destination 0 means the move stores nothing over the result.
    dsp1_op(core.d, op(kSrcTr, 0, k.alu, /*bus*/ 1));
    EXPECT_EQ((uint16_t)core.d->a, k.want) << k.name;
    const Dsp1Flags& f = core.d->flags_a;
    EXPECT_EQ(f.c, k.c) << k.name;
    EXPECT_EQ(f.ov0, k.ov0) << k.name;
    EXPECT_EQ(f.ov1, k.ov1) << k.name;
    EXPECT_EQ(f.z, k.z) << k.name;
    EXPECT_EQ(f.s0, k.s0) << k.name;
  }
  // B as the accumulator, with P from M.
  Core core;
  core.d->b = 10;
  core.d->m = 5;
  // 10 - 5 = 5, with the subtraction working on B and its operand selected from M.
  dsp1_op(core.d, op(0, 0, 4, 2, true));
  EXPECT_EQ(core.d->b, 5);
}

TEST(Dsp1Clock, OneSecondGivesExactlySevenPointSixMillionCycles) {
  vtest::TempDir dir;
  for (int mode = 0; mode < 2; mode++) {
    Core core;
    if (mode == 0) {
      testing::internal::CaptureStderr();
      dsp1_load_firmware(core.d, "/nonexistent/x");
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(dsp1_hle_active(core.d), 1u);
    } else {
      ASSERT_TRUE(core.load(image({}, {}, false), dir));  // all zero words: one cycle each
    }
    std::mt19937 rng(1320 + mode);
    uint64_t done = 0;
    while (done < kMasterHz) {
      // A third of the steps are 0 to 4 clocks, often less than one DSP cycle of about 2.83, so
      // cycles would go missing if the fraction were not carried from one sync to the next.
      uint64_t step = rng() % 3 == 0 ? rng() % 5 : rng() % 60000;
      // Trims the last step so that the total is exactly one second; otherwise the counts below
      // could not be exact.
      if (done + step > kMasterHz) step = kMasterHz - done;
      done += step;
      dsp1_sync(core.d, done);
    }
    EXPECT_EQ(core.d->cycles_credited, 7600000u) << mode;
    // A whole second divides evenly, so no fraction of a cycle may be left over, however the
    // second was cut up.
    EXPECT_EQ(core.d->remainder, 0u) << mode;
    if (mode == 1) {
      EXPECT_EQ(dsp1_instructions_executed(core.d), 7600000u);
    }
  }
}

TEST(Dsp1Clock, EarlierTargetsHugeGapsAndAMissingImage) {
  vtest::TempDir dir;
  Core core;
  ASSERT_TRUE(core.load(image({}, {}, false), dir));
  dsp1_sync(core.d, 1000);
  const uint32_t rem = core.d->remainder;
  const uint64_t insns = dsp1_instructions_executed(core.d);
  // A target behind the last one must not wrap into a huge unsigned distance: the clock is moved
  // back to 10, nothing runs and the fraction is kept.
  dsp1_sync(core.d, 10);
  EXPECT_EQ(core.d->last_master, 10u);
  EXPECT_EQ(core.d->remainder, rem);
  EXPECT_EQ(dsp1_instructions_executed(core.d), insns);
  // A day ahead: the product passes 64 bits; the run is bounded.
  dsp1_sync(core.d, kMasterHz * 86400 * 200);
  // The bound is 1,520,000 cycles, a fifth of a second. Whatever lies beyond it is dropped and not
  // saved up for later syncs, as the zero owed count shows.
  EXPECT_LE(dsp1_instructions_executed(core.d) - insns, 1520000u);
  EXPECT_EQ(core.d->owed, 0);
  EXPECT_LT(core.d->remainder, kMasterHz);
  // A core with neither an image nor the HLE says so once and drops what it is owed.
  Core bare;
  testing::internal::CaptureStderr();
  bare.run(10000);
  // The second run is there to show that the message is not repeated.
  bare.run(10000);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bare.d->owed, 0);
  const size_t first = said.find("firmware missing");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(said.find("firmware missing", first + 1), std::string::npos);
}

TEST(Dsp1Stream, RoundTripAndLoadedIndexesMasked) {
  vtest::TempDir dir;
  Core core;
  ASSERT_TRUE(core.load(image(kEchoProgram, {0x1111}, false), dir));
  core.wait_rqm();
  // Saves the core halfway through a word: the low byte has arrived and the high byte is still
  // awaited, so the part must carry that state as well.
  dsp1_write(core.d, 0, 0x41);
  dsp1_write_data_ram(core.d, 0x1FF, 0xAB);
  EXPECT_EQ(dsp1_read_data_ram(core.d, 0x1FF), 0xAB);
  // Data RAM is addressed in bytes with the low half first, so 0x1FF is the high byte of word
  // 0xFF.
  EXPECT_EQ(core.d->data_ram[0xFF] >> 8, 0xAB);
  const std::vector<uint8_t> first = save_part(core.d);
  Core other;
  // The second core loads the same image for itself, as the part holds the running state and not
  // the firmware.
  ASSERT_TRUE(other.load(image(kEchoProgram, {0x1111}, false), dir));
  load_part(other.d, first);
  EXPECT_EQ(save_part(other.d), first);
  dsp1_write(other.d, 0, 0x00);  // finishes the word the first core had begun
  other.wait_rqm();
  // The two halves form 0x0041, the program adds one, and the low byte of 0x0042 is read first.
  EXPECT_EQ(dsp1_read(other.d, 0), 0x42);

  std::vector<uint8_t> crafted = first;
  // Fills the saved PC, RP, DP and SP with ones. Loading must cut each to its width, because the
  // core uses them as indexes into its memories and its stack.
  for (int off : {512 + 32, 512 + 33, 512 + 34, 512 + 35, 512 + 36, 512 + 37, 512 + 38}) crafted[off] = 0xFF;
  load_part(other.d, crafted);
  EXPECT_EQ(other.d->pc, 0x7FF);
  EXPECT_EQ(other.d->rp, 0x3FF);
  EXPECT_EQ(other.d->dp, 0xFF);
  EXPECT_EQ(other.d->sp, 15);
  // Runs on from the last program word with the stack index at its end, where stepping on without
  // a wrap would leave the arrays.
  other.run(1000);
  // Random parts in both modes load and run and save back to themselves.
  Core hle;
  testing::internal::CaptureStderr();
  // The capture stays open through the loop, since random state and random writes may stop the HLE
  // and print its report.
  dsp1_load_firmware(hle.d, "/nonexistent/x");
  std::mt19937 rng(7165);
  for (int round = 0; round < 20; round++) {
    // Even rounds use the firmware core, odd rounds the firmware-free one.
    Core& target = round % 2 ? hle : other;
    std::vector<uint8_t> noise(kDsp1StreamSize);
    for (uint8_t& b : noise) b = (uint8_t)rng();
    load_part(target.d, noise);
    target.run(3000);
    for (int k = 0; k < 8; k++) {
      dsp1_write(target.d, 0, (uint8_t)rng());
      dsp1_read(target.d, (uint8_t)(k & 1));
    }
    // The noise itself is no reference, because loading brings values into range and the run
    // changes them. The check is that a part saved by the core loads back to identical bytes.
    const std::vector<uint8_t> again = save_part(target.d);
    load_part(target.d, again);
    EXPECT_EQ(save_part(target.d), again) << round;
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
