// The character-set operations the scanners use, behind one small interface.
// Until the character-set registry is linked in, every text is treated as
// UTF-8 (the server character set): conversions copy and upper-casing folds
// ASCII letters only. Results live in curr_mem(); allocation may raise 64.
#pragma once

struct CharSet;

// Byte length (>= 2) of the multi-byte character starting at `p`, or 0 when
// none starts there (ASCII, stray or truncated bytes).
int scan_mbcharlen(const CharSet* cs, const unsigned char* p);
// Whether `cs` has multi-byte characters.
bool scan_cs_multibyte(const CharSet* cs);
// Length of the longest run of whole characters of `p` within `max` bytes.
int scan_well_formed_len(const CharSet* cs, const char* p, int len, int max);
// `len` bytes of text in `cs` as a new NUL-terminated UTF-8 string,
// upper-cased when `upper`.
char* scan_to_utf8(const CharSet* cs, const char* p, int len, bool upper);
// NUL-terminated `text` of `len` bytes in `cs` converted to the thread's
// character set; `text` itself when no conversion is needed.
char* scan_to_thread_cs(const CharSet* cs, char* text, int len);
