// A scripted stand-in for the netplay bridge's callback table: the test sets
// its rooms, members, chat lines, online players, account and automatch
// states, a pending launch and the last-error code; every slot call is written
// to the call log ("cb_list_scope_set(1)"). Creating a room makes the local
// player its host in seat 0; joining makes the local player a guest in seat 1.
// Slots a test wants missing are set to null in `table` directly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_netplay_table.h"

namespace fakenp {

struct Fake {
  Fake();
  RecompLauncherCNetplayCallbacks table;

  // Lobby connection and identity.
  bool connected = false;
  bool connecting = false;
  int connect_result = 0;
  std::string url = "wss://lobby.test/ws";
  std::string player_name = "Tester";
  std::vector<RecompLauncherCNetplayLocalAddress> addresses;  // cb_local_address_get
  std::string local_ip;                                       // cb_local_ip (empty: fails)
  std::string external_ip;                                    // cb_external_ip (empty: fails)

  // Rooms, the current room and its members.
  std::vector<RecompLauncherCNetplayRoom> rooms;
  bool in_lobby = false;
  bool is_host = false;
  int lobby_max_slots = 0;  // 0: the slot answers 0
  std::vector<RecompLauncherCNetplayMember> members;
  int create_result = 0;
  int join_result = 0;
  int move_result = 0;
  int seat_move_result = 0;
  int swap_request_result = 0;
  bool allow_spectators = false;
  int max_spectators = 0;
  int spectator_base = 0;
  int create_max_slots_lan = 2;
  int create_max_slots_online = 0;
  // An incoming seat-swap request (name, slot) while swap_incoming is set.
  bool swap_incoming = false;
  std::string swap_name;
  int swap_slot = -1;
  int swap_outgoing = 0;

  // Chat lines (chat slots exist only after enable_chat()).
  std::vector<RecompLauncherCNetplayChatLine> chat, server_chat;
  std::vector<RecompLauncherCNetplayOnlinePlayer> online;

  // Accounts.
  bool accounts = false;
  int account_state = 0;
  std::string handle, username, account_error;

  // Automatch.
  bool automatch = false;
  int automatch_state = 0;
  std::vector<RecompLauncherCNetplayRuleset> rulesets;
  bool has_found = false;
  RecompLauncherCNetplayAutomatchFound found{};
  std::string automatch_error;
  int queue_result = 0;

  // Match settings the launcher pushed or reads.
  int input_delay = 6, prediction = 10, rollback = 1, relay_via_ice = 0;

  // The pending launch and the last error.
  bool launch_pending = false;
  RecompLauncherCNetplayLaunch launch{};
  std::string last_error;

  std::vector<std::string> calls;
  // Calls whose text starts with this prefix.
  int count(const std::string& prefix) const;
  bool called(const std::string& prefix) const { return count(prefix) > 0; }

  // Arms a launch: valid 1, slot 1, session id 0x1234 and a pattern in the
  // bridge's bytes.
  void arm_launch();
  void enable_chat();
  void enable_online_players();
  // The record the fake's cb_create and cb_join put in the room.
  void seat_local(int slot, bool host);
  static RecompLauncherCNetplayMember member(int slot, const char* name, bool host, bool local, bool ready);
  static RecompLauncherCNetplayRoom room(const char* id, const char* name, int players, int max_slots);
  std::string last_create_name, last_create_endpoint, last_join_id, last_join_bind;
  int last_create_lan = -1, last_create_size = 0;
  std::string blocks_sent;
};

// 248 bytes as lower-case hex.
std::string hex(const void* data, size_t size);

}  // namespace fakenp
