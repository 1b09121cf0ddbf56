// The operator registry: the type files' operator entries gathered in module
// order, resolved, sorted by symbol and numbered at start-up (read without
// locks afterwards), the look-up by symbol and operand types with its
// conversion scores, and plug-in operators under blade_lock.
#pragma once

#include <cstdint>

#include "server/xvector.h"

struct DBC;
struct MemCtx;
struct SRow;

struct Operator;
struct TType;

// Start-up, after the type table: resolves the type names (printing a line
// for a name that does not resolve), sorts and numbers the table.
void init_buildin_ops();

// Number of built-in entries.
int buildin_op_count();
// The entry numbered n (1..count). Any other n raises 578 (level 3).
Operator* get_operator(int n);

// The best operator for the symbol (ASCII case ignored) and operand types
// (left null for a prefix operator), or null. Results are cached; a miss is
// not.
Operator* get_operator(const char* symbol, TType* left, TType* right);
// The same search without the cache; *score gets the winner's score.
Operator* find_buildin_operator(const char* symbol, TType* left, TType* right, int* score);

Operator* get_blade_operator(const char* symbol, TType* left, TType* right);
void add_blade_operator(Operator* op);
// The i-th plug-in operator in registration order, null past the last.
Operator* blade_operator_at(int i);

// The rows of SYS_OPERATORS (NAME, RET_TYPE, L_OPERAND_TYP, R_OPERAND_TYP,
// IS_SYS): the built-in entries in number order, then the plug-in ones; one
// block of ctx each, appended to rows.
void sys_operators_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The SHOW OPERATORS listing: NAME, RET_TYPE, L_OPERAND_TYPE, R_OPERAND_TYPE
// (CHAR(32)) and IS_SYS, the built-in entries then the plug-in ones.
void send_operator_info(DBC* dbc);

// Symbol order: bytes unsigned, a-z folded to A-Z; a prefix sorts first.
int op_sym_cmp(const char* a, const char* b);

// The start-up sort, pivot step k shared by the whole sort (starts at 2).
void QuickSort(Operator** table, int lo, int hi, int& k);
