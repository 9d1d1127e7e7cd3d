#!/usr/bin/python3
"""Reads a tier-2 coverage journal and manifest the way a later code
generation would, and checks what they must hold.

usage: tier2_files_check.py JOURNAL MANIFEST EXPECT_JSON

EXPECT_JSON names the capture: {"capture_id", "rom_title", "identity": {...},
"executable"}; the build digest must be the SHA-256 of that executable file.
Every journal line must be one JSON object with the shared header and a row;
the manifest must load whole with checkpoint_complete true. Prints one line
per journal row, manifest row, RAM routine and cost PC (a word naming the
kind, then its numbers), or the first problem on standard error with exit
status 1.
"""
import hashlib
import json
import sys

HEADER_KEYS = ["schema", "capture_id", "rom_title", "sequence", "identity"]
IDENTITY_KEYS = ["rom_sha256", "module_id", "program_digest", "build_digest", "generation_digest", "mapper"]
ROW_KEYS = ["site_pc24", "target_pc24", "entry_mx", "emulation", "site_kind", "fallback_reason", "observed_hits",
            "completed_hits", "yielded_hits", "pending_hits", "bail_hits", "sequence", "first_frame", "last_frame"]
COST_KEYS = ["record_kind", "site_pc24", "processor", "target_pc24", "entry_mx", "emulation",
             "interpreted_instructions", "guest_cycles"]
ROUTINE_KEYS = ["entry_pc24", "likely_len", "terminated", "hash", "hits", "first_frame", "first_caller", "entry_mx",
                "emulation", "nondeterministic", "bytes"]


class Problem(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Problem(what)


def check_header(obj, kind, expect, where):
    keys = list(obj.keys())
    need(keys[:5] == HEADER_KEYS, "%s: header keys %r" % (where, keys[:5]))
    need(obj["schema"] == "corvane tier2 %s v2" % kind, "%s: schema %r" % (where, obj["schema"]))
    need(obj["capture_id"] == expect["capture_id"], "%s: capture id %r" % (where, obj["capture_id"]))
    need(obj["rom_title"] == expect["rom_title"], "%s: title %r" % (where, obj["rom_title"]))
    need(isinstance(obj["sequence"], int) and obj["sequence"] > 0, "%s: sequence %r" % (where, obj["sequence"]))
    ident = obj["identity"]
    need(list(ident.keys()) == IDENTITY_KEYS, "%s: identity keys %r" % (where, list(ident.keys())))
    for k, v in expect["identity"].items():
        need(ident[k] == v, "%s: identity %s = %r, expected %r" % (where, k, ident[k], v))
    need(ident["build_digest"] == expect["build_digest"],
         "%s: build digest %r is not the executable's SHA-256" % (where, ident["build_digest"]))


def pc(text):
    need(isinstance(text, str) and text.startswith("0x") and len(text) == 8, "bad pc text %r" % (text,))
    return int(text, 16)


def main():
    journal_path, manifest_path, expect = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    with open(expect["executable"], "rb") as f:
        expect["build_digest"] = hashlib.sha256(f.read()).hexdigest()
    rows = []
    last_sequence = 0
    with open(journal_path, "rb") as f:
        data = f.read()
    need(data.endswith(b"\n"), "journal does not end with a line feed")
    for n, raw in enumerate(data.decode("utf-8").split("\n")[:-1], 1):
        try:
            obj = json.loads(raw)
        except ValueError as e:
            raise Problem("journal line %d does not parse: %s" % (n, e))
        check_header(obj, "discovery", expect, "journal line %d" % n)
        need(list(obj.keys()) == HEADER_KEYS + ["row"], "journal line %d: members %r" % (n, list(obj.keys())))
        row = obj["row"]
        need(list(row.keys()) == ROW_KEYS, "journal line %d: row keys %r" % (n, list(row.keys())))
        need(obj["sequence"] >= last_sequence, "journal line %d: sequence went back" % n)
        last_sequence = obj["sequence"]
        rows.append(row)
    need(rows, "the journal holds no rows")

    with open(manifest_path, "rb") as f:
        manifest = json.load(f)
    check_header(manifest, "coverage", expect, "manifest")
    need(manifest.get("checkpoint_complete") is True, "manifest checkpoint_complete is not true")
    need(list(manifest.keys())[-1] == "checkpoint_complete", "checkpoint_complete is not the last member")
    need(manifest["distinct_sites"] == len(manifest["discoveries"]), "distinct_sites does not count the discoveries")
    for d in manifest["discoveries"]:
        need(list(d.keys()) == ROW_KEYS, "manifest discovery keys %r" % (list(d.keys()),))
    routines = manifest["ram_routines"]
    for r in routines:
        need(list(r.keys()) == ROUTINE_KEYS, "routine keys %r" % (list(r.keys()),))
        need(len(r["bytes"]) == 2 * r["likely_len"], "routine bytes do not match likely_len")
        need(r["terminated"] == (r["likely_len"] != 512), "routine terminated flag")
    costs = manifest["costs"]
    for c in costs:
        need(list(c.keys()) == COST_KEYS, "cost keys %r" % (list(c.keys()),))
        need(c["record_kind"] == "instruction" and c["processor"] in ("snes_cpu", "sa1"), "cost record %r" % (c,))
        need(c["interpreted_instructions"] > 0 and c["guest_cycles"] >= c["interpreted_instructions"],
             "cost counts %r" % (c,))

    for r in rows:
        print("journal_row %s %d %d" % (r["site_kind"], pc(r["site_pc24"]), pc(r["target_pc24"])))
    for d in manifest["discoveries"]:
        print("manifest_row %s %d %d %d" % (d["site_kind"], pc(d["site_pc24"]), pc(d["target_pc24"]),
                                            d["observed_hits"]))
    for r in routines:
        print("routine %d %s %d %d" % (pc(r["entry_pc24"]), r["bytes"][:6], r["likely_len"], r["hits"]))
    for p in sorted({pc(c["target_pc24"]) for c in costs}):
        print("cost_pc %d" % p)
    print("instructions %d" % sum(c["interpreted_instructions"] for c in costs))
    print("journal_write_failures %d" % manifest["journal_write_failures"])

if __name__ == "__main__":
    try:
        main()
    except (Problem, OSError, ValueError, KeyError, TypeError) as e:
        sys.stderr.write("%s\n" % e)
        sys.exit(1)
