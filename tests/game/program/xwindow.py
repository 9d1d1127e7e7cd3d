"""What the window drivers do to a program window under a virtual X server, as
a player would: find the window, focus it, press and hold keys with xdotool,
take screenshots with ImageMagick's import and read their pixels back.
"""
import re
import subprocess
import time


def run(cmd, timeout=20):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout


def geometry(win):
    """(width, height, viewable) of a window; None when xwininfo knows none."""
    rc, text = run(['xwininfo', '-id', win])
    if rc != 0:
        return None
    w = re.search(r'Width: (\d+)', text)
    h = re.search(r'Height: (\d+)', text)
    viewable = 'IsViewable' in text
    return (int(w.group(1)), int(h.group(1)), viewable) if w and h else None


def find_window(alive, size=None, pid=None, timeout=60):
    """The viewable window named exactly Vantaris (of that size, of that
    process, when given); None at the deadline or once alive() is false."""
    end = time.time() + timeout
    search = ['xdotool', 'search'] + (['--all', '--pid', str(pid)] if pid else []) + ['--name', '^Vantaris$']
    while time.time() < end:
        if not alive():
            return None
        rc, text = run(search)
        for win in text.split():
            g = geometry(win)
            if g and g[2] and (size is None or (g[0], g[1]) == size):
                return win
        time.sleep(0.2)
    return None


def move(win, x, y):
    """Puts the window at (x, y) of the screen: a window another one covers
    shows nothing of its own in a screenshot."""
    run(['xdotool', 'windowmove', '--sync', win, str(x), str(y)])


def focus(win):
    run(['xdotool', 'windowfocus', '--sync', win])


def key(win, name):
    focus(win)
    run(['xdotool', 'key', name])


def hold(win, name, seconds=0.15):
    # A press shorter than a pass of the loop would leave no held key to see.
    focus(win)
    run(['xdotool', 'keydown', name])
    time.sleep(seconds)
    run(['xdotool', 'keyup', name])


def shot(win, path):
    run(['import', '-window', win, path])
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


def pixel(png, x, y):
    rc, text = run(['convert', png, '-crop', '1x1+%d+%d' % (x, y), 'txt:-'])
    m = re.search(r'\((\d+),(\d+),(\d+)', text) if rc == 0 else None
    return tuple(int(v) for v in m.groups()) if m else None


def near(rgb, want, tolerance=10):
    return rgb is not None and all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


# The save-state panel's title bar (0x171B25) at panel (256, 30) lands at
# (448, 45) in an 896 x 672 window whose picture fills it.
PANEL_BAR = (23, 27, 37)


def menu_visible(win, path):
    return near(pixel(shot(win, path), 448, 45), PANEL_BAR)
