// The character-set operations the scanners use, behind one small interface.
// A null set stands for UTF-8 (the server character set). Results live in
// curr_mem(); allocation may raise 64.
#pragma once

struct CharSet;

// Byte length (>= 2) of the multi-byte character starting at `p`, or 0 when
// none starts there (ASCII, stray or truncated bytes). `p` lies in a
// NUL-terminated text; nothing past its NUL byte is read.
int scan_mbcharlen(const CharSet* cs, const unsigned char* p);
// Whether `cs` has multi-byte characters.
bool scan_cs_multibyte(const CharSet* cs);
// Length of the longest run of whole characters of `p` within `max` bytes.
int scan_well_formed_len(const CharSet* cs, const char* p, int len, int max);
// `len` bytes of text in `cs` as a new NUL-terminated UTF-8 string,
// upper-cased with the UTF-8 collation's case mapping when `upper`. Bytes that
// are not characters of `cs` are dropped.
char* scan_to_utf8(const CharSet* cs, const char* p, int len, bool upper);
// NUL-terminated `text` of `len` bytes in `cs` converted to the thread's
// character set (Thd::cset, null: UTF-8); `text` itself when both sets encode
// alike.
char* scan_to_thread_cs(const CharSet* cs, char* text, int len);
