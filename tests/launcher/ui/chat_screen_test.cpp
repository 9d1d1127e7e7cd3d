// The chat panel, the player menu and the moderation and report dialogs in
// headless frames over a small scripted netplay table: what is shown, what is
// sent, and what moderation.ini holds afterwards. Right clicks are injected
// as mouse events (the UI script has left clicks only).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_ui.h"
#include "tests/launcher/emoji/emoji_fixture.h"
#include "tests/launcher/model_fixture.h"

namespace {

using emojitest::u8;
using imgui_item_log::Item;

// The chat side of a lobby table.
struct FakeChat {
  // The scripted log that count and get serve. Tests may append between frames, and the panel sees
  // the new line the next time it draws.
  std::vector<RecompLauncherCNetplayChatLine> lines;
  // Holds each text passed to send, including those answered with a failure.
  std::vector<std::string> sent;
  // What send returns: the tests use 0 for accepted and -1 for a failed send. report_result works
  // the same way for report.
  int send_result = 0;
  int report_result = 0;
  // Counts calls, not successes, so a failed report followed by a retry gives 2.
  int reports = 0;
  std::vector<std::string> report_ids;
  std::string report_reason, report_note;

  // Appends a line and numbers it from 1: the size is read before the push, so the first line gets
  // 1 and the third gets 3.
  void add(const char* name, const char* player, const char* msg, const char* text, bool own = false,
           bool system = false) {
    RecompLauncherCNetplayChatLine l{};
    lm::copy(l.name, name);
    lm::copy(l.player_id, player);
    lm::copy(l.message_id, msg);
    lm::copy(l.text, text);
    l.own = own;
    l.system = system;
    l.sequence = (int32_t)lines.size() + 1;
    lines.push_back(l);
  }
  // The callbacks are plain function pointers without a this, so the fake travels through the
  // table's user pointer, which SetUp points at chat_.
  static FakeChat* of(void* u) { return static_cast<FakeChat*>(u); }
  static int send(void* u, const char* text) {
    of(u)->sent.push_back(text);
    return of(u)->send_result;
  }
  static int count(void* u) { return (int)of(u)->lines.size(); }
  // An index outside the log returns 0 and leaves *out untouched.
  static int get(void* u, int i, RecompLauncherCNetplayChatLine* out) {
    if (i < 0 || i >= count(u)) return 0;
    *out = of(u)->lines[(size_t)i];
    return 1;
  }
  std::vector<RecompLauncherCNetplayOnlinePlayer> online;
  static int connected(void*) { return 1; }
  static int online_count(void* u) { return (int)of(u)->online.size(); }
  static int online_get(void* u, int i, RecompLauncherCNetplayOnlinePlayer* out) {
    if (i < 0 || i >= online_count(u)) return 0;
    *out = of(u)->online[(size_t)i];
    return 1;
  }
  // Copies what it is given, so the test can look at it after the dialog's own buffers have
  // changed. A null reason or note becomes "(null)", which keeps it apart from an empty one.
  static int report(void* u, const char* const* ids, int n, const char* reason, const char* note) {
    FakeChat* c = of(u);
    c->reports++;
    c->report_ids.assign(ids, ids + n);
    c->report_reason = reason ? reason : "(null)";
    c->report_note = note ? note : "(null)";
    return c->report_result;
  }
};

// Used both to draw the panel and to find the subtitle again, so the two texts cannot drift apart.
const char kServerSubtitle[] =
    "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you are here.";

// Gives each test its own sandbox, model and scripted table. Drawing goes through f_, and the
// lookups read the items logged by the last frame, so the usual pattern is to draw, find or click,
// then draw again before checking what changed on screen.
class LauncherChat : public ::testing::Test {
 protected:
  // The callbacks are filled in before the model is initialised with the table's address. Tests
  // that need other slots change table_ afterwards and before their first frame.
  void SetUp() override {
    table_.user = &chat_;
    table_.cb_server_chat_send = FakeChat::send;
    table_.cb_server_chat_count = FakeChat::count;
    table_.cb_server_chat_get = FakeChat::get;
    // Lobby chat and server chat share the same functions, so both end up in chat_.
    table_.cb_chat_send = FakeChat::send;
    table_.cb_chat_count = FakeChat::count;
    table_.cb_chat_get = FakeChat::get;
    table_.cb_chat_report = FakeChat::report;
    RecompLauncherCConfig config{};
    config.console_name = "SUPER NINTENDO";
    config.netplay_enabled = 1;
    config.netplay = &table_;
    m_ = launcher_model_init(box_.m(), nullptr, &config, nullptr);
    // The tab on which the player menu opens; SignedOutPlayersAndTheLanTab shows that tabs 1 and 0
    // give none.
    m_->np_browser_tab = 2;
    // The moderation functions take no model, so their list is shared by the whole process.
    // Loading from this sandbox ties it to the moderation.ini that moderation_file reads.
    recomp_moderation_load(box_.exe_dir().c_str());
    emojitest::reset_sprites();
    // One line of each kind the panel treats differently: another player's, the user's own, and a
    // system notice without an account.
    chat_.add("Ana", "acc-ana", "m1", ("hi " + u8({0x1F44D, 0x1F3FD})).c_str());
    chat_.add("Me", "acc-me", "m2", "hello Ana", true);
    chat_.add("", "", "", "Ana joined", false, true);
  }
  void TearDown() override { emojitest::reset_sprites(); }

  // The server chat as the lobby browser draws it, and the dialogs after it.
  void server_chat() {
    // Built from the table on each draw, so the panel uses the slots as they are at that moment.
    ChatPanelIo io{table_.user, table_.cb_server_chat_send, table_.cb_server_chat_count, table_.cb_server_chat_get};
    draw_chat_panel(m_, f_.theme(), io, "server_chat", "SERVER CHAT", kServerSubtitle,
                    "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                    m_->np_server_chat_input, sizeof m_->np_server_chat_input, &m_->np_server_chat_seq,
                    &m_->np_server_chat_refocus);
    // Drawn after the panel in the same frame, because a menu click in the panel sets the flags in
    // m_ that open these dialogs.
    draw_moderation_dialogs(m_, f_.theme());
  }
  void frame(const std::function<void()>& draw) { f_.run(draw); }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame([&] { server_chat(); });
  }
  const Item* item(const std::string& label) const { return f_.item(label); }
  int count(const std::string& label) const {
    return (int)imgui_item_log::find(imgui_item_log::last_frame(), label).size();
  }
  // Moves, presses and releases in separate frames, so ImGui sees the hover before the press and
  // the press before the release. The item's rectangle is read before the first of these frames,
  // since drawing replaces the log it came from.
  void press(int button, const Item* it, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
    frame(draw);
    io.AddMouseButtonEvent(button, true);
    frame(draw);
    io.AddMouseButtonEvent(button, false);
    frame(draw);
  }
  // False means the label was not in the last frame, so nothing was clicked. True says only that
  // the mouse events were sent; a disabled item returns true as well.
  bool click(const std::string& label, const std::function<void()>& draw) {
    const Item* it = item(label);
    if (!it) return false;
    press(0, it, draw);
    return true;
  }
  bool right_click(const std::string& label, const std::function<void()>& draw) {
    const Item* it = item(label);
    if (!it) return false;
    press(1, it, draw);
    return true;
  }
  // Hovers an item for long enough that its hover text is up.
  void hover(const std::string& label, const std::function<void()>& draw) {
    const Item* it = item(label);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_NE(it, nullptr) << label;
    ImGui::GetIO().AddMousePosEvent((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
    for (int i = 0; i < 3; i++) frame(draw);
  }
  // Reads the file from disk instead of asking the moderation functions, so the tests also prove
  // that a change was saved.
  std::string moderation_file() const {
    std::vector<uint8_t> d = vtest::read_file(box_.exe("moderation.ini"));
    return std::string(d.begin(), d.end());
  }
  // A left click on an empty part of the window closes an open menu.
  void close_menu() {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(880, 590);
    frames(1);
    io.AddMouseButtonEvent(0, true);
    frames(1);
    io.AddMouseButtonEvent(0, false);
    frames(2);
  }
  // The entry is there for a player who can be ignored. The signed-out explanation lacks it, so
  // this is false there although a popup is up.
  bool has_menu() const { return item("Ignore Player") != nullptr; }

  lmtest::Sandbox box_;
  emojitest::Frames f_{1200, 800};
  FakeChat chat_;
  // The config holds this table's address, so it is a member and lives as long as the fixture.
  RecompLauncherCNetplayCallbacks table_{};
  LauncherModel* m_ = nullptr;
};

TEST_F(LauncherChat, ServerChatShowsTitleSubtitleAndLines) {
  frames(2);
  EXPECT_NE(item("SERVER CHAT"), nullptr);
  EXPECT_NE(item(kServerSubtitle), nullptr);  // above the log, with lines in it
  ASSERT_NE(item("Ana"), nullptr);
  EXPECT_NE(item("hi " + u8({0x1F44D, 0x1F3FD})), nullptr);  // no font build yet: the cluster's own characters
  EXPECT_NE(item("Me"), nullptr);
  EXPECT_NE(item("Ana joined"), nullptr);
  EXPECT_NE(item("##chat_edit"), nullptr);
  EXPECT_NE(item("Send"), nullptr);
  // The text follows the name on its line, 6 pixels on.
  EXPECT_EQ(item("hi " + u8({0x1F44D, 0x1F3FD}))->y0, item("Ana")->y0);
  EXPECT_NEAR(item("hi " + u8({0x1F44D, 0x1F3FD}))->x0, item("Ana")->x1 + 6, 0.5);
  // The sequence of the newest line drawn; SetUp added three.
  EXPECT_EQ(m_->np_server_chat_seq, 3);
  // Sprites once the fonts were built: the cluster becomes its private character.
  g_emoji_px = 18;
  frames(1);
  // Without a sprite backend there is nothing to replace the cluster, so the check is skipped.
  if (recomp_emoji_backend_available()) {
    // The thumb and its skin tone are two code points but share one sprite, so a single
    // private-use character takes the place of both.
    EXPECT_NE(item("hi " + u8({0xF0000})), nullptr);
  }
}

TEST_F(LauncherChat, MenuOnAnotherPlayersName) {
  frames(2);
  ASSERT_TRUE(right_click("Ana", [&] { server_chat(); }));
  ASSERT_TRUE(has_menu());
  EXPECT_NE(item("Block Player"), nullptr);
  EXPECT_NE(item("Report Message..."), nullptr);
  EXPECT_NE(item("Moderation list..."), nullptr);
  // At least two: the name on the chat line and the one in the menu header.
  EXPECT_GE(count("Ana"), 2);  // the header repeats the name
  // Own lines and notices have no menu.
  close_menu();
  ASSERT_FALSE(has_menu());
  ASSERT_TRUE(right_click("Me", [&] { server_chat(); }));
  EXPECT_FALSE(has_menu());
}

TEST_F(LauncherChat, BlockHidesAtOnceAndIgnoreFollowsIt) {
  frames(2);
  ASSERT_TRUE(right_click("Ana", [&] { server_chat(); }));
  ASSERT_TRUE(click("Block Player", [&] { server_chat(); }));
  // Read before another frame is drawn: the click itself has to save the list.
  std::string file = moderation_file();
  EXPECT_NE(file.find("[blocked]\nacc-ana = Ana\n"), std::string::npos) << file;
  EXPECT_EQ(recomp_moderation_level("acc-ana"), RECOMP_MODERATION_BLOCKED);
  frames(1);
  // Labels are matched whole, so the notice "Ana joined" does not count as "Ana".
  EXPECT_EQ(item("Ana"), nullptr);  // her line is gone
  EXPECT_NE(item("Me"), nullptr);   // own lines always show
  EXPECT_NE(item("Ana joined"), nullptr);
  // Her name elsewhere (a players list) still opens the menu: Ignore is
  // checked and disabled, and says why.
  auto row = [&] {
    ui_text("Ana");
    // The null is the chat line the menu would belong to; a players list has none, so there is
    // nothing to report.
    np_player_menu(m_, f_.theme(), "acc-ana", "Ana", nullptr);
  };
  // The name now sits elsewhere, and right_click aims at the position logged by the last frame, so
  // the new layout has to be drawn first.
  frame(row);
  ASSERT_TRUE(right_click("Ana", row));
  const Item* ignore = item("Ignore Player");
  ASSERT_NE(ignore, nullptr);
  EXPECT_TRUE(ignore->disabled);
  EXPECT_TRUE(ignore->checked);
  EXPECT_TRUE(item("Block Player")->checked);
  EXPECT_EQ(item("Report Message..."), nullptr);  // no chat line here
  hover("Ignore Player", row);
  EXPECT_NE(item("Already blocked, which includes this"), nullptr);
  ASSERT_TRUE(click("Ignore Player", row));  // disabled: nothing changes
  EXPECT_EQ(recomp_moderation_level("acc-ana"), RECOMP_MODERATION_BLOCKED);
}

TEST_F(LauncherChat, IgnoredLinesComeBackWhenUnignored) {
  frames(2);
  ASSERT_TRUE(right_click("Ana", [&] { server_chat(); }));
  hover("Ignore Player", [&] { server_chat(); });
  EXPECT_NE(item("Hide their chat. They can still be in your lobby."), nullptr);
  ASSERT_TRUE(click("Ignore Player", [&] { server_chat(); }));
  EXPECT_NE(moderation_file().find("[ignored]\nacc-ana = Ana\n"), std::string::npos);
  frames(1);
  EXPECT_EQ(item("Ana"), nullptr);
  // Level 0 takes the account off the list. Her line returns because the panel hides lines while
  // drawing and chat_ still holds it.
  recomp_moderation_set("acc-ana", nullptr, 0);
  frames(1);
  EXPECT_NE(item("Ana"), nullptr);
}

TEST_F(LauncherChat, SignedOutPlayersAndTheLanTab) {
  // An empty player id marks a signed-out player. The list is keyed by account id, so there is
  // nothing to store for one.
  chat_.add("Guest", "", "m9", "no account");
  frames(2);
  ASSERT_TRUE(right_click("Guest", [&] { server_chat(); }));
  EXPECT_NE(item("Signed-out players cannot be ignored:"), nullptr);
  EXPECT_NE(item("there is no account to remember."), nullptr);
  EXPECT_FALSE(has_menu());
  for (int tab : {1, 0}) {
    m_->np_browser_tab = tab;
    // Closes the popup left from the step before and also draws the new tab, so the right click
    // lands on its current layout.
    close_menu();
    ASSERT_TRUE(right_click("Ana", [&] { server_chat(); }));
    EXPECT_FALSE(has_menu()) << "tab " << tab;
  }
}

TEST_F(LauncherChat, ModerationListDialog) {
  m_->np_show_moderation = true;
  frames(2);
  EXPECT_NE(item("Nobody is ignored or blocked."), nullptr);
  EXPECT_NE(item("Right-click a player's name to add one."), nullptr);
  ASSERT_TRUE(click("Close", [&] { server_chat(); }));
  EXPECT_FALSE(m_->np_show_moderation);
  frames(1);
  EXPECT_EQ(item("Nobody is ignored or blocked."), nullptr);
  // Opened from the menu, with Ana blocked.
  recomp_moderation_set("acc-ana", "Ana", RECOMP_MODERATION_BLOCKED);
  // Stored without a name, so the dialog has to show "(unknown)" for this account.
  recomp_moderation_set("acc-bo", "", RECOMP_MODERATION_IGNORED);
  // Ana's line is hidden once she is blocked, so another player is needed whose menu can open the
  // list.
  chat_.add("Cy", "acc-cy", "m5", "hey");
  frames(2);
  ASSERT_TRUE(right_click("Cy", [&] { server_chat(); }));
  ASSERT_TRUE(click("Moderation list...", [&] { server_chat(); }));
  EXPECT_TRUE(m_->np_show_moderation);
  frames(2);
  EXPECT_NE(item("Names are only labels -- the list follows the account, so renaming does not escape it."), nullptr);
  ASSERT_NE(item("Blocked"), nullptr);
  EXPECT_NE(item("(unknown)"), nullptr);
  EXPECT_NE(item("Ignored"), nullptr);
  EXPECT_EQ(count("Remove"), 2);
  EXPECT_GE(count("Ana"), 1);
  // Both rows carry this label. Whichever one the lookup finds, the count goes from 2 to 1, and
  // the second click empties the list.
  ASSERT_TRUE(click("Remove", [&] { server_chat(); }));
  EXPECT_EQ(recomp_moderation_count(), 1);
  ASSERT_TRUE(click("Remove", [&] { server_chat(); }));
  EXPECT_EQ(recomp_moderation_count(), 0);
  frames(1);
  EXPECT_NE(item("Nobody is ignored or blocked."), nullptr);
  // Emptying the list leaves a file with just the header, neither deleted nor holding empty
  // sections.
  EXPECT_EQ(moderation_file(), kRecompModerationHeader);
}

TEST_F(LauncherChat, ReportSendsTheIdReasonAndNoteOnly) {
  frames(2);
  ASSERT_TRUE(right_click("Ana", [&] { server_chat(); }));
  hover("Report Message...", [&] { server_chat(); });
  EXPECT_NE(item("Send this line to the server's moderation queue. The server records what IT relayed, not text "
                 "from here."),
            nullptr);
  // Left over as if from an earlier report; opening the dialog must clear it.
  lm::copy(m_->np_report_note, "stale");
  ASSERT_TRUE(click("Report Message...", [&] { server_chat(); }));
  EXPECT_TRUE(m_->np_show_report);
  EXPECT_STREQ(m_->np_report_message_id, "m1");
  EXPECT_STREQ(m_->np_report_name, "Ana");
  EXPECT_STREQ(m_->np_report_note, "");
  // The seven reasons have indexes 0 to 6. Drawing the dialog puts 9 back to 0, so the report
  // below goes out as harassment.
  m_->np_report_reason = 9;  // out of range: the first reason
  lm::copy(m_->np_report_note, "rude");
  frames(2);
  EXPECT_NE(item("Reporting a message from"), nullptr);
  EXPECT_NE(item("Harassment"), nullptr);
  EXPECT_EQ(m_->np_report_reason, 0);
  EXPECT_NE(item("##report_note"), nullptr);
  ASSERT_NE(item("Send Report"), nullptr);
  EXPECT_FALSE(item("Send Report")->disabled);
  // Not connected: the error line, the dialog and the note stay.
  chat_.report_result = -1;
  ASSERT_TRUE(click("Send Report", [&] { server_chat(); }));
  frames(1);
  EXPECT_NE(item("Could not send the report. Are you still connected?"), nullptr);
  EXPECT_TRUE(m_->np_show_report);
  EXPECT_STREQ(m_->np_report_note, "rude");
  chat_.report_result = 0;
  ASSERT_TRUE(click("Send Report", [&] { server_chat(); }));
  // The refused attempt and the retry both reached the callback.
  EXPECT_EQ(chat_.reports, 2);
  EXPECT_EQ(chat_.report_ids, std::vector<std::string>{"m1"});
  // The wire name is sent, not the "Harassment" shown in the dialog.
  EXPECT_EQ(chat_.report_reason, "harassment");
  EXPECT_EQ(chat_.report_note, "rude");
  EXPECT_FALSE(m_->np_show_report);
  EXPECT_STREQ(m_->np_status, "Report sent to the moderation queue.");
  frames(1);
  EXPECT_EQ(item("Reporting a message from"), nullptr);
}

// The dialog keeps the reason as an index into kReasons, so the order is checked along with both
// spellings.
TEST_F(LauncherChat, ReasonsAndWhenReportsAreOffered) {
  const char* wire[] = {"harassment", "hate_speech", "threats", "sexual_content", "spam", "cheating_claim", "other"};
  const char* label[] = {"Harassment", "Hate speech", "Threats", "Sexual content", "Spam", "Cheating claim",
                         "Something else"};
  for (int i = 0; i < 7; i++) {
    EXPECT_STREQ(kReasons[i].wire, wire[i]);
    EXPECT_STREQ(kReasons[i].label, label[i]);
  }
  // Without the report slot the menu has no report entry, and the dialog cannot send.
  table_.cb_chat_report = nullptr;
  frames(2);
  ASSERT_TRUE(right_click("Ana", [&] { server_chat(); }));
  ASSERT_TRUE(has_menu());
  EXPECT_EQ(item("Report Message..."), nullptr);
  // Opened through its flag, because the menu offers no way in without the report slot.
  m_->np_show_report = true;
  lm::copy(m_->np_report_message_id, "m1");
  frames(2);
  ASSERT_NE(item("Send Report"), nullptr);
  EXPECT_TRUE(item("Send Report")->disabled);
  ASSERT_TRUE(click("Cancel", [&] { server_chat(); }));
  EXPECT_FALSE(m_->np_show_report);
}

TEST_F(LauncherChat, SendingTrimsAndKeepsFailedText) {
  auto panel = [&] { server_chat(); };
  frames(2);
  ASSERT_TRUE(click("##chat_edit", panel));
  // Typed through the edit box, so this covers Enter as well as the trimming; the later sends use
  // the button.
  f_.type("   ", panel);
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_Enter, true);
  frame(panel);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  frame(panel);
  EXPECT_TRUE(chat_.sent.empty());  // only spaces: nothing is sent and the input stays
  EXPECT_STREQ(m_->np_server_chat_input, "   ");
  // Has spaces on both sides: the sent copy loses them, while a failed send must leave the input
  // exactly as it was.
  lm::copy(m_->np_server_chat_input, "  hello  ");
  chat_.send_result = -1;
  ASSERT_TRUE(click("Send", panel));
  // The fake records the text before it returns -1, so the failed attempt counts here.
  ASSERT_EQ(chat_.sent.size(), 1u);
  EXPECT_EQ(chat_.sent[0], "hello");
  EXPECT_STREQ(m_->np_status, "Server chat is not available right now.");
  EXPECT_STREQ(m_->np_server_chat_input, "  hello  ");
  chat_.send_result = 0;
  ASSERT_TRUE(click("Send", panel));
  EXPECT_STREQ(m_->np_server_chat_input, "");
}

TEST_F(LauncherChat, BlockingInTheLobbyBrowserHidesHerEverywhere) {
  // SetUp leaves these slots empty; the lobby browser needs them for its players panel.
  table_.cb_connected = FakeChat::connected;
  table_.cb_online_count = FakeChat::online_count;
  table_.cb_online_get = FakeChat::online_get;
  RecompLauncherCNetplayOnlinePlayer ana{}, me{};
  lm::copy(ana.display_name, "Ana");
  lm::copy(ana.player_id, "acc-ana");
  lm::copy(me.display_name, "Me");
  lm::copy(me.player_id, "acc-me");
  me.is_self = 1;
  chat_.online = {me, ana};
  auto browser = [&] {
    draw_netplay_view(m_, f_.theme(), LAUNCHER_VIEW_LOBBY_BROWSER);
    draw_moderation_dialogs(m_, f_.theme());
  };
  for (int i = 0; i < 3; i++) frame(browser);
  ASSERT_NE(item("PLAYERS ONLINE"), nullptr);
  ASSERT_NE(item("SERVER CHAT"), nullptr);
  // Exactly two, so that the zero after blocking proves both places hide her.
  EXPECT_EQ(count("Ana"), 2);  // her players-panel row and her chat line
  ASSERT_TRUE(right_click("Ana", browser));
  // One click on either of her names has to act on the account, not just on the row it came from.
  ASSERT_TRUE(click("Block Player", browser));
  EXPECT_NE(moderation_file().find("[blocked]\nacc-ana = Ana\n"), std::string::npos);
  frame(browser);
  EXPECT_EQ(count("Ana"), 0);
  EXPECT_NE(item("Me"), nullptr);
  EXPECT_NE(item("(you)"), nullptr);
  EXPECT_NE(item("Ana joined"), nullptr);
}

TEST_F(LauncherChat, PastedEmojiIsSentAsItsOwnCharacters) {
  // Turns sprites on, so the edit box may hold a private-use character in place of the emoji. The
  // text sent must still be the pasted one.
  g_emoji_px = 18;
  auto panel = [&] { server_chat(); };
  frames(2);
  ASSERT_TRUE(click("##chat_edit", panel));
  // The letters on both sides would show a character lost or moved when the emoji is converted
  // back.
  std::string typed = "a" + u8({0x1F44D}) + "b";
  ImGui::SetClipboardText(typed.c_str());
  f_.paste(panel);
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_Enter, true);
  frame(panel);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  frame(panel);
  ASSERT_EQ(chat_.sent.size(), 1u);
  EXPECT_EQ(chat_.sent[0], typed);
  EXPECT_STREQ(m_->np_server_chat_input, "");
}

}  // namespace
