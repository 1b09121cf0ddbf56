// Session messages and session variables.
#include "types/sess_func.h"

#include <cstring>

#include "server/dbc.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/type_ids.h"

SessHooks g_sess_hooks{};

namespace {

// TRACE.LOG keeps this many bytes of a message; more is never converted.
constexpr int SESS_TRACE_CHARS = 255;

DBC* sess_conn() {
  Thd* t = curr_thd();
  return t ? t->dbc : nullptr;
}

int32_t sess_kind_type(char kind) {
  switch (kind) {
    case 'I': return TYPE_INTEGER;
    case 'F': return TYPE_FLOAT;
    case 'R': return TYPE_DOUBLE;
    case 'S': return TYPE_CHAR;
    default: return -1;
  }
}

// The variable named by args[0], or null (absent name, no connection, no
// store, no such variable).
QVVar* sess_find(QVVar* args, char* kind) {
  const QVVar* name = var_deref(&args[0]);
  DBC* c = sess_conn();
  if (!var_present(name) || !c || !g_sess_hooks.find_var) return nullptr;
  return g_sess_hooks.find_var(c, static_cast<const char*>(var_bytes(name)), static_cast<int>(var_len(name)),
                               kind);
}

QVVar* sess_make(QVVar* args, char kind, uint32_t value_bytes = 0) {
  const QVVar* name = var_deref(&args[0]);
  DBC* c = sess_conn();
  if (!var_present(name) || !c || !g_sess_hooks.make_var) return nullptr;
  return g_sess_hooks.make_var(c, static_cast<const char*>(var_bytes(name)), static_cast<int>(var_len(name)),
                               kind, value_bytes);
}

// A copy of the variable's value converted to type `to`; never a view of the
// variable's bytes.
void sess_convert(QVVar* var, char kind, QVVar* result, int32_t to) {
  QVVar tmp = *var;
  tmp.buf = nullptr;
  tmp.cap &= ~CAP_OWNED;
  if (!g_sess_hooks.convert || !g_sess_hooks.convert(&tmp, sess_kind_type(kind), result, to, -1))
    var_set_absent(result);
}

// SET_IVAR, SET_FVAR, SET_DVAR: the value arrives in the entry's inline type.
void set_inline_var(QVVar* args, QVVar* result, char kind) {
  QVVar* var = sess_make(args, kind);
  if (!var) return var_set_bool(result, false);
  const QVVar* v = var_deref(&args[1]);
  if (var_present(v))
    var_set_fixed(var, v->data.bytes, var_len(v));
  else
    var_set_absent(var);
  var_set_bool(result, true);
}

// GET_ of the numeric kinds: a copy of the value, converted to the entry's
// type when another kind of setter set it (71 when it does not convert).
void get_inline_var(QVVar* args, QVVar* result, char kind) {
  char found = 0;
  QVVar* var = sess_find(args, &found);
  if (!var || !var_present(var) || sess_kind_type(found) < 0) return var_set_absent(result);
  if (found == kind) return var_set_fixed(result, var->data.bytes, var_len(var));
  sess_convert(var, found, result, sess_kind_type(kind));
}

}  // namespace

void send_msg(QVVar* args, QVVar* result) {
  const QVVar* v = var_deref(&args[0]);
  DBC* c = sess_conn();
  if (c && g_sess_hooks.send_msg) {
    if (var_present(v))
      g_sess_hooks.send_msg(c, static_cast<const char*>(var_bytes(v)), static_cast<int>(var_len(v)),
                            charcoll::thd_cset());
    else
      g_sess_hooks.send_msg(c, nullptr, 0, nullptr);
  }
  var_set_bool(result, true);
}

// The text is the message, never a format; only the part TRACE.LOG keeps is
// converted to UTF-8.
void write_msg(QVVar* args, QVVar* result) {
  const QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) {
    reg_sys_trace("PROC_WRITE", "%s", "NULL");
    return var_set_bool(result, true);
  }
  init_charsets();
  const CharSet* from = charcoll::thd_cset();
  const char* text = static_cast<const char*>(var_bytes(v));
  int n = strnlen(from, text, static_cast<int>(var_len(v)), SESS_TRACE_CHARS);
  size_t area = strconv_checked_area(from, qv_charset_utf8_general_ci, static_cast<size_t>(n));
  char* out = static_cast<char*>(mc_alloc(curr_mem(), area));
  strconv_into(from, qv_charset_utf8_general_ci, text, static_cast<size_t>(n), out, area);
  reg_sys_trace("PROC_WRITE", "%s", out);
  mc_free(out);
  var_set_bool(result, true);
}

void clr_sess_vars(QVVar*, QVVar* result) {
  DBC* c = sess_conn();
  if (c && g_sess_hooks.clear_vars) g_sess_hooks.clear_vars(c);
  var_set_bool(result, true);
}

void set_ivar(QVVar* args, QVVar* result) { set_inline_var(args, result, 'I'); }
void set_fvar(QVVar* args, QVVar* result) { set_inline_var(args, result, 'F'); }
void set_dvar(QVVar* args, QVVar* result) { set_inline_var(args, result, 'R'); }

// The bytes are copied into the connection's context, so the variable
// outlives the statement.
void set_svar(QVVar* args, QVVar* result) {
  const QVVar* v = var_deref(&args[1]);
  // Objects (LOB handles, collections) are not text: nothing is kept.
  if (v->len & VAR_OBJECT) return var_set_bool(result, false);
  uint32_t n = var_present(v) ? var_len(v) : 0;
  QVVar* var = sess_make(args, 'S', n > VAR_INLINE_MAX ? n : 0);
  if (!var) return var_set_bool(result, false);
  if (!var_present(v)) {
    var_set_absent(var);
    return var_set_bool(result, true);
  }
  if (n <= VAR_INLINE_MAX) {
    var_set_fixed(var, var_bytes(v), n);
  } else {
    DBC* c = sess_conn();
    var->buf = static_cast<char*>(mc_alloc(g_sess_hooks.var_mem(c), n));
    var->cap = n;
    memcpy(var->buf, var_bytes(v), n);
    var->data.ptr = var->buf;
    var->len = VAR_PRESENT | VAR_OUTLINE | n;
  }
  var_set_bool(result, true);
}

void get_ivar(QVVar* args, QVVar* result) { get_inline_var(args, result, 'I'); }
void get_fvar(QVVar* args, QVVar* result) { get_inline_var(args, result, 'F'); }
void get_dvar(QVVar* args, QVVar* result) { get_inline_var(args, result, 'R'); }

// A copy of the text (numeric kinds converted to text); an empty text, not
// NULL, when there is no such variable. A variable holding NULL gives NULL.
void get_svar(QVVar* args, QVVar* result) {
  char found = 0;
  QVVar* var = sess_find(args, &found);
  if (!var || sess_kind_type(found) < 0) return var_write(result, "", 0);
  if (!var_present(var)) return var_set_absent(result);
  if (found == 'S') return var_write(result, var_bytes(var), var_len(var));
  sess_convert(var, found, result, TYPE_CHAR);
}
