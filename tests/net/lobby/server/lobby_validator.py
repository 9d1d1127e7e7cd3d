"""Checks every message a lobby client sends against the client's own catalogue.

A client message is one compact JSON object in one text frame: "op" first, then
the operation's keys in their fixed order, each of its type and within the
escaping capacity the client writes it with. `check_ws_message` and
`check_account_body` return the list of problems found (empty when the message
is sound) together with the parsed message, so the server can still act on a
message it has logged.
"""

import json

MAX_CLIENT_MESSAGE = 12287  # the client refuses 12,288 bytes or more


class Pairs(list):
    """A JSON object as its (key, value) pairs, in the order they were written."""


def parse(text):
    def no_constants(name):
        raise ValueError("not JSON: " + name)

    return json.loads(text, object_pairs_hook=Pairs, parse_constant=no_constants)


def plain(value):
    """Pairs to dicts (first occurrence of a key wins, as the client reads)."""
    if isinstance(value, Pairs):
        out = {}
        for k, v in value:
            if k not in out:
                out[k] = plain(v)
        return out
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


def escaped_len(s, unicode_escapes=False):
    """Bytes the client's escaper writes for s (the capacity it was cut to)."""
    n = 0
    for ch in s:
        if ch in '"\\\t\n\r':
            n += 2
        elif ord(ch) < 0x20:
            n += 6 if unicode_escapes else 0
        else:
            n += len(ch.encode("utf-8"))
    return n


def compact_len(value):
    return len(json.dumps(plain(value), separators=(",", ":"), ensure_ascii=False).encode("utf-8"))


def whitespace_outside_strings(text):
    in_str = esc = False
    for i, ch in enumerate(text):
        if in_str:
            if esc:
                esc = False
            elif ch == "\\":
                esc = True
            elif ch == '"':
                in_str = False
        elif ch == '"':
            in_str = True
        elif ch in " \t\r\n":
            return i
    return -1


# ---- value kinds ---------------------------------------------------------------


class Str:
    def __init__(self, cap=None, max_chars=None, choices=None, hexdigits=None, nonempty=False,
                 unicode_escapes=False):
        self.cap, self.max_chars, self.choices = cap, max_chars, choices
        self.hexdigits, self.nonempty, self.unicode_escapes = hexdigits, nonempty, unicode_escapes

    def check(self, v, path, out):
        if not isinstance(v, str):
            out.append(f"{path}: expected a string")
            return
        if not self.unicode_escapes and any(ord(c) < 0x20 and c not in "\t\n\r" for c in v):
            out.append(f"{path}: holds a control character the client drops")
        if self.cap is not None and escaped_len(v, self.unicode_escapes) > self.cap - 2:
            out.append(f"{path}: {escaped_len(v, self.unicode_escapes)} escaped bytes, over {self.cap - 2}")
        if self.max_chars is not None and len(v) > self.max_chars:
            out.append(f"{path}: {len(v)} characters, over {self.max_chars}")
        if self.nonempty and not v:
            out.append(f"{path}: empty")
        if self.choices is not None and v not in self.choices:
            out.append(f"{path}: {v!r} is not one of {sorted(self.choices)}")
        if self.hexdigits is not None and v and (
                len(v) not in self.hexdigits or any(c not in "0123456789abcdef" for c in v)):
            out.append(f"{path}: not {'/'.join(map(str, self.hexdigits))} lower-case hex digits")


class Int:
    def __init__(self, lo=None, hi=None, choices=None):
        self.lo, self.hi, self.choices = lo, hi, choices

    def check(self, v, path, out):
        if type(v) is not int:
            out.append(f"{path}: expected an integer")
            return
        if (self.lo is not None and v < self.lo) or (self.hi is not None and v > self.hi):
            out.append(f"{path}: {v} outside {self.lo}..{self.hi}")
        if self.choices is not None and v not in self.choices:
            out.append(f"{path}: {v} is not one of {sorted(self.choices)}")


class Bool:
    def __init__(self, only=None):
        self.only = only

    def check(self, v, path, out):
        if type(v) is not bool:
            out.append(f"{path}: expected true or false")
        elif self.only is not None and v is not self.only:
            out.append(f"{path}: only ever written as {str(self.only).lower()}")


class Arr:
    def __init__(self, item, min_items=0, max_items=None, max_text=None):
        self.item, self.min_items, self.max_items, self.max_text = item, min_items, max_items, max_text

    def check(self, v, path, out):
        if not isinstance(v, list) or isinstance(v, Pairs):
            out.append(f"{path}: expected an array")
            return
        if len(v) < self.min_items:
            out.append(f"{path}: {len(v)} elements, fewer than {self.min_items}")
        if self.max_items is not None and len(v) > self.max_items:
            out.append(f"{path}: {len(v)} elements, more than {self.max_items}")
        if self.max_text is not None and compact_len(v) > self.max_text:
            out.append(f"{path}: {compact_len(v)} characters, over {self.max_text}")
        for i, e in enumerate(v):
            self.item.check(e, f"{path}[{i}]", out)


class Any_:
    def check(self, v, path, out):
        pass


REQ, OPT = True, False


class Obj:
    """An object whose keys come in a fixed order; optional keys may be left out.

    `extras_before` names the key before which keys of the game's own codec may
    appear (any name, any value).
    """

    def __init__(self, fields, max_text=None, extras_before=None):
        self.fields, self.max_text, self.extras_before = fields, max_text, extras_before

    def check(self, v, path, out):
        if not isinstance(v, Pairs):
            out.append(f"{path}: expected an object")
            return
        if self.max_text is not None and compact_len(v) > self.max_text:
            out.append(f"{path}: {compact_len(v)} characters, over {self.max_text}")
        check_fields(v, self.fields, path, out, self.extras_before)


def check_fields(pairs, fields, path, out, extras_before=None):
    names = [f[0] for f in fields]
    present = {k for k, _ in pairs}
    at = 0
    seen = set()
    extras_at = names.index(extras_before) if extras_before in names else None
    for key, value in pairs:
        where = f"{path}.{key}" if path else key
        if key in seen:
            out.append(f"{where}: written twice")
            continue
        seen.add(key)
        if key not in names:
            if extras_at is not None and at == extras_at:
                continue
            out.append(f"{where}: not a key of this message")
            continue
        j = names.index(key)
        if j < at:
            out.append(f"{where}: out of order (after {names[at - 1]})")
            continue
        for name, _, required in fields[at:j]:
            if required and name not in present:
                out.append(f"{path + '.' if path else ''}{name}: missing before {key}")
        fields[j][1].check(value, where, out)
        at = j + 1
    for name, _, required in fields[at:]:
        if required and name not in present:
            out.append(f"{path + '.' if path else ''}{name}: missing")


# ---- shared members --------------------------------------------------------------

MOD_ROW = Obj([
    ("id", Str(cap=200, nonempty=True), REQ),
    ("ver", Str(cap=72, nonempty=True), REQ),
    ("n", Str(cap=132), REQ),
    ("f", Str(cap=388), REQ),
    ("nf", Str(cap=388, nonempty=True), OPT),
])
MOD_ROWS = Arr(MOD_ROW, max_items=16)

MATCH_CAPS = Obj([
    ("v", Int(choices={1}), REQ),
    ("input_delay", Int(), REQ),
    ("input_prediction", Int(lo=1), OPT),
    ("session_variant", Int(), OPT),
    ("force_turn", Bool(), REQ),
    ("force_input_relay", Bool(), REQ),
    ("relay", Str(choices={"host"}), OPT),
    ("relay_via", Str(choices={"ice"}), OPT),
    ("rollback", Bool(), REQ),
    ("mod_plan", MOD_ROWS, REQ),
    ("mod_set", Str(cap=1028), REQ),
    ("mod_cosmetic_allow", Str(cap=1028), REQ),
], extras_before="mod_plan")

MOD_OFFER = Obj([("pkgs", MOD_ROWS, REQ)], max_text=2000)


class CapsMember:
    """The match caps member: its text from the comma on is at most 4,000 characters."""

    LEAD = len(',"match_caps":')

    def check(self, v, path, out):
        MATCH_CAPS.check(v, path, out)
        if isinstance(v, Pairs) and self.LEAD + compact_len(v) > 4000:
            out.append(f"{path}: member of {self.LEAD + compact_len(v)} characters, over 4000")


CAPS = CapsMember()

# ---- the catalogue: op -> (keys, largest message the client sends) ----------------

CATALOGUE = {
    "hello": ([("display_name", Str(136), REQ), ("game_name", Str(136), REQ),
               ("session", Str(2048, nonempty=True), OPT)], None),
    "list": ([("game_name", Str(136), OPT), ("game_version", Str(72), OPT)], None),
    "create": ([("name", Str(264), REQ), ("game_name", Str(136), REQ), ("game_version", Str(72), REQ),
                ("password", Str(264), REQ), ("max_slots", Int(lo=2, hi=8), REQ),
                ("allow_spectators", Bool(), REQ), ("host_bind", Str(136), REQ),
                ("display_name", Str(136), REQ), ("match_caps", CAPS, OPT)], 5119),
    "join": ([("lobby_id", Str(88, nonempty=True), REQ), ("password", Str(264), REQ),
              ("guest_bind", Str(136), REQ), ("display_name", Str(136), REQ),
              ("game_name", Str(136), REQ), ("game_version", Str(72), REQ),
              ("mod_offer", MOD_OFFER, OPT)], 5887),
    "leave": ([], None),
    "kick": ([("slot", Int(lo=0), REQ)], None),
    "move": ([("from_slot", Int(lo=0), REQ), ("to_slot", Int(lo=0), REQ)], None),
    "set_match_caps": ([("match_caps", CAPS, REQ)], 4351),
    "seat_move": ([("to_slot", Int(lo=0), REQ)], None),
    "seat_swap_request": ([("target_slot", Int(lo=0), REQ)], None),
    "seat_swap_answer": ([("accept", Bool(), REQ), ("asker_player_id", Str(88, nonempty=True), REQ)], None),
    "set_ready": ([("ready", Bool(), REQ), ("mod_offer", MOD_OFFER, OPT)], 4351),
    "start": ([("match_caps", CAPS, OPT)], 5119),
    "chat": ([("text", Str(520, nonempty=True), REQ)], 575),
    "server_chat": ([("game_name", Str(136), REQ), ("text", Str(520, nonempty=True), REQ)], 767),
    "chat_report": ([("v", Int(choices={1}), REQ),
                     ("reason", Str(1025, nonempty=True, unicode_escapes=True), REQ),
                     ("note", Str(1025, max_chars=500, unicode_escapes=True), REQ),
                     ("game", Str(1025, unicode_escapes=True), REQ),
                     ("game_version", Str(1025, unicode_escapes=True), REQ),
                     ("platform", Str(1025, unicode_escapes=True), REQ),
                     ("server", Str(1025, unicode_escapes=True), REQ),
                     ("lobby", Str(1025, unicode_escapes=True), REQ),
                     ("scope", Str(choices={"lobby", "server"}), REQ),
                     ("mids", Arr(Str(97, nonempty=True, unicode_escapes=True), min_items=1, max_items=16), REQ)],
                    2047),
    "desync_report": ([("v", Int(choices={1}), REQ), ("lobby_id", Str(88), REQ), ("game_version", Str(68), REQ),
                       ("tick", Int(lo=0, hi=0xFFFFFFFF), REQ), ("partition", Str(96), REQ),
                       ("mine", Str(hexdigits={8}, nonempty=True), REQ),
                       ("theirs", Str(hexdigits={8}, nonempty=True), REQ),
                       ("role", Str(choices={"host", "guest"}), REQ), ("disc_fp", Str(hexdigits={64}), REQ),
                       ("mod_exempt", Str(512), REQ)], 1023),
    "signal": ([("lobby_id", Str(88, nonempty=True), REQ), ("to_player_id", Str(88), REQ),
                ("type", Int(), REQ), ("flag", Int(), REQ), ("text", Str(4096), REQ)], None),
    "probe_signal": ([("lobby_id", Str(88, nonempty=True), REQ), ("to_player_id", Str(88), REQ),
                      ("type", Int(choices={1, 3, 5}), REQ), ("flag", Int(lo=1, hi=255), REQ),
                      ("text", Str(4096), REQ)], None),
    "get_turn_credentials": ([], None),
    "set_blocks": ([("accounts", Arr(Str(max_chars=39, nonempty=True), max_text=10497), REQ)], None),
    "automatch_rulesets": ([("game_name", Str(132), REQ)], None),
    "automatch_queue": ([("titles", Arr(Obj([("game_name", Str(132), REQ), ("game_version", Str(68), REQ),
                                             ("disc_fp", Str(hexdigits={64}, nonempty=True), REQ),
                                             ("ruleset_id", Str(100, nonempty=True), REQ),
                                             ("max_slots", Int(lo=2, hi=8), REQ)]),
                                        min_items=1, max_items=1), REQ),
                         ("mods_enabled", Bool(), REQ),
                         ("mod_exempt", Arr(Str(324, max_chars=159, nonempty=True), max_text=767), REQ),
                         ("ice_relay", Bool(only=True), OPT), ("rtt_ms", Int(lo=0), OPT)], None),
    "automatch_cancel": ([], None),
    "automatch_accept": ([("ticket_id", Str(84, nonempty=True), REQ), ("accept", Bool(), REQ)], None),
    "automatch_rtt": ([("rtt_ms", Int(lo=0), REQ)], None),
    "ping": ([], None),
    "set_host_endpoint": ([("host_endpoint", Str(max_chars=63, nonempty=True), REQ)], None),
    "path_report": ([("path", Str(choices={"direct", "fail"}), REQ),
                     ("ice", Str(choices={"host", "srflx", "prflx"}), OPT)], None),
}

# Account requests: POST route -> keys of its JSON body.
ACCOUNT_ROUTES = {
    "/auth/discord/start": [],
    "/auth/discord/poll": [("code", Str(max_chars=159, nonempty=True), REQ)],
    "/auth/challenge": [("player_id", Str(max_chars=127, nonempty=True), REQ)],
    "/auth/session": [("player_id", Str(max_chars=127, nonempty=True), REQ), ("nonce", Str(nonempty=True), REQ),
                      ("proof", Str(hexdigits={64}, nonempty=True), REQ)],
    "/auth/handle": [("player_id", Str(max_chars=127, nonempty=True), REQ), ("nonce", Str(nonempty=True), REQ),
                     ("proof", Str(hexdigits={64}, nonempty=True), REQ),
                     ("handle", Str(max_chars=159, nonempty=True), REQ)],
    "/auth/secret/revoke": [("player_id", Str(max_chars=127, nonempty=True), REQ),
                            ("nonce", Str(nonempty=True), REQ),
                            ("proof", Str(hexdigits={64}, nonempty=True), REQ)],
}


def _parse_object(text, problems):
    ws = whitespace_outside_strings(text)
    if ws >= 0:
        problems.append(f"white space outside a string at byte {ws}")
    try:
        msg = parse(text)
    except ValueError as e:
        problems.append(f"not JSON ({e})")
        return None
    if not isinstance(msg, Pairs):
        problems.append("not a JSON object")
        return None
    return msg


def check_ws_message(text):
    """(op or None, problems, message as a dict or None) for one client text frame."""
    problems = []
    size = len(text.encode("utf-8"))
    if size > MAX_CLIENT_MESSAGE:
        problems.append(f"message of {size} bytes, over {MAX_CLIENT_MESSAGE}")
    msg = _parse_object(text, problems)
    if msg is None:
        return None, problems, None
    ops = [v for k, v in msg if k == "op"]
    op = ops[0] if ops and isinstance(ops[0], str) else None
    if not msg or msg[0][0] != "op":
        problems.append('"op" is not the first key')
    if op is None:
        problems.append('no "op" text')
        return None, problems, plain(msg)
    spec = CATALOGUE.get(op)
    if spec is None:
        problems.append(f"unknown op {op!r}")
        return op, problems, plain(msg)
    fields, limit = spec
    first_op = [k for k, _ in msg].index("op")
    rest = Pairs(p for i, p in enumerate(msg) if i != first_op)
    check_fields(rest, fields, "", problems)
    if limit is not None and size > limit:
        problems.append(f"{op} of {size} bytes, over {limit}")
    return op, problems, plain(msg)


def check_account_body(route, text):
    """(problems, body as a dict or None) for the JSON body of an account POST."""
    problems = []
    fields = ACCOUNT_ROUTES.get(route)
    if fields is None:
        return [f"no account route {route}"], None
    msg = _parse_object(text, problems)
    if msg is None:
        return problems, None
    check_fields(msg, fields, "", problems)
    return problems, plain(msg)


if __name__ == "__main__":
    # One client message a line on standard input; each problem on standard
    # output as "<line number>: <problem>"; exit status 1 when there was any.
    import sys

    bad = False
    for number, line in enumerate(sys.stdin, 1):
        _, found, _ = check_ws_message(line.rstrip("\n"))
        for problem in found:
            print("%d: %s" % (number, problem))
            bad = True
    sys.exit(1 if bad else 0)
