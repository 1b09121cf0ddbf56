// The import line format: one line of an IMPORT stream becomes a record whose
// cells match the table's columns. Two forms, chosen by the separator: text
// fields each followed by the separator byte (no quoting, no escapes), or,
// with separator 0, a map of 2-bit entries (NULL bit, 4-byte length bit) per
// stored column followed by big-endian length-prefixed values.
#pragma once

#include <cstdint>

struct Table;
struct Record;
struct CharSet;

// What a conversion needs of the session: the client's and the database's
// character sets and the date-time mask (null or empty: the default mask).
struct LineCtx {
  const CharSet* client;
  const CharSet* db;
  const char* mask;
};

// The calling thread's session values (client set UTF-8 when none is known).
LineCtx session_line_ctx();

// Fills every cell of rec (rec->count == t->field_num) from the line of len
// bytes. Text form: every field, the last one included, must be followed by
// sep, and line[len] must be a NUL byte. Length-prefixed form (sep 0): every
// length is checked against the bytes left and line[len] must be writable.
// The line is modified while fields are converted (a NUL over each field's
// end, put back afterwards, also when the conversion fails). CLOB and BLOB cells borrow the line's bytes
// (kind 42) unless the text was converted (kind 43, owned): the line must
// outlive the record's use. Dropped columns, label columns and types without
// a text form stay NULL. Raises at level 3: 1160 for a missing separator or
// a value beyond the line, 71 / 73 for malformed / out-of-range numbers, 608
// for a date against the mask; after an error the cells before the failing
// column keep their values. Returns false only for a table without columns.
bool text2record(Table* t, char* line, int len, char sep, Record* rec, const LineCtx& ctx);

// A LOB cell over n bytes: borrowed (kind 42, the bytes must outlive the
// cell's use) or an owned copy in curr_mem() (kind 43); the cell owns the
// handle. REQUIRES: an empty cell.
struct QVVar;
void put_lob_cell(QVVar* cell, const char* bytes, uint32_t n, bool owned);
