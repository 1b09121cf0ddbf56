// Conversion of text between character sets, and measuring text by characters.
// A text is a start and a length; a length of 0 or less means NUL-terminated.
// Undecodable bytes are stepped over one at a time and characters the target
// cannot represent are dropped; conversion itself never fails. Allocations
// raise memory error 64 (level 9). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

struct CharSet;
struct MemCtx;

// Bytes of the output area for n source bytes: n * to.max_bytes / from.min_bytes + 4,
// computed in 64 bits. The converters refuse an area above INT32_MAX (its
// length could not be reported) with memory error 64 before allocating.
uint64_t strconv_area(const CharSet* from, const CharSet* to, uint64_t n);

// A new block of `ctx` with the converted text and two zero bytes; *out_len
// (when not null) receives the converted length. Released with mc_free.
char* strconv(MemCtx* ctx, const CharSet* from, const CharSet* to, const char* text,
              int len, int* out_len);

// The caller offers buf of size bytes. Same character sets: size 0 gives a
// copy in the current context, any other size returns `text` itself. Different
// sets: the result is written into buf when it holds the whole output area,
// else into a new block of the current context, followed by two zero bytes.
// The caller frees the result with mc_free only when it is neither buf nor text.
char* strconv(const CharSet* from, const CharSet* to, const char* text, int len, char* buf,
              int size, int* out_len);

// Converts n bytes into [out, out + cap - 2) and writes two zero bytes after
// the result; returns the bytes written before them. cap of strconv_area
// bytes always holds the whole result.
size_t strconv_into(const CharSet* from, const CharSet* to, const char* text, size_t n, char* out,
                    size_t cap);
// strconv_area, refused with memory error 64 above INT32_MAX (a length that
// an int could not report).
size_t strconv_checked_area(const CharSet* from, const CharSet* to, size_t n);

// Bytes of the longest well-formed prefix of the text.
int strwlen(const CharSet* cs, const char* text, int len);
// Bytes of the first n characters, never more than len.
int strnlen(const CharSet* cs, const char* text, int len, int n);
