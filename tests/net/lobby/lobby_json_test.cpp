// The lobby's JSON texts: escaping client strings, the first-occurrence readers
// of server messages, mod package rows in both directions, and every client
// message as the test server's validator sees it.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"
#include "tests/support/test_support.h"

namespace {

std::string escaped(const char* src, size_t cap) {
  char out[256];
  memset(out, 'X', sizeof out);
  int n = vorn_lobby_json_escape(src, out, cap);
  EXPECT_EQ((size_t)n, strlen(out));
  return out;
}

TEST(LobbyJsonEscape, KeepsWithinTheCapacityAndNeverCutsAPairOrACharacter) {
  struct Case {
    const char* src;
    size_t cap;
    const char* want;
  } cases[] = {
      {"a\"b", 4, "a"},                       // the pair no longer fits
      {"a\"b", 6, "a\\\"b"},
      {"x\ty\nz\r", 64, "x\\ty\\nz\\r"},
      {"back\\slash", 64, "back\\\\slash"},
      {"a\x01" "b\x1f" "c\x7f", 64, "abc\x7f"},  // other control characters are dropped
      {"", 10, ""},
      {"abc", 2, ""},
      {"abc", 3, "a"},
      {"abc", 1, ""},
      {"\xc3\xa9", 3, ""},                    // a two-byte character needs four bytes of room
      {"\xc3\xa9", 4, "\xc3\xa9"},
      {"a\xe2\x82\xac", 5, "a"},              // the euro sign would be cut
      {"a\xe2\x82\xac", 6, "a\xe2\x82\xac"},
      {"a\xff" "b\x80" "c\xc3", 64, "abc"},    // bytes that are no text are dropped
      {"\xed\xa0\x80z", 64, "z"},             // an encoded surrogate is no text either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << " src " << c.src);
    EXPECT_EQ(escaped(c.src, c.cap), c.want);
  }
  char out[8] = "keep";
  EXPECT_EQ(vorn_lobby_json_escape(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(vorn_lobby_json_escape("a", out, 0), 0);
  EXPECT_STREQ(out, "keep");
}

TEST(LobbyJsonRead, StringsComeFromTheObjectsOwnKeyUnescapedAndCut) {
  struct Case {
    const char* json;
    const char* key;
    size_t cap;
    const char* want;  // null: no string value (the destination is then emptied)
  } cases[] = {
      {R"({"k":"\u0041\u00e9"})", "k", 64, "A\xc3\xa9"},  // escapes decode to their characters
      {R"({"k":"a\nb\rc\td\"e\\f\/g"})", "k", 64, "a\nb\rc\td\"e\\f/g"},
      {R"({"k":"abcdef"})", "k", 4, "abc"},
      {R"({"k" :	 "spaced"})", "k", 64, "spaced"},
      // Only this object's own keys count: not a nested object's, not a value's.
      {R"({"a":{"k":"inner"},"k":"outer"})", "k", 64, "outer"},
      {R"({"a":{"k":"inner"}})", "k", 64, nullptr},
      {R"({"name":"\"k\":\"fake\"","k":"real"})", "k", 64, "real"},
      {R"({"name":"k"})", "k", 64, nullptr},
      // A key written twice keeps its first value.
      {R"({"k":"first","k":"second"})", "k", 64, "first"},
      {R"({"k":{"x":1},"k":"second"})", "k", 64, nullptr},
      {R"({"k":5})", "k", 64, nullptr},  // not a string
      {R"({"k":null})", "k", 64, nullptr},
      {R"({"other":"x"})", "k", 64, nullptr},  // missing
      {R"({"k")", "k", 64, nullptr},           // no JSON text: nothing is read
      {R"({"k":"unterminated)", "k", 64, nullptr},
      {R"(["k","v"])", "k", 64, nullptr},      // the top level must be an object
      // Cut on a character boundary: 5 bytes fit in 6, the euro sign does not.
      {"{\"k\":\"ab\xc3\xa9\xe2\x82\xac\"}", "k", 6, "ab\xc3\xa9"},
      // A byte that is no UTF-8 is dropped before parsing; a cut stops at an
      // embedded NUL.
      {"{\"k\":\"a\xff" "b\x80" "c\"}", "k", 64, "abc"},
      {R"({"k":"ab\u0000cd"})", "k", 64, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    char dst[64] = "keep";
    const char* r = json_get_str(c.json, c.key, dst, c.cap);
    if (c.want) {
      ASSERT_EQ(r, dst);
      EXPECT_STREQ(dst, c.want);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_STREQ(dst, "") << "the destination is written on every path";
    }
  }
  // The exported form takes null inputs.
  char dst[16] = "keep";
  EXPECT_EQ(vorn_lobby_json_get_str(R"({"k":5})", "k", dst, sizeof dst), nullptr);
  EXPECT_STREQ(dst, "");
  strcpy(dst, "keep");
  EXPECT_EQ(vorn_lobby_json_get_str(nullptr, "k", dst, sizeof dst), nullptr);
  EXPECT_STREQ(dst, "");
  EXPECT_STREQ(vorn_lobby_json_get_str(R"({"k":"v"})", "k", dst, sizeof dst), "v");
}

TEST(LobbyJsonRead, NumbersAndBooleans) {
  struct Case {
    const char* json;
    int def;
    int want_int;
    int want_bool;
  } cases[] = {
      {R"({"n":42})", 7, 42, 7},
      {R"({"n": -5})", 7, -5, 7},
      {R"({"n":3.0})", 7, 3, 7},          // a whole number written with a fraction
      {R"({"n":3.5})", 7, 7, 7},          // no integer: the default
      {R"({"n":"7"})", 7, 7, 7},          // a quoted number is a string: the default
      {R"({"n":+3})", 7, 7, 7},           // no JSON text
      {R"({"n":99999999999})", 7, INT_MAX, 7},
      {R"({"n":-99999999999})", 7, INT_MIN, 7},
      {R"({"n":18446744073709551615})", 7, INT_MAX, 7},
      {R"({"n": true})", 7, 7, 1},
      {R"({"n":false})", 7, 7, 0},
      {R"({"n":null})", 7, 7, 7},
      {R"({"m":1})", 7, 7, 7},
      {R"({"m":{"n":1}})", 7, 7, 7},      // a nested key is no key of this object
      {R"({"n")", 7, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_get_int(c.json, "n", c.def), c.want_int);
    EXPECT_EQ(json_get_bool(c.json, "n", c.def), c.want_bool);
  }
  EXPECT_EQ(vorn_lobby_json_get_int(nullptr, "n", 9), 9);
  EXPECT_EQ(vorn_lobby_json_get_bool(R"({"n":true})", nullptr, 9), 9);
}

// A value of the wrong type reads as missing, with one log line per message
// kind and connection.
TEST(LobbyJsonRead, WrongTypesAreLoggedOncePerMessageKind) {
  json_notes_reset();
  testing::internal::CaptureStderr();
  char out[16];
  lobbytest::Parsed chat(R"({"op":"chat","mid":1,"text":2,"system":"yes"})", "chat");
  EXPECT_EQ(chat.obj.str("mid", out, sizeof out), nullptr);
  EXPECT_EQ(chat.obj.str("text", out, sizeof out), nullptr);
  EXPECT_EQ(chat.obj.flag("system", 0), 0);
  lobbytest::Parsed list(R"({"op":"lobby_list","lobbies":{}})", "lobby_list");
  EXPECT_FALSE(list.obj.arr("lobbies").valid());
  lobbytest::Parsed again(R"({"op":"chat","mid":[]})", "chat");
  EXPECT_EQ(again.obj.str("mid", out, sizeof out), nullptr);
  lobbytest::Parsed quiet(R"({"mid":1})", nullptr);  // a text read without a message kind
  EXPECT_EQ(quiet.obj.str("mid", out, sizeof out), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorn_lobby: a \"chat\" message holds \"mid\" that is not a string; it is read as missing\n"
            "vorn_lobby: a \"lobby_list\" message holds \"lobbies\" that is not an array; it is read as missing\n");
  // A new connection logs again.
  json_notes_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(again.obj.str("mid", out, sizeof out), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// ---- Mod package rows -------------------------------------------------------------

std::string small_row(int i) {
  return "{\"id\":\"m" + std::to_string(i) + "\",\"ver\":\"1." + std::to_string(i) + "\",\"n\":\"Mod\",\"f\":\"\"}";
}

TEST(LobbyModRows, ReadingKeepsValidRowsOfSoundObjects) {
  VornModRow rows[VORN_LOBBY_MAX_MODS];
  EXPECT_EQ(parse_mod_pkg_array(R"({"op":"need_mods","mods":[]})", "mods", rows), 0);
  EXPECT_EQ(parse_mod_pkg_array(R"({"mods":[{"id":"only_id","n":"x"}]})", "mods", rows), 0);
  EXPECT_EQ(parse_mod_pkg_array(R"({"mods":{"id":"a","ver":"1"}})", "mods", rows), 0);
  EXPECT_EQ(parse_mod_pkg_array(R"({"other":[]})", "mods", rows), 0);
  EXPECT_EQ(parse_mod_pkg_array(R"({"mods":[)", "mods", rows), 0);
  EXPECT_EQ(parse_mod_pkg_array(nullptr, "mods", rows), 0);
  EXPECT_EQ(parse_mod_pkg_array(R"({"mods":[]})", nullptr, rows), 0);

  // An escaped quote and a closing brace inside a string leave the object whole.
  ASSERT_EQ(parse_mod_pkg_array(R"({"mods":[ {"id":"a","ver":"1","n":"x\"}y","f":"p.bin,q.bin","nf":"q.bin"} ]})",
                                "mods", rows),
            1);
  EXPECT_STREQ(rows[0].id, "a");
  EXPECT_STREQ(rows[0].ver, "1");
  EXPECT_STREQ(rows[0].n, "x\"}y");
  EXPECT_STREQ(rows[0].f, "p.bin,q.bin");
  EXPECT_STREQ(rows[0].nf, "q.bin");

  std::string seventeen = "{\"mods\":[";
  for (int i = 0; i < 17; i++) seventeen += (i ? "," : "") + small_row(i);
  seventeen += "]}";
  ASSERT_EQ(parse_mod_pkg_array(seventeen.c_str(), "mods", rows), 16);
  EXPECT_STREQ(rows[15].id, "m15");

  // An object of 1,100 bytes between two small ones is skipped.
  std::string big = "{\"id\":\"big\",\"ver\":\"1\",\"n\":\"" + std::string(1060, 'n') + "\"}";
  ASSERT_GT(big.size(), 1024u);
  std::string three = "{\"mods\":[" + small_row(1) + "," + big + "," + small_row(2) + "]}";
  ASSERT_EQ(parse_mod_pkg_array(three.c_str(), "mods", rows), 2);
  EXPECT_STREQ(rows[0].id, "m1");
  EXPECT_STREQ(rows[1].id, "m2");

  // A text that ends inside an object is no JSON text: no rows at all.
  std::string cut = "{\"mods\":[" + small_row(1) + ",{\"id\":\"m2\",\"ver\":\"2\"";
  EXPECT_EQ(parse_mod_pkg_array(cut.c_str(), "mods", rows), 0);
  // Each row's fields come from that row's own keys: an id of "f" or "n" is
  // an id, and an element that is no object is no row.
  ASSERT_EQ(parse_mod_pkg_array(R"({"mods":["{\"id\":\"x\",\"ver\":\"1\"}",{"id":"f","ver":"n","n":"ver","f":"id"}]})",
                                "mods", rows),
            1);
  EXPECT_STREQ(rows[0].id, "f");
  EXPECT_STREQ(rows[0].ver, "n");
  EXPECT_STREQ(rows[0].n, "ver");
  EXPECT_STREQ(rows[0].f, "id");
  // Over-long fields are cut to their widths.
  std::string wide = "{\"mods\":[{\"id\":\"" + std::string(200, 'i') + "\",\"ver\":\"" + std::string(50, 'v') + "\"}]}";
  ASSERT_EQ(parse_mod_pkg_array(wide.c_str(), "mods", rows), 1);
  EXPECT_EQ(strlen(rows[0].id), 95u);
  EXPECT_EQ(strlen(rows[0].ver), 31u);
}

VornModRow row(const char* id, const char* ver, const char* n, const char* f, const char* nf) {
  VornModRow r;
  memset(&r, 0, sizeof r);
  snprintf(r.id, sizeof r.id, "%s", id);
  snprintf(r.ver, sizeof r.ver, "%s", ver);
  snprintf(r.n, sizeof r.n, "%s", n);
  snprintf(r.f, sizeof r.f, "%s", f);
  snprintf(r.nf, sizeof r.nf, "%s", nf);
  return r;
}

TEST(LobbyModRows, WritingEscapesEachFieldAndLeavesOutEmptyNf) {
  VornModRow rows[] = {row("a\"b", "1", "Name", "x\ty", ""), row("c", "2", "", "f1,f2", "f2"),
                       row("", "3", "no id", "", ""), row("d", "", "no version", "", "")};
  char buf[1024];
  uint32_t n = append_mod_pkg_array(buf, sizeof buf, "pkgs", rows, 4);
  EXPECT_STREQ(buf,
               "\"pkgs\":[{\"id\":\"a\\\"b\",\"ver\":\"1\",\"n\":\"Name\",\"f\":\"x\\ty\"},"
               "{\"id\":\"c\",\"ver\":\"2\",\"n\":\"\",\"f\":\"f1,f2\",\"nf\":\"f2\"}]");
  EXPECT_EQ(n, strlen(buf));
  // What was written reads back as the same rows.
  std::string json = "{" + std::string(buf) + "}";
  VornModRow back[VORN_LOBBY_MAX_MODS];
  ASSERT_EQ(parse_mod_pkg_array(json.c_str(), "pkgs", back), 2);
  EXPECT_STREQ(back[0].id, "a\"b");
  EXPECT_STREQ(back[0].f, "x\ty");
  EXPECT_STREQ(back[1].nf, "f2");

  EXPECT_EQ(append_mod_pkg_array(buf, sizeof buf, "pkgs", rows, 0), strlen("\"pkgs\":[]"));
  EXPECT_STREQ(buf, "\"pkgs\":[]");
  EXPECT_EQ(append_mod_pkg_array(buf, 7, "pkgs", rows, 0), 0u);
  EXPECT_EQ(append_mod_pkg_array(buf, sizeof buf, nullptr, rows, 1), 0u);
  // Nothing partial: an array that does not fit is 0 and an empty text.
  EXPECT_EQ(append_mod_pkg_array(buf, 60, "pkgs", rows, 2), 0u);
  EXPECT_STREQ(buf, "");
}

// ---- Every client message, through the server's validator -------------------------------

std::string caps_member(const VornModRow* plan, int count) {
  char arr[4200];
  EXPECT_GT(append_mod_pkg_array(arr, sizeof arr, "mod_plan", plan, count), 0u);
  return std::string(",\"match_caps\":{\"v\":1,\"input_delay\":3,\"force_turn\":false,\"force_input_relay\":false,"
                     "\"rollback\":true,") +
         arr + ",\"mod_set\":\"set\",\"mod_cosmetic_allow\":\"\"}";
}

std::string offer_member(const VornModRow* rows, int count) {
  char arr[2100];
  EXPECT_GT(append_mod_pkg_array(arr, sizeof arr, "pkgs", rows, count), 0u);
  return std::string(",\"mod_offer\":{") + arr + "}";
}

TEST(LobbyMessages, EveryBuilderWritesWhatTheServerAccepts) {
  // Texts that test the escaping: quotes, backslashes, controls, non-ASCII, and
  // runs long enough to be cut at each capacity (a two-byte character at the cut).
  const std::string tricky = "Qu\"ote \\ tab\t nl\n bell\x07 caf\xc3\xa9 \xe2\x82\xac";
  const std::string huge = std::string(4999, 'x') + "\xc3\xa9\xc3\xa9\"\"";
  const char* t = tricky.c_str();
  const char* h = huge.c_str();
  VornModRow plan[VORN_LOBBY_MAX_MODS];
  for (int i = 0; i < VORN_LOBBY_MAX_MODS; i++) plan[i] = row(("mod\"" + std::to_string(i)).c_str(), "1.0", t, "a,b", "b");
  const std::string caps = caps_member(plan, 4);
  const std::string offer = offer_member(plan, 3);

  std::vector<std::string> out;
  char buf[12288];
  auto add = [&](int n, const char* what) {
    EXPECT_GT(n, 0) << what;
    if (n > 0) {
      EXPECT_EQ((size_t)n, strlen(buf)) << what;
      out.push_back(buf);
    }
  };
  add(lobby_msg_hello(buf, sizeof buf, t, h, nullptr), "hello");
  add(lobby_msg_hello(buf, sizeof buf, h, t, h), "hello with session");
  add(lobby_msg_list(buf, sizeof buf, t, h, 1), "list strict");
  add(lobby_msg_list(buf, sizeof buf, t, h, 0), "list loose");
  add(lobby_msg_list(buf, sizeof buf, "", "", 0), "list bare");
  add(lobby_msg_create(buf, sizeof buf, h, t, h, h, 4, 1, t, "", caps.c_str()), "create");
  add(lobby_msg_create(buf, sizeof buf, "", "", "", "", 2, 0, "0.0.0.0:7777", nullptr, nullptr), "create plain");
  add(lobby_msg_join(buf, sizeof buf, t, h, "0.0.0.0:7778", h, t, h, offer.c_str()), "join");
  add(lobby_msg_join(buf, sizeof buf, "L1", "", "0.0.0.0:7778", nullptr, "", "dev", nullptr), "join plain");
  add(lobby_msg_leave(buf, sizeof buf), "leave");
  add(lobby_msg_kick(buf, sizeof buf, 3), "kick");
  add(lobby_msg_move(buf, sizeof buf, 1, 65), "move");
  add(lobby_msg_set_match_caps(buf, sizeof buf, caps.c_str()), "set_match_caps");
  add(lobby_msg_seat_move(buf, sizeof buf, 2), "seat_move");
  add(lobby_msg_seat_swap_request(buf, sizeof buf, 1), "seat_swap_request");
  add(lobby_msg_seat_swap_answer(buf, sizeof buf, 1, h), "seat_swap_answer");
  add(lobby_msg_set_ready(buf, sizeof buf, 1, offer.c_str()), "set_ready");
  add(lobby_msg_set_ready(buf, sizeof buf, 0, nullptr), "set_ready plain");
  add(lobby_msg_start(buf, sizeof buf, caps.c_str()), "start");
  add(lobby_msg_start(buf, sizeof buf, nullptr), "start plain");
  add(lobby_msg_chat(buf, sizeof buf, h), "chat");
  add(lobby_msg_server_chat(buf, sizeof buf, h, h), "server_chat");
  const std::string fp(64, 'a');
  LobbyDesyncFields d = {h, h, 0xFFFFFFFFu, h, 0xDEADBEEFu, 0x01234567u, 1, fp.c_str(), h};
  add(lobby_msg_desync_report(buf, sizeof buf, &d), "desync_report");
  LobbyDesyncFields d2 = {"", nullptr, 5, nullptr, 1, 2, 0, "", nullptr};
  add(lobby_msg_desync_report(buf, sizeof buf, &d2), "desync_report plain");
  add(lobby_msg_signal(buf, sizeof buf, "signal", t, "", 100, 0, h), "signal");
  add(lobby_msg_signal(buf, sizeof buf, "probe_signal", "L1", "", 3, 255, t), "probe_signal");
  add(lobby_msg_get_turn_credentials(buf, sizeof buf), "get_turn_credentials");
  std::string blocks = "acct\"one;;" + std::string(40, 'z') + ";ok\ttab;\x01;";
  for (int i = 0; i < 400; i++) blocks += std::string(30, 'a' + i % 26) + ";";
  add(lobby_msg_set_blocks(buf, sizeof buf, blocks.c_str()), "set_blocks");
  add(lobby_msg_automatch_rulesets(buf, sizeof buf, h), "automatch_rulesets");
  std::string exempt = "one\"x;two\n" + std::string(160, 'S') + ";three";
  LobbyAutomatchQueueFields q = {h, h, fp.c_str(), h, 2, 1, exempt.c_str(), 1, 42};
  add(lobby_msg_automatch_queue(buf, sizeof buf, &q), "automatch_queue");
  LobbyAutomatchQueueFields q2 = {"", "dev", fp.c_str(), "duel", 2, 0, nullptr, 0, -1};
  add(lobby_msg_automatch_queue(buf, sizeof buf, &q2), "automatch_queue plain");
  add(lobby_msg_automatch_cancel(buf, sizeof buf), "automatch_cancel");
  add(lobby_msg_automatch_accept(buf, sizeof buf, h, 0), "automatch_accept");
  add(lobby_msg_automatch_rtt(buf, sizeof buf, 37), "automatch_rtt");
  add(lobby_msg_ping(buf, sizeof buf), "ping");
  add(lobby_msg_set_host_endpoint(buf, sizeof buf, ("203.0.113.9:7777\"" + std::string(80, '9')).c_str()),
      "set_host_endpoint");
  add(lobby_msg_path_report(buf, sizeof buf, "direct", "srflx"), "path_report");
  add(lobby_msg_path_report(buf, sizeof buf, "fail", nullptr), "path_report plain");

  vtest::TempDir dir;
  std::string text;
  for (const auto& m : out) text += m + "\n";
  ASSERT_TRUE(vtest::write_file(dir.file("messages.txt"), text.data(), text.size()));
  std::string report;
  int rc = vtest::run_command("/usr/bin/python3 " +
                                  vtest::shell_quote(std::string(VANTARIS_SOURCE_DIR) +
                                                     "/tests/net/lobby/server/lobby_validator.py") +
                                  " < " + vtest::shell_quote(dir.file("messages.txt")),
                              &report);
  EXPECT_EQ(rc, 0) << report << "\n" << text;
  EXPECT_EQ(report, "");
}

TEST(LobbyMessages, KnownShapesAndRefusals) {
  char buf[12288];
  ASSERT_GT(lobby_msg_list(buf, sizeof buf, "G", "1.2+local", 0), 0);
  EXPECT_STREQ(buf, R"({"op":"list","game_name":"G"})");
  ASSERT_GT(lobby_msg_list(buf, sizeof buf, "", "", 0), 0);
  EXPECT_STREQ(buf, R"({"op":"list"})");
  ASSERT_GT(lobby_msg_list(buf, sizeof buf, "", "1.0", 1), 0);
  EXPECT_STREQ(buf, R"({"op":"list","game_name":"","game_version":"1.0"})");
  ASSERT_GT(lobby_msg_hello(buf, sizeof buf, "A\x02" "B", "G", ""), 0);
  EXPECT_STREQ(buf, R"({"op":"hello","display_name":"AB","game_name":"G"})");
  ASSERT_GT(lobby_msg_set_blocks(buf, sizeof buf, "a\"b;;c"), 0);
  EXPECT_STREQ(buf, R"({"op":"set_blocks","accounts":["a\"b","c"]})");

  // Limits of whole messages and of pieces.
  std::string big_caps = ",\"match_caps\":{\"x\":\"" + std::string(5200, 'c') + "\"}";
  EXPECT_EQ(lobby_msg_create(buf, sizeof buf, "", "", "", "", 2, 0, "", "", big_caps.c_str()), -1);
  EXPECT_EQ(lobby_msg_set_match_caps(buf, sizeof buf, ""), -1);
  EXPECT_EQ(lobby_msg_join(buf, sizeof buf, "", "", "", "", "", "", nullptr), -1);
  EXPECT_EQ(lobby_msg_chat(buf, sizeof buf, ""), -1);
  EXPECT_EQ(lobby_msg_hello(buf, 20, "name", "game", nullptr), -1);
  EXPECT_EQ(lobby_msg_signal(buf, sizeof buf, "other", "", "", 1, 0, ""), -1);
  std::string exempt;
  for (int i = 0; i < 60; i++) exempt += "exempt-mod-" + std::to_string(i) + ";";
  LobbyAutomatchQueueFields q = {"G", "dev", "", "duel", 2, 1, exempt.c_str(), 0, -1};
  EXPECT_EQ(lobby_msg_automatch_queue(buf, sizeof buf, &q), -2);
}

}  // namespace
