#!/usr/bin/env python3
"""Writes a C++ source that defines `const char <name>[]` holding the text of
a script file with every line ending in CR LF (the form the server's script
runner cuts at "\\r\\n/\\r\\n"), declared in <header>.
Usage: embed_script.py <in> <out> <name> <header>.
The output is rewritten only when its text changes."""
import os
import sys

src, out, name, header = sys.argv[1:5]
with open(src, encoding='utf-8', newline='') as f:
    text = f.read().replace('\r\n', '\n')
lines = text.split('\n')
if lines and lines[-1] == '':
    lines.pop()
    ends = ['\\r\\n'] * len(lines)
else:
    ends = ['\\r\\n'] * (len(lines) - 1) + ['']


def literal(s):
    out = []
    for ch in s:
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif ord(ch) < 0x20:
            out.append('\\%03o' % ord(ch))
        else:
            out.append(ch)
    return ''.join(out)


body = ''.join('    "%s%s"\n' % (literal(line), end)
               for line, end in zip(lines, ends))
rel = os.path.basename(src)
code = ('// Made by scripts/embed_script.py from %s: edit that file, not this one.\n'
        '#include "%s"\n\n'
        'const char %s[] =\n%s    "";\n') % (rel, header, name, body)
try:
    with open(out, encoding='utf-8') as f:
        if f.read() == code:
            sys.exit(0)
except OSError:
    pass
os.makedirs(os.path.dirname(out) or '.', exist_ok=True)
with open(out, 'w', encoding='utf-8') as f:
    f.write(code)
