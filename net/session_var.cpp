// Session variables in a singly linked list, newest first.
#include "net/session_var.h"

#include <cctype>
#include <cstring>

#include "net/session.h"
#include "server/mem.h"

namespace {

size_t key_len(const char* name, int length) {
  size_t n = 0;
  while (n < static_cast<size_t>(length) && name[n]) ++n;
  return n;
}

bool matches(const SessionVar* v, const char* key, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(v->name[i]), b = static_cast<unsigned char>(key[i]);
    if (!a || toupper(a) != toupper(b)) return false;
  }
  return v->name[n] == '\0';
}

}  // namespace

SessionVar* get_session_var(Session* c, const char* name, int length, char) {
  size_t n = key_len(name, length);
  for (auto* v = static_cast<SessionVar*>(c->session_vars); v; v = v->next)
    if (matches(v, name, n)) return v;
  return nullptr;
}

SessionVar* create_session_var(Session* c, const char* name, int length) {
  if (SessionVar* v = get_session_var(c, name, length, 0)) {
    v->kind = 0;
    var_release(&v->value);
    return v;
  }
  size_t n = key_len(name, length);
  MemCtx* mem = &c->mem->head;
  auto* v = static_cast<SessionVar*>(mc_alloc0(mem, sizeof(SessionVar)));
  v->name = static_cast<char*>(mc_alloc0(mem, n + 2));
  memcpy(v->name, name, n);
  v->next = static_cast<SessionVar*>(c->session_vars);
  c->session_vars = v;
  return v;
}

void del_all_session_var(Session* c) {
  while (auto* v = static_cast<SessionVar*>(c->session_vars)) {
    c->session_vars = v->next;
    mc_free(v->name);
    v->name = nullptr;
    var_release(&v->value);
  }
}
