// SQL text of captured changes: the statement that repeats a row change
// (INSERT, UPDATE or DELETE with literals of the stored values), the stored
// text of a DDL item, and an empty text for any other item. Reads only the
// payload and the table definition in force at the item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pl/builtin/modi_log_fmt.h"

// A name as SQL text: a regular identifier as it is, else delimited with
// '"' doubled.
std::string modi_printed_name(const char* name);
// Appends the literal of one stored value of `type` (len bytes at cur, none
// read at or past end) and moves cur past the value. A value that does not
// fit what remains prints null and leaves cur at end.
void modi_bin2str(std::string& out, int type, const uint8_t*& cur, const uint8_t* end, uint32_t len);
// The SQL text of an item of `kind` (t: the definition of its table, used by
// kinds 1 to 3; user: the polling session's login name, kind 14).
std::string modi_item_sql(const ModiTable* t, int kind, const uint8_t* payload, size_t len, const char* user);
