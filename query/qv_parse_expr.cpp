// The expression entry and the literals.
#include "query/qv_parse_expr.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/ident_names.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_aggr.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_bool.h"
#include "query/qv_parse_case.h"
#include "query/qv_parse_sublink.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_oper.h"
#include "query/qv_parse_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/qv_assert.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "types/calendar.h"
#include "types/decimal.h"
#include "types/int_types.h"
#include "types/interval.h"
#include "types/temporal.h"
#include "types/time_mask.h"

namespace {

// The value stays unwritten; a constant left in that state is how parse_const represents NULL.
ExprConst* new_const(TType* type) {
  auto* c = new_qnode<ExprConst>(T_ExprConst);
  c->type = type;
  return c;
}

// The value as the bytes of a NUMERIC: byte 0 and the magnitude up to its
// highest non-zero byte.
void put_decimal(ExprConst* c, const uint8_t* dec) {
  // Only type and value are set. numeric_literal adds a precision and scale afterwards, while the
  // other callers leave the modifier alone.
  c->type = SysTypeNum;
  var_write(&c->value, dec, static_cast<uint32_t>(numeric_trim_len(dec)));
}

// A floating-point text read whole (blanks around it allowed): 71 when it is
// no number, 73 when it is beyond DOUBLE.
double read_double(const char* text) {
  errno = 0;
  char* end = nullptr;
  // strtod skips leading blanks itself but stops at trailing ones, so those are stepped over
  // before the test for leftover text.
  double x = strtod(text, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // Empty text leaves end at the start, and "12x" leaves it on the x; both raise DATA_FORMAT.
  if (end == text || (end && *end)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  // strtod returns infinity for a text such as 1e400, which this comparison catches. The words for
  // infinity and NaN, which strtod accepts, are refused here too.
  if (std::isnan(x) || std::fabs(x) > DBL_MAX) qv_raise(ERR_ERROR, err::DATA_LEN);
  return x;
}

// Numeric literal text: NUMERIC when it is one, else DOUBLE.
void numeric_literal(ExprConst* c, const char* text) {
  int len = static_cast<int>(strlen(text));
  uint8_t dec[DEC_MAX_LEN] = {};
  // Any failure, overflow included, falls through to DOUBLE instead of raising, so a literal too
  // large for NUMERIC is still accepted.
  if (str2numeric(text, len, dec, -1) == NUM_OK) {
    put_decimal(c, dec);
    int stored = static_cast<int>(var_len(&c->value));
    // The precision is an upper bound, not a digit count: a byte holds less than 1000, so three
    // digits for each byte after byte 0 are enough. A value stored in 3 bytes gets 3 * (3 - 1) =
    // 6, and the result is capped at DEC_MAX_DIGITS.
    int prec = 3 * (stored - 1) < DEC_MAX_DIGITS ? 3 * (stored - 1) : DEC_MAX_DIGITS;
    c->typmod = make_prec_scale(prec, dec[0] & DEC_SCALE_MASK);
    return;
  }
  c->type = SysTypeR8;
  var_set<double>(&c->value, read_double(text));
}

// The literal's text as the value, not copied.
void text_value(ExprConst* c, char* text) {
  c->type = SysTypeChar;
  // The length shares its word with the two flags. The value points into the raw node's text,
  // which must therefore outlive the constant.
  c->value.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(strlen(text));
  c->value.data.ptr = text;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return 0;  // other characters are not checked
}

// Two hexadecimal digits a byte, the first pair into the first byte; an odd
// digit count raises 303.
void hex_bytes(const char* digits, QVVar* out) {
  // "4A6F" has n = 4 and gives two bytes, 0x4A then 0x6F. Empty text passes the parity check and
  // gives a value of no bytes.
  size_t n = strlen(digits);
  if (n % 2) qv_raise(ERR_ERROR, err::CONST_ERR);
  char* b = var_reserve(out, static_cast<uint32_t>(n / 2));
  for (size_t i = 0; i < n / 2; ++i)
    b[i] = static_cast<char>(hex_digit(digits[2 * i]) << 4 | hex_digit(digits[2 * i + 1]));
}

// Never returns null, so callers read type_id without a check.
TType* literal_type(const char* name) {
  TType* t = get_type(name);
  if (!t) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, name);
  return t;
}

// Status 2 is the overflow case and has to be tested first, because the second test takes every
// other non-zero status as bad format.
void int_status(int status) {
  if (status == 2) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (status) qv_raise(ERR_ERROR, err::DATA_FORMAT);
}

// Letter case is ignored. Any other text, "YES" and "1" included, gives false and raises nothing.
bool is_true_text(const char* s) {
  return !strcasecmp(s, "T") || !strcasecmp(s, "TRUE");
}

// UTC microseconds and the zone minutes, 10 bytes out of line.
void put_dtz(ExprConst* c, int64_t utc, int16_t zone) {
  c->type = SysTypeDtz;
  char* b = var_reserve(&c->value, 10);
  memcpy(b, &utc, 8);
  memcpy(b + 8, &zone, 2);
}

// Converts the text of a literal such as DATE '...' by its type name. A text that does not fit its
// type raises here, during analysis.
void typed_string(ExprConst* c, const ConstNode* n) {
  TType* t = literal_type(n->type_name);
  char* text = n->val.str;
  int len = static_cast<int>(strlen(text));
  int status = 0;
  // Set before the switch so that the default branch leaves a NULL of the named type. Some
  // branches replace it, as when a zone in the text changes the type.
  c->type = t;
  switch (t->type_id) {
    case TYPE_BOOL: var_set_bool(&c->value, is_true_text(text)); break;
    case TYPE_TINYINT: {
      int8_t v = str2i1(text, len, &status);
      // The status is checked before the value is stored, so a failed conversion never reaches the
      // constant; the other integer types work the same way.
      int_status(status);
      var_set<int8_t>(&c->value, v);
      break;
    }
    case TYPE_SMALLINT: {
      int16_t v = str2i2(text, len, &status);
      int_status(status);
      var_set<int16_t>(&c->value, v);
      break;
    }
    case TYPE_INTEGER: {
      int32_t v = str2i4(text, len, &status);
      int_status(status);
      var_set<int32_t>(&c->value, v);
      break;
    }
    case TYPE_BIGINT: {
      int64_t v = str2i8(text, len, &status);
      int_status(status);
      var_set<int64_t>(&c->value, v);
      break;
    }
    case TYPE_NUMERIC: {
      uint8_t dec[DEC_MAX_LEN] = {};
      // Unlike a plain numeric literal, one typed NUMERIC does not fall back to DOUBLE: overflow
      // and bad format both raise.
      int rc = str2numeric(text, len, dec, -1);
      if (rc == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
      if (rc != NUM_OK) qv_raise(ERR_ERROR, err::DATA_FORMAT);
      put_decimal(c, dec);
      break;
    }
    case TYPE_FLOAT: var_set<float>(&c->value, static_cast<float>(read_double(text))); break;
    case TYPE_DOUBLE: var_set<double>(&c->value, read_double(text)); break;
    // The session's time format decides how the text is read, so the same literal can give
    // different dates in two sessions.
    case TYPE_DATE: var_set<int32_t>(&c->value, str2date(text, session_time_fmt(), -1)); break;
    case TYPE_TIME:
    case TYPE_TIMEZ: {
      int16_t zone = 0;
      bool has_tz = false;
      int32_t local = str2timez(text, n->typmod, &zone, &has_tz);
      // A zone in the text turns even a plain TIME literal into TIME WITH TIME ZONE; only a TIME
      // without one stays a 4-byte local value.
      if (!has_tz && t->type_id == TYPE_TIME) {
        var_set<int32_t>(&c->value, local);
        break;
      }
      // A TIME WITH TIME ZONE text without a zone is taken at zone 0, in
      // the type's own 6-byte form.
      int64_t utc = (static_cast<int64_t>(local) - zone * 60000LL) % MSECS_PER_DAY;
      // The remainder keeps the sign of the difference, so a time before midnight UTC is moved up
      // a day. 01:00 at zone +480 is 3600000 - 28800000 = -25200000 ms, which becomes 61200000, or
      // 17:00 UTC.
      if (utc < 0) utc += MSECS_PER_DAY;
      uint8_t b[6];
      auto ms = static_cast<int32_t>(utc);
      // The first 4 bytes hold the UTC milliseconds and the last 2 the zone in minutes.
      memcpy(b, &ms, 4);
      memcpy(b + 4, &zone, 2);
      c->type = SysTypeTz;
      var_set_fixed(&c->value, b, 6);
      break;
    }
    case TYPE_DATETIME:
    case TYPE_DATETIMEZ: {
      tagDateTime tm{};
      if (!str2tm(text, session_time_fmt(), n->typmod, tm)) qv_raise(ERR_ERROR, err::TIME_VALUE);
      int64_t v = tm2dt(&tm);
      // As with TIME, a zone in the text makes a DATETIME literal a DATETIME WITH TIME ZONE.
      if (t->type_id == TYPE_DATETIME && !tm.has_tz) {
        var_set<int64_t>(&c->value, v);
        break;
      }
      int16_t zone = tm.has_tz ? tm.tz_minutes : 0;
      // The zone is in minutes and the value in microseconds, hence 60000000. Zone +480 takes
      // 28800000000 off the local time, and a text without a zone is taken as UTC.
      put_dtz(c, v - zone * 60000000LL, zone);
      break;
    }
    // Intervals that end in years, months, days, hours or minutes are stored in 4 bytes, and those
    // that end in seconds in 8. The width written must match the type.
    case TYPE_INTERVAL_Y: var_set<int32_t>(&c->value, str2tly(text, n->typmod)); break;
    case TYPE_INTERVAL_Y2M: var_set<int32_t>(&c->value, str2tlym(text, n->typmod)); break;
    case TYPE_INTERVAL_MON: var_set<int32_t>(&c->value, str2tlmon(text, n->typmod)); break;
    case TYPE_INTERVAL_D: var_set<int32_t>(&c->value, str2tld(text, n->typmod)); break;
    case TYPE_INTERVAL_D2H: var_set<int32_t>(&c->value, str2tldh(text, n->typmod)); break;
    case TYPE_INTERVAL_H: var_set<int32_t>(&c->value, str2tlh(text, n->typmod)); break;
    case TYPE_INTERVAL_D2M: var_set<int32_t>(&c->value, str2tldm(text, n->typmod)); break;
    case TYPE_INTERVAL_H2M: var_set<int32_t>(&c->value, str2tlhm(text, n->typmod)); break;
    case TYPE_INTERVAL_MI: var_set<int32_t>(&c->value, str2tlmi(text, n->typmod)); break;
    case TYPE_INTERVAL_D2S: var_set<int64_t>(&c->value, str2tlds(text, n->typmod)); break;
    case TYPE_INTERVAL_H2S: var_set<int64_t>(&c->value, str2tlhs(text, n->typmod)); break;
    case TYPE_INTERVAL_M2S: var_set<int64_t>(&c->value, str2tlms(text, n->typmod)); break;
    case TYPE_INTERVAL_S: var_set<int64_t>(&c->value, str2tls(text, n->typmod)); break;
    case TYPE_CHAR: text_value(c, text); break;
    default: break;  // the type without a value
  }
}

void typed_hex(ExprConst* c, const ConstNode* n) {
  TType* t = literal_type(n->type_name);
  const char* digits = n->val.str;
  size_t len = strlen(digits);
  switch (t->type_id) {
    case TYPE_DOUBLE:
    case TYPE_FLOAT: {
      size_t width = t->type_id == TYPE_DOUBLE ? 8 : 4;
      // The digits must fill the type exactly: 16 for DOUBLE, 8 for FLOAT. This also keeps the
      // loop within b.
      if (len != 2 * width) qv_raise(ERR_ERROR, err::CONST_ERR);
      uint8_t b[8];
      for (size_t i = 0; i < width; ++i)
        b[i] = static_cast<uint8_t>(hex_digit(digits[2 * i]) << 4 | hex_digit(digits[2 * i + 1]));
      // The bytes go in as written, first pair at the lowest address, and no number is parsed. On
      // a little-endian machine FLOAT 1.0 is therefore written 0000803F.
      c->type = t;
      var_set_fixed(&c->value, b, static_cast<uint32_t>(width));
      break;
    }
    case TYPE_CHAR:
      c->type = SysTypeChar;
      hex_bytes(digits, &c->value);
      break;
    default: qv_raise(ERR_ERROR, err::CONST_ERR);
  }
}

Expr* parse_ident_expr(Query* q, Ident* id) {
  Thd* thd = curr_thd();
  // Cleared so that the tests below see only what this lookup leaves behind.
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
  Expr* e = parse_ident(q, id);
  if (!e) {
    // An error left by the lookup is raised as it stands; the general "no such name" error is for
    // a lookup that failed without one.
    if (thd->err_level >= ERR_USEREX) qv_raise0();
    qv_raise(ERR_ERROR, err::FIELD_VAR_FUNC, ident2names(id));
  }
  // A name resolved by a later reading (a built-in function, an alias, an
  // outer column) leaves no "no such column" notice for the client.
  if (thd->err_level > ERR_NOTICE || (thd->err_level == ERR_NOTICE && thd->err_no == err::FIELD_NO_EXIST)) {
    // A notice with any other number is kept for the client.
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
  return e;
}

// Reads only the left operand. A constant operand is not folded, so the test is still a node in
// the tree.
Expr* null_test(Query* q, const OpNode* o) {
  auto* e = new_qnode<ExprUnary>(o->kind == OP_ISNULL ? T_ExprIsNull : T_ExprNotNull);
  e->arg = parse_expr(q, o->lexpr);
  e->type = SysTypeBool;
  return e;
}

}  // namespace

// Clears the level, numbers and text together, so that no part of the old error can be taken for a
// new one. Without a current thread there is nothing to clear.
void drop_deferred_error() {
  Thd* thd = curr_thd();
  if (!thd) return;
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
}

// Dispatches on the raw node's tag; most branches come back here for their operands. A null node
// gives null, which callers must expect for an absent operand.
Expr* parse_expr(Query* q, Node* n) {
  // The recursion is as deep as the statement's nesting, so the stack is checked on each entry.
  check_stack();
  if (!n) return nullptr;
  Thd* thd = curr_thd();
  int32_t saved[4];
  // The position is put back at the end, so an error raised after an operand is done points at the
  // outer expression again. When a branch throws, the restore is skipped and the position of the
  // failing node stays.
  memcpy(saved, thd->parse_pos, sizeof saved);
  // Only raw nodes start with a RawNode header; for other tags the cast would read unrelated
  // memory.
  if (is_raw_tag(n->tag)) take_parse_pos(reinterpret_cast<RawNode*>(n));
  Expr* e = nullptr;
  switch (n->tag) {
    case T_OpNode: {
      auto* o = reinterpret_cast<OpNode*>(n);
      if (o->kind == OP_ISNULL || o->kind == OP_NOTNULL) e = null_test(q, o);
      else if (o->kind == OP_OPER) e = parse_oper(q, n);
      else if (o->kind >= OP_AND && o->kind <= OP_NOT) e = parse_bool_expr(q, n);
      else qv_raise(ERR_ERROR, err::EXPR_KIND);
      break;
    }
    case T_PriorNode: {
      auto* p = new_qnode<ExprUnary>(T_ExprPrior);
      p->arg = parse_expr(q, reinterpret_cast<PriorNode*>(n)->expr);
      if (p->arg) {
        // PRIOR only changes which row is read, so the operand's type and modifier carry over.
        p->type = p->arg->type;
        p->typmod = p->arg->typmod;
      }
      e = p;
      break;
    }
    case T_ConstNode: e = parse_const(q, n); break;
    case T_BetweenNode: e = parse_expr_between(q, n); break;
    case T_InListNode: e = parse_expr_in(q, n); break;
    case T_RowInNode: e = parse_expr_vin(q, n); break;
    case T_CaseNode: e = parse_case_when(q, n); break;
    case T_NvlNode: e = parse_nvl(q, n); break;
    case T_LeastNode: e = parse_least(q, n); break;
    case T_GreatestNode: e = parse_greatest(q, n); break;
    case T_SubLinkNode: e = parse_sublink(q, n); break;
    case T_WindowNode:
      // Expressions may be analysed without a block, but a window function needs one to belong to.
      if (!q) qv_raise(ERR_ERROR, err::EXPR_UNKNOWN);
      e = parse_window_func(q, n);
      break;
    case T_TypeCast: e = parse_typecast(q, n); break;
    case T_Ident: e = parse_ident_expr(q, reinterpret_cast<Ident*>(n)); break;
    case T_ParamNode: e = parse_qry_param(q, n); break;
    default: qv_raise(ERR_ERROR, err::EXPR_UNKNOWN);
  }
  memcpy(thd->parse_pos, saved, sizeof saved);
  return e;
}

// Fills all four slots that parse_expr saves and restores; a slot added here must be added to its
// saved array as well.
void take_parse_pos(const RawNode* n) {
  Thd* thd = curr_thd();
  thd->parse_pos[0] = n->loc.start_off;
  thd->parse_pos[1] = n->loc.end_off;
  thd->parse_pos[2] = n->loc.start_pos;
  thd->parse_pos[3] = n->loc.end_pos;
}

Expr* parse_const(Query*, Node* n) {
  QV_ASSERT(n && n->tag == T_ConstNode);
  auto* raw = reinterpret_cast<ConstNode*>(n);
  ExprConst* c = new_const(nullptr);
  switch (raw->val_kind) {
    case T_Boolean:
      c->type = SysTypeBool;
      // A negative bval is the UNKNOWN of three-valued logic, kept apart from both true and false.
      if (raw->val.bval < 0) var_set_unknown(&c->value);
      else var_set_bool(&c->value, raw->val.bval != 0);
      break;
    case T_Integer: {
      int32_t v = raw->val.ival;
      // An integer takes the smallest type that holds it: 100 is TINYINT, 200 is SMALLINT and
      // 40000 is INTEGER.
      if (v >= -128 && v <= 127) {
        c->type = SysTypeI1;
        var_set<int8_t>(&c->value, static_cast<int8_t>(v));
      } else if (v >= -32768 && v <= 32767) {
        c->type = SysTypeI2;
        var_set<int16_t>(&c->value, static_cast<int16_t>(v));
      } else {
        c->type = SysTypeI4;
        var_set<int32_t>(&c->value, v);
      }
      break;
    }
    case T_Numeric: numeric_literal(c, raw->val.str); break;
    case T_String:
      if (raw->type_name) typed_string(c, raw);
      else text_value(c, raw->val.str);
      break;
    case T_BitString:
      if (raw->type_name) {
        typed_hex(c, raw);
      } else {
        c->type = SysTypeBin;
        hex_bytes(raw->val.str, &c->value);
      }
      break;
    // The value stays unwritten, and the type is a placeholder that cast_expr later replaces in
    // place.
    case T_Null: c->type = SysTypeNull; break;
    default: qv_raise(ERR_ERROR, err::CONST_ERR);
  }
  // Done after the switch so that plain, typed and hexadecimal character literals all pass through
  // it: a 3-byte text gets typmod 5.
  if (c->type && c->type->type_id == TYPE_CHAR) c->typmod = static_cast<int32_t>(var_len(&c->value)) + 2;
  return c;
}

// Builds the negated constant directly. The integer result is not narrowed as in parse_const: 5
// becomes an INTEGER -5, not a TINYINT.
Expr* parse_neg_const(Query*, Node* n) {
  QV_ASSERT(n && n->tag == T_ConstNode);
  auto* raw = reinterpret_cast<ConstNode*>(n);
  ExprConst* c = new_const(nullptr);
  if (raw->val_kind == T_Integer) {
    c->type = SysTypeI4;
    // -(-2147483648) does not fit INTEGER.
    if (raw->val.ival == INT32_MIN) qv_raise(ERR_ERROR, err::DATA_LEN);
    var_set<int32_t>(&c->value, -raw->val.ival);
    return c;
  }
  // Only numeric literals can be negated here, so callers must not pass strings, booleans or NULL.
  if (raw->val_kind != T_Numeric) qv_raise(ERR_ERROR, err::CONST_ERR);
  const char* text = raw->val.str;
  uint8_t dec[DEC_MAX_LEN] = {};
  if (str2numeric(text, static_cast<int>(strlen(text)), dec, -1) == NUM_OK) {
    bool zero = true;
    // Byte 0 holds sign and scale, so only the bytes after it decide whether the value is zero.
    for (int i = 1; i < DEC_MAX_LEN; ++i) zero = zero && !dec[i];
    if (!zero) dec[0] ^= DEC_SIGN;  // zero has no sign
    put_decimal(c, dec);
    return c;
  }
  c->type = SysTypeR8;
  // A text NUMERIC cannot take is negated as a DOUBLE, the same fallback as in numeric_literal.
  var_set<double>(&c->value, -read_double(text));
  return c;
}

// Gives only true or false; an UNKNOWN constant comes from parse_const.
Expr* make_const_bool(bool b) {
  ExprConst* c = new_const(SysTypeBool);
  var_set_bool(&c->value, b);
  return c;
}
