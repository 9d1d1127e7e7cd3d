"""Drives the fixture program under a virtual X server as a player would: finds
its window with xwininfo / xdotool, takes screenshots with ImageMagick's
import, presses keys with xdotool, and watches the work-RAM frame counter in
the program's frame dumps. Prints what it saw as "key=value" lines (lists
space-separated).

Usage: window_driver.py SCENARIO CONFIG.json
CONFIG: {"exe", "cwd", "args": [...], "env": {...}, "out": folder for outputs}
"""
import glob
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwindow  # noqa: E402

scenario, config_path = sys.argv[1], sys.argv[2]
cfg = json.load(open(config_path))
out_dir = cfg['out']
result = {'scenario': scenario, 'notes': []}


def note(text):
    result['notes'].append('%.2f:%s' % (time.time() - t0, text.replace(' ', '_')))


def alive():
    return program.poll() is None


def find_window(size=None, timeout=60):
    return xwindow.find_window(alive, size=size, timeout=timeout)


def key(win, name):
    xwindow.key(win, name)
    note('key ' + name)


def hold(win, name, seconds=0.15):
    xwindow.hold(win, name, seconds)
    note('hold ' + name)


def counter(dump_dir):
    """The frame counter in the most recently written work-RAM dump."""
    def written(f):
        try:
            return os.stat(f).st_mtime_ns
        except OSError:
            return 0
    # Newest first; a dump the program is still writing may be too short yet.
    for f in sorted(glob.glob(os.path.join(dump_dir, 'frame_*_wram.bin')), key=written, reverse=True):
        try:
            data = open(f, 'rb').read(0x12)
        except OSError:
            continue
        if len(data) >= 0x12:
            return data[0x10] | data[0x11] << 8
    return None


def wait_exit(timeout=30):
    try:
        return program.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        return 'timeout'


def shot(win, name):
    return xwindow.shot(win, os.path.join(out_dir, name))


def wait_for(test, timeout=10.0, step=0.05):
    return xwindow.wait_for(test, alive, timeout, step)


def counter_above(dump_dir, value, timeout=15.0):
    """The frame counter once it is above value (None at the deadline)."""
    def test():
        c = counter(dump_dir)
        return c if c is not None and c > value else None
    return wait_for(test, timeout)


def counter_stable(dump_dir, quiet=0.4, timeout=10.0):
    """The frame counter once no new frame has come for `quiet` seconds: the
    game is held (a menu, the rewind view or a pause)."""
    last = [counter(dump_dir), time.time()]

    def test():
        c = counter(dump_dir)
        if c != last[0]:
            last[0], last[1] = c, time.time()
            return None
        return ('%d' % c) if c is not None and time.time() - last[1] >= quiet else None
    got = wait_for(test, timeout, 0.05)
    return int(got) if got is not None else None


run, geometry, pixel, near, PANEL_BAR = xwindow.run, xwindow.geometry, xwindow.pixel, xwindow.near, xwindow.PANEL_BAR


def menu_visible(win):
    return xwindow.menu_visible(win, os.path.join(out_dir, 'poll.png'))


# The rewind strip's footer band (the panel bar's colour) at strip (480, 160)
# in an 896 x 672 window whose picture fills it.
def strip_visible(win):
    return near(pixel(shot(win, 'poll.png'), 840, 448 + 160 * 224 // 176), PANEL_BAR)


def bars_visible(win):
    """The fixture's first two bars (white, yellow) across the 896-wide window."""
    png = shot(win, 'poll.png')
    return near(pixel(png, 56, 336), (255, 255, 255), 12) and near(pixel(png, 168, 336), (255, 255, 0), 12)




# The on-screen display's box at the top left: how many of its dark pixels run
# rightwards from (8, 8); TURBO alone is 5 letters of 16 and 8 of margin.
TURBO_WIDTH = 16 * 5 + 8


def osd_width(win):
    png = shot(win, 'poll.png')
    rc, text = run(['convert', png, '-crop', '400x1+8+8', '+repage', 'txt:-'])
    row = {}
    for m in re.finditer(r'^(\d+),0: \((\d+),(\d+),(\d+)', text if rc == 0 else '', re.M):
        row[int(m.group(1))] = tuple(int(v) for v in m.groups()[1:])
    n = 0
    while near(row.get(n), (0x20, 0x20, 0x20), 0):
        n += 1
    return n


def focus(win):
    xwindow.focus(win)


def wait_sound():
    """With SDL's disk audio driver: a second and a half of sound written."""
    raw = cfg.get('env', {}).get('SDL_AUDIO_DISK_OUTPUT_FILE')
    if raw:
        wait_for(lambda: os.path.exists(raw) and os.path.getsize(raw) > 4 * 48000 * 3 // 2, 20)


def newest(pattern):
    files = glob.glob(pattern)
    return max(files, key=lambda f: os.stat(f).st_mtime_ns) if files else None


env = dict(os.environ)
env.update(cfg.get('env', {}))
t0 = time.time()
stdout = open(os.path.join(out_dir, 'program.out'), 'w')
stderr = open(os.path.join(out_dir, 'program.err'), 'w')
program = subprocess.Popen([cfg['exe']] + cfg['args'], cwd=cfg['cwd'], env=env, stdout=stdout, stderr=stderr)
dumps = os.path.join(cfg['cwd'], 'd')

try:
    if scenario == 'picture':
        win = find_window()
        if win:
            rc, text = run(['xwininfo', '-name', 'Vantaris'])
            w = re.search(r'Width: (\d+)', text)
            h = re.search(r'Height: (\d+)', text)
            result['xwininfo'] = [int(w.group(1)), int(h.group(1))] if w and h else None
            # The bars on screen, and (with the disk audio driver) a second and
            # a half of sound written for the tone check.
            result['bars_seen'] = 1 if wait_for(lambda: bars_visible(win)) else 0
            wait_sound()
            result['shot'] = shot(win, 'game.png')
            key(win, 'Escape')
    elif scenario == 'savestate':
        win = find_window()
        if win and counter_above(dumps, 30):
            key(win, 'F7')
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win)) else 0
            result['at_menu'] = counter_stable(dumps)
            hold(win, 's')
            state = os.path.join(cfg['cwd'], 'saves', 'save0.sav')
            wait_for(lambda: os.path.exists(state + '.thumb'))
            result['at_save'] = counter(dumps)
            time.sleep(0.2)
            result['menu_shot'] = shot(win, 'menu.png')  # with "Slot 1 saved" to show
            key(win, 'Escape')
            wait_for(lambda: not menu_visible(win))
            result['before_load'] = counter_above(dumps, result['at_save'] + 60)
            key(win, 'F7')
            wait_for(lambda: menu_visible(win))
            base = counter_stable(dumps)
            pressed_at = time.time()
            hold(win, 'x')
            # The load closes the menu and the game runs on from the slot.
            after = wait_for(lambda: (lambda c: c if c is not None and c != base else None)(counter(dumps)))
            result['after_load'] = after
            result['after_load_seconds'] = '%.3f' % (time.time() - pressed_at)
            key(win, 'Escape')
    elif scenario == 'rewind':
        win = find_window()
        if win and counter_above(dumps, 150):
            # The keys bound to pad B and A act in the strip as the pad's do:
            # B (Z) closes it, A (X) takes the picked point.
            key(win, 'F8')
            result['strip_seen'] = 1 if wait_for(lambda: strip_visible(win)) else 0
            key(win, 'z')
            result['closed_by_b'] = 1 if wait_for(lambda: not strip_visible(win)) else 0
            key(win, 'F8')
            wait_for(lambda: strip_visible(win))
            result['at_open'] = counter_stable(dumps)
            for _ in range(10):
                key(win, 'Left')
            time.sleep(0.2)
            result['strip_shot'] = shot(win, 'rewind.png')
            committed_at = time.time()
            key(win, 'x')
            after = wait_for(lambda: (lambda c: c if c is not None and c != result['at_open'] else None)(counter(dumps)))
            result['after_commit'] = after
            result['after_commit_seconds'] = '%.3f' % (time.time() - committed_at)
            key(win, 'Escape')
    elif scenario == 'hotkeys':
        # Pause, reset, Escape over the menu and the strip, a screenshot; the
        # menu key comes from the configuration (F7 unless rebound).
        menu_key = cfg.get('menu_key', 'F7')
        win = find_window()
        if win and counter_above(dumps, 60):
            key(win, 'p')
            result['paused_at'] = counter_stable(dumps)
            result['paused_shot'] = shot(win, 'paused.png')
            time.sleep(0.5)
            result['paused_later'] = counter(dumps)
            key(win, 'p')
            result['resumed'] = counter_above(dumps, (result['paused_at'] or 0) + 30)
            result['resumed_shot'] = shot(win, 'resumed.png')
            key(win, 'shift+p')
            result['plain_paused_at'] = counter_stable(dumps)
            result['plain_paused_shot'] = shot(win, 'paused_plain.png')
            key(win, 'shift+p')
            counter_above(dumps, (result['plain_paused_at'] or 0) + 10)
            before_reset = counter(dumps)
            key(win, 'ctrl+r')
            result['before_reset'] = before_reset
            result['after_reset'] = wait_for(
                lambda: (lambda c: c if c is not None and c < before_reset else None)(counter(dumps)))
            key(win, menu_key)
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win)) else 0
            key(win, 'Escape')
            result['menu_closed'] = 1 if wait_for(lambda: not menu_visible(win)) else 0
            result['running_after_menu'] = 1 if counter_above(dumps, counter(dumps) + 20) else 0
            key(win, 'F8')
            result['strip_seen'] = 1 if wait_for(lambda: strip_visible(win)) else 0
            result['strip_shot'] = shot(win, 'strip.png')
            key(win, 'Escape')
            result['strip_closed'] = 1 if wait_for(lambda: not strip_visible(win)) else 0
            result['running_after_strip'] = 1 if counter_above(dumps, counter(dumps) + 20) else 0
            key(win, 'Print')
            pngs = os.path.join(cfg['cwd'], 'screenshots', '*.png')
            result['screenshot'] = wait_for(lambda: newest(pngs))
            time.sleep(0.2)
            result['screenshot_shot'] = shot(win, 'after_screenshot.png')
            key(win, 'Escape')
    elif scenario == 'rebound_menu':
        # After the launcher: the game window, then the rebound menu key.
        win = find_window(size=(896, 672))
        if win and counter_above(dumps, 30):
            key(win, cfg['menu_key'])
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win)) else 0
            result['menu_shot'] = shot(win, 'menu.png')
            key(win, 'Escape')
            wait_for(lambda: not menu_visible(win))
            # The key it had before opens nothing now (it waits a second for it).
            key(win, cfg.get('old_key', 'F7'))
            result['old_key_opened'] = 1 if wait_for(lambda: menu_visible(win), 1.0) else 0
            if result['old_key_opened']:
                key(win, 'Escape')
                wait_for(lambda: not menu_visible(win))
            key(win, 'Escape')
    elif scenario == 'thumb_fifo':
        # Slot 2 has a state and a FIFO for its thumbnail: the menu still opens.
        win = find_window()
        if win and counter_above(dumps, 10):
            pressed_at = time.time()
            key(win, 'F7')
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win), 5) else 0
            result['menu_seconds'] = '%.3f' % (time.time() - pressed_at)
            key(win, 'Down')
            time.sleep(0.3)
            result['menu_shot'] = shot(win, 'menu.png')
            key(win, 'Escape')
            result['menu_closed'] = 1 if wait_for(lambda: not menu_visible(win)) else 0
            key(win, 'Escape')
    elif scenario == 'open_launcher':
        # The launcher over a running game; its UI script presses RESUME.
        win = find_window()
        if win and counter_above(dumps, 60):
            key(win, 'ctrl+l')
            result['at_open'] = counter_stable(dumps)
            result['launcher_seen'] = 1 if find_window(size=(1100, 880), timeout=30) else 0
            time.sleep(0.5)
            result['still_at_open'] = counter(dumps)
            wait_for(lambda: find_window(size=(1100, 880), timeout=0.1) is None, 30)
            game = find_window(size=(896, 672), timeout=30)
            result['first_after'] = wait_for(
                lambda: (lambda c: c if c is not None and c != result['at_open'] else None)(counter(dumps)))
            result['running_after'] = counter_above(dumps, (result['first_after'] or 0) + 20)
            if game:
                key(game, 'Escape')
    elif scenario == 'launcher_play':
        win = find_window(size=(896, 672))
        if win:
            result['bars_seen'] = 1 if wait_for(lambda: bars_visible(win)) else 0
            wait_sound()
            result['shot'] = shot(win, 'game.png')
            result['geometry'] = list(geometry(win)[:2])
            key(win, 'Escape')
    elif scenario == 'held_turbo':
        # The key bound to Turbo, modifiers and all, fast-forwards while held;
        # another key (Tab, or the same key without its modifier) does not.
        win = find_window()
        if win and counter_above(dumps, 30):
            focus(win)
            run(['xdotool', 'keydown', cfg['other_key']])
            note('down ' + cfg['other_key'])
            result['other_turbo'] = 1 if wait_for(lambda: osd_width(win) == TURBO_WIDTH, 1.5) else 0
            run(['xdotool', 'keyup', cfg['other_key']])
            run(['xdotool', 'keydown', cfg['turbo_key']])
            note('down ' + cfg['turbo_key'])
            result['turbo_seen'] = 1 if wait_for(lambda: osd_width(win) == TURBO_WIDTH) else 0
            result['turbo_shot'] = shot(win, 'turbo.png')
            run(['xdotool', 'keyup', cfg['turbo_key']])
            result['turbo_gone'] = 1 if wait_for(lambda: osd_width(win) != TURBO_WIDTH) else 0
            key(win, 'Escape')
    elif scenario == 'slot_keys':
        # Slot 7 saves on Shift+F11; Shift+F7 saves nothing and opens nothing.
        win = find_window()
        saves = os.path.join(cfg['cwd'], 'saves')
        if win and counter_above(dumps, 30):
            key(win, 'shift+F11')
            result['slot7_saved'] = 1 if wait_for(lambda: os.path.exists(os.path.join(saves, 'save6.sav'))) else 0
            before = sorted(glob.glob(os.path.join(saves, 'save*.sav')))
            result['saves_before'] = [os.path.basename(f) for f in before]
            key(win, 'shift+F7')
            changed = wait_for(lambda: menu_visible(win) or sorted(glob.glob(os.path.join(saves, 'save*.sav'))) != before,
                               1.5)
            result['shift_f7_did'] = 1 if changed else 0
            result['saves_after'] = [os.path.basename(f) for f in sorted(glob.glob(os.path.join(saves, 'save*.sav')))]
            if menu_visible(win):
                key(win, 'Escape')
                wait_for(lambda: not menu_visible(win))
            key(win, 'Escape')
    elif scenario == 'resume_rebound':
        # The launcher opened from the game rebinds keys on its card (its UI
        # script), RESUME goes back: the game answers the new keys at once.
        win = find_window(size=(896, 672))
        if win and counter_above(dumps, 60):
            key(win, 'ctrl+l')
            result['launcher_seen'] = 1 if find_window(size=(1100, 880), timeout=60) else 0
            wait_for(lambda: find_window(size=(1100, 880), timeout=0.1) is None, 60)
            win = find_window(size=(896, 672), timeout=30)
        if win and counter_above(dumps, (counter(dumps) or 0) + 10):
            key(win, cfg['menu_key'])
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win)) else 0
            key(win, 'Escape')
            wait_for(lambda: not menu_visible(win))
            key(win, cfg['old_key'])
            result['old_key_opened'] = 1 if wait_for(lambda: menu_visible(win), 1.0) else 0
            if result['old_key_opened']:
                key(win, 'Escape')
                wait_for(lambda: not menu_visible(win))
            pngs = os.path.join(cfg['cwd'], 'screenshots', '*.png')
            key(win, cfg['shot_key'])
            result['screenshot'] = wait_for(lambda: newest(pngs))
            for _ in range(int(cfg.get('volume_down', '0'))):
                key(win, 'KP_Subtract')
            key(win, 'Escape')
    # 'to_exit' and the launcher scripts: the program ends by itself.
    result['exit'] = wait_exit()
finally:
    if program.poll() is None:
        program.kill()
        program.wait()
    stdout.close()
    stderr.close()
for k, v in result.items():
    if isinstance(v, list):
        v = ' '.join(str(x) for x in v)
    print('%s=%s' % (k, v))
