#!/usr/bin/python3
"""Checks a blank memory-card image on its own terms: 131,072 bytes; frame 0
"MC"; 15 free directory frames; 20 unused broken-sector entries; frames 36-62
zero; frame 63 a copy of frame 0; every frame of block 0 ends with the XOR of
its first 127 bytes; blocks 1-15 all 0xFF. Prints "ok" or the first fault."""
import sys


def check(data):
    if len(data) != 131072:
        return "size %d" % len(data)
    frames = [data[i * 128:(i + 1) * 128] for i in range(64)]
    for n, f in enumerate(frames):
        x = 0
        for b in f[:127]:
            x ^= b
        if f[127] != x:
            return "frame %d checksum %02x, want %02x" % (n, f[127], x)
    if frames[0][:2] != b"MC" or any(frames[0][2:127]):
        return "header frame"
    for n in range(1, 16):
        f = frames[n]
        if f[0] != 0xA0 or any(f[1:8]) or f[8:10] != b"\xff\xff" or any(f[10:127]):
            return "directory frame %d" % n
    for n in range(16, 36):
        f = frames[n]
        if f[0:4] != b"\xff" * 4 or any(f[4:8]) or f[8:10] != b"\xff\xff" or any(f[10:127]):
            return "broken-sector frame %d" % n
    for n in range(36, 63):
        if any(frames[n]):
            return "frame %d not zero" % n
    if frames[63] != frames[0]:
        return "frame 63 is not the header"
    if data[8192:] != b"\xff" * (131072 - 8192):
        return "free blocks not erased"
    return "ok"


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print(check(f.read()))
