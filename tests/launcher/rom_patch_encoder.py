#!/usr/bin/python3
"""An independent encoder of IPS, IPS32 and BPS patches for the launcher's
patch appliers.

For every case it writes <name>.rom, <name>.patch and, when the applier must
accept the patch, <name>.expect holding the bytes the patch was built to
produce (computed here from the encoded records and actions, not by the code
under test). With --seeds it also writes fuzz seeds: a 2-byte little-endian ROM
length, the ROM, then the patch.

usage: rom_patch_encoder.py OUT_DIR [--seeds SEED_DIR]
"""
import os
import struct
import sys
import zlib


def pattern(size, seed=0):
    return bytes((i * 7 + seed) % 251 for i in range(size))


# ---- IPS / IPS32 ----

def ips(records, wide=False, eof=True, trailer=b""):
    out = bytearray(b"IPS32" if wide else b"PATCH")
    width = 4 if wide else 3
    for rec in records:
        out += rec[0].to_bytes(width, "big")
        if rec[1] == "run":
            out += b"\0\0" + rec[2].to_bytes(2, "big") + bytes([rec[3]])
        else:
            out += len(rec[1]).to_bytes(2, "big") + rec[1]
    if eof:
        out += b"EEOF" if wide else b"EOF"
    return bytes(out + trailer)


def ips_result(rom, records):
    out = bytearray(rom)
    for rec in records:
        offset = rec[0]
        data = bytes([rec[3]]) * rec[2] if rec[1] == "run" else rec[1]
        end = offset + len(data)
        if len(out) < end:
            out += bytes(end - len(out))
        out[offset:end] = data
    return bytes(out)


# ---- BPS ----

def number(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        n -= 1


def signed(d):
    return number((abs(d) << 1) | (1 if d < 0 else 0))


class Bps:
    """Builds a BPS patch and, alongside, the target its actions produce."""

    def __init__(self, source, metadata=b""):
        self.source = source
        self.metadata = metadata
        self.actions = bytearray()
        self.target = bytearray()
        self.source_rel = 0
        self.target_rel = 0

    def source_read(self, length):
        self.actions += number(((length - 1) << 2) | 0)
        pos = len(self.target)
        self.target += self.source[pos:pos + length]

    def target_read(self, data):
        self.actions += number(((len(data) - 1) << 2) | 1) + data
        self.target += data

    def source_copy(self, at, length):
        self.actions += number(((length - 1) << 2) | 2) + signed(at - self.source_rel)
        self.target += self.source[at:at + length]
        self.source_rel = at + length

    def target_copy(self, at, length):
        self.actions += number(((length - 1) << 2) | 3) + signed(at - self.target_rel)
        for i in range(length):
            self.target.append(self.target[at + i])
        self.target_rel = at + length

    def patch(self, target_size=None, source_crc=None, target_crc=None, header=None, extra=b""):
        size = len(self.target) if target_size is None else target_size
        body = b"BPS1"
        body += header if header is not None else number(len(self.source)) + number(size) + number(len(self.metadata))
        body += self.metadata + bytes(self.actions) + extra
        body += struct.pack("<I", zlib.crc32(self.source) if source_crc is None else source_crc)
        body += struct.pack("<I", zlib.crc32(bytes(self.target)) if target_crc is None else target_crc)
        return body + struct.pack("<I", zlib.crc32(body))


def cases():
    rom = pattern(64)
    out = []

    recs = [(4, b"ABCD"), (60, b"\xff")]
    out.append(("ips_without_eof", rom, ips(recs, eof=False), ips_result(rom, recs)))
    recs = [(100, b"XY")]
    out.append(("ips_grows_with_zeros", rom, ips(recs), ips_result(rom, recs)))
    recs = [(10, "run", 5, 0xEE), (200, "run", 0, 0x11)]
    out.append(("ips_empty_run_extends", rom, ips(recs, trailer=b"junk after the end"), ips_result(rom, recs)))
    recs = [(0, b"Z"), (0x01000000 + 3, b"Q")]
    out.append(("ips32_wide_offsets", pattern(16), ips(recs, wide=True), ips_result(pattern(16), recs)))
    recs = [(2, b"hi")]
    out.append(("ips_empty_rom", b"", ips(recs), ips_result(b"", recs)))
    out.append(("ips32_target_too_large", rom, ips([(65 << 20, b"!")], wide=True), None))
    out.append(("ips_truncated_record", rom, ips([(4, b"ABCD")], eof=False)[:-2], None))
    out.append(("ips_missing_run_byte", rom, ips([], eof=False) + b"\0\0\4\0\0\0\5", None))
    out.append(("unknown_format", rom, b"NOTAPATCHFILE", None))

    src = pattern(256, 3)
    b = Bps(src, metadata=b"<meta/>")
    b.source_read(16)
    b.target_read(b"HELLO")
    b.source_copy(100, 20)
    b.source_copy(30, 8)
    b.target_copy(2, 6)
    b.source_read(4)
    out.append(("bps_all_actions", src, b.patch(), bytes(b.target)))

    b = Bps(src)
    b.target_read(b"A")
    b.target_copy(0, 12)
    out.append(("bps_target_copy_repeats", src, b.patch(), bytes(b.target)))

    other = pattern(256, 4)
    b = Bps(other)
    b.source_read(32)
    out.append(("bps_for_another_rom", src, b.patch(), None))

    b = Bps(src)
    b.source_read(8)
    ten = bytes(9) + b"\x81"
    out.append(("bps_ten_byte_number", src, b.patch(header=number(len(src)) + ten + number(0)), None))

    b = Bps(src)
    b.source_read(8)
    good = b.patch()
    out.append(("bps_patch_crc_wrong", src, good[:-1] + bytes([good[-1] ^ 1]), None))

    b = Bps(src)
    b.source_read(8)
    out.append(("bps_target_crc_wrong", src, b.patch(target_crc=zlib.crc32(b"other")), None))

    b = Bps(src)
    b.source_read(8)
    out.append(("bps_bytes_left_before_footer", src, b.patch(extra=b"\x80"), None))

    b = Bps(src)
    b.target_read(b"AB")
    b.actions += number(((4 - 1) << 2) | 3) + signed(5)  # copies from beyond what is written
    b.target += b"????"
    out.append(("bps_target_copy_ahead", src, b.patch(), None))

    b = Bps(src)
    b.actions += number(((4 - 1) << 2) | 2) + signed(-1)  # before the source
    b.target += b"????"
    out.append(("bps_source_copy_before_start", src, b.patch(), None))

    b = Bps(src)
    b.source_read(8)
    out.append(("bps_source_size_differs", src, b.patch(header=number(len(src) + 1) + number(8) + number(0)), None))
    return out


def main():
    out_dir = sys.argv[1]
    seed_dir = sys.argv[sys.argv.index("--seeds") + 1] if "--seeds" in sys.argv else None
    os.makedirs(out_dir, exist_ok=True)
    for name, rom, patch, expect in cases():
        with open(os.path.join(out_dir, name + ".rom"), "wb") as f:
            f.write(rom)
        with open(os.path.join(out_dir, name + ".patch"), "wb") as f:
            f.write(patch)
        if expect is not None:
            with open(os.path.join(out_dir, name + ".expect"), "wb") as f:
                f.write(expect)
        # Seeds stay small and quick: no case whose output runs to megabytes.
        if seed_dir and len(rom) < 65536 and len(patch) < 4096 and (expect is None or len(expect) < 65536):
            os.makedirs(seed_dir, exist_ok=True)
            with open(os.path.join(seed_dir, name), "wb") as f:
                f.write(struct.pack("<H", len(rom)) + rom + patch)
        print(name, "ok" if expect is not None else "refused")


if __name__ == "__main__":
    main()
