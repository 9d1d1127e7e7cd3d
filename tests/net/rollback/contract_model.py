#!/usr/bin/env python3
"""Independent model of the analog input contract (default parameters, no hooks).

Reads lines "tick_p buttons_p px py inv_p tick_a buttons_a ax ay" from the file
named first and writes, per line, "decide_lenient decide_strict classify
significant_lenient significant_strict" to the file named second.
"""
import sys

RELEASE_DZ, SIG_DZ, JITTER, DRIFT, FLOOR, DIR_T, _CARRIED, SIGN_T, GROSS, DASH, DIGITAL = (
    12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85)


def mag(v):
    return abs(v)


def sgn(v):
    return (v > 0) - (v < 0)


def centred(x, y, z):
    return mag(x) <= z and mag(y) <= z


def at_digital(v):
    return DIGITAL != 0 and v in (DIGITAL, -DIGITAL)


def looks_analog(x, y):
    if centred(x, y, FLOOR):
        return False
    if DIGITAL != 0 and (at_digital(x) or at_digital(y)):
        return False
    return True


def opposite(a, b):
    return (a >= DIR_T and b <= -DIR_T) or (a <= -DIR_T and b >= DIR_T)


def same_intent(x1, y1, x2, y2):
    return looks_analog(x1, y1) and looks_analog(x2, y2) and not opposite(x1, x2) and not opposite(y1, y2)


def dash_disagree(x1, x2):
    if DASH <= 0:
        return False
    r1, r2 = mag(x1) >= DASH, mag(x2) >= DASH
    if r1 != r2:
        return True
    if r1 and r2 and x2 != 0 and sgn(x1) != sgn(x2):
        return True
    return False


def release(p, a):
    if centred(p["x"], p["y"], RELEASE_DZ):
        return False
    if centred(a["x"], a["y"], RELEASE_DZ):
        return True
    return RELEASE_DZ + max(mag(a["x"]), mag(a["y"])) < max(mag(p["x"]), mag(p["y"]))


def significant(p, a, flag):
    if p["b"] != a["b"]:
        return True
    px, py, ax, ay = p["x"], p["y"], a["x"], a["y"]
    if flag and DIGITAL != 0:
        if at_digital(py) and not at_digital(ay) and mag(px) <= 14 and mag(ay) <= 25 and mag(ax) < 15:
            return False
        if at_digital(px) and not at_digital(ax) and mag(py) <= 14 and mag(ax) <= 25 and mag(ay) < 15:
            return False
    t = SIG_DZ if flag else RELEASE_DZ
    if centred(px, py, t):
        return mag(ax) > t or mag(ay) > t or mag(ax) >= 26 or mag(ay) >= 26
    if mag(px) > SIGN_T and mag(ax) > SIGN_T and sgn(px) != sgn(ax):
        return True
    dx, dy = abs(px - ax), abs(py - ay)
    if dx > GROSS or dy > GROSS:
        return True
    if t == 0:
        return px != ax or py != ay
    return dx > t or dy > t


def classify(p, a):
    if p["b"] != a["b"]:
        return 0
    px, py, ax, ay = p["x"], p["y"], a["x"], a["y"]
    if (not centred(px, py, RELEASE_DZ) and centred(ax, ay, RELEASE_DZ)) or \
            RELEASE_DZ + max(mag(ax), mag(ay)) < max(mag(px), mag(py)):
        return 1
    if centred(px, py, SIG_DZ) and (mag(ax) > SIG_DZ or mag(ay) > SIG_DZ):
        return 2
    if centred(px, py, FLOOR) or centred(ax, ay, FLOOR):
        return 5
    if DIGITAL != 0 and any(at_digital(v) for v in (px, py, ax, ay)):
        return 5
    if opposite(px, ax) or opposite(py, ay):
        return 5
    dx, dy = abs(px - ax), abs(py - ay)
    if JITTER != 0 and dx <= JITTER and dy <= JITTER:
        return 3
    if JITTER < DRIFT and dx <= DRIFT and dy <= DRIFT:
        return 4
    return 5


def decide(p, a, flag):
    # No hooks: hook results never settle anything.
    if p["t"] == a["t"] and p["b"] == a["b"] and p["x"] == a["x"] and p["y"] == a["y"]:
        return 2
    if not flag:
        if release(p, a):
            return 0
        return 0 if significant(p, a, 0) else 9
    if p["b"] != a["b"] or release(p, a):
        return 0
    if centred(p["x"], p["y"], FLOOR) or at_digital(p["x"]) or at_digital(p["y"]):
        return 0
    if centred(a["x"], a["y"], FLOOR) or at_digital(a["x"]) or at_digital(a["y"]):
        return 0
    if not same_intent(p["x"], p["y"], a["x"], a["y"]) or dash_disagree(p["x"], a["x"]):
        return 0
    dx, dy = abs(a["x"] - p["x"]), abs(a["y"] - p["y"])
    if not p["inv"]:
        if JITTER != 0 and dx <= JITTER and dy <= JITTER:
            return 5
        if JITTER < DRIFT and dx <= DRIFT and dy <= DRIFT:
            return 6
    return 0


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            v = [int(w) for w in line.split()]
            if len(v) != 9:
                continue
            p = {"t": v[0], "b": v[1], "x": v[2], "y": v[3], "inv": v[4]}
            a = {"t": v[5], "b": v[6], "x": v[7], "y": v[8], "inv": 0}
            out.append("%d %d %d %d %d" % (decide(p, a, 0), decide(p, a, 1), classify(p, a),
                                            int(significant(p, a, 0)), int(significant(p, a, 1))))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
