#!/usr/bin/env python3
"""Turns a record a real tool wrote in a throw-away home into a reader fixture.

Usage: normalise_record.py RECORD HOME WORK > FIXTURE. The paths HOME and WORK (and the folder names the
tools derive from them) become /home/dev and /home/dev/shop, every string longer than 400 characters
(the tools' own instructions and prompts, which no reader shows) is cut to 200 characters and "…", and
every list to its first 8 items (the tools' own tool listings); in a line still longer than 4,000
characters (the tools' request and prompt snapshots) everything nested deeper than two levels becomes "…".
The fixture stays small and holds only what the test's run wrote.
"""
import json
import sys

record, home, work = sys.argv[1], sys.argv[2].rstrip("/"), sys.argv[3].rstrip("/")
replacements = [(work, "/home/dev/shop"), (home, "/home/dev"),
                (work.replace("/", "-"), "-home-dev-shop")]


def fixed(text):
    for old, new in replacements:
        text = text.replace(old, new)
    return text


def flattened(value, depth=0):
    if isinstance(value, (list, dict)) and depth >= 3:
        return "…"
    if isinstance(value, list):
        return [flattened(each, depth + 1) for each in value]
    if isinstance(value, dict):
        return {key: flattened(each, depth + 1) for key, each in value.items()}
    return value


def shortened(value):
    if isinstance(value, str):
        return value[:200] + "…" if len(value) > 400 else value
    if isinstance(value, list):
        return [shortened(each) for each in value[:8]]
    if isinstance(value, dict):
        return {key: shortened(each) for key, each in value.items()}
    return value


with open(record, encoding="utf-8") as lines:
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        value = shortened(json.loads(fixed(line)))
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
        if len(text) > 4000:
            text = json.dumps(flattened(value), ensure_ascii=False, separators=(",", ":"))
        print(text)
