"""Automatch of the test lobby server: rulesets, the queue and its pool, offers
with their answer time, decline cooldowns, and the room an accepted offer forms.

An automatch room has no host to press start: both players receive "joined",
and the server launches the match over its input relay once both are ready.
"""

import asyncio
import math
import secrets
import time

DEFAULT_RULESETS = [{
    "id": "duel", "label": "Duel", "caps_summary": "2 players, rollback, input delay 2",
    "match_caps": {"v": 1, "input_delay": 2, "force_turn": False, "force_input_relay": True, "rollback": True,
                   "mod_plan": [], "mod_set": "", "mod_cosmetic_allow": ""},
}]


class Offer:
    def __init__(self, entries, ticket):
        self.entries = entries
        self.ticket = ticket
        self.accepted = set()
        self.timer = None


class Automatch:
    def __init__(self, server):
        self.s = server
        self.queue = []  # entries, oldest first
        self.offers = []
        self.ticker = None

    def handlers(self):
        return {"automatch_rulesets": self.on_rulesets, "automatch_queue": self.on_queue,
                "automatch_cancel": self.on_cancel, "automatch_accept": self.on_accept,
                "automatch_rtt": self.on_rtt}

    def rulesets(self):
        return self.s.knobs["rulesets"] if self.s.knobs["rulesets"] is not None else DEFAULT_RULESETS

    def probe(self):
        k = self.s.knobs
        endpoint = k["probe_endpoint"] or "127.0.0.1:%d" % self.s.ports["probe_port"]
        return {"endpoint": endpoint, "magic": k["probe_magic"], "type": k["probe_type"]}

    def pool(self, ruleset_id):
        return sum(1 for e in self.queue if e["ruleset_id"] == ruleset_id)

    def offer_of(self, player):
        for o in self.offers:
            if any(e["player"] is player for e in o.entries):
                return o
        return None

    # ---- requests ------------------------------------------------------------------

    def on_rulesets(self, player, msg):
        rulesets = self.rulesets() if self.s.knobs["automatch_enabled"] else []
        self.s.send(player, {"op": "automatch_rulesets_ok", "probe": self.probe(), "rulesets": rulesets})

    def refusal(self, player, msg):
        k = self.s.knobs
        title = msg["titles"][0]
        ruleset = next((r for r in self.rulesets() if r["id"] == title["ruleset_id"]), None)
        if not k["automatch_enabled"]:
            return "automatch_off", {}
        if k["automatch_needs_account"] and player.account is None:
            return "need_account", {}
        if player.am is not None or self.offer_of(player):
            return "already_queued", {}
        if player.room is not None:
            return "already_in_lobby", {}
        if ruleset is None:
            return "unknown_ruleset", {}
        if not title.get("disc_fp"):
            return "need_disc_fp", {}
        if ruleset.get("game_version") and title.get("game_version") != ruleset["game_version"]:
            return "version_not_pooled", {}
        if msg.get("mods_enabled"):
            return "mods_not_pooled", {}
        if title.get("max_slots") != 2:
            return "slots_not_pooled", {}
        if k["automatch_queue_full"]:
            return "queue_full", {}
        left = player.cooldown_until - time.monotonic()
        if left > 0:
            return "cooldown", {"retry_secs": math.ceil(left)}
        return None, {}

    def on_queue(self, player, msg):
        code, extra = self.refusal(player, msg)
        if code:
            return self.s.error(player, code, "automatch_queue", **extra)
        title = msg["titles"][0]
        if "rtt_ms" in msg:
            player.rtt_ms = msg["rtt_ms"]
        entry = {"player": player, "ruleset_id": title["ruleset_id"], "game_name": title["game_name"],
                 "game_version": title["game_version"], "disc_fp": title["disc_fp"],
                 "since": time.monotonic(), "ticket": "t" + secrets.token_hex(6)}
        self.queue.append(entry)
        player.am = entry
        self.s.send(player, {"op": "automatch_queued", "ticket_id": entry["ticket"],
                             "titles": [{"ruleset_id": entry["ruleset_id"], "pool": self.pool(entry["ruleset_id"])}],
                             "probe": self.probe()})
        self.start_ticker()
        self.match()

    def on_cancel(self, player, msg):
        offer = self.offer_of(player)
        if offer:
            self.end_offer(offer, requeue={e["player"] for e in offer.entries} - {player})
        self.unqueue(player)
        self.s.send(player, {"op": "automatch_cancelled"})

    def on_accept(self, player, msg):
        offer = self.offer_of(player)
        if offer is None or msg["ticket_id"] != offer.ticket:
            return self.s.error(player, "no_offer", "automatch_accept")
        if msg["accept"]:
            offer.accepted.add(player)
            self.s.send(player, {"op": "automatch_accept_ok", "accept": True})
            if len(offer.accepted) == len(offer.entries):
                self.end_offer(offer, requeue=set())
                self.form_room(offer)
            return
        self.s.send(player, {"op": "automatch_accept_ok", "accept": False})
        player.cooldown_until = time.monotonic() + self.s.knobs["automatch_cooldown_secs"]
        self.end_offer(offer, requeue={e["player"] for e in offer.entries} - {player})
        player.am = None

    def on_rtt(self, player, msg):
        player.rtt_ms = msg["rtt_ms"]
        self.s.send(player, {"op": "automatch_rtt_ok"})

    # ---- queue and offers -----------------------------------------------------------------

    def unqueue(self, player):
        self.queue = [e for e in self.queue if e["player"] is not player]
        player.am = None
        self.stop_ticker_when_idle()

    def stop_ticker_when_idle(self):
        if not self.queue and self.ticker is not None:
            self.ticker.cancel()
            self.ticker = None

    def match(self):
        groups = {}
        for e in self.queue:
            key = (e["ruleset_id"], e["game_name"], e["game_version"], e["disc_fp"])
            groups.setdefault(key, []).append(e)
        for entries in groups.values():
            while len(entries) >= 2:
                pair, entries = entries[:2], entries[2:]
                for e in pair:
                    self.queue.remove(e)
                    e["player"].am = None  # the offer holds them now
                self.offer(pair)
        self.stop_ticker_when_idle()

    def offer(self, pair):
        offer = Offer(pair, "o" + secrets.token_hex(6))
        self.offers.append(offer)
        ruleset = next((r for r in self.rulesets() if r["id"] == pair[0]["ruleset_id"]), {})
        secs = self.s.knobs["automatch_accept_secs"]
        rtts = [e["player"].rtt_ms for e in pair]
        est = sum(rtts) if all(r >= 0 for r in rtts) else 0
        for e in pair:
            other = pair[1] if e is pair[0] else pair[0]
            self.s.send(e["player"], {"op": "automatch_found", "ticket_id": offer.ticket,
                                      "opponent": other["player"].display_name,
                                      "opponent_country": other["player"].country,
                                      "ruleset_id": e["ruleset_id"], "label": ruleset.get("label", ""),
                                      "est_rtt_ms": est, "accept_secs": secs})
        offer.timer = asyncio.get_running_loop().call_later(max(0, secs) + 1, self.lapse, offer)

    def lapse(self, offer):
        if offer not in self.offers:
            return
        unanswered = {e["player"] for e in offer.entries} - offer.accepted
        self.end_offer(offer, requeue=set(offer.accepted))
        for p in unanswered:
            p.am = None
            self.s.send(p, {"op": "automatch_cancelled"})

    def end_offer(self, offer, requeue):
        if offer in self.offers:
            self.offers.remove(offer)
        if offer.timer:
            offer.timer.cancel()
        for e in offer.entries:
            if e["player"] in requeue and not e["player"].closed:
                self.queue.insert(0, e)
                e["player"].am = e
                self.s.send(e["player"], {"op": "automatch_requeue",
                                          "titles": [{"ruleset_id": e["ruleset_id"],
                                                      "pool": self.pool(e["ruleset_id"])}]})
        self.match()

    def form_room(self, offer):
        a, b = (e["player"] for e in offer.entries)
        ruleset = next((r for r in self.rulesets() if r["id"] == offer.entries[0]["ruleset_id"]), {})
        rooms = self.s.rooms
        room = rooms.new_room(a, name=ruleset.get("label") or "Automatch", game_name=offer.entries[0]["game_name"],
                              game_version=offer.entries[0]["game_version"], password="", max_slots=2,
                              allow_spectators=False)
        room.caps = ruleset.get("match_caps")
        room.automatch = ruleset.get("id", "automatch")
        for seat, p in enumerate((a, b)):
            p.am = None
            rooms.seat(room, p, seat)
        for p in (a, b):
            self.s.send(p, rooms.snapshot(room, p, "joined"))

    def start_ticker(self):
        if self.ticker is None:
            self.ticker = asyncio.get_running_loop().call_later(self.s.knobs["automatch_status_s"], self.tick)

    def tick(self):
        self.ticker = None
        now = time.monotonic()
        for e in self.queue:
            self.s.send(e["player"], {"op": "automatch_status", "queued_secs": int(now - e["since"]),
                                      "titles": [{"ruleset_id": e["ruleset_id"], "pool": self.pool(e["ruleset_id"])}]})
        if self.queue:
            self.start_ticker()

    def player_gone(self, player):
        offer = self.offer_of(player)
        if offer:
            self.end_offer(offer, requeue={e["player"] for e in offer.entries} - {player})
        self.unqueue(player)

    def describe(self, player):
        if player.am is not None:
            return "queued"
        return "offered" if self.offer_of(player) else ""

    def close(self):
        if self.ticker:
            self.ticker.cancel()
        for o in self.offers:
            if o.timer:
                o.timer.cancel()
