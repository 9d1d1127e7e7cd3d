#!/usr/bin/env python3
"""Reads INI files the launcher's key writer produced with Python's
configparser and checks that the key it wrote is there with its value.

usage: ini_configparser_check.py <manifest.json>

The manifest is a JSON list of {"file", "section", "key", "value",
"duplicates"}. Every file must parse with strict=False. Unless "duplicates" is
set (the fixture itself holds the section or key twice, which the writer
deliberately leaves as it is), the file must also parse with strict=True (no
duplicate sections or keys) and configparser must find the key, under a
section named like the one asked for (ignoring case), with the value written.
Lines before the first header are read under a section of their own.
"""
import configparser
import json
import sys


def parser(strict):
    return configparser.ConfigParser(strict=strict, interpolation=None, delimiters=("=",),
                                      comment_prefixes=("#", ";"), default_section="\x00defaults")


def check(case):
    with open(case["file"], "rb") as f:
        text = "[\x00lead]\n" + f.read().decode("latin-1")
    loose = parser(False)
    loose.read_string(text)
    if case.get("duplicates"):
        return None
    strict = parser(True)
    strict.read_string(text)
    sections = [s for s in strict.sections() if s.lower() == case["section"].lower()]
    if not sections:
        return "section %r missing (have %r)" % (case["section"], strict.sections())
    for s in sections:
        if strict.has_option(s, case["key"]):
            got = strict.get(s, case["key"])
            if got != case["value"]:
                return "%s: %r, expected %r" % (case["key"], got, case["value"])
            return None
    return "key %r missing from [%s]" % (case["key"], case["section"])


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    bad = 0
    for case in cases:
        try:
            problem = check(case)
        except configparser.Error as e:
            problem = "configparser: %s" % str(e).splitlines()[0]
        if problem:
            bad += 1
            print("%s: %s" % (case["file"], problem))
    print("%d files, %d failed" % (len(cases), bad))
    return 1 if bad or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
