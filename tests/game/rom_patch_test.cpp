// ROM patches: patches written by an independent Python encoder
// (tests/tools/rom_patch_tool.py) must reproduce their targets byte for byte
// through both appliers; hand-built patches cover every edge and status; then
// the bitwise CRC-32, the byte array and the indexed-block lookups.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/rom_patch.h"
#include "platform/digest.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds patches to the two ROM patch appliers and compares status and output with known answers.
// The patches come from a Python encoder, or are put together byte by byte by small builders, so
// that a single field can be wrong while the rest stays valid. The wrappers apply_patch and
// apply_bps_simple check that a failure clears the outputs, copy a result into a vector and free
// the original. Source data comes from a generator with a fixed seed, so each run sees the same
// bytes. The remaining tests build small blocks by hand for the CRC, byte array and lookup
// functions.
Bytes noise(size_t n, uint32_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; i++) {
    // The arithmetic wraps at 32 bits on purpose. The top byte is used because the low bits of
    // such a generator repeat after short periods. With seed 1 the state becomes 1015568748 and
    // the first byte is 0x3C.
    seed = seed * 1664525u + 1013904223u;
    v[i] = (uint8_t)(seed >> 24);
  }
  return v;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// There is no range check: at + n must not exceed the size of b.
Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// The bytes in out mean something only when status is 0; otherwise the vector stays empty.
struct Applied {
  int status;
  Bytes out;
};

Applied apply_patch(const Bytes& src, const Bytes& patch, size_t limit = SNES_ROM_PATCH_LIMIT) {
  // Both outputs start with junk values, so the checks for null and 0 below pass only if a failing
  // call really clears them.
  uint8_t* out = (uint8_t*)1;
  size_t len = 99;
  Applied r;
  static const uint8_t kNoBytes = 0;  // an empty source still needs a pointer (null is refused)
  r.status = snes_rom_patch_apply(src.empty() ? &kNoBytes : src.data(), src.size(), patch.data(), patch.size(), limit,
                                  &out, &len);
  if (r.status == 0) {
    r.out.assign(out, out + len);
    // A successful call hands over a malloc buffer that the caller has to free, even when the
    // image has no bytes.
    free(out);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
  }
  return r;
}

// ApplyBps's answer: true with the image, or false.
bool apply_bps_simple(const Bytes& src, const Bytes& patch, Bytes* image) {
  size_t size = 77;
  static const uint8_t kNoBytes = 0;
  uint8_t* out = ApplyBps(src.empty() ? &kNoBytes : src.data(), src.size(), patch.data(), patch.size(), &size);
  if (!out) {
    EXPECT_EQ(size, 0u);
    return false;
  }
  // Reached only on success; after a failure the caller's image keeps its old content.
  image->assign(out, out + size);
  free(out);
  return true;
}

// ---- patches from the independent encoder ----------------------------------------

std::string run_tool(const std::vector<std::string>& args) {
  std::string cmd = "/usr/bin/python3 " + vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) +
                                                             "/tests/tools/rom_patch_tool.py");
  // Quoting matters here: the metadata argument contains < and >, which the shell would otherwise
  // take as redirections.
  for (const std::string& a : args) cmd += " " + vtest::shell_quote(a);
  std::string out;
  EXPECT_EQ(vtest::run_command(cmd, &out), 0) << cmd;
  return out;
}

// A small search instead of a JSON parser: it expects exactly one space after the colon. For
// "actions": [3, 5, 0, 2] and index 1 it skips one comma and atoi reads 5 past the blank. A
// missing key gives -1; the index must lie inside the array.
int json_int(const std::string& json, const std::string& key, int index = 0) {
  size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  at += key.size() + 4;
  if (json[at] == '[') {
    at++;
    for (int i = 0; i < index; i++) at = json.find(',', at) + 1;
  }
  return atoi(json.c_str() + at);
}

// Each source and target pair is encoded in four ways and patched back. The encoder's own counts
// are added up over the pairs, to prove at the end that the patches used the features under test.
TEST(RomPatch, IndependentEncoderPatchesReproduceTheirTargets) {
  const Bytes base = noise(40000, 1);
  Bytes edits = base;
  // XOR with a value other than zero changes the byte for certain, so every step of 997 gives a
  // real and isolated difference.
  for (size_t i = 7; i < edits.size(); i += 997) edits[i] ^= 0x5A;
  memset(edits.data() + 12000, 0xEE, 300);  // a run for RLE records
  Bytes grown = cat({base, Bytes(5000, 0), noise(100, 2)});  // a zero gap past the source
  Bytes truncated = slice(base, 0, 30000);
  // One changed byte besides the shorter length makes the patch carry both an edit and a cut.
  truncated[100] ^= 1;
  const Bytes fresh = noise(3000, 3);
  // Blocks of the source out of their order invite SourceCopy, the new noise has to be stored in
  // the patch, and its repeated part and the run of 0x42 invite TargetCopy.
  Bytes moves = cat({slice(base, 20000, 4000), slice(base, 0, 3000), fresh, Bytes(600, 0x42),
                     slice(fresh, 500, 1500), slice(base, 30000, 5000), slice(base, 10000, 2000)});
  memcpy(moves.data() + 20000, base.data() + 20000, 800);  // same place as in the source
  struct Pair {
    const char* name;
    Bytes source, target;
  } pairs[] = {
      {"edits", base, edits},         {"grown", base, grown},       {"truncated", base, truncated},
      {"moves", base, moves},         {"from-empty", {}, fresh},    {"to-empty", slice(base, 0, 100), {}},
      {"identical", base, base},
  };
  vtest::TempDir dir;
  int actions[4] = {0, 0, 0, 0}, rle = 0;
  bool truncate_seen = false;
  for (const Pair& p : pairs) {
    std::string src = dir.file(std::string(p.name) + ".src"), tgt = dir.file(std::string(p.name) + ".tgt");
    vtest::write_file(src, p.source.data(), p.source.size());
    vtest::write_file(tgt, p.target.data(), p.target.size());
    struct Variant {
      const char* ext;
      std::vector<std::string> extra;
    } variants[] = {{"ips", {}}, {"ips", {"--no-rle"}}, {"bps", {"--metadata", "<title>test \xE2\x9C\x93</title>"}},
                    {"bps", {}}};
    int n = 0;
    for (const Variant& v : variants) {
      // The number keeps the two variants with the same extension apart, as in edits.0.ips and
      // edits.1.ips.
      std::string out = dir.file(std::string(p.name) + "." + std::to_string(n++) + "." + v.ext);
      std::vector<std::string> args = {v.ext, src, tgt, out};
      args.insert(args.end(), v.extra.begin(), v.extra.end());
      std::string stats = run_tool(args);
      Bytes patch = vtest::read_file(out);
      ASSERT_FALSE(patch.empty()) << out;
      // The first letter of the extension is enough to tell the formats apart: kind 1 is IPS and
      // kind 2 is BPS.
      EXPECT_EQ(snes_rom_patch_detect(patch.data(), patch.size()), v.ext[0] == 'i' ? 1 : 2);
      Applied r = apply_patch(p.source, patch);
      ASSERT_EQ(r.status, 0) << p.name << " " << out << " " << snes_rom_patch_status_text(r.status);
      EXPECT_TRUE(r.out == p.target) << p.name << " " << out;
      if (v.ext[0] == 'b') {
        Bytes image;
        ASSERT_TRUE(apply_bps_simple(p.source, patch, &image)) << out;
        EXPECT_TRUE(image == p.target) << out;
        for (int a = 0; a < 4; a++) actions[a] += json_int(stats, "actions", a);
      } else {
        rle += json_int(stats, "rle");
        truncate_seen |= stats.find("\"truncate\": true") != std::string::npos;
      }
    }
  }
  // Without these counts the comparisons could pass while one of the commands was never decoded.
  for (int a = 0; a < 4; a++) EXPECT_GT(actions[a], 0) << "BPS action " << a << " never exercised";
  EXPECT_GT(rle, 0);
  EXPECT_TRUE(truncate_seen);
}

// ---- hand-built IPS -----------------------------------------------------------------

Bytes be(uint32_t v, int n) {
  // Big-endian, as IPS stores its numbers: be(5, 3) gives 00 00 05. With a 32-bit value, n may be
  // at most 4.
  Bytes out;
  for (int i = n - 1; i >= 0; i--) out.push_back((uint8_t)(v >> (8 * i)));
  return out;
}
Bytes txt(const char* s) { return Bytes(s, s + strlen(s)); }
// The data must hold 1 to 65,535 bytes. The size has two bytes, and a size of 0 would turn the
// record into a run.
Bytes rec(uint32_t off, const Bytes& data) { return cat({be(off, 3), be((uint32_t)data.size(), 2), data}); }
// Size 0 marks a run; its length and a single fill byte follow. run(2, 3, 0xAB) is 00 00 02, 00
// 00, 00 03, AB.
Bytes run(uint32_t off, uint32_t len, uint8_t fill) { return cat({be(off, 3), be(0, 2), be(len, 2), {fill}}); }

TEST(RomPatch, IpsEdgeCases) {
  const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes at_limit = src;
  // The 8 source bytes are padded with zeros to 98, and the two record bytes then bring the output
  // to exactly 100, the limit of that row.
  at_limit.resize(98, 0);
  at_limit.insert(at_limit.end(), {1, 2});
  struct Row {
    const char* what;
    Bytes patch;
    size_t limit;
    int status;
    Bytes want;
  } rows[] = {
      {"plain record", cat({txt("PATCH"), rec(1, {9, 9}), txt("EOF")}), 100, 0, {1, 9, 9, 4, 5, 6, 7, 8}},
      {"run record", cat({txt("PATCH"), run(2, 3, 0xAB), txt("EOF")}), 100, 0, {1, 2, 0xAB, 0xAB, 0xAB, 6, 7, 8}},
      {"run length 0", cat({txt("PATCH"), run(2, 0, 0xAB), txt("EOF")}), 100, 1, {}},
      {"growth with a zero gap", cat({txt("PATCH"), rec(12, {7, 7}), txt("EOF")}), 100, 0,
       {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 7, 7}},
      {"truncation", cat({txt("PATCH"), txt("EOF"), be(5, 3)}), 100, 0, {1, 2, 3, 4, 5}},
      {"truncation larger than the output", cat({txt("PATCH"), txt("EOF"), be(500, 3)}), 100, 0, src},
      {"truncation equal to the output", cat({txt("PATCH"), txt("EOF"), be(8, 3)}), 100, 0, src},
      {"truncation to nothing", cat({txt("PATCH"), txt("EOF"), be(0, 3)}), 100, 0, {}},
      {"2 bytes after EOF", cat({txt("PATCH"), txt("EOF"), be(5, 2)}), 100, 1, {}},
      {"4 bytes after EOF", cat({txt("PATCH"), txt("EOF"), be(5, 4)}), 100, 1, {}},
      {"record end past the limit", cat({txt("PATCH"), rec(99, {1, 2}), txt("EOF")}), 100, 4, {}},
      {"record ending at the limit", cat({txt("PATCH"), rec(98, {1, 2}), txt("EOF")}), 100, 0, at_limit},
      {"run end past the limit", cat({txt("PATCH"), run(90, 11, 1), txt("EOF")}), 100, 4, {}},
      {"source longer than the limit", txt("PATCH-not-even-valid"), 7, 4, {}},
      {"record data cut short", cat({txt("PATCH"), be(1, 3), be(4, 2), {1, 2}}), 100, 1, {}},
      {"run cut short", cat({txt("PATCH"), be(1, 3), be(0, 2), {0}, txt("EOF")}), 100, 1, {}},
      {"no EOF", cat({txt("PATCH"), rec(1, {9})}), 100, 1, {}},
      {"EOF cut short", cat({txt("PATCH"), rec(1, {9}), txt("EO")}), 100, 1, {}},
      {"too short", txt("PATCHEO"), 100, 1, {}},
      {"neither format", txt("PATCX00000EOF"), 100, 1, {}},
  };
  // The limit applies to the end of the write: two bytes at 99 end at 101 and give status 4, while
  // two at 98 end at 100 and pass. The row with limit 7 shows that an 8-byte source is refused for
  // its size before the invalid patch is looked at.
  for (Row& r : rows) {
    Applied a = apply_patch(src, r.patch, r.limit);
    EXPECT_EQ(a.status, r.status) << r.what;
    if (r.status == 0) {
      EXPECT_EQ(a.out, r.want) << r.what;
    }
  }
  // A record far beyond the first 32 KiB of room grows the output with zeros.
  Applied far = apply_patch(src, cat({txt("PATCH"), rec(100000, {5}), txt("EOF")}));
  ASSERT_EQ(far.status, 0);
  // One byte at offset 100000 makes the size 100,001. Indexes 8 and 99999 below are the first and
  // last bytes of the gap.
  ASSERT_EQ(far.out.size(), 100001u);
  EXPECT_EQ(far.out[100000], 5);
  EXPECT_EQ(far.out[99999], 0);
  EXPECT_EQ(far.out[8], 0);
  // The source is never changed, and an empty source is patched like any other.
  EXPECT_EQ(src, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  Bytes none;
  Applied grown = apply_patch(none, cat({txt("PATCH"), rec(2, {5}), txt("EOF")}));
  ASSERT_EQ(grown.status, 0);
  EXPECT_EQ(grown.out, (Bytes{0, 0, 5}));
}

TEST(RomPatch, ArgumentsAndTexts) {
  const Bytes src = {1, 2, 3};
  const Bytes patch = cat({txt("PATCH"), txt("EOF")});
  uint8_t* out = (uint8_t*)1;
  size_t len = 5;
  // A null source is refused even with length 0, which is why the wrappers above pass the address
  // of a dummy byte for an empty one.
  EXPECT_EQ(snes_rom_patch_apply(nullptr, 0, patch.data(), patch.size(), 100, &out, &len), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 3, nullptr, 0, 100, &out, &len), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 3, patch.data(), patch.size(), 0, &out, &len), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 3, patch.data(), patch.size(), 100, nullptr, &len), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 3, patch.data(), patch.size(), 100, &out, nullptr), 1);
  struct Text {
    int code;
    const char* text;
  } texts[] = {{0, "ok"},
               {1, "patch is not a valid IPS or BPS file"},
               {2, "patch was made for a different source ROM"},
               {3, "patched result failed its own checksum"},
               {4, "patched result exceeds the size limit"},
               {5, "out of memory"},
               {9, "unknown patch error"},
               {-1, "unknown patch error"}};
  // Codes outside 0 to 5 share one text, on the negative side too.
  for (const Text& t : texts) EXPECT_STREQ(snes_rom_patch_status_text(t.code), t.text);
  struct Detect {
    Bytes data;
    int kind;
  } detects[] = {{txt("PATCHEOF"), 1},        {txt("PATCHEO"), 0},          {txt("BPS1xxxxxxxxxxxx"), 2},
                 {txt("BPS1xxxxxxxxxxx"), 0}, {txt("UPS1xxxxxxxxxxxxxx"), 0}, {{}, 0}};
  // Only the magic and the smallest possible length count here, not the content. IPS needs 8 bytes
  // for PATCH and EOF; BPS needs 16, its magic and three CRCs.
  for (const Detect& d : detects) EXPECT_EQ(snes_rom_patch_detect(d.data.data(), d.data.size()), d.kind);
  EXPECT_EQ(snes_rom_patch_detect(nullptr, 20), 0);
}

// ---- hand-built BPS -----------------------------------------------------------------

Bytes varint(uint64_t v) {
  // Seven bits go into each byte, lowest first, and the high bit marks the last byte. Subtracting
  // 1 after each shift gives every value a single encoding: 127 is FF, and 128 becomes 00 80
  // rather than 00 81.
  Bytes out;
  for (;;) {
    uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      out.push_back(0x80 | x);
      return out;
    }
    out.push_back(x);
    v--;
  }
}
// The action sits in the low two bits and the length is stored less one, so it must be at least 1.
// cmd(3, 8) is 7 * 4 + 3 = 31, written as 9F.
Bytes cmd(int action, uint64_t length) { return varint(((length - 1) << 2) | (uint64_t)action); }
// The sign is in the lowest bit and the distance above it: step(4) encodes 8 and step(-1) encodes
// 3.
Bytes step(int64_t d) { return varint(((uint64_t)(d < 0 ? -d : d) << 1) | (d < 0 ? 1 : 0)); }
void le32_put(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// A BPS patch with the given header fields and command bytes; the target CRC is
// that of `target` unless given.
Bytes bps(const Bytes& src, const Bytes& target, const Bytes& commands, const Bytes& meta = {},
          uint64_t target_size = UINT64_MAX, const uint32_t* target_crc = nullptr) {
  // UINT64_MAX stands for the real size of the target; another value lets the header disagree with
  // the commands.
  Bytes p = cat({txt("BPS1"), varint(src.size()),
                 varint(target_size == UINT64_MAX ? target.size() : target_size), varint(meta.size()), meta, commands});
  le32_put(p, crc32_compute(src.data(), src.size()));
  le32_put(p, target_crc ? *target_crc : crc32_compute(target.data(), target.size()));
  // The patch CRC covers everything before it, including the other two CRCs, so it has to be added
  // last.
  le32_put(p, crc32_compute(p.data(), p.size()));
  return p;
}

TEST(RomPatch, BpsEdgeCases) {
  const Bytes src = {10, 11, 12, 13, 14, 15, 16, 17};
  // SourceRead 2, TargetRead 1, SourceCopy 3 from 5 back..., TargetCopy 8 one byte back.
  const Bytes want1 = {10, 11, 0x41, 14, 15, 16, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41};
  // SourceRead gives 10, 11 and TargetRead gives 0x41. SourceCopy moves its own position from 0 to
  // 4 and gives 14, 15, 16. The first TargetCopy reads output byte 2 and leaves its position at 3;
  // the next step of 3 makes it 6, one byte behind the output, so the 0x41 there is repeated seven
  // times. That makes 14 bytes.
  const Bytes good = bps(src, want1,
                         cat({cmd(0, 2), cmd(1, 1), {0x41}, cmd(2, 3), step(4), cmd(3, 1), step(2), cmd(3, 7), step(3)}));
  // One byte behind the output: TargetCopy of 8 repeats it eight times.
  const Bytes want_run = {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41};
  // The copy has to go forward one byte at a time, because after the first byte it reads what it
  // has just written. A block copy would take bytes that do not exist yet.
  const Bytes run8 = bps(src, want_run, cat({cmd(1, 1), {0x41}, cmd(3, 8), step(0)}));
  Bytes flipped = good;
  // Byte 7 is the first command, after the magic and three one-byte numbers. The patch CRC is left
  // as it was, so the change counts as an invalid patch.
  flipped[7] ^= 0x01;
  const uint32_t bad_crc = 0x12345678;
  // The header declares 3 source bytes while the rows supply 8; that is a wrong source (status 2),
  // not a broken patch.
  const Bytes other_size = bps(Bytes{1, 2, 3}, want_run, cat({cmd(1, 1), {0x41}, cmd(3, 8), step(0)}));
  Bytes other_content = src;
  // Same size but other content, so only the source CRC can tell the two apart.
  other_content[3] ^= 0xFF;
  const Bytes for_other = bps(other_content, want_run, cat({cmd(1, 1), {0x41}, cmd(3, 8), step(0)}));
  // Nine bytes without the end mark and a tenth with it, one byte more than the decoder takes.
  const Bytes ten_byte_varint = cat({txt("BPS1"), Bytes(9, 0x00), {0x80}});
  Bytes long_varint = ten_byte_varint;
  le32_put(long_varint, 0);
  le32_put(long_varint, 0);
  // The patch CRC is made correct so that the refusal comes from the number and not from the
  // checksum.
  le32_put(long_varint, crc32_compute(long_varint.data(), long_varint.size()));
  // A metadata size that runs past the footer.
  Bytes meta_past = cat({txt("BPS1"), varint(src.size()), varint(0), varint(50)});
  // The header promises 50 metadata bytes, but the 12-byte footer starts right here.
  le32_put(meta_past, crc32_compute(src.data(), src.size()));
  le32_put(meta_past, 0);
  le32_put(meta_past, crc32_compute(meta_past.data(), meta_past.size()));
  struct Row {
    const char* what;
    Bytes patch;
    size_t limit;
    int status;
    Bytes want;
  } rows[] = {
      {"all four actions", good, 1000, 0, want1},
      {"TargetCopy run", run8, 1000, 0, want_run},
      {"metadata is skipped", bps(src, want_run, cat({cmd(1, 1), {0x41}, cmd(3, 8), step(0)}), txt("<m>x</m>")), 1000,
       0, want_run},
      {"other source size", other_size, 1000, 2, {}},
      {"other source content", for_other, 1000, 2, {}},
      {"flipped byte", flipped, 1000, 1, {}},
      {"wrong target CRC", bps(src, want_run, cat({cmd(1, 1), {0x41}, cmd(3, 8), step(0)}), {}, UINT64_MAX, &bad_crc),
       1000, 3, {}},
      {"target above the limit", good, 13, 4, want1},
      {"target at the limit", good, 14, 0, want1},
      {"varint of ten bytes", long_varint, 1000, 1, {}},
      {"metadata past the footer", meta_past, 1000, 1, {}},
      {"command longer than the target", bps(src, {10, 11}, cmd(0, 3), {}, 2), 1000, 1, {}},
      {"SourceRead past the source", bps(src, Bytes(9, 0), cmd(0, 9)), 1000, 1, {}},
      {"TargetRead past the commands", bps(src, Bytes(4, 0), cat({cmd(1, 4), {1, 2}})), 1000, 1, {}},
      {"SourceCopy below 0", bps(src, Bytes(2, 0), cat({cmd(2, 2), step(-1)})), 1000, 1, {}},
      {"SourceCopy past the source", bps(src, Bytes(2, 0), cat({cmd(2, 2), step(7)})), 1000, 1, {}},
      {"SourceCopy step beyond any size", bps(src, Bytes(2, 0), cat({cmd(2, 2), step((int64_t)1 << 62)})), 1000, 1, {}},
      {"TargetCopy at the output position", bps(src, Bytes(2, 0x41), cat({cmd(1, 1), {0x41}, cmd(3, 1), step(1)})),
       1000, 1, {}},
      {"TargetCopy with nothing written", bps(src, Bytes(2, 0), cat({cmd(3, 2), step(0)})), 1000, 1, {}},
      {"output short of the target size", bps(src, Bytes(4, 10), cmd(0, 2), {}, 4), 1000, 1, {}},
  };
  // The image of the first row is 14 bytes long, so limit 14 passes and 13 gives status 4. That
  // row still lists the image, because the second applier takes no limit and has to produce it.
  for (Row& r : rows) {
    Applied a = apply_patch(src, r.patch, r.limit);
    EXPECT_EQ(a.status, r.status) << r.what << ": " << snes_rom_patch_status_text(a.status);
    if (r.status == 0) {
      EXPECT_EQ(a.out, r.want) << r.what;
    }
    // The simple applier agrees wherever the first one has no size limit to apply.
    Bytes image;
    bool ok = apply_bps_simple(src, r.patch, &image);
    if (r.status == 0 || r.status == 4) {
      EXPECT_TRUE(ok) << r.what;
      EXPECT_EQ(image, r.want) << r.what;
    } else {
      EXPECT_FALSE(ok) << r.what;
    }
  }
  // ApplyBps: too short, wrong magic, and a declared target above 16 MiB (refused
  // instead of allocating it).
  Bytes image;
  EXPECT_FALSE(apply_bps_simple(src, slice(good, 0, 15), &image));
  Bytes wrong_magic = good;
  wrong_magic[3] = '2';
  EXPECT_FALSE(apply_bps_simple(src, wrong_magic, &image));
  // One byte above the limit, with a correct patch CRC, so the declared size alone has to cause
  // the refusal.
  const Bytes big = bps(src, {}, {}, {}, (uint64_t)SNES_ROM_PATCH_LIMIT + 1);
  EXPECT_FALSE(apply_bps_simple(src, big, &image));
  EXPECT_EQ(apply_patch(src, big).status, 4);
}

// ---- CRC-32, byte array, indexed blocks ----------------------------------------------

TEST(RomPatch, BitwiseCrc32) {
  // This is the standard check value of CRC-32 for these nine digits.
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32("", 0), 0u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  Bytes b = noise(5000, 9);
  // Odd and even lengths are compared with the other implementation, so a fault at the tail of the
  // data would show.
  for (size_t n : {1, 3, 64, 4999, 5000}) EXPECT_EQ(crc32(b.data(), n), crc32_compute(b.data(), n)) << n;
}

TEST(RomPatch, ByteArrayGrowth) {
  // An array starts with all fields zero. It grows only when the new size exceeds the capacity, to
  // the larger of that size and one and a half times the old capacity plus 8.
  ByteArray a = {nullptr, 0, 0};
  ByteArray_Resize(&a, 1);
  EXPECT_EQ(a.capacity, 8u);  // max(1, 0 + 0 + 8)
  ByteArray_Resize(&a, 8);
  EXPECT_EQ(a.capacity, 8u);
  ByteArray_Resize(&a, 9);
  EXPECT_EQ(a.capacity, 20u);  // 8 + 4 + 8
  ByteArray_Resize(&a, 100);
  // From 20 the growth rule gives 20 + 10 + 8 = 38, less than the 100 asked for, so the requested
  // size wins.
  EXPECT_EQ(a.capacity, 100u);
  EXPECT_EQ(a.size, 100u);
  // Nothing has been written yet, so the zeros come from the resize itself.
  for (size_t i = 0; i < 100; i++) ASSERT_EQ(a.data[i], 0) << i;
  // Shrinking keeps the buffer and its capacity, and the append then starts at index 2 without
  // growing.
  ByteArray_Resize(&a, 2);
  const uint8_t more[3] = {7, 8, 9};
  ByteArray_AppendData(&a, more, 3);
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.capacity, 100u);
  EXPECT_EQ(Bytes(a.data, a.data + 5), (Bytes{0, 0, 7, 8, 9}));
  ByteArray_Destroy(&a);
  // All three fields are reset, which brings the array back to its starting state.
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.capacity, 0u);
}

void le16_put(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

// Keeps an empty entry, which has a pointer and size 0, apart from an entry that was not found.
std::string entry(MemBlk m) { return m.ptr ? std::string((const char*)m.ptr, m.size) : std::string("<none>"); }

TEST(RomPatch, IndexedBlocks) {
  // Three 16-bit offsets, four entries: "ab", "", "cde", "fg".
  Bytes b16;
  // Each offset is the end of one entry and the start of the next, counted from the first data
  // byte. So 2, 2, 5 gives the ranges 0-2, 2-2 and 2-5, and the last entry runs from 5 to the end
  // of the data.
  for (uint32_t off : {2, 2, 5}) le16_put(b16, off);
  b16.insert(b16.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g'});
  // The last word describes the block: bit 15 selects 16-bit offsets, and without a map the low
  // bits hold the number of offsets.
  le16_put(b16, 0x8000 | 3);
  MemBlk blk16 = {b16.data(), b16.size()};
  EXPECT_EQ(entry(FindIndexInMemblk(blk16, 0)), "ab");
  EXPECT_EQ(entry(FindIndexInMemblk(blk16, 1)), "");
  EXPECT_EQ(entry(FindIndexInMemblk(blk16, 2)), "cde");
  EXPECT_EQ(entry(FindIndexInMemblk(blk16, 3)), "fg");  // one past the last offset: to the end
  EXPECT_EQ(entry(FindIndexInMemblk(blk16, 4)), "<none>");

  // 32-bit offsets with an index map of bytes: map {2, 0}, entries "xy", "z", "w".
  Bytes b32;
  for (uint32_t off : {2, 3}) le32_put(b32, off);
  b32.insert(b32.end(), {'x', 'y', 'z', 'w'});
  b32.insert(b32.end(), {2, 0});  // map, highest index 1
  le16_put(b32, 2);               // entry count
  // Bit 15 is clear for 32-bit offsets and bit 14 announces the map. The low bits now hold the
  // highest mapped index, which is why the number of offsets needs a word of its own before this
  // one.
  le16_put(b32, 0x4000 | 1);
  MemBlk blk32 = {b32.data(), b32.size()};
  EXPECT_EQ(entry(FindIndexInMemblk(blk32, 0)), "w");
  EXPECT_EQ(entry(FindIndexInMemblk(blk32, 1)), "xy");
  EXPECT_EQ(entry(FindIndexInMemblk(blk32, 2)), "<none>");  // beyond the map

  // 256 entries: the map holds 16-bit words.
  Bytes bw;
  // Entry i covers just the byte at position i, so its value shows which entry was found.
  for (uint32_t i = 0; i < 256; i++) le16_put(bw, i + 1);
  for (uint32_t i = 0; i < 257; i++) bw.push_back((uint8_t)i);
  le16_put(bw, 255);  // map: index 0 -> entry 255
  le16_put(bw, 256);
  le16_put(bw, 0xC000 | 0);
  MemBlk blkw = {bw.data(), bw.size()};
  MemBlk e = FindIndexInMemblk(blkw, 0);
  ASSERT_NE(e.ptr, nullptr);
  EXPECT_EQ(e.size, 1u);
  EXPECT_EQ(e.ptr[0], 255);

  // Tables that overrun the block give nothing.
  struct Bad {
    const char* what;
    Bytes block;
  } bad[] = {
      {"one byte", {0x01}},
      {"offset table past the data", cat({Bytes(4, 0), {0xFF, 0x8F}})},
      {"entry past the data", cat({{0xF0, 0x00}, {'a'}, {0x01, 0x80}})},
      {"map past the block", cat({{0x05, 0x00}, {0xFF, 0x4F}})},
      {"count word missing", {0x00, 0x40}},
      {"32-bit offset wraps", cat({{0xFF, 0xFF, 0xFF, 0xFF}, {'a'}, {0x01, 0x00}})},
  };
  // Index 0 uses the first offset as an end and index 1 uses it as a start, so both uses must be
  // checked. In the second row the last word claims 4,095 offsets in a block of 6 bytes.
  for (const Bad& x : bad) {
    MemBlk m = {x.block.data(), x.block.size()};
    EXPECT_EQ(entry(FindIndexInMemblk(m, 0)), "<none>") << x.what;
    EXPECT_EQ(entry(FindIndexInMemblk(m, 1)), "<none>") << x.what;
  }
  EXPECT_EQ(entry(FindIndexInMemblk(MemBlk{nullptr, 10}, 0)), "<none>");
}

TEST(RomPatch, AddressBlocks) {
  // Addresses $008000 -> 0, $00A000 -> 4, $C00000 -> 8 within a 20-byte block.
  Bytes b;
  // The layout is a 16-bit count, then the addresses, then the offsets, with 3 bytes for each. For
  // three pairs the tables take 2 + 9 + 9 = 20 bytes.
  le16_put(b, 3);
  for (uint32_t a : {0x008000u, 0x00A000u, 0xC00000u}) b.insert(b.end(), {(uint8_t)a, (uint8_t)(a >> 8), (uint8_t)(a >> 16)});
  // Offsets count from the start of the block, tables included, so the first data byte is at 20.
  for (uint32_t o : {20u, 24u, 28u}) b.insert(b.end(), {(uint8_t)o, (uint8_t)(o >> 8), (uint8_t)(o >> 16)});
  b.resize(40, 0);
  MemBlk m = {b.data(), b.size()};
  EXPECT_EQ(FindAddrInMemblk(m, 0x008000), b.data() + 20);
  EXPECT_EQ(FindAddrInMemblk(m, 0x008003), b.data() + 23);
  // The lookup takes the last address not above the one asked for and adds the distance: $00A001
  // is 1 past $00A000, giving 24 + 1 = 25.
  EXPECT_EQ(FindAddrInMemblk(m, 0x00A001), b.data() + 25);
  EXPECT_EQ(FindAddrInMemblk(m, 0xC00002), b.data() + 30);
  EXPECT_EQ(FindAddrInMemblk(m, 0x007FFF), nullptr);  // below the first address
  EXPECT_EQ(FindAddrInMemblk(m, 0x00FFFF), nullptr);  // position past the block
  // $C0000B is 11 past the last address, and 28 + 11 = 39 is the final byte of the block. One
  // address further gives 40, which is outside.
  EXPECT_EQ(FindAddrInMemblk(m, 0xC0000B), b.data() + 39);
  EXPECT_EQ(FindAddrInMemblk(m, 0xC0000C), nullptr);
  EXPECT_EQ(FindAddrInMemblk(MemBlk{b.data(), 19}, 0x008000), nullptr);  // shorter than its tables
  Bytes empty_table = {0, 0, 1, 2};
  EXPECT_EQ(FindAddrInMemblk(MemBlk{empty_table.data(), 4}, 0), nullptr);
  Bytes huge_count = {0xFF, 0xFF, 0, 0};
  // A count of 65,535 would need tables of 393,212 bytes, so it must be checked against the block
  // size before any entry is read.
  EXPECT_EQ(FindAddrInMemblk(MemBlk{huge_count.data(), 4}, 0), nullptr);
  // A single byte cannot even hold the count.
  EXPECT_EQ(FindAddrInMemblk(MemBlk{b.data(), 1}, 0x008000), nullptr);
}

}  // namespace
