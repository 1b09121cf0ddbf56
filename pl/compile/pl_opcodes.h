// The instruction set of compiled procedural units: opcode numbers, the
// operand layout of each instruction (which fixes its number of words) and
// the mnemonics the listings print. Numbers never change: compiled code and the
// interpreter agree on them. Numbers without an entry (11, 23, 42, 200-207,
// 291, 292) are never emitted.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

enum PlOp : int32_t {
  OPC_NULLOP = 0,
  OPC_TRANS_BEGIN = 1,
  OPC_TRANS_ABORT = 2,
  OPC_TRANS_COMMIT = 3,
  OPC_TRANS_RB_TO = 4,
  OPC_TRANS_SAVEPOINT = 5,
  OPC_ATRAN_BEGIN = 6,
  OPC_ATRAN_POP = 7,
  OPC_PUSH_FRAME = 8,
  OPC_POP_FRAME = 9,
  OPC_CLR_EX = 10,
  OPC_CONST_NULL = 12,
  OPC_CONST_BOOL = 13,
  OPC_CONST_I1 = 14,
  OPC_CONST_I2 = 15,
  OPC_CONST_I = 16,
  OPC_CONST_L = 17,
  OPC_CONST_F = 18,
  OPC_CONST_D = 19,
  OPC_CONST_N = 20,
  OPC_CONST_STR = 21,
  OPC_CONST_UTFSTR = 22,
  OPC_CONST_CLOB = 24,
  OPC_LOAD_GVAR = 25,
  OPC_LOAD_VAR = 26,
  OPC_LOAD_OBJ = 27,
  OPC_L_REF = 28,
  OPC_L_REF0 = 29,
  OPC_L_REF_CLR = 30,
  OPC_PARA_REF = 31,
  OPC_CLOSE_CURSOR = 32,
  OPC_STO_GVAR = 33,
  OPC_STO = 34,
  OPC_STO_NOPOP = 35,
  OPC_STO_N = 36,
  OPC_STO_STR = 37,
  OPC_STO_REC = 38,
  OPC_STO_BIN = 39,
  OPC_STO_LOB = 40,
  OPC_STO_OBJ = 41,
  OPC_TYPE_CONVERT = 43,
  OPC_CONST_CURSOR = 44,
  OPC_DYNA_CURSOR = 45,
  OPC_CURSOR_NEXT = 46,
  OPC_FETCH = 47,
  OPC_FETCH_REC = 48,
  OPC_FETCH_BULK = 49,
  OPC_FETCH_BULK_REC = 50,
  OPC_GET_CUR_ATTR = 51,
  OPC_GET_SQL_ATTR = 52,
  OPC_GET_ROW_FIELD = 53,
  OPC_GET_OLD_FIELD = 54,
  OPC_GET_NEW_FIELD = 55,
  OPC_MIN_I1 = 56,
  OPC_MIN_I2 = 57,
  OPC_MIN_I = 58,
  OPC_MIN_L = 59,
  OPC_MIN_F = 60,
  OPC_MIN_D = 61,
  OPC_MIN_NUM = 62,
  OPC_MIN_STR = 63,
  OPC_MAX_I1 = 64,
  OPC_MAX_I2 = 65,
  OPC_MAX_I = 66,
  OPC_MAX_L = 67,
  OPC_MAX_F = 68,
  OPC_MAX_D = 69,
  OPC_MAX_NUM = 70,
  OPC_MAX_STR = 71,
  OPC_RET = 72,
  OPC_RET_SELF = 73,
  OPC_RET_NULL = 74,
  OPC_ADD_I = 75,
  OPC_ADD_L = 76,
  OPC_ADD_F = 77,
  OPC_ADD_D = 78,
  OPC_ADD_N = 79,
  OPC_ADD_STR = 80,
  OPC_SUB_I = 81,
  OPC_SUB_L = 82,
  OPC_SUB_F = 83,
  OPC_SUB_D = 84,
  OPC_SUB_N = 85,
  OPC_MUL_I = 86,
  OPC_MUL_L = 87,
  OPC_MUL_F = 88,
  OPC_MUL_D = 89,
  OPC_MUL_N = 90,
  OPC_DIV_I = 91,
  OPC_DIV_L = 92,
  OPC_DIV_F = 93,
  OPC_DIV_D = 94,
  OPC_DIV_N = 95,
  OPC_MOD_I = 96,
  OPC_MOD_L = 97,
  OPC_NEG_I1 = 98,
  OPC_NEG_I2 = 99,
  OPC_NEG_I = 100,
  OPC_NEG_L = 101,
  OPC_NEG_F = 102,
  OPC_NEG_D = 103,
  OPC_NEG_N = 104,
  OPC_AND = 105,
  OPC_OR = 106,
  OPC_NOT = 107,
  OPC_CMPGI = 108,
  OPC_CMPGL = 109,
  OPC_CMPGF = 110,
  OPC_CMPGD = 111,
  OPC_CMPGN = 112,
  OPC_CMPGS = 113,
  OPC_CMPLI = 114,
  OPC_CMPLL = 115,
  OPC_CMPLF = 116,
  OPC_CMPLD = 117,
  OPC_CMPLN = 118,
  OPC_CMPLS = 119,
  OPC_CMPEI = 120,
  OPC_CMPEL = 121,
  OPC_CMPEF = 122,
  OPC_CMPED = 123,
  OPC_CMPEN = 124,
  OPC_CMPES = 125,
  OPC_CMPNEI = 126,
  OPC_CMPNEL = 127,
  OPC_CMPNEF = 128,
  OPC_CMPNED = 129,
  OPC_CMPNEN = 130,
  OPC_CMPNES = 131,
  OPC_CMPGEI = 132,
  OPC_CMPGEL = 133,
  OPC_CMPGEF = 134,
  OPC_CMPGED = 135,
  OPC_CMPGEN = 136,
  OPC_CMPGES = 137,
  OPC_CMPLEI = 138,
  OPC_CMPLEL = 139,
  OPC_CMPLEF = 140,
  OPC_CMPLED = 141,
  OPC_CMPLEN = 142,
  OPC_CMPLES = 143,
  OPC_JTRUE = 144,
  OPC_CMPJGI1 = 145,
  OPC_CMPJGI2 = 146,
  OPC_CMPJGI = 147,
  OPC_CMPJGL = 148,
  OPC_CMPJGF = 149,
  OPC_CMPJGD = 150,
  OPC_CMPJGN = 151,
  OPC_CMPJGS = 152,
  OPC_CMPJLI1 = 153,
  OPC_CMPJLI2 = 154,
  OPC_CMPJLI = 155,
  OPC_CMPJLL = 156,
  OPC_CMPJLF = 157,
  OPC_CMPJLD = 158,
  OPC_CMPJLN = 159,
  OPC_CMPJLS = 160,
  OPC_CMPJEB = 161,
  OPC_CMPJEI1 = 162,
  OPC_CMPJEI2 = 163,
  OPC_CMPJEI = 164,
  OPC_CMPJEL = 165,
  OPC_CMPJEF = 166,
  OPC_CMPJED = 167,
  OPC_CMPJEN = 168,
  OPC_CMPJES = 169,
  OPC_CMPJELOB = 170,
  OPC_CMPJEGUID = 171,
  OPC_CMPJNEB = 172,
  OPC_CMPJNEI1 = 173,
  OPC_CMPJNEI2 = 174,
  OPC_CMPJNEI = 175,
  OPC_CMPJNEL = 176,
  OPC_CMPJNEF = 177,
  OPC_CMPJNED = 178,
  OPC_CMPJNEN = 179,
  OPC_CMPJNES = 180,
  OPC_CMPJNELOB = 181,
  OPC_CMPJNEGUID = 182,
  OPC_CMPJGEI1 = 183,
  OPC_CMPJGEI2 = 184,
  OPC_CMPJGEI = 185,
  OPC_CMPJGEL = 186,
  OPC_CMPJGEF = 187,
  OPC_CMPJGED = 188,
  OPC_CMPJGEN = 189,
  OPC_CMPJGES = 190,
  OPC_CMPJLEI1 = 191,
  OPC_CMPJLEI2 = 192,
  OPC_CMPJLEI = 193,
  OPC_CMPJLEL = 194,
  OPC_CMPJLEF = 195,
  OPC_CMPJLED = 196,
  OPC_CMPJLEN = 197,
  OPC_CMPJLES = 198,
  OPC_JZ = 199,
  OPC_JMP = 208,
  OPC_CONST_DML = 209,
  OPC_DYNA_DML = 210,
  OPC_FREE_DML = 211,
  OPC_EXE_DML = 212,
  OPC_EXE_DML_INTO = 213,
  OPC_EXE_DML_REC = 214,
  OPC_EXE_DML_BULK = 215,
  OPC_EXE_DML_BULK_REC = 216,
  OPC_DYNA_EXEC = 217,
  OPC_DYNA_SQL = 218,
  OPC_DYNA_TSQL = 219,
  OPC_DYNA_UTFSQL = 220,
  OPC_DYNSQL_INTO = 221,
  OPC_DYNSQL_INSERT = 222,
  OPC_DYNSQL_INTO_REC = 223,
  OPC_DYNSQL_BULK = 224,
  OPC_DYNSQL_BULK_REC = 225,
  OPC_PACK_CALL = 226,
  OPC_CALL = 227,
  OPC_CALL_INTO = 228,
  OPC_LCALL = 229,
  OPC_SYS_CALL = 230,
  OPC_POP = 231,
  OPC_GOTO = 232,
  OPC_REP = 233,
  OPC_IF_NULL = 234,
  OPC_IF_NULL_KEEP = 235,
  OPC_IF_NOTNULL = 236,
  OPC_ADJ_SP = 237,
  OPC_INC_I = 238,
  OPC_DEC_I = 239,
  OPC_INC_L = 240,
  OPC_DEC_L = 241,
  OPC_SUB_LINK = 242,
  OPC_TEST_IN = 243,
  OPC_CHK_UPDATED = 244,
  OPC_INIT_TAB = 245,
  OPC_INIT_ITAB = 246,
  OPC_INIT_REC = 247,
  OPC_INIT_VARRAY = 248,
  OPC_BUILD_TAB = 249,
  OPC_BUILD_ITAB = 250,
  OPC_BUILD_REC = 251,
  OPC_BUILD_VARRAY = 252,
  OPC_NEW_REC = 253,
  OPC_TAB_COUNT = 254,
  OPC_TAB_FIRST = 255,
  OPC_TAB_FIRST_AT = 256,
  OPC_TAB_LAST = 257,
  OPC_TAB_NEXT = 258,
  OPC_TAB_PREV = 259,
  OPC_ITAB_COUNT = 260,
  OPC_ITAB_FIRST = 261,
  OPC_ITAB_FIRST_AT = 262,
  OPC_ITAB_LAST = 263,
  OPC_ITAB_NEXT = 264,
  OPC_ITAB_PREV = 265,
  OPC_VARRAY_COUNT = 266,
  OPC_VARRAY_FIRST = 267,
  OPC_VARRAY_FIRST_AT = 268,
  OPC_VARRAY_LAST = 269,
  OPC_VARRAY_NEXT = 270,
  OPC_VARRAY_PREV = 271,
  OPC_GET_VAR_PTR = 272,
  OPC_GET_TAB_MEMBER_PTR = 273,
  OPC_GET_ITAB_MEMBER_PTR = 274,
  OPC_GET_VARRAY_MEMBER_PTR = 275,
  OPC_GET_OBJ_MEMBER_PTR = 276,
  OPC_GET_TAB_MEMBER = 277,
  OPC_GET_TAB_UDT_MEMBER = 278,
  OPC_SET_TAB_MEMBER = 279,
  OPC_GET_ITAB_MEMBER = 280,
  OPC_GET_ITAB_OBJ_MEMBER = 281,
  OPC_GET_ITAB_UDT_MEMBER = 282,
  OPC_SET_ITAB_MEMBER = 283,
  OPC_GET_VARRAY_MEMBER = 284,
  OPC_GET_VARRAY_UDT_MEMBER = 285,
  OPC_SET_VARRAY_MEMBER = 286,
  OPC_GET_OBJ_MEMBER = 287,
  OPC_GET_OBJ_OBJ_MEMBER2 = 288,
  OPC_GET_OBJ_OBJ_MEMBER1 = 289,
  OPC_SET_OBJ_MEMBER = 290,
  OPC_SET_PARAM = 293,
  OPC_DEL_TAB_MEMBER = 294,
  OPC_DEL_TAB_MEMBER1 = 295,
  OPC_DEL_TAB_MEMBER2 = 296,
  OPC_TAB_MEMBER_EXIST = 297,
  OPC_APPEND_TAB = 298,
  OPC_APPEND_TAB_R = 299,
  OPC_APPEND_TAB_N = 300,
  OPC_APPEND_TAB_NR = 301,
  OPC_TAB_LIMIT = 302,
  OPC_ITAB_LIMIT = 303,
  OPC_TRIM_TAB = 304,
  OPC_TRIM_TAB_N = 305,
  OPC_DEL_ITAB_MEMBER = 306,
  OPC_DEL_ITAB_MEMBER1 = 307,
  OPC_DEL_ITAB_MEMBER2 = 308,
  OPC_ITAB_MEMBER_EXIST = 309,
  OPC_DEL_VARRAY_MEMBER = 310,
  OPC_VARRAY_MEMBER_EXIST = 311,
  OPC_APPEND_VARRAY = 312,
  OPC_APPEND_VARRAY_R = 313,
  OPC_APPEND_VARRAY_N = 314,
  OPC_APPEND_VARRAY_NR = 315,
  OPC_VARRAY_LIMIT = 316,
  OPC_TRIM_VARRAY = 317,
  OPC_TRIM_VARRAY_N = 318,
  OPC_THROW = 319,
  OPC_RAISE_T = 320,
  OPC_RAISE_S = 321,
};

constexpr int PL_OP_COUNT = 322;
// The longest instruction, in words.
constexpr int PL_OP_MAX_WORDS = 6;

// Operand layouts. An instruction is its opcode word followed by the fields
// of its layout's struct, in declaration order, one word per int32_t. The
// opcode table below names every instruction's layout; the compiler writes
// operands only through emit_instr with that struct, and the interpreter and
// the listing read them only through pl_operands, so the order of an
// instruction's operands is stated here and nowhere else.
enum class PlLayout : int8_t {
  NONE,  // not an instruction
  NO_OPERAND,
  ONE,     // one operand word, its meaning the instruction's
  WORD64,  // a 64-bit value or address
  JUMP2,
  GOTO,
  ADJ_SP,
  TEST_IN,
  STO_FIT,
  TYPE_CONVERT,
  INIT_TAB,
  INIT_REC,
  INIT_ITAB,
  INIT_VARRAY,
  BUILD_TAB,
  BUILD_ITAB,
  BUILD_VARRAY,
  OBJ_MEMBER2,
  SET_PARAM,
  FETCH,
  FETCH_REC,
  FETCH_BULK,
  CONST_CURSOR,
  DYNA_CURSOR,
  CUR_ATTR,
  CONST_DML,
  EXE_DML,
  EXE_DML_INTO,
  DYNSQL_INTO,
  DYNSQL_BULK,
  SYS_CALL,
  SUB_LINK,
};

// A 64-bit operand: two words, unaligned, its bytes as they lie in memory.
struct PlWord64 {
  int32_t w[2];
  static PlWord64 of(int64_t v) {
    PlWord64 r;
    memcpy(r.w, &v, 8);
    return r;
  }
  static PlWord64 of_ptr(const void* p) { return of(static_cast<int64_t>(reinterpret_cast<intptr_t>(p))); }
  int64_t get() const {
    int64_t v;
    memcpy(&v, w, 8);
    return v;
  }
  template <class T>
  T* ptr() const {
    return reinterpret_cast<T*>(static_cast<intptr_t>(get()));
  }
};

struct PlOpOne {
  static constexpr PlLayout kLayout = PlLayout::ONE;
  int32_t value;
};
// CONST_L, CONST_D; CALL, PACK_CALL, CALL_INTO (the callee's Procedure).
struct PlOpWord64 {
  static constexpr PlLayout kLayout = PlLayout::WORD64;
  PlWord64 value;
};
// JTRUE, the compare-and-jumps and the NULL tests.
struct PlOpJump2 {
  static constexpr PlLayout kLayout = PlLayout::JUMP2;
  int32_t then_ip;
  int32_t else_ip;
};
struct PlOpGoto {
  static constexpr PlLayout kLayout = PlLayout::GOTO;
  int32_t target;
  int32_t frames;  // block frames the jump leaves
};
struct PlOpAdjSp {
  static constexpr PlLayout kLayout = PlLayout::ADJ_SP;
  int32_t locals;
  int32_t args;
};
// x IN (v1 .. vn): x and then the n values on the stack.
struct PlOpTestIn {
  static constexpr PlLayout kLayout = PlLayout::TEST_IN;
  int32_t val_num;
  int32_t type_id;
};
// STO_N, STO_STR: the value is fitted to the variable's modifier.
struct PlOpStoFit {
  static constexpr PlLayout kLayout = PlLayout::STO_FIT;
  int32_t var;
  int32_t typmod;
};
struct PlOpTypeConvert {
  static constexpr PlLayout kLayout = PlLayout::TYPE_CONVERT;
  int32_t from_type;
  int32_t from_typmod;  // carried, not used
  int32_t to_type;
  int32_t to_typmod;
};
struct PlOpInitTab {
  static constexpr PlLayout kLayout = PlLayout::INIT_TAB;
  int32_t var;
  int32_t elem_type;
};
struct PlOpInitRec {
  static constexpr PlLayout kLayout = PlLayout::INIT_REC;
  int32_t var;
  int32_t nfields;
};
struct PlOpInitITab {
  static constexpr PlLayout kLayout = PlLayout::INIT_ITAB;
  int32_t var;
  int32_t elem_type;
  int32_t key_type;
};
struct PlOpInitVarray {
  static constexpr PlLayout kLayout = PlLayout::INIT_VARRAY;
  int32_t var;
  int32_t limit;
  int32_t elem_type;
};
struct PlOpBuildTab {
  static constexpr PlLayout kLayout = PlLayout::BUILD_TAB;
  int32_t count;
  int32_t elem_type;
};
struct PlOpBuildITab {
  static constexpr PlLayout kLayout = PlLayout::BUILD_ITAB;
  int32_t count;
  int32_t elem_type;
  int32_t key_type;
};
struct PlOpBuildVarray {
  static constexpr PlLayout kLayout = PlLayout::BUILD_VARRAY;
  int32_t limit;
  int32_t count;
  int32_t elem_type;
};
struct PlOpObjMember2 {
  static constexpr PlLayout kLayout = PlLayout::OBJ_MEMBER2;
  int32_t field;
  int32_t nfields;  // of the record made for an empty field
};
struct PlOpSetParam {
  static constexpr PlLayout kLayout = PlLayout::SET_PARAM;
  int32_t param;  // the statement parameter's index
  int32_t type_id;
};
struct PlOpFetch {
  static constexpr PlLayout kLayout = PlLayout::FETCH;
  int32_t field;
  int32_t type_id;
  int32_t typmod;
};
struct PlOpFetchRec {
  static constexpr PlLayout kLayout = PlLayout::FETCH_REC;
  int32_t cursor;
  int32_t nfields;
};
// FETCH_BULK (ntargets collections) and FETCH_BULK_REC (ntargets fields).
struct PlOpFetchBulk {
  static constexpr PlLayout kLayout = PlLayout::FETCH_BULK;
  int32_t cursor;
  int32_t ntargets;
  int32_t limit;  // above 0 the limit; below 0 an INTEGER cell above the targets
};
struct PlOpConstCursor {
  static constexpr PlLayout kLayout = PlLayout::CONST_CURSOR;
  int32_t name;  // constant offset of the cursor's name, -1 for none
  int32_t sql;   // constant offset of the statement record
  int32_t var;
  int32_t nparams;
};
struct PlOpDynaCursor {
  static constexpr PlLayout kLayout = PlLayout::DYNA_CURSOR;
  int32_t name;
  int32_t var;
  int32_t nparams;
};
struct PlOpCurAttr {
  static constexpr PlLayout kLayout = PlLayout::CUR_ATTR;
  int32_t cursor;
  int32_t attr;
};
struct PlOpConstDml {
  static constexpr PlLayout kLayout = PlLayout::CONST_DML;
  int32_t sql;
  int32_t slot;
};
struct PlOpExeDml {
  static constexpr PlLayout kLayout = PlLayout::EXE_DML;
  int32_t slot;
  int32_t nparams;
};
// EXE_DML_INTO, EXE_DML_REC, EXE_DML_BULK, EXE_DML_BULK_REC.
struct PlOpExeDmlInto {
  static constexpr PlLayout kLayout = PlLayout::EXE_DML_INTO;
  int32_t slot;
  int32_t ntargets;
  int32_t nparams;
};
// DYNSQL_INTO, DYNSQL_INTO_REC.
struct PlOpDynsqlInto {
  static constexpr PlLayout kLayout = PlLayout::DYNSQL_INTO;
  int32_t ntargets;
  int32_t nparams;
};
// DYNSQL_BULK, DYNSQL_BULK_REC.
struct PlOpDynsqlBulk {
  static constexpr PlLayout kLayout = PlLayout::DYNSQL_BULK;
  int32_t ntargets;
  int32_t limit;
  int32_t nparams;
};
struct PlOpSysCall {
  static constexpr PlLayout kLayout = PlLayout::SYS_CALL;
  PlWord64 entry;
  int32_t argc;
  int32_t result_type;
};
struct PlOpSubLink {
  static constexpr PlLayout kLayout = PlLayout::SUB_LINK;
  PlWord64 plan;
  int32_t result_type;
  int32_t nparams;
  int32_t workspace;
};

// Words of an instruction of layout l, opcode included; 0 for NONE.
constexpr int pl_layout_words(PlLayout l) {
  switch (l) {
    case PlLayout::NONE: return 0;
    case PlLayout::NO_OPERAND: return 1;
    case PlLayout::ONE: return 1 + sizeof(PlOpOne) / 4;
    case PlLayout::WORD64: return 1 + sizeof(PlOpWord64) / 4;
    case PlLayout::JUMP2: return 1 + sizeof(PlOpJump2) / 4;
    case PlLayout::GOTO: return 1 + sizeof(PlOpGoto) / 4;
    case PlLayout::ADJ_SP: return 1 + sizeof(PlOpAdjSp) / 4;
    case PlLayout::TEST_IN: return 1 + sizeof(PlOpTestIn) / 4;
    case PlLayout::STO_FIT: return 1 + sizeof(PlOpStoFit) / 4;
    case PlLayout::TYPE_CONVERT: return 1 + sizeof(PlOpTypeConvert) / 4;
    case PlLayout::INIT_TAB: return 1 + sizeof(PlOpInitTab) / 4;
    case PlLayout::INIT_REC: return 1 + sizeof(PlOpInitRec) / 4;
    case PlLayout::INIT_ITAB: return 1 + sizeof(PlOpInitITab) / 4;
    case PlLayout::INIT_VARRAY: return 1 + sizeof(PlOpInitVarray) / 4;
    case PlLayout::BUILD_TAB: return 1 + sizeof(PlOpBuildTab) / 4;
    case PlLayout::BUILD_ITAB: return 1 + sizeof(PlOpBuildITab) / 4;
    case PlLayout::BUILD_VARRAY: return 1 + sizeof(PlOpBuildVarray) / 4;
    case PlLayout::OBJ_MEMBER2: return 1 + sizeof(PlOpObjMember2) / 4;
    case PlLayout::SET_PARAM: return 1 + sizeof(PlOpSetParam) / 4;
    case PlLayout::FETCH: return 1 + sizeof(PlOpFetch) / 4;
    case PlLayout::FETCH_REC: return 1 + sizeof(PlOpFetchRec) / 4;
    case PlLayout::FETCH_BULK: return 1 + sizeof(PlOpFetchBulk) / 4;
    case PlLayout::CONST_CURSOR: return 1 + sizeof(PlOpConstCursor) / 4;
    case PlLayout::DYNA_CURSOR: return 1 + sizeof(PlOpDynaCursor) / 4;
    case PlLayout::CUR_ATTR: return 1 + sizeof(PlOpCurAttr) / 4;
    case PlLayout::CONST_DML: return 1 + sizeof(PlOpConstDml) / 4;
    case PlLayout::EXE_DML: return 1 + sizeof(PlOpExeDml) / 4;
    case PlLayout::EXE_DML_INTO: return 1 + sizeof(PlOpExeDmlInto) / 4;
    case PlLayout::DYNSQL_INTO: return 1 + sizeof(PlOpDynsqlInto) / 4;
    case PlLayout::DYNSQL_BULK: return 1 + sizeof(PlOpDynsqlBulk) / 4;
    case PlLayout::SYS_CALL: return 1 + sizeof(PlOpSysCall) / 4;
    case PlLayout::SUB_LINK: return 1 + sizeof(PlOpSubLink) / 4;
  }
  return 0;
}

struct PlOpInfo {
  const char* name;  // the mnemonic the listings print
  PlLayout layout;
  // Cells below the stack top the instruction reads at least (its operands
  // counted by a word are checked by the instruction itself).
  int8_t pops;
};

inline constexpr PlOpInfo kPlOps[PL_OP_COUNT] = {
    {"NULLOP", PlLayout::NO_OPERAND, 0},  // 0
    {"TRANS_BEGIN", PlLayout::NO_OPERAND, 0},  // 1
    {"TRANS_ABORT", PlLayout::NO_OPERAND, 0},  // 2
    {"TRANS_COMMIT", PlLayout::NO_OPERAND, 0},  // 3
    {"TRANS_RB_TO", PlLayout::ONE, 0},  // 4
    {"TRANS_SAVEPOINT", PlLayout::ONE, 0},  // 5
    {"ATRAN_BEGIN", PlLayout::NO_OPERAND, 0},  // 6
    {"ATRAN_POP", PlLayout::NO_OPERAND, 0},  // 7
    {"PUSH_FRAME", PlLayout::ONE, 0},  // 8
    {"POP_FRAME", PlLayout::NO_OPERAND, 0},  // 9
    {"CLR_EX", PlLayout::NO_OPERAND, 0},  // 10
    {nullptr, PlLayout::NONE, 0},  // 11
    {"CONST_NULL", PlLayout::NO_OPERAND, 0},  // 12
    {"CONST_BOOL", PlLayout::ONE, 0},  // 13
    {"CONST_I1", PlLayout::ONE, 0},  // 14
    {"CONST_I2", PlLayout::ONE, 0},  // 15
    {"CONST_I", PlLayout::ONE, 0},  // 16
    {"CONST_L", PlLayout::WORD64, 0},  // 17
    {"CONST_F", PlLayout::ONE, 0},  // 18
    {"CONST_D", PlLayout::WORD64, 0},  // 19
    {"CONST_N", PlLayout::ONE, 0},  // 20
    {"CONST_STR", PlLayout::ONE, 0},  // 21
    {"CONST_UTFSTR", PlLayout::ONE, 0},  // 22
    {nullptr, PlLayout::NONE, 0},  // 23
    {"CONST_CLOB", PlLayout::ONE, 0},  // 24
    {"LOAD_GVAR", PlLayout::ONE, 0},  // 25
    {"LOAD_VAR", PlLayout::ONE, 0},  // 26
    {"LOAD_OBJ", PlLayout::ONE, 0},  // 27
    {"L_REF", PlLayout::ONE, 0},  // 28
    {"L_REF0", PlLayout::NO_OPERAND, 1},  // 29
    {"L_REF_CLR", PlLayout::ONE, 0},  // 30
    {"PARA_REF", PlLayout::ONE, 0},  // 31
    {"CLOSE_CURSOR", PlLayout::ONE, 0},  // 32
    {"STO_GVAR", PlLayout::ONE, 1},  // 33
    {"STO", PlLayout::ONE, 1},  // 34
    {"STO_NOPOP", PlLayout::ONE, 1},  // 35
    {"STO_N", PlLayout::STO_FIT, 1},  // 36
    {"STO_STR", PlLayout::STO_FIT, 1},  // 37
    {"STO_REC", PlLayout::ONE, 1},  // 38
    {"STO_BIN", PlLayout::ONE, 1},  // 39
    {"STO_LOB", PlLayout::ONE, 1},  // 40
    {"STO_OBJ", PlLayout::ONE, 1},  // 41
    {nullptr, PlLayout::NONE, 0},  // 42
    {"TYPE_CONVERT", PlLayout::TYPE_CONVERT, 1},  // 43
    {"CONST_CURSOR", PlLayout::CONST_CURSOR, 0},  // 44
    {"DYNA_CURSOR", PlLayout::DYNA_CURSOR, 0},  // 45
    {"CURSOR_NEXT", PlLayout::ONE, 0},  // 46
    {"FETCH", PlLayout::FETCH, 1},  // 47
    {"FETCH_REC", PlLayout::FETCH_REC, 0},  // 48
    {"FETCH_BULK", PlLayout::FETCH_BULK, 0},  // 49
    {"FETCH_BULK_REC", PlLayout::FETCH_BULK, 0},  // 50
    {"GET_CUR_ATTR", PlLayout::CUR_ATTR, 0},  // 51
    {"GET_SQL_ATTR", PlLayout::ONE, 0},  // 52
    {"GET_ROW_FIELD", PlLayout::ONE, 0},  // 53
    {"GET_OLD_FIELD", PlLayout::ONE, 0},  // 54
    {"GET_NEW_FIELD", PlLayout::ONE, 0},  // 55
    {"MIN_I1", PlLayout::NO_OPERAND, 2},  // 56
    {"MIN_I2", PlLayout::NO_OPERAND, 2},  // 57
    {"MIN_I", PlLayout::NO_OPERAND, 2},  // 58
    {"MIN_L", PlLayout::NO_OPERAND, 2},  // 59
    {"MIN_F", PlLayout::NO_OPERAND, 2},  // 60
    {"MIN_D", PlLayout::NO_OPERAND, 2},  // 61
    {"MIN_NUM", PlLayout::NO_OPERAND, 2},  // 62
    {"MIN_STR", PlLayout::NO_OPERAND, 2},  // 63
    {"MAX_I1", PlLayout::NO_OPERAND, 2},  // 64
    {"MAX_I2", PlLayout::NO_OPERAND, 2},  // 65
    {"MAX_I", PlLayout::NO_OPERAND, 2},  // 66
    {"MAX_L", PlLayout::NO_OPERAND, 2},  // 67
    {"MAX_F", PlLayout::NO_OPERAND, 2},  // 68
    {"MAX_D", PlLayout::NO_OPERAND, 2},  // 69
    {"MAX_NUM", PlLayout::NO_OPERAND, 2},  // 70
    {"MAX_STR", PlLayout::NO_OPERAND, 2},  // 71
    {"RET", PlLayout::ONE, 1},  // 72
    {"RET_SELF", PlLayout::ONE, 0},  // 73
    {"RET_NULL", PlLayout::ONE, 0},  // 74
    {"ADD_I", PlLayout::NO_OPERAND, 2},  // 75
    {"ADD_L", PlLayout::NO_OPERAND, 2},  // 76
    {"ADD_F", PlLayout::NO_OPERAND, 2},  // 77
    {"ADD_D", PlLayout::NO_OPERAND, 2},  // 78
    {"ADD_N", PlLayout::NO_OPERAND, 2},  // 79
    {"ADD_STR", PlLayout::NO_OPERAND, 2},  // 80
    {"SUB_I", PlLayout::NO_OPERAND, 2},  // 81
    {"SUB_L", PlLayout::NO_OPERAND, 2},  // 82
    {"SUB_F", PlLayout::NO_OPERAND, 2},  // 83
    {"SUB_D", PlLayout::NO_OPERAND, 2},  // 84
    {"SUB_N", PlLayout::NO_OPERAND, 2},  // 85
    {"MUL_I", PlLayout::NO_OPERAND, 2},  // 86
    {"MUL_L", PlLayout::NO_OPERAND, 2},  // 87
    {"MUL_F", PlLayout::NO_OPERAND, 2},  // 88
    {"MUL_D", PlLayout::NO_OPERAND, 2},  // 89
    {"MUL_N", PlLayout::NO_OPERAND, 2},  // 90
    {"DIV_I", PlLayout::NO_OPERAND, 2},  // 91
    {"DIV_L", PlLayout::NO_OPERAND, 2},  // 92
    {"DIV_F", PlLayout::NO_OPERAND, 2},  // 93
    {"DIV_D", PlLayout::NO_OPERAND, 2},  // 94
    {"DIV_N", PlLayout::NO_OPERAND, 2},  // 95
    {"MOD_I", PlLayout::NO_OPERAND, 2},  // 96
    {"MOD_L", PlLayout::NO_OPERAND, 2},  // 97
    {"NEG_I1", PlLayout::NO_OPERAND, 1},  // 98
    {"NEG_I2", PlLayout::NO_OPERAND, 1},  // 99
    {"NEG_I", PlLayout::NO_OPERAND, 1},  // 100
    {"NEG_L", PlLayout::NO_OPERAND, 1},  // 101
    {"NEG_F", PlLayout::NO_OPERAND, 1},  // 102
    {"NEG_D", PlLayout::NO_OPERAND, 1},  // 103
    {"NEG_N", PlLayout::NO_OPERAND, 1},  // 104
    {"AND", PlLayout::NO_OPERAND, 2},  // 105
    {"OR", PlLayout::NO_OPERAND, 2},  // 106
    {"NOT", PlLayout::NO_OPERAND, 1},  // 107
    {"CMPGI", PlLayout::NO_OPERAND, 2},  // 108
    {"CMPGL", PlLayout::NO_OPERAND, 2},  // 109
    {"CMPGF", PlLayout::NO_OPERAND, 2},  // 110
    {"CMPGD", PlLayout::NO_OPERAND, 2},  // 111
    {"CMPGN", PlLayout::NO_OPERAND, 2},  // 112
    {"CMPGS", PlLayout::NO_OPERAND, 2},  // 113
    {"CMPLI", PlLayout::NO_OPERAND, 2},  // 114
    {"CMPLL", PlLayout::NO_OPERAND, 2},  // 115
    {"CMPLF", PlLayout::NO_OPERAND, 2},  // 116
    {"CMPLD", PlLayout::NO_OPERAND, 2},  // 117
    {"CMPLN", PlLayout::NO_OPERAND, 2},  // 118
    {"CMPLS", PlLayout::NO_OPERAND, 2},  // 119
    {"CMPEI", PlLayout::NO_OPERAND, 2},  // 120
    {"CMPEL", PlLayout::NO_OPERAND, 2},  // 121
    {"CMPEF", PlLayout::NO_OPERAND, 2},  // 122
    {"CMPED", PlLayout::NO_OPERAND, 2},  // 123
    {"CMPEN", PlLayout::NO_OPERAND, 2},  // 124
    {"CMPES", PlLayout::NO_OPERAND, 2},  // 125
    {"CMPNEI", PlLayout::NO_OPERAND, 2},  // 126
    {"CMPNEL", PlLayout::NO_OPERAND, 2},  // 127
    {"CMPNEF", PlLayout::NO_OPERAND, 2},  // 128
    {"CMPNED", PlLayout::NO_OPERAND, 2},  // 129
    {"CMPNEN", PlLayout::NO_OPERAND, 2},  // 130
    {"CMPNES", PlLayout::NO_OPERAND, 2},  // 131
    {"CMPGEI", PlLayout::NO_OPERAND, 2},  // 132
    {"CMPGEL", PlLayout::NO_OPERAND, 2},  // 133
    {"CMPGEF", PlLayout::NO_OPERAND, 2},  // 134
    {"CMPGED", PlLayout::NO_OPERAND, 2},  // 135
    {"CMPGEN", PlLayout::NO_OPERAND, 2},  // 136
    {"CMPGES", PlLayout::NO_OPERAND, 2},  // 137
    {"CMPLEI", PlLayout::NO_OPERAND, 2},  // 138
    {"CMPLEL", PlLayout::NO_OPERAND, 2},  // 139
    {"CMPLEF", PlLayout::NO_OPERAND, 2},  // 140
    {"CMPLED", PlLayout::NO_OPERAND, 2},  // 141
    {"CMPLEN", PlLayout::NO_OPERAND, 2},  // 142
    {"CMPLES", PlLayout::NO_OPERAND, 2},  // 143
    {"JTRUE", PlLayout::JUMP2, 1},  // 144
    {"CMPJGI1", PlLayout::JUMP2, 2},  // 145
    {"CMPJGI2", PlLayout::JUMP2, 2},  // 146
    {"CMPJGI", PlLayout::JUMP2, 2},  // 147
    {"CMPJGL", PlLayout::JUMP2, 2},  // 148
    {"CMPJGF", PlLayout::JUMP2, 2},  // 149
    {"CMPJGD", PlLayout::JUMP2, 2},  // 150
    {"CMPJGN", PlLayout::JUMP2, 2},  // 151
    {"CMPJGS", PlLayout::JUMP2, 2},  // 152
    {"CMPJLI1", PlLayout::JUMP2, 2},  // 153
    {"CMPJLI2", PlLayout::JUMP2, 2},  // 154
    {"CMPJLI", PlLayout::JUMP2, 2},  // 155
    {"CMPJLL", PlLayout::JUMP2, 2},  // 156
    {"CMPJLF", PlLayout::JUMP2, 2},  // 157
    {"CMPJLD", PlLayout::JUMP2, 2},  // 158
    {"CMPJLN", PlLayout::JUMP2, 2},  // 159
    {"CMPJLS", PlLayout::JUMP2, 2},  // 160
    {"CMPJEB", PlLayout::JUMP2, 2},  // 161
    {"CMPJEI1", PlLayout::JUMP2, 2},  // 162
    {"CMPJEI2", PlLayout::JUMP2, 2},  // 163
    {"CMPJEI", PlLayout::JUMP2, 2},  // 164
    {"CMPJEL", PlLayout::JUMP2, 2},  // 165
    {"CMPJEF", PlLayout::JUMP2, 2},  // 166
    {"CMPJED", PlLayout::JUMP2, 2},  // 167
    {"CMPJEN", PlLayout::JUMP2, 2},  // 168
    {"CMPJES", PlLayout::JUMP2, 2},  // 169
    {"CMPJELOB", PlLayout::JUMP2, 2},  // 170
    {"CMPJEGUID", PlLayout::JUMP2, 2},  // 171
    {"CMPJNEB", PlLayout::JUMP2, 2},  // 172
    {"CMPJNEI1", PlLayout::JUMP2, 2},  // 173
    {"CMPJNEI2", PlLayout::JUMP2, 2},  // 174
    {"CMPJNEI", PlLayout::JUMP2, 2},  // 175
    {"CMPJNEL", PlLayout::JUMP2, 2},  // 176
    {"CMPJNEF", PlLayout::JUMP2, 2},  // 177
    {"CMPJNED", PlLayout::JUMP2, 2},  // 178
    {"CMPJNEN", PlLayout::JUMP2, 2},  // 179
    {"CMPJNES", PlLayout::JUMP2, 2},  // 180
    {"CMPJNELOB", PlLayout::JUMP2, 2},  // 181
    {"CMPJNEGUID", PlLayout::JUMP2, 2},  // 182
    {"CMPJGEI1", PlLayout::JUMP2, 2},  // 183
    {"CMPJGEI2", PlLayout::JUMP2, 2},  // 184
    {"CMPJGEI", PlLayout::JUMP2, 2},  // 185
    {"CMPJGEL", PlLayout::JUMP2, 2},  // 186
    {"CMPJGEF", PlLayout::JUMP2, 2},  // 187
    {"CMPJGED", PlLayout::JUMP2, 2},  // 188
    {"CMPJGEN", PlLayout::JUMP2, 2},  // 189
    {"CMPJGES", PlLayout::JUMP2, 2},  // 190
    {"CMPJLEI1", PlLayout::JUMP2, 2},  // 191
    {"CMPJLEI2", PlLayout::JUMP2, 2},  // 192
    {"CMPJLEI", PlLayout::JUMP2, 2},  // 193
    {"CMPJLEL", PlLayout::JUMP2, 2},  // 194
    {"CMPJLEF", PlLayout::JUMP2, 2},  // 195
    {"CMPJLED", PlLayout::JUMP2, 2},  // 196
    {"CMPJLEN", PlLayout::JUMP2, 2},  // 197
    {"CMPJLES", PlLayout::JUMP2, 2},  // 198
    {"JZ", PlLayout::ONE, 0},  // 199
    {nullptr, PlLayout::NONE, 0},  // 200
    {nullptr, PlLayout::NONE, 0},  // 201
    {nullptr, PlLayout::NONE, 0},  // 202
    {nullptr, PlLayout::NONE, 0},  // 203
    {nullptr, PlLayout::NONE, 0},  // 204
    {nullptr, PlLayout::NONE, 0},  // 205
    {nullptr, PlLayout::NONE, 0},  // 206
    {nullptr, PlLayout::NONE, 0},  // 207
    {"JMP", PlLayout::ONE, 0},  // 208
    {"CONST_DML", PlLayout::CONST_DML, 0},  // 209
    {"DYNA_DML", PlLayout::ONE, 1},  // 210
    {"FREE_DML", PlLayout::ONE, 0},  // 211
    {"EXE_DML", PlLayout::EXE_DML, 0},  // 212
    {"EXE_DML_INTO", PlLayout::EXE_DML_INTO, 0},  // 213
    {"EXE_DML_REC", PlLayout::EXE_DML_INTO, 0},  // 214
    {"EXE_DML_BULK", PlLayout::EXE_DML_INTO, 0},  // 215
    {"EXE_DML_BULK_REC", PlLayout::EXE_DML_INTO, 0},  // 216
    {"DYNA_EXEC", PlLayout::ONE, 0},  // 217
    {"DYNA_SQL", PlLayout::ONE, 0},  // 218
    {"DYNA_TSQL", PlLayout::ONE, 0},  // 219
    {"DYNA_UTFSQL", PlLayout::NO_OPERAND, 1},  // 220
    {"DYNSQL_INTO", PlLayout::DYNSQL_INTO, 0},  // 221
    {"DYNSQL_INSERT", PlLayout::ONE, 0},  // 222
    {"DYNSQL_INTO_REC", PlLayout::DYNSQL_INTO, 0},  // 223
    {"DYNSQL_BULK", PlLayout::DYNSQL_BULK, 0},  // 224
    {"DYNSQL_BULK_REC", PlLayout::DYNSQL_BULK, 0},  // 225
    {"PACK_CALL", PlLayout::WORD64, 0},  // 226
    {"CALL", PlLayout::WORD64, 0},  // 227
    {"CALL_INTO", PlLayout::WORD64, 1},  // 228
    {"LCALL", PlLayout::ONE, 0},  // 229
    {"SYS_CALL", PlLayout::SYS_CALL, 0},  // 230
    {"POP", PlLayout::NO_OPERAND, 1},  // 231
    {"GOTO", PlLayout::GOTO, 0},  // 232
    {"REP", PlLayout::ONE, 0},  // 233
    {"IF NULL", PlLayout::JUMP2, 1},  // 234
    {"IF NULL (NO POP)", PlLayout::JUMP2, 1},  // 235
    {"IF NOTNULL", PlLayout::JUMP2, 1},  // 236
    {"ADJ_SP", PlLayout::ADJ_SP, 0},  // 237
    {"INC_I", PlLayout::ONE, 0},  // 238
    {"DEC_I", PlLayout::ONE, 0},  // 239
    {"INC_L", PlLayout::ONE, 0},  // 240
    {"DEC_L", PlLayout::ONE, 0},  // 241
    {"SUB_LINK", PlLayout::SUB_LINK, 0},  // 242
    {"TEST IN", PlLayout::TEST_IN, 0},  // 243
    {"CHK_UPDATED", PlLayout::ONE, 0},  // 244
    {"INIT_TAB", PlLayout::INIT_TAB, 0},  // 245
    {"INIT_ITAB", PlLayout::INIT_ITAB, 0},  // 246
    {"INIT_REC", PlLayout::INIT_REC, 0},  // 247
    {"INIT_VARRAY", PlLayout::INIT_VARRAY, 0},  // 248
    {"BUILD_TAB", PlLayout::BUILD_TAB, 0},  // 249
    {"BUILD_ITAB", PlLayout::BUILD_ITAB, 0},  // 250
    {"BUILD_REC", PlLayout::ONE, 0},  // 251
    {"BUILD_VARRAY", PlLayout::BUILD_VARRAY, 0},  // 252
    {"NEW_REC", PlLayout::ONE, 0},  // 253
    {"TAB_COUNT", PlLayout::NO_OPERAND, 1},  // 254
    {"TAB_FIRST", PlLayout::NO_OPERAND, 1},  // 255
    {"TAB_FIRST_AT", PlLayout::NO_OPERAND, 2},  // 256
    {"TAB_LAST", PlLayout::NO_OPERAND, 1},  // 257
    {"TAB_NEXT", PlLayout::NO_OPERAND, 2},  // 258
    {"TAB_PREV", PlLayout::NO_OPERAND, 2},  // 259
    {"ITAB_COUNT", PlLayout::NO_OPERAND, 1},  // 260
    {"ITAB_FIRST", PlLayout::NO_OPERAND, 1},  // 261
    {"ITAB_FIRST_AT", PlLayout::NO_OPERAND, 2},  // 262
    {"ITAB_LAST", PlLayout::NO_OPERAND, 1},  // 263
    {"ITAB_NEXT", PlLayout::NO_OPERAND, 2},  // 264
    {"ITAB_PREV", PlLayout::NO_OPERAND, 2},  // 265
    {"VARRAY_COUNT", PlLayout::NO_OPERAND, 1},  // 266
    {"VARRAY_FIRST", PlLayout::NO_OPERAND, 1},  // 267
    {"VARRAY_FIRST_AT", PlLayout::NO_OPERAND, 2},  // 268
    {"VARRAY_LAST", PlLayout::NO_OPERAND, 1},  // 269
    {"VARRAY_NEXT", PlLayout::NO_OPERAND, 2},  // 270
    {"VARRAY_PREV", PlLayout::NO_OPERAND, 2},  // 271
    {"GET_VAR_PTR", PlLayout::ONE, 0},  // 272
    {"GET_TAB_MEMBER_PTR", PlLayout::NO_OPERAND, 2},  // 273
    {"GET_ITAB_MEMBER_PTR", PlLayout::NO_OPERAND, 2},  // 274
    {"GET_VARRAY_MEMBER_PTR", PlLayout::NO_OPERAND, 2},  // 275
    {"GET_OBJ_MEMBER_PTR", PlLayout::ONE, 1},  // 276
    {"GET_TAB_MEMBER", PlLayout::NO_OPERAND, 2},  // 277
    {"GET_TAB_UDT_MEMBER", PlLayout::NO_OPERAND, 2},  // 278
    {"SET_TAB_MEMBER", PlLayout::NO_OPERAND, 3},  // 279
    {"GET_ITAB_MEMBER", PlLayout::NO_OPERAND, 2},  // 280
    {"GET_ITAB_OBJ_MEMBER", PlLayout::ONE, 2},  // 281
    {"GET_ITAB_UDT_MEMBER", PlLayout::NO_OPERAND, 2},  // 282
    {"SET_ITAB_MEMBER", PlLayout::NO_OPERAND, 3},  // 283
    {"GET_VARRAY_MEMBER", PlLayout::NO_OPERAND, 2},  // 284
    {"GET_VARRAY_UDT_MEMBER", PlLayout::NO_OPERAND, 2},  // 285
    {"SET_VARRAY_MEMBER", PlLayout::NO_OPERAND, 3},  // 286
    {"GET_OBJ_MEMBER", PlLayout::ONE, 1},  // 287
    {"GET_OBJ_OBJ_MEMBER (two operands)", PlLayout::OBJ_MEMBER2, 1},  // 288
    {"GET_OBJ_OBJ_MEMBER (one operand)", PlLayout::ONE, 1},  // 289
    {"SET_OBJ_MEMBER", PlLayout::ONE, 2},  // 290
    {nullptr, PlLayout::NONE, 0},  // 291
    {nullptr, PlLayout::NONE, 0},  // 292
    {"SET_PARAM", PlLayout::SET_PARAM, 1},  // 293
    {"DEL_TAB_MEMBER", PlLayout::NO_OPERAND, 1},  // 294
    {"DEL_TAB_MEMBER1", PlLayout::NO_OPERAND, 2},  // 295
    {"DEL_TAB_MEMBER2", PlLayout::NO_OPERAND, 3},  // 296
    {"TAB_MEMBER_EXIST", PlLayout::NO_OPERAND, 2},  // 297
    {"APPEND_TAB", PlLayout::NO_OPERAND, 1},  // 298
    {"APPEND_TAB_R", PlLayout::ONE, 1},  // 299
    {"APPEND_TAB_N", PlLayout::NO_OPERAND, 2},  // 300
    {"APPEND_TAB_NR", PlLayout::ONE, 2},  // 301
    {"TAB_LIMIT", PlLayout::NO_OPERAND, 1},  // 302
    {"ITAB_LIMIT", PlLayout::NO_OPERAND, 1},  // 303
    {"TRIM_TAB", PlLayout::NO_OPERAND, 1},  // 304
    {"TRIM_TAB_N", PlLayout::NO_OPERAND, 2},  // 305
    {"DEL_ITAB_MEMBER", PlLayout::NO_OPERAND, 1},  // 306
    {"DEL_ITAB_MEMBER1", PlLayout::NO_OPERAND, 2},  // 307
    {"DEL_ITAB_MEMBER2", PlLayout::NO_OPERAND, 3},  // 308
    {"ITAB_MEMBER_EXIST", PlLayout::NO_OPERAND, 2},  // 309
    {"DEL_VARRAY_MEMBER", PlLayout::NO_OPERAND, 1},  // 310
    {"VARRAY_MEMBER_EXIST", PlLayout::NO_OPERAND, 2},  // 311
    {"APPEND_VARRAY", PlLayout::NO_OPERAND, 1},  // 312
    {"APPEND_VARRAY_R", PlLayout::ONE, 1},  // 313
    {"APPEND_VARRAY_N", PlLayout::NO_OPERAND, 2},  // 314
    {"APPEND_VARRAY_NR", PlLayout::ONE, 2},  // 315
    {"VARRAY_LIMIT", PlLayout::NO_OPERAND, 1},  // 316
    {"TRIM_VARRAY", PlLayout::NO_OPERAND, 1},  // 317
    {"TRIM_VARRAY_N", PlLayout::NO_OPERAND, 2},  // 318
    {"THROW", PlLayout::ONE, 1},  // 319
    {"RAISE_T", PlLayout::ONE, 3},  // 320
    {"RAISE_S", PlLayout::ONE, 3},  // 321
};

// Layout of `op`; NONE for a number that is no instruction.
constexpr PlLayout pl_op_layout(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kPlOps[op].layout : PlLayout::NONE; }
// Words of instruction `op` (opcode included); 0 for a number that is no
// instruction.
constexpr int pl_op_words(int32_t op) { return pl_layout_words(pl_op_layout(op)); }
// Cells below the stack top instruction `op` reads at least.
constexpr int pl_op_pops(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kPlOps[op].pops : 0; }
// Mnemonic of `op`, null for a number that is no instruction.
constexpr const char* pl_op_name(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kPlOps[op].name : nullptr; }

// The operands of the instruction at `w` (its opcode word) as layout S.
// REQUIRES: the opcode's layout is S (the caller dispatched on it).
template <class S>
inline S pl_operands(const int32_t* w) {
  static_assert(sizeof(S) % 4 == 0 && std::is_trivially_copyable_v<S>);
  S s;
  memcpy(&s, w + 1, sizeof s);
  return s;
}
