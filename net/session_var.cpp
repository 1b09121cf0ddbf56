// Session variables in a singly linked list, newest first.
#include "net/session_var.h"

#include <cctype>
#include <cstring>

#include "net/session.h"
#include "net/wire_msg.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "types/conv_table.h"
#include "types/sess_func.h"

namespace {

// The length test comes before the read of name[n], so a name without a zero byte is not read past
// length. A negative length converts to a huge size_t, leaving the zero byte as the end.
size_t key_len(const char* name, int length) {
  size_t n = 0;
  while (n < static_cast<size_t>(length) && name[n]) ++n;
  return n;
}

// The stored name must end exactly where the key does: key "ab" passes both letters of "ABC" but
// fails on the 'C' at index 2. A shorter stored name stops the loop at its zero byte.
bool matches(const SessionVar* v, const char* key, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(v->name[i]), b = static_cast<unsigned char>(key[i]);
    if (!a || toupper(a) != toupper(b)) return false;
  }
  return v->name[n] == '\0';
}

// Takes (or gives back, when negative) room of the session's budget; the
// budget is checked before anything changes.
void charge_vars(Session* c, int64_t bytes) {
  if (bytes > 0 && c->session_var_bytes + bytes > SESSION_VARS_BYTES_MAX)
    qv_raise(ERR_ERROR, err::MALLOC_ONCE, static_cast<int>(SESSION_VARS_BYTES_MAX >> 20));
  c->session_var_bytes += bytes;
}

}  // namespace

SessionVar* get_session_var(Session* c, const char* name, int length, char) {
  size_t n = key_len(name, length);
  for (auto* v = static_cast<SessionVar*>(c->session_vars); v; v = v->next)
    if (matches(v, name, n)) return v;
  return nullptr;
}

SessionVar* create_session_var(Session* c, const char* name, int length, uint32_t value_bytes) {
  if (SessionVar* v = get_session_var(c, name, length, 0)) {
    // Only the difference is charged: going from 100 to 40 bytes gives back 60. Charging first
    // keeps the old value intact if the budget refuses.
    charge_vars(c, static_cast<int64_t>(value_bytes) - v->value_bytes);
    v->value_bytes = value_bytes;
    v->kind = 0;
    var_release(&v->value);
    return v;
  }
  size_t n = key_len(name, length);
  charge_vars(c, static_cast<int64_t>(sizeof(SessionVar) + n + 2 + value_bytes));
  MemCtx* mem = &c->mem->head;
  auto* v = static_cast<SessionVar*>(mc_alloc0(mem, sizeof(SessionVar)));
  // The zeroed allocation supplies the terminator that matches relies on, since memcpy copies just
  // the n key bytes.
  v->name = static_cast<char*>(mc_alloc0(mem, n + 2));
  memcpy(v->name, name, n);
  v->value_bytes = value_bytes;
  // Linked last, so a failed allocation never leaves a half-built record in the list.
  v->next = static_cast<SessionVar*>(c->session_vars);
  c->session_vars = v;
  return v;
}

void del_all_session_var(Session* c) {
  while (auto* v = static_cast<SessionVar*>(c->session_vars)) {
    // The head moves on before the record is freed, as next lives inside it.
    c->session_vars = v->next;
    mc_free(v->name);
    var_release(&v->value);
    mc_free(v);
  }
  c->session_var_bytes = 0;
}

namespace {

QVVar* hook_find_var(DBC* conn, const char* name, int len, char* kind) {
  Session* s = as_session(conn);
  SessionVar* v = s ? get_session_var(s, name, len, 0) : nullptr;
  if (!v) return nullptr;
  *kind = v->kind;
  // Points into the record itself, so it stays valid until the list is emptied; setting the
  // variable again reuses the same address.
  return &v->value;
}

QVVar* hook_make_var(DBC* conn, const char* name, int len, char kind, uint32_t value_bytes) {
  Session* s = as_session(conn);
  if (!s) return nullptr;
  SessionVar* v = create_session_var(s, name, len, value_bytes);
  // Must follow create_session_var, which resets the kind of a reused variable to 0.
  v->kind = kind;
  return &v->value;
}

void hook_clear_vars(DBC* conn) {
  if (Session* s = as_session(conn)) del_all_session_var(s);
}

MemCtx* hook_var_mem(DBC* conn) { return &as_session(conn)->mem->head; }

}  // namespace

void install_session_var_hooks() {
  g_sess_hooks = SessHooks{.find_var = hook_find_var,
                           .make_var = hook_make_var,
                           .clear_vars = hook_clear_vars,
                           .var_mem = hook_var_mem,
                           .send_msg = send_line,
                           .convert = convert_data};
}
