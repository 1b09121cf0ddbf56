// CHAR: the text type of the value cells. Bytes in the calling thread's
// character set; lengths in bytes. Descriptor, entry tables, comparisons,
// LIKE, wire form, conversions into CHAR and the text writers shared by the
// string functions. Raises 962/973 (LIKE escape), 963 (truncation, level 3
// when str_trunc_warning is off), 71 (temporal text until those types land),
// 73 (a value beyond the cell limit) and 64 (memory).
#pragma once

#include "types/ttype.h"

TType* make_type_char();
int str_cmp(const void* a, int alen, const void* b, int blen);

// Sort images of a text in collation cs: (k0, k1) of two texts order as
// str_cmp orders them where the images differ (equal images decide
// nothing). Only for a set with one-byte characters and a sort-key routine
// (text_images_usable); false for a text with a byte outside printable
// ASCII, which is then compared in full.
bool text_images_usable(const CharSet* cs);
bool text_sort_images(const CharSet* cs, const uint8_t* p, int len, uint64_t& k0, uint64_t& k1);
void str_output(QVVar* cell, DBC* conn);

extern Operator char_ops[];
extern const int char_op_count;
extern Method char_methods[];
extern const int char_method_count;

void str_like(QVVar* args, QVVar* result);
void str_notlike(QVVar* args, QVVar* result);
void str_to_nstr(QVVar* args, QVVar* result);

// Conversions into CHAR; param is the declared length, below 1 none.
void str_to_str(QVVar* src, int param, QVVar* dst);
void bin_to_str(QVVar* src, int param, QVVar* dst);
void i1_to_str(QVVar* src, int param, QVVar* dst);
void i2_to_str(QVVar* src, int param, QVVar* dst);
void i4_to_str(QVVar* src, int param, QVVar* dst);
void i8_to_str(QVVar* src, int param, QVVar* dst);
void num_to_str(QVVar* src, int param, QVVar* dst);
void r4_to_str(QVVar* src, int param, QVVar* dst);
void r8_to_str(QVVar* src, int param, QVVar* dst);
void date_to_str(QVVar* src, int param, QVVar* dst);
void time_to_str(QVVar* src, int param, QVVar* dst);
void dt_to_str(QVVar* src, int param, QVVar* dst);

// Text writers. n and the sizes they derive are checked in 64 bits: a value
// beyond the cell limit raises 73 and leaves the cell unchanged.
// SetStr: n bytes and two zero bytes after them (not counted in len).
void SetStr(QVVar* cell, const void* bytes, int64_t n);
// SetData: exactly n bytes.
void SetData(QVVar* cell, const void* bytes, int64_t n);
// appendStr: n more bytes after the cell's value; nothing when n < 1; the
// present bit is left as it was.
void appendStr(QVVar* cell, const char* bytes, int64_t n);
