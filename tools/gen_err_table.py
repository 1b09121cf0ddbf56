#!/usr/bin/env python3
"""Builds server/err_table.inc, the rows of the error table.

Codes and names come from the row list of the design text; messages from
every place in the design that quotes a message for a numbered error. Where
two places quote different texts for one number the choice is made by hand in
CHOSEN below (the script lists every unresolved conflict and fails).
Rows whose message is quoted nowhere get a neutral text without placeholders,
so that no raiser's arguments can be misread.

usage: tools/gen_err_table.py DESIGN_DIR [--report] > server/err_table.inc
"""
import glob
import os
import re
import sys

CJK = re.compile(r'[\u4e00-\u9fff]')
QUOTE = re.compile(r'"([^"\n]*)"|“([^”\n]*)”')
MENTION = re.compile(r'(?:\berrors?|\bError|\brow|错误)\s*\(?\s*(\d{1,4})\b')

# Numbers quoted with more than one text: the text kept, after review.
CHOSEN = {
}

# Rows the row list skips; their codes are the gaps of the 17xxx sequence
# between their neighbours' codes (the list counts 100 rows in 17xxx).
MISSING_ROWS = {172: (17018, ''), 601: (17041, '')}


def row_list(text):
    start = text.index('Every row as internal number/external code and name')
    body = text[start:text.index('\n**Interfaces**', start)]
    body = body.split('\n', 1)[1]
    rows = {}
    for m in re.finditer(r'(\d+)/(\d+)(?: ([A-Z0-9_]+))?', body):
        rows[int(m.group(1))] = (int(m.group(2)), m.group(3) or '')
    for no, row in MISSING_ROWS.items():
        rows.setdefault(no, row)
    return rows


def cjk_quote(s):
    for m in QUOTE.finditer(s):
        q = m.group(1) if m.group(1) is not None else m.group(2)
        if CJK.search(q):
            return q, m.start()
    return None, -1


def table_candidates(path, lines, out):
    header = None
    for i, line in enumerate(lines):
        if not line.startswith('|'):
            header = None
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if header is None:
            header = cells
            continue
        if set(line.replace('|', '').strip()) <= set('-: '):
            continue
        first = header[0].lower()
        if not (first.startswith('error') or first.startswith('number') or first == 'internal number'):
            continue
        m = re.match(r'\s*(\d{1,4})\b', cells[0])
        if not m:
            continue
        q, _ = cjk_quote(' | '.join(cells[1:]))
        if q is not None:
            out.append((int(m.group(1)), q, f'{os.path.basename(path)}:{i + 1}', ' | '.join(cells)))


def prose_candidates(path, lines, out):
    for i, line in enumerate(lines):
        if line.startswith('|'):
            continue
        mentions = list(MENTION.finditer(line))
        for k, m in enumerate(mentions):
            end = mentions[k + 1].start() if k + 1 < len(mentions) else len(line)
            end = min(end, m.end() + 160)
            seg = line[m.end():end]
            # The quote must belong to this mention: stop at the end of its clause.
            q, pos = cjk_quote(seg)
            if q is None:
                continue
            between = seg[:pos]
            if re.search(r'[.;](\s|$)', between):
                continue
            out.append((int(m.group(1)), q, f'{os.path.basename(path)}:{i + 1}', between))


def mismatch(row, context):
    """Why a candidate's surrounding text contradicts the row list, or ''."""
    code, name = row
    m = re.search(r'external code (\d+)', context)
    if m and int(m.group(1)) != code:
        return f'external code {m.group(1)} != {code}'
    m = re.search(r'`([A-Z][A-Z0-9]*_[A-Z0-9_]+)`', context)
    if m and name and m.group(1) != name:
        return f'name {m.group(1)} != {name}'
    return ''


def c_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def main():
    spec = sys.argv[1]
    report = '--report' in sys.argv
    piece01 = open(os.path.join(spec, 'piece-01.md'), encoding='utf-8').read()
    rows = row_list(piece01)
    assert sorted(rows) == list(range(1299)), 'row list is not 0..1298'
    cands = []
    for path in sorted(glob.glob(os.path.join(spec, 'piece-*.md'))):
        lines = open(path, encoding='utf-8').read().split('\n')
        table_candidates(path, lines, cands)
        prose_candidates(path, lines, cands)
    by_no = {}
    for no, msg, where, context in cands:
        if no not in rows:
            continue
        why = mismatch(rows[no], context)
        if why:
            print(f'skipped {no} at {where}: {why}: {msg!r}', file=sys.stderr)
            continue
        if no in rows:
            by_no.setdefault(no, {}).setdefault(msg, []).append(where)
    messages = {}
    conflicts = []
    for no, texts in sorted(by_no.items()):
        if no in CHOSEN:
            messages[no] = CHOSEN[no]
        elif len(texts) == 1:
            messages[no] = next(iter(texts))
        else:
            conflicts.append((no, texts))
    if report or conflicts:
        for no, texts in conflicts:
            print(f'conflict {no}:', file=sys.stderr)
            for t, w in texts.items():
                print(f'    {t!r}  {", ".join(w[:4])}', file=sys.stderr)
        print(f'{len(messages)} rows with a quoted message, {len(conflicts)} conflicts', file=sys.stderr)
        if conflicts:
            sys.exit(1)
    messages.setdefault(0, '')
    print('// Generated by tools/gen_err_table.py; conflicts are settled in that script.')
    print('// {internal number, name, external code, message (UTF-8)}')
    for no in range(1299):
        code, name = rows[no]
        msg = messages.get(no)
        if msg is None:
            msg = f'错误{code}' if code else '为占位对齐v12'
        print(f'{{{no}, {c_string(name)}, {code}, {c_string(msg)}}},')


if __name__ == '__main__':
    main()
