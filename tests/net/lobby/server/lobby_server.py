#!/usr/bin/python3
"""Test lobby server: the WebSocket lobby, the account routes and a control route
on one TCP port (and the same again over TLS on a second port), a UDP latency
probe echo and a UDP input relay, all on 127.0.0.1.

Every client message is checked by lobby_validator; what fails goes to the
violation log. Every server message is at most 4,092 bytes of payload, so that
its frame with a 4-byte header fits the client's 4,096-byte buffer; a longer
one is not sent and is logged as a violation instead.

The control route (POST /test/control, JSON) sets scenario knobs and acts on
connections; README.md in the folder above lists its actions and knobs.
"""

import argparse
import os
import sys


def _args():
    p = argparse.ArgumentParser(description="test lobby server")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="plain port (0: any free port)")
    p.add_argument("--tls-port", type=int, default=0, help="TLS port (0: any free port; -1: no TLS)")
    p.add_argument("--cert-dir", help="folder of the test certificates (made when missing)")
    p.add_argument("--cert-kind", default="good", help="good, other_ca, expired or wrong_host")
    p.add_argument("--probe-port", type=int, default=0)
    p.add_argument("--relay-port", type=int, default=0)
    p.add_argument("--turn", help="HOST:PORT of the TURN server handed out (user from --turn-user, "
                                  "credential from LOBBY_TURN_PASSWORD)")
    p.add_argument("--turn-user")
    p.add_argument("--ready-file", help="written (key=value lines) once every socket is bound")
    p.add_argument("--log", help="diagnostics file (standard error otherwise)")
    p.add_argument("--violations", help="violation log, one JSON object a line")
    p.add_argument("--events", help="every message in and out, one JSON object a line")
    return p.parse_args()


ARGS = _args()
if ARGS.log:
    _fd = os.open(ARGS.log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    os.dup2(_fd, 2)  # tracebacks too
    os.close(_fd)
    sys.stderr = os.fdopen(2, "w", buffering=1)

try:
    import aiohttp  # noqa: F401
    from aiohttp import WSMsgType, web
    import aiohttp.web_ws
    from aiohttp.http_websocket import WebSocketReader
except ImportError as _e:
    sys.stderr.write("lobby_server: python3-aiohttp is missing (%s); install the Debian package "
                     "python3-aiohttp\n" % _e)
    sys.exit(3)

import asyncio
import collections
import json
import logging
import secrets
import signal
import socket
import ssl
import struct

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lobby_accounts  # noqa: E402
import lobby_automatch  # noqa: E402
import lobby_certs  # noqa: E402
import lobby_rooms  # noqa: E402
import lobby_udp  # noqa: E402
from lobby_validator import check_account_body, check_ws_message, MAX_CLIENT_MESSAGE  # noqa: E402

MAX_SERVER_MESSAGE = 4092  # payload; with its 4-byte header the frame fills the client's 4,096 bytes
MAX_ACCOUNT_RESPONSE = 4095  # the account client keeps at most this much of an answer, headers included
EVENT_MEMORY = 20000
SPLIT_UPGRADE_GAP_S = 0.2  # long enough that a loaded machine still reads the two parts apart

log = logging.getLogger("lobby_server")


def compact_json(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def default_knobs():
    return {
        "welcome_delay_ms": 0,
        "split_upgrade": False,
        "stop_reading": False,
        "heartbeat_s": None,
        "launch_transport": None,
        "launch_relay": "",
        "launch_relay_via": None,
        "host_spectates": False,
        "can_transfer": True,
        "turn_ok": True,
        "turn_ttl_secs": 86400,
        "signin_available": True,
        "automatch_enabled": True,
        "automatch_needs_account": False,
        "automatch_accept_secs": 15,
        "automatch_cooldown_secs": 30,
        "automatch_queue_full": False,
        "automatch_status_s": 2.0,
        "automatch_relay": "named",
        "rulesets": None,
        "probe_endpoint": None,
        "probe_magic": 0x414D5052,
        "probe_type": 200,
    }


def ws_frame(payload, opcode=1, fin=True, mask=None, length_form="auto"):
    """One WebSocket frame as bytes; mask is 4 bytes or None, length_form auto, 7, 16 or 64."""
    n = len(payload)
    b0 = (0x80 if fin else 0) | (opcode & 0x0F)
    mbit = 0x80 if mask else 0
    if length_form == "auto":
        length_form = "7" if n <= 125 else "16" if n <= 0xFFFF else "64"
    length_form = str(length_form)
    if length_form == "7":
        head = bytes([b0, mbit | n])
    elif length_form == "16":
        head = bytes([b0, mbit | 126]) + struct.pack(">H", n)
    else:
        head = bytes([b0, mbit | 127]) + struct.pack(">Q", n)
    if mask:
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
        head += mask
    return head + payload


class MaskWatch:
    """Follows the frame headers of a client's byte stream and reports unmasked frames."""

    def __init__(self):
        self.hdr = bytearray()
        self.skip = 0
        self.report = None
        self.pending = []

    def feed(self, data):
        i, n = 0, len(data)
        while i < n:
            if self.skip:
                k = min(self.skip, n - i)
                self.skip -= k
                i += k
                continue
            self.hdr.append(data[i])
            i += 1
            h = self.hdr
            if len(h) < 2:
                continue
            masked = h[1] & 0x80
            ln = h[1] & 0x7F
            need = 2 + (2 if ln == 126 else 8 if ln == 127 else 0) + (4 if masked else 0)
            if len(h) < need:
                continue
            if ln == 126:
                ln = int.from_bytes(h[2:4], "big")
            elif ln == 127:
                ln = int.from_bytes(h[2:10], "big")
            if not masked:
                info = "unmasked frame (opcode %d, %d bytes)" % (h[0] & 0x0F, ln)
                if self.report:
                    self.report(info)
                else:
                    self.pending.append(info)
            self.skip = ln
            self.hdr = bytearray()

    def attach(self, report):
        self.report = report
        for info in self.pending:
            report(info)
        self.pending = []


class CheckedReader(WebSocketReader):
    """aiohttp's frame reader, with the client's masking checked on the way in."""

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.mask_watch = MaskWatch()

    def feed_data(self, data):
        self.mask_watch.feed(data)
        return super().feed_data(data)


aiohttp.web_ws.WebSocketReader = CheckedReader


class Player:
    def __init__(self, pid, request, scheme):
        self.id = pid
        self.request = request
        self.transport = request.transport
        self.scheme = scheme
        peer = request.transport.get_extra_info("peername") or ("127.0.0.1", 0)
        self.peer_ip = peer[0]
        self.ws = None
        self.closed = False
        self.hello = False
        self.display_name = ""
        self.game_name = ""
        self.account = None
        self.country = ""
        self.tag = ""
        self.blocks = set()
        self.rtt_ms = -1
        # room membership (lobby_rooms)
        self.room = None
        self.seat = -1
        self.ready = False
        self.offer = None
        self.bind = ""
        self.advertised = ""
        self.path = ""
        # Leaves the client was told of and has not yet shown it read: (ping
        # payload, lobby id, ids of the members gone); see notice_departure.
        self.departures = []
        self.path_fresh = False
        # automatch (lobby_automatch)
        self.am = None
        self.cooldown_until = 0.0


class Server:
    def __init__(self, args):
        self.args = args
        self.knobs = default_knobs()
        self.answers = {}
        self.players = {}
        self.events = collections.deque(maxlen=EVENT_MEMORY)
        self.event_seq = 0
        self.departure_seq = 0
        self.violations = []
        self.viol_file = open(args.violations, "a", buffering=1) if args.violations else None
        self.event_file = open(args.events, "a", buffering=1) if args.events else None
        self.turn = None
        if args.turn:
            host, _, port = args.turn.rpartition(":")
            self.turn = (host, int(port), args.turn_user or "", os.environ.get("LOBBY_TURN_PASSWORD", ""))
        self.ports = {}
        self.rooms = lobby_rooms.Rooms(self)
        self.automatch = lobby_automatch.Automatch(self)
        self.accounts = lobby_accounts.Accounts(self)
        self.probe = lobby_udp.ProbeEcho(self)
        self.relay = lobby_udp.InputRelay(self)
        self.stop_event = None
        self.handlers = {
            "hello": self.on_hello,
            "ping": lambda p, m: self.send(p, {"op": "pong"}),
            "get_turn_credentials": self.on_turn_credentials,
            "set_blocks": self.on_set_blocks,
        }
        self.handlers.update(self.rooms.handlers())
        self.handlers.update(self.automatch.handlers())

    # ---- logs ------------------------------------------------------------------

    def violation(self, kind, **fields):
        rec = {"kind": kind}
        rec.update(fields)
        self.violations.append(rec)
        line = compact_json(rec)
        log.warning("violation: %s", line)
        if self.viol_file:
            self.viol_file.write(line + "\n")

    def event(self, direction, player, **fields):
        self.event_seq += 1
        rec = {"seq": self.event_seq, "dir": direction, "player": player}
        rec.update(fields)
        self.events.append(rec)
        if self.event_file:
            self.event_file.write(compact_json(rec) + "\n")

    # ---- sending ---------------------------------------------------------------

    def send(self, player, msg):
        """Sends one server message; refuses (and logs) one the client could not hold."""
        text = compact_json(msg)
        data = text.encode("utf-8")
        if len(data) > MAX_SERVER_MESSAGE:
            self.violation("server_message_too_long", player=player.id, op=msg.get("op"),
                           problem="%d bytes, over %d; not sent" % (len(data), MAX_SERVER_MESSAGE))
            return False
        if player.closed or player.transport is None or player.transport.is_closing():
            return False
        if msg.get("op") == "turn_credentials" and "password" in msg:
            shown = dict(msg, password="<hidden>")
            self.event("out", player.id, op=msg.get("op"), text=compact_json(shown))
        else:
            self.event("out", player.id, op=msg.get("op"), text=text)
        player.transport.write(ws_frame(data))
        return True

    # ---- leaves the client may not have read yet ----------------------------------------

    def notice_departure(self, player, lobby_id, gone):
        """Follows a message telling player that the members gone left the room
        (or that it is closed) with a ping: the client reads its messages in
        order, so its pong says it has read that one. Until then a signal it
        sends to them, or to the closed room, was sent before it could know,
        and is dropped rather than counted as the client's fault."""
        if player.closed or player.transport is None or player.transport.is_closing():
            return
        self.departure_seq += 1
        payload = "left%d" % self.departure_seq
        player.departures.append((payload, lobby_id, set(gone)))
        self.event("out", player.id, ping=payload)
        player.transport.write(ws_frame(payload.encode("latin-1"), opcode=0x9))

    def departure_read(self, player, payload):
        # Pongs come in the order of the pings: the earlier notices were read too.
        for i, (p, _, _) in enumerate(player.departures):
            if p == payload:
                del player.departures[:i + 1]
                return

    def departure_unread(self, player, lobby_id, to=None):
        """Whether player may not yet know that `to` (any member, when None) left lobby_id."""
        return any(lid == lobby_id and (to is None or to in gone) for _, lid, gone in player.departures)

    def error(self, player, code, op, **extra):
        msg = {"op": "error", "code": code, "detail": op}
        msg.update(extra)
        self.send(player, msg)

    def write_raw(self, player, data):
        if not player.closed and player.transport and not player.transport.is_closing():
            player.transport.write(data)

    # ---- answer sequences --------------------------------------------------------

    def take_answer(self, route):
        q = self.answers.get(route)
        if not q:
            return None
        entry = q[0]
        times = entry.get("times", 1)
        if times != -1:
            if times <= 1:
                q.pop(0)
            else:
                entry["times"] = times - 1
        return entry

    # ---- WebSocket ---------------------------------------------------------------

    async def ws_route(self, request):
        if request.headers.get("Upgrade", "").lower() != "websocket":
            return web.Response(status=404, text="no such page\n")
        k = self.knobs
        ws = web.WebSocketResponse(autoping=False, heartbeat=k["heartbeat_s"], max_msg_size=1 << 20,
                                   compress=False, timeout=0.5)
        scheme = "wss" if request.transport.get_extra_info("sslcontext") else "ws"
        player = Player("p" + secrets.token_hex(4), request, scheme)
        while player.id in self.players:
            player.id = "p" + secrets.token_hex(4)
        transport = request.transport
        held = [] if k["split_upgrade"] else None
        if held is not None:
            transport.write = held.append  # the upgrade answer is written in two parts below
        try:
            await ws.prepare(request)
        except Exception as e:  # a refused handshake is aiohttp's answer to send
            if held is not None:
                del transport.write
            if transport is None or transport.is_closing() or isinstance(e, ConnectionError):
                # The client went before the answer was written (a test that
                # disconnects at once, say): no handshake of its was refused.
                log.info("a client left during its upgrade: %s", str(e)[:200])
            else:
                self.violation("upgrade_refused", problem=str(e)[:200])
            raise
        reader = getattr(request.protocol, "_payload_parser", None)
        if isinstance(reader, CheckedReader):
            reader.mask_watch.attach(lambda info: self.violation("client_frame", player=player.id, problem=info))
        player.ws = ws
        self.players[player.id] = player
        self.event("open", player.id, scheme=scheme)
        log.info("%s connected over %s from %s", player.id, scheme, player.peer_ip)

        async def flush_split():
            del transport.write
            data = b"".join(bytes(d) for d in held)
            cut = max(1, data.find(b"\r\n\r\n") // 2)
            transport.write(data[:cut])
            await asyncio.sleep(SPLIT_UPGRADE_GAP_S)
            transport.write(data[cut:])
            held.clear()

        if k["welcome_delay_ms"]:
            if held is not None:
                await flush_split()
                held = None
            await asyncio.sleep(k["welcome_delay_ms"] / 1000.0)
        self.send(player, {"op": "welcome", "player_id": player.id})
        if held is not None:
            await flush_split()
        if k["stop_reading"]:
            self.set_reading(player, False)
        try:
            while True:
                msg = await ws.receive()
                if msg.type == WSMsgType.TEXT:
                    self.on_text(player, msg.data)
                elif msg.type == WSMsgType.BINARY:
                    self.violation("client_frame", player=player.id, problem="binary frame of %d bytes" % len(msg.data))
                elif msg.type == WSMsgType.PING:
                    self.event("in", player.id, ping=msg.data.decode("latin-1"))
                    self.write_raw(player, ws_frame(msg.data, opcode=0xA))
                elif msg.type == WSMsgType.PONG:
                    self.event("in", player.id, pong=msg.data.decode("latin-1"))
                    self.departure_read(player, msg.data.decode("latin-1"))
                elif msg.type == WSMsgType.ERROR:
                    self.violation("client_frame", player=player.id, problem="bad frame: %s" % ws.exception())
                    break
                else:  # close, closing, closed
                    break
        finally:
            player.closed = True
            self.event("close", player.id)
            log.info("%s disconnected", player.id)
            self.players.pop(player.id, None)
            self.rooms.player_gone(player)
            self.automatch.player_gone(player)
        return ws

    def on_text(self, player, text):
        op, problems, msg = check_ws_message(text)
        self.event("in", player.id, op=op, text=text)
        for problem in problems:
            self.violation("client_message", player=player.id, op=op, problem=problem, text=text[:160])
        if msg is None or op is None or len(text.encode("utf-8")) > MAX_CLIENT_MESSAGE:
            return
        entry = self.take_answer("ws:" + op)
        if entry is not None:
            replies = entry.get("reply", [])
            if isinstance(replies, dict):
                replies = [replies]

            def answer():
                for r in replies:
                    self.send(player, r)

            if entry.get("delay_ms"):
                asyncio.get_running_loop().call_later(entry["delay_ms"] / 1000.0, answer)
            else:
                answer()
            if not entry.get("pass"):
                return
        handler = self.handlers.get(op)
        if handler:
            try:
                handler(player, msg)
            except (KeyError, TypeError, ValueError, AttributeError) as e:  # already in the violation log
                self.event("note", player.id, text="%s not acted on: %r" % (op, e))

    def set_reading(self, player, on):
        sock = player.transport.get_extra_info("socket")
        if on:
            player.transport.resume_reading()
        else:
            player.transport.pause_reading()
            if sock is not None:  # so the client's own buffers fill soon after
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.event("reading", player.id, on=on)

    # ---- server-wide operations -------------------------------------------------

    def on_hello(self, player, msg):
        player.hello = True
        renamed = player.display_name != msg.get("display_name", "")
        player.display_name = msg.get("display_name", "")
        player.game_name = msg.get("game_name", "")
        if renamed and player.room:  # a hello again after a name change
            self.rooms.update(player.room)
        token = msg.get("session")
        if token:
            player.account = self.accounts.account_for_session(token)
            if player.account is None:
                self.event("note", player.id, text="hello with a session the server does not know")

    def on_turn_credentials(self, player, msg):
        if self.turn is None or not self.knobs["turn_ok"]:
            self.send(player, {"op": "turn_credentials", "ok": False,
                               "error": "no_turn" if self.turn is None else "turn_refused"})
            return
        host, port, user, password = self.turn
        self.send(player, {"op": "turn_credentials", "ok": True, "stun_host": host, "stun_port": port,
                           "turn_host": host, "turn_port": port, "username": user, "password": password,
                           "ttl_secs": self.knobs["turn_ttl_secs"]})

    def on_set_blocks(self, player, msg):
        player.blocks = set(msg.get("accounts", []))

    # ---- account routes -----------------------------------------------------------

    def account_response(self, status, body):
        text = compact_json(body)
        resp = web.Response(status=status, text=text, content_type="application/json")
        # status line and aiohttp's headers take under 200 bytes
        if len(text.encode("utf-8")) + 200 > MAX_ACCOUNT_RESPONSE:
            self.violation("account_response_too_long", problem="%d-byte body" % len(text))
        return resp

    async def account_route(self, request):
        route = request.path
        body = await request.text()
        problems, msg = check_account_body(route, body)
        if request.version != aiohttp.HttpVersion11:
            problems.append("HTTP/%d.%d, not HTTP/1.1" % request.version)
        if request.content_type != "application/json":
            problems.append("Content-Type %r, not application/json" % request.content_type)
        for problem in problems:
            self.violation("account_request", route=route, problem=problem, text=body[:160])
        scheme = "https" if request.transport.get_extra_info("sslcontext") else "http"
        entry = self.take_answer(route)
        if entry is not None:
            if entry.get("delay_ms"):
                await asyncio.sleep(entry["delay_ms"] / 1000.0)
            if entry.get("drop"):
                self.event("http", None, route=route, scheme=scheme, text=body, status=None)
                request.transport.abort()
                return web.Response(status=500)
            if "status" in entry:
                self.event("http", None, route=route, scheme=scheme, text=body, status=entry["status"])
                return self.account_response(entry["status"], entry.get("body", {}))
        status, answer = self.accounts.handle(route, msg or {}, "%s://%s" % (scheme, request.host))
        self.event("http", None, route=route, scheme=scheme, text=body, status=status)
        return self.account_response(status, answer)

    async def signin_page(self, request):
        return web.Response(text="<!doctype html><title>Sign-in</title><p>Signing in (test server).</p>\n",
                            content_type="text/html")

    async def unknown_post(self, request):
        self.violation("account_request", route=request.path, problem="no such route")
        return web.Response(status=404, text="{}", content_type="application/json")

    # ---- control route ---------------------------------------------------------------

    async def control_route(self, request):
        try:
            req = json.loads(await request.text())
            answer = self.control(req)
        except (ValueError, KeyError, TypeError) as e:
            return web.json_response({"ok": False, "error": str(e)}, status=400, dumps=compact_json)
        return web.json_response(answer, dumps=compact_json)

    def find(self, req):
        p = self.players.get(req.get("player_id", ""))
        if p is None:
            raise KeyError("no connected player %r" % req.get("player_id"))
        return p

    def control(self, req):
        action = req["action"]
        if action == "set":
            for k, v in req.get("knobs", {}).items():
                if k not in self.knobs:
                    raise KeyError("no knob %r" % k)
                self.knobs[k] = v
            for route, entries in req.get("answers", {}).items():
                self.answers.setdefault(route, []).extend(entries)
            return {"ok": True}
        if action == "reset":
            self.knobs = default_knobs()
            self.answers = {}
            return {"ok": True}
        if action == "state":
            return self.state()
        if action == "log":
            since = req.get("since", 0)
            return {"ok": True, "events": [e for e in self.events if e["seq"] > since]}
        if action == "violations":
            return {"ok": True, "violations": self.violations}
        if action == "clear_log":
            self.events.clear()
            self.violations = []
            return {"ok": True}
        if action == "send":
            p = self.find(req)
            msg = req.get("message")
            if msg is None:  # a raw text, still held to the size limit
                text = req["text"]
                data = text.encode("utf-8")
                if len(data) > MAX_SERVER_MESSAGE:
                    self.violation("server_message_too_long", player=p.id, op=None,
                                   problem="%d bytes, over %d; not sent" % (len(data), MAX_SERVER_MESSAGE))
                    return {"ok": True, "sent": False}
                self.event("out", p.id, op=None, text=text)
                self.write_raw(p, ws_frame(data))
                return {"ok": True, "sent": True}
            return {"ok": True, "sent": self.send(p, msg)}
        if action == "send_frame":  # deliberately unchecked framing
            p = self.find(req)
            payload = req.get("payload", "").encode("utf-8")
            if "size" in req:  # the payload repeated (or "x") up to that many bytes
                unit = payload or b"x"
                payload = (unit * (req["size"] // len(unit) + 1))[:req["size"]]
            mask = secrets.token_bytes(4) if req.get("masked") else None
            self.write_raw(p, ws_frame(payload, opcode=req.get("opcode", 1), fin=req.get("fin", True), mask=mask,
                                       length_form=req.get("length_form", "auto")))
            return {"ok": True, "bytes": len(payload)}
        if action == "send_raw":
            p = self.find(req)
            self.write_raw(p, bytes.fromhex(req["hex"]))
            return {"ok": True}
        if action == "ping":
            p = self.find(req)
            self.write_raw(p, ws_frame(req.get("payload", "").encode("latin-1"), opcode=0x9))
            return {"ok": True}
        if action in ("stop_reading", "resume_reading"):
            self.set_reading(self.find(req), action == "resume_reading")
            return {"ok": True}
        if action == "close":
            p = self.find(req)
            code = req.get("code", 1000)
            self.write_raw(p, ws_frame(struct.pack(">H", code), opcode=0x8))
            return {"ok": True}
        if action == "drop":
            self.find(req).transport.abort()
            return {"ok": True}
        if action == "finish_signin":
            return self.accounts.finish_signin(req)
        if action == "expire_signin":
            return self.accounts.expire_signin(req)
        if action == "relay_session":
            self.relay.add_session(req["session_id"], req.get("slots", 2))
            return {"ok": True}
        raise KeyError("no action %r" % action)

    def state(self):
        return {
            "ok": True,
            "ports": self.ports,
            "players": [{"player_id": p.id, "display_name": p.display_name, "game_name": p.game_name,
                         "hello": p.hello, "scheme": p.scheme,
                         "account": p.account.player_id if p.account else "",
                         "lobby_id": p.room.lobby_id if p.room else "", "seat": p.seat, "ready": p.ready,
                         "blocks": sorted(p.blocks), "rtt_ms": p.rtt_ms,
                         "automatch": self.automatch.describe(p)} for p in self.players.values()],
            "rooms": self.rooms.describe(),
            "reports": self.rooms.reports,
            "accounts": self.accounts.describe(),
            "probe": self.probe.stats(),
            "relay": self.relay.stats(),
        }

    # ---- start and stop ------------------------------------------------------------------

    def app(self):
        app = web.Application()
        for route in ("/auth/discord/start", "/auth/discord/poll", "/auth/challenge", "/auth/session",
                      "/auth/handle", "/auth/secret/revoke"):
            app.router.add_post(route, self.account_route)
        app.router.add_post("/test/control", self.control_route)
        app.router.add_get("/auth/discord/page", self.signin_page)
        app.router.add_post("/{tail:.*}", self.unknown_post)
        app.router.add_get("/{tail:.*}", self.ws_route)
        return app

    async def run(self):
        loop = asyncio.get_running_loop()
        self.stop_event = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, self.stop_event.set)
        runner = web.AppRunner(self.app(), handle_signals=False, access_log=None)
        await runner.setup()
        a = self.args
        site = web.TCPSite(runner, a.host, a.port, shutdown_timeout=0.2, reuse_address=True)
        await site.start()
        self.ports["port"] = site._server.sockets[0].getsockname()[1]
        ca_file = ""
        if a.tls_port >= 0 and a.cert_dir:
            ca_file, cert, key = lobby_certs.make(a.cert_dir, a.cert_kind)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            tls = web.TCPSite(runner, a.host, a.tls_port, ssl_context=ctx, shutdown_timeout=0.2, reuse_address=True)
            await tls.start()
            self.ports["tls_port"] = tls._server.sockets[0].getsockname()[1]
        self.ports["probe_port"] = await self.probe.open(a.host, a.probe_port)
        self.ports["relay_port"] = await self.relay.open(a.host, a.relay_port)
        if a.ready_file:
            tmp = a.ready_file + ".tmp"
            with open(tmp, "w") as f:
                for k, v in self.ports.items():
                    f.write("%s=%s\n" % (k, v))
                f.write("ca_file=%s\npid=%d\n" % (ca_file, os.getpid()))
            os.replace(tmp, a.ready_file)
        log.info("serving %s", " ".join("%s=%s" % kv for kv in self.ports.items()))
        parent = os.getppid()
        while not self.stop_event.is_set():  # ends with its parent too, so no test leaves one behind
            try:
                await asyncio.wait_for(self.stop_event.wait(), 0.5)
            except asyncio.TimeoutError:
                if os.getppid() != parent:
                    log.info("parent gone; stopping")
                    break
        for p in list(self.players.values()):
            p.transport.abort()
        self.probe.close()
        self.relay.close()
        self.automatch.close()
        await runner.cleanup()
        log.info("stopped")


def main():
    logging.basicConfig(stream=sys.stderr, level=logging.INFO,
                        format="lobby_server %(asctime)s %(levelname)s %(message)s")
    logging.getLogger("aiohttp.access").setLevel(logging.WARNING)
    server = Server(ARGS)
    asyncio.run(server.run())


if __name__ == "__main__":
    main()
