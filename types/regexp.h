// REGEXP_LIKE, REGEXP_INSTR, REGEXP_SUBSTR and REGEXP_REPLACE over CHAR
// values, on PCRE. Each call compiles its pattern, matches and frees it; the
// compiled pattern and converted copies come from curr_mem() and are freed
// before returning or raising. Text of a multi-byte character set is matched
// in UTF-8 (positions stay in characters). Patterns run under fixed match
// and recursion limits: hitting one raises 1075 naming the limit. Raises
// 1075 (pattern does not compile), 578 (REGEXP_REPLACE position or
// occurrence), 64 (memory).
#pragma once

#include "types/ttype.h"

extern Method regexp_methods[];
extern const int regexp_method_count;

// The longest forms; the shorter ones fill in their defaults.
void regexp_like3(QVVar* args, QVVar* result);
void regexp_instr5(QVVar* args, QVVar* result);
void regexp_substr5(QVVar* args, QVVar* result);
void regexp_replace6(QVVar* args, QVVar* result);
