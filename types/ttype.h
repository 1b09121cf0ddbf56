// The type descriptor TType, the typed length DType, and the static entry
// records (Operator, Method, Aggre) by which each type file offers its
// routines to the catalog, with the calling conventions of those routines.
// Descriptors and entries are built or filled once during start-up, before
// the first session, and are read by all threads without locks afterwards.
#pragma once

#include <cstdint>

#include "types/qvvar.h"
#include "types/type_ids.h"

struct DBC;
struct MemCtx;

// Routines take cells, never bare values.
// Operators and methods: args is the array of argument cells in order (a
// prefix operator uses the first); the routine writes result and may reuse
// its buffer. Errors are raised with qv_raise.
using OpFn = void (*)(QVVar* args, QVVar* result);
// Conversions: param is the target length or precision-scale word, -1 none.
using ConvFn = void (*)(QVVar* src, int param, QVVar* dst);
// Compares raw value bytes; a null pointer is an absent value, which sorts
// after every present one (see cmp_nulls). Returns -1, 0 or 1.
using CmpFn = int (*)(const void* a, int alen, const void* b, int blen);
// Hashes raw value bytes continuing from seed so that values the type's
// compare finds equal hash alike (a NUMERIC's 3 and 3.00).
using HashFn = int (*)(int seed, const void* a, int alen);
// Sends a value as a 4-byte big-endian length and its bytes (length 0: absent).
using OutputFn = void (*)(QVVar* cell, DBC* conn);

// The type descriptor. Built-in descriptors are zero-filled blocks of
// cata_mem; user-defined ones (ids from 1001) continue with their own members
// after `output` and are built by the catalog.
struct TType {
  int32_t node_tag;      // 0 built-in; 11-15 user-defined (tree nodes)
  int32_t db_id;         // owner database, 0 for built-ins
  int32_t schema_id;     // owner schema, 0 for built-ins
  void* udt_head;        // user-defined types only
  const char* name;      // SQL name, upper case
  void* udt_ext;         // user-defined types only
  uint8_t shared;        // clone_type hands a shared descriptor back as it is
  int32_t base_type_id;  // TYPE_GEOMETRY for POLYLINE and POLYGON, else 0
  int32_t type_id;
  int32_t fixed_len;     // bytes of a value, -1 when variable
  uint8_t lob_flag;      // converts to BLOB
  CmpFn compare;         // null: values cannot be compared
  OutputFn output;       // null: no wire form
  HashFn hash;           // null: equal values have equal bytes, hashed as such
};

// A type with its length: for CHAR and BINARY the length (-1 or 0 unlimited),
// for NUMERIC the precision-scale word.
struct DType {
  int64_t head;  // zero in the values the type code makes
  TType* type;
  int32_t len;
};

// The precision-scale word: precision in the high 16 bits, scale in the low
// 16 bits; -1 when none was declared.
constexpr int32_t NO_PREC_SCALE = -1;
inline int32_t make_prec_scale(int prec, int scale) {
  return static_cast<int32_t>((static_cast<uint32_t>(prec) << 16) | (static_cast<uint32_t>(scale) & 0xFFFFu));
}
inline int prec_of(int32_t ps) { return static_cast<int>(static_cast<uint32_t>(ps) >> 16); }
inline int scale_of(int32_t ps) { return static_cast<int16_t>(ps & 0xFFFF); }

// One operator. Only comparison operators carry a commutator and a negator.
struct Operator {
  const char* name;         // symbol: "+", "<=", "~2"
  const char* left_name;    // "" for a prefix operator
  const char* right_name;
  const char* result_name;
  TType* left;              // these three are filled at registration
  TType* right;
  TType* result;
  Operator* commutator;
  Operator* negator;
  OpFn fn;
  int32_t number;           // 1-based in the sorted table, set at registration
};

// One argument of a built-in function, chained in argument order.
struct MethodArg {
  const char* type_name;
  const MethodArg* next;
};

// Context flags of a method; the analysis marks a query that calls a method
// with bit 0 set.
enum MethodCtx : int32_t {
  MCTX_PURE = 0,
  MCTX_CLOCK = 2,
  MCTX_SESSION = 3,
  MCTX_CONN = 5,
  MCTX_TO_DATE = 8,
  MCTX_SYSDATE = 10,
};

struct Method {
  const char* name;          // SQL function name
  const char* result_name;
  int32_t argc;              // 0 to 5
  const MethodArg* args;     // null when argc is 0
  OpFn fn;
  int32_t number;            // 1-based in the sorted table, set at registration
  int32_t ctx_flags;         // MethodCtx
};

// An aggregate. The caller zero-fills AGG_STATE_MAX bytes of state, calls
// ini, accumulate per present value, merge per partial state, final once,
// then result.
struct Aggre {
  const char* name;
  const char* arg_name;
  const char* result_name;
  void (*ini)(void* state);
  void (*accumulate)(void* state, QVVar* value);
  void (*final)(void* state);
  // Packs a partial state into a cell; set for the CHAR aggregates and the
  // dispersion measures, whose merge then takes that packed cell (a QVVar*)
  // as `other` instead of a state.
  void (*to_var)(void* state, QVVar* out);
  void (*merge)(void* state, void* other);
  void (*result)(void* state, QVVar* out);
  int32_t state_size;
  int32_t number;            // 1-based in table order, set at registration
};

// Every built-in aggregate state fits here.
constexpr int AGG_STATE_MAX = 36;

// The system type table, indexed by type id; filled by the catalog's
// init_dtype_tab during start-up. REFCUR has no slot (SysTypeRefCur).
extern TType* sys_dtypes[SYS_DTYPE_SLOTS];
extern TType *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeR4,
    *SysTypeR8, *SysTypeNum, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob,
    *SysTypeDate, *SysTypeTime, *SysTypeTz, *SysTypeDt, *SysTypeDtz, *SysTypeY, *SysTypeMon,
    *SysTypeD, *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M, *SysTypeD2H, *SysTypeD2M,
    *SysTypeD2S, *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeNull,
    *SysTypeGUID, *SysTypeRowID, *SysTypeRefCur;

// A built-in descriptor: a zero-filled block of cata_mem with the given
// fields; the type constructors (make_type_integer, ...) call it. Raises 64
// (level 9) when memory runs out.
TType* make_builtin_type(TypeID id, const char* name, int32_t fixed_len, CmpFn compare,
                         OutputFn output);

// The descriptor of a built-in type id (REFCUR included), or null.
TType* sys_type_by_id(int32_t id);
// The descriptor of a built-in type id whose equal values may differ in
// bytes (its hash set), else null: the hash operators match such values by
// its hash and compare, every other by bytes.
const TType* value_keyed_type(int32_t id);

// The comparison operators share one writer: a present BOOLEAN, unknown when
// an operand is absent, else `kind` applied to compare(left, right).
enum CmpKind : int8_t { CMP_EQ, CMP_NE, CMP_LT, CMP_GT, CMP_LE, CMP_GE };
void cmp_op_result(const QVVar* args, QVVar* result, CmpFn compare, CmpKind kind);
// Whether `kind` holds for a compare function's answer c.
inline bool cmp_kind_holds(CmpKind kind, int c) {
  switch (kind) {
    case CMP_EQ: return c == 0;
    case CMP_NE: return c != 0;
    case CMP_LT: return c < 0;
    case CMP_GT: return c > 0;
    case CMP_LE: return c <= 0;
    case CMP_GE: return c >= 0;
  }
  return false;
}

// BETWEENxy(v, low, high) of every type: x = 1 takes low inclusive, y = 1
// high inclusive; the upper test is made only when the lower one holds. A
// present BOOLEAN, unknown when any of the three is absent.
void between_op(const QVVar* args, QVVar* result, CmpFn compare, bool low_incl, bool high_incl);

// What a built-in comparison or range routine computes: cmp_op_result of
// `compare` and `kind` over its two operands, or (range) between_op of
// `compare` with those bounds over its three. An evaluator that finds a
// routine's form may read a stored operand in place instead of calling fn
// with value cells; the answer is the same.
struct CmpForm {
  OpFn fn;
  CmpFn compare;
  CmpKind kind;     // a comparison
  bool range;       // BETWEEN: the flags below, kind unused
  bool low_incl;
  bool high_incl;
};
// Registers a type's forms (a routine already known is kept); made while
// the types are set up, before any statement runs.
void register_cmp_forms(const CmpForm* forms, int n);
// The form of routine fn, or null.
const CmpForm* cmp_form_of(OpFn fn);
