"""A STUN server that answers Binding requests (RFC 5389) with crafted
responses, one UDP socket on 127.0.0.1 per scenario.

Prints "<scenario> <port>" for each, then "ready", and serves until ended.
A datagram "COUNT" to a scenario's port is answered with the number of
Binding requests that port has received."""
import select
import socket
import struct

COOKIE = 0x2112A442
SUCCESS = 0x0101
MAPPED = 0x0001
XOR_MAPPED = 0x0020


def attr(kind, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack("!HH", kind, len(value)) + value + b"\0" * pad


def ipv4(addr):
    return struct.unpack("!I", socket.inet_aton(addr))[0]


def mapped(addr, port):
    return attr(MAPPED, struct.pack("!BBHI", 0, 1, port, ipv4(addr)))


def xor_mapped(addr, port):
    return attr(XOR_MAPPED, struct.pack("!BBHI", 0, 1, port ^ (COOKIE >> 16), ipv4(addr) ^ COOKIE))


def xor_mapped_v6():
    # Family 2: a 128-bit address, XORed with the cookie and the transaction id
    # (the value is never decoded by an IPv4-only client, so zeros serve).
    return attr(XOR_MAPPED, struct.pack("!BBH", 0, 2, 40000 ^ (COOKIE >> 16)) + b"\0" * 16)


def response(txid, attrs, length=None):
    body = b"".join(attrs)
    n = len(body) if length is None else length
    return struct.pack("!HHI", SUCCESS, n, COOKIE) + txid + body


OTHER_TXID = b"\x01" * 12

# Each scenario: the list of datagrams (or (datagram, send-from-other-socket))
# to answer one request with.
SCENARIOS = {
    "both_xor_last": lambda t: [response(t, [mapped("192.0.2.10", 1111), xor_mapped("198.51.100.20", 40000)])],
    "both_xor_first": lambda t: [response(t, [xor_mapped("198.51.100.21", 40001), mapped("192.0.2.11", 1112)])],
    "xor_port0": lambda t: [response(t, [mapped("192.0.2.12", 1113), xor_mapped("198.51.100.22", 0)])],
    "xor_zero_net": lambda t: [response(t, [mapped("192.0.2.13", 1114), xor_mapped("0.1.2.3", 40002)])],
    "xor_multicast": lambda t: [response(t, [mapped("192.0.2.14", 1115), xor_mapped("224.1.2.3", 40003)])],
    "ipv6_only": lambda t: [response(t, [xor_mapped_v6()])],
    "older_then_good": lambda t: [response(OTHER_TXID, [xor_mapped("192.0.2.99", 40004)]),
                                  response(t, [xor_mapped("198.51.100.30", 40005)])],
    "garbage": lambda t: [response(t, [xor_mapped("198.51.100.31", 40006)], length=4)],
    "other_source": lambda t: [(response(t, [xor_mapped("198.51.100.32", 40007)]), True)],
    "silence": lambda t: [],
}


def main():
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    socks = {}
    for name in SCENARIOS:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        socks[s] = [name, 0]
        print(name, s.getsockname()[1], flush=True)
    print("ready", flush=True)
    while True:
        ready, _, _ = select.select(list(socks), [], [])
        for s in ready:
            data, peer = s.recvfrom(2048)
            entry = socks[s]
            if data == b"COUNT":
                s.sendto(str(entry[1]).encode(), peer)
                continue
            if len(data) != 20 or data[0:2] != b"\x00\x01" or struct.unpack("!I", data[4:8])[0] != COOKIE:
                continue
            entry[1] += 1
            for item in SCENARIOS[entry[0]](data[8:20]):
                dgram, from_other = item if isinstance(item, tuple) else (item, False)
                (other if from_other else s).sendto(dgram, peer)


main()
