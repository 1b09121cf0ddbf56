#!/usr/bin/env python3
"""Generates text/gen/cs_tables.cpp: the code pages, character classes, case
maps and sort orders of the single-byte charsets, the Unicode case/sort pages
and the East Asian width table. Sources: the Python codecs, glibc iconv and
Debian's unicode-data files (/usr/share/unicode). Run from the repo root:
    python3 scripts/gen_charset_tables.py
The output is checked in; rerun only when the sources or the rules change."""
import codecs, subprocess, sys

UCD = '/usr/share/unicode/'
OUT = 'text/gen/cs_tables.cpp'

# --- Unicode character data -------------------------------------------------
cat, upper, lower, decomp = {}, {}, {}, {}
for line in open(UCD + 'UnicodeData.txt'):
    f = line.split(';')
    cp = int(f[0], 16)
    cat[cp] = f[2]
    if f[5] and not f[5].startswith('<'):
        decomp[cp] = int(f[5].split()[0], 16)
    if f[12]: upper[cp] = int(f[12], 16)
    if f[13]: lower[cp] = int(f[13], 16)

def up(c): return upper.get(c, c)
def lo(c): return lower.get(c, c)
def base(c):
    while c in decomp: c = decomp[c]
    return c

# --- code pages ---------------------------------------------------------------
PY = {'latin1': 'cp1252', 'cp850': 'cp850', 'cp852': 'cp852', 'cp866': 'cp866',
      'cp1250': 'cp1250', 'cp1251': 'cp1251', 'cp1256': 'cp1256', 'cp1257': 'cp1257',
      'latin2': 'iso8859_2', 'latin5': 'iso8859_9', 'latin7': 'iso8859_13',
      'greek': 'iso8859_7', 'hebrew': 'iso8859_8', 'koi8r': 'koi8_r', 'koi8u': 'koi8_u',
      'macroman': 'mac_roman', 'macce': 'mac_latin2', 'hp8': 'hp_roman8', 'ascii': 'ascii'}
ICONV = {'dec8': 'DEC-MCS', 'swe7': 'ISO646-SE', 'armscii8': 'ARMSCII-8'}
# keybcs2 and geostd8 have no source on the build machine; their records stay unloadable.

def page_py(name):
    t = []
    for b in range(256):
        try:
            s = bytes([b]).decode(name)
            t.append(ord(s) if len(s) == 1 else 0)
        except UnicodeDecodeError:
            t.append(0)
    return t

def page_iconv(name):
    t = []
    for b in range(256):
        r = subprocess.run(['iconv', '-f', name, '-t', 'UTF-32LE'], input=bytes([b]),
                           capture_output=True)
        t.append(int.from_bytes(r.stdout[:4], 'little') if r.returncode == 0 and len(r.stdout) == 4 else 0)
    return t

pages = {n: page_py(c) for n, c in PY.items()}
pages.update({n: page_iconv(c) for n, c in ICONV.items()})

# Differences from the published pages. Each entry must change the byte.
DIFFS = {
    'ascii': {0x7F: 0},
    'cp1251': {0x88: 0},
    'cp1256': {b: 0 for b in (0x8A, 0x8F, 0x98, 0x9A, 0x9F, 0xAA, 0xC0, 0xFF)},
    'cp866': {0xFC: 0x207F, 0xFD: 0x00B2},
    'koi8u': {0x95: 0x2022},
    'greek': {0xA1: 0x02BD, 0xA2: 0x02BC, 0xA4: 0, 0xA5: 0, 0xAA: 0},
    'hebrew': {0xAF: 0x203E, 0xFD: 0, 0xFE: 0},
    'latin1': {b: b for b in (0x81, 0x8D, 0x8F, 0x90, 0x9D)},
    'swe7': {b: 0 for b in range(0x80, 0x100)},
}
for cs, d in DIFFS.items():
    for b, v in d.items():
        if pages[cs][b] == v and cs != 'swe7':
            sys.exit(f'{cs} 0x{b:02X}: difference already present in the source')
        pages[cs][b] = v
EXPECT_MAPPED = {'ascii': 127, 'swe7': 128, 'latin1': 256, 'cp1251': 254, 'cp1256': 248,
                 'greek': 250, 'hebrew': 218}
for cs, n in EXPECT_MAPPED.items():
    got = 1 + sum(1 for b in range(1, 256) if pages[cs][b])
    if got != n:
        sys.exit(f'{cs}: {got} mapped bytes, expected {n}')

# --- classes, case maps, sort orders -----------------------------------------
U, L, NMR, SPC, PNT, CTR, B, X = 1, 2, 4, 8, 16, 32, 64, 128

def ctype_of(cp):
    if cp in (9, 10, 11, 12, 13): return SPC | CTR
    if cp == 32: return SPC | B
    c = cat.get(cp, 'Cn')
    v = 0
    if c == 'Lu' or c == 'Lt': v = U
    elif c in ('Ll', 'Lo', 'Lm'): v = L
    elif c == 'Nd': v = NMR
    elif c[0] in 'PS' or c in ('No', 'Zs'): v = PNT
    elif c == 'Cc': v = CTR
    if (0x30 <= cp <= 0x39) or (0x41 <= cp <= 0x46) or (0x61 <= cp <= 0x66): v |= X
    return v

def tables(page):
    rev = {}
    for b in range(256):
        if (page[b] or b == 0) and page[b] not in rev: rev[page[b]] = b
    ct = [0] + [ctype_of(page[b]) if (page[b] or b == 0) else 0 for b in range(256)]
    tu = [rev.get(up(page[b]), b) if page[b] else b for b in range(256)]
    tl = [rev.get(lo(page[b]), b) if page[b] else b for b in range(256)]
    return ct, tl, tu

cs_tabs = {cs: tables(p) for cs, p in pages.items()}
# utf8 and binary: ASCII classes and case pairs only.
ascii_page = list(range(128)) + [0] * 128
cs_tabs['utf8'] = tables(ascii_page)
ident = list(range(256))
cs_tabs['binary'] = ([0] + [ctype_of(b) if b < 128 else 0 for b in range(256)], ident, ident)

def cs_order(cs):
    """_cs collations: upper case before lower case, distinct weights."""
    _, tl, tu = cs_tabs[cs]
    keys = sorted(range(256), key=lambda b: (tu[b], 0 if tu[b] == b else 1, b))
    w = [0] * 256
    for rank, b in enumerate(keys): w[b] = rank
    return w

def swedish():
    w = list(range(256))
    for b in range(ord('a'), ord('z') + 1): w[b] = b - 32
    groups = {'A': 'ÀÁÂÃàáâã', 'C': 'Çç', 'D': 'Ðð', 'E': 'ÈÉÊËèéêë', 'I': 'ÌÍÎÏìíîï',
              'N': 'Ññ', 'O': 'ÒÓÔÕòóôõ', 'U': 'ÙÚÛùúû', 'Y': 'ÜÝüý'}
    for letter, chars in groups.items():
        for ch in chars: w[ord(ch)] = ord(letter)
    for ch in 'Åå': w[ord(ch)] = 0x5B
    for ch in 'ÄÆäæ': w[ord(ch)] = 0x5C
    for ch in 'Öö': w[ord(ch)] = 0x5D
    w[ord('ø')] = ord('Ø'); w[ord('þ')] = ord('Þ')
    return w

def german2():
    c1, c2 = list(range(256)), [0] * 256
    for b in range(ord('a'), ord('z') + 1): c1[b] = b - 32
    groups = {'A': 'ÀÁÂÃÄÅàáâãäå', 'C': 'Çç', 'D': 'Ðð', 'E': 'ÈÉÊËèéêë', 'I': 'ÌÍÎÏìíîï',
              'N': 'Ññ', 'O': 'ÒÓÔÕÖòóôõö', 'U': 'ÙÚÛÜùúûü', 'Y': 'Ýýÿ', 'S': 'ß'}
    for letter, chars in groups.items():
        for ch in chars: c1[ord(ch)] = ord(letter)
    for ch in 'Ææ': c1[ord(ch)] = 0x5C
    c1[ord('ø')] = ord('Ø'); c1[ord('þ')] = ord('Þ')
    for ch in 'ÄÖÜäöü': c2[ord(ch)] = ord('E')
    c2[ord('ß')] = ord('S')
    return c1, c2

g1, g2 = german2()
orders = {'latin1_swedish_ci': swedish(), 'latin1_german1_ci': g1}

# The single-byte table records: collation name -> charset (ids 69 to 128).
SB_COLLATIONS = '''dec8_swedish_ci cp850_general_ci latin1_german1_ci hp8_english_ci koi8r_general_ci
latin2_general_ci swe7_swedish_ci ascii_general_ci cp1251_bulgarian_ci latin1_danish_ci hebrew_general_ci
latin7_estonian_cs latin2_hungarian_ci koi8u_general_ci cp1251_ukrainian_ci greek_general_ci
cp1250_general_ci latin2_croatian_ci cp1257_lithuanian_ci latin5_turkish_ci armscii8_general_ci
cp866_general_ci keybcs2_general_ci macce_general_ci macroman_general_ci cp852_general_ci
latin7_general_ci latin7_general_cs macce_bin cp1250_croatian_ci latin1_general_ci latin1_general_cs
cp1251_bin cp1251_general_ci cp1251_general_cs macroman_bin cp1256_general_ci cp1257_bin
cp1257_general_ci armscii8_bin ascii_bin cp1250_bin cp1256_bin cp866_bin dec8_bin greek_bin hebrew_bin
hp8_bin keybcs2_bin koi8r_bin koi8u_bin latin2_bin latin5_bin latin7_bin cp850_bin cp852_bin swe7_bin
geostd8_general_ci geostd8_bin latin1_spanish_ci'''.split()
assert len(SB_COLLATIONS) == 60
for coll in SB_COLLATIONS:
    cs = coll.split('_')[0]
    if cs not in cs_tabs or coll.endswith('_bin') or coll in orders: continue
    orders[coll] = cs_order(cs) if coll.endswith('_cs') else list(cs_tabs[cs][2])

# --- Unicode case and sort pages ---------------------------------------------
UNI_PAGES = [0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1E, 0x1F, 0x21, 0x24, 0xFF]
def unicase_entry(cp):
    u = up(cp)
    return (u, lo(cp), base(u))

# --- East Asian width ----------------------------------------------------------
wide = bytearray(0x10000)
for line in open(UCD + 'EastAsianWidth.txt'):
    line = line.split('#')[0].strip()
    if not line: continue
    rng, w = [s.strip() for s in line.split(';')]
    if w not in ('W', 'F'): continue
    a, _, b = rng.partition('..')
    b = int(b or a, 16); a = int(a, 16)
    for c in range(a, min(b, 0xFFFF) + 1): wide[c] = 1
WHOLE = set(range(0x33, 0x4D)) | set(range(0x4E, 0x9F)) | set(range(0xA0, 0xA4)) | \
        set(range(0xAC, 0xD7)) | {0xF9}
PARTIAL = [0x11, 0x23, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x4D, 0x9F, 0xA4, 0xD7, 0xFA, 0xFE, 0xFF]
report = []
for p in range(256):
    n = sum(wide[p * 256:(p + 1) * 256])
    if p in WHOLE and n != 256: report.append(f'page {p:02X} taken wide, data has {n}')
    if p not in WHOLE and p not in PARTIAL and n: report.append(f'page {p:02X} taken narrow, data has {n}')
assert len(WHOLE) == 26 + 81 + 4 + 43 + 1 and len(PARTIAL) == 14

# --- output ----------------------------------------------------------------------
def arr(ctype, name, vals, per=16, fmt='0x{:02X}'):
    lines = [f'{ctype} {name}[{len(vals)}] = {{']
    for i in range(0, len(vals), per):
        lines.append('  ' + ', '.join(fmt.format(v) for v in vals[i:i + per]) + ',')
    lines.append('};')
    return '\n'.join(lines)

out = ['// Generated by scripts/gen_charset_tables.py; do not edit.',
       '// Code pages, character classes, case maps and sort orders of the',
       '// single-byte charsets, Unicode case/sort pages and the East Asian width table.',
       '#include "text/cs_tables.h"', '', 'namespace {']
for cs in sorted(pages):
    out.append(arr('const uint16_t', f'uni_{cs}', pages[cs], 8, '0x{:04X}'))
for cs in sorted(cs_tabs):
    ct, tl, tu = cs_tabs[cs]
    out.append(arr('const uint8_t', f'ctype_{cs}', ct))
    out.append(arr('const uint8_t', f'lower_{cs}', tl))
    out.append(arr('const uint8_t', f'upper_{cs}', tu))
for coll in sorted(orders):
    out.append(arr('const uint8_t', f'order_{coll}', orders[coll]))
for p in UNI_PAGES:
    es = [unicase_entry(p * 256 + i) for i in range(256)]
    out.append(f'const UnicaseEntry ucase_{p:02X}[256] = {{')
    for i in range(0, 256, 4):
        out.append('  ' + ' '.join('{0x%04X, 0x%04X, 0x%04X},' % e for e in es[i:i + 4]))
    out.append('};')
tk = [unicase_entry(i) for i in range(256)]
tk[ord('I')] = (ord('I'), 0x131, tk[ord('I')][2])
tk[ord('i')] = (0x130, ord('i'), tk[ord('i')][2])
out.append('const UnicaseEntry ucase_tr_00[256] = {')
for i in range(0, 256, 4):
    out.append('  ' + ' '.join('{0x%04X, 0x%04X, 0x%04X},' % e for e in tk[i:i + 4]))
out.append('};')
for p in PARTIAL:
    out.append(arr('const uint8_t', f'width_{p:02X}', list(wide[p * 256:(p + 1) * 256]), 32, '{}'))
out.append('}  // namespace\n')

out.append('const SbCharsetTables sb_charset_tables[] = {')
for cs in sorted(cs_tabs):
    uni = f'uni_{cs}' if cs in pages else 'nullptr'
    out.append(f'  {{"{cs}", {uni}, ctype_{cs}, lower_{cs}, upper_{cs}}},')
out.append('  {nullptr, nullptr, nullptr, nullptr, nullptr},\n};')
out.append('const SbSortOrder sb_sort_orders[] = {')
for coll in sorted(orders):
    out.append(f'  {{"{coll}", order_{coll}}},')
out.append('  {nullptr, nullptr},\n};')
out.append(arr('const uint8_t', 'latin1_de_weight2', g2))
out.append('const UnicaseEntry* const qv_unicase_default[256] = {')
out.append('  ' + ' '.join(f'ucase_{p:02X},' if p in UNI_PAGES else 'nullptr,' for p in range(256)))
out.append('};')
out.append('const UnicaseEntry* const qv_unicase_turkish[256] = {')
out.append('  ' + ' '.join(('ucase_tr_00,' if p == 0 else f'ucase_{p:02X},') if p in UNI_PAGES
                           else 'nullptr,' for p in range(256)))
out.append('};')
out.append('const WidthPage qv_width_pages[256] = {')
for p in range(256):
    if p in PARTIAL: out.append(f'  {{0, width_{p:02X}}},')
    else: out.append(f'  {{{1 if p in WHOLE else 0}, nullptr}},')
out.append('};')
open(OUT, 'w').write('\n'.join(out) + '\n')
print(f'wrote {OUT}: {len(pages)} code pages, {len(orders)} sort orders')
for r in report: print('width:', r)
