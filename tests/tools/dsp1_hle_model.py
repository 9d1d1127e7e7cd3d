#!/usr/bin/python3
"""An independent model of the DSP-1 firmware-free command set, written from the
description of its fixed-point arithmetic, to judge the C++ routines.

Reads one command per line from standard input: the command byte and its
parameter words, hexadecimal, separated by spaces ("02 0ee0 ..."). The
projection state persists from line to line, as on the chip. Prints one line
per command: "ok" and the result words in hexadecimal, or "fail".
A line "sin a" or "cos a" prints the routine's value for one angle.
"""
import math
import sys

PI_OVER_32768 = 9.587379924285257e-05


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def fmul(x, y):
    # Python's >> on negative integers is an arithmetic shift.
    return s16((x * y) >> 15)


def q15(value):
    scaled = value * 32768.0
    if scaled >= 32767:
        return 32767
    if scaled <= -32768:
        return -32768
    return int(scaled)  # int() truncates toward zero


def table_pair(step):
    s_val = q15(math.sin(step * PI_OVER_32768))
    c_val = q15(math.sin(s16(step + 0x4000) * PI_OVER_32768))
    return s_val, c_val


def sin16(a):
    a = s16(a)
    if a == -32768:
        return 0
    if a < 0:
        return s16(-sin16(-a))
    s_val, c_val = table_pair(a & 0x7F00)
    frac = ((a & 0xFF) * 102944) >> 15
    return min(s_val + ((c_val * frac) >> 15), 32767)


def cos16(a):
    a = s16(a)
    if a == -32768:
        return -32768
    if a < 0:
        a = -a
    s_val, c_val = table_pair(a & 0xFF00)
    frac = ((a & 0xFF) * 102944) >> 15
    r = c_val - ((s_val * frac) >> 15)
    return s16(0x8001) if r < -32768 else r


def clip(c, e):
    if e > 0:
        if c > 0:
            return 0x7FFF
        if c < 0:
            return s16(0x8001)
        return 0
    if e < 0:
        return (c >> -e) if -e < 16 else 0
    return c


def top_bit(f, limit):
    f &= (1 << (limit + 1)) - 1
    return f.bit_length() - 1  # -1 when no bit is set


def norm(v, e):
    v = s16(v)
    f = (v ^ (v >> 15)) & 0xFFFF
    hb = top_bit(f, 14)
    n = 15 if hb < 0 else 14 - hb
    return s16(v << n), s16(e - n)


def normd(v):
    v = s32(v)
    f = (v ^ (v >> 31)) & 0xFFFFFFFF
    hb = top_bit(f, 29)
    n = 30 if hb < 0 else 29 - hb
    c = (((v & 0xFFFFFFFF) << n) & 0xFFFFFFFF) >> 15
    c &= 0xFFFF
    if n == 4:
        c &= 0xFFF0
    return s16(c), n


def inv(c, e):
    c = s16(c)
    e = s16(e)
    if c == 0:
        return 0x7FFF, 0x002F
    m = 0x7FFF if c == -32768 else abs(c)
    while m < 0x4000:
        m <<= 1
        e -= 1
    if m == 0x4000:
        if c > 0:
            coef = 0x7FFF
        else:
            coef = s16(0xC000)
            e -= 1
    else:
        mp = m & ~0x7F
        g = min((mp // 2 + 0x20000000) // mp, 0x7FFF)
        i1 = s16(2 * (g + ((-g * ((m * g) >> 15)) >> 15)))
        i2 = s16(2 * (i1 + ((-i1 * ((m * i1) >> 15)) >> 15)))
        coef = s16(-i2) if c < 0 else i2
    return coef, s16(1 - e)


def dnode(i):
    return s16(math.isqrt((i * 0x3FFF0005) >> 6))


class Model:
    def __init__(self):
        self.valid = False
        self.st = {}

    def run(self, cmd, p):
        shapes = {0x00: (2, 1), 0x20: (2, 1), 0x02: (7, 4), 0x04: (2, 2), 0x06: (3, 3), 0x08: (3, 2),
                  0x0A: (1, 4), 0x0C: (3, 2), 0x10: (2, 2), 0x18: (4, 1), 0x28: (3, 1), 0x80: (0, 0)}
        if cmd not in shapes or len(p) != shapes[cmd][0]:
            return None
        p = [s16(x) for x in p]
        if cmd in (0x00, 0x20):
            r = fmul(p[0], p[1])
            return [r | 1 if cmd == 0x20 else r]
        if cmd == 0x04:
            return [fmul(p[1], sin16(p[0])), fmul(p[1], cos16(p[0]))]
        if cmd == 0x0C:
            s, c = sin16(p[0]), cos16(p[0])
            return [s16(fmul(s, p[2]) + fmul(c, p[1])), s16(fmul(c, p[2]) - fmul(s, p[1]))]
        if cmd == 0x08:
            total = (2 * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2])) & 0xFFFFFFFF
            return [s16(total), s16(total >> 16)]
        if cmd == 0x18:
            total = s32(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] - p[3] * p[3])
            return [s16(total >> 15)]
        if cmd == 0x10:
            return list(inv(p[0], p[1]))
        if cmd == 0x28:
            return self.distance(p)
        if cmd == 0x02:
            return self.parameters(p)
        if cmd == 0x06:
            return self.project(p)
        if cmd == 0x0A:
            return self.raster(p)
        return []

    def distance(self, p):
        total = s32(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])
        if total == 0:
            return [0]
        c, e = normd(total)
        u = c >> (e & 1)
        if u < 8192:
            return None
        i = u >> 9
        w = dnode(i)
        d = s16(dnode(i + 1) - w)
        value = w + ((d * (u & 0x1FF)) >> 9) - (d if u & 0x200 else 0)
        return [s16(value >> (e >> 1))]

    def parameters(self, p):
        fx, fy, fz, lfe, les, aas, azs = p
        if azs < -0x3800 or azs > 0x3800:
            return None
        t = {}
        self.valid = False
        t["sa"], t["ca"], t["sz"], t["cz"] = sin16(aas), cos16(aas), sin16(azs), cos16(azs)
        t["nx"] = fmul(t["sz"], s16(-t["sa"]))
        t["ny"] = fmul(t["sz"], t["ca"])
        t["nz"] = fmul(t["cz"], 0x7FFF)
        cx = s16(fx + fmul(lfe, t["nx"]))
        cy = s16(fy + fmul(lfe, t["ny"]))
        czv = s16(fz + fmul(lfe, t["nz"]))
        t["gx"] = s16(cx - fmul(les, t["nx"]))
        t["gy"] = s16(cy - fmul(les, t["ny"]))
        t["gz"] = s16(czv - fmul(les, t["nz"]))
        t["gles"] = les
        t["cles"], t["eles"] = norm(les, 0)
        t["vpc"], t["vpe"] = norm(czv, 0)
        s, se = inv(t["cz"], 0)
        c, e = norm(fmul(t["vpc"], s), t["vpe"])
        c = clip(c, e + se)
        t["voff"] = fmul(t["cz"], les)
        is_, ep = inv(t["sz"], 0)
        c2, ep = norm(fmul(t["cz"], les), ep)
        c3, ep = norm(fmul(c2, is_), ep)
        n = fmul(t["sz"], c)
        out = [0, clip(s16(-c3), ep), s16(cx + fmul(t["sa"], n)), s16(cy - fmul(n, t["ca"]))]
        t["secc"], t["sece"] = inv(t["cz"], 0)
        self.st = t
        self.valid = True
        return out

    def project(self, p):
        if not self.valid:
            return None
        t = self.st
        parts = [normd(p[0] - t["gx"]), normd(p[1] - t["gy"]), normd(p[2] - t["gz"])]
        ref = min(e - 1 for _, e in parts)
        scaled = []
        for c, e in parts:
            h = c >> 1
            s = (e - 1) - ref
            if s <= 0:
                scaled.append(s16((h * 0x7FFF) >> 15))
            elif s <= 15:
                scaled.append(h >> s)
            else:
                scaled.append(0)
        px, py, pz = scaled
        tt = s16(-s16(fmul(t["nx"], px) + fmul(t["ny"], py) + fmul(t["nz"], pz)))
        if 16 - ref >= 0:
            a = s32(tt << (16 - ref))
        else:
            a = tt >> (ref - 16)
        a = 0 if a == -1 else a >> 1
        c10, e2 = normd(a + (t["gles"] & 0xFFFF))
        c4, e4 = inv(c10, 0)
        k = fmul(c4, t["cles"])
        x = e2 - ref + 1
        cf = s16((t["ca"] * 0xFFFE) >> 16)
        sf = s16((t["sa"] * 0xFFFE) >> 16)
        c, e = norm(fmul(s16(fmul(px, cf) + fmul(py, sf)), k), 0)
        r0 = clip(c, t["eles"] + x + e)
        zs = s16((s16(-t["sz"]) * 0xFFFE) >> 16)
        total = s16(fmul(py, fmul(t["ca"], t["cz"])) + fmul(pz, zs) + fmul(px, fmul(t["cz"], s16(-t["sa"]))))
        c, e = norm(fmul(k, total), 0)
        r1 = clip(c, t["eles"] + x + e)
        c, e = norm(k, e4)
        r2 = clip(c, e2 + e + t["eles"] - 22)
        return [r0, r1, r2]

    def raster(self, p):
        if not self.valid:
            return None
        t = self.st
        c, e = inv(s16(fmul(p[0], t["sz"]) + t["voff"]), 7)
        e = s16(e + t["vpe"])
        e1 = s16(e + t["sece"])
        c1 = fmul(c, t["vpc"])
        cn, en = norm(c1, e)
        tv = clip(cn, en)
        cn, en = norm(fmul(t["secc"], c1), e1)
        v = clip(cn, en)
        return [fmul(t["ca"], tv), fmul(v, s16(-t["sa"])), fmul(tv, t["sa"]), fmul(v, t["ca"])]


def main():
    model = Model()
    out = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] in ("sin", "cos"):
            a = int(words[1], 16)
            out.append("%04x" % ((sin16(a) if words[0] == "sin" else cos16(a)) & 0xFFFF))
            continue
        cmd = int(words[0], 16)
        result = model.run(cmd, [int(w, 16) for w in words[1:]])
        if result is None:
            out.append("fail")
        else:
            out.append(" ".join(["ok"] + ["%04x" % (r & 0xFFFF) for r in result]))
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
