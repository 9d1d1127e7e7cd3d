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

scenario, config_path = sys.argv[1], sys.argv[2]
cfg = json.load(open(config_path))
out_dir = cfg['out']
result = {'scenario': scenario, 'notes': []}


def note(text):
    result['notes'].append('%.2f:%s' % (time.time() - t0, text.replace(' ', '_')))


def run(cmd, timeout=20):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout


def geometry(win):
    rc, text = run(['xwininfo', '-id', win])
    if rc != 0:
        return None
    w = re.search(r'Width: (\d+)', text)
    h = re.search(r'Height: (\d+)', text)
    viewable = 'IsViewable' in text
    return (int(w.group(1)), int(h.group(1)), viewable) if w and h else None


def find_window(size=None, timeout=60):
    """The viewable window named exactly Vantaris (of that size when given)."""
    end = time.time() + timeout
    while time.time() < end:
        if program.poll() is not None:
            return None
        rc, text = run(['xdotool', 'search', '--name', '^Vantaris$'])
        for win in text.split():
            g = geometry(win)
            if g and g[2] and (size is None or (g[0], g[1]) == size):
                return win
        time.sleep(0.2)
    return None


def focus(win):
    run(['xdotool', 'windowfocus', '--sync', win])


def key(win, name):
    focus(win)
    run(['xdotool', 'key', name])
    note('key ' + name)


def hold(win, name, seconds=0.15):
    # A press shorter than a pass of the loop would leave no held key to see.
    focus(win)
    run(['xdotool', 'keydown', name])
    time.sleep(seconds)
    run(['xdotool', 'keyup', name])
    note('hold ' + name)


def counter(dump_dir):
    """The frame counter in the most recently written work-RAM dump."""
    files = glob.glob(os.path.join(dump_dir, 'frame_*_wram.bin'))
    if not files:
        return None
    newest = max(files, key=lambda f: os.stat(f).st_mtime_ns)
    data = open(newest, 'rb').read()
    return data[0x10] | data[0x11] << 8


def wait_exit(timeout=30):
    try:
        return program.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        return 'timeout'


def shot(win, name):
    path = os.path.join(out_dir, name)
    run(['import', '-window', win, path])
    return path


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
            time.sleep(2.0)
            result['shot'] = shot(win, 'game.png')
            key(win, 'Escape')
    elif scenario == 'savestate':
        win = find_window()
        if win:
            time.sleep(1.5)
            key(win, 'F11')
            time.sleep(0.4)
            result['at_menu'] = counter(dumps)
            hold(win, 's')
            time.sleep(0.5)
            result['at_save'] = counter(dumps)
            result['menu_shot'] = shot(win, 'menu.png')
            key(win, 'Escape')
            time.sleep(2.0)
            result['before_load'] = counter(dumps)
            key(win, 'F11')
            time.sleep(0.4)
            pressed_at = time.time()
            hold(win, 'x')
            time.sleep(0.25)
            result['after_load'] = counter(dumps)
            result['after_load_seconds'] = '%.3f' % (time.time() - pressed_at)
            key(win, 'Escape')
    elif scenario == 'rewind':
        win = find_window()
        if win:
            time.sleep(2.5)
            key(win, 'F12')
            time.sleep(0.4)
            result['at_open'] = counter(dumps)
            for _ in range(10):
                key(win, 'Left')
                time.sleep(0.05)
            time.sleep(0.2)
            result['strip_shot'] = shot(win, 'rewind.png')
            committed_at = time.time()
            key(win, 'Return')
            time.sleep(0.25)
            result['after_commit'] = counter(dumps)
            result['after_commit_seconds'] = '%.3f' % (time.time() - committed_at)
            key(win, 'Escape')
    elif scenario == 'launcher_play':
        win = find_window(size=(896, 672))
        if win:
            time.sleep(2.0)
            result['shot'] = shot(win, 'game.png')
            result['geometry'] = list(geometry(win)[:2])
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
