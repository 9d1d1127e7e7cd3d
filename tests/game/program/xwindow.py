"""What the window drivers do to a program window under a virtual X server, as
a player would: find the window, focus it, press and hold keys, click and type
with xdotool, close it as its close button would, take screenshots with
ImageMagick's import and read their pixels back, and find a widget by its label
in the item log the launcher writes while it runs.

Every function works on the display of the calling process; one given `env`
(DISPLAY and XAUTHORITY of another virtual X server) works on that one, so
that one driver can act in the windows of programs on different servers.
"""
import ctypes
import os
import re
import subprocess
import time


def run(cmd, timeout=20, env=None):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
    return p.returncode, p.stdout


def geometry(win, env=None):
    """(width, height, viewable) of a window; None when xwininfo knows none."""
    rc, text = run(['xwininfo', '-id', win], env=env)
    if rc != 0:
        return None
    w = re.search(r'Width: (\d+)', text)
    h = re.search(r'Height: (\d+)', text)
    viewable = 'IsViewable' in text
    return (int(w.group(1)), int(h.group(1)), viewable) if w and h else None


def find_window(alive, size=None, pid=None, timeout=60, env=None):
    """The viewable window named exactly Vantaris (of that size, of that
    process, when given); None at the deadline or once alive() is false."""
    end = time.time() + timeout
    search = ['xdotool', 'search'] + (['--all', '--pid', str(pid)] if pid else []) + ['--name', '^Vantaris$']
    while time.time() < end:
        if not alive():
            return None
        rc, text = run(search, env=env)
        for win in text.split():
            g = geometry(win, env)
            if g and g[2] and (size is None or (g[0], g[1]) == size):
                return win
        time.sleep(0.2)
    return None


def move(win, x, y):
    """Puts the window at (x, y) of the screen: a window another one covers
    shows nothing of its own in a screenshot."""
    run(['xdotool', 'windowmove', '--sync', win, str(x), str(y)])


def focus(win, env=None):
    run(['xdotool', 'windowfocus', '--sync', win], env=env)


def key(win, name, env=None):
    focus(win, env)
    run(['xdotool', 'key', name], env=env)


def keys(win, names, env=None):
    """Several keys one after another, a little apart."""
    focus(win, env)
    run(['xdotool', 'key', '--delay', '20'] + list(names), env=env)


def click(win, x, y, env=None):
    """A left click at (x, y) of the window: the pointer goes there first and
    rests a moment, so that the program sees it hover before the press."""
    focus(win, env)
    run(['xdotool', 'mousemove', '--window', win, str(x), str(y)], env=env)
    time.sleep(0.1)
    run(['xdotool', 'click', '1'], env=env)


def type_text(win, text, env=None):
    focus(win, env)
    run(['xdotool', 'type', '--delay', '40', text], env=env)


def hold(win, name, seconds=0.15):
    # A press shorter than a pass of the loop would leave no held key to see.
    focus(win)
    run(['xdotool', 'keydown', name])
    time.sleep(seconds)
    run(['xdotool', 'keyup', name])


def shot(win, path, env=None):
    run(['import', '-window', win, path], env=env)
    return path


def wait_for(test, alive, timeout=10.0, step=0.05):
    """Polls test() until it gives something true (returned) or the deadline
    passes (None); stops early once alive() is false."""
    end = time.time() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.time() >= end or not alive():
            return None
        time.sleep(step)


def close(win, env=None):
    """Asks the window to close as its title bar's close button would (the
    WM_DELETE_WINDOW message); xdotool's windowclose destroys it instead, which
    no program sees as a request. True once the message was sent."""
    env = env or os.environ
    x11 = ctypes.CDLL('libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                    ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 12)]

    saved = os.environ.get('XAUTHORITY')
    if env.get('XAUTHORITY'):
        os.environ['XAUTHORITY'] = env['XAUTHORITY']
    try:
        dpy = x11.XOpenDisplay(env.get('DISPLAY', '').encode())
    finally:
        if saved is None:
            os.environ.pop('XAUTHORITY', None)
        else:
            os.environ['XAUTHORITY'] = saved
    if not dpy:
        return False
    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = int(win)
    ev.message_type = x11.XInternAtom(dpy, b'WM_PROTOCOLS', 0)
    ev.format = 32
    ev.data[0] = x11.XInternAtom(dpy, b'WM_DELETE_WINDOW', 0)
    ok = x11.XSendEvent(dpy, int(win), 0, 0, ctypes.byref(ev)) != 0
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)
    return ok


def last_items(path):
    """The widgets of the last frame the item log holds, as (label, x0, y0, x1,
    y1, disabled) in window coordinates; [] before the first frame. A line
    still being written is left out (the next poll reads it whole)."""
    try:
        with open(path, errors='replace') as f:
            lines = f.read().split('\n')[:-1]
    except OSError:
        return []
    items = []
    for line in lines:
        if line.startswith('frame '):
            items = []
            continue
        parts = line.split('\t')
        if len(parts) == 7 and parts[0] == 'item':
            try:
                box = [float(v) for v in parts[2:6]]
            except ValueError:
                continue
            items.append((parts[1].replace('\\n', '\n'), box[0], box[1], box[2], box[3], parts[6] == '1'))
    return items


def find_item(items, label, row_of=None):
    """The first enabled-or-not widget with that label; with row_of (another
    widget) the one whose vertical centre lies within that widget's rows."""
    for it in items:
        if it[0] != label:
            continue
        if row_of is not None and not (row_of[2] - 4 <= (it[2] + it[4]) / 2 <= row_of[4] + 4):
            continue
        return it
    return None


def centre(item):
    return int((item[1] + item[3]) / 2), int((item[2] + item[4]) / 2)


def pixel(png, x, y):
    rc, text = run(['convert', png, '-crop', '1x1+%d+%d' % (x, y), 'txt:-'])
    m = re.search(r'\((\d+),(\d+),(\d+)', text) if rc == 0 else None
    return tuple(int(v) for v in m.groups()) if m else None


def row(png, y, x0, width):
    """The (r, g, b) pixels of `width` pixels of row y from x0 ([] when the
    picture cannot be read)."""
    try:
        p = subprocess.run(['convert', png, '-crop', '%dx1+%d+%d' % (width, x0, y), '-depth', '8', 'rgb:-'],
                           capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return []
    data = p.stdout if p.returncode == 0 else b''
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]


def region(png, x, y, w, h):
    """The raw RGB bytes of a rectangle of a picture (b'' when it cannot be read)."""
    try:
        p = subprocess.run(['convert', png, '-crop', '%dx%d+%d+%d' % (w, h, x, y), '-depth', '8', 'rgb:-'],
                           capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return b''
    return p.stdout if p.returncode == 0 else b''


def osd_box_width(png):
    """The on-screen display's box at the top left: how many of its pixels
    (0x202020 exactly) run rightwards from (8, 8); 0 when nothing is shown."""
    n = 0
    for rgb in row(png, 8, 8, 880):
        if rgb != (0x20, 0x20, 0x20):
            break
        n += 1
    return n


def near(rgb, want, tolerance=10):
    return rgb is not None and all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


# The save-state panel's title bar (0x171B25) at panel (256, 30) lands at
# (448, 45) in an 896 x 672 window whose picture fills it.
PANEL_BAR = (23, 27, 37)


def menu_visible(win, path):
    return near(pixel(shot(win, path), 448, 45), PANEL_BAR)
