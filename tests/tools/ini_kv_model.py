#!/usr/bin/env python3
"""An independent model of the launcher's INI key writer, written from its
rules (not from its code), and a checker that compares the writer's output
with the model's for a folder of cases.

usage: ini_kv_model.py <case folder>

The folder holds manifest.jsonl (one JSON object per case: "id", "exists",
"section", "key" as hex bytes, "value" as hex bytes or null) and, per case,
before/<id> (when "exists") and after/<id> (when the file exists after the
write). Prints one line per mismatch and exits 1 when there is any.
"""
import json
import os
import sys

KEY_LINE_MAX = 767
HEADER_MAX = 95


def fold(b):
    return b.lower()  # bytes.lower() folds ASCII letters only


def lstrip_blanks(line):
    return line.lstrip(b" \t")


def header_name(line):
    s = lstrip_blanks(line)
    if not s.startswith(b"["):
        return None
    rest = s[1:]
    end = rest.find(b"]")
    return rest if end < 0 else rest[:end]


def matches(line, key, commented):
    s = lstrip_blanks(line)
    if commented:
        if not s.startswith(b"#"):
            return False
        s = lstrip_blanks(s[1:])
    elif s.startswith(b"#"):
        return False
    if len(s) < len(key) or fold(s[: len(key)]) != fold(key):
        return False
    return lstrip_blanks(s[len(key):]).startswith(b"=")


def split(data):
    lines = data.split(b"\n")
    ended = lines[-1] == b""
    if ended:
        lines.pop()
    # Every piece but an unterminated last one was followed by LF.
    out = []
    for i, piece in enumerate(lines):
        terminated = ended or i < len(lines) - 1
        if terminated and piece.endswith(b"\r"):
            piece = piece[:-1]
        out.append(piece)
    return out


def apply(before, section, key, value):
    """The file after the write, or None when nothing is written."""
    for part in (section, key, value or b""):
        if b"\r" in part or b"\n" in part:
            return None
    # A header with "]" in its name is never found again; a key with "=" is
    # read back as a shorter key: both are refused.
    if b"]" in section or b"=" in key:
        return None
    lines = split(before) if before is not None else []
    key_line = (key + b" = " + (value or b""))[:KEY_LINE_MAX]
    head = None
    for i, line in enumerate(lines):
        name = header_name(line)
        if name is not None and fold(name) == fold(section):
            head = i
            break
    if head is None:
        if lines and lines[-1] != b"":
            lines.append(b"")
        lines.append((b"[" + section + b"]")[:HEADER_MAX])
        lines.append(key_line)
    else:
        end = head + 1
        while end < len(lines) and header_name(lines[end]) is None:
            end += 1
        done = False
        for commented in (False, True):
            for i in range(head + 1, end):
                if matches(lines[i], key, commented):
                    lines[i] = key_line
                    done = True
                    break
            if done:
                break
        if not done:
            at = head + 1
            for i in range(head + 1, end):
                if lines[i].strip(b" \t"):
                    at = i + 1
            lines.insert(at, key_line)
    return b"".join(line + b"\n" for line in lines)


def read(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def main():
    folder = sys.argv[1]
    bad = 0
    count = 0
    with open(os.path.join(folder, "manifest.jsonl")) as f:
        for line in f:
            case = json.loads(line)
            count += 1
            cid = str(case["id"])
            before = read(os.path.join(folder, "before", cid)) if case["exists"] else None
            after = read(os.path.join(folder, "after", cid))
            value = bytes.fromhex(case["value"]) if case["value"] is not None else None
            want = apply(before, bytes.fromhex(case["section"]), bytes.fromhex(case["key"]), value)
            if want is None:
                want = before
            if want != after:
                bad += 1
                if bad <= 10:
                    print("case %s differs:\n  before %r\n  model  %r\n  writer %r" % (cid, before, want, after))
    print("%d cases, %d differ" % (count, bad))
    return 1 if bad or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
