// Literals: pushed ready-made, in their own type or converted at compile time
// to the type the context needs, so that nothing is converted when the unit
// runs.
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "parser/exp_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/stmt_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "types/decimal.h"
#include "types/qvvar.h"
#include "types/ttype.h"

namespace {

// The literal's value as the analysis reads it; null (with the error queued)
// when it has none.
ExprConst* parsed(Node* literal) {
  // The parser reports bad literals by throwing. The exception stops here and becomes a queued
  // error with a null result, so each caller must test for null before it reads the value.
  try {
    return static_cast<ExprConst*>(parse_const(nullptr, literal));
  } catch (const QVEx1&) {
    queue_recorded_error();
    return nullptr;
  }
}

// Type id 0 stands for a value without a type, so it falls through to the default branches of the
// switches below.
int type_of(const ExprConst* e) { return e->type ? e->type->type_id : 0; }

// A decimal is stored as a byte string whose significant length varies, so dec_of and dec_len
// belong together: the pointer means nothing without the length taken from the same value.
const uint8_t* dec_of(const ExprConst* e) { return static_cast<const uint8_t*>(var_bytes(&e->value)); }
int dec_len(const ExprConst* e) { return static_cast<int>(var_len(&e->value)); }

// The integer value widened to 32 bits, sign kept. It reads the union member that matches the type
// id, and takes every other type as a 4-byte integer, so callers check is_int_type or an
// equivalent case first.
int32_t i4_of(const ExprConst* e) {
  QVVar v = e->value;
  switch (type_of(e)) {
    case TYPE_TINYINT: return v.data.i1;
    case TYPE_SMALLINT: return v.data.i2;
    default: return v.data.i4;
  }
}

bool is_int_type(int t) { return t == TYPE_TINYINT || t == TYPE_SMALLINT || t == TYPE_INTEGER; }

// The instructions carry floating constants as raw bit patterns. Copying the bytes keeps the
// pattern exact, for example 1.0f gives 0x3F800000, where a cast would give the integer 1.
int32_t bits_of(float f) {
  int32_t w;
  memcpy(&w, &f, 4);
  return w;
}

int64_t bits_of(double d) {
  int64_t w;
  memcpy(&w, &d, 8);
  return w;
}

// The leading bytes of a value stored by reference, at most 8. A shorter value leaves the
// remaining bytes zero, and a longer one is cut, which compile_const uses to take just the leading
// part of a type with a zone.
int64_t first64(const ExprConst* e) {
  int64_t v = 0;
  memcpy(&v, var_bytes(&e->value), var_len(&e->value) < 8 ? var_len(&e->value) : 8);
  return v;
}

// The same as first64 for values that fit one 32-bit operand: at most 4 bytes are copied, the rest
// stay zero.
int32_t first32(const ExprConst* e) {
  int32_t v = 0;
  memcpy(&v, var_bytes(&e->value), var_len(&e->value) < 4 ? var_len(&e->value) : 4);
  return v;
}

// Both interval tests depend on the numeric order of the type ids. A type id inserted between the
// bounds would be taken for an interval of that width and pushed with the wrong operand size.
bool is_interval32(int t) { return t >= TYPE_INTERVAL_Y && t <= TYPE_INTERVAL_MI; }
bool is_interval64(int t) { return t >= TYPE_INTERVAL_D2S && t <= TYPE_INTERVAL_S; }

// Queues the error of a failed conversion (71 format, 73 range); true when
// there was one.
bool conversion_failed(int flag) {
  // Any flag other than NUM_OK and NUM_BAD_TEXT is reported as a range error.
  if (flag == NUM_OK) return false;
  add_parse_error(flag == NUM_BAD_TEXT ? err::DATA_FORMAT : err::DATA_LEN);
  return true;
}

// A plain quoted text (no type name before it).
bool is_plain_text(const ConstNode* n) { return n->val_kind == T_String && !n->type_name; }

// Number literals as whole numbers: the floor of the value. False with 73
// queued when it is beyond int64.
bool floor_of_number(const ExprConst* e, int64_t* v) {
  // A number literal reaches this point either as NUMERIC or as a double; everything that is not
  // NUMERIC is read through the r8 member. The result in v counts only when true is returned.
  if (type_of(e) == TYPE_NUMERIC) {
    uint8_t r[DEC_MAX_LEN] = {};
    int flag = numeric_floor(dec_of(e), dec_len(e), 0, r);
    // This step runs only when the floor succeeded, and it sets the flag again, so the single test
    // below covers both a failed floor and a value too large for int64.
    if (flag == NUM_OK) *v = numeric2i8(r, numeric_trim_len(r), &flag);
    if (flag != NUM_OK) add_parse_error(err::DATA_LEN);
    return flag == NUM_OK;
  }
  double d = std::floor(e->value.data.r8);
  // The upper bound is exclusive because 2^63 is exactly representable as a double but is one more
  // than the largest int64. Writing the test as a negated conjunction also rejects NaN, for which
  // both comparisons are false; the cast below would be undefined for such values.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
    add_parse_error(err::DATA_LEN);
    return false;
  }
  *v = static_cast<int64_t>(d);
  return true;
}

// TINYINT, SMALLINT and INTEGER targets.
void const_as_int(Compiler* c, const ConstNode* n, ExprConst* e, int target, int64_t lo, int64_t hi) {
  // The literal may come without its analysed form: e is read only for number literals with a
  // fraction or exponent form (T_Numeric), so callers may pass null for all other kinds. lo and hi
  // are the inclusive limits of the target.
  PlOp op = target == TYPE_TINYINT ? OPC_CONST_I1 : (target == TYPE_SMALLINT ? OPC_CONST_I2 : OPC_CONST_I);
  if (n->val_kind == T_Numeric) {
    int64_t v = 0;
    if (!floor_of_number(e, &v)) return;
    // The range is tested after the floor. For TINYINT, 127.9 becomes 127 and is accepted, while
    // -128.5 becomes -129 and is refused.
    if (v < lo || v > hi) {
      add_parse_error(err::DATA_LEN);
      return;
    }
    emit_instr(c, OPC_CONST_I, PlOpImm{.value = static_cast<int32_t>(v)});
    return;
  }
  int64_t v;
  if (n->val_kind == T_Integer) {
    v = n->val.ival;
  } else if (is_plain_text(n)) {
    const char* s = n->val.str;
    int len = static_cast<int>(strlen(s));
    // The text is converted by the routine of the target's own width, which reports bad format and
    // overflow separately through the flag.
    int flag = 0;
    if (target == TYPE_TINYINT) v = str2i1(s, len, &flag);
    else if (target == TYPE_SMALLINT) v = str2i2(s, len, &flag);
    else v = str2i4(s, len, &flag);
    if (conversion_failed(flag)) return;
  } else {
    add_parse_error(err::CONST_ERR);
    return;
  }
  // This matters for integer literals, which arrive as 32-bit values: 300 for a TINYINT target
  // passes the parser and is stopped here.
  if (v < lo || v > hi) {
    add_parse_error(err::DATA_LEN);
    return;
  }
  emit_instr(c, op, PlOpImm{.value = static_cast<int32_t>(v)});
}

// Accepts boolean literals, the integers -1 to 1 and a few words in any letter case. Other
// integers, such as 2, and other texts are refused with CONST_ERR, so nothing is pushed for them.
void const_as_bool(Compiler* c, const ConstNode* n) {
  int32_t v;
  if (n->val_kind == T_Boolean) {
    // Any negative boolean is brought to the single value -1; zero and positive values pass
    // unchanged.
    v = n->val.bval < 0 ? -1 : n->val.bval;
  } else if (n->val_kind == T_Integer && n->val.ival >= -1 && n->val.ival <= 1) {
    v = n->val.ival;
  } else if (is_plain_text(n) && (!strcasecmp(n->val.str, "TRUE") || !strcasecmp(n->val.str, "T"))) {
    v = 1;
  } else if (is_plain_text(n) && (!strcasecmp(n->val.str, "FALSE") || !strcasecmp(n->val.str, "F") ||
                                  !strcasecmp(n->val.str, "UNKNOW") || !strcasecmp(n->val.str, "U"))) {
    v = 0;
  } else {
    add_parse_error(err::CONST_ERR);
    return;
  }
  emit_instr(c, OPC_CONST_BOOL, PlOpBool{.value = v});
}

void const_as_bigint(Compiler* c, ExprConst* e) {
  int t = type_of(e);
  int64_t v = 0;
  if (is_int_type(t)) {
    v = i4_of(e);
  } else if (t == TYPE_BIGINT) {
    v = e->value.data.i8;
  } else if (t == TYPE_NUMERIC) {
    int flag = 0;
    v = numeric2i8(dec_of(e), dec_len(e), &flag);
    emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(v)});
    if (flag) add_parse_error(err::DATA_LEN);
    return;
  } else if (t == TYPE_FLOAT || t == TYPE_DOUBLE) {
    double d = t == TYPE_FLOAT ? e->value.data.r4 : e->value.data.r8;
    // Same bounds as in floor_of_number, and NaN is refused in the same way, before the cast.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      add_parse_error(err::DATA_LEN);
      return;
    }
    // The cast drops the fraction toward zero, so a double of -2.7 gives -2, whereas
    // floor_of_number would give -3.
    v = static_cast<int64_t>(d);
  } else if (t == TYPE_CHAR) {
    int flag = 0;
    // The length is passed along with the bytes, so the conversion does not depend on a
    // terminating zero.
    v = str2i8(static_cast<const char*>(var_bytes(&e->value)), static_cast<int>(var_len(&e->value)), &flag);
    if (conversion_failed(flag)) return;
  } else {
    add_parse_error(err::CONST_ERR);
    return;
  }
  emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(v)});
}

// The number a NUMERIC entry of 17 bytes (a literal kept as written: its own
// length) holds.
void const_as_numeric(Compiler* c, const ConstNode* n, ExprConst* e, int32_t m) {
  // The buffer starts zeroed because it is stored at its full length at the end, including the
  // bytes that a short result does not fill.
  uint8_t r[DEC_MAX_LEN] = {};
  int t = type_of(e);
  int flag = NUM_OK;
  if (is_int_type(t)) {
    flag = i42numeric(i4_of(e), r, m);
  } else if (t == TYPE_BIGINT) {
    flag = i82numeric(e->value.data.i8, r, m);
  } else if (t == TYPE_NUMERIC) {
    // A type modifier below 1 means the target sets no precision or scale. The literal then keeps
    // its own digits and its own length, and no conversion is made.
    if (m < 1) {
      emit_instr(c, OPC_CONST_N, PlOpNumeric{.num = make_const_num(c, dec_of(e), dec_len(e))});
      return;
    }
    flag = numeric_adj_scale(dec_of(e), dec_len(e), m, r);
    // Adjusting the scale does not by itself settle whether the digits fit the modifier, so the
    // adjusted value is checked as well, but only if the adjustment succeeded.
    if (flag == NUM_OK) flag = check_numeric(r, DEC_MAX_LEN, m);
  } else if (t == TYPE_FLOAT) {
    flag = r42numeric(e->value.data.r4, r, m);
  } else if (t == TYPE_DOUBLE) {
    flag = r82numeric(e->value.data.r8, r, m);
  } else if (t == TYPE_CHAR && is_plain_text(n)) {
    if (!n->val.str) {
      emit_op(c, OPC_CONST_NULL);
      return;
    }
    // The text is converted straight from the literal node with the target's modifier, and the
    // flag is handled together with the numeric cases below.
    flag = str2numeric(n->val.str, static_cast<int>(strlen(n->val.str)), r, m);
  } else {
    add_parse_error(err::CONST_ERR);
    return;
  }
  if (conversion_failed(flag)) return;
  emit_instr(c, OPC_CONST_N, PlOpNumeric{.num = make_const_num(c, r, DEC_MAX_LEN)});
}

// All sources are first brought to a double, and only the final step narrows to float for a FLOAT
// target. A float literal survives the trip unchanged, since every float is exactly representable
// as a double.
void const_as_real(Compiler* c, ExprConst* e, bool to_double) {
  int t = type_of(e);
  double d;
  if (is_int_type(t)) d = i4_of(e);
  else if (t == TYPE_BIGINT) d = static_cast<double>(e->value.data.i8);
  else if (t == TYPE_NUMERIC) d = to_double ? numeric2r8(dec_of(e), dec_len(e)) : numeric2r4(dec_of(e), dec_len(e));
  else if (t == TYPE_FLOAT) d = e->value.data.r4;
  else if (t == TYPE_DOUBLE) d = e->value.data.r8;
  else {
    add_parse_error(err::CONST_ERR);
    return;
  }
  if (to_double) emit_instr(c, OPC_CONST_D, PlOpDouble{PlWord64::of(bits_of(d))});
  else emit_instr(c, OPC_CONST_F, PlOpFloat{.bits = bits_of(static_cast<float>(d))});
}

// CHAR and CLOB targets: the value as text.
void const_as_text(Compiler* c, ExprConst* e, PlOp op) {
  char buf[80];
  const char* text = buf;
  // A length of -1 marks text that was formatted into the buffer and still has to be measured. The
  // CHAR case sets the real length instead, because its bytes come with one.
  int32_t len = -1;
  switch (type_of(e)) {
    case TYPE_TINYINT:
    case TYPE_SMALLINT:
    case TYPE_INTEGER: snprintf(buf, sizeof buf, "%d", i4_of(e)); break;
    case TYPE_BIGINT: snprintf(buf, sizeof buf, "%lld", static_cast<long long>(e->value.data.i8)); break;
    case TYPE_NUMERIC: numeric2str(dec_of(e), dec_len(e), buf); break;
    // Eight significant digits hide the noise of widening: 0.1f is 0.10000000149 as a double and
    // prints as 0.1. The double case uses sixteen digits for the same reason.
    case TYPE_FLOAT: snprintf(buf, sizeof buf, "%.8g", static_cast<double>(e->value.data.r4)); break;
    case TYPE_DOUBLE: snprintf(buf, sizeof buf, "%.16g", e->value.data.r8); break;
    case TYPE_CHAR:
      // A CHAR value that is absent becomes a null constant; an empty one is present with length 0
      // and stays an empty text.
      if (!var_present(&e->value)) {
        emit_op(c, OPC_CONST_NULL);
        return;
      }
      text = static_cast<const char*>(var_bytes(&e->value));
      len = static_cast<int32_t>(var_len(&e->value));
      break;
    default: add_parse_error(err::CONST_ERR); return;
  }
  if (len < 0) len = static_cast<int32_t>(strlen(text));
  // An entry of exactly len bytes: make_const_utfstr reads a length below 1
  // as "up to the zero byte", which an empty text has at once.
  emit_instr(c, op, PlOpText{.text = make_const_utfstr(c, len ? text : "", len)});
}

// Temporal and interval targets: the analysis' conversion of the value.
void const_as_cast(Compiler* c, ExprConst* e, TType* target, int32_t m) {
  Expr* r = nullptr;
  try {
    // The cast may throw like the parser does, and the exception is turned into a queued error in
    // the same way.
    r = cast_expr(e, target, m);
  } catch (const QVEx1&) {
    queue_recorded_error();
    return;
  }
  // Only a result folded to a constant with a value can be pushed. A cast that leaves an
  // expression to be evaluated later, or yields null, is refused.
  if (!r || r->tag != T_ExprConst || !var_present(&static_cast<ExprConst*>(r)->value)) {
    add_parse_error(err::CONST_ERR);
    return;
  }
  auto* v = static_cast<ExprConst*>(r);
  int t = target->type_id;
  // The operand width follows the target: DATETIME and the day-to-second intervals take 64 bits,
  // the remaining types handled here take 32.
  if (t == TYPE_DATETIME || is_interval64(t)) emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(first64(v))});
  else emit_instr(c, OPC_CONST_I, PlOpImm{.value = first32(v)});
}

// GUID: 32 hexadecimal digits, dashes ignored. No instruction pushes a GUID
// constant: the text is pushed and converted when the unit runs.
void const_as_guid(Compiler* c, const ConstNode* n) {
  if (!is_plain_text(n)) {
    add_parse_error(err::CONST_ERR);
    return;
  }
  // A character that is neither a dash nor a hexadecimal digit sets the count to -1, so the one
  // comparison with 32 rejects both bad characters and a wrong number of digits. Dashes are
  // skipped wherever they stand.
  int digits = 0;
  for (const char* p = n->val.str; *p; ++p) {
    if (*p == '-') continue;
    if (!isxdigit(static_cast<unsigned char>(*p))) {
      digits = -1;
      break;
    }
    ++digits;
  }
  if (digits != 32) {
    add_parse_error(err::DATA_FORMAT);
    return;
  }
  // The source modifier is the length of the text as written, dashes included: 36 for the usual
  // 8-4-4-4-12 grouping, though only 32 digits were counted.
  int32_t len = static_cast<int32_t>(strlen(n->val.str));
  emit_instr(c, OPC_CONST_STR, PlOpText{.text = make_const_str(c, n->val.str)});
  emit_instr(c, OPC_TYPE_CONVERT, PlOpTypeConvert{.from_type = TYPE_CHAR, .from_typmod = len, .to_type = TYPE_GUID, .to_typmod = -1});
}

}  // namespace

// Pushes a literal in its own type and returns that type. Each path that pushes nothing returns a
// null type, so the caller can tell from the result whether a value is on the stack. The modifier
// is -1 throughout.
PlDType compile_const(Compiler* c, Node* literal) {
  auto* n = reinterpret_cast<ConstNode*>(literal);
  PlDType d{};
  d.typmod = -1;
  switch (n->val_kind) {
    case T_Boolean:
      emit_instr(c, OPC_CONST_BOOL, PlOpBool{.value = n->val.bval < 0 ? -1 : n->val.bval});
      d.type = SysTypeBool;
      return d;
    case T_Integer:
      emit_instr(c, OPC_CONST_I, PlOpImm{.value = n->val.ival});
      d.type = SysTypeI4;
      return d;
    case T_Null:
      emit_op(c, OPC_CONST_NULL);
      d.type = SysTypeNull;
      return d;
    case T_String:
      // Text without a type name needs no analysis and is pushed as it stands. Text with a type
      // name goes on to parsed, which yields a value of the named type.
      if (!n->type_name) {
        if (n->val.str) emit_instr(c, OPC_CONST_STR, PlOpText{.text = make_const_str(c, n->val.str)});
        else emit_op(c, OPC_CONST_NULL);
        d.type = SysTypeChar;
        return d;
      }
      break;
    case T_Numeric:
    case T_BitString: break;
    default: return d;
  }
  ExprConst* e = parsed(literal);
  if (!e) return d;
  int t = type_of(e);
  // Of the kinds that get this far, only T_Numeric carries no type of its own. The temporal and
  // interval cases below accept a result only from the other kinds.
  bool typed = n->val_kind != T_Numeric;
  switch (t) {
    case TYPE_TINYINT: emit_instr(c, OPC_CONST_I1, PlOpImm{.value = e->value.data.i1}); break;
    case TYPE_SMALLINT: emit_instr(c, OPC_CONST_I2, PlOpImm{.value = e->value.data.i2}); break;
    case TYPE_INTEGER: emit_instr(c, OPC_CONST_I, PlOpImm{.value = e->value.data.i4}); break;
    case TYPE_BIGINT: emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(e->value.data.i8)}); break;
    case TYPE_NUMERIC: emit_instr(c, OPC_CONST_N, PlOpNumeric{.num = make_const_num(c, dec_of(e), dec_len(e))}); break;
    case TYPE_DOUBLE: emit_instr(c, OPC_CONST_D, PlOpDouble{PlWord64::of(bits_of(e->value.data.r8))}); break;
    case TYPE_DATE:
    case TYPE_TIME:
      if (!typed) return d;
      emit_instr(c, OPC_CONST_I, PlOpImm{.value = first32(e)});
      break;
    // The leading 4 bytes are pushed and the result is declared as the plain time type, so the
    // code that follows sees no zone. DATETIMEZ below does the same with 8 bytes.
    case TYPE_TIMEZ:  // the zone is dropped
      if (!typed) return d;
      emit_instr(c, OPC_CONST_I, PlOpImm{.value = first32(e)});
      d.type = SysTypeTime;
      return d;
    case TYPE_DATETIME:
      if (!typed) return d;
      emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(first64(e))});
      break;
    case TYPE_DATETIMEZ:
      if (!typed) return d;
      emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(first64(e))});
      d.type = SysTypeDt;
      return d;
    default:
      if (typed && is_interval32(t)) {
        emit_instr(c, OPC_CONST_I, PlOpImm{.value = first32(e)});
        break;
      }
      if (typed && is_interval64(t)) {
        emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(first64(e))});
        break;
      }
      return d;
  }
  d.type = e->type;
  return d;
}

// Pushes a literal as the target type. The cheap cases that need no analysis are settled first;
// the rest go through parsed once and then to the converter for the target. On failure an error is
// queued, so success shows in the error queue and not in a return value.
void compile_const_as(Compiler* c, Node* literal, const PlDType& target) {
  auto* n = reinterpret_cast<ConstNode*>(literal);
  // A null literal has no value to convert, and without a target type there is nothing to convert
  // to; both push a plain null.
  if (n->val_kind == T_Null || !target.type) {
    emit_op(c, OPC_CONST_NULL);
    return;
  }
  int t = target.type->type_id;
  const char* tname = target.type->name ? target.type->name : "";
  // Ids above 47 are caught before the list of unsuitable base types, so they get CONST_NOT_BASE
  // and not CONST_TYPE.
  if (t > 47) {
    add_parse_error(err::CONST_NOT_BASE, tname);
    return;
  }
  if (t < TYPE_BOOL || t > TYPE_CLOB || t == TYPE_TIMEZ || t == TYPE_DATETIMEZ || t == TYPE_ROWVERSION || t == 31) {
    add_parse_error(err::CONST_TYPE, tname);
    return;
  }
  int32_t m = target.typmod;
  if (t == TYPE_BOOL) {
    const_as_bool(c, n);
    return;
  }
  if (t == TYPE_GUID) {
    const_as_guid(c, n);
    return;
  }
  // Plain texts go to the integer targets as text, without the analysis.
  if ((t == TYPE_TINYINT || t == TYPE_SMALLINT || t == TYPE_INTEGER) && n->val_kind != T_Numeric) {
    // Passing null for the analysed value is allowed because T_Numeric, the one kind for which
    // const_as_int reads it, was excluded by the condition above.
    if (t == TYPE_TINYINT) const_as_int(c, n, nullptr, t, -128, 127);
    else if (t == TYPE_SMALLINT) const_as_int(c, n, nullptr, t, -32768, 32767);
    else const_as_int(c, n, nullptr, t, INT32_MIN, INT32_MAX);
    return;
  }
  ExprConst* e = parsed(literal);
  if (!e) return;
  switch (t) {
    // The three integer cases are reached only by T_Numeric literals, which need the analysed
    // value for the floor.
    case TYPE_TINYINT: const_as_int(c, n, e, t, -128, 127); break;
    case TYPE_SMALLINT: const_as_int(c, n, e, t, -32768, 32767); break;
    case TYPE_INTEGER: const_as_int(c, n, e, t, INT32_MIN, INT32_MAX); break;
    case TYPE_BIGINT: const_as_bigint(c, e); break;
    case TYPE_NUMERIC: const_as_numeric(c, n, e, m); break;
    case TYPE_FLOAT: const_as_real(c, e, false); break;
    case TYPE_DOUBLE: const_as_real(c, e, true); break;
    case TYPE_CHAR: const_as_text(c, e, OPC_CONST_STR); break;
    case TYPE_CLOB: const_as_text(c, e, OPC_CONST_CLOB); break;
    default: const_as_cast(c, e, target.type, m); break;
  }
}

// Pushes the current value of a statement parameter as a constant, so the unit is compiled for
// this value. Returns the parameter's type, or pl_no_type with NO_SUPPORT queued when the type is
// unknown or has no constant form.
PlDType compile_qry_param(Compiler* c, const StmtParam* p) {
  const QVVar* v = var_deref(&p->val);
  int32_t id = p->type_id;
  TType* type = sys_type_by_id(id);
  if (!type) {
    add_parse_error(err::NO_SUPPORT);
    return pl_no_type();
  }
  const void* bytes = var_bytes(v);
  // A parameter without a value still has a type: a null is pushed, but the declared type is
  // returned so that the surrounding expression is typed as usual.
  if (!bytes) {
    emit_op(c, OPC_CONST_NULL);
    return pl_type_of(type);
  }
  // The bytes are copied because the value's storage need not be aligned for a 32-bit read.
  auto i4 = [&] {
    int32_t x;
    memcpy(&x, bytes, 4);
    return x;
  };
  switch (id) {
    case TYPE_BOOL: emit_instr(c, OPC_CONST_BOOL, PlOpBool{.value = *static_cast<const uint8_t*>(bytes)}); break;
    case TYPE_TINYINT: emit_instr(c, OPC_CONST_I1, PlOpImm{.value = *static_cast<const int8_t*>(bytes)}); break;
    case TYPE_SMALLINT: {
      int16_t x;
      memcpy(&x, bytes, 2);
      emit_instr(c, OPC_CONST_I2, PlOpImm{.value = x});
      break;
    }
    case TYPE_INTEGER:
    case TYPE_DATE:
    case TYPE_TIME: emit_instr(c, OPC_CONST_I, PlOpImm{.value = i4()}); break;
    case TYPE_BIGINT:
    case TYPE_DATETIME:
    case TYPE_INTERVAL_D2S:
    case TYPE_INTERVAL_H2S:
    case TYPE_INTERVAL_M2S:
    case TYPE_INTERVAL_S: {
      int64_t x;
      memcpy(&x, bytes, 8);
      emit_instr(c, OPC_CONST_L, PlOpLong{PlWord64::of(x)});
      break;
    }
    // The four bytes already are the float's bit pattern, which is what the operand holds, so they
    // are copied without any numeric conversion. The double case does the same with eight bytes.
    case TYPE_FLOAT: emit_instr(c, OPC_CONST_F, PlOpFloat{.bits = i4()}); break;
    case TYPE_DOUBLE: {
      int64_t x;
      memcpy(&x, bytes, 8);
      emit_instr(c, OPC_CONST_D, PlOpDouble{PlWord64::of(x)});
      break;
    }
    case TYPE_NUMERIC:
      emit_instr(c, OPC_CONST_N,
                 PlOpNumeric{.num = make_const_num(c, static_cast<const uint8_t*>(bytes),
                                                   static_cast<int32_t>(var_len(v)))});
      break;
    case TYPE_CHAR: {
      auto len = static_cast<int32_t>(var_len(v));
      // As in const_as_text, an empty value is passed as an empty literal, because a length of 0
      // makes the callee read up to a zero byte, which the parameter's bytes need not contain.
      emit_instr(c, OPC_CONST_STR,
                 PlOpText{.text = make_const_utfstr(c, len ? static_cast<const char*>(bytes) : "", len)});
      break;
    }
    default:
      if (id >= TYPE_INTERVAL_Y && id <= TYPE_INTERVAL_MI) {
        emit_instr(c, OPC_CONST_I, PlOpImm{.value = i4()});
        break;
      }
      // No constant form: the value cannot be read in the block.
      add_parse_error(err::NO_SUPPORT);
      return pl_no_type();
  }
  return pl_type_of(type);
}
