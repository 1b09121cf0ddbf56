// VTScan: rows of a system virtual table built at begin by the table's rows
// maker, filtered and projected one by one at next. The rows live in the
// current memory context until stop; the maker runs once per execution
// however often begin is called before stop. A cluster-wide table reads
// every live node in id order: this node's rows in place, each other's over
// its row stream, opened when the previous node's rows are done.
#include "exec/vt_scan.h"

#include <cstring>

#include "catalog/cata_operator.h"
#include "catalog/cata_method.h"
#include "catalog/cata_sys_views.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "exec/uscan_link.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/err_defs_view.h"
#include "storage/heap_table.h"
#include "storage/ov_store.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/space_views.h"
#include "storage/store_views.h"
#include "trans/lock_views.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

struct VTWksp : ScanWksp {
  XVector<SRow*> rows;  // built once per execution, freed by stop
  int32_t cursor;       // the last row looked at; -1 after begin
  uint8_t built;
  // A cluster-wide table visits every live node in id order: this node's
  // rows are made here, another node's come over its row stream.
  uint8_t here;         // reading this node's rows
  uint16_t node;        // the node being read, 0 before the first
  void* pipe;
  UScanRows rrows;
};

VTWksp* vtw(const Scan* s, char* ws) { return static_cast<VTWksp*>(s->region(ws)); }

// Makers of the folders below the executor; the others register theirs.
VtabMaker g_makers[VTAB_LAST_ID - VTAB_FIRST_ID + 1] = {};

struct BuiltIn {
  int32_t id;
  VtabMaker maker;
};
constexpr BuiltIn kBuiltIn[] = {
    {VTAB_DUAL_ID, dual_rows_maker},
    {102, sys_views_rows_maker},
    {103, sys_errdefs_rows_maker},
    {104, systab_rows_maker},
    {107, sys_datatypes_rows_maker},
    {108, sys_operators_rows_maker},
    {109, sys_methods_rows_maker},
    {114, sys_gstores_rows_maker},
    {115, sys_lgstores_rows_maker},
    {116, sys_stores_rows_maker},
    {117, sys_free_stores_rows_maker},
    {118, sys_droped_stores_rows_maker},
    {119, sys_delay_stores_rows_maker},
    {120, sys_spaces_rows_maker},
    {121, sys_dfile_rows_maker},
    {122, sys_glocks_rows_maker},
    {123, sys_gowners_rows_maker},
    {124, sys_gwaiters_rows_maker},
    {125, sys_locks_rows_maker},
    {126, sys_lowners_rows_maker},
    {127, sys_lwaiters_rows_maker},
    {128, sys_trans_rows_maker},
    {134, sys_free_gstores_rows_maker},
    {136, sys_ov_stores_rows_maker},
};

// The node-local id of a table id, -1 for an id that is no virtual table.
// The cluster-wide twins: 150 sessions, 151 thread status, 152-157 stores
// and tablespaces, 158-163 locks to monitors, 167-171 the rest.
int32_t local_id(int32_t id) {
  if (id >= VTAB_FIRST_ID && id <= VTAB_LAST_ID) return id;
  if (id < VTAB_ALL_FIRST_ID || id > VTAB_ALL_LAST_ID) return -1;
  if (id <= 151) return id - 150 + 105;
  if (id <= 157) return id - 152 + 116;
  if (id <= 163) return id - 158 + 125;
  if (id <= 166) return id - 164 + 131;
  return id - 167 + 135;
}

void release_out(const Scan* s, VTWksp* w) {
  if (!w->out_row) return;
  for (int i = 0; i < s->col_num; i++) var_release(&w->out_row[i]);
}

void end_pipe(VTWksp* w) {
  if (w->pipe && g_uscan_ops.abort) g_uscan_ops.abort(w->pipe);
  w->pipe = nullptr;
}

void free_rows(VTWksp* w) {
  for (int i = 0; i < w->rows.count; i++) mc_free(w->rows[i]);
  w->rows.clear();
  w->built = 0;
}

// The thread's current table row while the filter and the targets read it.
struct CurRow {
  Thd* thd;
  SRow* saved;
  CurRow(Thd* t, SRow* row) : thd(t), saved(t->cur_srow) { t->cur_srow = row; }
  ~CurRow() { thd->cur_srow = saved; }
};

bool all_nodes(const VTScan* s) { return vt_reads_every_node(s); }

// The next of this node's rows that passes the filter, its targets computed.
bool next_here(VTScan* s, VTWksp* w, char* ws, Thd* thd) {
  for (;;) {
    if (++w->cursor >= w->rows.count) return false;
    CurRow cur(thd, w->rows[w->cursor]);
    if (s->filter && !check_filter(s->filter, ws)) continue;
    for (int i = 0; i < s->col_num; i++) compute_expr(s->targets[i], &w->out_row[i], ws);
    return true;
  }
}

// Moves to the next live node after w->node: this one is read in place,
// another through its stream. False after the last.
bool next_node(VTScan* s, VTWksp* w, char* ws) {
  uint16_t me = my_node_id();
  for (int n = w->node + 1; n <= MAX_NODE_ID; n++) {
    auto nid = static_cast<uint16_t>(n);
    if (nid != me && (clu_nodes[n].node_id == 0 || !node_alive(nid))) continue;
    w->node = nid;
    if (nid == me) {
      if (!w->built) {
        make_vtab_rows(curr_mem(), s->table_id, w->rows);
        w->built = 1;
      }
      w->cursor = -1;
      w->here = 1;
      return true;
    }
    if (!g_uscan_ops.vtab_uscan) uscan_unset();
    w->pipe = g_uscan_ops.vtab_uscan(ws, nid, s->table_id, 0, s->col_num, s->targets, s->filter);
    return true;
  }
  return false;
}

bool next_all_nodes(VTScan* s, VTWksp* w, char* ws, Thd* thd) {
  for (;;) {
    if (w->here) {
      if (next_here(s, w, ws, thd)) return true;
      w->here = 0;
    } else if (w->pipe) {
      if (!g_uscan_ops.read_row) uscan_unset();
      if (g_uscan_ops.read_row(&w->pipe, w->rrows)) {
        uscan_decode_row(w->rrows, w->out_row, s->col_num);
        return true;
      }
    } else if (!next_node(s, w, ws)) {
      return false;
    }
  }
}

}  // namespace

bool vt_reads_every_node(const VTScan* s) {
  return !s->here_only && s->table_id >= VTAB_ALL_FIRST_ID && s->table_id <= VTAB_ALL_LAST_ID;
}

bool vtab_id_known(int32_t id) {
  return (id >= VTAB_FIRST_ID && id <= VTAB_LAST_ID) || (id >= VTAB_ALL_FIRST_ID && id <= VTAB_ALL_LAST_ID);
}

void register_vtab_maker(int32_t table_id, VtabMaker maker) {
  QV_ASSERT(table_id >= VTAB_FIRST_ID && table_id <= VTAB_LAST_ID);
  g_makers[table_id - VTAB_FIRST_ID] = maker;
}

VtabMaker vtab_maker(int32_t table_id) {
  int32_t id = local_id(table_id);
  if (id < 0) return nullptr;
  for (const BuiltIn& b : kBuiltIn)
    if (b.id == id) return b.maker;
  return g_makers[id - VTAB_FIRST_ID];
}

void make_vtab_rows(MemCtx* ctx, int32_t table_id, XVector<SRow*>& rows) {
  VtabMaker m = vtab_maker(table_id);
  if (!m) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  m(ctx, rows);
}

void dual_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  alignas(Record) char buf[sizeof(Record) + sizeof(QVVar)] = {};
  auto* rec = reinterpret_cast<Record*>(buf);
  rec->kind = TYPE_RECORD;
  rec->count = 1;
  var_set<int32_t>(&rec->cells[0], 1);
  rows.add(make_srow(ctx, rec));
}

VTScan::VTScan(MemCtx*, Table* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd)
    : TabScan(ST_VT_SCAN, tg, n, sizeof(VTWksp)) {
  table = t;
  filter = f;
  if (t) {
    db_id = t->db_id;
    table_id = t->obj_id;
  }
  step = st;
  side = sd;
}

void VTScan::init(char* ws) {
  VTWksp* w = vtw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(VTWksp));
  w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num + 1)));
  w->cursor = -1;
}

bool VTScan::begin(char* ws) {
  VTWksp* w = vtw(this, ws);
  w->row_num = 0;
  w->end = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  if (all_nodes(this)) {
    end_pipe(w);
    w->node = 0;
    w->here = 0;
    w->cursor = -1;
    return true;
  }
  if (!w->built) {
    make_vtab_rows(curr_mem(), table_id, w->rows);
    w->built = 1;
  }
  w->cursor = -1;
  if (w->rows.count == 0) {
    w->end = 1;
    return false;
  }
  return true;
}

bool VTScan::next(char* ws) {
  VTWksp* w = vtw(this, ws);
  if (w->end) {
    release_out(this, w);
    return false;
  }
  Thd* thd = curr_thd();
  store_scan::poll_cancel(this, ws);
  if (all_nodes(this) ? next_all_nodes(this, w, ws, thd) : next_here(this, w, ws, thd)) {
    w->row_num++;
    return true;
  }
  w->end = 1;
  release_out(this, w);
  return false;
}

void VTScan::stop(char* ws) {
  VTWksp* w = vtw(this, ws);
  end_pipe(w);
  w->here = 0;
  free_rows(w);
  w->end = 1;
}

void VTScan::clean(char* ws) {
  VTWksp* w = vtw(this, ws);
  end_pipe(w);
  uscan_rows_free(w->rrows);
  free_rows(w);
  if (!w->out_row) return;
  release_out(this, w);
  mc_free(w->out_row);
  w->out_row = nullptr;
}
