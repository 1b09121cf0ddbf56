#!/usr/bin/env python3
"""Generates the mapping and order tables of the East Asian charsets into
text/gen/cjk_<charset>.cpp: big5, gbk, gb2312, euckr, sjis, cp932, gb18030 and
the EUC-JP sets (ujis, eucjpms). Sources: the Python codecs, the C library's
iconv converter EUC-JP-MS and Debian's unicode-data Unihan files
(/usr/share/unicode). Run from the repo root:
    python3 scripts/gen_cjk_tables.py
The output is checked in; rerun only when the sources or the rules change.
Every stated count and difference is checked; a mismatch stops the script."""
import bz2, ctypes, ctypes.util, sys, unicodedata

UCD = '/usr/share/unicode/'
R = lambda a, b: range(a, b + 1)
notes = []


def fail(msg):
    sys.exit('gen_cjk_tables: ' + msg)


def dec(codec, b):
    try:
        s = b.decode(codec)
        return ord(s) if len(s) == 1 else None
    except UnicodeDecodeError:
        return None


def decode_grid(codec, leads, trails):
    m = {}
    for l in leads:
        for t in trails:
            cp = dec(codec, bytes([l, t]))
            if cp is not None:
                m[(l << 8) | t] = cp
    return m


def in_ranges(code, ranges):
    return any(a <= code <= b for a, b in ranges)


# --- double-byte sets -----------------------------------------------------------
SJIS_LEADS = list(R(0x81, 0x9F)) + list(R(0xE0, 0xFC))
SJIS_TRAILS = list(R(0x40, 0x7E)) + list(R(0x80, 0xFC))
GBK_TRAILS = list(R(0x40, 0x7E)) + list(R(0x80, 0xFE))
BIG5_TRAILS = list(R(0x40, 0x7E)) + list(R(0xA1, 0xFE))

big5 = decode_grid('big5', R(0xA1, 0xF9), BIG5_TRAILS)
# The ETEN ideographs 0xF9D6-0xF9DC belong to the set; the codec leaves them out.
for c in R(0xF9D6, 0xF9DC):
    big5[c] = dec('cp950', c.to_bytes(2, 'big'))
BIG5_FFFD = [0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE]
for c in BIG5_FFFD:
    big5[c] = 0xFFFD

gbk = decode_grid('gbk', R(0x81, 0xFE), GBK_TRAILS)

gb2312 = {}
for c, cp in decode_grid('gb2312', R(0xA1, 0xF7), R(0xA1, 0xFE)).items():
    gb2312[c & 0x7F7F] = cp  # keyed by the 7-bit code

euckr = decode_grid('euc_kr', R(0xA1, 0xFE), R(0xA1, 0xFE))
for c, cp in decode_grid('cp949', R(0x81, 0xC6), R(0x41, 0xFE)).items():
    if (c >> 8) < 0xA1 or (c & 0xFF) < 0xA1:
        euckr[c] = cp

KATAKANA = {b: 0xFF61 + b - 0xA1 for b in R(0xA1, 0xDF)}
sjis = decode_grid('shift_jis', SJIS_LEADS, SJIS_TRAILS)
cp932 = decode_grid('cp932', SJIS_LEADS, SJIS_TRAILS)
for codec in ('shift_jis', 'cp932'):
    for b, cp in KATAKANA.items():
        if dec(codec, bytes([b])) != cp:
            fail(f'{codec} 0x{b:02X} is not U+{cp:04X}')
if sjis.get(0x815F) == 0x005C or cp932.get(0x815F) != 0xFF3C:
    fail('0x815F differences already present')
sjis[0x815F] = 0x005C

SETS = {
    # name: (table, lead_lo, lead_hi, trail_lo, row width, decoded ranges, count)
    'big5': (big5, 0xA1, 0xF9, 0x40, 192, [(0xA140, 0xC7FC), (0xC940, 0xF9DC)], 13717),
    'gbk': (gbk, 0x81, 0xFE, 0x40, 192, [(0x8140, 0xFE4F)], 21791),
    'gb2312': (gb2312, 0x21, 0x77, 0x21, 94,
               [(0x2121, 0x2658), (0x2721, 0x296F), (0x3021, 0x777E)], 7445),
    'euckr': (euckr, 0x81, 0xFE, 0x40, 192, [(0x8141, 0xC8FE), (0xCAA1, 0xFDFE)], 17046),
    'sjis': (sjis, 0x81, 0xFC, 0x40, 192,
             [(0x8140, 0x84BE), (0x889F, 0x9FFC), (0xE040, 0xEAA4)], 6942 - 63),
    'cp932': (cp932, 0x81, 0xFC, 0x40, 192,
              [(0x8140, 0x84BE), (0x8740, 0x879C), (0x889F, 0x9FFC), (0xE040, 0xEAA4),
               (0xED40, 0xEEFC), (0xF040, 0xF9FC), (0xFA40, 0xFC4B)], 9667 - 63),
}
for name, (tab, _, _, _, _, ranges, count) in SETS.items():
    for c in tab:
        if not in_ranges(c, ranges):
            fail(f'{name}: code 0x{c:04X} outside the decoded ranges')
    if len(tab) != count:
        if name == 'euckr' and len(tab) == count + 1 and 0xA2E6 in tab:
            notes.append('euckr: 17,047 codes: the euro sign 0xA2E6 of the 1998 edition is kept')
        else:
            fail(f'{name}: {len(tab)} codes, expected {count}')
if sum(1 for c in euckr if (c >> 8) < 0xA1 or (c & 0xFF) < 0xA1) != 8822:
    fail('euckr: extended hangul count')
if (big5[0xA140], big5[0xA440]) != (0x3000, 0x4E00):
    fail('big5 anchors')
if (cp932[0xF040], cp932[0xF9FC]) != (0xE000, 0xE757):
    fail('cp932 user-defined area')


def rank_cp932(code):
    lead = code >> 8
    if lead == 0x87: return 1
    if 0xFA <= lead <= 0xFC: return 2
    if 0xED <= lead <= 0xEE: return 3
    return 0


def reverse(name, tab):
    rev = {}
    order = sorted(tab, key=(lambda c: (rank_cp932(c), c)) if name == 'cp932' else None)
    for c in order:
        rev.setdefault(tab[c], c)
    return rev


revs = {name: reverse(name, s[0]) for name, s in SETS.items()}
revs['big5'][0xFFFD] = 0xA2CE
for cp in set(big5.values()) - {0xFFFD}:
    if big5[revs['big5'][cp]] != cp or sum(1 for v in big5.values() if v == cp) != 1:
        fail(f'big5: U+{cp:04X} does not round-trip')
for name in ('gbk', 'gb2312', 'euckr', 'sjis'):
    if len(revs[name]) != len(SETS[name][0]):
        fail(f'{name}: mapping is not one to one')
dups = sum(1 for cp in set(cp932.values()) if sum(1 for v in cp932.values() if v == cp) > 1)
if dups != 396:
    fail(f'cp932: {dups} code points with more than one code, expected 396')
# The preference agrees with the codec's encoder, except that the codec picks
# 0xED-0xEE over 0xFA-0xFC where the set prefers the IBM codes.
for cp, c in revs['cp932'].items():
    e = chr(cp).encode('cp932')
    if e != c.to_bytes(2, 'big') and not (0xED <= e[0] <= 0xEE and 0xFA <= c >> 8 <= 0xFC):
        fail(f'cp932: U+{cp:04X} preference differs from the codec')
if revs['cp932'][0x2252] != 0x81E0:
    fail('cp932 U+2252')
if 0x6661 in revs['cp932'] or cp932[0xFAD7] != 0x6659:
    fail('cp932 0xFAD7 difference already present')
revs['cp932'][0x6661] = 0xFAD7
revs['gb2312'] = {cp: c | 0x8080 for cp, c in revs['gb2312'].items()}
for name in ('sjis', 'cp932'):
    for b, cp in KATAKANA.items():
        revs[name][cp] = b
for cp in (0x00A5, 0x203E):
    if cp in revs['sjis']:
        fail(f'sjis: U+{cp:04X} must not be encodable')

# --- gbk_chinese_ci order ----------------------------------------------------------
readings, strokes = {}, {}
TONES = {'ā': ('a', 1), 'á': ('a', 2), 'ǎ': ('a', 3), 'à': ('a', 4),
         'ē': ('e', 1), 'é': ('e', 2), 'ě': ('e', 3), 'è': ('e', 4),
         'ī': ('i', 1), 'í': ('i', 2), 'ǐ': ('i', 3), 'ì': ('i', 4),
         'ō': ('o', 1), 'ó': ('o', 2), 'ǒ': ('o', 3), 'ò': ('o', 4),
         'ū': ('u', 1), 'ú': ('u', 2), 'ǔ': ('u', 3), 'ù': ('u', 4),
         'ǖ': ('v', 1), 'ǘ': ('v', 2), 'ǚ': ('v', 3), 'ǜ': ('v', 4), 'ü': ('v', 5),
         'ń': ('n', 2), 'ň': ('n', 3), 'ǹ': ('n', 4), 'ḿ': ('m', 2)}


def pinyin_key(p):
    tone, letters = 5, []
    for ch in p:
        if ch in TONES:
            letters.append(TONES[ch][0])
            tone = min(tone, TONES[ch][1]) if TONES[ch][1] != 5 else tone
        else:
            letters.append(ch)
    return (''.join(letters), tone)


for line in bz2.open(UCD + 'Unihan_Readings.txt.bz2', 'rt'):
    f = line.rstrip('\n').split('\t')
    if len(f) == 3 and f[1] == 'kMandarin':
        readings[int(f[0][2:], 16)] = pinyin_key(f[2].split()[0])
for line in bz2.open(UCD + 'Unihan_IRGSources.txt.bz2', 'rt'):
    f = line.rstrip('\n').split('\t')
    if len(f) == 3 and f[1] == 'kTotalStrokes':
        strokes[int(f[0][2:], 16)] = int(f[2].split()[0])


def is_han(cp):
    return 0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0xF900 <= cp <= 0xFAFF


def gbk_index(code):
    lead, trail = code >> 8, code & 0xFF
    return (lead - 0x81) * 190 + trail - 0x40 - (1 if trail >= 0x80 else 0)


all_codes = [(l << 8) | t for l in R(0x81, 0xFE) for t in GBK_TRAILS]
assert len(all_codes) == 23940
symbols = sorted((c for c in gbk if not is_han(gbk[c])),
                 key=lambda c: (unicodedata.normalize('NFKC', chr(gbk[c])), gbk[c]))
unified = [c for c in gbk if 0x4E00 <= gbk[c] <= 0x9FA5]
if len(unified) != 20902:
    fail('gbk: Han count')
han = sorted((c for c in gbk if is_han(gbk[c])),
             key=lambda c: (readings.get(gbk[c], ('~', 9)), strokes.get(gbk[c], 99), gbk[c]))
# The symbol band holds 850 weights; symbols past it open the Han band's tail.
order = symbols[:850] + han + symbols[850:] + [c for c in all_codes if c not in gbk]
if len(symbols) != 850:
    notes.append(f'gbk order: {len(symbols)} non-Han codes; {len(symbols) - 850} follow the Han '
                 f'characters, so the unmapped band starts at {850 + len(han) + len(symbols) - 850}')
PINS = [(0xA996, 0), (0xA3A7, 1), (0xA1A1, 11), (0xB0A2, 851), (0xB0A1, 852), (0xB6A1, 3873),
        (0xD2BB, 18726)]
for code, w in PINS:
    order.remove(code)
    order.insert(w, code)
for code, w in PINS:
    if order.index(code) != w:
        fail(f'gbk order pin 0x{code:04X}')
gbk_order = [0] * 23940
for w, code in enumerate(order):
    gbk_order[gbk_index(code)] = w
if sorted(gbk_order) != list(range(23940)):
    fail('gbk order is not a permutation')

# --- big5 stroke groups ----------------------------------------------------------
STROKES = '''A140: A140-A258 A262-A3FE C6A2-C8FE F9DD-F9FE
A440: A440-A441
A442: A442-A453 C940-C944
A454: A454-A47E C945-C94C
A4A1: A4A1-A4FD C94D-C962
A4FE: A4FE-A5DF C963-C9AA
A5E0: A5E0-A6E9 C9AB-CA59
A6EA: A6EA-A8C2 CA5A-CBB0
A8C3: A260 A8C3-AB44 CBB1-CDDC
AB45: A259 AB45-ADBB CDDD-D0C7 F9DA
ADBC: A25A ADBC-B0AD D0C8-D44A
B0AE: A25B-A25C B0AE-B3C2 D44B-D850
B3C3: B3C3-B6C2 D851-DCB0 F9DB
B6C3: A25D A25F B6C3-B9AB C6A1 DCB1-E0EF F9D6 F9D8
B9AC: B9AC-BBF4 E0F0-E4E5 F9DC
BBF5: A261 BBF5-BEA6 E4E6-E8F3
BEA7: A25E BEA7-C074 E8F4-ECB8 F9D7 F9D9
C075: C075-C24E ECB9-EFB6
C24F: C24F-C35E EFB7-F1EA
C35F: C35F-C454 F1EB-F3FC
C455: C455-C4D6 F3FD-F5BF
C4D7: C4D7-C56A F5C0-F6D5
C56B: C56B-C5C7 F6D6-F7CF
C5C8: C5C8-C5F0 F7D0-F8A4
C5F1: C5F1-C654 F8A5-F8ED
C655: C655-C664 F8EE-F96A
C665: C665-C66B F96B-F9A1
C66C: C66C-C675 F9A2-F9B9
C676: C676-C678 F9BA-F9C5
C679: C679-C67C F9C7-F9CB
C67D: C67D F9CC-F9CF
C67E: C67E F9D1
F9C6: F9C6 F9D2
F9D0: F9D0
F9D3: F9D3
F9D4: F9D4
F9D5: F9D5'''
stroke_ranges = []
for line in STROKES.split('\n'):
    w, rest = line.split(':')
    for r in rest.split():
        a, _, b = r.partition('-')
        stroke_ranges.append((int(a, 16), int(b or a, 16), int(w, 16)))
stroke_ranges.sort()
valid_big5 = [(l << 8) | t for l in R(0xA1, 0xF9) for t in BIG5_TRAILS]
for c in valid_big5:
    n = sum(1 for a, b, _ in stroke_ranges if a <= c <= b)
    if n != 1:
        fail(f'big5 stroke groups: 0x{c:04X} in {n} rows')

# --- gb18030 ---------------------------------------------------------------------
gb_2b = []
for i in range(23940):
    if i < 7938:
        lead, second = 0x81 + i // 63, 0x40 + i % 63
    else:
        lead, second = 0x81 + (i - 7938) // 127, 0x80 + (i - 7938) % 127
    gb_2b.append(dec('gb18030', bytes([lead, second])) if second != 0xFF else None)
if None in gb_2b:
    fail('gb18030: unmapped two-byte code')
A8BC = (0xA8 - 0x81) * 127 + 7938 + 0xBC - 0x80
if gb_2b[A8BC] != 0xE7C7:
    fail('gb18030 0xA8BC difference already present')
two_byte_cps = set(gb_2b)
four = [cp for cp in R(0x80, 0xFFFF) if cp not in two_byte_cps and not 0xD800 <= cp <= 0xDFFF]
if len(four) != 39420:
    fail(f'gb18030: {len(four)} four-byte code points')
# The codec's four-byte codes are in code-point order (checked below); the 2005
# mapping swaps U+1E3F (now 0xA8BC) and U+E7C7.
L_1E3F = four.index(0x1E3F)
four[L_1E3F] = 0xE7C7
gb_2b[A8BC] = 0x1E3F
for L in (0, 39419, L_1E3F):
    cp = four[L]
    b = bytes([0x81 + L // 12600, 0x30 + L % 12600 // 1260, 0x81 + L % 1260 // 10, 0x30 + L % 10])
    if cp != 0xE7C7 and dec('gb18030', b) != cp:
        fail(f'gb18030: four-byte L={L}')
if bytes([0x81 + L_1E3F // 12600, 0x30 + L_1E3F % 12600 // 1260, 0x81 + L_1E3F % 1260 // 10,
          0x30 + L_1E3F % 10]) != b'\x81\x35\xf4\x37':
    fail('gb18030: U+E7C7 code')
gb4_ranges = []  # (first L, first code point, count) of runs of consecutive code points
for L, cp in enumerate(four):
    if gb4_ranges and gb4_ranges[-1][1] + gb4_ranges[-1][2] == cp and \
            gb4_ranges[-1][0] + gb4_ranges[-1][2] == L:
        gb4_ranges[-1][2] += 1
    else:
        gb4_ranges.append([L, cp, 1])
if gb_2b[(0xFE - 0x81) * 127 + 7938 + 0xFE - 0x80] != 0xE4C5:
    fail('gb18030 0xFEFE')

# --- EUC-JP: JIS X 0208 and JIS X 0212 keyed by their 7-bit codes -----------------
libc = ctypes.CDLL(ctypes.util.find_library('c'))
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
ms_cd = libc.iconv_open(b'UTF-32BE', b'EUC-JP-MS')
if ms_cd in (None, ctypes.c_void_p(-1).value):
    fail('iconv has no EUC-JP-MS')


def dec_ms(b):
    libc.iconv(ms_cd, None, None, None, None)
    src, dst = ctypes.create_string_buffer(b, len(b)), ctypes.create_string_buffer(16)
    sp, dp = ctypes.c_void_p(ctypes.addressof(src)), ctypes.c_void_p(ctypes.addressof(dst))
    sl, dl = ctypes.c_size_t(len(b)), ctypes.c_size_t(16)
    r = libc.iconv(ms_cd, ctypes.byref(sp), ctypes.byref(sl), ctypes.byref(dp), ctypes.byref(dl))
    if r == ctypes.c_size_t(-1).value or sl.value or dl.value != 12:
        return None
    return int.from_bytes(dst.raw[:4], 'big')


def jis_grid(decode, prefix):
    m = {}
    for l in R(0xA1, 0xF4):
        for t in R(0xA1, 0xFE):
            cp = decode(prefix + bytes([l, t]))
            if cp:
                m[((l << 8) | t) & 0x7F7F] = cp
    return m


def dec_ujis(b):
    return dec('euc_jp', b)


EUCJP = {'ujis': (jis_grid(dec_ujis, b''), jis_grid(dec_ujis, b'\x8f')),
         'eucjpms': (jis_grid(dec_ms, b''), jis_grid(dec_ms, b'\x8f'))}
# ujis keeps the ASCII reverse solidus at 0xA1C0.
if EUCJP['ujis'][0].get(0x2140) != 0xFF3C:
    fail('ujis 0xA1C0 difference already present')
EUCJP['ujis'][0][0x2140] = 0x005C
UJIS_MS = [(0, 0x2140, 0x005C, 0xFF3C), (0, 0x2141, 0x301C, 0xFF5E), (0, 0x2142, 0x2016, 0x2225),
           (0, 0x215D, 0x2212, 0xFF0D), (0, 0x2171, 0x00A2, 0xFFE0), (0, 0x2172, 0x00A3, 0xFFE1),
           (0, 0x224C, 0x00AC, 0xFFE2), (1, 0x2237, 0x007E, 0xFF5E), (1, 0x2243, 0x00A6, 0xFFE4)]
for plane, code, u, m in UJIS_MS:
    if EUCJP['ujis'][plane].get(code) != u or EUCJP['eucjpms'][plane].get(code) != m:
        fail(f'EUC-JP difference at plane {plane} 0x{code:04X}')
for name, counts in (('ujis', (6879, 6067)), ('eucjpms', (6962, 6173))):
    for plane in (0, 1):
        if len(EUCJP[name][plane]) != counts[plane]:
            fail(f'{name} plane {plane}: {len(EUCJP[name][plane])} codes, expected {counts[plane]}')
ms0208, ms0212 = EUCJP['eucjpms']
if ms0208[0x2D21] != 0x2460 or sum(1 for c in ms0208 if c >> 8 == 0x2D) != 83:
    fail('eucjpms row 13')
if ms0212[0x7373] != 0x2170 or ms0212[0x747E] != 0x9ED1 or sum(1 for c in ms0212 if c >= 0x7373) != 106:
    fail('eucjpms IBM extension')
for name in EUCJP:
    for l in R(0xF5, 0xFE):
        for t in R(0xA1, 0xFE):
            n = 94 * (l - 0xF5) + t - 0xA1
            if name == 'eucjpms' and (dec_ms(bytes([l, t])) != 0xE000 + n or
                                      dec_ms(bytes([0x8F, l, t])) != 0xE3AC + n):
                fail(f'eucjpms user-defined code 0x{l:02X}{t:02X}')
ujis_all = list(EUCJP['ujis'][0].values()) + list(EUCJP['ujis'][1].values())
if len(set(cp for cp in ujis_all if cp >= 0x80)) != sum(1 for cp in ujis_all if cp >= 0x80):
    fail('ujis: a code point with two codes')
ms_all = list(ms0208.values()) + list(ms0212.values())
if sum(1 for cp in set(ms_all) if ms_all.count(cp) > 1) != 23:
    fail('eucjpms: code points with several codes')
# Reverse maps prefer the lower code: row 2 over row 13 (the caller tries JIS X
# 0208 before JIS X 0212).
eucjp_revs = {}
for name, planes in EUCJP.items():
    for plane, tab in enumerate(planes):
        rev = {}
        for c in sorted(tab):
            if tab[c] >= 0x80:
                rev.setdefault(tab[c], c)
        eucjp_revs[(name, plane)] = rev
if eucjp_revs[('eucjpms', 0)][0x221A] != 0x2265 or eucjp_revs[('eucjpms', 0)][0x2160] != 0x2D35:
    fail('eucjpms encoder preference')

# --- output --------------------------------------------------------------------------
HEAD = ['// Generated by scripts/gen_cjk_tables.py; do not edit.',
        '#include "text/cs_cjk_tables.h"', '']


def arr(ctype, name, vals, per=20):
    lines = [f'const {ctype} {name}[{len(vals)}] = {{']
    for i in range(0, len(vals), per):
        lines.append(','.join(str(v) for v in vals[i:i + per]) + ',')
    lines.append('};')
    return lines


def rev_ranges(rev, gap=24):
    runs = []
    for cp in sorted(rev):
        if runs and cp - runs[-1][1] <= gap:
            runs[-1][1] = cp
        else:
            runs.append([cp, cp])
    flat, out = [], []
    for a, b in runs:
        out.append((a, b, len(flat)))
        flat.extend(rev.get(cp, 0) for cp in R(a, b))
    return out, flat


def write(name, lines):
    path = f'text/gen/cjk_{name}.cpp'
    open(path, 'w').write('\n'.join(HEAD + lines) + '\n')
    return path


for name, (tab, llo, lhi, tlo, width, ranges, _) in SETS.items():
    fwd = [0] * ((lhi - llo + 1) * width)
    for c, cp in tab.items():
        fwd[((c >> 8) - llo) * width + (c & 0xFF) - tlo] = cp
    rr, flat = rev_ranges(revs[name])
    lines = ['namespace {'] + arr('uint16_t', 'dec', fwd) + arr('uint16_t', 'enc', flat)
    lines.append(f'const CjkRevRange enc_ranges[{len(rr)}] = {{')
    lines += [f'{{0x{a:04X},0x{b:04X},{o}}},' for a, b, o in rr]
    lines += ['};', '}  // namespace', '',
              f'const CjkMap cjk_map_{name} = {{0x{llo:02X}, 0x{lhi:02X}, 0x{tlo:02X}, {width}, '
              f'dec, enc_ranges, {len(rr)}, enc}};']
    if name == 'gbk':
        lines += arr('uint16_t', 'gbk_order', gbk_order)
    if name == 'big5':
        lines.append(f'const Big5StrokeRange big5_stroke_ranges[{len(stroke_ranges)}] = {{')
        lines += [f'{{0x{a:04X},0x{b:04X},0x{w:04X}}},' for a, b, w in stroke_ranges]
        lines.append('};')
        lines.append(f'const uint32_t big5_stroke_range_count = {len(stroke_ranges)};')
    write(name, lines)

lines = []
for name, planes in EUCJP.items():
    for plane, tab in enumerate(planes):
        tag = f'{name}_{("0208", "0212")[plane]}'
        fwd = [0] * (84 * 94)
        for c, cp in tab.items():
            fwd[((c >> 8) - 0x21) * 94 + (c & 0xFF) - 0x21] = cp
        rr, flat = rev_ranges(eucjp_revs[(name, plane)])
        lines += ['namespace {'] + arr('uint16_t', f'dec_{tag}', fwd) + arr('uint16_t', f'enc_{tag}', flat)
        lines.append(f'const CjkRevRange enc_ranges_{tag}[{len(rr)}] = {{')
        lines += [f'{{0x{a:04X},0x{b:04X},{o}}},' for a, b, o in rr]
        lines += ['};', '}  // namespace', '',
                  f'const CjkMap cjk_map_{tag} = {{0x21, 0x74, 0x21, 94, dec_{tag}, enc_ranges_{tag}, '
                  f'{len(rr)}, enc_{tag}}};', '']
write('eucjp', lines)

lines = arr('uint16_t', 'gb18030_2b_uni', gb_2b)
lines.append(f'const Gb4Range gb18030_4b_ranges[{len(gb4_ranges)}] = {{')
lines += [f'{{{l},0x{cp:04X},{n}}},' for l, cp, n in gb4_ranges]
lines += ['};', f'const uint32_t gb18030_4b_range_count = {len(gb4_ranges)};']
write('gb18030', lines)
print('wrote text/gen/cjk_*.cpp:', ', '.join(f'{n} {len(s[0])}' for n, s in SETS.items()),
      f'gb18030 {len(gb4_ranges)} four-byte runs')
for n in notes:
    print('note:', n)
