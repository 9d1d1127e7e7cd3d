"""Plays the shared save/load menu of a two-seat match as the host's player
would, under a virtual X server: starts both seats, finds each one's window by
its process, presses keys in the host's window with xdotool, and takes
screenshots of both windows with ImageMagick's import. What the seats logged
tells when each step has been taken. Prints what it saw as "key=value" lines.

The play: the menu opened (its key, F7) once the host has played `open_at` frames;
slot 3 chosen (the 3 key) and saved (S, the key bound to pad X); closed
(Escape); some frames later opened again and slot 3 loaded (X, the key bound
to pad A). The seats then run to their last frame and end. Each key is
pressed once and its effect waited for; how many presses each step took is
printed ("<step>_presses"), so that a lost key press shows. Each screenshot
is taken once it shows what the step drew (the probes: a menu line as the
test draws it), or at the step's deadline.

Usage: menu_pair_driver.py CONFIG.json
CONFIG: {"seats": [{"exe", "cwd", "args": [...], "env": {...}}, {...}],
         "out": folder for the screenshots, "open_at": frame,
         "step_s": seconds a step may take,
         "probes": {name: {"y0", "rows", "colour": [r, g, b], "bar": [r, g, b],
                           "mask": "0"/"1" for each pixel of the window's rows
                                   y0.. that is text in the line"}}}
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
# The windows' size, which the menu's panel fills.
WINDOW_W = 896

cfg = json.load(open(sys.argv[1]))
# How long a step may take to show its effect: the seats are sanitized
# builds that a loaded machine can starve for seconds.
STEP_S = cfg.get('step_s', 20.0)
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


def wait_for(test, timeout=STEP_S):
    """test()'s first true value, or None at the deadline or once a seat ended."""
    return xwindow.wait_for(test, lambda: all(s.alive() for s in seats), timeout)


def line_seen(png, probe):
    """Whether the shot shows the probe's menu line: of the band's pixels that
    are text in the line as drawn or in the shot (nearer the text colour than
    the panel's bar), at least 70 % are text in both, as the test judges it."""
    rows, y0 = probe['rows'], probe['y0']
    try:
        raw = subprocess.run(['convert', png, '-crop', '%dx%d+0+%d' % (WINDOW_W, rows, y0), '+repage', '-depth', '8',
                              'rgb:-'], capture_output=True, timeout=STEP_S).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    if len(raw) != WINDOW_W * rows * 3:
        return False
    colour, bar, mask = probe['colour'], probe['bar'], probe['mask']
    either = both = 0
    for k in range(WINDOW_W * rows):
        px = raw[3 * k:3 * k + 3]
        seen = sum(abs(a - b) for a, b in zip(px, colour)) < sum(abs(a - b) for a, b in zip(px, bar))
        want = mask[k] == '1'
        either += want or seen
        both += want and seen
    return either > 0 and both / either > 0.7


def shot_when(seat, name, test):
    """A screenshot of the seat taken once test(png) holds for it, polled
    within the step's deadline; the path of the last one taken either way,
    and whether it held ("<name>_seen")."""
    path = [None]

    def look():
        path[0] = seat.shot(name)
        return test(path[0])
    seen = wait_for(look)
    result[seat.name + '_' + name.split('.')[0] + '_seen'] = 1 if seen else 0
    return path[0]


def panel_shown(png):
    return xwindow.near(xwindow.pixel(png, 448, 45), xwindow.PANEL_BAR)


def press(name, action, test):
    """One press of a key whose effect test() sees (a log line), waited for
    within the step's deadline: how many presses it took goes to
    "<name>_presses", for the test to see a lost one. Pressed again only when
    nothing happened, as a player would; test()'s value, or None."""
    for n in range(1, 4):
        result[name + '_presses'] = n
        value = action(test)
        if value:
            return value
    return None


def tap(seat, key):
    def action(test):
        seat.key(key)
        return wait_for(test)
    return action


def hold_until(seat, key):
    """Holds the key down until its effect shows: the menu reads held keys
    once a pass, so a pass that a loaded machine delays still sees it."""
    def action(test):
        xwindow.focus(seat.win)
        xwindow.run(['xdotool', 'keydown', key])
        note(seat.name + ' keydown ' + key)
        try:
            return wait_for(test)
        finally:
            xwindow.run(['xdotool', 'keyup', key])
    return action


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
    probes = cfg['probes']
    if not (host.find_window() and guest.find_window()):
        return step('windows', False)
    # Side by side, so that each screenshot shows that seat's own picture, and
    # the pointer over the host's (the keys go where it points when a focus
    # change comes late).
    xwindow.move(host.win, 0, 0)
    xwindow.move(guest.win, 960, 0)
    xwindow.run(['xdotool', 'mousemove', '--window', host.win, '100', '100'])
    step('windows', True)
    if not step('playing', wait_for(lambda: host.frames() >= cfg['open_at'] and guest.frames() > 0, 3 * STEP_S)):
        return False

    # Opened on the host; every peer pauses on one frame and shows the menu.
    press('menu', tap(host, MENU_KEY), logged(host, 'snes_netplay: menu serial=1 '))
    if not step('paused', wait_for(both_logged('snes_netplay: menu paused at tick'))):
        return False
    # The panel with its key line: the host's keys, the guest's word that the
    # host steers it.
    result['host_menu'] = shot_when(host, 'menu.png', lambda png: line_seen(png, probes['host_keys']))
    result['guest_menu'] = shot_when(guest, 'menu.png', lambda png: line_seen(png, probes['guest_keys']))
    result['frames_at_menu'] = host.frames()

    # Slot 3 saved on every peer: each writes its own machine's state.
    # Slot 3 chosen, and the guests' menus told so (until then a save would
    # be refused as busy).
    if not step('chosen', press('choose', tap(host, '3'), logged(host, 'snes_netplay: menu cursor slot=2 '))):
        return False
    saved = press('save', hold_until(host, 's'),
                  logged(host, 'snes_netplay: menu save slot=2 verify peers'))
    if not step('saved', saved):
        return False
    result['host_saved'] = shot_when(host, 'saved.png', lambda png: line_seen(png, probes['host_saved']))
    result['guest_saved'] = shot_when(guest, 'saved.png', lambda png: line_seen(png, probes['guest_saved']))
    result['frames_after_save'] = host.frames()

    press('close', tap(host, 'Escape'), both_logged('snes_netplay: menu resumed'))
    if not step('resumed', both_logged('snes_netplay: menu resumed')()):
        return False
    result['frames_at_close'] = host.frames()
    result['guest_after_close'] = shot_when(guest, 'after_close.png', lambda png: not panel_shown(png))
    # Some frames played between the save and the load, which the load undoes.
    if not step('played_on', wait_for(lambda: host.frames() >= result['frames_at_close'] + 120)):
        return False

    # Opened again and slot 3 loaded on every peer.
    press('menu_again', tap(host, MENU_KEY), logged(host, 'snes_netplay: menu serial=2 '))
    if not step('paused_again', wait_for(both_logged('snes_netplay: menu paused at tick', 2))):
        return False
    if not step('chosen_again', press('choose_again', tap(host, '3'),
                                      logged(host, 'snes_netplay: menu cursor slot=2 ', 2))):
        return False
    verified = press('load', hold_until(host, 'x'),
                     logged(host, 'snes_netplay: menu load slot=2 verify peers'))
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
