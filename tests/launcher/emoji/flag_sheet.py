#!/usr/bin/python3
"""Writes a flag sheet PNG for the tests (zlib + struct, no imaging library).

flag_sheet.py OUT WIDTH HEIGHT [--16bit] [CELL...]

Each CELL is CODE=RRGGBBAA (the whole cell in that colour) or CODE~RRGGBBAA
(the colour, opaque, with its first column at alpha 0x40 and its last column
fully transparent green). Every other cell is fully transparent."""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(argv):
    out, w, h = argv[1], int(argv[2]), int(argv[3])
    deep = "--16bit" in argv[4:]
    cells = [a for a in argv[4:] if a != "--16bit"]
    px = [[(0, 0, 0, 0)] * w for _ in range(h)]
    cw, ch = w // 26, h // 26
    for spec in cells:
        edge = "~" in spec
        code, colour = spec.split("~" if edge else "=")
        r, c = ord(code[0]) - 65, ord(code[1]) - 65
        rgba = tuple(int(colour[i:i + 2], 16) for i in range(0, 8, 2))
        for y in range(ch):
            for x in range(cw):
                p = rgba
                if edge and x == 0:
                    p = rgba[:3] + (0x40,)
                elif edge and x == cw - 1:
                    p = (0, 255, 0, 0)
                px[r * ch + y][c * cw + x] = p
    raw = bytearray()
    for row in px:
        raw.append(0)
        for p in row:
            if deep:
                for v in p:
                    raw += struct.pack(">H", v * 257)
            else:
                raw += bytes(p)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16 if deep else 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw)))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv)
