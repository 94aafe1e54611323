#!/usr/bin/env python3
"""Reads the front matter of every Markdown file below a folder with PyYAML (a YAML 1.1 reader).

Prints one JSON object: relative path -> {"title": ..., "tags": [...]} as the reader understood them, with
{"error": text} for a block it cannot read and {"not_text": repr} for a title or tag that is not read as a string.
"""
import json
import os
import sys

import yaml


def as_text(value):
    return value if isinstance(value, str) else {"not_text": repr(value)}


def read(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.startswith("---\n"):
        return {"error": "no front matter"}
    end = text.find("\n---\n", 3)
    if end < 0:
        return {"error": "front matter not closed"}
    try:
        data = yaml.safe_load(text[4:end + 1])
    except yaml.YAMLError as e:
        return {"error": str(e)}
    if not isinstance(data, dict):
        return {"error": "front matter is not a mapping"}
    return {"title": as_text(data.get("title")), "tags": [as_text(t) for t in data.get("tags") or []]}


def main(root):
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".md"):
                path = os.path.join(folder, name)
                out[os.path.relpath(path, root)] = read(path)
    json.dump(out, sys.stdout, ensure_ascii=True, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1])
