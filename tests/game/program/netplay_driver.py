"""Plays netplay matches between two copies of the program as their players
would, each copy under a virtual X server of its own (its own xvfb-run, in a
network namespace when one is named): opens the netplay screens, hosts and
joins a room by clicking the widgets the item log names (xdotool), types the
room's name and password, starts the match, ends it with Escape or by closing
a window, and plays the rematch from the room. Every step leaves a screenshot
in the output folder; a step whose widget does not come within its time-out
ends the run with the step's name and the last screenshot.

Prints what happened as "key=value" lines: "ok=1", or "failed_step" with
"detail" and "last_shot"; per match "match<N>_<player>" naming the slice of
that player's digest log the match wrote (a file in the output folder).

Usage: netplay_driver.py CONFIG.json
CONFIG: {"out": folder, "players": [host, guest], "mode": "online" | "lan",
         "room": name, "password": text or "", "matches": [{"frames": N,
         "end": "escape" | "close_guest"}], "relay_status": 0/1,
         "wrong_password": 0/1}
player: {"name", "exe", "cwd", "args", "env", "display": number,
         "netns": namespace or "", "host_ip": address label to advertise,
         "host_port": port to host on (0: the dialog's)}
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwindow  # noqa: E402

cfg = json.load(open(sys.argv[1]))
out_dir = cfg['out']
t0 = time.time()
result = {}
LAUNCHER = (1100, 880)
GAME = (896, 672)


class StepFailed(Exception):
    pass


class Player:
    def __init__(self, setup):
        self.name = setup['name']
        self.cwd = setup['cwd']
        self.setup = setup
        self.auth = os.path.join(out_dir, self.name + '.xauth')
        self.xenv = dict(os.environ)
        self.xenv.update({'DISPLAY': ':%d' % setup['display'], 'XAUTHORITY': self.auth})
        env = dict(os.environ)
        env.update(setup.get('env', {}))
        self.items = env['DUV_ITEM_LOG']
        self.digest_log = os.path.join(self.cwd, env['FIXTURE_DIGEST_LOG'])
        self.digests = self.digest_log
        self.err_path = os.path.join(self.cwd, 'err.txt')
        self.shots = 0
        self.start_offset = 0
        self.step = 'start'
        cmd = []
        if setup.get('netns'):
            cmd += ['ip', 'netns', 'exec', setup['netns']]
        cmd += ['xvfb-run', '-n', str(setup['display']), '-f', self.auth, '-s', '-screen 0 1280x1024x24',
                setup['exe']] + setup.get('args', [])
        self.proc = subprocess.Popen(cmd, cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(self.cwd, 'out.txt'), 'w'),
                                     stderr=open(self.err_path, 'w'), start_new_session=True)

    # ---- what the player sees -------------------------------------------------------
    def alive(self):
        return self.proc.poll() is None

    def err(self):
        try:
            with open(self.err_path, errors='replace') as f:
                return f.read()
        except OSError:
            return ''

    def window(self, size, timeout=30):
        return xwindow.find_window(self.alive, size=size, timeout=timeout, env=self.xenv)

    def shot(self, label):
        """The player's screen now, kept as <player>_<nn>_<label>.png."""
        self.shots += 1
        path = os.path.join(out_dir, '%s_%02d_%s.png' % (self.name, self.shots, label.replace(' ', '_')))
        xwindow.run(['import', '-window', 'root', path], env=self.xenv)
        result['last_shot'] = path
        return path

    def fail(self, detail):
        self.shot('failed')
        raise StepFailed('%s: %s' % (self.name, detail))

    def begin(self, step):
        self.step = step
        result['step'] = self.name + ': ' + step
        note(self.name + ' ' + step)

    def wait(self, test, timeout, what):
        got = xwindow.wait_for(test, self.alive, timeout, 0.1)
        if not got:
            self.fail(what + (' (the program ended)' if not self.alive() else ''))
        return got

    def wait_label(self, label, timeout=20, enabled=False, row_of=None, last=False):
        def test():
            items = xwindow.last_items(self.items)
            it = xwindow.find_item(list(reversed(items)) if last else items, label, row_of)
            return it if it and (not enabled or not it[5]) else None
        return self.wait(test, timeout, 'no %s"%s"' % ('enabled ' if enabled else '', label))

    def has(self, label):
        return xwindow.find_item(xwindow.last_items(self.items), label) is not None

    def click(self, label, timeout=20, row_of=None, settle=0.4, last=False):
        """Clicks the widget with that label (the last one drawn with it when
        `last`: a dialog's button over the page's own)."""
        it = self.wait_label(label, timeout, True, row_of, last)
        win = self.window(None, 5)
        if not win:
            self.fail('no window to click "%s" in' % label)
        xwindow.click(win, *xwindow.centre(it), env=self.xenv)
        time.sleep(settle)
        self.shot(self.step)
        return it

    def press(self, step, label, shows, timeout=20):
        """A step that clicks one widget and waits for another to show."""
        self.begin(step)
        self.click(label)
        return self.wait_label(shows, timeout)

    def type_into(self, label, text):
        self.click(label, settle=0.2)
        win = self.window(None, 5)
        # What the field held goes key by key, as a person would rub it out: a
        # select-all chord can fall between two frames of the launcher.
        xwindow.keys(win, ['End'] + ['BackSpace'] * 40, env=self.xenv)
        if text:
            xwindow.type_text(win, text, env=self.xenv)
        time.sleep(0.3)

    def key(self, name, size):
        win = self.window(size, 10)
        if not win:
            self.fail('no window for the key ' + name)
        xwindow.key(win, name, env=self.xenv)

    def frame(self):
        """The frame this match's digest log last wrote (0 before its
        first)."""
        try:
            with open(self.digests, 'rb') as f:
                f.seek(0, 2)
                size = f.tell()
                f.seek(max(self.start_offset, size - 64))
                lines = f.read().split(b'\n')
        except OSError:
            return 0
        for line in reversed(lines[:-1]):
            parts = line.split()
            if len(parts) >= 2 and parts[0].isdigit():
                return int(parts[0])
        return 0

    def digest_size(self):
        try:
            return os.path.getsize(self.digests)
        except OSError:
            return 0

    def stop(self):
        if self.alive():
            try:
                os.killpg(self.proc.pid, 15)
            except OSError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


def note(text):
    result.setdefault('notes', []).append('%.1f:%s' % (time.time() - t0, text.replace(' ', '_')))


# ---- the screens ---------------------------------------------------------------------
def open_netplay(p, online):
    p.begin('open the netplay view')
    if not p.window(LAUNCHER, 60):
        p.fail('no launcher window')
    p.click('NETPLAY')
    if online:
        p.begin('choose online netplay')
        p.click('Online Netplay')
        p.begin('sign in')
        p.wait(lambda: p.has('LOBBIES') or p.has('Sign in with Discord'), 20, 'neither the sign-in page nor the lobbies')
        if p.has('Sign in with Discord'):
            p.click('Sign in with Discord')
        p.begin('the lobby browser')
        p.wait_label('LOBBIES', 30)
    else:
        p.press('choose LAN / Direct IP', 'LAN / Direct IP', 'LOBBIES')
    p.browser_at = time.time()
    p.shot('browser')


def host_room(p, online):
    p.press('open Host Lobby', 'Host Lobby', 'Create Lobby')
    if p.setup.get('host_ip'):
        p.begin('choose the advertised address')
        p.click('##host_ip')
        p.click(p.setup['host_ip'])
    # Both copies may share one machine: the host's port must then not be one
    # the guest's launcher picks for itself (7778 upwards).
    for step, field, text in (('name the room', '##host_lobby_name', cfg['room']),
                              ('choose the port', '##host_port', str(p.setup.get('host_port') or '')),
                              ('set the password', '##host_password', cfg.get('password'))):
        if text:
            p.begin(step)
            p.type_into(field, text)
    p.shot('host dialog')
    p.press('create the room', 'Create Lobby', 'Leave Lobby')
    p.shot('room')


def join_room(p, password):
    p.begin('find the room')
    # The room's row, with a latency once the list probe has measured one.
    def row():
        items = xwindow.last_items(p.items)
        name = xwindow.find_item(items, cfg['room'])
        if not name:
            return None
        for it in items:
            if it[0].endswith(' ms') and it[0][:-3].isdigit() and xwindow.find_item([it], it[0], name):
                return (name, it[0])
        return None
    if cfg['mode'] == 'online':
        found = p.wait(row, 30, 'no "%s" with a latency' % cfg['room'])
        result['latency_' + p.name] = found[1].replace(' ', '')
        name = found[0]
    else:
        # The LAN list fills from the rooms' beacons, each row named "LAN - "
        # and the room's name (and "[locked]" after it with a password); the
        # time counts from the moment the browser showed.
        prefix = 'LAN - ' + cfg['room']

        def lan_row():
            for it in xwindow.last_items(p.items):
                if it[0] == prefix or it[0].startswith(prefix + '  ['):
                    return it
            return None
        name = p.wait(lan_row, 10, 'no "%s" row' % prefix)
        result.setdefault('listed_after_' + p.name, '%.1f' % (time.time() - p.browser_at))
    p.shot('room listed')
    p.begin('join the room')
    items = xwindow.last_items(p.items)
    join = [it for it in items if it[0] == 'Join' and xwindow.find_item([it], 'Join', name)]
    if not join:
        p.fail('no Join button in the row of "%s"' % cfg['room'])
    p.click('Join', row_of=name)
    if cfg.get('password'):
        p.begin('enter the password')
        p.wait_label('##join_password', 10)
        p.type_into('##join_password', password if password is not None else cfg['password'])
        p.shot('join dialog')
        p.click('Join', last=True)


def seated(host, guest):
    """Both launchers show the host in seat 1 and the guest in seat 2."""
    for p in (host, guest):
        p.begin('both seats filled')

        def test():
            items = xwindow.last_items(p.items)
            p1, p2 = xwindow.find_item(items, 'P1'), xwindow.find_item(items, 'P2')
            if not p1 or not p2:
                return None
            a = xwindow.find_item(items, host.setup['player'], p1)
            b = xwindow.find_item(items, guest.setup['player'], p2)
            return (p1, a, b) if a and b else None
        p1, a, b = p.wait(test, 30, 'the seats do not show %s in P1 and %s in P2' % (host.setup['player'],
                                                                                    guest.setup['player']))
        png = p.shot('seats')
        # The seat table is drawn where the log puts it: the player's name in
        # light text on the row.
        win = p.window(LAUNCHER, 5)
        g = xwindow.geometry(win, p.xenv) if win else None
        if g:
            rc, text = xwindow.run(['xwininfo', '-id', win], env=p.xenv)
            ox = int(text.split('Absolute upper-left X:')[1].split()[0])
            oy = int(text.split('Absolute upper-left Y:')[1].split()[0])
            lit = 0
            for it in (a, b):
                for dx in range(int(it[1]) + 1, int(it[3]), 2):
                    rgb = xwindow.pixel(png, ox + dx, oy + int((it[2] + it[4]) / 2))
                    if rgb and min(rgb) > 150:
                        lit += 1
                        break
            result['seat_names_drawn_' + p.name] = lit


def relay_status(p):
    p.begin('the seats\' paths')
    p.click('Settings')
    label = p.wait_label('Match Relay', 30)

    def text():
        items = xwindow.last_items(p.items)
        for it in items:
            if it[2] >= label[4] - 1 and it[1] == label[1] and it[0] != 'Match Relay':
                return it[0]
        return None
    result['relay_status'] = p.wait(text, 10, 'no relay status under "Match Relay"')
    p.shot('relay status')
    p.click('Close')


def count(p, text):
    return p.err().count(text)


def play(host, guest, number, match):
    for p in (host, guest):
        # Every match is a play session of its own, and the fixture title
        # logs session n > 1 to "<log>.<n>", its frames counted from 0 again.
        p.digests = p.digest_log if number == 1 else '%s.%d' % (p.digest_log, number)
        p.start_offset = p.digest_size()
        p.ended = count(p, 'snes_netplay: ended (')
    launches = [count(p, 'netplay: lobby launch slot=') for p in (host, guest)]
    host.begin('start match %d' % number)
    host.click('##lobby_play', 60)
    for i, p in enumerate((host, guest)):
        p.begin('launch of match %d' % number)
        p.wait(lambda: count(p, 'netplay: lobby launch slot=') > launches[i], 30, 'no lobby launch line')
        if not p.window(GAME, 30):
            p.fail('no game window')
    frames = match['frames']
    for p in (host, guest):
        p.begin('play %d frames of match %d' % (frames, number))

        def reached():
            if count(p, 'snes_netplay: ended (') > p.ended:
                return 'ended'
            return p.frame() >= frames
        if p.wait(reached, frames / 60.0 * 3 + 60, 'the game did not reach frame %d' % frames) == 'ended':
            p.fail('the match ended early: ' + [l for l in p.err().split('\n') if 'snes_netplay: ended (' in l][-1])
    host.shot('match %d' % number)
    guest.shot('match %d' % number)
    if match['end'] == 'escape':
        ended = count(host, 'ended (escape)')
        dropped = count(guest, 'peer_disconnect_detail')
        host.begin('Escape in match %d' % number)
        host.key('Escape', GAME)
        host.wait(lambda: count(host, 'ended (escape) \u2014 returning to lobby') > ended, 20,
                  'no "ended (escape)" line')
        guest.begin('the host left match %d' % number)
        guest.wait(lambda: count(guest, 'peer_disconnect_detail') > dropped, 30, 'no peer_disconnect_detail line')
        back = (host, guest)
    else:
        ended = count(host, 'ended (peer_disconnect)')
        guest.begin('close the window in match %d' % number)
        win = guest.window(GAME, 10)
        if not win or not xwindow.close(win, guest.xenv):
            guest.fail('could not ask the window to close')
        # The window's close ends the match there; the program goes back to
        # its launcher (or ends).
        guest.wait(lambda: count(guest, 'snes_netplay: ended (') > guest.ended or guest.proc.poll() is not None, 30,
                   'the match did not end')
        result['guest_closed'] = [l for l in guest.err().split('\n') if 'snes_netplay: ended (' in l][-1:]
        host.begin('the guest left match %d' % number)
        host.wait(lambda: count(host, 'ended (peer_disconnect)') > ended, 30, 'no "ended (peer_disconnect)" line')
        back = (host,)
    for p in (host, guest):
        name = 'match%d_%s.txt' % (number, p.name)
        with open(p.digests, 'rb') as f:
            f.seek(p.start_offset)
            data = f.read()
        with open(os.path.join(out_dir, name), 'wb') as f:
            f.write(data)
        result['match%d_%s' % (number, p.name)] = os.path.join(out_dir, name)
    for p in back:
        p.begin('back in the room after match %d' % number)
        if not p.window(LAUNCHER, 30):
            p.fail('no launcher window after the match')
        seated_names = [host.setup['player']] + ([guest.setup['player']] if len(back) == 2 else [])
        p.wait(lambda: all(p.has(n) for n in seated_names) and p.has('Leave Lobby'), 30,
               'the room is not shown with ' + ' and '.join(seated_names))
        p.shot('room again')


def close_launcher(p):
    p.begin('close the launcher')
    win = p.window(LAUNCHER, 5)
    if win:
        xwindow.close(win, p.xenv)
    p.wait(lambda: p.proc.poll() is not None, 30, 'the program did not end')
    result['exit_' + p.name] = p.proc.returncode


players = []
try:
    host = Player(cfg['players'][0])
    players.append(host)
    guest = Player(cfg['players'][1])
    players.append(guest)
    online = cfg['mode'] == 'online'
    open_netplay(host, online)
    host_room(host, online)
    open_netplay(guest, online)
    if cfg.get('wrong_password'):
        join_room(guest, cfg['password'] + 'x')
        guest.begin('the wrong password is answered')

        # Whatever the join dialog says under its password box once the
        # join came back (the test judges the words).
        def answer():
            items = xwindow.last_items(guest.items)
            box = xwindow.find_item(items, '##join_password')
            cancel = xwindow.find_item(list(reversed(items)), 'Cancel')
            if not box or not cancel:
                return None
            for it in items:
                if it[0] and not it[0].startswith('##') and it[2] >= box[4] - 1 and it[4] <= cancel[2] + 1 and \
                        box[1] - 8 <= it[1] <= box[3]:
                    return it
            return None
        refusal = guest.wait(answer, 15, 'the join dialog says nothing under its password box')
        result['refusal'] = refusal[0]
        guest.shot('refused')
        guest.click('Cancel', last=True)
    join_room(guest, None)
    seated(host, guest)
    if cfg.get('relay_status'):
        relay_status(host)
    for i, match in enumerate(cfg['matches']):
        play(host, guest, i + 1, match)
    for p in players:
        if p.alive():
            close_launcher(p)
    result['ok'] = 1
except StepFailed as e:
    result['failed_step'] = result.get('step', '?')
    result['detail'] = str(e)
finally:
    for p in players:
        p.stop()
for k, v in result.items():
    if isinstance(v, list):
        v = ' '.join(str(x) for x in v)
    print('%s=%s' % (k, v))
