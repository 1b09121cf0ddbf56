#!/usr/bin/env python3
"""Checks that every #include between the server's folders goes down the layers.

The folders of the server are ordered (CMakeLists.txt, QV_FOLDERS); a file may
include headers of its own folder and of folders below it. Exit status 1 and one
line per offending include when a file reaches up.
Usage: check_layers.py [top]   (top defaults to the parent of scripts/)
"""
import os
import re
import sys

top = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

with open(os.path.join(top, "CMakeLists.txt")) as f:
    m = re.search(r"set\(QV_FOLDERS ([^)]*)\)", f.read())
folders = m.group(1).split()
rank = {name: i for i, name in enumerate(folders)}

include = re.compile(r'^\s*#\s*include\s*"([^/"]+)/')
bad = []
for folder in folders:
    for root, _, files in os.walk(os.path.join(top, folder)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c", ".inc")):
                continue
            path = os.path.join(root, name)
            with open(path, errors="replace") as f:
                for no, line in enumerate(f, 1):
                    m = include.match(line)
                    if m and m.group(1) in rank and rank[m.group(1)] > rank[folder]:
                        bad.append(f"{os.path.relpath(path, top)}:{no}: {folder} includes {line.strip()[len('#include '):]}")
for line in bad:
    print(line)
if bad:
    print(f"{len(bad)} upward include(s); the order is {' < '.join(folders)}", file=sys.stderr)
    sys.exit(1)
