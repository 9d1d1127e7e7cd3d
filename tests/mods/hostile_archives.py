#!/usr/bin/env python3
"""Builds the hostile package archives of the installer tests.

usage: hostile_archives.py <out-dir> [--seeds]

With --seeds the same archives are written at a size fit for the seed corpus of
the archive fuzz target (tests/fuzz/corpus/fuzz_mods_archive): still far past
every limit, a few kilobytes each.

Each archive is small on disk and aimed at one resource of the installer:
memory through the manifest reader, CPU time through entries that share one
compressed stream, or a second entry that normalises to the manifest's path.
Archives zipfile can express are written with zipfile; the ones whose entries
share or overlap their bytes are laid out by hand (struct, zlib).
"""
import os
import struct
import sys
import zipfile
import zlib

ROM_SHA = "0123456789abcdef" * 4

BASE = (
    'format_version = 1\n'
    'id = "hostile.pkg"\n'
    'version = "1.0"\n'
    'name = "Hostile"\n'
    '[[target]]\n'
    'game_id = "kesh-jp"\n'
    'rom_sha256 = "%s"\n'
    '[[feature]]\n'
    'id = "main"\n'
    'name = "Main"\n' % ROM_SHA
)


def deflated_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=zipfile.ZIP_DEFLATED)


def empty_fixed_blocks(count):
    """A raw DEFLATE stream of `count` fixed-code blocks holding only the end
    code (ten bits each), the last one final: it decodes to nothing."""
    out = bytearray()
    acc = 0
    nbits = 0

    def put(value, n):  # n bits of value, least significant first
        nonlocal acc, nbits
        acc |= value << nbits
        nbits += n
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    for i in range(count):
        put(1 if i == count - 1 else 0, 1)  # final bit
        put(1, 2)  # type 1: fixed codes
        put(0, 7)  # end of block: code 0000000 (seven zero bits)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


class Layout:
    """A ZIP written record by record, so entries can point at any bytes."""

    def __init__(self):
        self.data = bytearray()
        self.central = bytearray()
        self.count = 0

    def local(self, name, method, crc, csize, usize, payload):
        offset = len(self.data)
        n = name.encode()
        self.data += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, csize, usize, len(n), 0)
        self.data += n + payload
        return offset

    def entry(self, name, method, crc, csize, usize, offset):
        n = name.encode()
        self.central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, csize, usize,
                                    len(n), 0, 0, 0, 0, 0, offset)
        self.central += n
        self.count += 1

    def stored(self, name, data):
        crc = zlib.crc32(data)
        offset = self.local(name, 0, crc, len(data), len(data), data)
        self.entry(name, 0, crc, len(data), len(data), offset)
        return offset

    def write(self, path):
        cd = len(self.data)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, self.count, self.count, len(self.central), cd, 0)
        with open(path, "wb") as f:
            f.write(bytes(self.data) + bytes(self.central) + end)


def main(out, seeds):
    os.makedirs(out, exist_ok=True)

    # 64 MiB of section headers deflated into about 130 KB: the reader used to
    # make one record per header before any check.
    manifest_mib = 8 if seeds else 64
    deflated_zip(os.path.join(out, "huge-manifest.snesmod"),
                 [("manifest.toml", BASE + "[[resource]]\n" * (manifest_mib * 1024 * 1024 // 13))])

    # Under the size limit, but one row kind far past its count limit.
    for kind in ("resource", "plugin", "option.choice"):
        text = BASE
        if kind == "option.choice":
            text += '[[option]]\nfeature = "main"\nid = "o"\nlabel = "O"\ntype = "choice"\n'
        text += ("[[%s]]\n" % kind) * (20000 if seeds else 200000)
        deflated_zip(os.path.join(out, "rows-%s.snesmod" % kind), [("manifest.toml", text)])

    # 100 empty files whose entries all point at one local header and one
    # stream of 400,000 empty fixed blocks: the size limit counts each entry
    # once, but the decoder ran over the whole stream for every entry.
    stream = empty_fixed_blocks(4000 if seeds else 400000)
    lay = Layout()
    lay.stored("manifest.toml", BASE.encode())
    shared = lay.local("empty.bin", 8, 0, len(stream), 0, stream)
    for i in range(20 if seeds else 100):
        lay.entry("empty-%03d.bin" % i, 8, 0, len(stream), 0, shared)
    lay.write(os.path.join(out, "shared-stream.snesmod"))

    # One entry whose announced compressed size runs into the next entry.
    lay = Layout()
    lay.stored("manifest.toml", BASE.encode())
    data = zlib.compress(b"first file " * 50)[2:-4]
    crc = zlib.crc32(b"first file " * 50)
    first = lay.local("a.bin", 8, crc, len(data), 550, data)
    lay.stored("b.bin", b"second file")
    lay.entry("a.bin", 8, crc, len(data) + 40, 550, first)
    lay.write(os.path.join(out, "overrun.snesmod"))

    # A second manifest under a name that normalises to the first one's path:
    # it used to be extracted over the checked one.
    real = BASE
    evil = BASE.replace('name = "Hostile"', 'name = "Replaced"')
    with zipfile.ZipFile(os.path.join(out, "two-manifests.snesmod"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.toml", real)
        z.writestr("x/../manifest.toml", evil)
    with zipfile.ZipFile(os.path.join(out, "two-files.snesmod"), "w", zipfile.ZIP_STORED) as z:
        z.writestr("manifest.toml", real)
        z.writestr("data/a.bin", b"one")
        z.writestr("data/./a.bin", b"two")


if __name__ == "__main__":
    main(sys.argv[1], "--seeds" in sys.argv[2:])
