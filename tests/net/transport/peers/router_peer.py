"""A home router for the port-mapping tests, run inside the router namespace
(10.77.0.1, with a second address 10.77.0.3 on the same link): a UPnP
Internet Gateway Device (SSDP on 239.255.255.250:1900, a device description
and a SOAP control URL over HTTP), a NAT-PMP gateway (RFC 6886, UDP 5351) and
a STUN server (RFC 5389, UDP 3478).

Every request is checked byte for byte against the texts a client of these
protocols sends; a difference is logged as "MISMATCH <what>". The log (one
event a line) also names each request and the mapping tables after each
change. A datagram "STATE" to UDP port 5350 is answered with the tables.
Prints "ready" once everything listens."""
import argparse
import select
import socket
import struct
import time

ROUTER = "10.77.0.1"
OTHER = "10.77.0.3"
HTTP_PORT = 5000
EVIL_PORT = 5001
IGD_DEVICE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
WAN_IP1 = "urn:schemas-upnp-org:service:WANIPConnection:1"
WAN_PPP1 = "urn:schemas-upnp-org:service:WANPPPConnection:1"
COMMON = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
L3F = "urn:schemas-upnp-org:service:Layer3Forwarding:1"
COOKIE = 0x2112A442

ap = argparse.ArgumentParser()
ap.add_argument("--log", required=True)
ap.add_argument("--port", type=int, required=True, help="the host's game port")
ap.add_argument("--igd", default="ip1", choices=["ip1", "ppp1", "foreign-control", "none"])
ap.add_argument("--external", default="203.0.113.7")
ap.add_argument("--pmp", default="ok", choices=["ok", "result", "port0", "none"])
ap.add_argument("--pmp-public", default="198.51.100.9")
ap.add_argument("--pmp-ext", type=int, default=41000)
ap.add_argument("--spoof", action="store_true")
args = ap.parse_args()

log_file = open(args.log, "a", buffering=1)
upnp_maps = {}
pmp_maps = {}


def log(line):
    log_file.write(line + "\n")


def log_tables():
    log("UPNP-MAPPINGS " + ",".join(str(p) for p in sorted(upnp_maps)))
    log("PMP-MAPPINGS " + ",".join(str(p) for p in sorted(pmp_maps)))


def expect(what, got, want):
    if got != want:
        log("MISMATCH %s: got %r want %r" % (what, got, want))
        return False
    return True


# ---- SSDP ---------------------------------------------------------------------
SEARCH = ('M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\n'
          'MX: 2\r\nST: %s\r\n\r\n')
searches = []


def ssdp_answer(st, location):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: uuid:0e3b1c2a-77aa-4f1d-9c00-000000000001::%s\r\n"
            "EXT:\r\nSERVER: Linux/6 UPnP/1.0 labrouter/1\r\nLocation: %s\r\n\r\n" % (st, st, location)).encode()


def on_ssdp(sock):
    data, peer = sock.recvfrom(2048)
    text = data.decode("latin-1")
    order = [IGD_DEVICE, WAN_IP1]
    n = len(searches)
    want = SEARCH % order[n] if n < len(order) else None
    searches.append(text)
    log("SSDP %d" % n)
    if want is None:
        log("MISMATCH extra M-SEARCH %r" % text)
        return
    expect("M-SEARCH %d" % n, text, want)
    if args.igd == "none":
        return
    if args.spoof and n == 0:
        # The answering device names a description on another machine.
        sock.sendto(ssdp_answer(order[n], "http://%s:%d/evil.xml" % (OTHER, EVIL_PORT)), peer)
        time.sleep(0.05)
    sock.sendto(ssdp_answer(order[n], "http://%s:%d/rootDesc.xml" % (ROUTER, HTTP_PORT)), peer)


# ---- HTTP ---------------------------------------------------------------------
def service_xml(kind, ctl):
    return ("<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:%s</serviceId>"
            "<SCPDURL>/scpd.xml</SCPDURL><controlURL>%s</controlURL><eventSubURL>/evt</eventSubURL></service>"
            % (kind, kind.split(":")[-2], ctl))


def description():
    if args.igd == "ppp1":
        wan = service_xml(WAN_PPP1, "ctl/PPPConn")
    elif args.igd == "foreign-control":
        wan = service_xml(WAN_IP1, "http://%s:%d/ctl/IPConn" % (OTHER, EVIL_PORT))
    else:
        wan = service_xml(WAN_IP1, "/ctl/IPConn")
    return ('<?xml version="1.0"?>\r\n<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major>'
            "<minor>0</minor></specVersion><device><deviceType>%s</deviceType><friendlyName>Lab router</friendlyName>"
            "<serviceList>%s</serviceList><deviceList><device>"
            "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList>%s</serviceList>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
            "<serviceList>%s</serviceList></device></deviceList></device></deviceList></device></root>\r\n"
            % (IGD_DEVICE, service_xml(L3F, "/ctl/L3F"), service_xml(COMMON, "/ctl/CmnIfCfg"), wan))


def wan_service():
    return WAN_PPP1 if args.igd == "ppp1" else WAN_IP1


def control_path():
    return "/ctl/PPPConn" if args.igd == "ppp1" else "/ctl/IPConn"


ENVELOPE = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s'
            "</u:%s></s:Body></s:Envelope>\r\n")


def envelope(action, pairs):
    inner = "".join("<%s>%s</%s>" % (n, v, n) for n, v in pairs)
    return ENVELOPE % (action, wan_service(), inner, action)


def soap_answer(action, inner=""):
    body = ENVELOPE % (action + "Response", wan_service(), inner, action + "Response")
    return body


def http_response(body, status="200 OK"):
    b = body.encode()
    return ("HTTP/1.1 %s\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (status, len(b))).encode() + b


def read_request(conn):
    conn.settimeout(3)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return data.decode("latin-1"), ""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    return head.decode("latin-1") + "\r\n\r\n", body.decode("latin-1")


def on_http(conn):
    head, body = read_request(conn)
    line = head.split("\r\n", 1)[0]
    if line.startswith("GET "):
        path = line.split(" ")[1]
        log("GET " + path)
        expect("GET", head, "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: tidewire\r\nAccept: text/xml\r\n"
               "Connection: close\r\n\r\n" % (path, ROUTER, HTTP_PORT))
        conn.sendall(http_response(description()))
        return
    if not line.startswith("POST "):
        log("MISMATCH request line %r" % line)
        return
    path = line.split(" ")[1]
    action = ""
    for h in head.split("\r\n"):
        if h.startswith("SOAPAction: "):
            action = h[len("SOAPAction: "):].strip('"').split("#")[-1]
    log("SOAP " + action)
    expect("control path", path, control_path())
    expect("POST header " + action, head,
           'POST %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: tidewire\r\nContent-Type: text/xml; charset="utf-8"\r\n'
           'SOAPAction: "%s#%s"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n'
           % (path, ROUTER, HTTP_PORT, wan_service(), action, len(body.encode("latin-1"))))
    port = str(args.port)
    if action == "AddPortMapping":
        expect("AddPortMapping body", body, envelope(action, [
            ("NewRemoteHost", ""), ("NewExternalPort", port), ("NewProtocol", "UDP"), ("NewInternalPort", port),
            ("NewInternalClient", "10.77.0.2"), ("NewEnabled", "1"),
            ("NewPortMappingDescription", "Quell netplay host"), ("NewLeaseDuration", "7200")]))
        upnp_maps[args.port] = "10.77.0.2"
        log_tables()
        conn.sendall(http_response(soap_answer(action)))
    elif action == "GetExternalIPAddress":
        expect("GetExternalIPAddress body", body, envelope(action, []))
        conn.sendall(http_response(soap_answer(action, "<NewExternalIPAddress>%s</NewExternalIPAddress>"
                                                       % args.external)))
    elif action == "DeletePortMapping":
        expect("DeletePortMapping body", body, envelope(action, [
            ("NewRemoteHost", ""), ("NewExternalPort", port), ("NewProtocol", "UDP")]))
        upnp_maps.pop(args.port, None)
        log_tables()
        conn.sendall(http_response(soap_answer(action)))
    else:
        log("MISMATCH unknown action %r" % action)
        conn.sendall(http_response("", "500 Internal Server Error"))


# ---- NAT-PMP ------------------------------------------------------------------
start = time.time()


def on_pmp(sock, spoof_sock):
    data, peer = sock.recvfrom(64)
    epoch = int(time.time() - start)
    if len(data) >= 2 and data[0] == 0 and data[1] == 0:
        log("PMP address")
        expect("NAT-PMP address request", data, b"\x00\x00")
        if args.pmp == "none":
            return
        if args.spoof:
            spoof_sock.sendto(struct.pack("!BBHI4s", 0, 128, 0, epoch, socket.inet_aton("192.0.2.66")), peer)
        sock.sendto(struct.pack("!BBHI4s", 0, 128, 0, epoch, socket.inet_aton(args.pmp_public)), peer)
        return
    if len(data) >= 2 and data[0] == 0 and data[1] == 1:
        if not expect("NAT-PMP mapping request length", len(data), 12):
            return
        _, _, reserved, internal, suggested, lifetime = struct.unpack("!BBHHHI", data)
        log("PMP map %d %d %d" % (internal, suggested, lifetime))
        expect("NAT-PMP reserved", reserved, 0)
        expect("NAT-PMP internal port", internal, args.port)
        if lifetime == 0:
            expect("NAT-PMP deletion suggested port", suggested, 0)
            pmp_maps.pop(internal, None)
            log_tables()
            sock.sendto(struct.pack("!BBHIHHI", 0, 129, 0, epoch, internal, 0, 0), peer)
            return
        expect("NAT-PMP suggested port", suggested, args.port)
        expect("NAT-PMP lifetime", lifetime, 7200)
        if args.spoof:
            spoof_sock.sendto(struct.pack("!BBHIHHI", 0, 129, 0, epoch, internal, 9, 7200), peer)
        if args.pmp == "result":
            sock.sendto(struct.pack("!BBHIHHI", 0, 129, 2, epoch, internal, args.pmp_ext, 7200), peer)
        elif args.pmp == "port0":
            sock.sendto(struct.pack("!BBHIHHI", 0, 129, 0, epoch, internal, 0, 7200), peer)
        else:
            pmp_maps[internal] = args.pmp_ext
            log_tables()
            sock.sendto(struct.pack("!BBHIHHI", 0, 129, 0, epoch, internal, args.pmp_ext, 7200), peer)
        return
    log("MISMATCH NAT-PMP request %r" % data)


# ---- STUN ---------------------------------------------------------------------
def on_stun(sock):
    data, peer = sock.recvfrom(2048)
    if len(data) != 20 or data[0:2] != b"\x00\x01" or data[2:4] != b"\x00\x00" or \
            struct.unpack("!I", data[4:8])[0] != COOKIE:
        log("MISMATCH STUN request %r" % data)
        return
    log("STUN")
    addr = struct.unpack("!I", socket.inet_aton(peer[0]))[0]
    value = struct.pack("!BBHI", 0, 1, peer[1] ^ (COOKIE >> 16), addr ^ COOKIE)
    attr = struct.pack("!HH", 0x0020, len(value)) + value
    sock.sendto(struct.pack("!HHI", 0x0101, len(attr), COOKIE) + data[8:20] + attr, peer)


def main():
    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", 1900))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton("239.255.255.250") + socket.inet_aton(ROUTER))
    http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    http.bind((ROUTER, HTTP_PORT))
    http.listen(8)
    evil = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    evil.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    evil.bind((OTHER, EVIL_PORT))
    evil.listen(8)
    pmp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    pmp.bind((ROUTER, 5351))
    spoof = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    spoof.bind((OTHER, 5351))
    stun = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stun.bind((ROUTER, 3478))
    state = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    state.bind((ROUTER, 5350))
    print("ready", flush=True)
    # Datagram sockets first: a deletion sent before a STATE query is applied
    # before the query is answered.
    order = [pmp, stun, ssdp, state, http, evil]
    while True:
        ready, _, _ = select.select(order, [], [])
        for s in [x for x in order if x in ready]:
            if s is ssdp:
                on_ssdp(s)
            elif s is pmp:
                on_pmp(s, spoof)
            elif s is stun:
                on_stun(s)
            elif s is state:
                _, peer = s.recvfrom(64)
                s.sendto(("upnp=%s pmp=%s" % (",".join(map(str, sorted(upnp_maps))),
                                              ",".join(map(str, sorted(pmp_maps))))).encode(), peer)
            else:
                conn, _ = s.accept()
                with conn:
                    if s is evil:
                        log("EVIL request")
                        read_request(conn)
                        conn.sendall(http_response(description()))
                    else:
                        try:
                            on_http(conn)
                        except OSError as e:
                            log("MISMATCH http error %s" % e)


main()
