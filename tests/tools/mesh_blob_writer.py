#!/usr/bin/python3
"""Writes mesh blobs ("N64MESHB", version 1) for the loader tests and the fuzz seeds.

A writer of its own, made from the format description with Python's struct
module: it shares nothing with the program's builder, so a blob the loader
reads as expected (and that equals the builder's output byte for byte) shows
both sides read the format the same way.

Layout: an 84-byte header, then the sections back to back in the order
textures (12-byte records), materials (16), triangles (88), display lists
(40), limbs (32), poses (48), texels (4 per word), rotations (4 per float).
Any header field can be overridden after the layout to make a broken blob.

usage:
  mesh_blob_writer.py OUTDIR [--max-size BYTES]   write every case as OUTDIR/NAME.bin
  mesh_blob_writer.py --list                      print the case names
"""
import argparse
import math
import os
import struct
import sys

HEADER_SIZE = 84
RECORD_SIZES = {"textures": 12, "materials": 16, "triangles": 88,
                "display_lists": 40, "limbs": 32, "poses": 48}
SECTION_ORDER = ["textures", "materials", "triangles", "display_lists", "limbs", "poses"]
MAT_TEXTURE = 0x0001


class Bits:
    """A float written by its raw 32-bit pattern."""

    def __init__(self, value):
        self.value = value


def f32(v):
    if isinstance(v, Bits):
        return struct.pack("<I", v.value)
    return struct.pack("<f", v)


def name32(text):
    raw = text.encode("ascii") if isinstance(text, str) else bytes(text)
    if len(raw) > 32:
        raise ValueError("name longer than its field")
    return raw + b"\0" * (32 - len(raw))


def vertex(x, y, z, s=0.0, t=0.0, normal=(0, 0, 127), colour=(255, 255, 255, 255)):
    return (x, y, z, s, t, normal, colour)


class Model:
    def __init__(self):
        self.textures = []       # (width, height, wrap_s, wrap_t, mask_s, mask_t, texel_index)
        self.materials = []      # (flags, texture, colour1, colour2)
        self.triangles = []      # (material, (v0, v1, v2))
        self.display_lists = []  # (name, first, count)
        self.limbs = []          # (parent, display_list, translation, rotation)
        self.poses = []          # (name, vector, rotation_index)
        self.texels = b""        # raw texel section bytes
        self.rotations = []      # floats
        self.scale = 1.0


def pack_record(kind, rec):
    if kind == "textures":
        w, h, ws, wt, ms, mt, index = rec
        return struct.pack("<HHBBBBI", w, h, ws, wt, ms, mt, index)
    if kind == "materials":
        flags, texture, c1, c2 = rec
        return struct.pack("<Ii4B4B", flags, texture, *c1, *c2)
    if kind == "triangles":
        material, verts = rec
        out = struct.pack("<I", material)
        for (x, y, z, s, t, normal, colour) in verts:
            out += f32(x) + f32(y) + f32(z) + f32(s) + f32(t)
            out += struct.pack("<3bB4B", *normal, 0, *colour)
        return out
    if kind == "display_lists":
        name, first, count = rec
        return name32(name) + struct.pack("<II", first, count)
    if kind == "limbs":
        parent, dl, tr, rot = rec
        return struct.pack("<ii", parent, dl) + b"".join(f32(v) for v in tr) + b"".join(f32(v) for v in rot)
    if kind == "poses":
        name, vec, index = rec
        return name32(name) + b"".join(f32(v) for v in vec) + struct.pack("<I", index)
    raise KeyError(kind)


def blob(model, extra=b"", **override):
    """The model's blob; header fields named in `override` replace the laid-out values."""
    sections = {}
    for kind in SECTION_ORDER:
        data = b"".join(pack_record(kind, r) for r in getattr(model, kind))
        assert len(data) == RECORD_SIZES[kind] * len(getattr(model, kind))
        sections[kind] = data
    rotations = b"".join(f32(v) for v in model.rotations)
    fields = {"magic": b"N64MESHB", "version": 1, "model_scale": model.scale}
    at = HEADER_SIZE
    body = b""
    for kind in SECTION_ORDER:
        fields[kind[:-1] + "_count" if kind != "display_lists" else "display_list_count"] = len(getattr(model, kind))
        fields[kind + "_offset"] = at
        body += sections[kind]
        at += len(sections[kind])
    fields["texels_offset"] = at
    fields["texels_size"] = len(model.texels)
    body += model.texels
    at += len(model.texels)
    fields["rotations_offset"] = at
    fields["rotations_size"] = len(rotations)
    body += rotations
    at += len(rotations)
    fields["total_size"] = at + len(extra)
    for key, value in override.items():
        if key not in fields:
            raise KeyError(key)
        fields[key] = value
    header = fields["magic"] + struct.pack("<I", fields["version"])
    for key in ("texture_count", "material_count", "triangle_count", "display_list_count", "limb_count",
                "pose_count"):
        header += struct.pack("<I", fields[key])
    header += f32(fields["model_scale"])
    for kind in SECTION_ORDER:
        header += struct.pack("<I", fields[kind + "_offset"])
    header += struct.pack("<IIIII", fields["texels_offset"], fields["texels_size"], fields["rotations_offset"],
                          fields["rotations_size"], fields["total_size"])
    assert len(header) == HEADER_SIZE
    return header + body + extra


def texels(words):
    return b"".join(struct.pack("<I", w) for w in words)


# ---- models -------------------------------------------------------------------

WHITE = (255, 255, 255, 255)


def minimal():
    """One material, one display list "body" with one triangle, one root limb
    (the builder test makes the same model)."""
    m = Model()
    m.materials.append((0, -1, WHITE, WHITE))
    m.triangles.append((0, (vertex(0.0, 0.0, 0.0, 0.0, 0.0, (0, 0, 127), (255, 0, 0, 255)),
                            vertex(1.0, 0.0, 0.0, 1.0, 0.0, (0, 0, 127), (0, 255, 0, 255)),
                            vertex(0.0, 1.0, 0.0, 0.0, 1.0, (0, 0, 127), (0, 0, 255, 255)))))
    m.display_lists.append(("body", 0, 1))
    m.limbs.append((-1, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)))
    return m


def with_texture(w, h, index=0, words=None, wrap=(0, 0), mask=(0, 0)):
    m = minimal()
    n = w * h if words is None else words
    m.texels = b"\x00\x00\x00\xff" * n
    m.textures.append((w, h, wrap[0], wrap[1], mask[0], mask[1], index))
    m.materials[0] = (MAT_TEXTURE, 0, WHITE, WHITE)
    return m


def with_vertex_x(x):
    m = minimal()
    mat, verts = m.triangles[0]
    v = list(verts[1])
    v[0] = x
    m.triangles[0] = (mat, (verts[0], tuple(v), verts[2]))
    return m


def with_vertex_t(t):
    m = minimal()
    mat, verts = m.triangles[0]
    v = list(verts[2])
    v[4] = t
    m.triangles[0] = (mat, (verts[0], verts[1], tuple(v)))
    return m


def two_limbs(parents):
    m = minimal()
    m.limbs = [(parents[0], 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
               (parents[1], 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))]
    return m


def with_limb(parent=-1, dl=0, tr=(0.0, 0.0, 0.0), rot=(0.0, 0.0, 0.0)):
    m = minimal()
    m.limbs = [(parent, dl, tr, rot)]
    return m


def posed(rotation_floats, index, vector=(0.0, 0.0, 0.0), limbs=2):
    m = minimal()
    m.limbs = [(-1, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))]
    for _ in range(limbs - 1):
        m.limbs.append((0, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)))
    m.rotations = list(rotation_floats)
    m.poses.append(("wave", vector, index))
    return m


def cases():
    """name -> blob bytes."""
    c = {}
    good = blob(minimal())
    c["minimal"] = good

    # One blob per loader message, in check order.
    c["short"] = good[:83]
    c["bad_magic"] = b"N64MESHX" + good[8:]
    c["bad_version"] = blob(minimal(), version=2)
    c["count_range"] = blob(minimal(), pose_count=0x100001)
    c["count_limit"] = blob(minimal(), texture_count=0x100000)  # at the limit: a section error instead
    c["trailing_byte"] = good + b"\0"
    c["total_small"] = blob(minimal(), total_size=len(good) - 4)
    c["scale_zero"] = blob(minimal(), model_scale=0.0)
    c["scale_negative"] = blob(minimal(), model_scale=-1.0)
    c["scale_nan"] = blob(minimal(), model_scale=float("nan"))
    c["scale_inf"] = blob(minimal(), model_scale=float("inf"))
    c["section_86"] = blob(minimal(), materials_offset=86)
    c["section_past_end"] = blob(minimal(), triangles_offset=len(good) - 84)
    c["section_texels_odd"] = blob(minimal(), texels_size=2)
    c["section_texels_past"] = blob(minimal(), texels_offset=len(good), texels_size=4)
    c["section_rotations_past"] = blob(minimal(), rotations_offset=len(good) - 4, rotations_size=8)
    c["section_wrap"] = blob(minimal(), limbs_offset=0xFFFFFFFC)
    c["empty_84"] = blob(Model(), textures_offset=0, materials_offset=0, triangles_offset=0,
                         display_lists_offset=0, limbs_offset=0, poses_offset=0, texels_offset=0,
                         rotations_offset=0)
    c["empty_no_limbs"] = blob(Model())
    no_limbs = minimal()
    no_limbs.limbs = []
    c["no_limbs"] = blob(no_limbs)
    c["texture_1024"] = blob(with_texture(1024, 1024))
    c["texture_1025"] = blob(with_texture(1025, 1))
    c["texture_height_0"] = blob(with_texture(4, 0, words=4))
    c["texture_at_end"] = blob(with_texture(2, 2, index=3, words=7))
    c["texture_past_end"] = blob(with_texture(2, 2, index=4, words=7))
    c["texture_index_wrap"] = blob(with_texture(1, 1, index=0xFFFFFFFF, words=4))
    c["texture_wrap_3"] = blob(with_texture(2, 2, wrap=(0, 3)))
    c["texture_mask_11"] = blob(with_texture(2, 2, mask=(11, 0)))
    c["texture_mask_10"] = blob(with_texture(2, 2, wrap=(2, 1), mask=(10, 10)))
    m = minimal()
    m.materials[0] = (0, 5, WHITE, WHITE)
    c["material_texture_5"] = blob(m)
    m = minimal()
    m.materials[0] = (MAT_TEXTURE, -1, WHITE, WHITE)
    c["material_texture_none"] = blob(m)
    m = minimal()
    m.materials[0] = (0, -2, WHITE, WHITE)
    c["material_texture_minus_2"] = blob(m)
    m = minimal()
    m.triangles[0] = (1, m.triangles[0][1])
    c["triangle_material"] = blob(m)
    c["vertex_million"] = blob(with_vertex_x(1000000.0))
    c["vertex_minus_million"] = blob(with_vertex_x(-1000000.0))
    c["vertex_next_float"] = blob(with_vertex_x(Bits(0x49742401)))
    c["vertex_inf"] = blob(with_vertex_x(float("inf")))
    c["vertex_nan"] = blob(with_vertex_x(float("nan")))
    c["vertex_t_nan"] = blob(with_vertex_t(Bits(0x7FC00001)))
    c["vertex_t_big"] = blob(with_vertex_t(-2000000.0))
    m = minimal()
    m.display_lists[0] = ("body", 0, 2)
    c["display_list_range"] = blob(m)
    m = minimal()
    m.display_lists[0] = ("body", 0xFFFFFFFF, 2)
    c["display_list_wrap"] = blob(m)
    m = minimal()
    m.display_lists[0] = ("body", 1, 0)
    c["display_list_empty_at_end"] = blob(m)
    c["limb_self_parent"] = blob(with_limb(parent=0))
    c["limb_parent_minus_2"] = blob(with_limb(parent=-2))
    c["limb_parent_past"] = blob(with_limb(parent=1))
    c["limb_display_list_past"] = blob(with_limb(dl=1))
    c["limb_display_list_minus_2"] = blob(with_limb(dl=-2))
    c["limb_translation_nan"] = blob(with_limb(tr=(0.0, float("nan"), 0.0)))
    c["limb_rotation_inf"] = blob(with_limb(rot=(0.0, 0.0, float("-inf"))))
    c["limb_cycle"] = blob(two_limbs((1, 0)))
    c["limb_children_first"] = blob(two_limbs((1, -1)))
    m = minimal()
    m.limbs = [(2, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)), (-1, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
               (3, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)), (2, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))]
    c["limb_cycle_below"] = blob(m)  # limbs 2 and 3 form a cycle, limb 0 hangs below it
    c["pose_at_end"] = blob(posed([1.0] * 9, 3))
    c["pose_past_end"] = blob(posed([1.0] * 9, 6))
    c["pose_index_wrap"] = blob(posed([1.0] * 9, 0xFFFFFFFF))  # a multiple of 3 that wraps in 32 bits
    c["pose_misaligned"] = blob(posed([1.0] * 9, 1))
    c["pose_vector_nan"] = blob(posed([1.0] * 6, 0, vector=(0.0, float("nan"), 0.0)))
    c["pose_short_section"] = blob(posed([1.0] * 6, 0), rotations_size=20)  # 5 floats: one triple short
    c["pose_rotation_nan"] = blob(posed([0.0, 0.0, 0.0, 0.0, float("nan"), 0.0], 0))
    # A non-finite triple outside every pose's range does not matter.
    c["pose_rotation_outside"] = blob(posed([float("inf"), 0.0, 0.0] + [0.0] * 6, 3))

    # 1,000 limbs sharing one list of 20,000 triangles: 20 million placed
    # triangles, past what the loader places for its bounds (16 Mi).
    m = minimal()
    tri = m.triangles[0]
    m.triangles = [tri] * 20000
    m.display_lists[0] = ("body", 0, 20000)
    m.limbs = [(-1, 0, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))] * 1000
    c["placed_over_limit"] = blob(m)

    # Rows of the edge cases beyond the messages.
    m = minimal()
    m.limbs = [(-1, -1, (1.0, 2.0, 3.0), (0.0, 0.0, 0.0)), (0, -1, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))]
    c["no_display_lists_drawn"] = blob(m)
    m = minimal()
    m.display_lists[0] = ("a" * 31, 0, 1)
    m.display_lists.append(("second", 0, 1))
    m.rotations = [0.0, 0.0, 0.0]
    m.poses.append(("b" * 31, (1.0, 2.0, 3.0), 0))
    c["long_names"] = blob(m)
    m = minimal()
    m.display_lists[0] = (b"x" * 32, 0, 1)  # no terminator in the blob: byte 31 is forced to NUL
    c["unterminated_name"] = blob(m)
    c["root_rotated"] = blob(with_limb(tr=(1.0, 2.0, 3.0), rot=(0.0, 0.0, 90.0)))
    m = minimal()
    m.textures.append((2, 1, 0, 0, 0, 0, 0))
    m.textures.append((1, 1, 1, 2, 0, 0, 1))  # shares the first texture's second texel
    m.texels = texels([0xFF102030, 0xFF405060])
    m.rotations = [0.0, 0.0, 45.0, 10.0, 20.0, 30.0, 1.5]
    m.poses.append(("turn", (0.5, 0.25, 0.125), 0))
    m.scale = 2.5
    c["shared_texels"] = blob(m)
    # The texel section laid over the triangle section: overlapping sections are allowed.
    c["overlapping_sections"] = blob(minimal(), texels_offset=84 + 16, texels_size=88)
    m = minimal()
    m.limbs = [(p, 0, (float(i), 0.0, 0.0), (0.0, 0.0, 0.0)) for i, p in enumerate([3, -1, 0, 5, 1, 1, 4, 2, -1, 8])]
    c["limb_tree"] = blob(m)
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir", nargs="?")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--max-size", type=int, default=0)
    args = ap.parse_args()
    all_cases = cases()
    if args.list:
        for name in all_cases:
            print(name)
        return 0
    if not args.outdir:
        ap.error("OUTDIR is required")
    os.makedirs(args.outdir, exist_ok=True)
    for name, data in all_cases.items():
        if args.max_size and len(data) > args.max_size:
            continue
        with open(os.path.join(args.outdir, name + ".bin"), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
