// The blank memory-card image, judged by an independent Python check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/launcher/model_fixture.h"

namespace {

using lmtest::exists;
using lmtest::get;
using lmtest::put;
using lmtest::Sandbox;

// The verdict is the text the script prints: run_command's own result is dropped, so callers
// compare the whole text with "ok\n".
std::string python_check(const std::string& path) {
  std::string out;
  std::string script = std::string(VANTARIS_SOURCE_DIR) + "/tests/launcher/memcard_check.py";
  vtest::run_command("/usr/bin/python3 " + vtest::shell_quote(script) + " " + vtest::shell_quote(path), &out);
  return out;
}

TEST(LauncherMemcard, BlankImagePassesTheIndependentCheck) {
  Sandbox box;
  std::string card = box.work("card.mcd");
  ASSERT_EQ(larkspur_memcard_format_file(card.c_str()), 0);
  EXPECT_EQ(get(card).size(), 131072u);
  EXPECT_EQ(python_check(card), "ok\n");
  std::string image = get(card);
  // The cast matters for 0xA0 below: where char is signed that byte reads as -96 and would not
  // equal 160.
  EXPECT_EQ((uint8_t)image[127], 0x0E);
  EXPECT_EQ((uint8_t)image[128 + 127], 0xA0);
}

TEST(LauncherMemcard, FormattingReplacesAnExistingFile) {
  Sandbox box;
  std::string card = box.work("card.mcd");
  // 200000 bytes is longer than the 131072-byte image, so a format that wrote over the old file
  // without cutting it would leave Z bytes at the end.
  ASSERT_TRUE(put(card, std::string(200000, 'Z')));
  ASSERT_EQ(larkspur_memcard_format_file(card.c_str()), 0);
  EXPECT_EQ(python_check(card), "ok\n");
  EXPECT_FALSE(exists(card + ".tmp"));
}

TEST(LauncherMemcard, RefusalsCreateNothing) {
  Sandbox box;
  EXPECT_EQ(larkspur_memcard_format_file(""), -1);
  EXPECT_EQ(larkspur_memcard_format_file(nullptr), -1);
  EXPECT_FALSE(exists(box.work(".tmp")));
  EXPECT_EQ(larkspur_memcard_format_file(box.work("missing/card.mcd").c_str()), -1);
  EXPECT_FALSE(exists(box.work("missing")));
  // A failed write leaves the old card whole.
  std::string card = box.work("old.mcd");
  ASSERT_TRUE(put(card, "OLD"));
  // A folder under the temporary name makes opening it for writing fail, for root too, which
  // permission bits would not.
  ASSERT_EQ(mkdir((card + ".tmp").c_str(), 0755), 0);
  EXPECT_EQ(larkspur_memcard_format_file(card.c_str()), -1);
  EXPECT_EQ(get(card), "OLD");
}

}  // namespace
