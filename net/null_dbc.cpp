// The null connection: the session fields a statement reads, with
// operations that deliver nothing.
#include "net/null_dbc.h"

#include <cstdio>
#include <cstring>

#include "server/clock.h"
#include "server/config.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "text/charset.h"
#include "trans/trans_ctl.h"

// Builds and releases a session whose I/O callbacks are stubs; sending reports the full length as
// written, so callers see success. new_null_dbc and free_null_dbc bracket the use of a pooled
// transaction context and a private memory context.
int null_send(DBC*, const void*, int length) { return length; }
int null_test_in(DBC*) { return 0; }
int null_flush(DBC*) { return 0; }
void null_close(DBC*) {}

Session* new_null_dbc(MemCtx* ctx) {
  MemCtx* parent = ctx ? ctx : net_mem;
  QV_ASSERT(parent);
  auto* c = static_cast<Session*>(mc_alloc0(parent, sizeof(Session)));
  c->mem = create_bin_mem(parent, TCP_BUF_SIZE, false);
  c->send = null_send;
  c->test_in = null_test_in;
  c->flush = null_flush;
  c->close = null_close;
  c->logged_in = 1;
  c->kind = DBC_INTERNAL;
  c->cursor_quota = -1;
  try {
    c->trans = take_trans_ctl();
  } catch (...) {
    // The context is emptied before its own block is freed, and the record goes last because
    // c->mem is read through it.
    c->mem->head.clear(&c->mem->head);
    mc_free(c->mem);
    mc_free(c);
    throw;
  }
  // Set here and on the session, so both start at the same level.
  c->trans->iso_level = ISO_READ_COMMITTED;
  c->iso_level = ISO_READ_COMMITTED;
  set_alive(c, 1);
  c->auto_commit = g_def_auto_commit ? 1 : 0;
  c->strict_commit = g_strictly_commit ? 1 : 0;
  snprintf(c->charset_name, sizeof c->charset_name, "%s", g_def_charset);
  snprintf(c->timezone_name, sizeof c->timezone_name, "%s", g_def_timezone);
  // Looks up the name just copied into the session, so it must follow that copy.
  c->client_cset = load_charset(c->charset_name);
  set_active_time(c, sys_time.load(std::memory_order_relaxed));
  return c;
}

void free_null_dbc(Session* c) {
  // Each pointer is nulled after release, so a repeated call on the record skips both.
  if (c->trans) give_back_trans_ctl(c->trans);
  c->trans = nullptr;
  if (c->mem) {
    c->mem->head.clear(&c->mem->head);
    mc_free(c->mem);
    c->mem = nullptr;
  }
  set_alive(c, 0);
}
