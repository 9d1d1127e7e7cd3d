"""Rooms of the test lobby server: list, create, join, seats, readiness, start and
launch, signals between members, and the room and server chats.

Every change of a room reaches each member as a "lobby_update" snapshot. Keys the
client reads by their first occurrence come at the top of every message, before
the nested objects that could hold a key of the same name.
"""

import secrets

SPECTATOR_BASE = 64
MAX_SPECTATORS = 4
MAX_LISTED_ROOMS = 32
MAX_LISTED_PLAYERS = 64


def port_of(endpoint):
    head, sep, tail = (endpoint or "").rpartition(":")
    if not sep or not tail.isdigit() or not 1 <= int(tail) <= 65535:
        return None
    return int(tail)


def versions_match(a, b):
    return not a or not b or a == b or "+" in a or "+" in b


class Room:
    def __init__(self, lobby_id, session_id, host, name, game_name, game_version, password, max_slots,
                 allow_spectators):
        self.lobby_id = lobby_id
        self.session_id = session_id
        self.host = host
        self.name = name
        self.game_name = game_name
        self.game_version = game_version
        self.password = password
        self.max_slots = max_slots
        self.allow_spectators = allow_spectators
        self.max_spectators = MAX_SPECTATORS if allow_spectators else 0
        self.seats = {}
        self.caps = None
        self.automatch = None  # the ruleset of a room the automatch formed
        self.launched = False
        self.swaps = {}  # asker id -> target id

    def player_seats(self):
        return range(self.max_slots)

    def spectator_seats(self):
        return range(SPECTATOR_BASE, SPECTATOR_BASE + self.max_spectators)

    def seat_valid(self, seat):
        return seat in self.player_seats() or seat in self.spectator_seats()

    def players(self):
        return [self.seats[s] for s in sorted(self.seats) if s < SPECTATOR_BASE]

    def spectators(self):
        return [self.seats[s] for s in sorted(self.seats) if s >= SPECTATOR_BASE]

    def members(self):
        return [self.seats[s] for s in sorted(self.seats)]

    def all_ready(self):
        players = self.players()
        return bool(players) and all(p.ready for p in players)


class Rooms:
    def __init__(self, server):
        self.s = server
        self.rooms = {}
        self.next_mid = 0
        self.reports = []

    def handlers(self):
        return {
            "list": self.on_list, "create": self.on_create, "join": self.on_join, "leave": self.on_leave,
            "kick": self.on_kick, "move": self.on_move, "set_match_caps": self.on_set_match_caps,
            "seat_move": self.on_seat_move, "seat_swap_request": self.on_swap_request,
            "seat_swap_answer": self.on_swap_answer, "set_ready": self.on_set_ready, "start": self.on_start,
            "chat": self.on_chat, "server_chat": self.on_server_chat, "chat_report": self.on_report,
            "desync_report": self.on_report, "signal": self.on_signal, "probe_signal": self.on_probe_signal,
            "set_host_endpoint": self.on_set_host_endpoint, "path_report": self.on_path_report,
        }

    def fresh_session_id(self):
        used = {r.session_id for r in self.rooms.values()}
        session_id = 0
        while session_id == 0 or session_id in used:
            session_id = secrets.randbelow(0x7FFFFFFF) + 1
        return session_id

    def new_room(self, host, **kw):
        lobby_id = "L" + secrets.token_hex(4)
        while lobby_id in self.rooms:
            lobby_id = "L" + secrets.token_hex(4)
        room = Room(lobby_id, self.fresh_session_id(), host, **kw)
        self.rooms[lobby_id] = room
        return room

    # ---- endpoints and snapshots ---------------------------------------------------

    @staticmethod
    def endpoint_of(p):
        port = port_of(p.bind)
        return "%s:%d" % (p.peer_ip, port) if port else ""

    def host_endpoint(self, room):
        return room.host.advertised or self.endpoint_of(room.host)

    def guest_endpoint(self, room, viewer):
        if viewer is not room.host:
            return self.endpoint_of(viewer)
        guests = [p for p in room.players() if p is not room.host]
        return self.endpoint_of(guests[0]) if len(guests) == 1 else ""

    @staticmethod
    def seat_obj(seat, p):
        o = {"slot": seat, "player_id": p.id, "display_name": p.display_name, "ready": p.ready}
        if p.country:
            o["country"] = p.country
        if p.path:
            o["path"] = p.path
            o["path_fresh"] = p.path_fresh
        if p.offer is not None:
            o["mod_offer"] = p.offer
        return o

    def members_part(self, room, msg):
        msg["allow_spectators"] = room.allow_spectators
        msg["max_spectators"] = room.max_spectators
        msg["spectator_count"] = len(room.spectators())
        msg["spectator_slot_base"] = SPECTATOR_BASE
        msg["spectator_relay_base"] = room.max_slots
        if room.caps is not None:
            msg["match_caps"] = room.caps
        msg["slots"] = [self.seat_obj(p.seat, p) for p in room.players()]
        msg["spectators"] = [self.seat_obj(p.seat, p) for p in room.spectators()]
        return msg

    def snapshot(self, room, viewer, op):
        msg = {"op": op, "lobby_id": room.lobby_id, "host_player_id": room.host.id,
               "host_endpoint": self.host_endpoint(room), "guest_endpoint": self.guest_endpoint(room, viewer),
               "player_count": len(room.players()), "max_slots": room.max_slots, "session_id": room.session_id}
        if op == "lobby_update":
            msg["all_ready"] = room.all_ready()
        else:
            msg["local_slot"] = viewer.seat
        return self.members_part(room, msg)

    def update(self, room):
        for p in room.members():
            self.s.send(p, self.snapshot(room, p, "lobby_update"))

    # ---- list, create, join, leave ---------------------------------------------------

    def on_list(self, player, msg):
        game, version = msg.get("game_name", ""), msg.get("game_version", "")
        lobbies = []
        for r in self.rooms.values():
            if game and r.game_name != game:
                continue
            if version and not versions_match(version, r.game_version):
                continue
            o = {"lobby_id": r.lobby_id, "name": r.name, "game_name": r.game_name,
                 "game_version": r.game_version, "player_count": len(r.players()), "max_slots": r.max_slots}
            if r.password:
                o["has_password"] = True
            if r.allow_spectators:
                o["allow_spectators"] = True
                o["max_spectators"] = r.max_spectators
                o["spectator_count"] = len(r.spectators())
            if r.host.country:
                o["host_country"] = r.host.country
            if r.host.rtt_ms >= 0:
                o["host_rtt_ms"] = r.host.rtt_ms
            lobbies.append(o)
            if len(lobbies) == MAX_LISTED_ROOMS:
                break
        players = []
        for p in self.s.players.values():
            if not p.hello or not p.display_name or (game and p.game_name and p.game_name != game):
                continue
            o = {"display_name": p.display_name}
            for key, value in (("country", p.country), ("tag", p.tag),
                               ("account", p.account.player_id if p.account else ""), ("game_name", p.game_name)):
                if value:
                    o[key] = value
            if p.room:
                o["lobby_id"] = p.room.lobby_id
                o["lobby_name"] = p.room.name
                if p.room.host is p:
                    o["hosting"] = True
            players.append(o)
            if len(players) == MAX_LISTED_PLAYERS:
                break
        self.s.send(player, {"op": "lobby_list", "lobbies": lobbies, "players": players})

    def on_create(self, player, msg):
        if player.room:
            return self.s.error(player, "already_in_lobby", "create")
        if player.am:
            return self.s.error(player, "already_queued", "create")
        room = self.new_room(player, name=msg.get("name") or "Lobby", game_name=msg.get("game_name", ""),
                             game_version=msg.get("game_version", ""), password=msg.get("password", ""),
                             max_slots=min(8, max(2, msg.get("max_slots", 2))),
                             allow_spectators=bool(msg.get("allow_spectators")))
        room.caps = msg.get("match_caps")
        player.bind = msg.get("host_bind", "")
        if msg.get("display_name"):
            player.display_name = msg["display_name"]
        self.seat(room, player, 0)
        self.s.send(player, self.snapshot(room, player, "created"))

    def seat(self, room, player, seat):
        room.seats[seat] = player
        player.room, player.seat, player.ready = room, seat, False

    def free_seat(self, room):
        for seat in list(room.player_seats()) + list(room.spectator_seats()):
            if seat not in room.seats:
                return seat
        return None

    def missing_mods(self, room, offer):
        plan = (room.caps or {}).get("mod_plan") or []
        have = {row.get("id") for row in ((offer or {}).get("pkgs") or [])}
        return [row for row in plan if row.get("id") not in have]

    def on_join(self, player, msg):
        room = self.rooms.get(msg.get("lobby_id", ""))
        if player.room:
            return self.s.error(player, "already_in_lobby", "join")
        if player.am:
            return self.s.error(player, "already_queued", "join")
        if room is None or room.automatch:
            return self.s.error(player, "no_such_lobby", "join")
        if room.game_name and msg.get("game_name") and msg["game_name"] != room.game_name:
            return self.s.error(player, "wrong_game", "join")
        if not versions_match(msg.get("game_version", ""), room.game_version):
            return self.s.error(player, "wrong_version", "join")
        if room.password and msg.get("password", "") != room.password:
            return self.s.error(player, "bad_password", "join")
        missing = self.missing_mods(room, msg.get("mod_offer"))
        if missing:
            self.s.send(player, {"op": "need_mods", "lobby_id": room.lobby_id, "host_player_id": room.host.id,
                                 "can_transfer": bool(self.s.knobs["can_transfer"]), "mods": missing})
            return
        seat = self.free_seat(room)
        if seat is None:
            return self.s.error(player, "lobby_full", "join")
        player.bind = msg.get("guest_bind", "")
        player.offer = msg.get("mod_offer")
        if msg.get("display_name"):
            player.display_name = msg["display_name"]
        self.seat(room, player, seat)
        self.s.send(player, self.snapshot(room, player, "joined"))
        self.update(room)

    def remove(self, player, notice):
        room = player.room
        if room is None:
            return
        everyone = {p.id for p in room.members()}
        room.seats.pop(player.seat, None)
        room.swaps = {a: t for a, t in room.swaps.items() if player.id not in (a, t)}
        player.room, player.seat, player.ready, player.offer = None, -1, False, None
        if notice and not player.closed:
            self.s.send(player, {"op": notice, "lobby_id": room.lobby_id})
            if notice == "kicked":  # one who left by itself knew it when it sent the leave
                self.s.notice_departure(player, room.lobby_id, everyone)
        if room.host is player or not room.seats:
            self.rooms.pop(room.lobby_id, None)
            self.s.relay.drop_session(room.session_id)
            for p in room.members():
                p.room, p.seat, p.ready, p.offer = None, -1, False, None
                self.s.send(p, {"op": "lobby_closed", "lobby_id": room.lobby_id})
                self.s.notice_departure(p, room.lobby_id, everyone)
        else:
            self.update(room)
            for p in room.members():
                self.s.notice_departure(p, room.lobby_id, {player.id})

    def on_leave(self, player, msg):
        self.remove(player, "left")  # a leave outside a room changes nothing

    def player_gone(self, player):
        self.remove(player, None)

    # ---- seats -------------------------------------------------------------------------

    def member_room(self, player, op):
        if player.room is None:
            self.s.error(player, "not_in_lobby", op)
        return player.room

    def host_room(self, player, op):
        room = self.member_room(player, op)
        if room is None:
            return None
        if room.host is not player:
            self.s.error(player, "not_host", op)
            return None
        return room

    def other_member(self, room, player, seat, op):
        """The member in that seat when it is someone else; else a refusal and None."""
        target = room.seats.get(seat) if room else None
        if room is not None and (target is None or target is player):
            self.s.error(player, "bad_slot", op)
            return None
        return target

    def on_kick(self, player, msg):
        target = self.other_member(self.host_room(player, "kick"), player, msg["slot"], "kick")
        if target is not None:
            self.remove(target, "kicked")

    def move_seat(self, room, p, seat):
        other = room.seats.get(seat)
        old = p.seat
        room.seats[seat] = p
        p.seat = seat
        if other is not None:
            room.seats[old] = other
            other.seat = old
        else:
            del room.seats[old]

    def on_move(self, player, msg):
        room = self.host_room(player, "move")
        if room is None:
            return
        src, dst = msg["from_slot"], msg["to_slot"]
        p = room.seats.get(src)
        if p is None or src == dst or not room.seat_valid(dst):
            return self.s.error(player, "bad_slot", "move")
        self.move_seat(room, p, dst)
        self.update(room)

    def on_seat_move(self, player, msg):
        room = self.member_room(player, "seat_move")
        if room is None:
            return
        dst = msg["to_slot"]
        if not room.seat_valid(dst):
            return self.s.error(player, "bad_slot", "seat_move")
        if dst in room.seats and room.seats[dst] is not player:
            return self.s.error(player, "seat_taken", "seat_move")
        if dst != player.seat:
            self.move_seat(room, player, dst)
            self.update(room)

    def on_swap_request(self, player, msg):
        room = self.member_room(player, "seat_swap_request")
        target = self.other_member(room, player, msg["target_slot"], "seat_swap_request")
        if target is None:
            return
        room.swaps[player.id] = target.id
        self.s.send(target, {"op": "seat_swap_ask", "asker_player_id": player.id,
                             "asker_name": player.display_name, "from_slot": player.seat})

    def on_swap_answer(self, player, msg):
        room = player.room
        asker = self.s.players.get(msg["asker_player_id"])
        if room is None or asker is None or asker.room is not room or room.swaps.get(asker.id) != player.id:
            return self.s.error(player, "no_swap", "seat_swap_answer")
        del room.swaps[asker.id]
        self.s.send(asker, {"op": "seat_swap_result", "accept": bool(msg["accept"])})
        if msg["accept"]:
            self.move_seat(room, asker, player.seat)
            self.update(room)

    # ---- readiness, caps, start ---------------------------------------------------------

    def on_set_ready(self, player, msg):
        room = player.room
        if room is None:
            return  # a late announcement from a member that just left
        ready = bool(msg["ready"])
        offer = msg.get("mod_offer", player.offer)
        if ready == player.ready and offer == player.offer:
            return  # nothing changed, so no update (a client answering updates would loop)
        player.ready, player.offer = ready, offer
        self.update(room)
        if room.automatch and room.all_ready() and not room.launched:
            self.launch(room, self.s.knobs["automatch_relay"])

    def on_set_match_caps(self, player, msg):
        room = self.host_room(player, "set_match_caps")
        if room is not None:
            room.caps = msg["match_caps"]
            self.update(room)

    def on_start(self, player, msg):
        room = self.host_room(player, "start")
        if room is None:
            return
        if len(room.players()) < 2:
            return self.s.error(player, "not_enough_players", "start")
        if not room.all_ready():
            return self.s.error(player, "not_ready", "start")
        if "match_caps" in msg:
            room.caps = msg["match_caps"]
        self.launch(room, self.s.knobs["launch_relay"])

    def launch(self, room, relay):
        k = self.s.knobs
        caps = room.caps or {}
        transport = k["launch_transport"]
        if transport is None:
            transport = "host" if caps.get("relay") == "host" else "udp"
        relay_via = k["launch_relay_via"]
        if relay_via is None:
            relay_via = caps.get("relay_via", "") if transport == "host" else ""
        if not relay and caps.get("force_input_relay") and transport != "host":
            relay = "named"
        # A rematch is a new match: datagrams still on their way from the last
        # one must not count in it, so each later launch gets an id of its own.
        if room.launched:
            self.s.relay.drop_session(room.session_id)
            room.session_id = self.fresh_session_id()
        relay_ep = ""
        if relay:
            relay_ep = "127.0.0.1:%d" % self.s.ports["relay_port"]
            self.s.relay.add_session(room.session_id, room.max_slots + room.max_spectators)
        room.launched = True
        for p in room.members():
            msg = {"op": "launch", "lobby_id": room.lobby_id, "transport": transport}
            if relay == "named":
                msg["relay_endpoint"] = relay_ep
            if relay_via:
                msg["relay_via"] = relay_via
            if relay == "same":
                msg["host_endpoint"] = msg["guest_endpoint"] = relay_ep
            else:
                msg["host_endpoint"] = self.host_endpoint(room)
                msg["guest_endpoint"] = self.guest_endpoint(room, p)
            msg.update({"player_count": len(room.players()), "max_slots": room.max_slots,
                        "session_id": room.session_id, "host_spectates": bool(k["host_spectates"])})
            self.s.send(p, self.members_part(room, msg))

    # ---- signals and chat -----------------------------------------------------------------

    def on_signal(self, player, msg):
        room = player.room
        to = msg["to_player_id"]
        if room is None or msg["lobby_id"] != room.lobby_id:
            if self.s.departure_unread(player, msg["lobby_id"]):
                return self.drop_signal(player, msg, "sent before the client read that it left the room")
            return self.s.violation("signal_target", player=player.id, op="signal",
                                    problem="signal for room %r from a member of %r"
                                    % (msg["lobby_id"], room.lobby_id if room else ""))
        if to:
            target = self.s.players.get(to)
            if target is None or target.room is not room:
                if self.s.departure_unread(player, room.lobby_id, to):
                    return self.drop_signal(player, msg, "sent before the client read that %s left" % to)
                return self.s.violation("signal_target", player=player.id, op="signal",
                                        problem="signal to %r, who is not in the room" % to)
            targets = [target]
        else:
            targets = [p for p in room.members() if p is not player]
        out = {"op": "signal", "from_player_id": player.id, "type": msg["type"], "flag": msg["flag"],
               "text": msg["text"]}
        for t in targets:
            self.s.send(t, out)

    def drop_signal(self, player, msg, why):
        """A signal that was on its way when its target left: the server's to drop."""
        self.s.event("drop", player.id, op="signal", to=msg["to_player_id"], why=why)

    def on_probe_signal(self, player, msg):
        room = self.rooms.get(msg["lobby_id"])
        to = msg["to_player_id"]
        if room is None:
            target = None
        elif not to:  # a browsing player probes the room's host
            target = room.host if room.host is not player else None
        else:  # the host answers the prober
            target = self.s.players.get(to) if room.host is player else None
        if target is None:
            return self.s.violation("signal_target", player=player.id, op="probe_signal",
                                    problem="probe_signal for room %r to %r has nobody to reach"
                                    % (msg["lobby_id"], to))
        self.s.send(target, {"op": "probe_signal", "lobby_id": room.lobby_id, "from_player_id": player.id,
                             "type": msg["type"], "flag": msg["flag"], "text": msg["text"]})

    def chat_line(self, op, player, text):
        self.next_mid += 1
        return {"op": op, "from_player_id": player.id,
                "from_account": player.account.player_id if player.account else "",
                "from": player.display_name, "mid": "m%06d" % self.next_mid, "text": text}

    def deliver_chat(self, line, sender, recipients):
        for p in recipients:
            if sender.account and sender.account.player_id in p.blocks:
                continue
            self.s.send(p, line)

    def on_chat(self, player, msg):
        if self.member_room(player, "chat") is None:
            return
        self.deliver_chat(self.chat_line("chat", player, msg["text"]), player, player.room.members())

    def on_server_chat(self, player, msg):
        game = msg.get("game_name", "")
        online = [p for p in self.s.players.values()
                  if p.hello and (not game or not p.game_name or p.game_name == game)]
        self.deliver_chat(self.chat_line("server_chat", player, msg["text"]), player, online)

    def on_report(self, player, msg):
        self.reports.append(dict(msg, from_player_id=player.id))

    def on_set_host_endpoint(self, player, msg):
        if msg["host_endpoint"] == player.advertised:
            return
        player.advertised = msg["host_endpoint"]
        if player.room and player.room.host is player:
            self.update(player.room)

    def on_path_report(self, player, msg):
        player.path, player.path_fresh = msg["path"], True
        if player.room:
            self.update(player.room)

    def describe(self):
        return [{"lobby_id": r.lobby_id, "name": r.name, "session_id": r.session_id, "host": r.host.id,
                 "max_slots": r.max_slots, "launched": r.launched, "automatch": r.automatch or "",
                 "members": [{"seat": p.seat, "player_id": p.id, "ready": p.ready} for p in r.members()],
                 "match_caps": r.caps} for r in self.rooms.values()]
