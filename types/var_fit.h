// What a procedural variable, record field or collection element of a
// declared CHAR(n) or NUMERIC(p,s) type keeps of a value: a text cut to n
// characters of the thread's character set, a NUMERIC brought to scale s
// (dropping lower digits) and refused when it has more integer digits than
// p - s allows. Assignment, FETCH and INTO share it, so that every way of
// storing into a variable gives the same value or the same error.
#pragma once

#include <cstdint>

struct QVVar;

// Bytes of the first `chars` characters of the n bytes at s in the calling
// thread's character set; n when chars is below 1 or the text is shorter.
uint32_t fit_text_len(const char* s, uint32_t n, int32_t chars);

// A NUMERIC value a (alen bytes) for a target declared by typmod (scale in
// the low 16 bits, 0xFFFF none; precision in the high 16 bits, none below
// 65536; typmod below 0 declares neither): NUM_OK with *rescaled false when
// a already has the scale, NUM_OK with the 17-byte value in r when rescaled,
// NUM_OVERFLOW when it does not fit 128 bits or the precision.
int fit_numeric(const uint8_t* a, int alen, int32_t typmod, uint8_t* r, bool* rescaled);

// Brings a value cell of `type` to typmod in place: a text's length is cut,
// a rescaled NUMERIC is written into the cell's own buffer (var_write, from
// curr_mem()). Absent values, objects, other types and typmod below 0 are
// left alone. Raises 73 (level 3) for a NUMERIC that does not fit; the cell
// is unchanged then.
void fit_declared(QVVar* v, int32_t type, int32_t typmod);

// Whether fit_declared would leave the cell as it is (and raise nothing).
bool fits_declared(const QVVar* v, int32_t type, int32_t typmod);
