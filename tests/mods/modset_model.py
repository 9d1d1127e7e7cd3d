"""Independent model of the effective mod set, read straight from a mods root.

usage: modset_model.py <mods root>

Reads every packages/<id>/<version>/manifest.toml and state.toml with tomllib and
prints the set the runtime should produce: one line per enabled feature of the
selected version of each package (ids in byte order, features in manifest
order), "<id>@<recorded version>/<feature>" and " <option>=<value>" for the
feature's options sorted by id; "(none)" when nothing is on. The engine-owned
coverage package and cosmetic exemptions do not occur in the roots it is run on.
"""
import os
import sys
import tomllib


def byte_key(text):
    return text.encode("utf-8")


def main():
    root = sys.argv[1]
    installed = {}
    packages = os.path.join(root, "packages")
    for pid in os.listdir(packages):
        for version in os.listdir(os.path.join(packages, pid)):
            path = os.path.join(packages, pid, version, "manifest.toml")
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    installed.setdefault(pid, {})[version] = tomllib.load(f)

    state = {}
    state_path = os.path.join(root, "state.toml")
    if os.path.exists(state_path):
        with open(state_path, "rb") as f:
            state = tomllib.load(f)
    recorded = {p["id"]: p.get("version", "") for p in state.get("package", [])}
    chosen, stored = {}, {}
    for f in state.get("feature", []):
        key = (f["package_id"], f["id"])
        if "enabled" in f:
            chosen[key] = f["enabled"]
        stored.setdefault(key, {}).update(f.get("values", {}))

    lines = []
    for pid in sorted(set(installed) | set(recorded) | {k[0] for k in chosen}, key=byte_key):
        versions = installed.get(pid)
        if not versions:
            continue
        rec = recorded.get(pid, "")
        selected = rec if rec in versions else max(versions, key=byte_key)
        rec = rec or selected
        manifest = versions[selected]
        for feature in manifest.get("feature", []):
            key = (pid, feature["id"])
            if not chosen.get(key, feature.get("default_enabled", False)):
                continue
            values = {}
            for option in manifest.get("option", []):
                if option["feature"] != feature["id"]:
                    continue
                default = option.get("default", False)
                if isinstance(default, bool):
                    default = "true" if default else "false"
                values[option["id"]] = stored.get(key, {}).get(option["id"], str(default))
            line = "%s@%s/%s" % (pid, rec, feature["id"])
            for oid in sorted(values, key=byte_key):
                line += " %s=%s" % (oid, values[oid])
            lines.append(line + "\n")
    sys.stdout.write("".join(lines) or "(none)\n")


main()
