// Replies of one named value: a one-column "A" named after the value, then
// one "R" carrying it. The name and text values are UTF-8 and go out in the
// session character set; numbers go out in their type's wire form (as text
// when the session asked for text results). Nothing is flushed.
#pragma once

#include <cstdint>

struct DBC;

void send_bool_var(DBC* conn, const char* name, bool value);       // BOOLEAN, "T" or "F"
void send_int_var(DBC* conn, const char* name, int32_t value);     // INTEGER
void send_long_var(DBC* conn, const char* name, int64_t value);    // BIGINT
void send_double_var(DBC* conn, const char* name, double value);   // DOUBLE
// CHAR; an empty text goes out with the count 0.
void send_str_var(DBC* conn, const char* name, const char* value);

// SHOW of a qova.ini parameter under the given name, by its type; false
// (nothing sent) when no parameter has the name.
bool show_setup(DBC* conn, const char* name);
// One "R" per parameter for a described four-column result: the name, "T",
// "R/W" and the description.
void show_setups(DBC* conn);
// The whole parameter table as a complete result: VAR_NAME, VAR_TYPE, VALUE,
// IS_GLOBAL, ACCESS, DESCRI, one row per table row (titles included).
void send_setups(DBC* conn);
