// The lobby's chats: the two rings as the server's lines arrive, the word filter
// on a small invented word list (so no test text is offensive), chat reports,
// and sending lines and reports to the test server, whose validator parses each
// message with Python's json module and checks its limits.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/lobby_client_fixture.h"

namespace {

// Invented words: "blip" a plain word of four letters, "zog" a short one,
// "moop" a substring word, "ruud" a word that doubles a letter, and two words
// in other scripts.
const char kWords[] =
    "blip\n"
    "zog\n"
    "~moop\n"
    "ruud\n"
    "\xD0\x93\xD0\xA0\xD0\xA3\xD0\x9A\n"  // ГРУК, folded to lower case when loaded
    "\xCE\xB6\xCF\x89\xCE\xBD\n"          // ζων
    " \r\n"                                // a line of nothing takes no slot
    "~\n";

// The word list and the switch are global, so every test loads kWords first. TearDown removes the
// variable before it reloads the words, because the switch is read during loading; in the other
// order, masking could stay off for later tests.
class ChatFilter : public testing::Test {
 protected:
  void SetUp() override { chat_filter_use_words(kWords); }
  void TearDown() override {
    unsetenv("VORN_CHAT_FILTER");
    chat_filter_use_words(kWords);
  }
  // The text is copied into a buffer of cap bytes and masked in place. A text of cap bytes or more
  // would be cut before the filter sees it, so long cases pass a larger cap.
  static std::string filtered(const std::string& text, int* masked = nullptr, size_t cap = 256) {
    std::vector<char> buf(cap);
    lobby_copy(buf.data(), cap, text.c_str());
    const int n = vorn_chat_filter_apply(buf.data(), cap);
    if (masked) *masked = n;
    return buf.data();
  }
};

// Each masked character becomes one '*', fillers between the letters included, and the return
// value counts words, not characters. "b l i p" gives seven stars and a count of 1.
TEST_F(ChatFilter, ListedWordsAreMaskedHoweverTheyAreWritten) {
  // kWords has eight lines, but the blank one and the lone "~" hold no word, which leaves six.
  EXPECT_EQ(vorn_chat_filter_word_count(), 6);
  EXPECT_EQ(vorn_chat_filter_enabled(), 1);
  const struct {
    const char* in;
    const char* out;
    int masked;
  } cases[] = {
      {"blip", "****", 1},
      {"BLIP", "****", 1},
      {"so blip it", "so **** it", 1},
      {"bliiip", "******", 1},              // a letter stretched
      {"b l i p", "*******", 1},            // spaced out
      {"b.l.i.p!", "*******!", 1},          // dotted; '!' folds to 'i' but is no letter of the word
      {"blips", "blips", 0},                // a lower-case letter after it: another word
      {"blipX", "****X", 1},                // capitals lie among the separators
      {"7blip", "7****", 1},                // so do digits
      {"Xblip", "X****", 1},
      {"bl1p", "****", 1},                  // look-alikes
      {"zog z0g", "*** ***", 2},
      {"@zog", "@***", 1},                  // boundaries are judged before folding
      {"xzog", "xzog", 0},
      {"b\xEF\xBD\x8Cip", "****", 1},       // a full-width letter shrinks to one '*'
      {"\xEF\xBC\xA2\xEF\xBC\xAC\xEF\xBC\xA9\xEF\xBC\xB0", "****", 1},  // full-width capitals
      {"bl\xC3\xAEp", "****", 1},           // î
      {"z\xC3\xB6g", "***", 1},             // ö
      {"zooog", "*****", 1},
      {"zogzog", "zogzog", 0},
      {"smoopy", "s****y", 1},              // a substring word inside a longer one
      {"ruud ruuud", "**** *****", 2},
      {"rud", "rud", 0},                    // a doubled letter of the word needs both
      {"\xD0\xB3\xD1\x80\xD1\x83\xD0\xBA!", "****!", 1},  // грук
      {"\xCE\x96\xCE\xA9\xCE\x9D", "***", 1},              // ΖΩΝ
      {"b-l_i'p", "*******", 1},
      {"b l i", "b l i", 0},                // the fillers end with the text
      {"", "", 0},
  };
  for (const auto& c : cases) {
    int masked = -1;
    EXPECT_EQ(filtered(c.in, &masked), c.out) << c.in;
    EXPECT_EQ(masked, c.masked) << c.in;
  }
}

// Each text starts with a listed word that would be masked alone, so an unchanged result shows
// that one malformed sequence stops the filter for the whole text. The cases are an impossible
// byte, a stray continuation byte, a cut sequence, a surrogate and a value above U+10FFFF.
TEST_F(ChatFilter, TextItCannotReadPassesUnchanged) {
  const std::string bad[] = {"blip \xFF", "blip \x80", "blip \xC3", "blip \xED\xA0\x80", "blip \xF5\x80\x80\x80"};
  for (const std::string& t : bad) {
    int masked = -1;
    EXPECT_EQ(filtered(t, &masked), t);
    EXPECT_EQ(masked, 0);
  }
  std::string long_text(1023, 'a');
  EXPECT_EQ(filtered(long_text + " blip", nullptr, 2048), long_text + " blip") << "over 1,023 characters";
  // 1,018 letters plus the five characters of " blip" make exactly 1,023, the longest text still
  // filtered. The case above has 1,028.
  std::string fits(1018, 'a');
  EXPECT_EQ(filtered(fits + " blip", nullptr, 2048), fits + " ****");
  // A buffer without its terminator within the capacity gets one, between
  // whole characters.
  char full[7] = {'b', 'l', 'i', 'p', ' ', '\xC3', '\xA9'};
  // One of the seven bytes must hold the terminator. The six left would end in half of the
  // two-byte character, so that half goes too and "blip " remains to be filtered.
  EXPECT_EQ(vorn_chat_filter_apply(full, sizeof full), 1);
  EXPECT_STREQ(full, "**** ");
  char out[8];
  // A null source counts as empty text, and the output is still terminated.
  EXPECT_EQ(vorn_chat_filter_copy(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // The text is cut to the capacity before it is filtered: five bytes hold "zog " and the
  // terminator, so one word is counted. Filtering first would have counted two.
  EXPECT_EQ(vorn_chat_filter_copy("zog zog", out, 5), 1);
  EXPECT_STREQ(out, "*** ");
}

// The variable takes effect when words are loaded, so each setenv is followed by a reload. Words
// are still loaded while masking is off, hence the unchanged count of 6.
TEST_F(ChatFilter, TheSwitchTurnsMaskingOffButKeepsTheWords) {
  for (const char* off : {"no", "0", "false", "N"}) {
    setenv("VORN_CHAT_FILTER", off, 1);
    chat_filter_use_words(kWords);
    EXPECT_EQ(vorn_chat_filter_enabled(), 0) << off;
    EXPECT_EQ(vorn_chat_filter_word_count(), 6);
    int masked = -1;
    EXPECT_EQ(filtered("blip", &masked), "blip");
    EXPECT_EQ(masked, 0);
  }
  setenv("VORN_CHAT_FILTER", "yes", 1);
  chat_filter_use_words(kWords);
  EXPECT_EQ(vorn_chat_filter_enabled(), 1);
}

// One code point folds to one code point, so 0xDF becomes a single 's'. Full-width forms go on to
// the look-alike rules: 0xFF10 is a wide '0' and ends as 'o'. Greek and Cyrillic letters stay in
// their own script, and the signs 0xD7 and 0xF7, which lie among the Latin letters, stay as they
// are.
TEST(ChatFold, LettersFoldToTheirBase) {
  const struct {
    uint32_t in, out;
  } cases[] = {{'Q', 'q'},   {'!', 'i'},   {'1', 'i'},     {'$', 's'},     {'5', 's'},     {'+', 't'},
               {'7', 't'},   {'0', 'o'},   {'3', 'e'},     {'4', 'a'},     {'@', 'a'},     {'|', 'l'},
               {'?', '?'},   {0xC5, 'a'},  {0xC6, 'a'},    {0xC7, 'c'},    {0xD0, 'd'},    {0xD7, 0xD7},
               {0xD8, 'o'},  {0xDE, 't'},  {0xDF, 's'},    {0xE9, 'e'},    {0xF7, 0xF7},   {0xFE, 't'},
               {0xFF, 'y'},  {0x105, 'a'}, {0x10C, 'c'},   {0x131, 'i'},   {0x138, 'k'},   {0x141, 'l'},
               {0x153, 'o'}, {0x17D, 'z'}, {0x17F, 's'},   {0x391, 0x3B1}, {0x3A9, 0x3C9}, {0x386, 0x3B1},
               {0x3CE, 0x3C9}, {0x3C2, 0x3C3}, {0x3B1, 0x3B1}, {0x410, 0x430}, {0x42F, 0x44F}, {0x401, 0x435},
               {0x451, 0x435}, {0x404, 0x454}, {0x406, 0x456}, {0x407, 0x457}, {0x490, 0x491}, {0xFF21, 'a'},
               {0xFF3A, 'z'}, {0xFF10, 'o'}, {0xFF01, 'i'}, {0xFF5E, '~'}, {0xFF41, 'a'}, {0x20AC, 'e'},
               {0x4E00, 0x4E00}};
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << std::hex << c.in;
}

TEST(ChatFilterBuiltIn, TheBuiltInListLoadsInItsOwnForm) {
  // Null selects the built-in list. Its size is only checked against a floor, so words can be
  // added or removed without touching this test.
  chat_filter_use_words(nullptr);
  EXPECT_GT(vorn_chat_filter_word_count(), 50);
  EXPECT_EQ(vorn_chat_filter_enabled(), 1);
  int masked = -1;
  char plain[] = "good game, well played";
  masked = vorn_chat_filter_apply(plain, sizeof plain);
  EXPECT_EQ(masked, 0);
  EXPECT_STREQ(plain, "good game, well played");
  // This test has no fixture, so it puts the small list back itself. The checks above are EXPECTs,
  // which do not end the test, so this line is reached even when one fails.
  chat_filter_use_words(kWords);
}

// ---- Rings --------------------------------------------------------------------------

class ChatRings : public testing::Test {
 protected:
  // Both rings and their line numbers are global. The disconnect empties the rings and restarts
  // the numbering, so the counts and seq values expected below hold in any test order.
  void SetUp() override {
    vorn_lobby_disconnect();
    chat_filter_use_words(kWords);
  }
  void TearDown() override { vorn_lobby_disconnect(); }
};

TEST_F(ChatRings, SixtyFourLinesAreKeptAndCounted) {
  for (int i = 1; i <= 65; i++) chat_push("p", "", "P", ("line " + std::to_string(i)).c_str(), "m", 0);
  // An empty line uses no number either: the next line stored, after the room is left, gets 66.
  chat_push("p", "", "P", "", "m", 0);  // empty lines are no lines
  EXPECT_EQ(vorn_lobby_chat_count(), 64);
  VornLobbyChatLine l;
  ASSERT_TRUE(vorn_lobby_chat_get(0, &l));
  EXPECT_STREQ(l.text, "line 2");
  ASSERT_TRUE(vorn_lobby_chat_get(63, &l));
  EXPECT_STREQ(l.text, "line 65");
  EXPECT_EQ(l.seq, 65);
  // An index outside the ring and a null output are both refused with a false return.
  EXPECT_FALSE(vorn_lobby_chat_get(64, &l));
  EXPECT_FALSE(vorn_lobby_chat_get(-1, &l));
  EXPECT_FALSE(vorn_lobby_chat_get(0, nullptr));
  EXPECT_EQ(vorn_lobby_server_chat_count(), 0) << "the rings are separate";
  // Leaving a room empties the room chat; the line numbers go on.
  handle_server_json(R"({"op":"left"})");
  EXPECT_EQ(vorn_lobby_chat_count(), 0);
  chat_push("p", "", "P", "again", "m", 0);
  ASSERT_TRUE(vorn_lobby_chat_get(0, &l));
  EXPECT_EQ(l.seq, 66);
  vorn_lobby_disconnect();
  chat_push("p", "", "P", "after", "m", 0);
  ASSERT_TRUE(vorn_lobby_chat_get(0, &l));
  EXPECT_EQ(l.seq, 1) << "a disconnect starts counting again";
}

// The messages go straight to the handler without a server, so the local id is set by hand. A line
// is the player's own when its from_player_id equals that id.
TEST_F(ChatRings, LinesAreFilteredAndMarkedButSystemLinesStayAsSent) {
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "me");
  handle_server_json(R"({"op":"chat","text":"blip you","from_player_id":"me","from_account":"acc",)"
                     R"("from":"Me","mid":"m1"})");
  // The sender id matches the local player, yet a system line is not marked as the player's own.
  // It also loses its message id, so there is nothing to report it by.
  handle_server_json(R"({"op":"chat","text":"blip notice","from_player_id":"me","mid":"m2","system":true})");
  handle_server_json(R"({"op":"chat","text":"hi","from_player_id":"other","mid":"m3"})");
  handle_server_json(R"({"op":"server_chat","text":"zog all","from_player_id":"me","mid":"s1","system":true})");
  VornLobbyChatLine l;
  ASSERT_EQ(vorn_lobby_chat_count(), 3);
  ASSERT_TRUE(vorn_lobby_chat_get(0, &l));
  EXPECT_STREQ(l.text, "**** you");
  EXPECT_STREQ(l.from_account, "acc");
  EXPECT_STREQ(l.from, "Me");
  EXPECT_STREQ(l.mid, "m1");
  EXPECT_EQ(l.is_self, 1);
  EXPECT_EQ(l.system, 0);
  ASSERT_TRUE(vorn_lobby_chat_get(1, &l));
  EXPECT_STREQ(l.text, "blip notice");
  EXPECT_STREQ(l.mid, "");
  EXPECT_EQ(l.system, 1);
  EXPECT_EQ(l.is_self, 0);
  ASSERT_TRUE(vorn_lobby_chat_get(2, &l));
  EXPECT_EQ(l.is_self, 0);
  ASSERT_TRUE(vorn_lobby_server_chat_get(0, &l));
  EXPECT_STREQ(l.text, "*** all") << "the server chat has no system lines";
  EXPECT_EQ(l.system, 0);
  EXPECT_EQ(l.is_self, 1);
  // Without a local id no line is the player's own.
  g_lc.player_id[0] = 0;
  // Both ids are empty here, so a plain comparison would call them equal. An empty local id has to
  // be ruled out first.
  chat_push("", "", "", "x", "m4", 0);
  ASSERT_TRUE(vorn_lobby_chat_get(3, &l));
  EXPECT_EQ(l.is_self, 0);
}

TEST_F(ChatRings, ALineCutInsideACharacterIsStillFiltered) {
  // 250 bytes, then the word, then a two-byte character the 255-byte cut splits.
  std::string text = std::string(250, 'a') + " zog\xC3\xA9";
  // 250 letters and " zog" take 254 bytes, so byte 255 is the first half of the last character.
  // Left in place, it would make the text malformed and the filter would pass "zog" unmasked; it
  // has to be dropped before filtering.
  chat_push("p", "", "P", text.c_str(), "m", 0);
  VornLobbyChatLine l;
  ASSERT_TRUE(vorn_lobby_chat_get(0, &l));
  EXPECT_EQ(std::string(l.text), std::string(250, 'a') + " ***");
}

// ---- Reports ------------------------------------------------------------------------

TEST(ChatReport, TheReportNamesUpToSixteenLines) {
  char buf[2048];
  std::vector<std::string> ids;
  for (int i = 0; i < 20; i++) ids.push_back("m" + std::to_string(i));
  // The pointers refer to the strings inside ids, so ids must be complete before this loop and
  // must not grow afterwards.
  std::vector<const char*> mids;
  for (auto& s : ids) mids.push_back(s.c_str());
  VornChatReportContext ctx = {"Vantaris", "1.2", "pc", "ws://h/", "L1", "lobby"};
  // Of the 20 ids only m0 to m15 are used. The null reason is sent as "other", and the quotes and
  // the control character in the note are escaped.
  const int n = vorn_chat_report_build(buf, sizeof buf, mids.data(), 20, nullptr, "a \"note\"\x01", &ctx);
  ASSERT_GT(n, 0);
  EXPECT_EQ((size_t)n, strlen(buf));
  EXPECT_STREQ(buf,
               R"({"op":"chat_report","v":1,"reason":"other","note":"a \"note\"\u0001","game":"Vantaris",)"
               R"("game_version":"1.2","platform":"pc","server":"ws://h/","lobby":"L1","scope":"lobby","mids":[)"
               R"("m0","m1","m2","m3","m4","m5","m6","m7","m8","m9","m10","m11","m12","m13","m14","m15"]})");
  // Empty and null ids are skipped. With none left there is nothing to report, so the result is 0
  // and not a message with an empty list.
  const char* none[] = {"", nullptr, ""};
  EXPECT_EQ(vorn_chat_report_build(buf, sizeof buf, none, 3, "spam", "", &ctx), 0);
  EXPECT_EQ(vorn_chat_report_build(buf, sizeof buf, mids.data(), 0, "spam", "", &ctx), 0);
  EXPECT_EQ(vorn_chat_report_build(buf, 63, mids.data(), 1, "spam", "", &ctx), 0);
  // Even with no context this message takes 142 characters plus the terminator, so 120 bytes
  // cannot hold it. The builder returns 0 rather than a cut message, which would not be valid
  // JSON.
  EXPECT_EQ(vorn_chat_report_build(buf, 120, mids.data(), 1, "spam", "", nullptr), 0) << "does not fit";
  ASSERT_GT(vorn_chat_report_build(buf, sizeof buf, mids.data(), 1, "spam", "", nullptr), 0);
  EXPECT_STREQ(buf, R"({"op":"chat_report","v":1,"reason":"spam","note":"","game":"","game_version":"",)"
                    R"("platform":"","server":"","lobby":"","scope":"","mids":["m0"]})");
  const std::string note(600, 'n');
  ASSERT_GT(vorn_chat_report_build(buf, sizeof buf, mids.data(), 1, "x", note.c_str(), nullptr), 0);
  // The search text includes the closing quote, so it matches only if the 600-byte note was cut to
  // exactly 500.
  EXPECT_NE(strstr(buf, ("\"note\":\"" + std::string(500, 'n') + "\",").c_str()), nullptr);
}

// ---- Against the test server --------------------------------------------------------

class ChatServer : public lobbytest::LobbyServerTest {};

TEST_F(ChatServer, LinesAndReportsReachTheServerWithinTheirLimits) {
  EXPECT_EQ(vorn_lobby_send_server_chat("hello"), -1) << "not connected";
  const char* one[] = {"m1"};
  EXPECT_EQ(vorn_lobby_report_chat(one, 1, "spam", ""), -1);
  ASSERT_TRUE(connect_ready(server_->url()));
  EXPECT_EQ(vorn_lobby_send_chat("hello"), -1) << "not in a room";
  EXPECT_EQ(vorn_lobby_send_chat(""), -1);
  // The client is connected by now, so it is the null text that is refused.
  EXPECT_EQ(vorn_lobby_send_server_chat(nullptr), -1);
  // The line comes back from the server with its tab and quotes intact but without the \x01, as
  // the comparison below shows.
  ASSERT_EQ(vorn_lobby_send_server_chat("tab\there \"quoted\"\x01"), 0);
  ASSERT_TRUE(pump_until([] { return vorn_lobby_server_chat_count() == 1; }));
  VornLobbyChatLine l;
  ASSERT_TRUE(vorn_lobby_server_chat_get(0, &l));
  EXPECT_STREQ(l.text, "tab\there \"quoted\"");
  EXPECT_EQ(l.is_self, 1);
  EXPECT_NE(l.mid[0], 0);

  ASSERT_EQ(vorn_lobby_create("Room", "Vantaris", "dev", "", "0.0.0.0:7777", nullptr, 2), 0);
  // A return of 0 from the create call does not yet mean the player is in the room. Room chat is
  // refused until then, so the test waits here.
  ASSERT_TRUE(pump_until([] { return vorn_lobby_in_lobby() != 0; }));
  const std::string long_line(600, 'x');
  ASSERT_EQ(vorn_lobby_send_chat(long_line.c_str()), 0);
  ASSERT_TRUE(pump_until([] { return vorn_lobby_chat_count() == 1; }));
  ASSERT_TRUE(vorn_lobby_chat_get(0, &l));
  EXPECT_EQ(strlen(l.text), 255u) << "the ring keeps 255 bytes of the 518 sent";
  const std::string chat = sent("chat");
  EXPECT_EQ(chat, R"({"op":"chat","text":")" + std::string(518, 'x') + "\"}");

  // The empty id is skipped, but "m-other" is sent although no line in the ring has it: the client
  // does not check ids against its rings. The empty reason becomes "other", as a null one does in
  // the builder.
  const char* mids[] = {l.mid, "", "m-other"};
  ASSERT_EQ(vorn_lobby_report_chat(mids, 3, "", "a note\n"), 0);
  const char* empty[] = {"", ""};
  // With only empty ids the call fails and sends nothing. The count of one report at the end
  // confirms it.
  EXPECT_EQ(vorn_lobby_report_chat(empty, 2, "spam", ""), -1);
  ASSERT_TRUE(server_saw("chat_report"));
  const std::string report = sent("chat_report");
  // The game and version are those given when the room was created. The match stops at the opening
  // quote of the lobby id, whose value this test does not know.
  EXPECT_NE(report.find(R"("reason":"other","note":"a note\n","game":"Vantaris","game_version":"dev",)"
                        R"("platform":"unknown","server":")" + std::string(vorn_lobby_url()) + R"(","lobby":")"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(R"("scope":"lobby","mids":[")" + std::string(l.mid) + R"(","m-other"]})"), std::string::npos)
      << report;
  EXPECT_EQ(count_op("chat_report"), 1);
}

}  // namespace
