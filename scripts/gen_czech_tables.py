#!/usr/bin/env python3
"""Generates the weight tables of the Czech collations latin2_czech_cs and
cp1250_czech_cs into text/gen/czech_tables.cpp. The orders are written below
as characters; the Python codecs iso8859_2 and cp1250 give their bytes. Run
from the repo root:
    python3 scripts/gen_czech_tables.py
The output is checked in; rerun only when an order changes. Every byte must
get at most one weight per table; a clash stops the script."""
import sys


def fail(msg):
    sys.exit('gen_czech_tables: ' + msg)


def byte_of(ch, codec):
    if isinstance(ch, int):
        return ch
    b = ch.encode(codec)
    if len(b) != 1:
        fail(f'{ch!r} is not one byte in {codec}')
    return b[0]


def table(rows, codec, default=0):
    """rows: (weight, characters) with characters a string of single
    characters (spaces ignored) or a list mixing characters and byte values."""
    t = [None] * 256
    for w, chars in rows:
        items = chars.split() if isinstance(chars, str) else chars
        for ch in items:
            b = byte_of(ch, codec)
            if t[b] is not None and t[b] != w:
                fail(f'{codec}: byte 0x{b:02X} weighs {t[b]} and {w}')
            t[b] = w
    return [default if w is None else w for w in t]


DIGITS = '0 1 2 3 4 5 6 7 8 9'.split()

# ---- latin2_czech_cs: four levels -------------------------------------------------
L0 = [(3, 'A a Ą ą Á Â Ă Ä á â ă ä'), (4, 'B b'), (6, 'Ć Ç Č ć ç č'), (7, 'D d Ď Đ ď đ'),
      (8, 'E e É Ę Ë Ě é ę ë ě'), (9, 'F f'), (10, 'G g'), (11, 'H h'), (13, 'I i Í Î í î'),
      (14, 'J j'), (15, 'K k'), (16, 'L l Ľ ľ Ĺ ĺ'), (17, 'Ł ł'), (18, 'M m'), (19, 'N n Ń Ň ń ň'),
      (20, 'O o Ó Ô Ő Ö ó ô ő ö'), (21, 'P p'), (22, 'Q q'), (23, 'R r Ŕ ŕ'), (24, 'Ř ř'), (25, 'S s'),
      (26, 'Ś Š Ş ś š ş'), (27, 'T t Ť ť Ţ ţ'), (28, 'U u Ů Ú Ű Ü ů ú ű ü'), (29, 'V v'), (30, 'W w'),
      (31, 'X x'), (32, 'Y y Ý ý'), (33, 'Z z'), (34, 'Ź Ž Ż ź ž ż')] + \
     [(35 + i, d) for i, d in enumerate(DIGITS)]
L1_LETTERS = ['A a', 'Á á', 'Â â', 'Ä ä', 'Ă ă', 'Ą ą', 'B b', None, 'Č č', 'Ć ć', 'Ç ç', 'D d', 'Ď ď',
              'Đ đ', 'E e', 'É é', 'Ě ě', 'Ë ë', 'Ę ę', 'F f', 'G g', 'H h', None, 'I i', 'Í í', 'Î î',
              'J j', 'K k', 'L l', 'Ĺ ĺ', 'Ľ ľ', 'Ł ł', 'M m', 'N n', 'Ň ň', 'Ń ń', 'O o', 'Ó ó', 'Ô ô',
              'Ö ö', 'Ő ő', 'P p', 'Q q', 'R r', 'Ŕ ŕ', 'Ř ř', 'S s', 'Š š', 'Ś ś', 'Ş ş', 'T t', 'Ť ť',
              'Ţ ţ', 'U u', 'Ú ú', 'Ů ů', 'Ü ü', 'Ű ű', 'V v', 'W w', 'X x', 'Y y', 'Ý ý', 'Z z', 'Ž ž',
              'Ź ź', 'Ż ż']
# Level 1 from 3 on; None leaves a weight to a letter pair (c after B, ch after H).
L1 = [(3 + i, p) for i, p in enumerate(L1_LETTERS) if p] + [(70 + i, d) for i, d in enumerate(DIGITS)]
if dict((p, w) for w, p in L1)['Z z'] != 66:
    fail('latin2 level 1 letters')
# Level 2: lower case before upper case; c and C (17, 18) and ch, Ch, CH (47-49)
# come from the letter pairs.
L2 = []
w = 3
for pair in L1_LETTERS:
    if pair is None:
        w += 2 if w < 40 else 3
        continue
    upper, lower = pair.split()
    L2 += [(w, lower), (w + 1, upper)]
    w += 2
L2 += [(138 + i, d) for i, d in enumerate(DIGITS)]
if dict((c, w) for w, c in L2)['Ż'] != 137 or dict((c, w) for w, c in L2)['č'] != 19 or \
        dict((c, w) for w, c in L2)['i'] != 50:
    fail('latin2 level 2 letters')
L3_SIGNS = ['.', ',', ';', '?', '!', ':', '"', '`', "'", '/', '|', '\\', '(', ')', '[', ']', '<', '>',
            '{', '}', '@', '&', '%', '#', '^', '_', '~', '=', '+', '*', '-', '×']
L3 = L2 + [(148 + i, [s]) for i, s in enumerate(L3_SIGNS)]
for k in range(0x20):
    if k != 0x09:
        L3.append((180 + k, [k, 0x80 + k]))
L3.append((189, [0x89]))
L3 += [(212, ['$']), (213, [0x7F]), (214, [0xA0]), (215, ['˘']), (216, ['¤']), (217, ['§']), (218, ['¨']),
       (219, [0xAD]), (220, ['°']), (221, ['˛']), (222, ['´']), (223, ['ˇ']), (224, ['¸']), (225, ['˝']),
       (226, ['ß']), (227, ['÷']), (228, ['˙'])]
SPACE_AND_C = [(2, [0x09, 0x20]), (255, ['C', 'c'])]

cz_levels = []
for rows in (L0, L1, L2, L3):
    cz_levels.append(table(rows + SPACE_AND_C, 'iso8859_2'))
if cz_levels[0][0x41] != 3 or cz_levels[3][0x89] != 189 or cz_levels[3][0x09] != 2:
    fail('latin2 anchors')

SORT_ORDER_CZECH = list(range(0x40)) + [int(x, 16) for x in '''
40 41 47 48 4C 4E 53 54 55 56 5A 5B 5C 60 61 64
69 6A 6B 6E 72 75 7A 7B 7C 7D 7F 83 84 85 86 87
88 41 47 48 4C 4E 53 54 55 56 5A 5B 5C 60 61 64
69 6A 6B 6E 72 75 7A 7B 7C 7D 7F 89 8A 8B 8C 00
01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10
11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F FF
42 FF 5D FF 5E 6F FF FF FF 70 71 73 80 FF 81 82
FF 42 FF 5D FF 5E 6F FF FF 70 71 73 80 FF 81 82
6C 43 44 45 46 5F 49 4B 4A 4F 51 52 50 59 57 4D
FF 62 63 65 66 67 68 FF 6D 77 76 78 79 7E 74 FF
6C 43 44 45 46 5F 49 4B 4A 4F 51 52 50 59 58 4D
FF 62 63 65 66 67 68 FF 6D 77 76 78 79 7E 74 FF'''.split()]
if len(SORT_ORDER_CZECH) != 256:
    fail('sort_order_czech length')

# ---- cp1250_czech_cs: two levels ---------------------------------------------------
CTRL = list(range(0x20))
W1 = [(129, CTRL + [0x7F, 0x80, 0x81, 0x83, 0x88, 0x90, 0x98, '¶']), (130, [' ', 0xA0])]
W1 += [(131 + i, [s]) for i, s in enumerate('! " # $ % & \' ( ) * + , - . /'.split())]
W1 += [(146 + i, [d]) for i, d in enumerate(DIGITS)]
W1 += [(156 + i, [s]) for i, s in enumerate(': ; < = > ? @'.split())]
W1 += [(164, 'A a Ą ą Á Â Ă Ä á â ă ä'), (165, 'B b'), (166, 'Ć Ç ć ç'), (167, 'Č č'), (168, 'D d Ď Đ ď đ'),
       (169, 'E e É Ę Ë Ě é ę ë ě'), (170, 'F f'), (171, 'G g'), (172, 'H h'), (174, 'I i Í Î í î'),
       (175, 'J j'), (176, 'K k'), (177, 'L l Ł ł Ľ ľ Ĺ ĺ'), (178, 'M m'), (179, 'N n Ń Ň ń ň'),
       (180, 'O o Ó Ô Ő Ö ó ô ő ö'), (181, 'P p'), (182, 'Q q'), (183, 'R r Ŕ ŕ'), (184, 'Ř ř'),
       (185, 'S s Ś ś Ş ş'), (186, 'Š š'), (187, 'ß'), (188, 'T t Ť ť Ţ ţ'), (189, 'U u Ů Ú Ű Ü ů ú ű ü'),
       (190, 'V v'), (191, 'W w'), (192, 'X x'), (193, 'Y y Ý ý'), (194, 'Z z Ź ź Ż ż'), (195, 'Ž ž')]
W1 += [(196 + i, [s]) for i, s in enumerate(['[', '\\', ']', '^', '_', '`', '{', '|', '}', '~'])]
W1 += [(206 + i, [b]) for i, b in enumerate([0x82, 0x84, 0x85, 0x86, 0x87, 0x89, 0x8B, 0x91, 0x92, 0x93,
                                             0x94, 0x95, 0x96, 0x97, 0x99, 0x9B])]
W1 += [(222 + i, [s]) for i, s in enumerate(['ˇ', '˘', '¤', '¦', '§', '¨', '©', '«', '¬', 0xAD, '®', '°',
                                            '±', '˛'])]
W1 += [(237 + i, [s]) for i, s in enumerate(['´', 'µ', '·', '¸', '»', '˝', '×', '÷', '˙'])]
W1 += [(255, 'C c')]

ASCII_PUNCT = [chr(b) for b in list(range(0x21, 0x30)) + list(range(0x3A, 0x41)) + list(range(0x5B, 0x61)) +
               list(range(0x7B, 0x7F))]
UPPER_NO_C = [chr(b) for b in range(0x41, 0x5B) if b != 0x43]
LOWER_NO_C = [chr(b) for b in range(0x61, 0x7B) if b != 0x63]
W2 = [(1, [' '] + ASCII_PUNCT + DIGITS + UPPER_NO_C +
       [0x82, 0x84, 0x85, 0x86, 0x87, 0x89, 'Š', 0x8B, 'Ž', 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x99,
        0x9B, 'ˇ', '˘', '¤', '¦', '§', '¨', '©', '«', '¬', 0xAD, '®', '°', '±', '˛', '´', 'µ', '·', '¸',
        '»', '˝', '×', '÷', '˙', 'Č', 'Ř', 'ß']),
      (2, [0x00] + LOWER_NO_C + ['š', 'ž', 0xA0, 'č', 'ř']),
      (3, [0x01] + 'Ś Ť Ż Ŕ Á Ĺ Ć É Í Ď Ń Ó Ú Ý'.split()),
      (4, [0x02] + 'ś ť ż ŕ á ĺ ć é í ď ń ó ú ý'.split()),
      (5, [0x03] + 'Ź Ş Ľ Â Ç Ě Î Đ Ň Ô Ů Ţ'.split()),
      (6, [0x04] + 'ź ş ľ â ç ě î đ ň ô ů ţ'.split()),
      (7, [0x05] + 'Ł Ă Ë Ö Ü'.split()),
      (8, [0x06] + 'ł ă ë ö ü'.split()),
      (9, [0x07] + 'Ä Ę Ő Ű'.split()),
      (10, [0x08] + 'ä ę ő ű'.split())]
W2 += [(11 + i, [0x09 + i]) for i in range(6)]
W2 += [(17, [0x0F, 'Ą']), (18, [0x10, 'ą'])]
W2 += [(19 + i, [0x11 + i]) for i in range(15)]
W2 += [(34, [0x7F]), (35, [0x80]), (36, [0x81]), (37, [0x83]), (38, [0x88]), (39, [0x90]), (40, [0x98]),
       (41, ['¶']), (255, ['C', 'c'])]
win1 = table(W1, 'cp1250')
win2 = table(W2, 'cp1250')
if win1[ord('h')] != 172 or win1[ord('Z')] != 194 or win2[ord('a')] != 2 or win2[0x11] != 19:
    fail('cp1250 anchors')

# ---- output ---------------------------------------------------------------------------


def arr(name, vals, per=16):
    lines = [f'const uint8_t {name}[256] = {{']
    for i in range(0, 256, per):
        lines.append(', '.join(str(v) for v in vals[i:i + per]) + ',')
    lines.append('};')
    return lines


lines = ['// Generated by scripts/gen_czech_tables.py; do not edit.', '#include "text/cs_ops.h"', '',
         'const uint8_t cz_sort_table[4][256] = {']
for lvl in cz_levels:
    lines.append('{')
    for i in range(0, 256, 16):
        lines.append(', '.join(str(v) for v in lvl[i:i + 16]) + ',')
    lines.append('},')
lines.append('};')
lines += arr('sort_order_czech', SORT_ORDER_CZECH)
lines += arr('sort_order_win1250ch1', win1)
lines += arr('sort_order_win1250ch2', win2)
open('text/gen/czech_tables.cpp', 'w').write('\n'.join(lines) + '\n')
unweighed = {n: sum(1 for v in t if v == 0) for n, t in
             (('latin2 level 3', cz_levels[3]), ('cp1250 level 1', win1), ('cp1250 level 2', win2))}
print('wrote text/gen/czech_tables.cpp; bytes without weight:', unweighed)
