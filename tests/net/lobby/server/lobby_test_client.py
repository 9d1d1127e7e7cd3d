"""Small helpers to drive the test lobby server from Python: the server as a child
process, a WebSocket client that masks its frames as a real client must, and
the account and control POSTs.
"""

import base64
import hashlib
import http.client
import json
import os
import secrets
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


class ServerProcess:
    """The server on free ports of 127.0.0.1, with its logs in a temporary folder."""

    def __init__(self, extra_args=(), env=None, cert_dir=None):
        self.dir = tempfile.TemporaryDirectory(prefix="lobby-test-")
        d = self.dir.name
        self.ready_file = os.path.join(d, "ready")
        self.log_file = os.path.join(d, "server.log")
        self.violation_file = os.path.join(d, "violations.jsonl")
        args = [PYTHON, os.path.join(HERE, "lobby_server.py"), "--cert-dir", cert_dir or os.path.join(d, "certs"),
                "--ready-file", self.ready_file, "--log", self.log_file, "--violations", self.violation_file]
        args += list(extra_args)
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     env=dict(os.environ, **(env or {})))
        deadline = time.monotonic() + 20
        while not os.path.exists(self.ready_file):
            if self.proc.poll() is not None:
                raise RuntimeError("server exited with %d: %s" % (self.proc.returncode, self.log()))
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("server not ready: " + self.log())
            time.sleep(0.02)
        self.info = dict(line.split("=", 1) for line in read(self.ready_file).splitlines())
        self.port = int(self.info["port"])
        self.tls_port = int(self.info.get("tls_port", 0))
        self.probe_port = int(self.info["probe_port"])
        self.relay_port = int(self.info["relay_port"])
        self.ca_file = self.info["ca_file"]

    def log(self):
        return read(self.log_file)

    def violations(self):
        return [json.loads(line) for line in read(self.violation_file).splitlines() if line.strip()]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.dir.cleanup()

    def control(self, **req):
        status, body = post(self.port, "/test/control", json.dumps(req))
        answer = json.loads(body)
        if status != 200:
            raise RuntimeError("control %s: %s" % (req.get("action"), answer))
        return answer


def post(port, path, body, tls=False, ca=None, host="127.0.0.1", content_type="application/json", timeout=5):
    """(status, body text) of one HTTP/1.1 POST."""
    if tls:
        ctx = ssl.create_default_context(cafile=ca)
        conn = http.client.HTTPSConnection(host, port, context=ctx, timeout=timeout)
    else:
        conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request("POST", path, body=body.encode("utf-8"),
                     headers={"Content-Type": content_type, "Connection": "close"})
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8")
    finally:
        conn.close()


class WsClient:
    """A blocking WebSocket client: masked, final text frames out; any frame in."""

    def __init__(self, port, tls=False, ca=None, host="127.0.0.1", path="/", timeout=5.0):
        raw = socket.create_connection((host, port), timeout=timeout)
        if tls:
            ctx = ssl.create_default_context(cafile=ca)
            raw = ctx.wrap_socket(raw, server_hostname=host)
        self.sock = raw
        self.buf = b""
        self.backlog = []
        key = base64.b64encode(secrets.token_bytes(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (path, host, port, key)).encode())
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the upgrade")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        self.upgrade_response = head.decode("latin-1")
        lines = self.upgrade_response.split("\r\n")
        if not lines[0].startswith("HTTP/1.1 101"):
            raise ConnectionError("upgrade refused: " + lines[0])
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        headers = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
        if headers.get("sec-websocket-accept") != accept:
            raise ConnectionError("wrong Sec-WebSocket-Accept")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def send_frame(self, payload, opcode=1, masked=True):
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        n = len(payload)
        mbit = 0x80 if masked else 0
        if n <= 125:
            head = bytes([0x80 | opcode, mbit | n])
        elif n <= 0xFFFF:
            head = bytes([0x80 | opcode, mbit | 126]) + struct.pack(">H", n)
        else:
            head = bytes([0x80 | opcode, mbit | 127]) + struct.pack(">Q", n)
        if masked:
            key = secrets.token_bytes(4)
            payload = bytes(c ^ key[i % 4] for i, c in enumerate(payload))
            head += key
        self.sock.sendall(head + payload)

    def send(self, msg):
        """A message as the client writes it: compact JSON, keys in the given order."""
        self.send_frame(msg if isinstance(msg, str) else json.dumps(msg, separators=(",", ":"), ensure_ascii=False))

    def _need(self, n, deadline):
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no frame in time")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError("no frame in time")
            if not chunk:
                raise ConnectionError("connection closed")
            self.buf += chunk

    def recv_frame(self, timeout=5.0):
        """(opcode, payload bytes, header bytes) of the next frame."""
        deadline = time.monotonic() + timeout
        self._need(2, deadline)
        ln = self.buf[1] & 0x7F
        masked = self.buf[1] & 0x80
        hl = 2 + (2 if ln == 126 else 8 if ln == 127 else 0) + (4 if masked else 0)
        self._need(hl, deadline)
        if ln == 126:
            ln = struct.unpack(">H", self.buf[2:4])[0]
        elif ln == 127:
            ln = struct.unpack(">Q", self.buf[2:10])[0]
        self._need(hl + ln, deadline)
        header, payload = self.buf[:hl], self.buf[hl:hl + ln]
        self.buf = self.buf[hl + ln:]
        if masked:
            key = header[-4:]
            payload = bytes(c ^ key[i % 4] for i, c in enumerate(payload))
        return header[0] & 0x0F, payload, header

    def recv(self, timeout=5.0):
        """The next text message as a dict (frames of other kinds are skipped)."""
        if self.backlog:
            return self.backlog.pop(0)
        deadline = time.monotonic() + timeout
        while True:
            opcode, payload, _ = self.recv_frame(max(0.0, deadline - time.monotonic()))
            if opcode == 1:
                return json.loads(payload.decode("utf-8"))
            if opcode == 8:
                raise ConnectionError("close frame")

    def expect(self, op, timeout=5.0):
        """The next message of that op; messages of other ops before it are kept for recv()."""
        deadline = time.monotonic() + timeout
        for i, m in enumerate(self.backlog):
            if m.get("op") == op:
                return self.backlog.pop(i)
        while True:
            opcode, payload, _ = self.recv_frame(max(0.0, deadline - time.monotonic()))
            if opcode != 1:
                continue
            m = json.loads(payload.decode("utf-8"))
            if m.get("op") == op:
                return m
            self.backlog.append(m)

    def quiet(self, timeout=0.3):
        """True when no text message arrives within the time."""
        try:
            self.backlog.append(self.recv(timeout))
            return False
        except TimeoutError:
            return True


def player(server, name, game="Vantaris", tls=False, host="127.0.0.1"):
    """A connected client that has said hello; its player id in .player_id."""
    c = WsClient(server.tls_port if tls else server.port, tls=tls, ca=server.ca_file, host=host)
    welcome = c.recv()
    c.player_id = welcome["player_id"]
    c.send({"op": "hello", "display_name": name, "game_name": game})
    return c


def env_client():
    """As a client process the fixture started: reach the server named by the
    environment, ask for TURN credentials and print what came back."""
    url = os.environ["VORN_LOBBY_URL"]
    scheme, rest = url.split("://", 1)
    hostport, _, path = rest.partition("/")
    host, _, port = hostport.rpartition(":")
    c = WsClient(int(port), tls=scheme == "wss", ca=os.environ["VORN_TLS_CA_FILE"], host=host, path="/" + path)
    c.recv()
    c.send({"op": "hello", "display_name": "env", "game_name": "Vantaris"})
    c.send({"op": "get_turn_credentials"})
    creds = c.expect("turn_credentials")
    print("url", url)
    print("turn", creds.get("username"), "%s:%s" % (creds.get("turn_host"), creds.get("turn_port")))
    print("relay_no_router", os.environ.get("VORN_HOST_RELAY_NO_ROUTER"),
          "ice_bind", os.environ.get("VORN_ICE_DEFAULT_BIND"))
    c.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["turn"]:
        env_client()
    else:
        sys.exit("usage: lobby_test_client.py turn (a helper module for the lobby server tests)")
