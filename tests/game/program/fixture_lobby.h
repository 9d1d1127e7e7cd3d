// The fixture title's lobby mode: with FIXTURE_LOBBY_ROLE set, the launcher the
// program runs (start it with "--launcher <rom>") is replaced by a stand-in
// that opens no window and reaches a match through the real lobby bridge, as
// two players would: the bridge's scripted self-test for an online room, the
// Direct IP room for LAN. The program then applies the launch, plays the match
// and comes back to the stand-in after it, which asks for a rematch until
// FIXTURE_LOBBY_MATCHES matches were launched and then quits.
//
//   FIXTURE_LOBBY_ROLE        "host" or "guest" (an online room of the lobby
//                             at VORN_LOBBY_URL), "lan_host" or "lan_guest"
//   FIXTURE_LOBBY_ROOM        online: the room's name; LAN: the host's
//                             endpoint ("127.0.0.1:port"), which the host
//                             binds and the guest joins
//   FIXTURE_LOBBY_MATCHES     matches to launch (default 1)
//   FIXTURE_LOBBY_END_FRAME   this seat presses Escape at that frame of a
//                             match, which leaves it for the lobby (0: never)
//   FIXTURE_LOBBY_TIMEOUT_MS  how long to wait for a launch (default 60000)
//   FIXTURE_LOBBY_MEMBERS     an online host opens the room itself, with a
//                             gallery, and starts once that many members
//                             (spectators too) are in it (default 2: the
//                             bridge's self-test, which starts with one guest)
//   FIXTURE_LOBBY_RELAY_VIA_ICE  "0": the online room does not ask for the
//                             guests' path through the host over ICE, so a
//                             "host" launch plays on its direct UDP endpoints
//
// Each attempt logs one line on standard error:
//   "[fixture lobby] match=<n> rc=<code> session=<id> slot=<s> hub=<0|1> ice=<0|1> starts=<k>"
// (k: the Start presses the host's stand-in made for it, 0 where the bridge's
// self-test started the match or this seat is a guest)
// and once all matches were launched, the next return to the launcher logs
//   "[fixture lobby] back in the launcher after <n> match(es); quitting".
// rc 0 is a launch the stand-in handed to the program; otherwise the self-test's
// stage code, or -20 for a launch that did not come in time, -21 for a
// refused room. With FIXTURE_DIGEST_LOG, the first match's digests go to that
// file and match n's to "<file>.<n>".
#pragma once

namespace fixture_lobby {

// Installs the stand-in when the environment asks for the mode.
void install_from_environment();
// A new play session began (the machine was made again).
void session_started();
// After every frame: the scripted Escape.
void after_frame(unsigned frame);

}  // namespace fixture_lobby
