#include "pl/debug/pl_listing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_trigger.h"
#include "net/dispatch.h"
#include "net/var_reply.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/pl_nodes.h"
#include "pl/builtin/bldin.h"
#include "pl/compile/pl_opcodes.h"
#include "pl/compile/pl_package.h"
#include "pl/pl_packages.h"
#include "pl/pl_routines.h"
#include "pl/procedure.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_trigger.h"
#include "storage/heap_table.h"
#include "trans/trans_ctl.h"
#include "types/auth_check.h"
#include "types/decimal.h"

namespace {

// How an instruction's line is made and which indexes the walk goes on at.
enum ListKind : uint8_t {
  LK_NONE,     // no line
  LK_PLAIN,    // the name alone
  LK_INTS,     // the operand words fill the %d conversions in order
  LK_JUMP2,    // two targets, both walked
  LK_JZ,       // one target, walked
  LK_GOTO,     // target and frames to leave; the target walked
  LK_JMP,      // no line, the walk goes on at the target
  LK_RET,      // the walk ends
  LK_FRAME,    // PUSH_FRAME: its exception table is listed
  LK_STR,      // a text constant
  LK_BOOL,
  LK_LONG,
  LK_FLT,
  LK_DBL,
  LK_NUM,
  LK_CURSOR,   // cursor name and the statement text of its SQL record
  LK_DCURSOR,  // cursor name
  LK_DML,      // the statement text of an SQL record
  LK_CALL,     // the callee's name
  LK_SYSCALL,  // the built-in's name
  LK_SUBLINK,
  LK_TESTIN,   // operands printed second first
};

struct ListOp {
  const char* name;
  const char* format;
  int8_t words;
  ListKind kind;
};

constexpr ListOp kListOps[PL_OP_COUNT] = {
    {"NULLOP", "NULLOP", 1, LK_PLAIN},  // 0
    {"TRANS_BEGIN", "TRANS_BEGIN", 1, LK_PLAIN},  // 1
    {"TRANS_ABORT", "TRANS_ABORT", 1, LK_PLAIN},  // 2
    {"TRANS_COMMIT", "TRANS_COMMIT", 1, LK_PLAIN},  // 3
    {"TRANS_RB_TO", "TRANS_RB_TO %s", 2, LK_STR},  // 4
    {"TRANS_SAVEPOINT", "TRANS_SAVEPOINT %s", 2, LK_STR},  // 5
    {"ATRAN_BEGIN", "ATRAN_BEGIN", 1, LK_PLAIN},  // 6
    {"ATRAN_POP", "ATRAN_POP", 1, LK_PLAIN},  // 7
    {"PUSH_FRAME", "PUSH_FRAME XP(%d)", 2, LK_FRAME},  // 8
    {"POP_FRAME", "POP_FRAME", 1, LK_PLAIN},  // 9
    {"CLR_EX", "CLR_EX", 1, LK_PLAIN},  // 10
    {nullptr, "", 0, LK_NONE},  // 11
    {"CONST_NULL", "CONST_NULL", 1, LK_PLAIN},  // 12
    {"CONST_BOOL", "CONST_BOOL %s", 2, LK_BOOL},  // 13
    {"CONST_I1", "CONST_I1 %d", 2, LK_INTS},  // 14
    {"CONST_I2", "CONST_I2 %d", 2, LK_INTS},  // 15
    {"CONST_I", "CONST_I %d", 2, LK_INTS},  // 16
    {"CONST_L", "CONST_L %ld", 3, LK_LONG},  // 17
    {"CONST_F", "CONST_F %s", 2, LK_FLT},  // 18
    {"CONST_D", "CONST_D %s", 3, LK_DBL},  // 19
    {"CONST_N", "CONST_N %s", 2, LK_NUM},  // 20
    {"CONST_STR", "CONST_STR '%s'", 2, LK_STR},  // 21
    {"CONST_UTFSTR", "CONST_UTFSTR '%s'", 2, LK_STR},  // 22
    {nullptr, "", 0, LK_NONE},  // 23
    {"CONST_CLOB", "CONST_CLOB '%s'", 2, LK_STR},  // 24
    {"LOAD_GVAR", "LOAD_GVAR %d", 2, LK_INTS},  // 25
    {"LOAD_VAR", "LOAD_VAR %d", 2, LK_INTS},  // 26
    {"LOAD_OBJ", "LOAD_OBJ %d", 2, LK_INTS},  // 27
    {"L_REF", "L_REF %d", 2, LK_INTS},  // 28
    {"L_REF0", "L_REF0", 1, LK_PLAIN},  // 29
    {"L_REF_CLR", "", 2, LK_NONE},  // 30
    {"PARA_REF", "PARA_REF %d", 2, LK_INTS},  // 31
    {"CLOSE_CURSOR", "CLOSE_CURSOR %d", 2, LK_INTS},  // 32
    {"STO_GVAR", "STO_GVAR %d", 2, LK_INTS},  // 33
    {"STO", "STO %d", 2, LK_INTS},  // 34
    {"STO_NOPOP", "STO_NOPOP %d", 2, LK_INTS},  // 35
    {"STO_N", "STO_N %d", 3, LK_INTS},  // 36
    {"STO_STR", "STO_STR TO(%d) PRECI(%d)", 3, LK_INTS},  // 37
    {"STO_REC", "STO_REC %d", 2, LK_INTS},  // 38
    {"STO_BIN", "STO_BIN %d", 2, LK_INTS},  // 39
    {"STO_LOB", "STO_LOB %d", 2, LK_INTS},  // 40
    {"STO_OBJ", "STO_OBJ %d", 2, LK_INTS},  // 41
    {nullptr, "", 0, LK_NONE},  // 42
    {"TYPE_CONVERT", "TYPE_CONVERT FROM %d(%d) TO %d(%d)", 5, LK_INTS},  // 43
    {"CONST_CURSOR", "CONST_CURSOR (%s) (%s) ADDR(%d) PN(%d)", 5, LK_CURSOR},  // 44
    {"DYNA_CURSOR", "DYNA_CURSOR (%s) ADDR(%d)  PN(%d)", 4, LK_DCURSOR},  // 45
    {"CURSOR_NEXT", "CURSOR_NEXT %d", 2, LK_INTS},  // 46
    {"FETCH", "FETCH FNO(%d) TYPE(%d) PREC(%d)", 4, LK_INTS},  // 47
    {"FETCH_REC", "FETCH_REC TO %d FN(%d)", 3, LK_INTS},  // 48
    {"FETCH_BULK", "FETCH_BULK CURSOR(%d) FN(%d) LIMIT(%d)", 4, LK_INTS},  // 49
    {"FETCH_BULK_REC", "FETCH_BULK_REC CURSOR(%d) FN(%d) LIMIT(%d)", 4, LK_INTS},  // 50
    {"GET_CUR_ATTR", "GET_CUR_ATTR %d %d", 3, LK_INTS},  // 51
    {"GET_SQL_ATTR", "GET_SQL_ATTR %d", 2, LK_INTS},  // 52
    {"GET_ROW_FIELD", "GET_ROW_FIELD %d", 2, LK_INTS},  // 53
    {"GET_OLD_FIELD", "GET_OLD_FIELD %d", 2, LK_INTS},  // 54
    {"GET_NEW_FIELD", "GET_NEW_FIELD %d", 2, LK_INTS},  // 55
    {"MIN_I1", "MIN_I1", 1, LK_PLAIN},  // 56
    {"MIN_I2", "MIN_I2", 1, LK_PLAIN},  // 57
    {"MIN_I", "MIN_I", 1, LK_PLAIN},  // 58
    {"MIN_L", "MIN_L", 1, LK_PLAIN},  // 59
    {"MIN_F", "MIN_F", 1, LK_PLAIN},  // 60
    {"MIN_D", "MIN_D", 1, LK_PLAIN},  // 61
    {"MIN_NUM", "MIN_NUM", 1, LK_PLAIN},  // 62
    {"MIN_STR", "MIN_STR", 1, LK_PLAIN},  // 63
    {"MAX_I1", "MAX_I1", 1, LK_PLAIN},  // 64
    {"MAX_I2", "MAX_I2", 1, LK_PLAIN},  // 65
    {"MAX_I", "MAX_I", 1, LK_PLAIN},  // 66
    {"MAX_L", "MAX_L", 1, LK_PLAIN},  // 67
    {"MAX_F", "MAX_F", 1, LK_PLAIN},  // 68
    {"MAX_D", "MAX_D", 1, LK_PLAIN},  // 69
    {"MAX_NUM", "MAX_NUM", 1, LK_PLAIN},  // 70
    {"MAX_STR", "MAX_STR", 1, LK_PLAIN},  // 71
    {"RET", "RET(%d)", 2, LK_RET},  // 72
    {"RET_SELF", "RET_SELF(%d)", 2, LK_RET},  // 73
    {"RET_NULL", "RET_NULL(%d)", 2, LK_RET},  // 74
    {"ADD_I", "ADD_I", 1, LK_PLAIN},  // 75
    {"ADD_L", "ADD_L", 1, LK_PLAIN},  // 76
    {"ADD_F", "ADD_F", 1, LK_PLAIN},  // 77
    {"ADD_D", "ADD_D", 1, LK_PLAIN},  // 78
    {"ADD_N", "ADD_N", 1, LK_PLAIN},  // 79
    {"ADD_STR", "ADD_STR", 1, LK_PLAIN},  // 80
    {"SUB_I", "SUB_I", 1, LK_PLAIN},  // 81
    {"SUB_L", "SUB_L", 1, LK_PLAIN},  // 82
    {"SUB_F", "SUB_F", 1, LK_PLAIN},  // 83
    {"SUB_D", "SUB_D", 1, LK_PLAIN},  // 84
    {"SUB_N", "SUB_N", 1, LK_PLAIN},  // 85
    {"MUL_I", "MUL_I", 1, LK_PLAIN},  // 86
    {"MUL_L", "MUL_L", 1, LK_PLAIN},  // 87
    {"MUL_F", "MUL_F", 1, LK_PLAIN},  // 88
    {"MUL_D", "MUL_D", 1, LK_PLAIN},  // 89
    {"MUL_N", "MUL_N", 1, LK_PLAIN},  // 90
    {"DIV_I", "DIV_I", 1, LK_PLAIN},  // 91
    {"DIV_L", "DIV_L", 1, LK_PLAIN},  // 92
    {"DIV_F", "DIV_F", 1, LK_PLAIN},  // 93
    {"DIV_D", "DIV_D", 1, LK_PLAIN},  // 94
    {"DIV_N", "DIV_N", 1, LK_PLAIN},  // 95
    {"MOD_I", "MOD_I", 1, LK_PLAIN},  // 96
    {"MOD_L", "MOD_L", 1, LK_PLAIN},  // 97
    {"NEG_I1", "NEG_I1", 1, LK_PLAIN},  // 98
    {"NEG_I2", "NEG_I2", 1, LK_PLAIN},  // 99
    {"NEG_I", "NEG_I", 1, LK_PLAIN},  // 100
    {"NEG_L", "NEG_L", 1, LK_PLAIN},  // 101
    {"NEG_F", "NEG_F", 1, LK_PLAIN},  // 102
    {"NEG_D", "NEG_D", 1, LK_PLAIN},  // 103
    {"NEG_N", "NEG_N", 1, LK_PLAIN},  // 104
    {"AND", "AND", 1, LK_PLAIN},  // 105
    {"OR", "OR", 1, LK_PLAIN},  // 106
    {"NOT", "NOT", 1, LK_PLAIN},  // 107
    {"CMPGI", "CMPGI", 1, LK_PLAIN},  // 108
    {"CMPGL", "CMPGL", 1, LK_PLAIN},  // 109
    {"CMPGF", "CMPGF", 1, LK_PLAIN},  // 110
    {"CMPGD", "CMPGD", 1, LK_PLAIN},  // 111
    {"CMPGN", "CMPGN", 1, LK_PLAIN},  // 112
    {"CMPGS", "CMPGS", 1, LK_PLAIN},  // 113
    {"CMPLI", "CMPLI", 1, LK_PLAIN},  // 114
    {"CMPLL", "CMPLL", 1, LK_PLAIN},  // 115
    {"CMPLF", "CMPLF", 1, LK_PLAIN},  // 116
    {"CMPLD", "CMPLD", 1, LK_PLAIN},  // 117
    {"CMPLN", "CMPLN", 1, LK_PLAIN},  // 118
    {"CMPLS", "CMPLS", 1, LK_PLAIN},  // 119
    {"CMPEI", "CMPEI", 1, LK_PLAIN},  // 120
    {"CMPEL", "CMPEL", 1, LK_PLAIN},  // 121
    {"CMPEF", "CMPEF", 1, LK_PLAIN},  // 122
    {"CMPED", "CMPED", 1, LK_PLAIN},  // 123
    {"CMPEN", "CMPEN", 1, LK_PLAIN},  // 124
    {"CMPES", "CMPES", 1, LK_PLAIN},  // 125
    {"CMPNEI", "CMPNEI", 1, LK_PLAIN},  // 126
    {"CMPNEL", "CMPNEL", 1, LK_PLAIN},  // 127
    {"CMPNEF", "CMPNEF", 1, LK_PLAIN},  // 128
    {"CMPNED", "CMPNED", 1, LK_PLAIN},  // 129
    {"CMPNEN", "CMPNEN", 1, LK_PLAIN},  // 130
    {"CMPNES", "CMPNES", 1, LK_PLAIN},  // 131
    {"CMPGEI", "CMPGEI", 1, LK_PLAIN},  // 132
    {"CMPGEL", "CMPGEL", 1, LK_PLAIN},  // 133
    {"CMPGEF", "CMPGEF", 1, LK_PLAIN},  // 134
    {"CMPGED", "CMPGED", 1, LK_PLAIN},  // 135
    {"CMPGEN", "CMPGEN", 1, LK_PLAIN},  // 136
    {"CMPGES", "CMPGES", 1, LK_PLAIN},  // 137
    {"CMPLEI", "CMPLEI", 1, LK_PLAIN},  // 138
    {"CMPLEL", "CMPLEL", 1, LK_PLAIN},  // 139
    {"CMPLEF", "CMPLEF", 1, LK_PLAIN},  // 140
    {"CMPLED", "CMPLED", 1, LK_PLAIN},  // 141
    {"CMPLEN", "CMPLEN", 1, LK_PLAIN},  // 142
    {"CMPLES", "CMPLES", 1, LK_PLAIN},  // 143
    {"JTRUE", "JTRUE %d ELSE %d", 3, LK_JUMP2},  // 144
    {"CMPJGI1", "CMPJGI1 %d ELSE %d", 3, LK_JUMP2},  // 145
    {"CMPJGI2", "CMPJGI2 %d ELSE %d", 3, LK_JUMP2},  // 146
    {"CMPJGI", "CMPJGI %d ELSE %d", 3, LK_JUMP2},  // 147
    {"CMPJGL", "CMPJGL %d ELSE %d", 3, LK_JUMP2},  // 148
    {"CMPJGF", "CMPJGF %d ELSE %d", 3, LK_JUMP2},  // 149
    {"CMPJGD", "CMPJGD %d ELSE %d", 3, LK_JUMP2},  // 150
    {"CMPJGN", "CMPJGN %d ELSE %d", 3, LK_JUMP2},  // 151
    {"CMPJGS", "CMPJGS %d ELSE %d", 3, LK_JUMP2},  // 152
    {"CMPJLI1", "CMPJLI1 %d ELSE %d", 3, LK_JUMP2},  // 153
    {"CMPJLI2", "CMPJLI2 %d ELSE %d", 3, LK_JUMP2},  // 154
    {"CMPJLI", "CMPJLI %d ELSE %d", 3, LK_JUMP2},  // 155
    {"CMPJLL", "CMPJLL %d ELSE %d", 3, LK_JUMP2},  // 156
    {"CMPJLF", "CMPJLF %d ELSE %d", 3, LK_JUMP2},  // 157
    {"CMPJLD", "CMPJLD %d ELSE %d", 3, LK_JUMP2},  // 158
    {"CMPJLN", "CMPJLN %d ELSE %d", 3, LK_JUMP2},  // 159
    {"CMPJLS", "CMPJLS %d ELSE %d", 3, LK_JUMP2},  // 160
    {"CMPJEB", "CMPJEB %d ELSE %d", 3, LK_JUMP2},  // 161
    {"CMPJEI1", "CMPJEI1 %d ELSE %d", 3, LK_JUMP2},  // 162
    {"CMPJEI2", "CMPJEI2 %d ELSE %d", 3, LK_JUMP2},  // 163
    {"CMPJEI", "CMPJEI %d ELSE %d", 3, LK_JUMP2},  // 164
    {"CMPJEL", "CMPJEL %d ELSE %d", 3, LK_JUMP2},  // 165
    {"CMPJEF", "CMPJEF %d ELSE %d", 3, LK_JUMP2},  // 166
    {"CMPJED", "CMPJED %d ELSE %d", 3, LK_JUMP2},  // 167
    {"CMPJEN", "CMPJEN %d ELSE %d", 3, LK_JUMP2},  // 168
    {"CMPJES", "CMPJES %d ELSE %d", 3, LK_JUMP2},  // 169
    {"CMPJELOB", "CMPJELOB %d ELSE %d", 3, LK_JUMP2},  // 170
    {"CMPJEGUID", "CMPJEGUID %d ELSE %d", 3, LK_JUMP2},  // 171
    {"CMPJNEB", "CMPJNEB %d ELSE %d", 3, LK_JUMP2},  // 172
    {"CMPJNEI1", "CMPJNEI1 %d ELSE %d", 3, LK_JUMP2},  // 173
    {"CMPJNEI2", "CMPJNEI2 %d ELSE %d", 3, LK_JUMP2},  // 174
    {"CMPJNEI", "CMPJNEI %d ELSE %d", 3, LK_JUMP2},  // 175
    {"CMPJNEL", "CMPJNEL %d ELSE %d", 3, LK_JUMP2},  // 176
    {"CMPJNEF", "CMPJNEF %d ELSE %d", 3, LK_JUMP2},  // 177
    {"CMPJNED", "CMPJNED %d ELSE %d", 3, LK_JUMP2},  // 178
    {"CMPJNEN", "CMPJNEN %d ELSE %d", 3, LK_JUMP2},  // 179
    {"CMPJNES", "CMPJNES %d ELSE %d", 3, LK_JUMP2},  // 180
    {"CMPJNELOB", "CMPJNELOB %d ELSE %d", 3, LK_JUMP2},  // 181
    {"CMPJNEGUID", "CMPJNEGUID %d ELSE %d", 3, LK_JUMP2},  // 182
    {"CMPJGEI1", "CMPJGEI1 %d ELSE %d", 3, LK_JUMP2},  // 183
    {"CMPJGEI2", "CMPJGEI2 %d ELSE %d", 3, LK_JUMP2},  // 184
    {"CMPJGEI", "CMPJGEI %d ELSE %d", 3, LK_JUMP2},  // 185
    {"CMPJGEL", "CMPJGEL %d ELSE %d", 3, LK_JUMP2},  // 186
    {"CMPJGEF", "CMPJGEF %d ELSE %d", 3, LK_JUMP2},  // 187
    {"CMPJGED", "CMPJGED %d ELSE %d", 3, LK_JUMP2},  // 188
    {"CMPJGEN", "CMPJGEN %d ELSE %d", 3, LK_JUMP2},  // 189
    {"CMPJGES", "CMPJGES %d ELSE %d", 3, LK_JUMP2},  // 190
    {"CMPJLEI1", "CMPJLEI1 %d ELSE %d", 3, LK_JUMP2},  // 191
    {"CMPJLEI2", "CMPJLEI2 %d ELSE %d", 3, LK_JUMP2},  // 192
    {"CMPJLEI", "CMPJLEI %d ELSE %d", 3, LK_JUMP2},  // 193
    {"CMPJLEL", "CMPJLEL %d ELSE %d", 3, LK_JUMP2},  // 194
    {"CMPJLEF", "CMPJLEF %d ELSE %d", 3, LK_JUMP2},  // 195
    {"CMPJLED", "CMPJLED %d ELSE %d", 3, LK_JUMP2},  // 196
    {"CMPJLEN", "CMPJLEN %d ELSE %d", 3, LK_JUMP2},  // 197
    {"CMPJLES", "CMPJLES %d ELSE %d", 3, LK_JUMP2},  // 198
    {"JZ", "JZ %d", 2, LK_JZ},  // 199
    {nullptr, "", 0, LK_NONE},  // 200
    {nullptr, "", 0, LK_NONE},  // 201
    {nullptr, "", 0, LK_NONE},  // 202
    {nullptr, "", 0, LK_NONE},  // 203
    {nullptr, "", 0, LK_NONE},  // 204
    {nullptr, "", 0, LK_NONE},  // 205
    {nullptr, "", 0, LK_NONE},  // 206
    {nullptr, "", 0, LK_NONE},  // 207
    {"JMP", "", 2, LK_JMP},  // 208
    {"CONST_DML", "CONST_DML(%s,%d)", 3, LK_DML},  // 209
    {"DYNA_DML", "DYNA_DML", 2, LK_PLAIN},  // 210
    {"FREE_DML", "FREE_DML %d ", 2, LK_INTS},  // 211
    {"EXE_DML", "EXE_DML %d PN(%d)", 3, LK_INTS},  // 212
    {"EXE_DML_INTO", "EXE_DML_INTO %d FN(%d) PN(%d)", 4, LK_INTS},  // 213
    {"EXE_DML_REC", "EXE_DML_REC %d FN(%d) PN(%d)", 4, LK_INTS},  // 214
    {"EXE_DML_BULK", "EXE_DML_BULK %d FN(%d) PN(%d)", 4, LK_INTS},  // 215
    {"EXE_DML_BULK_REC", "EXE_DML_BULK_REC %d FN(%d) PN(%d)", 4, LK_INTS},  // 216
    {"DYNA_EXEC", "DYNA_EXEC PN(%d)", 2, LK_INTS},  // 217
    {"DYNA_SQL", "DYNA_SQL PN(%d)", 2, LK_INTS},  // 218
    {"DYNA_TSQL", "DYNA_TSQL PN(%d)", 2, LK_INTS},  // 219
    {"DYNA_UTFSQL", "DYNA_UTFSQL", 1, LK_PLAIN},  // 220
    {"DYNSQL_INTO", "DYNSQL_INTO FN(%d) PN(%d)", 3, LK_INTS},  // 221
    {"DYNSQL_INSERT", "DYNSQL_INSERT PN(%d)", 2, LK_INTS},  // 222
    {"DYNSQL_INTO_REC", "DYNSQL_INTO_REC FN(%d) PN(%d)", 3, LK_INTS},  // 223
    {"DYNSQL_BULK", "DYNSQL_BULK FN(%d) LIMIT %d PN(%d)", 4, LK_INTS},  // 224
    {"DYNSQL_BULK_REC", "DYNSQL_BULK_REC FN(%d) LIMIT %d PN(%d)", 4, LK_INTS},  // 225
    {"PACK_CALL", "PACK_CALL  %s", 3, LK_CALL},  // 226
    {"CALL", "CALL  %s", 3, LK_CALL},  // 227
    {"CALL_INTO", "CALL_INTO  %s", 3, LK_CALL},  // 228
    {"LCALL", "LCALL  %d", 2, LK_INTS},  // 229
    {"SYS_CALL", "SYS_CALL %s PN(%d) TYPE(%d)", 5, LK_SYSCALL},  // 230
    {"POP", "POP", 1, LK_PLAIN},  // 231
    {"GOTO", "GOTO %d %d", 3, LK_GOTO},  // 232
    {"REP", "REP %d", 2, LK_JZ},  // 233
    {"IF NULL", "IF NULL %d ELSE %d", 3, LK_JUMP2},  // 234
    {"IF NULL", "IF NULL %d ELSE %d(NO POP)", 3, LK_JUMP2},  // 235
    {"IF NOTNULL", "IF NOTNULL %d ELSE %d", 3, LK_JUMP2},  // 236
    {"ADJ_SP", "ADJ_SP LVAR_NUM(%d) ARG_NUM(%d)", 3, LK_INTS},  // 237
    {"INC_I", "INC_I %d", 2, LK_INTS},  // 238
    {"DEC_I", "DEC_I %d", 2, LK_INTS},  // 239
    {"INC_L", "INC_L %d", 2, LK_INTS},  // 240
    {"DEC_L", "DEC_L %d", 2, LK_INTS},  // 241
    {"SUB_LINK", "SUB_LINK TYPE(%d) PN(%d)", 6, LK_SUBLINK},  // 242
    {"TEST IN", "TEST IN TID=%d VAL_NUM=%d ", 3, LK_TESTIN},  // 243
    {"CHK_UPDATED", "CHK_UPDATED %d ", 2, LK_INTS},  // 244
    {"INIT_TAB", "INIT_TAB ADDR(%d) TYPE_ID(%d)", 3, LK_INTS},  // 245
    {"INIT_ITAB", "INIT_ITAB ADDR(%d) MEMBER_TID(%d) KEY_TID(%d)", 4, LK_INTS},  // 246
    {"INIT_REC", "INIT_REC ADDR(%d) FN(%d)", 3, LK_INTS},  // 247
    {"INIT_VARRAY", "INIT_VARRAY ADDR(%d) SIZE(%d) MEMBER_TID(%d)", 4, LK_INTS},  // 248
    {"BUILD_TAB", "BUILD_TAB NUM(%d) MEMBER_TID(%d)", 3, LK_INTS},  // 249
    {"BUILD_ITAB", "BUILD_ITAB NUM(%d) MEMBER_TID(%d) KEY_TID(%d)", 4, LK_INTS},  // 250
    {"BUILD_REC", "BUILD_REC FN(%d)", 2, LK_INTS},  // 251
    {"BUILD_VARRAY", "BUILD_VARRAY SIZE(%d) NUM(%d) MEMBER_TID(%d)", 4, LK_INTS},  // 252
    {"NEW_REC", "NEW_REC FN(%d)", 2, LK_INTS},  // 253
    {"TAB_COUNT", "TAB_COUNT", 1, LK_PLAIN},  // 254
    {"TAB_FIRST", "TAB_FIRST", 1, LK_PLAIN},  // 255
    {"TAB_FIRST_AT", "TAB_FIRST_AT", 1, LK_PLAIN},  // 256
    {"TAB_LAST", "TAB_LAST", 1, LK_PLAIN},  // 257
    {"TAB_NEXT", "TAB_NEXT", 1, LK_PLAIN},  // 258
    {"TAB_PREV", "TAB_PREV", 1, LK_PLAIN},  // 259
    {"ITAB_COUNT", "ITAB_COUNT", 1, LK_PLAIN},  // 260
    {"ITAB_FIRST", "ITAB_FIRST", 1, LK_PLAIN},  // 261
    {"ITAB_FIRST_AT", "ITAB_FIRST_AT", 1, LK_PLAIN},  // 262
    {"ITAB_LAST", "ITAB_LAST", 1, LK_PLAIN},  // 263
    {"ITAB_NEXT", "ITAB_NEXT", 1, LK_PLAIN},  // 264
    {"ITAB_PREV", "ITAB_PREV", 1, LK_PLAIN},  // 265
    {"VARRAY_COUNT", "VARRAY_COUNT", 1, LK_PLAIN},  // 266
    {"VARRAY_FIRST", "VARRAY_FIRST", 1, LK_PLAIN},  // 267
    {"VARRAY_FIRST_AT", "VARRAY_FIRST_AT", 1, LK_PLAIN},  // 268
    {"VARRAY_LAST", "VARRAY_LAST", 1, LK_PLAIN},  // 269
    {"VARRAY_NEXT", "VARRAY_NEXT", 1, LK_PLAIN},  // 270
    {"VARRAY_PREV", "VARRAY_PREV", 1, LK_PLAIN},  // 271
    {"GET_VAR_PTR", "GET_VAR_PTR ADDR(%d)", 2, LK_INTS},  // 272
    {"GET_TAB_MEMBER_PTR", "GET_TAB_MEMBER_PTR", 1, LK_PLAIN},  // 273
    {"GET_ITAB_MEMBER_PTR", "GET_ITAB_MEMBER_PTR", 1, LK_PLAIN},  // 274
    {"GET_VARRAY_MEMBER_PTR", "GET_VARRAY_MEMBER_PTR", 1, LK_PLAIN},  // 275
    {"GET_OBJ_MEMBER_PTR", "GET_OBJ_MEMBER_PTR FNO(%d)", 2, LK_INTS},  // 276
    {"GET_TAB_MEMBER", "GET_TAB_MEMBER", 1, LK_PLAIN},  // 277
    {"GET_TAB_UDT_MEMBER", "GET_TAB_UDT_MEMBER", 1, LK_PLAIN},  // 278
    {"SET_TAB_MEMBER", "SET_TAB_MEMBER", 1, LK_PLAIN},  // 279
    {"GET_ITAB_MEMBER", "GET_ITAB_MEMBER", 1, LK_PLAIN},  // 280
    {"GET_ITAB_OBJ_MEMBER", "GET_ITAB_OBJ_MEMBER FN(%d)", 2, LK_INTS},  // 281
    {"GET_ITAB_UDT_MEMBER", "GET_ITAB_UDT_MEMBER", 1, LK_PLAIN},  // 282
    {"SET_ITAB_MEMBER", "SET_ITAB_MEMBER", 1, LK_PLAIN},  // 283
    {"GET_VARRAY_MEMBER", "GET_VARRAY_MEMBER", 1, LK_PLAIN},  // 284
    {"GET_VARRAY_UDT_MEMBER", "GET_VARRAY_UDT_MEMBER", 1, LK_PLAIN},  // 285
    {"SET_VARRAY_MEMBER", "SET_VARRAY_MEMBER", 1, LK_PLAIN},  // 286
    {"GET_OBJ_MEMBER", "GET_OBJ_MEMBER FNO(%d)", 2, LK_INTS},  // 287
    {"GET_OBJ_OBJ_MEMBER", "GET_OBJ_OBJ_MEMBER FNO(%d) FN(%d)", 3, LK_INTS},  // 288
    {"GET_OBJ_OBJ_MEMBER", "GET_OBJ_OBJ_MEMBER FNO(%d)", 2, LK_INTS},  // 289
    {"SET_OBJ_MEMBER", "SET_OBJ_MEMBER FNO(%d)", 2, LK_INTS},  // 290
    {nullptr, "", 0, LK_NONE},  // 291
    {nullptr, "", 0, LK_NONE},  // 292
    {"SET_PARAM", "SET_PARAM PNO(%d) TID(%d)", 3, LK_INTS},  // 293
    {"DEL_TAB_MEMBER", "DEL_TAB_MEMBER", 1, LK_PLAIN},  // 294
    {"DEL_TAB_MEMBER1", "DEL_TAB_MEMBER1", 1, LK_PLAIN},  // 295
    {"DEL_TAB_MEMBER2", "DEL_TAB_MEMBER2", 1, LK_PLAIN},  // 296
    {"TAB_MEMBER_EXIST", "TAB_MEMBER_EXIST", 1, LK_PLAIN},  // 297
    {"APPEND_TAB", "APPEND_TAB", 1, LK_PLAIN},  // 298
    {"APPEND_TAB_R", "APPEND_TAB_R  FN(%d)", 2, LK_INTS},  // 299
    {"APPEND_TAB_N", "APPEND_TAB_N", 1, LK_PLAIN},  // 300
    {"APPEND_TAB_NR", "APPEND_TAB_NR  FN(%d)", 2, LK_INTS},  // 301
    {"TAB_LIMIT", "TAB_LIMIT", 1, LK_PLAIN},  // 302
    {"ITAB_LIMIT", "ITAB_LIMIT", 1, LK_PLAIN},  // 303
    {"TRIM_TAB", "TRIM_TAB", 1, LK_PLAIN},  // 304
    {"TRIM_TAB_N", "TRIM_TAB_N", 1, LK_PLAIN},  // 305
    {"DEL_ITAB_MEMBER", "DEL_ITAB_MEMBER", 1, LK_PLAIN},  // 306
    {"DEL_ITAB_MEMBER1", "DEL_ITAB_MEMBER1", 1, LK_PLAIN},  // 307
    {"DEL_ITAB_MEMBER2", "DEL_ITAB_MEMBER2", 1, LK_PLAIN},  // 308
    {"ITAB_MEMBER_EXIST", "ITAB_MEMBER_EXIST", 1, LK_PLAIN},  // 309
    {"DEL_VARRAY_MEMBER", "DEL_VARRAY_MEMBER", 1, LK_PLAIN},  // 310
    {"VARRAY_MEMBER_EXIST", "VARRAY_MEMBER_EXIST", 1, LK_PLAIN},  // 311
    {"APPEND_VARRAY", "APPEND_VARRAY", 1, LK_PLAIN},  // 312
    {"APPEND_VARRAY_R", "APPEND_VARRAY_R %d", 2, LK_INTS},  // 313
    {"APPEND_VARRAY_N", "APPEND_VARRAY_N", 1, LK_PLAIN},  // 314
    {"APPEND_VARRAY_NR", "APPEND_VARRAY_NR %d", 2, LK_INTS},  // 315
    {"VARRAY_LIMIT", "VARRAY_LIMIT", 1, LK_PLAIN},  // 316
    {"TRIM_VARRAY", "TRIM_VARRAY", 1, LK_PLAIN},  // 317
    {"TRIM_VARRAY_N", "TRIM_VARRAY_N", 1, LK_PLAIN},  // 318
    {"THROW", "THROW %d ", 2, LK_INTS},  // 319
    {"RAISE_T", "RAISE_T %d ", 2, LK_INTS},  // 320
    {"RAISE_S", "RAISE_S %d ", 2, LK_INTS},  // 321
};

// Words the walk steps over at an opcode: numbers that are no instruction
// count one.
int step_of(int32_t op) {
  int w = kListOps[op].words;
  return w > 0 ? w : 1;
}

struct Walk {
  const Procedure* p;
  const int32_t* code;
  int32_t code_len;
  const char* consts;
  int32_t const_len;
  std::vector<std::string> lines;
  std::vector<int32_t> pending;  // start indexes still to walk
  std::vector<uint8_t> seen;     // indexes walked (also those without a line)
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string line_format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}
#pragma GCC diagnostic pop

// The text of a constant whose bytes start at `at`, up to its zero byte and
// never past the constant area; empty for an offset outside it.
std::string const_text(const Walk& w, int64_t at) {
  if (at < 0 || at >= w.const_len || !w.consts) return std::string();
  return std::string(w.consts + at, strnlen(w.consts + at, static_cast<size_t>(w.const_len - at)));
}
std::string text_const(const Walk& w, int32_t off) { return off < 0 ? std::string() : const_text(w, int64_t{off} + 4); }
std::string sql_const(const Walk& w, int32_t off) { return off < 0 ? std::string() : const_text(w, int64_t{off} + 29); }

int64_t op64(const int32_t* at) {
  int64_t v;
  memcpy(&v, at, 8);
  return v;
}

const char* builtin_name(int64_t fn) {
  for (int i = 0; i < buildin_func_count; ++i)
    if (reinterpret_cast<int64_t>(buildin_funcs[i].handler) == fn) return buildin_funcs[i].name;
  return "";
}

void push(Walk& w, int32_t at) {
  if (at >= 0 && at < w.code_len && at < static_cast<int32_t>(w.lines.size()) && !w.seen[static_cast<size_t>(at)])
    w.pending.push_back(at);
}

// The exception table at xp: its size line, one line per entry, each
// handler walked.
void list_extab(Walk& w, int32_t xp) {
  if (xp <= 0 || xp >= w.code_len || xp >= static_cast<int32_t>(w.lines.size())) return;
  int32_t n = w.code[xp];
  w.lines[static_cast<size_t>(xp)] = line_format("EXTAB: SIZE(%d)", n);
  for (int32_t k = 0; k < n; ++k) {
    int64_t at = int64_t{xp} + 1 + 2 * int64_t{k};
    if (at + 1 >= w.code_len || at >= static_cast<int64_t>(w.lines.size())) break;
    w.lines[static_cast<size_t>(at)] = line_format("WHEN EX %d THEN %d", w.code[at], w.code[at + 1]);
    push(w, w.code[at + 1]);
  }
}

// One straight run from `i`; jump targets are queued.
void walk_from(Walk& w, int32_t i) {
  const auto nlines = static_cast<int32_t>(w.lines.size());
  while (i >= 0 && i < nlines && i < w.code_len && !w.seen[static_cast<size_t>(i)]) {
    w.seen[static_cast<size_t>(i)] = 1;
    auto op = static_cast<uint32_t>(w.code[i]);
    if (op >= static_cast<uint32_t>(PL_OP_COUNT)) {
      ++i;
      continue;
    }
    const ListOp& row = kListOps[op];
    if (i + step_of(static_cast<int32_t>(op)) > w.code_len) return;  // a cut-off instruction
    const int32_t* a = w.code + i;
    std::string& line = w.lines[static_cast<size_t>(i)];
    int32_t next = i + step_of(static_cast<int32_t>(op));
    switch (row.kind) {
      case LK_NONE: break;
      case LK_PLAIN: line = row.format; break;
      case LK_INTS: line = line_format(row.format, a[1], a[2], a[3], a[4]); break;
      case LK_JUMP2:
        line = line_format(row.format, a[1], a[2]);
        push(w, a[1]);
        push(w, a[2]);
        break;
      case LK_JZ:
        line = line_format(row.format, a[1]);
        push(w, a[1]);
        break;
      case LK_GOTO:
        line = line_format(row.format, a[1], a[2]);
        push(w, a[1]);
        break;
      case LK_JMP: next = a[1]; break;
      case LK_RET: line = line_format(row.format, a[1]); return;
      case LK_FRAME:
        line = line_format(row.format, a[1]);
        list_extab(w, a[1]);
        break;
      case LK_STR: line = line_format(row.format, text_const(w, a[1]).c_str()); break;
      case LK_BOOL: line = line_format(row.format, a[1] > 0 ? "TRUE" : a[1] == 0 ? "FALSE" : "UNKNOW"); break;
      case LK_LONG: line = line_format(row.format, static_cast<long>(op64(a + 1))); break;
      case LK_FLT: {
        float f;
        memcpy(&f, a + 1, 4);
        line = line_format(row.format, line_format("%.6g", static_cast<double>(f)).c_str());
        break;
      }
      case LK_DBL: {
        double d;
        memcpy(&d, a + 1, 8);
        line = line_format(row.format, line_format("%.16g", d).c_str());
        break;
      }
      case LK_NUM: {
        char buf[128] = "";
        int32_t off = a[1];
        if (off >= 0 && int64_t{off} + 4 <= w.const_len) {
          int32_t len;
          memcpy(&len, w.consts + off, 4);
          if (len > 0 && int64_t{off} + 4 + len <= w.const_len)
            numeric2str(reinterpret_cast<const uint8_t*>(w.consts + off + 4), len, buf);
        }
        line = line_format(row.format, buf);
        break;
      }
      case LK_CURSOR: {
        PlOpConstCursor o = pl_operands<PlOpConstCursor>(a);
        line = line_format(row.format, text_const(w, o.name).c_str(), sql_const(w, o.sql).c_str(), o.var, o.nparams);
        break;
      }
      case LK_DCURSOR: line = line_format(row.format, text_const(w, a[1]).c_str(), a[2], a[3]); break;
      case LK_DML: line = line_format(row.format, sql_const(w, a[1]).c_str(), a[2]); break;
      case LK_CALL: {
        const auto* callee = reinterpret_cast<const Procedure*>(op64(a + 1));
        line = line_format(row.format, callee && callee->name ? callee->name : "");
        break;
      }
      case LK_SYSCALL: line = line_format(row.format, builtin_name(op64(a + 1)), a[3], a[4]); break;
      case LK_SUBLINK: line = line_format(row.format, a[3], a[4]); break;
      case LK_TESTIN: {
        PlOpTestIn o = pl_operands<PlOpTestIn>(a);
        line = line_format(row.format, o.type_id, o.val_num);
        break;
      }
    }
    i = next;
  }
}

void drain(Walk& w) {
  // Every queued index is listed or skipped once it is popped; each listed
  // instruction queues at most two more, so the queue stays within the code.
  while (!w.pending.empty()) {
    int32_t at = w.pending.back();
    w.pending.pop_back();
    walk_from(w, at);
  }
}

}  // namespace

const char* listing_op_name(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kListOps[op].name : nullptr; }
int listing_op_words(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kListOps[op].words : 0; }

std::string disassemble_proc(const Procedure* p) {
  const char* name = p->name;
  if (!p->valid) return name ? line_format("\r\nProcedure %s: Invalid\r\n", name) : "\r\nProcedure: Invalid\r\n";
  if (!p->code || p->pos_num <= 0 || !p->pos)
    return name ? line_format("\r\nProcedure %s: No code\r\n", name) : "\r\nProcedure: No code\r\n";
  int32_t last = p->pos[p->pos_num - 1].last_ip;
  Walk w{p, p->code, p->code_len, p->consts, p->const_len, {}, {}, {}};
  w.lines.resize(static_cast<size_t>(last < 0 ? 0 : last) + 100);
  w.seen.resize(w.lines.size());
  if (p->entry >= 0 && p->entry < p->code_len) {
    push(w, p->entry + 1);
    drain(w);
    list_extab(w, p->code[p->entry]);
    drain(w);
  }
  std::string out = line_format("\r\nProcedure %s \r\nVarriables:\r\n", name ? name : "");
  for (int32_t k = 0; k < p->var_num; ++k)
    out += line_format("\t%d\t%s\r\n", p->vars[k].slot, p->vars[k].name ? p->vars[k].name : "");
  out += "Codes:\r\n";
  for (size_t k = 0; k < w.lines.size(); ++k)
    if (!w.lines[k].empty()) out += line_format("\t%d\t%s\r\n", static_cast<int>(k), w.lines[k].c_str());
  return out;
}

std::string disassemble_package(const PLPackage* package) {
  std::string out;
  for (List* l = package->routines; l; l = lnext(l)) out += disassemble_proc(&static_cast<PackRoutine*>(lfirst(l))->proc);
  return out;
}

namespace {

[[noreturn]] void no_routine(const char* name) { qv_raise(ERR_ERROR, err::PROC_NO_EXIST, name); }

// The listing of the trigger `info`: its table's owner or a user whose
// rights cover every trigger may read the body's statements.
std::string trigger_listing(int32_t db, const ObjInfo& info, const char* name) {
  Thd* thd = curr_thd();
  ObjInfo on = get_trig_obj_info(db, info.obj_id);
  if (on.obj_type != OBJ_TABLE) no_routine(name);
  if (thd->user_id != on.owner_id &&
      !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TRIGGER, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  Table* t = open_table(db, on.obj_id, LOCK_S);
  if (!t) no_routine(name);
  for (List* l = t->triggers; l; l = lnext(l)) {
    auto* tr = static_cast<Trigger*>(lfirst(l));
    if (tr->id != info.obj_id) continue;
    prepare_trigger(tr);
    auto* unit = static_cast<Procedure*>(tr->unit);
    if (!unit) no_routine(name);
    // The body is compiled under an internal unit name: the listing
    // carries the trigger's own.
    Procedure named = *unit;
    named.name = tr->name;
    return disassemble_proc(&named);
  }
  no_routine(name);
}

std::string listing_of(const char* name) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  ObjInfo info = get_obj_info(db, 0, name);
  switch (info.obj_type) {
    case OBJ_PROCEDURE: {
      if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_PROCEDURE, AUTH_EXECUTE))
        qv_raise(ERR_ERROR, err::NO_AUTH);
      StoredProc* sp = open_procedure(db, 0, name, LOCK_S);
      if (!sp) no_routine(name);
      if (!sp->proc) return line_format("\r\nProcedure %s: Invalid\r\n", sp->name ? sp->name : name);
      return disassemble_proc(sp->proc);
    }
    case OBJ_PACKAGE: {
      if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_PACKAGE, AUTH_EXECUTE))
        qv_raise(ERR_ERROR, err::NO_AUTH);
      StoredPack* sp = open_package(db, 0, name, LOCK_S);
      if (!sp) no_routine(name);
      return sp->pack ? disassemble_package(sp->pack) : std::string();
    }
    case OBJ_TRIGGER: return trigger_listing(db, info, name);
    default: no_routine(name);
  }
}

}  // namespace

void ddl_disassemble(Node* node) {
  auto* st = reinterpret_cast<DisassembleStmt*>(node);
  const char* name = st->name ? st->name : "";
  run_ddl([&] {
    std::string text = listing_of(name);
    send_str_var(curr_thd()->dbc, "DISASSEMBLE", text.c_str());
  });
}

void register_listing() { set_stmt_executor(T_DisassembleStmt, ddl_disassemble); }
