/*
 * Checks the digest functions against published answers, against themselves when input arrives in
 * pieces, and, for CRC-32, against Python's zlib. Small helpers turn raw digests into hex strings,
 * so a failure prints readable values. Where several functions compute the same hash, they are
 * held to the same expected value, so a change to one that alters its result shows up here.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "tests/support/test_support.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
  std::string s(2 * n, '0');
  digest_to_hex(d, n, s.data());
  return s;
}
std::string sha256_hex(const std::string& m) {
  uint8_t d[32];
  sha256_compute(m.data(), m.size(), d);
  return hex(d, 32);
}
std::string sha1_hex(const std::string& m) {
  uint8_t d[20];
  larkspur_sha1_compute(m.data(), m.size(), d);
  // Forty hex digits and the terminating NUL.
  char out[41];
  larkspur_sha1_hex(d, out);
  return out;
}
std::string unhex(const std::string& h) {
  std::string out;
  // Two digits make one byte, so "0a0b" gives the bytes 10 and 11. An odd last digit is dropped by
  // the loop condition.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((char)std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

struct HashCase {
  std::string message;
  const char* sha1;
  const char* sha256;
};

// FIPS 180-4 examples plus messages of 55, 56 and 64 bytes, where the padding
// spills into a second block or fills the first exactly.
const HashCase kHashCases[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Digest, KnownAnswers) {
  for (const auto& c : kHashCases) {
    SCOPED_TRACE("length " + std::to_string(c.message.size()));
    // One side is a std::string, so this compares the text and not the pointers.
    EXPECT_EQ(sha1_hex(c.message), c.sha1);
    EXPECT_EQ(sha256_hex(c.message), c.sha256);
    // The other SHA-256 and SHA-1 entry points must agree with the same table.
    uint8_t a[32], b[32];
    vorn_sha256_compute(c.message.data(), c.message.size(), a);
    larkspur_sha256_compute(c.message.data(), c.message.size(), b);
    EXPECT_EQ(hex(a, 32), c.sha256);
    EXPECT_EQ(hex(b, 32), c.sha256);
    uint8_t s1[20];
    vorn_sha1(c.message.data(), c.message.size(), s1);
    EXPECT_EQ(hex(s1, 20), c.sha1);
  }
}

TEST(Digest, Sha256SplitUpdatesMatchOneCall) {
  std::string text(1000, 0);
  // The pattern repeats only every 256 bytes, so neighbouring 64-byte blocks differ and a block
  // that is skipped, repeated or swapped with its neighbour changes the digest.
  for (size_t i = 0; i < text.size(); i++) text[i] = (char)(i * 7 + 3);
  uint8_t whole[32];
  vorn_sha256_compute(text.data(), text.size(), whole);
  // Each row adds up to 1000. The rows fill a 64-byte block exactly from pieces (1 + 63, or 55 + 1
  // + 8), pass whole blocks straight in, begin with an empty update, or leave a single byte for
  // the end.
  const std::vector<std::vector<size_t>> splits = {{1, 63, 936}, {64, 64, 872}, {0, 1000}, {999, 1}, {55, 1, 8, 936}};
  for (const auto& split : splits) {
    // Every split needs a freshly initialised context, since the state carries over from one
    // update to the next.
    VornSha256Ctx ctx;
    vorn_sha256_init(&ctx);
    size_t at = 0;
    for (size_t n : split) {
      vorn_sha256_update(&ctx, text.data() + at, n);
      at += n;
    }
    // Guards the table itself: a row with a wrong sum would otherwise look like a digest error.
    ASSERT_EQ(at, text.size());
    uint8_t d[32];
    vorn_sha256_final(&ctx, d);
    EXPECT_EQ(hex(d, 32), hex(whole, 32));
  }
  // Byte-at-a-time feeding crosses every buffer boundary.
  VornSha256Ctx ctx;
  vorn_sha256_init(&ctx);
  for (char ch : text) vorn_sha256_update(&ctx, &ch, 1);
  uint8_t d[32];
  vorn_sha256_final(&ctx, d);
  EXPECT_EQ(hex(d, 32), hex(whole, 32));
}

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (6 and 7 use a 131-byte key, hashed first).
TEST(Digest, HmacSha256Rfc4231) {
  struct Case {
    std::string key, data;
    const char* mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    uint8_t mac[32];
    hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac);
    EXPECT_EQ(hex(mac, 32), c.mac);
  }
  char out[65];
  // The hex form takes no lengths and writes 64 digits plus a NUL, hence the 65 bytes.
  hmac_sha256_hex("Jefe", "what do ya want for nothing?", out);
  EXPECT_STREQ(out, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Digest, Crc32KnownValuesAndRawRegister) {
  // With no input the register stays at all ones, and the final inversion makes it 0.
  EXPECT_EQ(crc32_compute("", 0), 0u);
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(larkspur_crc32_compute("123456789", 9), 0xCBF43926u);
  // The raw register form: callers start at all ones and invert at the end.
  uint32_t r = crc32_update(0xFFFFFFFFu, "1234", 4);
  r = crc32_update(r, "56789", 5);
  EXPECT_EQ(~r, 0xCBF43926u);
  // An empty update hands the register back as it was, with no inversion of its own.
  EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
}

// Random buffers of many lengths (covering the 8-byte fast loop and its tail)
// against Python's zlib.crc32.
TEST(Digest, Crc32MatchesZlib) {
  vtest::TempDir dir;
  // The fixed seed gives the same buffers on every run, so a mismatch can be reproduced.
  std::mt19937 rng(1234);
  std::string expected_list;
  std::vector<uint32_t> ours;
  // Lengths sit just below, at and just above multiples of 8: 7 bytes are all tail, 8 leave no
  // tail, and 17 are two rounds of the fast loop with one byte over.
  const size_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 1000, 4096, 65537};
  // Numbers the files b0, b1 and so on, and ends as the file count given to the script, which
  // reads them in the same order.
  int i = 0;
  for (size_t n : lengths) {
    std::vector<uint8_t> buf(n);
    for (auto& b : buf) b = (uint8_t)rng();
    ASSERT_TRUE(vtest::write_file(dir.file("b" + std::to_string(i++)), buf.data(), buf.size()));
    ours.push_back(crc32_compute(buf.data(), buf.size()));
  }
  std::string out;
  int rc = vtest::run_python(
      "import sys, zlib\n"
      "d = sys.argv[1]\n"
      "for i in range(int(sys.argv[2])):\n"
      "    print(zlib.crc32(open(f'{d}/b{i}', 'rb').read()))\n",
      {dir.path(), std::to_string(i)}, &out);
  ASSERT_EQ(rc, 0);
  std::vector<uint32_t> theirs;
  size_t pos = 0;
  while (pos < out.size()) {
    // Each line holds one unsigned decimal value. A last line without a newline is still read, and
    // empty lines are skipped.
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    if (nl > pos) theirs.push_back((uint32_t)std::stoul(out.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  // Comparing whole vectors also catches a missing or extra line of output.
  EXPECT_EQ(ours, theirs);
}

TEST(Digest, Fnv1a32) {
  EXPECT_EQ(fnv1a32("", 0), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32("foobar", 6), 0xBF9CF968u);
  // The hash is its own running state, with no final step, so hashing "foo" and continuing with
  // "bar" equals hashing "foobar" at once.
  EXPECT_EQ(fnv1a32_update(fnv1a32("foo", 3), "bar", 3), 0xBF9CF968u);
}

}  // namespace
