"""Plays the shared save/load menu of a two-seat match as the host's player
would, under a virtual X server: starts both seats, finds each one's window by
its process, presses keys in the host's window with xdotool, and takes
screenshots of both windows with ImageMagick's import. What the seats logged
tells when each step has been taken. Prints what it saw as "key=value" lines.

The play: the menu opened (its key, F7) once the host has played `open_at` frames;
slot 3 chosen (the 3 key) and saved (S, the key bound to pad X); closed
(Escape); some frames later opened again and slot 3 loaded (X, the key bound
to pad A). The seats then run to their last frame and end.

Usage: menu_pair_driver.py CONFIG.json
CONFIG: {"seats": [{"exe", "cwd", "args": [...], "env": {...}}, {...}],
         "out": folder for the screenshots, "open_at": frame}
"""
import hashlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'game', 'program'))
import xwindow  # noqa: E402

# The program's save-state menu key (F11 loads slot 7 there).
MENU_KEY = 'F7'

cfg = json.load(open(sys.argv[1]))
out_dir = cfg['out']
result = {}
t0 = time.time()
notes = []


def note(text):
    notes.append('%.2f:%s' % (time.time() - t0, text.replace(' ', '_')))


class Seat:
    def __init__(self, name, setup):
        self.name = name
        self.cwd = setup['cwd']
        env = dict(os.environ)
        env.update(setup.get('env', {}))
        self.log = os.path.join(self.cwd, env.get('FIXTURE_DIGEST_LOG', 'digests.txt'))
        self.err_path = os.path.join(self.cwd, 'err.txt')
        self.proc = subprocess.Popen([setup['exe']] + setup.get('args', []), cwd=self.cwd, env=env,
                                     stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(self.cwd, 'out.txt'), 'w'),
                                     stderr=open(self.err_path, 'w'))
        self.win = None

    def err(self):
        try:
            return open(self.err_path, errors='replace').read()
        except OSError:
            return ''

    def frames(self):
        """How many frames the seat's digest log holds."""
        try:
            with open(self.log, 'rb') as f:
                return f.read().count(b'\n')
        except OSError:
            return 0

    def alive(self):
        return self.proc.poll() is None

    def find_window(self):
        self.win = xwindow.find_window(self.alive, pid=self.proc.pid)
        return self.win

    def shot(self, name):
        return xwindow.shot(self.win, os.path.join(out_dir, self.name + '_' + name))

    def key(self, name):
        xwindow.key(self.win, name)
        note(self.name + ' key ' + name)

    def hold(self, name, seconds=0.25):
        # The menu reads the keyboard pad once a pass: a press shorter than a
        # pass would leave nothing held to see.
        xwindow.hold(self.win, name, seconds)
        note(self.name + ' hold ' + name)


def wait_for(test, timeout=20.0):
    """test()'s first true value, or None at the deadline or once a seat ended."""
    return xwindow.wait_for(test, lambda: all(s.alive() for s in seats), timeout)


def press_until(press, test, wait=3.0, tries=3):
    """Presses until test() is true, as a player presses again when nothing
    happened or the menu said "BUSY - TRY AGAIN" (a cursor move still on its
    way to the guests); test()'s value, or None after the tries."""
    for _ in range(tries):
        press()
        value = wait_for(test, wait)
        if value:
            return value
    return None


def logged(seat, text, count=1):
    return lambda: seat.err().count(text) >= count


def both_logged(text, count=1):
    return lambda: all(s.err().count(text) >= count for s in seats)


def step(name, ok):
    result[name] = 1 if ok else 0
    note(name + (' ok' if ok else ' missed'))
    return ok


def play():
    host, guest = seats
    if not (host.find_window() and guest.find_window()):
        return step('windows', False)
    # Side by side, so that each screenshot shows that seat's own picture, and
    # the pointer over the host's (the keys go where it points when a focus
    # change comes late).
    xwindow.move(host.win, 0, 0)
    xwindow.move(guest.win, 960, 0)
    xwindow.run(['xdotool', 'mousemove', '--window', host.win, '100', '100'])
    step('windows', True)
    if not step('playing', wait_for(lambda: host.frames() >= cfg['open_at'] and guest.frames() > 0, 60)):
        return False

    # Opened on the host; every peer pauses on one frame and shows the menu.
    press_until(lambda: host.key(MENU_KEY), logged(host, 'snes_netplay: menu serial=1 '), 1.5)
    if not step('paused', wait_for(both_logged('snes_netplay: menu paused at tick'))):
        return False
    time.sleep(0.4)  # a few passes to draw the panel with its mirror line
    result['host_menu'] = host.shot('menu.png')
    result['guest_menu'] = guest.shot('menu.png')
    result['frames_at_menu'] = host.frames()

    # Slot 3 saved on every peer: each writes its own machine's state.
    host.key('3')
    saved = press_until(lambda: host.hold('s'), logged(host, 'snes_netplay: menu save slot=2 verify peers'))
    if not step('saved', saved):
        return False
    time.sleep(0.4)
    result['host_saved'] = host.shot('saved.png')
    result['guest_saved'] = guest.shot('saved.png')
    result['frames_after_save'] = host.frames()

    host.key('Escape')
    if not step('resumed', wait_for(both_logged('snes_netplay: menu resumed'))):
        return False
    result['frames_at_close'] = host.frames()
    if not step('played_on', wait_for(lambda: host.frames() >= result['frames_at_close'] + 120, 30)):
        return False
    result['guest_after_close'] = guest.shot('after_close.png')

    # Opened again and slot 3 loaded on every peer.
    press_until(lambda: host.key(MENU_KEY), logged(host, 'snes_netplay: menu serial=2 '), 1.5)
    if not step('paused_again', wait_for(both_logged('snes_netplay: menu paused at tick', 2))):
        return False
    host.key('3')
    verified = press_until(lambda: host.hold('x'), logged(host, 'snes_netplay: menu load slot=2 verify peers'))
    if not step('load_verified', verified):
        return False
    return step('loaded', wait_for(both_logged('snes_netplay: menu resumed', 2)))


def wait_exit(seat, timeout):
    try:
        return seat.proc.wait(timeout=max(timeout, 1))
    except subprocess.TimeoutExpired:
        seat.proc.kill()
        seat.proc.wait()
        return 'timeout'


seats = [Seat('host', cfg['seats'][0]), Seat('guest', cfg['seats'][1])]
try:
    play()
finally:
    end = time.time() + 120
    for seat, name in zip(seats, ('host_exit', 'guest_exit')):
        result[name] = wait_exit(seat, end - time.time())
    # The slot each seat wrote: the host's own, the guest's in the match's folder.
    for seat, name, path in ((seats[0], 'host_slot_sha256', 'saves/save2.sav'),
                             (seats[1], 'guest_slot_sha256', 'saves/netplay/save2.sav')):
        try:
            result[name] = hashlib.sha256(open(os.path.join(seat.cwd, path), 'rb').read()).hexdigest()
        except OSError:
            result[name] = 'missing'
    result['notes'] = ' '.join(notes)
    for k, v in result.items():
        print('%s=%s' % (k, v))
