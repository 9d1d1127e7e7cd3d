"""Accounts of the test lobby server: the browser sign-in (finished through the
control route, in place of the identity provider), the netplay secret, the
challenge with its HMAC proof, session tokens, handles and revocation.

The proof is HMAC-SHA256 over the nonce, keyed by the lower-case hex SHA-256
of the secret, as 64 lower-case hex digits.
"""

import hashlib
import hmac
import secrets
import time

NONCE_LIFETIME_S = 60


def proof_for(secret, nonce):
    key = hashlib.sha256(secret.encode("utf-8")).hexdigest().encode("ascii")
    return hmac.new(key, nonce.encode("utf-8"), hashlib.sha256).hexdigest()


class Account:
    def __init__(self, player_id, secret, handle, discord_username):
        self.player_id = player_id
        self.secret = secret
        self.handle = handle
        self.discord_username = discord_username
        self.revoked = False


class Accounts:
    def __init__(self, server):
        self.s = server
        self.by_id = {}
        self.signins = {}  # code -> {"state": pending|done|expired, "answer": ...}
        self.nonces = {}  # nonce -> (player id, issue time)
        self.sessions = {}  # token -> player id

    def account_for_session(self, token):
        acct = self.by_id.get(self.sessions.get(token, ""))
        return acct if acct and not acct.revoked else None

    def new_session(self, acct):
        token = secrets.token_hex(24)
        self.sessions[token] = acct.player_id
        return {"session": token, "handle": acct.handle, "discord_username": acct.discord_username}

    # ---- routes ---------------------------------------------------------------------

    def handle(self, route, body, base_url):
        """(status, JSON answer) for one account request."""
        if route == "/auth/discord/start":
            if not self.s.knobs["signin_available"]:
                return 503, {"error": "no_browser_signin"}
            code = secrets.token_hex(8)
            self.signins[code] = {"state": "pending", "since": time.monotonic()}
            return 200, {"url": base_url + "/auth/discord/page?code=" + code, "code": code}
        if route == "/auth/discord/poll":
            s = self.signins.get(body.get("code", ""))
            if s is None:
                return 404, {"error": "unknown_code"}
            if s["state"] == "pending":
                return 202, {"status": "pending"}
            if s["state"] == "expired":
                return 403, {"error": "expired"}
            del self.signins[body["code"]]  # the secret is handed out once
            return 200, s["answer"]
        pid = body.get("player_id", "")
        acct = self.by_id.get(pid)
        if acct is None or acct.revoked:
            return 404, {"error": "unknown_player"}
        if route == "/auth/challenge":
            now = time.monotonic()
            self.nonces = {n: v for n, v in self.nonces.items() if now - v[1] < NONCE_LIFETIME_S}
            nonce = secrets.token_hex(16)
            self.nonces[nonce] = (pid, now)
            return 200, {"nonce": nonce}
        issued = self.nonces.pop(body.get("nonce", ""), None)
        if issued is None or issued[0] != pid or time.monotonic() - issued[1] >= NONCE_LIFETIME_S:
            return 401, {"error": "bad_nonce"}
        if not hmac.compare_digest(body.get("proof", ""), proof_for(acct.secret, body["nonce"])):
            return 401, {"error": "bad_proof"}
        if route == "/auth/session":
            return 200, self.new_session(acct)
        if route == "/auth/handle":
            wanted = body.get("handle", "")
            if not 1 <= len(wanted) <= 24 or not wanted.isprintable() or wanted != wanted.strip():
                return 400, {"error": "bad_handle"}
            if any(a is not acct and not a.revoked and a.handle.lower() == wanted.lower()
                   for a in self.by_id.values()):
                return 409, {"error": "handle_taken"}
            acct.handle = wanted
            return 200, {"handle": wanted}
        if route == "/auth/secret/revoke":
            acct.revoked = True
            self.sessions = {t: p for t, p in self.sessions.items() if p != pid}
            return 200, {"ok": True}
        return 404, {"error": "no_route"}

    # ---- control ---------------------------------------------------------------------

    def pending(self, req):
        code = req.get("code")
        if code is None:  # the latest sign-in still waiting
            waiting = [c for c, s in self.signins.items() if s["state"] == "pending"]
            if not waiting:
                raise KeyError("no sign-in is waiting")
            code = max(waiting, key=lambda c: self.signins[c]["since"])
        s = self.signins.get(code)
        if s is None or s["state"] != "pending":
            raise KeyError("sign-in %r is not waiting" % code)
        return code, s

    def finish_signin(self, req):
        code, s = self.pending(req)
        acct = self.by_id.get(req.get("player_id", ""))
        secret = secrets.token_hex(20)
        if acct is None:
            pid = "a" + secrets.token_hex(6)
            while pid in self.by_id:
                pid = "a" + secrets.token_hex(6)
            user = req.get("discord_username", "tester")
            acct = Account(pid, secret, req.get("handle", user), user)
            self.by_id[pid] = acct
        else:  # signing in again issues a new secret for the same player
            acct.secret, acct.revoked = secret, False
        answer = self.new_session(acct)
        answer.update({"netplay_secret": secret, "player_id": acct.player_id})
        s["state"], s["answer"] = "done", answer
        return {"ok": True, "code": code, "player_id": acct.player_id, "secret": secret}

    def expire_signin(self, req):
        code, s = self.pending(req)
        s["state"] = "expired"
        return {"ok": True, "code": code}

    def describe(self):
        return [{"player_id": a.player_id, "handle": a.handle, "discord_username": a.discord_username,
                 "revoked": a.revoked} for a in self.by_id.values()]
