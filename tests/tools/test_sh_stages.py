"""scripts/test.sh with stand-ins for env.sh, cmake and ctest: a failed stage
of tests does not keep the fuzz stage from running, and the command's status
is non-zero when either stage failed.

Usage: test_sh_stages.py PATH/TO/scripts/test.sh
"""
import os
import shutil
import subprocess
import sys
import tempfile

script = os.path.abspath(sys.argv[1])

# cmake and ctest log their arguments; ctest fails on the build folder named in
# FAIL_STAGES ("check", "fuzz" or both).
STUB = r'''#!/bin/bash
echo "$(basename "$0") $*" >> "$STUB_LOG"
if [ "$(basename "$0")" = ctest ]; then
  for stage in $FAIL_STAGES; do
    case " $* " in *"/$stage "*) exit 8 ;; esac
  done
fi
exit 0
'''

CASES = [
    # failing stages, whether the command succeeds
    ('', True),
    ('check', False),
    ('fuzz', False),
    ('check fuzz', False),
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    tree = os.path.join(tmp, 'tree')
    os.makedirs(os.path.join(tree, 'scripts'))
    shutil.copy(script, os.path.join(tree, 'scripts', 'test.sh'))
    with open(os.path.join(tree, 'scripts', 'env.sh'), 'w') as f:
        f.write('export VANTARIS_DEPS_PREFIX=/nowhere\n')
    bin_dir = os.path.join(tmp, 'bin')
    os.makedirs(bin_dir)
    for name in ('cmake', 'ctest'):
        path = os.path.join(bin_dir, name)
        with open(path, 'w') as f:
            f.write(STUB)
        os.chmod(path, 0o755)
    for failing, ok in CASES:
        log = os.path.join(tmp, 'calls.log')
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, PATH=bin_dir + ':' + os.environ['PATH'], STUB_LOG=log, FAIL_STAGES=failing,
                   VANTARIS_JOBS='1')
        env.pop('VANTARIS_SKIP_FUZZ', None)
        env.pop('VANTARIS_BUILD_DIR', None)
        p = subprocess.run(['bash', os.path.join(tree, 'scripts', 'test.sh')], env=env, capture_output=True,
                           text=True, timeout=60)
        calls = open(log).read().splitlines() if os.path.exists(log) else []
        fuzz_ran = any(c.startswith('ctest ') and '/fuzz' in c for c in calls)
        what = 'failing stages %r' % (failing or 'none')
        if not fuzz_ran:
            failures.append('%s: the fuzz tests never ran; calls: %s' % (what, calls))
        if (p.returncode == 0) != ok:
            failures.append('%s: status %d, wanted %s\n%s' % (what, p.returncode, 'zero' if ok else 'non-zero',
                                                               p.stderr))
        for stage in failing.split():
            name = {'check': 'CTest', 'fuzz': 'fuzz'}[stage]
            if 'the %s stage failed' % name not in p.stderr:
                failures.append('%s: no word of the %s stage failing\n%s' % (what, stage, p.stderr))

for line in failures:
    print(line)
print('%d of %d cases passed' % (len(CASES) - len({f.split(':')[0] for f in failures}), len(CASES)))
sys.exit(1 if failures else 0)
