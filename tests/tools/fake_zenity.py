#!/usr/bin/python3
"""A scriptable stand-in for zenity in tests. Install it as "zenity" in a folder
put first on PATH.

Every call appends its arguments as one JSON list to the file named by
FAKE_ZENITY_LOG (when set).

--file-selection takes the first line of the file named by FAKE_ZENITY_QUEUE
and removes it: "<exit code>" or "<exit code> <text>"; the text (the chosen
path) is printed with a line feed and the program exits with that code. An
empty or missing queue answers as a cancelled dialog (exit 1).

Message boxes (--warning, --info, --error, --question) exit with
FAKE_ZENITY_BOX_EXIT (default 0).
"""
import json
import os
import sys


def main(argv):
    log = os.environ.get("FAKE_ZENITY_LOG")
    if log:
        with open(log, "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(json.dumps(argv) + "\n")
    if "--file-selection" in argv:
        queue = os.environ.get("FAKE_ZENITY_QUEUE")
        lines = []
        if queue and os.path.exists(queue):
            with open(queue, encoding="utf-8", errors="surrogateescape") as f:
                lines = f.read().splitlines()
        if not lines:
            return 1
        first, rest = lines[0], lines[1:]
        with open(queue, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("".join(line + "\n" for line in rest))
        code, _, text = first.partition(" ")
        if text:
            sys.stdout.write(text + "\n")
        return int(code)
    return int(os.environ.get("FAKE_ZENITY_BOX_EXIT", "0"))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
