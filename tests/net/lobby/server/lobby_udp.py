"""UDP services of the test lobby server.

ProbeEcho answers the automatch latency probe: a 14-byte datagram (magic u32,
type u16, nonce u32, four zero bytes, little-endian) whose magic is the one the
server announced comes back unchanged; every other datagram is ignored.

InputRelay carries the match datagrams of launched sessions: the session id is
read at byte 6 (u32 little-endian) and the sender's wire slot at byte 10. A
slot's address is learned from its first datagram and kept: a later datagram
claiming that slot from another address is dropped, so no peer can take over
another's seat. Every datagram from a known address goes to every other known
slot of its session. START and DELAY_SYNC carry no sender slot, so they count
only from an address already learned.
"""

import asyncio

NO_SLOT_TYPES = (3, 5)  # START, DELAY_SYNC: byte 10 belongs to the body
MAX_DATAGRAM = 1200
MIN_DATAGRAM = 15  # the 11-byte header and the 4-byte check word


class _Endpoint(asyncio.DatagramProtocol):
    def __init__(self, on_datagram):
        self.on_datagram = on_datagram

    def datagram_received(self, data, addr):
        self.on_datagram(data, addr)


class _Service:
    """One UDP socket of the server; `received` handles each datagram."""

    def __init__(self, server):
        self.s = server
        self.transport = None

    async def open(self, host, port):
        loop = asyncio.get_running_loop()
        self.transport, _ = await loop.create_datagram_endpoint(lambda: _Endpoint(self.received),
                                                                local_addr=(host, port))
        return self.transport.get_extra_info("sockname")[1]

    def close(self):
        if self.transport:
            self.transport.close()


class ProbeEcho(_Service):
    def __init__(self, server):
        super().__init__(server)
        self.echoed = self.ignored = 0

    def received(self, data, addr):
        if len(data) != 14 or int.from_bytes(data[0:4], "little") != self.s.knobs["probe_magic"]:
            self.ignored += 1
            return
        self.echoed += 1
        self.transport.sendto(data, addr)

    def stats(self):
        return {"echoed": self.echoed, "ignored": self.ignored}


class RelaySession:
    def __init__(self, slots):
        self.slots = slots
        self.addr_of = {}  # slot -> address
        self.slot_of = {}  # address -> slot


class InputRelay(_Service):
    def __init__(self, server):
        super().__init__(server)
        self.sessions = {}
        self.counts = {"forwarded": 0, "unknown_session": 0, "bad_size": 0, "bad_slot": 0, "slot_taken": 0,
                       "unattributed": 0}

    def add_session(self, session_id, slots):
        """A fresh session: every launch (a rematch too) learns its addresses anew."""
        self.sessions[session_id] = RelaySession(slots)

    def drop_session(self, session_id):
        self.sessions.pop(session_id, None)

    def received(self, data, addr):
        c = self.counts
        if not MIN_DATAGRAM <= len(data) <= MAX_DATAGRAM:
            c["bad_size"] += 1
            return
        sess = self.sessions.get(int.from_bytes(data[6:10], "little"))
        if sess is None:
            c["unknown_session"] += 1
            return
        slot = sess.slot_of.get(addr)
        if slot is None:
            if int.from_bytes(data[4:6], "little") in NO_SLOT_TYPES:
                c["unattributed"] += 1
                return
            slot = data[10]
            if slot >= sess.slots:
                c["bad_slot"] += 1
                return
            if slot in sess.addr_of:
                c["slot_taken"] += 1
                return
            sess.addr_of[slot] = addr
            sess.slot_of[addr] = slot
        for other, to in sess.addr_of.items():
            if other != slot:
                self.transport.sendto(data, to)
                c["forwarded"] += 1

    def stats(self):
        out = dict(self.counts)
        out["sessions"] = {str(k): {str(s): "%s:%d" % a for s, a in v.addr_of.items()}
                           for k, v in self.sessions.items()}
        return out
