// Error recording and text formatting over procedural value cells, on the
// runtime's formatting engine (strfmt_with, server/error.h).
#pragma once

#include <cstdint>

#include "server/error.h"

struct QVVar;

// Procedural forms: `args` holds `count` cell pairs (value, then a cell whose
// data word is the value's TypeID). Both log a non-empty text, record, and do
// not throw. The first formats row `number`'s message; the second its own
// `text`, logged with number 0 and recorded with `code` as number and code.
void set_error(int level, int number, QVVar* args, int count);
void set_error(int level, const char* text, int code, QVVar* args, int count);

// Formats procedural values into `buffer` (at most size - 1 characters and a
// terminating zero); returns the characters written. See fetch_arg below.
int qv_strfmt(char* buffer, int size, const char* format, QVVar* args, int count);
// Fetch argument `index` and advance it. Owned by the value-cell code (they
// go through the conversion table); get_arg_str gives "" for anything but a
// present CHAR value, converted to UTF-8 in the current memory context.
int32_t get_arg_i4(QVVar* args, int count, int& index);
int64_t get_arg_i8(QVVar* args, int count, int& index);
const char* get_arg_str(QVVar* args, int count, int& index);
