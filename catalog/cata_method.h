// The method registry: the built-in functions the type files offer, gathered
// in module order, sorted by name under the catalog case rule and numbered at
// start-up (read without locks afterwards); the look-up by name and argument
// types with its scores and its ambiguity check; plug-in methods under
// blade_lock; the SYS_METHODS rows and the SHOW METHODS listing.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct DBC;
struct List;
struct MemCtx;
struct Method;
struct SRow;

// Start-up, after the type table: sorts and numbers the table.
void init_buildin_mthds();

// Number of built-in entries.
int buildin_mthd_count();
// The entry numbered n (1..count). Any other n raises 578 (level 3).
Method* get_method(int n);

// The best method for the name and the argument types (each cell's datum a
// TType*; null for a call without arguments), or null: of the entries
// narrowing the fewest arguments (method_narrowings), the best scored. Two
// or more built-in entries sharing both raise 976 (level 3, the name) unless
// allow_ambiguous, which returns the first in sorted order and caches
// nothing; otherwise a found method is cached, a miss is not. When no
// built-in entry matches, the plug-in methods answer.
Method* get_method(const char* name, List* arg_types, bool allow_ambiguous);
// The built-in search without the cache: the first best entry as
// get_method chooses it, its score (in *score, -1 when none) and how many
// entries share its narrowings and score (in *ties).
Method* find_buildin_method(const char* name, List* arg_types, int* score, int* ties);

// The score of one entry against the argument types: -1 no match, 1 for no
// parameters and no arguments, else 1 plus per argument 100 for the
// parameter's type id, 10 for the NULL type, else the conversion score.
int method_score(const Method* m, List* arg_types);
// How many arguments the entry would narrow: a NUMERIC, FLOAT, DOUBLE or
// text value passed as an integer (its fraction dropped), or a NUMERIC,
// DOUBLE or text value passed as FLOAT. The look-up prefers the entries
// narrowing fewest before comparing scores, so POWER(2, 0.5) and
// POWER(2, '0.5') keep their exponent.
int method_narrowings(const Method* m, List* arg_types);

// The best plug-in method; a tie raises 976 (level 3) whatever the caller
// allows.
Method* get_blade_method(const char* name, List* arg_types);
// Registers m (owned by the caller, kept for the life of the process); it
// is neither sorted, numbered nor resolved.
void add_blade_method(Method* m);
// The i-th plug-in method in registration order, null past the last.
Method* blade_method_at(int i);

// Name order: bytes unsigned, a-z folded to A-Z while g_cata_caps is set;
// a prefix sorts first.
int mthd_name_cmp(const char* a, const char* b);

// The parameter type names joined with "," into buf (size bytes with the
// terminating zero); a name that does not fit is left out and the rest are
// still tried. Returns buf.
char* method_param_text(const Method* m, char* buf, int size);

// The rows of SYS_METHODS (NAME, RET_TYPE, PARAM_NUM, PARAMS, IS_SYS): the
// built-in entries in number order, then the plug-in ones (IS_SYS false);
// one block of ctx each, appended to rows.
void sys_methods_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The SHOW METHODS listing: NAME, RET_TYPE (CHAR(32)), PARAM_NUM, PARAMS
// (CHAR(128)), IS_SYS; the built-in entries then the plug-in ones.
void send_method_info(DBC* dbc);

// The start-up sort, pivot step k shared by the whole sort (starts at 2).
void QuickSort(Method** table, int lo, int hi, int& k);
