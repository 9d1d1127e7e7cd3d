"""Tests of the test lobby server, against small Python clients that mask their
frames: the validator, the connection and its knobs, rooms, signals and chat,
TURN credentials that coturn accepts, the UDP echo and relay, accounts and
automatch.
"""

import hashlib
import hmac
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lobby_validator as v  # noqa: E402
from lobby_accounts import proof_for  # noqa: E402
from lobby_test_client import ServerProcess, WsClient, player, post  # noqa: E402

CERTS = tempfile.TemporaryDirectory(prefix="lobby-certs-")  # one CA for every server of this run


def tearDownModule():
    CERTS.cleanup()

ROW = {"id": "hud", "ver": "1.1", "n": "HUD \"plus\"", "f": "font.bin,map.bin"}
CAPS = {"v": 1, "input_delay": 2, "force_turn": False, "force_input_relay": False, "rollback": True,
        "ws_width": 64, "mod_plan": [ROW], "mod_set": "hud@1.1", "mod_cosmetic_allow": ""}
FP = "ab" * 32


def create_msg(name="Room", password="", caps=None, max_slots=2, spectators=False):
    m = {"op": "create", "name": name, "game_name": "Vantaris", "game_version": "0.1.12", "password": password,
         "max_slots": max_slots, "allow_spectators": spectators, "host_bind": "0.0.0.0:7777",
         "display_name": "Host"}
    if caps is not None:
        m["match_caps"] = caps
    return m


def join_msg(lobby_id, password="", offer=None, bind="0.0.0.0:7778", name="Guest"):
    m = {"op": "join", "lobby_id": lobby_id, "password": password, "guest_bind": bind, "display_name": name,
         "game_name": "Vantaris", "game_version": "0.1.12"}
    if offer is not None:
        m["mod_offer"] = {"pkgs": offer}
    return m


# Every op as the client writes it: each must pass the validator.
SOUND = [
    {"op": "hello", "display_name": "Ann", "game_name": "Vantaris"},
    {"op": "hello", "display_name": "Ann", "game_name": "Vantaris", "session": "abc"},
    {"op": "list"},
    {"op": "list", "game_name": "Vantaris", "game_version": "0.1.12"},
    create_msg(caps=CAPS),
    join_msg("L1", offer=[dict(ROW, nf="map.bin")]),
    {"op": "leave"}, {"op": "kick", "slot": 1}, {"op": "move", "from_slot": 1, "to_slot": 64},
    {"op": "set_match_caps", "match_caps": {"v": 1, "input_delay": 2, "input_prediction": 3, "session_variant": 2,
                                            "force_turn": True, "force_input_relay": False, "relay": "host",
                                            "relay_via": "ice", "rollback": False, "mod_plan": [],
                                            "mod_set": "", "mod_cosmetic_allow": ""}},
    {"op": "seat_move", "to_slot": 65}, {"op": "seat_swap_request", "target_slot": 0},
    {"op": "seat_swap_answer", "accept": True, "asker_player_id": "p1"},
    {"op": "set_ready", "ready": True}, {"op": "set_ready", "ready": False, "mod_offer": {"pkgs": []}},
    {"op": "start"}, {"op": "start", "match_caps": CAPS},
    {"op": "chat", "text": "hi\t\"there\""}, {"op": "server_chat", "game_name": "Vantaris", "text": "hi"},
    {"op": "chat_report", "v": 1, "reason": "other", "note": "bell \x07", "game": "Vantaris",
     "game_version": "dev", "platform": "snes", "server": "ws://127.0.0.1:8765/", "lobby": "L1",
     "scope": "lobby", "mids": ["m1", "m2"]},
    {"op": "desync_report", "v": 1, "lobby_id": "", "game_version": "dev", "tick": 4000000000, "partition": "wram",
     "mine": "0a1b2c3d", "theirs": "ffffffff", "role": "guest", "disc_fp": FP, "mod_exempt": ""},
    {"op": "signal", "lobby_id": "L1", "to_player_id": "", "type": 100, "flag": 0, "text": "1234"},
    {"op": "probe_signal", "lobby_id": "L1", "to_player_id": "", "type": 3, "flag": 255, "text": "cand"},
    {"op": "get_turn_credentials"}, {"op": "set_blocks", "accounts": ["a1", "a2"]},
    {"op": "automatch_rulesets", "game_name": "Vantaris"},
    {"op": "automatch_queue", "titles": [{"game_name": "Vantaris", "game_version": "0.1.12", "disc_fp": FP,
                                          "ruleset_id": "duel", "max_slots": 2}],
     "mods_enabled": False, "mod_exempt": ["hud"], "ice_relay": True, "rtt_ms": 20},
    {"op": "automatch_cancel"}, {"op": "automatch_accept", "ticket_id": "t1", "accept": False},
    {"op": "automatch_rtt", "rtt_ms": 31}, {"op": "ping"},
    {"op": "set_host_endpoint", "host_endpoint": "203.0.113.5:7777"},
    {"op": "path_report", "path": "direct", "ice": "srflx"},
]


def text(msg):
    return json.dumps(msg, separators=(",", ":"), ensure_ascii=False)


def sized_signal(size):
    """A signal message of exactly that many bytes."""
    base = {"op": "signal", "lobby_id": "L", "to_player_id": "", "type": 1, "flag": 0, "text": ""}
    return text(dict(base, text="x" * (size - len(text(base)))))


class ValidatorTest(unittest.TestCase):
    def test_every_op_as_the_client_writes_it_passes(self):
        for msg in SOUND:
            with self.subTest(op=msg["op"]):
                op, problems, _ = v.check_ws_message(text(msg))
                self.assertEqual((op, problems), (msg["op"], []))
        self.assertEqual({m["op"] for m in SOUND}, set(v.CATALOGUE))

    def test_faults_are_named(self):
        long_caps = dict(CAPS, mod_set="x" * 1027)
        cases = [
            ('{"display_name":"A","op":"hello","game_name":"G"}', '"op" is not the first key'),
            ('{"op":"hello","game_name":"G","display_name":"A"}', "display_name: out of order"),
            (text({"op": "hello", "display_name": "A" * 135, "game_name": "G"}), "display_name: 135 escaped bytes"),
            (text({"op": "chat", "text": "\"" * 260}), "text: 520 escaped bytes, over 518"),
            (sized_signal(12288), "message of 12288 bytes, over 12287"),
            ('{"op": "ping"}', "white space outside a string"),
            ('{"op":"kick","slot":1,"slot":2}', "slot: written twice"),
            ('{"op":"kick","slot":true}', "slot: expected an integer"),
            ('{"op":"kick"}', "slot: missing"),
            ('{"op":"kick","slot":1,"why":"x"}', "why: not a key of this message"),
            ('{"op":"teleport"}', "unknown op"),
            ('{"op":"hello","display_name":"A\\u0001","game_name":"G"}', "control character"),
            (text({"op": "start", "match_caps": dict(CAPS, rollback="yes")}), "match_caps.rollback: expected true"),
            (text({"op": "start", "match_caps": {"extra": 1, **CAPS}}), "match_caps.extra: not a key"),
            (text({"op": "start", "match_caps": long_caps}), "match_caps.mod_set: 1027 escaped bytes"),
            (text({"op": "set_ready", "ready": True, "mod_offer": {"pkgs": [{"id": "a", "ver": ""}]}}),
             "mod_offer.pkgs[0].ver: empty"),
            (text({"op": "probe_signal", "lobby_id": "L", "to_player_id": "", "type": 2, "flag": 0, "text": ""}),
             "type: 2 is not one of [1, 3, 5]"),
            ("[1,2]", "not a JSON object"),
            ("{\"op\":\"ping\"", "not JSON"),
        ]
        for raw, want in cases:
            with self.subTest(want=want):
                _, problems, _ = v.check_ws_message(raw)
                self.assertTrue(any(want in p for p in problems), problems)

    def test_account_bodies(self):
        self.assertEqual(v.check_account_body("/auth/challenge", '{"player_id":"a1"}')[0], [])
        problems, _ = v.check_account_body("/auth/session", '{"nonce":"n","player_id":"a1","proof":"' + "0" * 64 + '"}')
        self.assertTrue(any("out of order" in p for p in problems), problems)
        problems, _ = v.check_account_body("/auth/session", '{"player_id":"a1","nonce":"n","proof":"ABC"}')
        self.assertTrue(any("hex digits" in p for p in problems), problems)


class ServerCase(unittest.TestCase):
    """One server for the class; knobs, answers and logs reset before each test."""
    server_args = ()
    server_env = None

    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess(cls.server_args, env=cls.server_env, cert_dir=CERTS.name)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.clients = []
        deadline = time.monotonic() + 5  # the last test's clients are gone before this one starts
        while self.server.control(action="state")["players"] and time.monotonic() < deadline:
            time.sleep(0.02)
        self.server.control(action="reset")
        self.server.control(action="clear_log")

    def tearDown(self):
        for c in self.clients:
            c.close()

    def knobs(self, **k):
        self.server.control(action="set", knobs=k)

    def connect(self, name, **kw):
        c = player(self.server, name, **kw)
        self.clients.append(c)
        return c

    def violations(self):
        return self.server.control(action="violations")["violations"]

    def assertNoViolations(self):
        self.assertEqual(self.violations(), [])

    def settle(self, client):
        """Waits until the server has acted on everything the client sent before."""
        client.send({"op": "ping"})
        client.expect("pong")

    def room(self, caps=None, **kw):
        host = self.connect("Host")
        host.send(create_msg(caps=caps, **kw))
        created = host.expect("created")
        return host, created

    def room_of_two(self, caps=None):
        host, created = self.room(caps)
        guest = self.connect("Guest")
        guest.send(join_msg(created["lobby_id"], offer=[ROW] if caps else None))
        joined = guest.expect("joined")
        host.expect("lobby_update")
        guest.expect("lobby_update")
        return host, guest, created, joined


class ConnectionTest(ServerCase):
    def test_welcome_comes_first_and_both_schemes_share_the_account_port(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                port = self.server.tls_port if tls else self.server.port
                c = WsClient(port, tls=tls, ca=self.server.ca_file, host="localhost" if tls else "127.0.0.1")
                self.clients.append(c)
                first = c.recv()
                self.assertEqual(list(first), ["op", "player_id"])
                self.assertEqual(first["op"], "welcome")
                self.assertTrue(first["player_id"])
                status, body = post(port, "/auth/discord/start", "{}", tls=tls, ca=self.server.ca_file,
                                    host="localhost" if tls else "127.0.0.1")
                self.assertEqual(status, 200)
                self.assertTrue(json.loads(body)["url"].startswith("https://" if tls else "http://"))
        self.assertNoViolations()

    def test_client_faults_reach_the_violation_log(self):
        c = self.connect("Ann")
        cases = [
            ('{"display_name":"A","op":"hello","game_name":"G"}', '"op" is not the first key'),
            ('{"op":"hello","game_name":"G","display_name":"A"}', "out of order"),
            (text({"op": "chat", "text": "x" * 519}), "519 escaped bytes"),
            (sized_signal(12288), "message of 12288 bytes"),
        ]
        for raw, want in cases:
            with self.subTest(want=want):
                self.server.control(action="clear_log")
                c.send(raw)
                self.settle(c)
                problems = [x["problem"] for x in self.violations()]
                self.assertTrue(any(want in p for p in problems), problems)
        self.server.control(action="clear_log")
        c.send_frame(text({"op": "ping"}), masked=False)
        c.expect("pong")
        self.assertEqual([x["problem"] for x in self.violations()], ["unmasked frame (opcode 1, 13 bytes)"])

    def test_a_server_message_must_fit_the_client_buffer(self):
        c = self.connect("Ann")
        pad = '{"op":"x","pad":"%s"}'
        for size, sent in ((4092, True), (4093, False)):
            with self.subTest(size=size):
                raw = pad % ("y" * (size - len(pad % "")))
                self.assertEqual(len(raw), size)
                answer = self.server.control(action="send", player_id=c.player_id, text=raw)
                self.assertEqual(answer["sent"], sent)
                if sent:
                    self.assertEqual(c.recv()["op"], "x")
                else:
                    self.assertTrue(c.quiet())
                    self.assertEqual(self.violations()[-1]["kind"], "server_message_too_long")

    def test_ping_pong_and_server_pings(self):
        c = self.connect("Ann")
        c.send({"op": "ping"})
        self.assertEqual(c.recv(), {"op": "pong"})
        self.server.control(action="ping", player_id=c.player_id, payload="hb1")
        opcode, payload, _ = c.recv_frame()
        self.assertEqual((opcode, payload), (9, b"hb1"))
        c.send_frame(payload, opcode=0xA)
        self.settle(c)
        events = self.server.control(action="log")["events"]
        self.assertIn("hb1", [e.get("pong") for e in events])
        self.assertNoViolations()

    def test_automatic_pings_are_a_knob(self):
        self.knobs(heartbeat_s=0.3)
        c = self.connect("Ann")
        opcode, _, _ = c.recv_frame(timeout=3)
        self.assertEqual(opcode, 9)
        with self.assertRaises((ConnectionError, TimeoutError)):  # unanswered: the server hangs up
            while True:
                c.recv_frame(timeout=3)

    def test_delayed_welcome_and_split_upgrade(self):
        self.knobs(welcome_delay_ms=300)
        start = time.monotonic()
        c = self.connect("Ann")
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.knobs(welcome_delay_ms=0, split_upgrade=True)
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
        try:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            first = s.recv(65536)
            self.assertTrue(first.startswith(b"HTTP/1.1 101"))
            self.assertNotIn(b"\r\n\r\n", first)  # the first read ends inside the header
            rest = b""
            while b"\r\n\r\n" not in first + rest:
                rest += s.recv(65536)
            after = (first + rest).split(b"\r\n\r\n", 1)[1]
            self.assertEqual(after[:1], b"\x81")  # the welcome frame came with the end of the header
            self.assertIn(b'"op":"welcome"', after)
        finally:
            s.close()
        c.close()

    def test_stop_reading_and_raw_frames(self):
        c = self.connect("Ann")
        self.server.control(action="stop_reading", player_id=c.player_id)
        c.send({"op": "ping"})
        self.assertTrue(c.quiet(0.4))
        self.server.control(action="resume_reading", player_id=c.player_id)
        self.assertEqual(c.recv()["op"], "pong")
        self.server.control(action="send_frame", player_id=c.player_id, payload='{"op":"m"}', masked=True)
        _, payload, header = c.recv_frame()
        self.assertEqual((header[1] & 0x80, payload), (0x80, b'{"op":"m"}'))
        self.server.control(action="send_frame", player_id=c.player_id, payload='{"op":"w"}', length_form="64")
        _, payload, header = c.recv_frame()
        self.assertEqual((header[1], len(header), payload), (127, 10, b'{"op":"w"}'))
        self.server.control(action="send_frame", player_id=c.player_id, size=5000)
        _, payload, header = c.recv_frame()
        self.assertEqual((header[1], len(payload)), (126, 5000))
        self.server.control(action="send_raw", player_id=c.player_id, hex="8a00")
        self.assertEqual(c.recv_frame()[0], 0xA)


class RoomFlowTest(ServerCase):
    def test_create_list_join_update_and_leave(self):
        host, created = self.room()
        self.assertEqual((created["local_slot"], created["host_player_id"], created["player_count"]),
                         (0, host.player_id, 1))
        self.assertEqual([s["player_id"] for s in created["slots"]], [host.player_id])
        self.assertEqual(created["host_endpoint"], "127.0.0.1:7777")
        guest = self.connect("Guest")
        guest.send({"op": "list", "game_name": "Vantaris", "game_version": "0.1.12"})
        listing = guest.expect("lobby_list")
        self.assertEqual([r["lobby_id"] for r in listing["lobbies"]], [created["lobby_id"]])
        self.assertEqual(sorted(p["display_name"] for p in listing["players"]), ["Guest", "Host"])
        guest.send({"op": "list", "game_name": "Other"})
        self.assertEqual(guest.expect("lobby_list")["lobbies"], [])
        guest.send(join_msg(created["lobby_id"]))
        joined = guest.expect("joined")
        self.assertEqual((joined["local_slot"], joined["session_id"]), (1, created["session_id"]))
        self.assertEqual(joined["guest_endpoint"], "127.0.0.1:7778")
        for c in (host, guest):
            update = c.expect("lobby_update")
            self.assertEqual([s["slot"] for s in update["slots"]], [0, 1])
        changes = [
            (guest, {"op": "set_ready", "ready": True}, lambda u: u["slots"][1]["ready"] and not u["all_ready"]),
            (host, {"op": "set_ready", "ready": True}, lambda u: u["all_ready"]),
            (host, {"op": "move", "from_slot": 1, "to_slot": 0}, lambda u: u["slots"][0]["player_id"] == guest.player_id),
        ]
        for who, msg, check in changes:
            with self.subTest(msg=msg):
                who.send(msg)
                for c in (host, guest):
                    self.assertTrue(check(c.expect("lobby_update")))
        guest.send({"op": "set_ready", "ready": True})  # no change: no update
        self.assertTrue(guest.quiet())
        guest.send({"op": "leave"})
        self.assertEqual(guest.expect("left")["lobby_id"], created["lobby_id"])
        self.assertEqual(host.expect("lobby_update")["player_count"], 1)
        host.send({"op": "leave"})
        host.expect("left")
        guest.send({"op": "list"})
        self.assertEqual(guest.expect("lobby_list")["lobbies"], [])
        self.assertNoViolations()

    def test_seats(self):
        host, created = self.room(spectators=True)
        guest = self.connect("Guest")
        guest.send(join_msg(created["lobby_id"]))
        guest.expect("joined")
        for c in (host, guest):
            c.expect("lobby_update")
        guest.send({"op": "seat_move", "to_slot": 65})
        for c in (host, guest):
            u = c.expect("lobby_update")
            self.assertEqual(([s["slot"] for s in u["spectators"]], u["spectator_count"]), ([65], 1))
        guest.send({"op": "seat_move", "to_slot": 0})
        self.assertEqual((guest.expect("error")["code"]), "seat_taken")
        guest.send({"op": "seat_swap_request", "target_slot": 0})
        ask = host.expect("seat_swap_ask")
        self.assertEqual((ask["asker_player_id"], ask["from_slot"]), (guest.player_id, 65))
        host.send({"op": "seat_swap_answer", "accept": True, "asker_player_id": guest.player_id})
        self.assertTrue(guest.expect("seat_swap_result")["accept"])
        u = host.expect("lobby_update")
        self.assertEqual((u["slots"][0]["player_id"], u["spectators"][0]["player_id"]),
                         (guest.player_id, host.player_id))
        guest.send({"op": "kick", "slot": 65})
        self.assertEqual(guest.expect("error")["code"], "not_host")
        host.send({"op": "kick", "slot": 0})
        self.assertEqual(guest.expect("kicked")["lobby_id"], created["lobby_id"])
        self.assertEqual(host.expect("lobby_update")["player_count"], 0)
        self.assertNoViolations()

    def test_join_refusals(self):
        host, created = self.room(caps=CAPS, password="pw")
        guest = self.connect("Guest")
        cases = [
            (join_msg(created["lobby_id"], password="nope"), "error", {"code": "bad_password", "detail": "join"}),
            (join_msg("Lnowhere"), "error", {"code": "no_such_lobby", "detail": "join"}),
            (join_msg(created["lobby_id"], password="pw"), "need_mods",
             {"mods": [ROW], "can_transfer": True, "lobby_id": created["lobby_id"], "host_player_id": host.player_id}),
            (join_msg(created["lobby_id"], password="pw", offer=[{"id": "other", "ver": "1", "n": "", "f": ""}]),
             "need_mods", {"mods": [ROW]}),
        ]
        for msg, op, fields in cases:
            with self.subTest(fields=fields):
                guest.send(msg)
                answer = guest.expect(op)
                self.assertEqual({k: answer[k] for k in fields}, fields)
        guest.send(join_msg(created["lobby_id"], password="pw", offer=[dict(ROW, ver="1.0")]))
        joined = guest.expect("joined")
        self.assertEqual(joined["match_caps"], CAPS)  # the host's caps come back as written
        self.assertEqual(joined["slots"][1]["mod_offer"], {"pkgs": [dict(ROW, ver="1.0")]})
        self.assertNoViolations()

    def test_start_reaches_every_member_as_launch(self):
        relay = "127.0.0.1:%d" % self.server.relay_port
        cases = [  # knobs, host's launch, guest's launch
            ({}, {"transport": "udp", "host_endpoint": "127.0.0.1:7777", "guest_endpoint": "127.0.0.1:7778"},
             {"guest_endpoint": "127.0.0.1:7778"}),
            ({"launch_transport": "host", "launch_relay_via": "ice"}, {"transport": "host", "relay_via": "ice"}, {}),
            ({"launch_transport": "ice"}, {"transport": "ice"}, {}),
            ({"launch_relay": "named"}, {"relay_endpoint": relay, "host_endpoint": "127.0.0.1:7777"},
             {"relay_endpoint": relay}),
            ({"launch_relay": "same"}, {"host_endpoint": relay, "guest_endpoint": relay},
             {"host_endpoint": relay, "guest_endpoint": relay}),
        ]
        for knobs, want_host, want_guest in cases:
            with self.subTest(knobs=knobs):
                self.server.control(action="reset")
                self.knobs(**knobs)
                host, guest, created, _ = self.room_of_two()
                for c in (guest, host):
                    c.send({"op": "set_ready", "ready": True})
                    c.expect("lobby_update")
                guest.expect("lobby_update")
                host.send({"op": "start", "match_caps": CAPS})
                launches = host.expect("launch"), guest.expect("launch")
                for launch, want in zip(launches, (want_host, want_guest)):
                    self.assertEqual({k: launch.get(k) for k in want}, want)
                    self.assertEqual((launch["session_id"], launch["match_caps"], len(launch["slots"])),
                                     (created["session_id"], CAPS, 2))
                self.assertEqual(list(launches[0])[:3], ["op", "lobby_id", "transport"])
                host.close()
                guest.close()
        self.assertNoViolations()

    def test_start_refusals(self):
        host, created = self.room()
        host.send({"op": "start"})
        self.assertEqual(host.expect("error")["code"], "not_enough_players")
        guest = self.connect("Guest")
        guest.send(join_msg(created["lobby_id"]))
        guest.expect("joined")
        host.send({"op": "start"})
        self.assertEqual(host.expect("error"), {"op": "error", "code": "not_ready", "detail": "start"})
        guest.send({"op": "start"})
        self.assertEqual(guest.expect("error")["code"], "not_host")

    def test_a_snapshot_too_long_for_the_client_is_refused(self):
        # Caps within the client's 4,000 characters, but with the room around them
        # the "created" snapshot passes 4,092 bytes.
        rows = [dict(ROW, id="mod%02d" % i, n="n" * 120, f="f" * 120) for i in range(13)]
        caps = dict(CAPS, mod_plan=rows)
        self.assertLess(len(text(caps)), 4000 - len(',"match_caps":'))
        host = self.connect("Host")
        host.send(create_msg(caps=caps))
        self.assertTrue(host.quiet())
        self.assertEqual([x["kind"] for x in self.violations()], ["server_message_too_long"])

    def test_answer_sequences_replace_the_normal_answer(self):
        self.server.control(action="set", answers={"ws:create": [
            {"reply": {"op": "error", "code": "server_busy", "detail": "create"}, "times": 2}]})
        host = self.connect("Host")
        for _ in range(2):
            host.send(create_msg())
            self.assertEqual(host.expect("error")["code"], "server_busy")
        host.send(create_msg())
        host.expect("created")


def turnserver():
    for p in ("/usr/bin/turnserver", "/usr/sbin/turnserver", "/usr/local/bin/turnserver"):
        if os.access(p, os.X_OK):
            return p
    raise AssertionError("turnserver (coturn) is not installed: install the coturn package")


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def stun_attr(t, value):
    return struct.pack(">HH", t, len(value)) + value + b"\0" * (-len(value) % 4)


def stun_attrs(data):
    out, i = {}, 20
    while i + 4 <= len(data):
        t, n = struct.unpack(">HH", data[i:i + 4])
        out.setdefault(t, data[i + 4:i + 4 + n])
        i += 4 + n + (-n % 4)
    return out


def turn_allocate(port, user, password):
    """(relayed?, error code) of a TURN Allocate with long-term credentials."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)

    def ask(attrs, key=None):
        tid = os.urandom(12)
        body = b"".join(stun_attr(t, val) for t, val in attrs)
        if key:
            head = struct.pack(">HHI", 0x0003, len(body) + 24, 0x2112A442) + tid
            body += stun_attr(0x0008, hmac.new(key, head + body, hashlib.sha1).digest())
        s.sendto(struct.pack(">HHI", 0x0003, len(body), 0x2112A442) + tid + body, ("127.0.0.1", port))
        while True:
            data = s.recv(2048)
            if data[8:20] == tid:
                return struct.unpack(">H", data[:2])[0], stun_attrs(data)

    try:
        transport = [(0x0019, bytes([17, 0, 0, 0]))]
        kind, attrs = ask(transport)
        realm, nonce = attrs[0x0014], attrs[0x0015]
        key = hashlib.md5(user.encode() + b":" + realm + b":" + password.encode()).digest()
        kind, attrs = ask([(0x0006, user.encode()), (0x0014, realm), (0x0015, nonce)] + transport, key)
        err = attrs.get(0x0009, b"\0\0\0\0")
        return kind == 0x0103 and 0x0016 in attrs, err[2] * 100 + err[3]
    finally:
        s.close()


class TurnTest(ServerCase):
    PASSWORD = "s3cret-pass"

    @classmethod
    def setUpClass(cls):
        cls.turn_dir = tempfile.TemporaryDirectory(prefix="lobby-turn-")
        cls.turn_port = free_udp_port()
        cls.turn = subprocess.Popen(
            [turnserver(), "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
             "--listening-port=%d" % cls.turn_port, "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls",
             "--no-tcp-relay", "--lt-cred-mech", "--realm=vorn.test", "--user=vorntest:" + cls.PASSWORD,
             "--log-file=" + os.path.join(cls.turn_dir.name, "turn.log"),
             "--pidfile=" + os.path.join(cls.turn_dir.name, "turn.pid"), "--simple-log"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.server_args = ("--turn", "127.0.0.1:%d" % cls.turn_port, "--turn-user", "vorntest")
        cls.server_env = {"LOBBY_TURN_PASSWORD": cls.PASSWORD}
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.turn.terminate()
        cls.turn.wait(5)
        cls.turn_dir.cleanup()

    def test_credentials_that_coturn_accepts(self):
        c = self.connect("Ann")
        c.send({"op": "get_turn_credentials"})
        creds = c.expect("turn_credentials")
        self.assertEqual((creds["ok"], creds["turn_host"], creds["turn_port"], creds["username"]),
                         (True, "127.0.0.1", self.turn_port, "vorntest"))
        for _ in range(50):  # coturn takes a moment to listen
            try:
                ok, err = turn_allocate(self.turn_port, creds["username"], creds["password"])
                break
            except (socket.timeout, KeyError):
                time.sleep(0.1)
        self.assertTrue(ok, err)
        self.assertEqual(turn_allocate(self.turn_port, creds["username"], "wrong")[1], 401)
        self.knobs(turn_ok=False)
        c.send({"op": "get_turn_credentials"})
        self.assertEqual(c.expect("turn_credentials"), {"op": "turn_credentials", "ok": False,
                                                        "error": "turn_refused"})
        events = self.server.control(action="log")["events"]
        self.assertFalse(any(self.PASSWORD in e.get("text", "") for e in events))
        self.assertNoViolations()


class SignalChatTest(ServerCase):
    def test_signals_reach_the_named_player(self):
        host, guest, created, _ = self.room_of_two()
        guest.send({"op": "signal", "lobby_id": created["lobby_id"], "to_player_id": host.player_id, "type": 4,
                    "flag": 7, "text": "candidate a"})
        self.assertEqual(host.expect("signal"), {"op": "signal", "from_player_id": guest.player_id, "type": 4,
                                                 "flag": 7, "text": "candidate a"})
        host.send({"op": "signal", "lobby_id": created["lobby_id"], "to_player_id": "", "type": 101, "flag": 0,
                   "text": "99"})
        self.assertEqual(guest.expect("signal")["from_player_id"], host.player_id)
        self.assertTrue(host.quiet(0.2))  # the room does not include the sender
        self.assertNoViolations()
        outsider = self.connect("Out")
        guest.send({"op": "signal", "lobby_id": created["lobby_id"], "to_player_id": outsider.player_id,
                    "type": 4, "flag": 0, "text": "x"})
        self.settle(guest)
        self.assertTrue(outsider.quiet(0.2))
        self.assertEqual([x["kind"] for x in self.violations()], ["signal_target"])

    def read_to_the_ping(self, client):
        """Reads the client's frames up to the server's next ping: its payload."""
        while True:
            opcode, payload, _ = client.recv_frame()
            if opcode == 9:
                return payload
            if opcode == 1:
                client.backlog.append(json.loads(payload.decode("utf-8")))

    def test_a_signal_sent_before_the_client_read_of_a_leave_is_dropped_not_counted(self):
        # The host signals the guest that has just gone, before it read the
        # update (and the ping after it): the server drops it. Once the host's
        # pong says it read them, the same signal is the host's fault.
        for how in ("leave", "kick", "close"):
            with self.subTest(how=how):
                self.tearDown()
                self.setUp()
                host, guest, created, joined = self.room_of_two()
                sig = {"op": "signal", "lobby_id": created["lobby_id"], "to_player_id": guest.player_id,
                       "type": 101, "flag": 0, "text": "1234"}
                gone = guest.player_id
                if how == "leave":
                    guest.send({"op": "leave"})
                    guest.expect("left")
                elif how == "kick":
                    host.send({"op": "kick", "slot": joined["local_slot"]})
                    guest.expect("kicked")
                else:
                    guest.close()
                    deadline = time.monotonic() + 5
                    while (gone in [p["player_id"] for p in self.server.control(action="state")["players"]]
                           and time.monotonic() < deadline):
                        time.sleep(0.02)
                host.send(sig)
                payload = self.read_to_the_ping(host)  # read, not yet answered
                self.settle(host)
                self.assertNoViolations()
                dropped = [e for e in self.server.control(action="log")["events"] if e.get("dir") == "drop"]
                self.assertEqual([(e["player"], e["to"]) for e in dropped], [(host.player_id, gone)])
                host.send_frame(b"x" + payload, opcode=0xA)  # the pong of another ping reads nothing
                host.send(sig)
                self.settle(host)
                self.assertNoViolations()
                host.send_frame(payload, opcode=0xA)
                host.send(sig)
                self.settle(host)
                self.assertEqual([x["problem"] for x in self.violations()],
                                 ["signal to %r, who is not in the room" % gone])

    def test_a_guest_whose_room_closed_is_excused_until_it_read_that(self):
        host, guest, created, _ = self.room_of_two()
        sig = {"op": "signal", "lobby_id": created["lobby_id"], "to_player_id": "", "type": 100, "flag": 0,
               "text": "77"}
        host.send({"op": "leave"})
        host.expect("left")
        self.settle(host)
        guest.send(sig)  # its ping to the room, sent before it read "lobby_closed"
        payload = self.read_to_the_ping(guest)
        self.settle(guest)
        self.assertNoViolations()
        self.assertEqual(guest.expect("lobby_closed")["op"], "lobby_closed")
        guest.send_frame(payload, opcode=0xA)
        guest.send(sig)
        self.settle(guest)
        self.assertEqual([v["problem"] for v in self.violations()],
                         ["signal for room %r from a member of ''" % created["lobby_id"]])

    def test_probe_signals_between_a_browser_and_the_host(self):
        host, created = self.room()
        prober = self.connect("Prober")
        prober.send({"op": "probe_signal", "lobby_id": created["lobby_id"], "to_player_id": "", "type": 1,
                     "flag": 9, "text": "offer"})
        got = host.expect("probe_signal")
        self.assertEqual(got, {"op": "probe_signal", "lobby_id": created["lobby_id"],
                               "from_player_id": prober.player_id, "type": 1, "flag": 9, "text": "offer"})
        host.send({"op": "probe_signal", "lobby_id": created["lobby_id"], "to_player_id": prober.player_id,
                   "type": 1, "flag": 9, "text": "answer"})
        self.assertEqual(prober.expect("probe_signal")["text"], "answer")
        self.assertNoViolations()
        prober.send({"op": "probe_signal", "lobby_id": "Lgone", "to_player_id": "", "type": 5, "flag": 9,
                     "text": ""})
        self.settle(prober)
        self.assertEqual([x["kind"] for x in self.violations()], ["signal_target"])

    def test_room_and_server_chat(self):
        host, guest, _, _ = self.room_of_two()
        browser = self.connect("Browser")
        guest.send({"op": "chat", "text": "gl hf"})
        lines = [c.expect("chat") for c in (host, guest)]
        self.assertEqual(lines[0], lines[1])
        self.assertEqual((lines[0]["from_player_id"], lines[0]["from"], lines[0]["text"]),
                         (guest.player_id, "Guest", "gl hf"))
        self.assertTrue(lines[0]["mid"])
        self.assertTrue(browser.quiet(0.2))
        browser.send({"op": "server_chat", "game_name": "Vantaris", "text": "anyone?"})
        lines = [c.expect("server_chat") for c in (host, guest, browser)]
        self.assertEqual(len({json.dumps(x) for x in lines}), 1)
        other_game = self.connect("Else", game="Other")
        browser.send({"op": "server_chat", "game_name": "Vantaris", "text": "again"})
        browser.expect("server_chat")
        self.assertTrue(other_game.quiet(0.2))
        self.assertNoViolations()


class UdpTest(ServerCase):
    def udp(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(3)
        self.addCleanup(s.close)
        return s

    def assertNothingArrives(self, s):
        s.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            s.recv(2048)
        s.settimeout(3)

    def test_probe_echo(self):
        c = self.connect("Ann")
        c.send({"op": "automatch_rulesets", "game_name": "Vantaris"})
        probe = c.expect("automatch_rulesets_ok")["probe"]
        host, _, port = probe["endpoint"].rpartition(":")
        s = self.udp()
        good = struct.pack("<IHI4x", probe["magic"], probe["type"], 0xDEADBEEF)
        cases = [(good, good), (good[:13], None), (good + b"\0", None),
                 (struct.pack("<IHI4x", probe["magic"] ^ 1, 200, 1), None)]
        for data, answer in cases:
            with self.subTest(size=len(data)):
                s.sendto(data, (host, int(port)))
                if answer is None:
                    self.assertNothingArrives(s)
                else:
                    self.assertEqual(s.recv(64), answer)

    def test_input_relay(self):
        self.knobs(launch_relay="named")
        host, guest, created, _ = self.room_of_two()
        for c in (guest, host):
            c.send({"op": "set_ready", "ready": True})
        host.send({"op": "start"})
        relay = host.expect("launch")["relay_endpoint"].rpartition(":")
        relay = (relay[0], int(relay[2]))
        sid = created["session_id"]

        def datagram(session, slot, kind=1):
            return struct.pack("<IHIB", 0x564F524E, kind, session, slot) + b"\0" * 7

        a, b, intruder = self.udp(), self.udp(), self.udp()
        b.sendto(datagram(sid, 1), relay)  # slot 1 makes itself known first
        time.sleep(0.1)
        a.sendto(datagram(sid, 0), relay)
        self.assertEqual(b.recv(2048), datagram(sid, 0))
        self.assertNothingArrives(a)  # b spoke before a was known: nobody to reach
        a.sendto(datagram(sid ^ 0x5555, 0), relay)
        intruder.sendto(datagram(sid, 1), relay)  # slot 1 is taken by b's address
        a.sendto(datagram(sid, 0, kind=3), relay)  # START from a known address counts
        self.assertEqual(b.recv(2048), datagram(sid, 0, kind=3))
        self.assertNothingArrives(b)
        stats = self.server.control(action="state")["relay"]
        self.assertEqual((stats["unknown_session"], stats["slot_taken"]), (1, 1))
        self.assertNoViolations()


def signed(body, acct, secret, nonce):
    out = {"player_id": acct, "nonce": nonce, "proof": proof_for(secret, nonce)}
    out.update(body)
    return out


class AccountTest(ServerCase):
    def call(self, route, body, tls=False):
        port = self.server.tls_port if tls else self.server.port
        status, answer = post(port, route, json.dumps(body, separators=(",", ":")), tls=tls,
                              ca=self.server.ca_file, host="localhost" if tls else "127.0.0.1")
        return status, json.loads(answer)

    def sign_in(self, tls=False):
        status, start = self.call("/auth/discord/start", {}, tls)
        self.assertEqual(status, 200)
        self.assertEqual(self.call("/auth/discord/poll", {"code": start["code"]}, tls)[0], 202)
        done = self.server.control(action="finish_signin", code=start["code"], discord_username="ann#1",
                                   handle="Ann")
        status, answer = self.call("/auth/discord/poll", {"code": start["code"]}, tls)
        self.assertEqual(status, 200)
        self.assertEqual(list(answer), ["session", "handle", "discord_username", "netplay_secret", "player_id"])
        self.assertEqual((answer["player_id"], answer["netplay_secret"]), (done["player_id"], done["secret"]))
        return answer["player_id"], answer["netplay_secret"]

    def nonce(self, acct, tls=False):
        status, answer = self.call("/auth/challenge", {"player_id": acct}, tls)
        self.assertEqual(status, 200)
        return answer["nonce"]

    def test_sign_in_session_handle_and_revoke(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                acct, secret = self.sign_in(tls)
                status, session = self.call("/auth/session", signed({}, acct, secret, self.nonce(acct, tls)), tls)
                self.assertEqual((status, session["handle"], session["discord_username"]), (200, "Ann", "ann#1"))
                c = WsClient(self.server.port)
                self.clients.append(c)
                c.recv()
                c.send({"op": "hello", "display_name": "Ann", "game_name": "Vantaris", "session": session["session"]})
                c.send({"op": "ping"})
                c.expect("pong")
                accounts = [p["account"] for p in self.server.control(action="state")["players"]]
                self.assertIn(acct, accounts)
                status, answer = self.call("/auth/handle", signed({"handle": "Annie"}, acct, secret,
                                                                  self.nonce(acct, tls)), tls)
                self.assertEqual((status, answer), (200, {"handle": "Annie"}))
                self.assertEqual(self.call("/auth/secret/revoke",
                                           signed({}, acct, secret, self.nonce(acct, tls)), tls)[0], 200)
                self.assertEqual(self.call("/auth/challenge", {"player_id": acct}, tls)[0], 404)
        self.assertNoViolations()

    def test_refusals(self):
        acct, secret = self.sign_in()
        other, other_secret = self.sign_in()
        self.assertEqual(self.call("/auth/handle", signed({"handle": "Taken"}, other, other_secret,
                                                          self.nonce(other)))[0], 200)
        nonce = self.nonce(acct)
        wrong_key = hmac.new(b"0" * 64, nonce.encode(), hashlib.sha256).hexdigest()
        cases = [
            ("/auth/session", {"player_id": acct, "nonce": nonce, "proof": wrong_key}, 401),
            ("/auth/session", signed({}, acct, secret, nonce), 401),  # the nonce was used up
            ("/auth/session", signed({}, acct, secret, self.nonce(other)), 401),  # another player's nonce
            ("/auth/challenge", {"player_id": "anobody"}, 404),
            ("/auth/discord/poll", {"code": "feedfeed"}, 404),
            ("/auth/handle", signed({"handle": " spaced "}, acct, secret, self.nonce(acct)), 400),
            ("/auth/handle", signed({"handle": "taken"}, acct, secret, self.nonce(acct)), 409),
        ]
        for route, body, status in cases:
            with self.subTest(route=route, status=status):
                self.assertEqual(self.call(route, body)[0], status)
        self.knobs(signin_available=False)
        self.assertEqual(self.call("/auth/discord/start", {})[0], 503)
        self.knobs(signin_available=True)
        status, start = self.call("/auth/discord/start", {})
        self.server.control(action="expire_signin")
        self.assertEqual(self.call("/auth/discord/poll", {"code": start["code"]}), (403, {"error": "expired"}))
        self.assertNoViolations()

    def test_answer_sequences_per_route(self):
        acct, secret = self.sign_in()
        self.server.control(action="set", answers={"/auth/session": [{"status": 500, "times": 2}]})
        statuses = [self.call("/auth/session", signed({}, acct, secret, self.nonce(acct)))[0] for _ in range(3)]
        self.assertEqual(statuses, [500, 500, 200])
        self.server.control(action="set", answers={"/auth/challenge": [
            {"drop": True}, {"delay_ms": 300, "status": 404, "body": {"error": "gone"}}]})
        with self.assertRaises((ConnectionError, OSError)):
            self.call("/auth/challenge", {"player_id": acct})
        start = time.monotonic()
        self.assertEqual(self.call("/auth/challenge", {"player_id": acct}), (404, {"error": "gone"}))
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.assertEqual(self.call("/auth/challenge", {"player_id": acct})[0], 200)

    def test_request_faults_are_logged(self):
        self.assertEqual(post(self.server.port, "/auth/challenge", '{"player":"a"}')[0], 404)
        post(self.server.port, "/auth/challenge", '{"player_id":"a"}', content_type="text/plain")
        post(self.server.port, "/auth/nowhere", "{}")
        problems = [x["problem"] for x in self.violations()]
        self.assertEqual(len(problems), 4, problems)
        self.assertTrue(any("player: not a key" in p for p in problems), problems)
        self.assertTrue(any("text/plain" in p for p in problems), problems)
        self.assertIn("no such route", problems)


class AutomatchTest(ServerCase):
    def queue_msg(self, **over):
        title = {"game_name": "Vantaris", "game_version": "0.1.12", "disc_fp": FP, "ruleset_id": "duel",
                 "max_slots": 2}
        title.update(over.pop("title", {}))
        m = {"op": "automatch_queue", "titles": [title], "mods_enabled": False, "mod_exempt": []}
        m.update(over)
        return m

    def test_queue_offer_accept_room_and_launch(self):
        self.knobs(automatch_status_s=0.2)
        a, b = self.connect("A"), self.connect("B")
        a.send({"op": "automatch_rulesets", "game_name": "Vantaris"})
        rulesets = a.expect("automatch_rulesets_ok")
        self.assertEqual([r["id"] for r in rulesets["rulesets"]], ["duel"])
        a.send(self.queue_msg(rtt_ms=20))
        queued = a.expect("automatch_queued")
        self.assertEqual(queued["titles"][0]["pool"], 1)
        self.assertGreaterEqual(a.expect("automatch_status")["queued_secs"], 0)
        b.send(self.queue_msg(rtt_ms=30))
        b.expect("automatch_queued")
        found = a.expect("automatch_found"), b.expect("automatch_found")
        self.assertEqual((found[0]["opponent"], found[1]["opponent"], found[0]["est_rtt_ms"]), ("B", "A", 50))
        for c, f in zip((a, b), found):
            c.send({"op": "automatch_accept", "ticket_id": f["ticket_id"], "accept": True})
            self.assertTrue(c.expect("automatch_accept_ok")["accept"])
        joined = a.expect("joined"), b.expect("joined")
        self.assertEqual([j["local_slot"] for j in joined], [0, 1])
        self.assertEqual(joined[0]["match_caps"]["force_input_relay"], True)
        for c in (a, b):
            c.send({"op": "set_ready", "ready": True})
        launches = a.expect("launch"), b.expect("launch")
        self.assertEqual({x["relay_endpoint"] for x in launches}, {"127.0.0.1:%d" % self.server.relay_port})
        self.assertNoViolations()

    def test_decline_cooldown_and_requeue(self):
        a, b = self.connect("A"), self.connect("B")
        for c in (a, b):
            c.send(self.queue_msg())
            c.expect("automatch_queued")
        found = a.expect("automatch_found")
        b.expect("automatch_found")
        a.send({"op": "automatch_accept", "ticket_id": found["ticket_id"], "accept": False})
        self.assertFalse(a.expect("automatch_accept_ok")["accept"])
        self.assertEqual(b.expect("automatch_requeue")["titles"][0]["pool"], 1)
        a.send(self.queue_msg())
        err = a.expect("error")
        self.assertEqual((err["code"], err["detail"]), ("cooldown", "automatch_queue"))
        self.assertTrue(25 <= err["retry_secs"] <= 30)
        b.send({"op": "automatch_cancel"})
        b.expect("automatch_cancelled")
        self.assertNoViolations()

    def test_refusals(self):
        c = self.connect("A")
        cases = [
            ({}, self.queue_msg(title={"ruleset_id": "chess"}), "unknown_ruleset"),
            ({}, self.queue_msg(mods_enabled=True), "mods_not_pooled"),
            ({}, self.queue_msg(title={"max_slots": 4}), "slots_not_pooled"),
            ({"automatch_needs_account": True}, self.queue_msg(), "need_account"),
            ({"automatch_enabled": False}, self.queue_msg(), "automatch_off"),
            ({"automatch_queue_full": True}, self.queue_msg(), "queue_full"),
            ({"rulesets": [{"id": "duel", "label": "Duel", "game_version": "9.9"}]}, self.queue_msg(),
             "version_not_pooled"),
        ]
        for knobs, msg, code in cases:
            with self.subTest(code=code):
                self.server.control(action="reset")
                self.knobs(**knobs)
                c.send(msg)
                self.assertEqual(c.expect("error")["code"], code)
        self.server.control(action="reset")
        c.send(self.queue_msg())
        c.expect("automatch_queued")
        c.send(self.queue_msg())
        self.assertEqual(c.expect("error")["code"], "already_queued")
        self.assertNoViolations()


if __name__ == "__main__":
    unittest.main(verbosity=2)
