"""Drives the fixture program under a virtual X server as a player would: finds
its window with xwininfo / xdotool, takes screenshots with ImageMagick's
import, presses keys with xdotool, and watches the work-RAM frame counter in
the program's frame dumps. Prints what it saw as "key=value" lines (lists
space-separated). Each step waits for what shows it was done (a picture in a
polled screenshot, a frame counter, a file) with a deadline; a step whose
deadline passed is named in "missed".

Usage: window_driver.py SCENARIO CONFIG.json
CONFIG: {"exe", "cwd", "args": [...], "env": {...}, "out": folder for outputs}
"""
import glob
import json
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwindow  # noqa: E402

scenario, config_path = sys.argv[1], sys.argv[2]
cfg = json.load(open(config_path))
out_dir = cfg['out']
result = {'scenario': scenario, 'notes': [], 'missed': []}


def note(text):
    result['notes'].append('%.2f:%s' % (time.time() - t0, text.replace(' ', '_')))


def alive():
    return program.poll() is None


def find_window(size=None, timeout=60):
    return xwindow.find_window(alive, size=size, timeout=timeout)


def key(win, name):
    xwindow.key(win, name)
    note('key ' + name)


def hold_until(win, name, test, step, timeout=30.0):
    """Holds the key down until test() gives something true (returned), at
    most until the deadline: the game reads the keyboard once a pass, so a
    press and release in between would go unseen."""
    xwindow.focus(win)
    run(['xdotool', 'keydown', name])
    note('down ' + name)
    try:
        return wait_for(test, timeout, step=step)
    finally:
        run(['xdotool', 'keyup', name])
        note('up ' + name)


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


def wait_exit(timeout=120):
    try:
        return program.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        return 'timeout'


def shot(win, name):
    return xwindow.shot(win, os.path.join(out_dir, name))


# Deadlines are long: a sanitized program on a loaded machine may get no time
# for seconds. They only end a wait that failed.
DEADLINE = 40.0


def wait_for(test, timeout=DEADLINE, poll=0.05, step=None):
    """test()'s first true value, or None at the deadline, when the step (if
    named) goes into "missed"."""
    got = xwindow.wait_for(test, alive, timeout, poll)
    if not got and step:
        result['missed'].append(step.replace(' ', '_'))
    return got


def counter_above(dump_dir, value, step, timeout=DEADLINE):
    """The frame counter once it is above value (None at the deadline)."""
    def test():
        c = counter(dump_dir)
        return c if c is not None and c > value else None
    return wait_for(test, timeout, step=step)


def counter_other(dump_dir, value, step, timeout=DEADLINE):
    """The frame counter once it is other than value."""
    def test():
        c = counter(dump_dir)
        return c if c is not None and c != value else None
    return wait_for(test, timeout, step=step)


def counter_through(dump_dir, value, seconds=0.5):
    """A check that no frame runs: polls the counter for `seconds`; the first
    value other than `value`, or value itself when none came."""
    end = time.time() + seconds
    while time.time() < end:
        c = counter(dump_dir)
        if c != value:
            return c
        time.sleep(0.02)
    return value


def shot_when(win, name, look, step, timeout=DEADLINE):
    """Shoots the window into `name` until look(shot) holds: the shot's path
    (the last one taken, and the step missed, at the deadline)."""
    path = os.path.join(out_dir, name)
    wait_for(lambda: look(xwindow.shot(win, path)), timeout, poll=0.02, step=step)
    return path


def shots_through(win, pattern, seconds=0.5, at_least=5):
    """Screenshots over `seconds`, and at least `at_least` of them however
    slowly they come (a check that something does not show)."""
    paths, end = [], time.time() + seconds
    while time.time() < end or len(paths) < at_least:
        paths.append(xwindow.shot(win, os.path.join(out_dir, pattern % len(paths))))
        time.sleep(0.05)
    return paths


def osd_shown(png):
    return xwindow.osd_box_width(png) > 0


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


def tone_periods(raw):
    """Rising zero crossings of the left channel in what SDL's disk driver
    wrote so far (16-bit samples at the channel count the program printed)."""
    m = re.search(r'audio: \d+ Hz, (\d+) ch', open(os.path.join(out_dir, 'program.err'), errors='replace').read())
    if not m or not os.path.exists(raw):
        return 0
    channels = int(m.group(1))
    data = open(raw, 'rb').read()
    frames = len(data) // (2 * channels)
    left = struct.unpack('<%dh' % (frames * channels), data[:frames * 2 * channels])[0::channels]
    return sum(1 for a, b in zip(left, left[1:]) if a < 0 <= b)


def wait_sound():
    """With SDL's disk audio driver: a second and a half of the 1 kHz tone
    written (a starved program leaves silence in the file, which is no tone)."""
    raw = cfg.get('env', {}).get('SDL_AUDIO_DISK_OUTPUT_FILE')
    if raw:
        result['sound_seen'] = 1 if wait_for(lambda: tone_periods(raw) >= 1500, 90, 0.25, step='sound') else 0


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
            # a half of the tone written for the tone check.
            result['bars_seen'] = 1 if wait_for(lambda: bars_visible(win), step='bars') else 0
            wait_sound()
            result['shot'] = shot(win, 'game.png')
            key(win, 'Escape')
    elif scenario == 'savestate':
        win = find_window()
        if win and counter_above(dumps, 30, 'running'):
            key(win, 'F7')
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win), step='menu open') else 0
            # A drawn menu holds the game: the last frame before it was dumped.
            result['at_menu'] = counter(dumps)
            state = os.path.join(cfg['cwd'], 'saves', 'save0.sav')
            hold_until(win, 's', lambda: os.path.exists(state + '.thumb'), 'slot 1 saved')
            result['at_save'] = counter(dumps)
            # "Slot 1 saved" is pushed with the save: the shots through half a
            # second show whether it ever covers the menu.
            result['menu_shots'] = shots_through(win, 'menu%d.png')
            key(win, 'Escape')
            wait_for(lambda: not menu_visible(win), step='menu closed')
            result['before_load'] = counter_above(dumps, result['at_save'] + 60, 'running after the save')
            key(win, 'F7')
            wait_for(lambda: menu_visible(win), step='menu open again')
            base = counter(dumps)
            pressed_at = time.time()
            # The load closes the menu and the game runs on from the slot.
            after = hold_until(win, 'x', lambda: (lambda c: c if c is not None and c != base else None)(counter(dumps)),
                               'loaded')
            result['after_load'] = after
            result['after_load_seconds'] = '%.3f' % (time.time() - pressed_at)
            key(win, 'Escape')
    elif scenario == 'rewind':
        win = find_window()
        if win and counter_above(dumps, 150, 'running'):
            # The keys bound to pad B and A act in the strip as the pad's do:
            # B (Z) closes it, A (X) takes the picked point.
            key(win, 'F8')
            result['strip_seen'] = 1 if wait_for(lambda: strip_visible(win), step='strip open') else 0
            key(win, 'z')
            result['closed_by_b'] = 1 if wait_for(lambda: not strip_visible(win), step='strip closed by b') else 0
            key(win, 'F8')
            wait_for(lambda: strip_visible(win), step='strip open again')
            # A drawn strip holds the game.
            result['at_open'] = counter(dumps)
            opened = xwindow.region(shot(win, 'rewind_open.png'), 0, 448, 896, 224)
            for _ in range(10):
                key(win, 'Left')
            # The strip's picture moves with the steps (the keys are taken in order).
            shot_when(win, 'rewind.png', lambda png: xwindow.region(png, 0, 448, 896, 224) != opened, 'strip stepped')
            result['strip_shot'] = os.path.join(out_dir, 'rewind.png')
            committed_at = time.time()
            key(win, 'x')
            after = counter_other(dumps, result['at_open'], 'committed')
            result['after_commit'] = after
            result['after_commit_seconds'] = '%.3f' % (time.time() - committed_at)
            key(win, 'Escape')
    elif scenario == 'hotkeys':
        # Pause, reset, Escape over the menu and the strip, a screenshot; the
        # menu key comes from the configuration (F7 unless rebound).
        menu_key = cfg.get('menu_key', 'F7')
        win = find_window()
        if win and counter_above(dumps, 60, 'running'):
            # A pause shows "PAUSED" in the display's box (P dims the picture
            # too): the present that shows it follows the last frame.
            key(win, 'p')
            result['paused_shot'] = shot_when(win, 'paused.png', osd_shown, 'paused')
            result['paused_at'] = counter(dumps)
            result['paused_later'] = counter_through(dumps, result['paused_at'])
            key(win, 'p')
            result['resumed'] = counter_above(dumps, (result['paused_at'] or 0) + 30, 'resumed')
            result['resumed_shot'] = shot(win, 'resumed.png')
            key(win, 'shift+p')
            result['plain_paused_shot'] = shot_when(win, 'paused_plain.png', osd_shown, 'paused plain')
            result['plain_paused_at'] = counter(dumps)
            result['plain_paused_later'] = counter_through(dumps, result['plain_paused_at'])
            key(win, 'shift+p')
            counter_above(dumps, (result['plain_paused_at'] or 0) + 10, 'resumed plain')
            before_reset = counter(dumps)
            key(win, 'ctrl+r')
            result['before_reset'] = before_reset
            result['after_reset'] = wait_for(
                lambda: (lambda c: c if c is not None and c < before_reset else None)(counter(dumps)), step='reset')
            key(win, menu_key)
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win), step='menu open') else 0
            key(win, 'Escape')
            result['menu_closed'] = 1 if wait_for(lambda: not menu_visible(win), step='menu closed') else 0
            result['running_after_menu'] = 1 if counter_above(dumps, counter(dumps) + 20, 'running after the menu') else 0
            key(win, 'F8')
            result['strip_seen'] = 1 if wait_for(lambda: strip_visible(win), step='strip open') else 0
            result['strip_shot'] = shot(win, 'strip.png')
            key(win, 'Escape')
            result['strip_closed'] = 1 if wait_for(lambda: not strip_visible(win), step='strip closed') else 0
            result['running_after_strip'] = 1 if counter_above(dumps, counter(dumps) + 20, 'running after the strip') else 0
            key(win, 'Print')
            pngs = os.path.join(cfg['cwd'], 'screenshots', '*.png')
            result['screenshot'] = wait_for(lambda: newest(pngs), step='screenshot written')
            # The display names the file in its box.
            result['screenshot_shot'] = shot_when(win, 'after_screenshot.png', osd_shown, 'screenshot named')
            key(win, 'Escape')
    elif scenario == 'rebound_menu':
        # After the launcher: the game window, then the rebound menu key.
        win = find_window(size=(896, 672))
        if win and counter_above(dumps, 30, 'running'):
            key(win, cfg['menu_key'])
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win), step='menu open') else 0
            result['menu_shot'] = shot(win, 'menu.png')
            key(win, 'Escape')
            wait_for(lambda: not menu_visible(win), step='menu closed')
            # The key it had before opens nothing (polled through two seconds).
            key(win, cfg.get('old_key', 'F7'))
            result['old_key_opened'] = 1 if xwindow.wait_for(lambda: menu_visible(win), alive, 2.0, 0.05) else 0
            if result['old_key_opened']:
                key(win, 'Escape')
                wait_for(lambda: not menu_visible(win), step='menu closed again')
            key(win, 'Escape')
    elif scenario == 'thumb_fifo':
        # Slot 2 has a state and a FIFO for its thumbnail: the menu still opens.
        win = find_window()
        if win and counter_above(dumps, 10, 'running'):
            pressed_at = time.time()
            key(win, 'F7')
            result['menu_seen'] = 1 if wait_for(lambda: menu_visible(win), step='menu open') else 0
            result['menu_seconds'] = '%.3f' % (time.time() - pressed_at)
            # While the menu shows, nobody holds the FIFO open to read it (a
            # writer's open without waiting fails when there is no reader).
            def fifo_reader():
                try:
                    os.close(os.open(cfg['fifo'], os.O_WRONLY | os.O_NONBLOCK))
                    return 1
                except OSError:
                    return 0
            result['fifo_reader'] = fifo_reader()
            opened = xwindow.region(shot(win, 'menu_open.png'), 0, 0, 896, 672)
            # Down onto slot 2, the one with the FIFO (the menu reads the keys
            # as a pad, once a pass: held until the cursor moved).
            path = os.path.join(out_dir, 'menu.png')
            hold_until(win, 'Down', lambda: xwindow.region(shot(win, 'menu.png'), 0, 0, 896, 672) != opened,
                       'cursor moved')
            result['menu_shot'] = path
            result['fifo_reader'] = max(result['fifo_reader'], fifo_reader())
            key(win, 'Escape')
            result['menu_closed'] = 1 if wait_for(lambda: not menu_visible(win), step='menu closed') else 0
            key(win, 'Escape')
    elif scenario == 'open_launcher':
        # The launcher over a running game; its UI script holds while the
        # driver watches the counter, then the driver presses RESUME.
        win = find_window()
        if win and counter_above(dumps, 60, 'running'):
            key(win, 'ctrl+l')
            launcher = find_window(size=(1100, 880), timeout=DEADLINE)
            result['launcher_seen'] = 1 if launcher else 0
            if not launcher:
                result['missed'].append('launcher_open')
            # The launcher runs in the game's loop: no frame runs under it.
            result['at_open'] = counter(dumps)
            result['still_at_open'] = counter_through(dumps, result['at_open'])
            # RESUME where the launcher's item log last drew it, once enabled
            # and once the script took its shot.
            wait_for(lambda: os.path.exists(cfg['click_after']), step='launcher shot')
            resume = wait_for(lambda: (lambda it: it if it and not it[5] else None)(
                xwindow.find_item(xwindow.last_items(cfg['items']), 'RESUME')), step='resume offered')
            if launcher and resume:
                xwindow.click(launcher, *xwindow.centre(resume))
                note('click resume')
            wait_for(lambda: find_window(size=(1100, 880), timeout=0.1) is None, step='launcher closed')
            game = find_window(size=(896, 672), timeout=DEADLINE)
            result['first_after'] = counter_other(dumps, result['at_open'], 'running after the launcher')
            result['running_after'] = counter_above(dumps, (result['first_after'] or 0) + 20, 'running on')
            if game:
                key(game, 'Escape')
    elif scenario == 'launcher_play':
        win = find_window(size=(896, 672))
        if win:
            result['bars_seen'] = 1 if wait_for(lambda: bars_visible(win), step='bars') else 0
            wait_sound()
            result['shot'] = shot(win, 'game.png')
            result['geometry'] = list(geometry(win)[:2])
            key(win, 'Escape')
    elif scenario == 'held_turbo':
        # The key bound to Turbo, modifiers and all, fast-forwards while held;
        # another key (Tab, or the same key without its modifier) does not.
        win = find_window()
        if win and counter_above(dumps, 30, 'running'):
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
        if win and counter_above(dumps, 30, 'running'):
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
        if win and counter_above(dumps, 60, 'running'):
            key(win, 'ctrl+l')
            result['launcher_seen'] = 1 if find_window(size=(1100, 880), timeout=60) else 0
            wait_for(lambda: find_window(size=(1100, 880), timeout=0.1) is None, 60)
            win = find_window(size=(896, 672), timeout=30)
        if win and counter_above(dumps, (counter(dumps) or 0) + 10, 'running after the resume'):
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
# VANTARIS_SHOT_DIR keeps the screenshots for a person to look at.
keep = os.environ.get('VANTARIS_SHOT_DIR')
if keep:
    os.makedirs(os.path.join(keep, scenario), exist_ok=True)
    for png in glob.glob(os.path.join(out_dir, '*.png')):
        subprocess.run(['cp', png, os.path.join(keep, scenario)])
for k, v in result.items():
    if isinstance(v, list):
        v = ' '.join(str(x) for x in v)
    print('%s=%s' % (k, v))
