#!/usr/bin/python3
"""Stands in for the web browser the launcher opens for a sign-in: it takes the
sign-in page's URL as a browser would, and instead of a person signing in on
that page it tells the test lobby server (its control route, named by
E2E_LOBBY_CONTROL) to finish the sign-in of that code under the handle
E2E_SIGNIN_HANDLE. Exit status 0 once the server took it.
"""
import json
import os
import sys
import urllib.parse
import urllib.request

url = sys.argv[1] if len(sys.argv) > 1 else ''
code = urllib.parse.parse_qs(urllib.parse.urlparse(url).query).get('code', [''])[0]
handle = os.environ.get('E2E_SIGNIN_HANDLE', 'player')
request = {'action': 'finish_signin', 'code': code, 'discord_username': handle, 'handle': handle}
try:
    answer = urllib.request.urlopen(urllib.request.Request(
        os.environ['E2E_LOBBY_CONTROL'], data=json.dumps(request).encode(),
        headers={'Content-Type': 'application/json'}), timeout=10).read().decode()
except (OSError, KeyError) as e:
    print('signin_opener: %s' % e, file=sys.stderr)
    sys.exit(1)
# The answer holds the account's secret: only whether it worked is told.
ok = json.loads(answer).get('ok') is True
print('signin_opener: %s %s' % (url, 'finished' if ok else 'refused'), file=sys.stderr)
sys.exit(0 if ok else 1)
