// RemoteScan (remote_scan.h). The workspace holds the open link session
// from begin until the rows end or stop; the received row is published in
// Thd::cur_rec only while the filter and the targets read it, and stays
// valid until the next row is asked for.
#include "exec/remote_scan.h"

#include <cstring>
#include <string>

#include "catalog/cata_remote.h"
#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/qvvar.h"

namespace {

struct RemoteWksp : ScanWksp {
  RemoteLink* link;  // open session, or null
};

RemoteWksp* remote_ws(const Scan* s, char* ws) { return static_cast<RemoteWksp*>(s->region(ws)); }

void release_row_cells(QVVar* cells, int n) {
  if (!cells) return;
  for (int i = 0; i < n; i++) var_release(&cells[i]);
}

// The output cells may refer to the received row: they go first.
void close_link(RemoteWksp* w, int col_num) {
  release_row_cells(w->out_row, col_num);
  RemoteLinkRef drop(w->link);
  w->link = nullptr;
}

}  // namespace

RemoteScan::RemoteScan(MemCtx* ctx, Table* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd)
    : TabScan(ST_REMOTE_SCAN, tg, n, sizeof(RemoteWksp)) {
  QV_ASSERT(t && t->tab_kind == TAB_KIND_REMOTE);
  auto* r = static_cast<RemoteTable*>(t);
  table = t;
  filter = f;
  db_id = t->db_id;
  step = st;
  side = sd;
  link = mc_strdup(ctx, r->link);
  remote_name = mc_strdup(ctx, r->remote_name);
  query = mc_strdup(ctx, (std::string("SELECT * FROM ") + r->remote_text).c_str());
}

void RemoteScan::init(char* ws) {
  RemoteWksp* w = remote_ws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(RemoteWksp));
  w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num + 1)));
}

bool RemoteScan::begin(char* ws) {
  RemoteWksp* w = remote_ws(this, ws);
  close_link(w, col_num);
  w->row_num = 0;
  w->end = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  w->link = connect_remote(db_id, link);
  if (!g_remote_link_hooks.run(w->link, query)) {
    // Described when the statement was analysed, refused now.
    close_link(w, col_num);
    w->end = 1;
    qv_raise(ERR_ERROR, err::DBLINK_LOGIN, link);
  }
  return true;
}

bool RemoteScan::next(char* ws) {
  RemoteWksp* w = remote_ws(this, ws);
  if (w->end || !w->link) return false;
  Thd* thd = curr_thd();
  for (;;) {
    if (thd->intr_code == store_scan::INTR_KILL) {
      stop(ws);
      qv_raise(ERR_ABORT, err::ABORT);
    }
    Record* rec = g_remote_link_hooks.next_row(w->link);
    if (!rec) break;
    RowSlotsGuard slots(thd);
    thd->cur_srow = nullptr;
    thd->cur_rec = rec;
    // A remote row has no position here: its pseudo columns read zero.
    thd->cur_rowpos = 0;
    thd->cur_rowid2 = 0;
    thd->cur_rowver = 0;
    if (filter && !check_filter(filter, ws)) continue;
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    w->row_num++;
    return true;
  }
  w->end = 1;
  close_link(w, col_num);
  return false;
}

void RemoteScan::stop(char* ws) { close_link(remote_ws(this, ws), col_num); }

void RemoteScan::clean(char* ws) {
  stop(ws);
  RemoteWksp* w = remote_ws(this, ws);
  if (w->out_row) {
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
}
