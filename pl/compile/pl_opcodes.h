// The instruction set of compiled procedural units, stated once: every
// instruction's opcode, operand layout (a struct whose fields name and type
// its operand words), stack needs, mnemonic and listing line. The compiler
// writes operands only through emit_instr/emit_op, the interpreter reads
// them only through pl_operands, and the listing and the length checks are
// driven by the same rows, so an operand's order and meaning live here and
// nowhere else. Numbers never change: compiled code and the interpreter
// agree on them. Numbers without a row (11, 23, 42, 200-207, 291, 292) are
// never emitted. The records the compiler lays out in the code beside the
// instructions (the unit's header word, exception tables) are at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "server/qv_assert.h"

// What an operand word holds: how the listing prints it, which words the
// listing walks on to, and what a check of compiled code may test.
enum class PlKind : int8_t {
  INT,      // a count, an index or a code used as it is
  BOOL,     // above 0 TRUE, 0 FALSE, below 0 UNKNOWN
  FLOAT,    // a FLOAT's bits
  LONG,     // two words: a 64-bit integer
  DOUBLE,   // two words: a DOUBLE's bits
  SLOT,     // a cell of the frame: variable, parameter, cursor or statement slot
  GLOBAL,   // a package variable's index
  TARGET,   // the code index of an instruction the flow may go on at
  ROUTINE,  // the code index of a local routine's header word
  EXTAB,    // the code index of an exception table (in a TSQL unit: of its CATCH statements), 0 for none
  TEXT,     // the constant offset of a text, below 0 for none
  NUMERIC,  // the constant offset of a packed decimal
  SQL,      // the constant offset of a statement record (PlSqlRecord)
  TYPE,     // a type id
  PROC,     // two words: the callee's Procedure
  ENTRY,    // two words: a function entry (built-in routine, SQL function or operator)
  PLAN,     // two words: a plan the unit owns
};

constexpr int pl_kind_words(PlKind k) {
  return k == PlKind::LONG || k == PlKind::DOUBLE || k == PlKind::PROC || k == PlKind::ENTRY || k == PlKind::PLAN
             ? 2
             : 1;
}

// One named operand of a layout: `word` is its first word after the opcode.
struct PlOperand {
  const char* name;
  PlKind kind;
  int8_t word;
};
#define PL_OPERAND(S, member, kind) PlOperand{#member, PlKind::kind, static_cast<int8_t>(offsetof(S, member) / 4)}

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

// The layouts: an instruction is its opcode word followed by its layout
// struct's fields in declaration order, one word per int32_t. NO_OPERAND
// instructions are the opcode alone.
#define PL_LAYOUTS(X) \
  X(TEXT, PlOpText) \
  X(PUSH_FRAME, PlOpPushFrame) \
  X(BOOL, PlOpBool) \
  X(IMM, PlOpImm) \
  X(LONG, PlOpLong) \
  X(FLOAT, PlOpFloat) \
  X(DOUBLE, PlOpDouble) \
  X(NUMERIC, PlOpNumeric) \
  X(GLOBAL, PlOpGlobal) \
  X(VAR, PlOpVar) \
  X(PARAM, PlOpParam) \
  X(STO_FIT, PlOpStoFit) \
  X(TYPE_CONVERT, PlOpTypeConvert) \
  X(CONST_CURSOR, PlOpConstCursor) \
  X(DYNA_CURSOR, PlOpDynaCursor) \
  X(FETCH, PlOpFetch) \
  X(FETCH_REC, PlOpFetchRec) \
  X(FETCH_BULK, PlOpFetchBulk) \
  X(CUR_ATTR, PlOpCurAttr) \
  X(SQL_ATTR, PlOpSqlAttr) \
  X(FIELD, PlOpField) \
  X(RET, PlOpRet) \
  X(JUMP2, PlOpJump2) \
  X(JUMP, PlOpJump) \
  X(CONST_DML, PlOpConstDml) \
  X(EXE_DML, PlOpExeDml) \
  X(EXE_DML_INTO, PlOpExeDmlInto) \
  X(NPARAMS, PlOpNParams) \
  X(DYNSQL_INTO, PlOpDynsqlInto) \
  X(DYNSQL_BULK, PlOpDynsqlBulk) \
  X(CALL, PlOpCall) \
  X(LOCAL_CALL, PlOpLocalCall) \
  X(SYS_CALL, PlOpSysCall) \
  X(GOTO, PlOpGoto) \
  X(ADJ_SP, PlOpAdjSp) \
  X(SUB_LINK, PlOpSubLink) \
  X(TEST_IN, PlOpTestIn) \
  X(COLUMN, PlOpColumn) \
  X(INIT_TAB, PlOpInitTab) \
  X(INIT_ITAB, PlOpInitITab) \
  X(INIT_REC, PlOpInitRec) \
  X(INIT_VARRAY, PlOpInitVarray) \
  X(BUILD_TAB, PlOpBuildTab) \
  X(BUILD_ITAB, PlOpBuildITab) \
  X(NFIELDS, PlOpNFields) \
  X(BUILD_VARRAY, PlOpBuildVarray) \
  X(OBJ_MEMBER2, PlOpObjMember2) \
  X(SET_PARAM, PlOpSetParam) \
  X(THROW, PlOpThrow) \
  X(RAISE, PlOpRaise)

enum class PlLayout : int8_t {
  NONE,  // not an instruction
  NO_OPERAND,
#define PL_X(layout, S) layout,
  PL_LAYOUTS(PL_X)
#undef PL_X
};

// ---- The operand layouts, one struct each.

// A text constant; the savepoint name of TRANS_RB_TO and TRANS_SAVEPOINT.
struct PlOpText {
  static constexpr PlLayout kLayout = PlLayout::TEXT;
  int32_t text;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpText, text, TEXT)}; }
};
struct PlOpPushFrame {
  static constexpr PlLayout kLayout = PlLayout::PUSH_FRAME;
  int32_t extab;  // the block's exception table (TSQL: its CATCH statements), 0 for none
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpPushFrame, extab, EXTAB)}; }
};
struct PlOpBool {
  static constexpr PlLayout kLayout = PlLayout::BOOL;
  int32_t value;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpBool, value, BOOL)}; }
};
// CONST_I1, CONST_I2, CONST_I.
struct PlOpImm {
  static constexpr PlLayout kLayout = PlLayout::IMM;
  int32_t value;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpImm, value, INT)}; }
};
// CONST_L: a BIGINT, or the eight bytes of a DATETIME or an interval.
struct PlOpLong {
  static constexpr PlLayout kLayout = PlLayout::LONG;
  PlWord64 value;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpLong, value, LONG)}; }
};
struct PlOpFloat {
  static constexpr PlLayout kLayout = PlLayout::FLOAT;
  int32_t bits;  // the FLOAT value's bits
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpFloat, bits, FLOAT)}; }
};
struct PlOpDouble {
  static constexpr PlLayout kLayout = PlLayout::DOUBLE;
  PlWord64 value;  // the bits
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpDouble, value, DOUBLE)}; }
};
struct PlOpNumeric {
  static constexpr PlLayout kLayout = PlLayout::NUMERIC;
  int32_t num;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpNumeric, num, NUMERIC)}; }
};
// LOAD_GVAR, STO_GVAR: a package variable.
struct PlOpGlobal {
  static constexpr PlLayout kLayout = PlLayout::GLOBAL;
  int32_t global;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpGlobal, global, GLOBAL)}; }
};
// The loads, stores and steps of one frame cell (a variable, cursor or statement slot).
struct PlOpVar {
  static constexpr PlLayout kLayout = PlLayout::VAR;
  int32_t var;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpVar, var, SLOT)}; }
};
struct PlOpParam {
  static constexpr PlLayout kLayout = PlLayout::PARAM;
  int32_t param;  // the statement parameter's index
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpParam, param, INT)}; }
};
// STO_N, STO_STR: the value is fitted to the variable's modifier.
struct PlOpStoFit {
  static constexpr PlLayout kLayout = PlLayout::STO_FIT;
  int32_t var;
  int32_t typmod;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpStoFit, var, SLOT),
                      PL_OPERAND(PlOpStoFit, typmod, INT)};
  }
};
struct PlOpTypeConvert {
  static constexpr PlLayout kLayout = PlLayout::TYPE_CONVERT;
  int32_t from_type;
  int32_t from_typmod;  // carried, not used
  int32_t to_type;
  int32_t to_typmod;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpTypeConvert, from_type, TYPE),
                      PL_OPERAND(PlOpTypeConvert, from_typmod, INT),
                      PL_OPERAND(PlOpTypeConvert, to_type, TYPE),
                      PL_OPERAND(PlOpTypeConvert, to_typmod, INT)};
  }
};
struct PlOpConstCursor {
  static constexpr PlLayout kLayout = PlLayout::CONST_CURSOR;
  int32_t name;  // -1 for none
  int32_t sql;
  int32_t var;
  int32_t nparams;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpConstCursor, name, TEXT),
                      PL_OPERAND(PlOpConstCursor, sql, SQL),
                      PL_OPERAND(PlOpConstCursor, var, SLOT),
                      PL_OPERAND(PlOpConstCursor, nparams, INT)};
  }
};
struct PlOpDynaCursor {
  static constexpr PlLayout kLayout = PlLayout::DYNA_CURSOR;
  int32_t name;
  int32_t var;
  int32_t nparams;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpDynaCursor, name, TEXT),
                      PL_OPERAND(PlOpDynaCursor, var, SLOT),
                      PL_OPERAND(PlOpDynaCursor, nparams, INT)};
  }
};
struct PlOpFetch {
  static constexpr PlLayout kLayout = PlLayout::FETCH;
  int32_t field;
  int32_t type_id;
  int32_t typmod;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpFetch, field, INT),
                      PL_OPERAND(PlOpFetch, type_id, TYPE),
                      PL_OPERAND(PlOpFetch, typmod, INT)};
  }
};
struct PlOpFetchRec {
  static constexpr PlLayout kLayout = PlLayout::FETCH_REC;
  int32_t cursor;
  int32_t nfields;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpFetchRec, cursor, SLOT),
                      PL_OPERAND(PlOpFetchRec, nfields, INT)};
  }
};
// FETCH_BULK (ntargets collections) and FETCH_BULK_REC (ntargets fields).
struct PlOpFetchBulk {
  static constexpr PlLayout kLayout = PlLayout::FETCH_BULK;
  int32_t cursor;
  int32_t ntargets;
  int32_t limit;  // above 0 the limit; below 0 an INTEGER cell above the targets
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpFetchBulk, cursor, SLOT),
                      PL_OPERAND(PlOpFetchBulk, ntargets, INT),
                      PL_OPERAND(PlOpFetchBulk, limit, INT)};
  }
};
struct PlOpCurAttr {
  static constexpr PlLayout kLayout = PlLayout::CUR_ATTR;
  int32_t cursor;
  int32_t attr;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpCurAttr, cursor, SLOT),
                      PL_OPERAND(PlOpCurAttr, attr, INT)};
  }
};
struct PlOpSqlAttr {
  static constexpr PlLayout kLayout = PlLayout::SQL_ATTR;
  int32_t attr;  // 0 FOUND, 1 NOTFOUND, 2 ISOPEN, 3 ROWCOUNT
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpSqlAttr, attr, INT)}; }
};
// A field of the record on the stack or of the row a trigger sees.
struct PlOpField {
  static constexpr PlLayout kLayout = PlLayout::FIELD;
  int32_t field;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpField, field, INT)}; }
};
struct PlOpRet {
  static constexpr PlLayout kLayout = PlLayout::RET;
  int32_t frames;  // block frames the return leaves
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpRet, frames, INT)}; }
};
// JTRUE, the compare-and-jumps and the NULL tests.
struct PlOpJump2 {
  static constexpr PlLayout kLayout = PlLayout::JUMP2;
  int32_t then_ip;
  int32_t else_ip;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpJump2, then_ip, TARGET),
                      PL_OPERAND(PlOpJump2, else_ip, TARGET)};
  }
};
// JMP, REP, and JZ (taken when the last fetch found no row).
struct PlOpJump {
  static constexpr PlLayout kLayout = PlLayout::JUMP;
  int32_t target;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpJump, target, TARGET)}; }
};
struct PlOpConstDml {
  static constexpr PlLayout kLayout = PlLayout::CONST_DML;
  int32_t sql;
  int32_t slot;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpConstDml, sql, SQL),
                      PL_OPERAND(PlOpConstDml, slot, SLOT)};
  }
};
struct PlOpExeDml {
  static constexpr PlLayout kLayout = PlLayout::EXE_DML;
  int32_t slot;
  int32_t nparams;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpExeDml, slot, SLOT),
                      PL_OPERAND(PlOpExeDml, nparams, INT)};
  }
};
// EXE_DML_INTO, EXE_DML_REC, EXE_DML_BULK, EXE_DML_BULK_REC.
struct PlOpExeDmlInto {
  static constexpr PlLayout kLayout = PlLayout::EXE_DML_INTO;
  int32_t slot;
  int32_t ntargets;
  int32_t nparams;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpExeDmlInto, slot, SLOT),
                      PL_OPERAND(PlOpExeDmlInto, ntargets, INT),
                      PL_OPERAND(PlOpExeDmlInto, nparams, INT)};
  }
};
// The dynamic statements: the count of bound values below the text.
struct PlOpNParams {
  static constexpr PlLayout kLayout = PlLayout::NPARAMS;
  int32_t nparams;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpNParams, nparams, INT)}; }
};
// DYNSQL_INTO, DYNSQL_INTO_REC.
struct PlOpDynsqlInto {
  static constexpr PlLayout kLayout = PlLayout::DYNSQL_INTO;
  int32_t ntargets;
  int32_t nparams;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpDynsqlInto, ntargets, INT),
                      PL_OPERAND(PlOpDynsqlInto, nparams, INT)};
  }
};
// DYNSQL_BULK, DYNSQL_BULK_REC.
struct PlOpDynsqlBulk {
  static constexpr PlLayout kLayout = PlLayout::DYNSQL_BULK;
  int32_t ntargets;
  int32_t limit;
  int32_t nparams;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpDynsqlBulk, ntargets, INT),
                      PL_OPERAND(PlOpDynsqlBulk, limit, INT),
                      PL_OPERAND(PlOpDynsqlBulk, nparams, INT)};
  }
};
// CALL, PACK_CALL, CALL_INTO.
struct PlOpCall {
  static constexpr PlLayout kLayout = PlLayout::CALL;
  PlWord64 callee;  // the callee's Procedure
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpCall, callee, PROC)}; }
};
struct PlOpLocalCall {
  static constexpr PlLayout kLayout = PlLayout::LOCAL_CALL;
  int32_t header;  // the local routine's header word
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpLocalCall, header, ROUTINE)}; }
};
struct PlOpSysCall {
  static constexpr PlLayout kLayout = PlLayout::SYS_CALL;
  PlWord64 entry;
  int32_t argc;
  int32_t result_type;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpSysCall, entry, ENTRY),
                      PL_OPERAND(PlOpSysCall, argc, INT),
                      PL_OPERAND(PlOpSysCall, result_type, TYPE)};
  }
};
struct PlOpGoto {
  static constexpr PlLayout kLayout = PlLayout::GOTO;
  int32_t target;
  int32_t frames;  // block frames the jump leaves
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpGoto, target, TARGET),
                      PL_OPERAND(PlOpGoto, frames, INT)};
  }
};
struct PlOpAdjSp {
  static constexpr PlLayout kLayout = PlLayout::ADJ_SP;
  int32_t locals;
  int32_t args;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpAdjSp, locals, INT),
                      PL_OPERAND(PlOpAdjSp, args, INT)};
  }
};
struct PlOpSubLink {
  static constexpr PlLayout kLayout = PlLayout::SUB_LINK;
  PlWord64 plan;
  int32_t result_type;
  int32_t nparams;
  int32_t workspace;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpSubLink, plan, PLAN),
                      PL_OPERAND(PlOpSubLink, result_type, TYPE),
                      PL_OPERAND(PlOpSubLink, nparams, INT),
                      PL_OPERAND(PlOpSubLink, workspace, INT)};
  }
};
// x IN (v1 .. vn): x and then the n values on the stack.
struct PlOpTestIn {
  static constexpr PlLayout kLayout = PlLayout::TEST_IN;
  int32_t val_num;
  int32_t type_id;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpTestIn, val_num, INT),
                      PL_OPERAND(PlOpTestIn, type_id, TYPE)};
  }
};
struct PlOpColumn {
  static constexpr PlLayout kLayout = PlLayout::COLUMN;
  int32_t column;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpColumn, column, INT)}; }
};
struct PlOpInitTab {
  static constexpr PlLayout kLayout = PlLayout::INIT_TAB;
  int32_t var;
  int32_t elem_type;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpInitTab, var, SLOT),
                      PL_OPERAND(PlOpInitTab, elem_type, TYPE)};
  }
};
struct PlOpInitITab {
  static constexpr PlLayout kLayout = PlLayout::INIT_ITAB;
  int32_t var;
  int32_t elem_type;
  int32_t key_type;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpInitITab, var, SLOT),
                      PL_OPERAND(PlOpInitITab, elem_type, TYPE),
                      PL_OPERAND(PlOpInitITab, key_type, TYPE)};
  }
};
struct PlOpInitRec {
  static constexpr PlLayout kLayout = PlLayout::INIT_REC;
  int32_t var;
  int32_t nfields;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpInitRec, var, SLOT),
                      PL_OPERAND(PlOpInitRec, nfields, INT)};
  }
};
struct PlOpInitVarray {
  static constexpr PlLayout kLayout = PlLayout::INIT_VARRAY;
  int32_t var;
  int32_t limit;
  int32_t elem_type;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpInitVarray, var, SLOT),
                      PL_OPERAND(PlOpInitVarray, limit, INT),
                      PL_OPERAND(PlOpInitVarray, elem_type, TYPE)};
  }
};
struct PlOpBuildTab {
  static constexpr PlLayout kLayout = PlLayout::BUILD_TAB;
  int32_t count;
  int32_t elem_type;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpBuildTab, count, INT),
                      PL_OPERAND(PlOpBuildTab, elem_type, TYPE)};
  }
};
struct PlOpBuildITab {
  static constexpr PlLayout kLayout = PlLayout::BUILD_ITAB;
  int32_t count;
  int32_t elem_type;
  int32_t key_type;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpBuildITab, count, INT),
                      PL_OPERAND(PlOpBuildITab, elem_type, TYPE),
                      PL_OPERAND(PlOpBuildITab, key_type, TYPE)};
  }
};
// The field count of a record made or appended.
struct PlOpNFields {
  static constexpr PlLayout kLayout = PlLayout::NFIELDS;
  int32_t nfields;
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpNFields, nfields, INT)}; }
};
struct PlOpBuildVarray {
  static constexpr PlLayout kLayout = PlLayout::BUILD_VARRAY;
  int32_t limit;
  int32_t count;
  int32_t elem_type;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpBuildVarray, limit, INT),
                      PL_OPERAND(PlOpBuildVarray, count, INT),
                      PL_OPERAND(PlOpBuildVarray, elem_type, TYPE)};
  }
};
struct PlOpObjMember2 {
  static constexpr PlLayout kLayout = PlLayout::OBJ_MEMBER2;
  int32_t field;
  int32_t nfields;  // of the record made for an empty field
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpObjMember2, field, INT),
                      PL_OPERAND(PlOpObjMember2, nfields, INT)};
  }
};
struct PlOpSetParam {
  static constexpr PlLayout kLayout = PlLayout::SET_PARAM;
  int32_t param;  // the statement parameter's index
  int32_t type_id;
  static constexpr auto fields() {
    return std::array{PL_OPERAND(PlOpSetParam, param, INT),
                      PL_OPERAND(PlOpSetParam, type_id, TYPE)};
  }
};
struct PlOpThrow {
  static constexpr PlLayout kLayout = PlLayout::THROW;
  int32_t code;  // the exception raised, 0 to raise again what a handler took
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpThrow, code, INT)}; }
};
struct PlOpRaise {
  static constexpr PlLayout kLayout = PlLayout::RAISE;
  int32_t npairs;  // the message arguments, two cells each
  static constexpr auto fields() { return std::array{PL_OPERAND(PlOpRaise, npairs, INT)}; }
};

// X(op, code, layout, pops, mnemonic, listing, flow): one row per instruction.
#define PL_INSTRUCTIONS(X) \
  X(NULLOP, 0, NO_OPERAND, 0, "NULLOP", "NULLOP", NEXT) \
  X(TRANS_BEGIN, 1, NO_OPERAND, 0, "TRANS_BEGIN", "TRANS_BEGIN", NEXT) \
  X(TRANS_ABORT, 2, NO_OPERAND, 0, "TRANS_ABORT", "TRANS_ABORT", NEXT) \
  X(TRANS_COMMIT, 3, NO_OPERAND, 0, "TRANS_COMMIT", "TRANS_COMMIT", NEXT) \
  X(TRANS_RB_TO, 4, TEXT, 0, "TRANS_RB_TO", "TRANS_RB_TO {text}", NEXT) \
  X(TRANS_SAVEPOINT, 5, TEXT, 0, "TRANS_SAVEPOINT", "TRANS_SAVEPOINT {text}", NEXT) \
  X(ATRAN_BEGIN, 6, NO_OPERAND, 0, "ATRAN_BEGIN", "ATRAN_BEGIN", NEXT) \
  X(ATRAN_POP, 7, NO_OPERAND, 0, "ATRAN_POP", "ATRAN_POP", NEXT) \
  X(PUSH_FRAME, 8, PUSH_FRAME, 0, "PUSH_FRAME", "PUSH_FRAME XP({extab})", NEXT) \
  X(POP_FRAME, 9, NO_OPERAND, 0, "POP_FRAME", "POP_FRAME", NEXT) \
  X(CLR_EX, 10, NO_OPERAND, 0, "CLR_EX", "CLR_EX", NEXT) \
  X(CONST_NULL, 12, NO_OPERAND, 0, "CONST_NULL", "CONST_NULL", NEXT) \
  X(CONST_BOOL, 13, BOOL, 0, "CONST_BOOL", "CONST_BOOL {value}", NEXT) \
  X(CONST_I1, 14, IMM, 0, "CONST_I1", "CONST_I1 {value}", NEXT) \
  X(CONST_I2, 15, IMM, 0, "CONST_I2", "CONST_I2 {value}", NEXT) \
  X(CONST_I, 16, IMM, 0, "CONST_I", "CONST_I {value}", NEXT) \
  X(CONST_L, 17, LONG, 0, "CONST_L", "CONST_L {value}", NEXT) \
  X(CONST_F, 18, FLOAT, 0, "CONST_F", "CONST_F {bits}", NEXT) \
  X(CONST_D, 19, DOUBLE, 0, "CONST_D", "CONST_D {value}", NEXT) \
  X(CONST_N, 20, NUMERIC, 0, "CONST_N", "CONST_N {num}", NEXT) \
  X(CONST_STR, 21, TEXT, 0, "CONST_STR", "CONST_STR '{text}'", NEXT) \
  X(CONST_UTFSTR, 22, TEXT, 0, "CONST_UTFSTR", "CONST_UTFSTR '{text}'", NEXT) \
  X(CONST_CLOB, 24, TEXT, 0, "CONST_CLOB", "CONST_CLOB '{text}'", NEXT) \
  X(LOAD_GVAR, 25, GLOBAL, 0, "LOAD_GVAR", "LOAD_GVAR {global}", NEXT) \
  X(LOAD_VAR, 26, VAR, 0, "LOAD_VAR", "LOAD_VAR {var}", NEXT) \
  X(LOAD_OBJ, 27, VAR, 0, "LOAD_OBJ", "LOAD_OBJ {var}", NEXT) \
  X(L_REF, 28, VAR, 0, "L_REF", "L_REF {var}", NEXT) \
  X(L_REF0, 29, NO_OPERAND, 1, "L_REF0", "L_REF0", NEXT) \
  X(L_REF_CLR, 30, VAR, 0, "L_REF_CLR", "", NEXT) \
  X(PARA_REF, 31, PARAM, 0, "PARA_REF", "PARA_REF {param}", NEXT) \
  X(CLOSE_CURSOR, 32, VAR, 0, "CLOSE_CURSOR", "CLOSE_CURSOR {var}", NEXT) \
  X(STO_GVAR, 33, GLOBAL, 1, "STO_GVAR", "STO_GVAR {global}", NEXT) \
  X(STO, 34, VAR, 1, "STO", "STO {var}", NEXT) \
  X(STO_NOPOP, 35, VAR, 1, "STO_NOPOP", "STO_NOPOP {var}", NEXT) \
  X(STO_N, 36, STO_FIT, 1, "STO_N", "STO_N {var}", NEXT) \
  X(STO_STR, 37, STO_FIT, 1, "STO_STR", "STO_STR TO({var}) PRECI({typmod})", NEXT) \
  X(STO_REC, 38, VAR, 1, "STO_REC", "STO_REC {var}", NEXT) \
  X(STO_BIN, 39, VAR, 1, "STO_BIN", "STO_BIN {var}", NEXT) \
  X(STO_LOB, 40, VAR, 1, "STO_LOB", "STO_LOB {var}", NEXT) \
  X(STO_OBJ, 41, VAR, 1, "STO_OBJ", "STO_OBJ {var}", NEXT) \
  X(TYPE_CONVERT, 43, TYPE_CONVERT, 1, "TYPE_CONVERT", "TYPE_CONVERT FROM {from_type}({from_typmod}) TO {to_type}({to_typmod})", NEXT) \
  X(CONST_CURSOR, 44, CONST_CURSOR, 0, "CONST_CURSOR", "CONST_CURSOR ({name}) ({sql}) ADDR({var}) PN({nparams})", NEXT) \
  X(DYNA_CURSOR, 45, DYNA_CURSOR, 0, "DYNA_CURSOR", "DYNA_CURSOR ({name}) ADDR({var})  PN({nparams})", NEXT) \
  X(CURSOR_NEXT, 46, VAR, 0, "CURSOR_NEXT", "CURSOR_NEXT {var}", NEXT) \
  X(FETCH, 47, FETCH, 1, "FETCH", "FETCH FNO({field}) TYPE({type_id}) PREC({typmod})", NEXT) \
  X(FETCH_REC, 48, FETCH_REC, 0, "FETCH_REC", "FETCH_REC TO {cursor} FN({nfields})", NEXT) \
  X(FETCH_BULK, 49, FETCH_BULK, 0, "FETCH_BULK", "FETCH_BULK CURSOR({cursor}) FN({ntargets}) LIMIT({limit})", NEXT) \
  X(FETCH_BULK_REC, 50, FETCH_BULK, 0, "FETCH_BULK_REC", "FETCH_BULK_REC CURSOR({cursor}) FN({ntargets}) LIMIT({limit})", NEXT) \
  X(GET_CUR_ATTR, 51, CUR_ATTR, 0, "GET_CUR_ATTR", "GET_CUR_ATTR {cursor} {attr}", NEXT) \
  X(GET_SQL_ATTR, 52, SQL_ATTR, 0, "GET_SQL_ATTR", "GET_SQL_ATTR {attr}", NEXT) \
  X(GET_ROW_FIELD, 53, FIELD, 0, "GET_ROW_FIELD", "GET_ROW_FIELD {field}", NEXT) \
  X(GET_OLD_FIELD, 54, FIELD, 0, "GET_OLD_FIELD", "GET_OLD_FIELD {field}", NEXT) \
  X(GET_NEW_FIELD, 55, FIELD, 0, "GET_NEW_FIELD", "GET_NEW_FIELD {field}", NEXT) \
  X(MIN_I1, 56, NO_OPERAND, 2, "MIN_I1", "MIN_I1", NEXT) \
  X(MIN_I2, 57, NO_OPERAND, 2, "MIN_I2", "MIN_I2", NEXT) \
  X(MIN_I, 58, NO_OPERAND, 2, "MIN_I", "MIN_I", NEXT) \
  X(MIN_L, 59, NO_OPERAND, 2, "MIN_L", "MIN_L", NEXT) \
  X(MIN_F, 60, NO_OPERAND, 2, "MIN_F", "MIN_F", NEXT) \
  X(MIN_D, 61, NO_OPERAND, 2, "MIN_D", "MIN_D", NEXT) \
  X(MIN_NUM, 62, NO_OPERAND, 2, "MIN_NUM", "MIN_NUM", NEXT) \
  X(MIN_STR, 63, NO_OPERAND, 2, "MIN_STR", "MIN_STR", NEXT) \
  X(MAX_I1, 64, NO_OPERAND, 2, "MAX_I1", "MAX_I1", NEXT) \
  X(MAX_I2, 65, NO_OPERAND, 2, "MAX_I2", "MAX_I2", NEXT) \
  X(MAX_I, 66, NO_OPERAND, 2, "MAX_I", "MAX_I", NEXT) \
  X(MAX_L, 67, NO_OPERAND, 2, "MAX_L", "MAX_L", NEXT) \
  X(MAX_F, 68, NO_OPERAND, 2, "MAX_F", "MAX_F", NEXT) \
  X(MAX_D, 69, NO_OPERAND, 2, "MAX_D", "MAX_D", NEXT) \
  X(MAX_NUM, 70, NO_OPERAND, 2, "MAX_NUM", "MAX_NUM", NEXT) \
  X(MAX_STR, 71, NO_OPERAND, 2, "MAX_STR", "MAX_STR", NEXT) \
  X(RET, 72, RET, 1, "RET", "RET({frames})", END) \
  X(RET_SELF, 73, RET, 0, "RET_SELF", "RET_SELF({frames})", END) \
  X(RET_NULL, 74, RET, 0, "RET_NULL", "RET_NULL({frames})", END) \
  X(ADD_I, 75, NO_OPERAND, 2, "ADD_I", "ADD_I", NEXT) \
  X(ADD_L, 76, NO_OPERAND, 2, "ADD_L", "ADD_L", NEXT) \
  X(ADD_F, 77, NO_OPERAND, 2, "ADD_F", "ADD_F", NEXT) \
  X(ADD_D, 78, NO_OPERAND, 2, "ADD_D", "ADD_D", NEXT) \
  X(ADD_N, 79, NO_OPERAND, 2, "ADD_N", "ADD_N", NEXT) \
  X(ADD_STR, 80, NO_OPERAND, 2, "ADD_STR", "ADD_STR", NEXT) \
  X(SUB_I, 81, NO_OPERAND, 2, "SUB_I", "SUB_I", NEXT) \
  X(SUB_L, 82, NO_OPERAND, 2, "SUB_L", "SUB_L", NEXT) \
  X(SUB_F, 83, NO_OPERAND, 2, "SUB_F", "SUB_F", NEXT) \
  X(SUB_D, 84, NO_OPERAND, 2, "SUB_D", "SUB_D", NEXT) \
  X(SUB_N, 85, NO_OPERAND, 2, "SUB_N", "SUB_N", NEXT) \
  X(MUL_I, 86, NO_OPERAND, 2, "MUL_I", "MUL_I", NEXT) \
  X(MUL_L, 87, NO_OPERAND, 2, "MUL_L", "MUL_L", NEXT) \
  X(MUL_F, 88, NO_OPERAND, 2, "MUL_F", "MUL_F", NEXT) \
  X(MUL_D, 89, NO_OPERAND, 2, "MUL_D", "MUL_D", NEXT) \
  X(MUL_N, 90, NO_OPERAND, 2, "MUL_N", "MUL_N", NEXT) \
  X(DIV_I, 91, NO_OPERAND, 2, "DIV_I", "DIV_I", NEXT) \
  X(DIV_L, 92, NO_OPERAND, 2, "DIV_L", "DIV_L", NEXT) \
  X(DIV_F, 93, NO_OPERAND, 2, "DIV_F", "DIV_F", NEXT) \
  X(DIV_D, 94, NO_OPERAND, 2, "DIV_D", "DIV_D", NEXT) \
  X(DIV_N, 95, NO_OPERAND, 2, "DIV_N", "DIV_N", NEXT) \
  X(MOD_I, 96, NO_OPERAND, 2, "MOD_I", "MOD_I", NEXT) \
  X(MOD_L, 97, NO_OPERAND, 2, "MOD_L", "MOD_L", NEXT) \
  X(NEG_I1, 98, NO_OPERAND, 1, "NEG_I1", "NEG_I1", NEXT) \
  X(NEG_I2, 99, NO_OPERAND, 1, "NEG_I2", "NEG_I2", NEXT) \
  X(NEG_I, 100, NO_OPERAND, 1, "NEG_I", "NEG_I", NEXT) \
  X(NEG_L, 101, NO_OPERAND, 1, "NEG_L", "NEG_L", NEXT) \
  X(NEG_F, 102, NO_OPERAND, 1, "NEG_F", "NEG_F", NEXT) \
  X(NEG_D, 103, NO_OPERAND, 1, "NEG_D", "NEG_D", NEXT) \
  X(NEG_N, 104, NO_OPERAND, 1, "NEG_N", "NEG_N", NEXT) \
  X(AND, 105, NO_OPERAND, 2, "AND", "AND", NEXT) \
  X(OR, 106, NO_OPERAND, 2, "OR", "OR", NEXT) \
  X(NOT, 107, NO_OPERAND, 1, "NOT", "NOT", NEXT) \
  X(CMPGI, 108, NO_OPERAND, 2, "CMPGI", "CMPGI", NEXT) \
  X(CMPGL, 109, NO_OPERAND, 2, "CMPGL", "CMPGL", NEXT) \
  X(CMPGF, 110, NO_OPERAND, 2, "CMPGF", "CMPGF", NEXT) \
  X(CMPGD, 111, NO_OPERAND, 2, "CMPGD", "CMPGD", NEXT) \
  X(CMPGN, 112, NO_OPERAND, 2, "CMPGN", "CMPGN", NEXT) \
  X(CMPGS, 113, NO_OPERAND, 2, "CMPGS", "CMPGS", NEXT) \
  X(CMPLI, 114, NO_OPERAND, 2, "CMPLI", "CMPLI", NEXT) \
  X(CMPLL, 115, NO_OPERAND, 2, "CMPLL", "CMPLL", NEXT) \
  X(CMPLF, 116, NO_OPERAND, 2, "CMPLF", "CMPLF", NEXT) \
  X(CMPLD, 117, NO_OPERAND, 2, "CMPLD", "CMPLD", NEXT) \
  X(CMPLN, 118, NO_OPERAND, 2, "CMPLN", "CMPLN", NEXT) \
  X(CMPLS, 119, NO_OPERAND, 2, "CMPLS", "CMPLS", NEXT) \
  X(CMPEI, 120, NO_OPERAND, 2, "CMPEI", "CMPEI", NEXT) \
  X(CMPEL, 121, NO_OPERAND, 2, "CMPEL", "CMPEL", NEXT) \
  X(CMPEF, 122, NO_OPERAND, 2, "CMPEF", "CMPEF", NEXT) \
  X(CMPED, 123, NO_OPERAND, 2, "CMPED", "CMPED", NEXT) \
  X(CMPEN, 124, NO_OPERAND, 2, "CMPEN", "CMPEN", NEXT) \
  X(CMPES, 125, NO_OPERAND, 2, "CMPES", "CMPES", NEXT) \
  X(CMPNEI, 126, NO_OPERAND, 2, "CMPNEI", "CMPNEI", NEXT) \
  X(CMPNEL, 127, NO_OPERAND, 2, "CMPNEL", "CMPNEL", NEXT) \
  X(CMPNEF, 128, NO_OPERAND, 2, "CMPNEF", "CMPNEF", NEXT) \
  X(CMPNED, 129, NO_OPERAND, 2, "CMPNED", "CMPNED", NEXT) \
  X(CMPNEN, 130, NO_OPERAND, 2, "CMPNEN", "CMPNEN", NEXT) \
  X(CMPNES, 131, NO_OPERAND, 2, "CMPNES", "CMPNES", NEXT) \
  X(CMPGEI, 132, NO_OPERAND, 2, "CMPGEI", "CMPGEI", NEXT) \
  X(CMPGEL, 133, NO_OPERAND, 2, "CMPGEL", "CMPGEL", NEXT) \
  X(CMPGEF, 134, NO_OPERAND, 2, "CMPGEF", "CMPGEF", NEXT) \
  X(CMPGED, 135, NO_OPERAND, 2, "CMPGED", "CMPGED", NEXT) \
  X(CMPGEN, 136, NO_OPERAND, 2, "CMPGEN", "CMPGEN", NEXT) \
  X(CMPGES, 137, NO_OPERAND, 2, "CMPGES", "CMPGES", NEXT) \
  X(CMPLEI, 138, NO_OPERAND, 2, "CMPLEI", "CMPLEI", NEXT) \
  X(CMPLEL, 139, NO_OPERAND, 2, "CMPLEL", "CMPLEL", NEXT) \
  X(CMPLEF, 140, NO_OPERAND, 2, "CMPLEF", "CMPLEF", NEXT) \
  X(CMPLED, 141, NO_OPERAND, 2, "CMPLED", "CMPLED", NEXT) \
  X(CMPLEN, 142, NO_OPERAND, 2, "CMPLEN", "CMPLEN", NEXT) \
  X(CMPLES, 143, NO_OPERAND, 2, "CMPLES", "CMPLES", NEXT) \
  X(JTRUE, 144, JUMP2, 1, "JTRUE", "JTRUE {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGI1, 145, JUMP2, 2, "CMPJGI1", "CMPJGI1 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGI2, 146, JUMP2, 2, "CMPJGI2", "CMPJGI2 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGI, 147, JUMP2, 2, "CMPJGI", "CMPJGI {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGL, 148, JUMP2, 2, "CMPJGL", "CMPJGL {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGF, 149, JUMP2, 2, "CMPJGF", "CMPJGF {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGD, 150, JUMP2, 2, "CMPJGD", "CMPJGD {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGN, 151, JUMP2, 2, "CMPJGN", "CMPJGN {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGS, 152, JUMP2, 2, "CMPJGS", "CMPJGS {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLI1, 153, JUMP2, 2, "CMPJLI1", "CMPJLI1 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLI2, 154, JUMP2, 2, "CMPJLI2", "CMPJLI2 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLI, 155, JUMP2, 2, "CMPJLI", "CMPJLI {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLL, 156, JUMP2, 2, "CMPJLL", "CMPJLL {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLF, 157, JUMP2, 2, "CMPJLF", "CMPJLF {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLD, 158, JUMP2, 2, "CMPJLD", "CMPJLD {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLN, 159, JUMP2, 2, "CMPJLN", "CMPJLN {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLS, 160, JUMP2, 2, "CMPJLS", "CMPJLS {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEB, 161, JUMP2, 2, "CMPJEB", "CMPJEB {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEI1, 162, JUMP2, 2, "CMPJEI1", "CMPJEI1 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEI2, 163, JUMP2, 2, "CMPJEI2", "CMPJEI2 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEI, 164, JUMP2, 2, "CMPJEI", "CMPJEI {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEL, 165, JUMP2, 2, "CMPJEL", "CMPJEL {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEF, 166, JUMP2, 2, "CMPJEF", "CMPJEF {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJED, 167, JUMP2, 2, "CMPJED", "CMPJED {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEN, 168, JUMP2, 2, "CMPJEN", "CMPJEN {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJES, 169, JUMP2, 2, "CMPJES", "CMPJES {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJELOB, 170, JUMP2, 2, "CMPJELOB", "CMPJELOB {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJEGUID, 171, JUMP2, 2, "CMPJEGUID", "CMPJEGUID {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEB, 172, JUMP2, 2, "CMPJNEB", "CMPJNEB {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEI1, 173, JUMP2, 2, "CMPJNEI1", "CMPJNEI1 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEI2, 174, JUMP2, 2, "CMPJNEI2", "CMPJNEI2 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEI, 175, JUMP2, 2, "CMPJNEI", "CMPJNEI {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEL, 176, JUMP2, 2, "CMPJNEL", "CMPJNEL {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEF, 177, JUMP2, 2, "CMPJNEF", "CMPJNEF {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNED, 178, JUMP2, 2, "CMPJNED", "CMPJNED {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEN, 179, JUMP2, 2, "CMPJNEN", "CMPJNEN {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNES, 180, JUMP2, 2, "CMPJNES", "CMPJNES {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNELOB, 181, JUMP2, 2, "CMPJNELOB", "CMPJNELOB {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJNEGUID, 182, JUMP2, 2, "CMPJNEGUID", "CMPJNEGUID {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGEI1, 183, JUMP2, 2, "CMPJGEI1", "CMPJGEI1 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGEI2, 184, JUMP2, 2, "CMPJGEI2", "CMPJGEI2 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGEI, 185, JUMP2, 2, "CMPJGEI", "CMPJGEI {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGEL, 186, JUMP2, 2, "CMPJGEL", "CMPJGEL {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGEF, 187, JUMP2, 2, "CMPJGEF", "CMPJGEF {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGED, 188, JUMP2, 2, "CMPJGED", "CMPJGED {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGEN, 189, JUMP2, 2, "CMPJGEN", "CMPJGEN {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJGES, 190, JUMP2, 2, "CMPJGES", "CMPJGES {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLEI1, 191, JUMP2, 2, "CMPJLEI1", "CMPJLEI1 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLEI2, 192, JUMP2, 2, "CMPJLEI2", "CMPJLEI2 {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLEI, 193, JUMP2, 2, "CMPJLEI", "CMPJLEI {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLEL, 194, JUMP2, 2, "CMPJLEL", "CMPJLEL {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLEF, 195, JUMP2, 2, "CMPJLEF", "CMPJLEF {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLED, 196, JUMP2, 2, "CMPJLED", "CMPJLED {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLEN, 197, JUMP2, 2, "CMPJLEN", "CMPJLEN {then_ip} ELSE {else_ip}", NEXT) \
  X(CMPJLES, 198, JUMP2, 2, "CMPJLES", "CMPJLES {then_ip} ELSE {else_ip}", NEXT) \
  X(JZ, 199, JUMP, 0, "JZ", "JZ {target}", NEXT) \
  X(JMP, 208, JUMP, 0, "JMP", "", JUMP) \
  X(CONST_DML, 209, CONST_DML, 0, "CONST_DML", "CONST_DML({sql},{slot})", NEXT) \
  X(DYNA_DML, 210, VAR, 1, "DYNA_DML", "DYNA_DML", NEXT) \
  X(FREE_DML, 211, VAR, 0, "FREE_DML", "FREE_DML {var} ", NEXT) \
  X(EXE_DML, 212, EXE_DML, 0, "EXE_DML", "EXE_DML {slot} PN({nparams})", NEXT) \
  X(EXE_DML_INTO, 213, EXE_DML_INTO, 0, "EXE_DML_INTO", "EXE_DML_INTO {slot} FN({ntargets}) PN({nparams})", NEXT) \
  X(EXE_DML_REC, 214, EXE_DML_INTO, 0, "EXE_DML_REC", "EXE_DML_REC {slot} FN({ntargets}) PN({nparams})", NEXT) \
  X(EXE_DML_BULK, 215, EXE_DML_INTO, 0, "EXE_DML_BULK", "EXE_DML_BULK {slot} FN({ntargets}) PN({nparams})", NEXT) \
  X(EXE_DML_BULK_REC, 216, EXE_DML_INTO, 0, "EXE_DML_BULK_REC", "EXE_DML_BULK_REC {slot} FN({ntargets}) PN({nparams})", NEXT) \
  X(DYNA_EXEC, 217, NPARAMS, 0, "DYNA_EXEC", "DYNA_EXEC PN({nparams})", NEXT) \
  X(DYNA_SQL, 218, NPARAMS, 0, "DYNA_SQL", "DYNA_SQL PN({nparams})", NEXT) \
  X(DYNA_TSQL, 219, NPARAMS, 0, "DYNA_TSQL", "DYNA_TSQL PN({nparams})", NEXT) \
  X(DYNA_UTFSQL, 220, NO_OPERAND, 1, "DYNA_UTFSQL", "DYNA_UTFSQL", NEXT) \
  X(DYNSQL_INTO, 221, DYNSQL_INTO, 0, "DYNSQL_INTO", "DYNSQL_INTO FN({ntargets}) PN({nparams})", NEXT) \
  X(DYNSQL_INSERT, 222, NPARAMS, 0, "DYNSQL_INSERT", "DYNSQL_INSERT PN({nparams})", NEXT) \
  X(DYNSQL_INTO_REC, 223, DYNSQL_INTO, 0, "DYNSQL_INTO_REC", "DYNSQL_INTO_REC FN({ntargets}) PN({nparams})", NEXT) \
  X(DYNSQL_BULK, 224, DYNSQL_BULK, 0, "DYNSQL_BULK", "DYNSQL_BULK FN({ntargets}) LIMIT {limit} PN({nparams})", NEXT) \
  X(DYNSQL_BULK_REC, 225, DYNSQL_BULK, 0, "DYNSQL_BULK_REC", "DYNSQL_BULK_REC FN({ntargets}) LIMIT {limit} PN({nparams})", NEXT) \
  X(PACK_CALL, 226, CALL, 0, "PACK_CALL", "PACK_CALL  {callee}", NEXT) \
  X(CALL, 227, CALL, 0, "CALL", "CALL  {callee}", NEXT) \
  X(CALL_INTO, 228, CALL, 1, "CALL_INTO", "CALL_INTO  {callee}", NEXT) \
  X(LCALL, 229, LOCAL_CALL, 0, "LCALL", "LCALL  {header}", NEXT) \
  X(SYS_CALL, 230, SYS_CALL, 0, "SYS_CALL", "SYS_CALL {entry} PN({argc}) TYPE({result_type})", NEXT) \
  X(POP, 231, NO_OPERAND, 1, "POP", "POP", NEXT) \
  X(GOTO, 232, GOTO, 0, "GOTO", "GOTO {target} {frames}", JUMP) \
  X(REP, 233, JUMP, 0, "REP", "REP {target}", JUMP) \
  X(IF_NULL, 234, JUMP2, 1, "IF NULL", "IF NULL {then_ip} ELSE {else_ip}", NEXT) \
  X(IF_NULL_KEEP, 235, JUMP2, 1, "IF NULL (NO POP)", "IF NULL {then_ip} ELSE {else_ip}(NO POP)", NEXT) \
  X(IF_NOTNULL, 236, JUMP2, 1, "IF NOTNULL", "IF NOTNULL {then_ip} ELSE {else_ip}", NEXT) \
  X(ADJ_SP, 237, ADJ_SP, 0, "ADJ_SP", "ADJ_SP LVAR_NUM({locals}) ARG_NUM({args})", NEXT) \
  X(INC_I, 238, VAR, 0, "INC_I", "INC_I {var}", NEXT) \
  X(DEC_I, 239, VAR, 0, "DEC_I", "DEC_I {var}", NEXT) \
  X(INC_L, 240, VAR, 0, "INC_L", "INC_L {var}", NEXT) \
  X(DEC_L, 241, VAR, 0, "DEC_L", "DEC_L {var}", NEXT) \
  X(SUB_LINK, 242, SUB_LINK, 0, "SUB_LINK", "SUB_LINK TYPE({result_type}) PN({nparams})", NEXT) \
  X(TEST_IN, 243, TEST_IN, 0, "TEST IN", "TEST IN TID={type_id} VAL_NUM={val_num} ", NEXT) \
  X(CHK_UPDATED, 244, COLUMN, 0, "CHK_UPDATED", "CHK_UPDATED {column} ", NEXT) \
  X(INIT_TAB, 245, INIT_TAB, 0, "INIT_TAB", "INIT_TAB ADDR({var}) TYPE_ID({elem_type})", NEXT) \
  X(INIT_ITAB, 246, INIT_ITAB, 0, "INIT_ITAB", "INIT_ITAB ADDR({var}) MEMBER_TID({elem_type}) KEY_TID({key_type})", NEXT) \
  X(INIT_REC, 247, INIT_REC, 0, "INIT_REC", "INIT_REC ADDR({var}) FN({nfields})", NEXT) \
  X(INIT_VARRAY, 248, INIT_VARRAY, 0, "INIT_VARRAY", "INIT_VARRAY ADDR({var}) SIZE({limit}) MEMBER_TID({elem_type})", NEXT) \
  X(BUILD_TAB, 249, BUILD_TAB, 0, "BUILD_TAB", "BUILD_TAB NUM({count}) MEMBER_TID({elem_type})", NEXT) \
  X(BUILD_ITAB, 250, BUILD_ITAB, 0, "BUILD_ITAB", "BUILD_ITAB NUM({count}) MEMBER_TID({elem_type}) KEY_TID({key_type})", NEXT) \
  X(BUILD_REC, 251, NFIELDS, 0, "BUILD_REC", "BUILD_REC FN({nfields})", NEXT) \
  X(BUILD_VARRAY, 252, BUILD_VARRAY, 0, "BUILD_VARRAY", "BUILD_VARRAY SIZE({limit}) NUM({count}) MEMBER_TID({elem_type})", NEXT) \
  X(NEW_REC, 253, NFIELDS, 0, "NEW_REC", "NEW_REC FN({nfields})", NEXT) \
  X(TAB_COUNT, 254, NO_OPERAND, 1, "TAB_COUNT", "TAB_COUNT", NEXT) \
  X(TAB_FIRST, 255, NO_OPERAND, 1, "TAB_FIRST", "TAB_FIRST", NEXT) \
  X(TAB_FIRST_AT, 256, NO_OPERAND, 2, "TAB_FIRST_AT", "TAB_FIRST_AT", NEXT) \
  X(TAB_LAST, 257, NO_OPERAND, 1, "TAB_LAST", "TAB_LAST", NEXT) \
  X(TAB_NEXT, 258, NO_OPERAND, 2, "TAB_NEXT", "TAB_NEXT", NEXT) \
  X(TAB_PREV, 259, NO_OPERAND, 2, "TAB_PREV", "TAB_PREV", NEXT) \
  X(ITAB_COUNT, 260, NO_OPERAND, 1, "ITAB_COUNT", "ITAB_COUNT", NEXT) \
  X(ITAB_FIRST, 261, NO_OPERAND, 1, "ITAB_FIRST", "ITAB_FIRST", NEXT) \
  X(ITAB_FIRST_AT, 262, NO_OPERAND, 2, "ITAB_FIRST_AT", "ITAB_FIRST_AT", NEXT) \
  X(ITAB_LAST, 263, NO_OPERAND, 1, "ITAB_LAST", "ITAB_LAST", NEXT) \
  X(ITAB_NEXT, 264, NO_OPERAND, 2, "ITAB_NEXT", "ITAB_NEXT", NEXT) \
  X(ITAB_PREV, 265, NO_OPERAND, 2, "ITAB_PREV", "ITAB_PREV", NEXT) \
  X(VARRAY_COUNT, 266, NO_OPERAND, 1, "VARRAY_COUNT", "VARRAY_COUNT", NEXT) \
  X(VARRAY_FIRST, 267, NO_OPERAND, 1, "VARRAY_FIRST", "VARRAY_FIRST", NEXT) \
  X(VARRAY_FIRST_AT, 268, NO_OPERAND, 2, "VARRAY_FIRST_AT", "VARRAY_FIRST_AT", NEXT) \
  X(VARRAY_LAST, 269, NO_OPERAND, 1, "VARRAY_LAST", "VARRAY_LAST", NEXT) \
  X(VARRAY_NEXT, 270, NO_OPERAND, 2, "VARRAY_NEXT", "VARRAY_NEXT", NEXT) \
  X(VARRAY_PREV, 271, NO_OPERAND, 2, "VARRAY_PREV", "VARRAY_PREV", NEXT) \
  X(GET_VAR_PTR, 272, VAR, 0, "GET_VAR_PTR", "GET_VAR_PTR ADDR({var})", NEXT) \
  X(GET_TAB_MEMBER_PTR, 273, NO_OPERAND, 2, "GET_TAB_MEMBER_PTR", "GET_TAB_MEMBER_PTR", NEXT) \
  X(GET_ITAB_MEMBER_PTR, 274, NO_OPERAND, 2, "GET_ITAB_MEMBER_PTR", "GET_ITAB_MEMBER_PTR", NEXT) \
  X(GET_VARRAY_MEMBER_PTR, 275, NO_OPERAND, 2, "GET_VARRAY_MEMBER_PTR", "GET_VARRAY_MEMBER_PTR", NEXT) \
  X(GET_OBJ_MEMBER_PTR, 276, FIELD, 1, "GET_OBJ_MEMBER_PTR", "GET_OBJ_MEMBER_PTR FNO({field})", NEXT) \
  X(GET_TAB_MEMBER, 277, NO_OPERAND, 2, "GET_TAB_MEMBER", "GET_TAB_MEMBER", NEXT) \
  X(GET_TAB_UDT_MEMBER, 278, NO_OPERAND, 2, "GET_TAB_UDT_MEMBER", "GET_TAB_UDT_MEMBER", NEXT) \
  X(SET_TAB_MEMBER, 279, NO_OPERAND, 3, "SET_TAB_MEMBER", "SET_TAB_MEMBER", NEXT) \
  X(GET_ITAB_MEMBER, 280, NO_OPERAND, 2, "GET_ITAB_MEMBER", "GET_ITAB_MEMBER", NEXT) \
  X(GET_ITAB_OBJ_MEMBER, 281, NFIELDS, 2, "GET_ITAB_OBJ_MEMBER", "GET_ITAB_OBJ_MEMBER FN({nfields})", NEXT) \
  X(GET_ITAB_UDT_MEMBER, 282, NO_OPERAND, 2, "GET_ITAB_UDT_MEMBER", "GET_ITAB_UDT_MEMBER", NEXT) \
  X(SET_ITAB_MEMBER, 283, NO_OPERAND, 3, "SET_ITAB_MEMBER", "SET_ITAB_MEMBER", NEXT) \
  X(GET_VARRAY_MEMBER, 284, NO_OPERAND, 2, "GET_VARRAY_MEMBER", "GET_VARRAY_MEMBER", NEXT) \
  X(GET_VARRAY_UDT_MEMBER, 285, NO_OPERAND, 2, "GET_VARRAY_UDT_MEMBER", "GET_VARRAY_UDT_MEMBER", NEXT) \
  X(SET_VARRAY_MEMBER, 286, NO_OPERAND, 3, "SET_VARRAY_MEMBER", "SET_VARRAY_MEMBER", NEXT) \
  X(GET_OBJ_MEMBER, 287, FIELD, 1, "GET_OBJ_MEMBER", "GET_OBJ_MEMBER FNO({field})", NEXT) \
  X(GET_OBJ_OBJ_MEMBER2, 288, OBJ_MEMBER2, 1, "GET_OBJ_OBJ_MEMBER (two operands)", "GET_OBJ_OBJ_MEMBER FNO({field}) FN({nfields})", NEXT) \
  X(GET_OBJ_OBJ_MEMBER1, 289, FIELD, 1, "GET_OBJ_OBJ_MEMBER (one operand)", "GET_OBJ_OBJ_MEMBER FNO({field})", NEXT) \
  X(SET_OBJ_MEMBER, 290, FIELD, 2, "SET_OBJ_MEMBER", "SET_OBJ_MEMBER FNO({field})", NEXT) \
  X(SET_PARAM, 293, SET_PARAM, 1, "SET_PARAM", "SET_PARAM PNO({param}) TID({type_id})", NEXT) \
  X(DEL_TAB_MEMBER, 294, NO_OPERAND, 1, "DEL_TAB_MEMBER", "DEL_TAB_MEMBER", NEXT) \
  X(DEL_TAB_MEMBER1, 295, NO_OPERAND, 2, "DEL_TAB_MEMBER1", "DEL_TAB_MEMBER1", NEXT) \
  X(DEL_TAB_MEMBER2, 296, NO_OPERAND, 3, "DEL_TAB_MEMBER2", "DEL_TAB_MEMBER2", NEXT) \
  X(TAB_MEMBER_EXIST, 297, NO_OPERAND, 2, "TAB_MEMBER_EXIST", "TAB_MEMBER_EXIST", NEXT) \
  X(APPEND_TAB, 298, NO_OPERAND, 1, "APPEND_TAB", "APPEND_TAB", NEXT) \
  X(APPEND_TAB_R, 299, NFIELDS, 1, "APPEND_TAB_R", "APPEND_TAB_R  FN({nfields})", NEXT) \
  X(APPEND_TAB_N, 300, NO_OPERAND, 2, "APPEND_TAB_N", "APPEND_TAB_N", NEXT) \
  X(APPEND_TAB_NR, 301, NFIELDS, 2, "APPEND_TAB_NR", "APPEND_TAB_NR  FN({nfields})", NEXT) \
  X(TAB_LIMIT, 302, NO_OPERAND, 1, "TAB_LIMIT", "TAB_LIMIT", NEXT) \
  X(ITAB_LIMIT, 303, NO_OPERAND, 1, "ITAB_LIMIT", "ITAB_LIMIT", NEXT) \
  X(TRIM_TAB, 304, NO_OPERAND, 1, "TRIM_TAB", "TRIM_TAB", NEXT) \
  X(TRIM_TAB_N, 305, NO_OPERAND, 2, "TRIM_TAB_N", "TRIM_TAB_N", NEXT) \
  X(DEL_ITAB_MEMBER, 306, NO_OPERAND, 1, "DEL_ITAB_MEMBER", "DEL_ITAB_MEMBER", NEXT) \
  X(DEL_ITAB_MEMBER1, 307, NO_OPERAND, 2, "DEL_ITAB_MEMBER1", "DEL_ITAB_MEMBER1", NEXT) \
  X(DEL_ITAB_MEMBER2, 308, NO_OPERAND, 3, "DEL_ITAB_MEMBER2", "DEL_ITAB_MEMBER2", NEXT) \
  X(ITAB_MEMBER_EXIST, 309, NO_OPERAND, 2, "ITAB_MEMBER_EXIST", "ITAB_MEMBER_EXIST", NEXT) \
  X(DEL_VARRAY_MEMBER, 310, NO_OPERAND, 1, "DEL_VARRAY_MEMBER", "DEL_VARRAY_MEMBER", NEXT) \
  X(VARRAY_MEMBER_EXIST, 311, NO_OPERAND, 2, "VARRAY_MEMBER_EXIST", "VARRAY_MEMBER_EXIST", NEXT) \
  X(APPEND_VARRAY, 312, NO_OPERAND, 1, "APPEND_VARRAY", "APPEND_VARRAY", NEXT) \
  X(APPEND_VARRAY_R, 313, NFIELDS, 1, "APPEND_VARRAY_R", "APPEND_VARRAY_R {nfields}", NEXT) \
  X(APPEND_VARRAY_N, 314, NO_OPERAND, 2, "APPEND_VARRAY_N", "APPEND_VARRAY_N", NEXT) \
  X(APPEND_VARRAY_NR, 315, NFIELDS, 2, "APPEND_VARRAY_NR", "APPEND_VARRAY_NR {nfields}", NEXT) \
  X(VARRAY_LIMIT, 316, NO_OPERAND, 1, "VARRAY_LIMIT", "VARRAY_LIMIT", NEXT) \
  X(TRIM_VARRAY, 317, NO_OPERAND, 1, "TRIM_VARRAY", "TRIM_VARRAY", NEXT) \
  X(TRIM_VARRAY_N, 318, NO_OPERAND, 2, "TRIM_VARRAY_N", "TRIM_VARRAY_N", NEXT) \
  X(THROW, 319, THROW, 1, "THROW", "THROW {code} ", NEXT) \
  X(RAISE_T, 320, RAISE, 3, "RAISE_T", "RAISE_T {npairs} ", NEXT) \
  X(RAISE_S, 321, RAISE, 3, "RAISE_S", "RAISE_S {npairs} ", NEXT)

enum PlOp : int32_t {
#define PL_X(op, code, layout, pops, mnemonic, listing, flow) OPC_##op = code,
  PL_INSTRUCTIONS(PL_X)
#undef PL_X
};

constexpr int PL_OP_COUNT = 322;
// The longest instruction, in words.
constexpr int PL_OP_MAX_WORDS = 6;

// Where the flow goes after an instruction, as the listing walks it (the
// interpreter's own case decides at run time).
enum class PlFlow : int8_t {
  NEXT,  // the next instruction, and any TARGET operand
  JUMP,  // only the TARGET operand (GOTO, JMP, REP)
  END,   // nowhere: the routine returns
};

template <class S>
inline constexpr auto kPlFields = S::fields();

// Every word of a layout struct is one named field, in order, of its kind's
// width: the descriptions the listing and the checks read cannot drift from
// the struct the compiler and the interpreter use.
template <class S>
constexpr bool pl_fields_cover() {
  int at = 0;
  for (const PlOperand& f : kPlFields<S>) {
    if (f.word != at) return false;
    at += pl_kind_words(f.kind);
  }
  return at * 4 == static_cast<int>(sizeof(S)) && std::is_trivially_copyable_v<S> && std::is_standard_layout_v<S>;
}
#define PL_X(layout, S) static_assert(pl_fields_cover<S>(), #S);
PL_LAYOUTS(PL_X)
#undef PL_X

// Words of an instruction of layout l, opcode included; 0 for NONE.
constexpr int pl_layout_words(PlLayout l) {
  switch (l) {
    case PlLayout::NONE: return 0;
    case PlLayout::NO_OPERAND: return 1;
#define PL_X(layout, S) \
  case PlLayout::layout: return 1 + static_cast<int>(sizeof(S) / 4);
      PL_LAYOUTS(PL_X)
#undef PL_X
  }
  return 0;
}

// The named operands of layout l, in word order; empty for NONE and
// NO_OPERAND.
constexpr std::span<const PlOperand> pl_layout_fields(PlLayout l) {
  switch (l) {
    case PlLayout::NONE:
    case PlLayout::NO_OPERAND: return {};
#define PL_X(layout, S) \
  case PlLayout::layout: return {kPlFields<S>.data(), kPlFields<S>.size()};
      PL_LAYOUTS(PL_X)
#undef PL_X
  }
  return {};
}

struct PlOpInfo {
  const char* name = nullptr;     // the mnemonic errors and traces print
  PlLayout layout = PlLayout::NONE;
  // Cells below the stack top the instruction reads at least (its operands
  // counted by a word are checked by the instruction itself).
  int8_t pops = 0;
  // The listing's line: "{field}" stands for that operand as its kind
  // prints; empty for an instruction the listing shows no line for.
  const char* listing = nullptr;
  PlFlow flow = PlFlow::NEXT;
};

constexpr std::array<PlOpInfo, PL_OP_COUNT> pl_make_op_table() {
  std::array<PlOpInfo, PL_OP_COUNT> t{};
#define PL_X(op, code, layout, pops, mnemonic, listing, flow) \
  t[code] = PlOpInfo{mnemonic, PlLayout::layout, pops, listing, PlFlow::flow};
  PL_INSTRUCTIONS(PL_X)
#undef PL_X
  return t;
}
inline constexpr std::array<PlOpInfo, PL_OP_COUNT> kPlOps = pl_make_op_table();

constexpr bool pl_op_valid(int32_t op) { return op >= 0 && op < PL_OP_COUNT && kPlOps[op].layout != PlLayout::NONE; }
// Layout of `op`; NONE for a number that is no instruction.
constexpr PlLayout pl_op_layout(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kPlOps[op].layout : PlLayout::NONE; }
// Words of instruction `op` (opcode included); 0 for a number that is no
// instruction.
constexpr int pl_op_words(int32_t op) { return pl_layout_words(pl_op_layout(op)); }
// Words of instruction O, a constant wherever it is used.
template <int32_t O>
inline constexpr int kPlWords = pl_op_words(O);
static_assert(kPlWords<OPC_SUB_LINK> == PL_OP_MAX_WORDS);
// Cells below the stack top instruction `op` reads at least.
constexpr int pl_op_pops(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kPlOps[op].pops : 0; }
// Mnemonic of `op`, null for a number that is no instruction.
constexpr const char* pl_op_name(int32_t op) { return op >= 0 && op < PL_OP_COUNT ? kPlOps[op].name : nullptr; }

// The operands of the instruction at `w` (its opcode word) as layout S.
// REQUIRES: the opcode's layout is S (checked in the checked builds).
template <class S>
inline S pl_operands(const int32_t* w) {
  QV_ASSERT(pl_op_layout(w[0]) == S::kLayout);
  S s;
  memcpy(&s, w + 1, sizeof s);
  return s;
}

// ---- Records the compiler lays out in the code beside the instructions.

// A routine's header word, at its entry ip (Procedure::entry, the local
// routine's header_ip): the code index of its exception table (a TSQL
// routine's: of its CATCH statements), 0 when the routine has no handlers.
// The routine's first instruction follows it.
struct PlUnitHeader {
  int32_t extab;
};
static_assert(sizeof(PlUnitHeader) == 4);
constexpr int32_t PL_UNIT_HEADER_WORDS = sizeof(PlUnitHeader) / 4;
inline PlUnitHeader pl_unit_header(const int32_t* code, int32_t entry) {
  PlUnitHeader h;
  memcpy(&h, code + entry, sizeof h);
  return h;
}

// An exception table: its entry count, then that many entries. An entry's
// error is the exception's code, -1 for OTHERS, 0 for a slot left unused
// (a TSQL FINALLY part); its handler the code index it starts at.
struct PlExTabEntry {
  int32_t error;
  int32_t handler;
};
static_assert(sizeof(PlExTabEntry) == 8);
constexpr int32_t PL_EXTAB_OTHERS = -1;
constexpr int32_t PL_EXTAB_ENTRY_WORDS = sizeof(PlExTabEntry) / 4;
// Code index of entry k of the table at `extab`.
constexpr int32_t pl_extab_entry_ip(int32_t extab, int32_t k) {
  return extab + 1 + k * PL_EXTAB_ENTRY_WORDS;
}
// Entry k of the table at `tab` (its count word).
inline PlExTabEntry pl_extab_entry(const int32_t* tab, int32_t k) {
  PlExTabEntry e;
  memcpy(&e, tab + 1 + k * PL_EXTAB_ENTRY_WORDS, sizeof e);
  return e;
}
