#!/usr/bin/python3
"""Writes IPS and BPS patches from a source and a target file.

An encoder of its own for the tests (and any later test that needs a patch): it
shares nothing with the program's appliers, so a patch that applies to the
target byte for byte shows both sides read the formats the same way.

usage:
  rom_patch_tool.py ips SOURCE TARGET OUT [--no-rle] [--rle-min N]
  rom_patch_tool.py bps SOURCE TARGET OUT [--metadata TEXT] [--min-match N]

Prints one JSON line of statistics: for IPS the record counts and whether a
truncation length was written; for BPS the count of each action
(SourceRead, TargetRead, SourceCopy, TargetCopy).
"""
import argparse
import json
import sys
import zlib

IPS_EOF = 0x454F46


def _ips_record(offset, data):
    if offset == IPS_EOF or offset > 0xFFFFFF:
        raise ValueError("record offset 0x%X cannot be written in IPS" % offset)
    return offset.to_bytes(3, "big") + len(data).to_bytes(2, "big") + bytes(data)


def _ips_rle(offset, length, value):
    if offset == IPS_EOF or offset > 0xFFFFFF:
        raise ValueError("record offset 0x%X cannot be written in IPS" % offset)
    return offset.to_bytes(3, "big") + b"\0\0" + length.to_bytes(2, "big") + bytes([value])


def make_ips(source, target, rle=True, rle_min=9, merge_gap=5):
    """IPS from source to target: changed runs as records (runs of one byte as
    RLE records), zero bytes beyond the source left as gaps, and a truncation
    length when the target is shorter."""
    n = len(target)

    def base(i):
        return source[i] if i < len(source) else 0

    changed = [target[i] != base(i) for i in range(n)]
    if n > len(source):
        changed[n - 1] = True  # the last byte fixes the grown length
    # Changed runs, merged across short unchanged gaps, at most 0xFFFF bytes.
    runs = []
    i = 0
    while i < n:
        if not changed[i]:
            i += 1
            continue
        start = i
        end = i
        while end < n and end - start < 0xFFFF:
            if changed[end]:
                end += 1
                continue
            gap = end
            while gap < n and not changed[gap] and gap - end <= merge_gap:
                gap += 1
            if gap < n and changed[gap] and gap - end <= merge_gap and gap - start < 0xFFFF:
                end = gap
                continue
            break
        runs.append((start, end))
        i = end
    out = bytearray(b"PATCH")
    stats = {"records": 0, "rle": 0, "truncate": False}
    for start, end in runs:
        pos = start
        plain_from = start
        while pos < end:
            value = target[pos]
            k = pos
            while k < end and target[k] == value:
                k += 1
            if rle and k - pos >= rle_min:
                if plain_from < pos:
                    out += _ips_record(plain_from, target[plain_from:pos])
                    stats["records"] += 1
                out += _ips_rle(pos, k - pos, value)
                stats["rle"] += 1
                plain_from = k
            pos = k
        if plain_from < end:
            out += _ips_record(plain_from, target[plain_from:end])
            stats["records"] += 1
    out += b"EOF"
    if n < len(source):
        out += n.to_bytes(3, "big")
        stats["truncate"] = True
    return bytes(out), stats


def _varint(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def _match(a, a_pos, b, b_pos, limit):
    k = 0
    while k < limit and a_pos + k < len(a) and b_pos + k < len(b) and a[a_pos + k] == b[b_pos + k]:
        k += 1
    return k


def make_bps(source, target, metadata=b"", min_match=4):
    """A linear BPS encoder: at each output position the longest of SourceRead
    (same place in the source), SourceCopy (anywhere in the source) and
    TargetCopy (earlier output, overlapping runs included) when it reaches
    min_match bytes, else literal bytes gathered into TargetRead."""
    out = bytearray(b"BPS1")
    out += _varint(len(source)) + _varint(len(target)) + _varint(len(metadata)) + metadata
    actions = [0, 0, 0, 0]
    src_index = {}
    for p in range(len(source) - 3):
        src_index.setdefault(bytes(source[p:p + 4]), p)
    tgt_index = {}
    n = len(target)
    pos = 0
    src_rel = 0
    tgt_rel = 0
    literal = bytearray()

    def command(action, length):
        out.extend(_varint(((length - 1) << 2) | action))
        actions[action] += 1

    def signed(delta):
        return _varint((abs(delta) << 1) | (1 if delta < 0 else 0))

    def flush():
        if literal:
            command(1, len(literal))
            out.extend(literal)
            literal.clear()

    while pos < n:
        best = (0, None, 0)  # length, action, cursor
        read_len = _match(source, pos, target, pos, n - pos)
        if read_len:
            best = (read_len, 0, pos)
        key = bytes(target[pos:pos + 4])
        if len(key) == 4:
            cand = src_index.get(key)
            if cand is not None:
                k = _match(source, cand, target, pos, n - pos)
                if k > best[0]:
                    best = (k, 2, cand)
            cand = tgt_index.get(key)
            if cand is not None:
                k = _match(target, cand, target, pos, n - pos)
                if k > best[0]:
                    best = (k, 3, cand)
        if pos > 0:
            k = _match(target, pos - 1, target, pos, n - pos)  # a run of the byte before
            if k > best[0]:
                best = (k, 3, pos - 1)
        length, action, cursor = best
        if length < min_match and not (action == 0 and length >= 1 and not literal):
            literal.append(target[pos])
            step = 1
        else:
            flush()
            command(action, length)
            if action == 2:
                out.extend(signed(cursor - src_rel))
                src_rel = cursor + length
            elif action == 3:
                out.extend(signed(cursor - tgt_rel))
                tgt_rel = cursor + length
            step = length
        for p in range(pos, pos + step):
            if p + 4 <= n:
                tgt_index[bytes(target[p:p + 4])] = p
        pos += step
    flush()
    out += zlib.crc32(source).to_bytes(4, "little")
    out += zlib.crc32(target).to_bytes(4, "little")
    out += zlib.crc32(bytes(out)).to_bytes(4, "little")
    return bytes(out), {"actions": actions}


def main(argv):
    ap = argparse.ArgumentParser(description="Write an IPS or BPS patch from SOURCE to TARGET.")
    ap.add_argument("format", choices=["ips", "bps"])
    ap.add_argument("source")
    ap.add_argument("target")
    ap.add_argument("out")
    ap.add_argument("--no-rle", action="store_true", help="IPS: plain records only")
    ap.add_argument("--rle-min", type=int, default=9, help="IPS: shortest run written as an RLE record")
    ap.add_argument("--metadata", default="", help="BPS: metadata text")
    ap.add_argument("--min-match", type=int, default=4, help="BPS: shortest copy command")
    args = ap.parse_args(argv)
    with open(args.source, "rb") as f:
        source = f.read()
    with open(args.target, "rb") as f:
        target = f.read()
    if args.format == "ips":
        patch, stats = make_ips(source, target, rle=not args.no_rle, rle_min=args.rle_min)
    else:
        patch, stats = make_bps(source, target, args.metadata.encode(), args.min_match)
    with open(args.out, "wb") as f:
        f.write(patch)
    print(json.dumps(stats))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
