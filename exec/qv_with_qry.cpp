// WITH items: WithQry runs the item's tree once per execution and keeps its
// rows as row images in work memory (max_hash_mem), in arrival order; when
// work memory refuses a row, the rows held so far and every later one go to
// one spill file (u16 length, image; no header). WithRef reads them back,
// its filter and targets seeing the item's row as the thread's current row
// image. Cancellation: intr_code 101, read per row while the item is filled,
// stops it with 1 at level 4 (the rows released, the code left set).
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/store_scan.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "storage/vfile.h"

namespace {

struct WithQryWksp {
  SGACtl sga;
  SRow** rows;  // held in work memory, in arrival order
  int64_t cap;
  VFile* file;  // null until the rows move to disk
  int64_t row_count;
  uint8_t* row_buf;
  int32_t row_cap;
  uint8_t prepared;
  uint8_t spilled;
  uint8_t child_ready;  // the child was initialised
  uint8_t inited;       // the work memory handle is set up
};

WithQryWksp* qw(const WithQry* q, char* ws) { return reinterpret_cast<WithQryWksp*>(ws + q->wksp_off); }

struct WithRefWksp : ScanWksp {
  QVVar cell;  // a row read back from the spill file
  int64_t pos;
};

WithRefWksp* rw(const Scan* s, char* ws) { return static_cast<WithRefWksp*>(s->region(ws)); }

void free_rows(WithQryWksp* w) {
  if (w->rows) mc_free(w->rows);
  w->rows = nullptr;
  w->cap = 0;
}

void push_row(WithQryWksp* w, SRow* r) {
  if (w->row_count == w->cap) {
    int64_t cap = w->cap ? w->cap * 2 : 256;
    auto* rows = static_cast<SRow**>(mc_alloc(curr_mem(), sizeof(SRow*) * static_cast<uint64_t>(cap)));
    if (w->rows) memcpy(rows, w->rows, sizeof(SRow*) * static_cast<uint64_t>(w->row_count));
    if (w->rows) mc_free(w->rows);
    w->rows = rows;
    w->cap = cap;
  }
  w->rows[w->row_count++] = r;
}

// The rows held so far to a new spill file, work memory returned.
void move_to_file(WithQryWksp* w) {
  w->file = open_spill_file(false);
  w->spilled = 1;
  for (int64_t i = 0; i < w->row_count; i++) vf_write_srow1(w->file, w->rows[i]);
  free_sga_mems(&w->sga);
  init_sga_ctl(&w->sga);
  free_rows(w);
}

// Rows, spill file and work memory returned; the child left as it is.
void release_rows(WithQryWksp* w) {
  if (w->inited) free_sga_mems(&w->sga);
  init_sga_ctl(&w->sga);
  w->inited = 1;
  if (w->file) delete_vfile(w->file);
  w->file = nullptr;
  free_rows(w);
  if (w->row_buf) mc_free(w->row_buf);
  w->row_buf = nullptr;
  w->row_cap = 0;
  w->prepared = 0;
  w->spilled = 0;
  w->row_count = 0;
}

}  // namespace

WithQry::WithQry(MemCtx*, int n, Eval** cols, Scan* c, uint16_t st)
    : step(st), wksp_off(0), col_num(n), child(c), columns(cols) {
  Thd* thd = curr_thd();
  wksp_off = thd->ws_counter;
  thd->ws_counter += static_cast<int32_t>((sizeof(WithQryWksp) + 7) & ~size_t{7});
}

int64_t WithQry::row_count(char* ws) const { return qw(this, ws)->row_count; }
bool WithQry::spilled(char* ws) const { return qw(this, ws)->spilled != 0; }

void WithQry::prepare(char* ws) {
  WithQryWksp* w = qw(this, ws);
  if (w->prepared) return;
  release_rows(w);
  if (!w->child_ready) child->init(ws);
  w->child_ready = 1;
  if (child->begin(ws)) {
    MemCtx* ctx = curr_mem();
    auto* cells = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(col_num > 0 ? col_num : 1)));
    try {
      Thd* thd = curr_thd();
      while (child->next(ws)) {
        if (thd->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
        for (int i = 0; i < col_num; i++) compute_expr(columns[i], &cells[i], ws);
        const SRow* r = build_row_image(&w->row_buf, &w->row_cap, cells, col_num);
        int len = srow_len(r);
        if (!w->spilled) {
          if (void* m = alloc_sga_mem(&w->sga, static_cast<uint64_t>(len))) {
            memcpy(m, r, static_cast<size_t>(len));
            push_row(w, static_cast<SRow*>(m));
            continue;
          }
          move_to_file(w);
        }
        vf_write_srow1(w->file, r);
        w->row_count++;
      }
    } catch (...) {
      release_cells(cells, col_num);
      mc_free(cells);
      child->stop(ws);
      release_rows(w);
      throw;
    }
    release_cells(cells, col_num);
    mc_free(cells);
  }
  child->stop(ws);
  if (w->file) vf_release_buff(w->file);
  if (w->row_buf) mc_free(w->row_buf);
  w->row_buf = nullptr;
  w->row_cap = 0;
  w->prepared = 1;
}

void WithQry::prepare(char* ws, uint64_t tid, int first, int count) {
  check_eje_ops();
  if (!g_eje_ops.cre_with_qry_ej || !g_eje_ops.prepare_with_qry_ej) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // The item's plan, dealing its rows to the elements in turn, has a fire
  // list of its own: what failed before the item is held is cancelled here.
  XVector<EjeNode> fired;
  try {
    int n = child->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, fired, nullptr, 1);
    g_eje_ops.cre_with_qry_ej(ws, first, count, tid, step, n, EjeLocal{eje_plan_wksp(), child}, this);
    g_eje_ops.fire(fired, tid);
    g_eje_ops.prepare_with_qry_ej(first, count, tid, step);
  } catch (...) {
    try {
      g_eje_ops.cancel(fired, first, count, tid);
    } catch (...) {
    }
    fired.clear();
    throw;
  }
  fired.clear();
}

SRow* WithQry::next_row(char* ws, QVVar& cell, int64_t& pos) {
  WithQryWksp* w = qw(this, ws);
  if (!w->spilled) {
    if (pos + 1 >= w->row_count) return nullptr;
    return w->rows[++pos];
  }
  if (pos < 0) pos = 0;
  vf_seek(w->file, pos, 0);
  if (vf_read_row1(w->file, &cell) != 1) {
    vf_release_buff(w->file);
    return nullptr;
  }
  pos += 2 + var_len(&cell);
  return static_cast<SRow*>(const_cast<void*>(var_bytes(&cell)));
}

void WithQry::clean(char* ws) {
  WithQryWksp* w = qw(this, ws);
  release_rows(w);
  if (w->child_ready) child->clean(ws);
  w->child_ready = 0;
}

void WithQry::clean(uint64_t tid, int first, int count) {
  check_eje_ops();
  if (!g_eje_ops.clean_with_qry_ej) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  g_eje_ops.clean_with_qry_ej(first, count, tid, step);
}

WithRef::WithRef(MemCtx*, int n, Eval** t, WithQry* q, Eval* f, uint16_t st, uint8_t sd)
    : Scan(ST_WITH_REF, t, n, sizeof(WithRefWksp)), filter(f), with(q) {
  step = st;
  side = sd;
}

void WithRef::init(char* ws) {
  // A copy shipped with another node's plan has no item and is never run.
  if (!with) qv_raise(ERR_ERROR, err::RFC_ARG);
  with->prepare(ws);
  WithRefWksp* w = rw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(WithRefWksp));
  w->out_row = alloc_out_row(col_num);
  w->pos = -1;
}

bool WithRef::begin(char* ws) {
  WithRefWksp* w = rw(this, ws);
  w->row_num = 0;
  w->pos = -1;
  return with->row_count(ws) > 0;
}

bool WithRef::next(char* ws) {
  WithRefWksp* w = rw(this, ws);
  w->row_num++;
  Thd* thd = curr_thd();
  for (;;) {
    SRow* r = with->next_row(ws, w->cell, w->pos);
    if (!r) return false;
    SRow* saved = thd->cur_srow;
    thd->cur_srow = r;
    try {
      if (!check_filter(filter, ws)) {
        thd->cur_srow = saved;
        continue;
      }
      for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    } catch (...) {
      thd->cur_srow = saved;
      throw;
    }
    thd->cur_srow = saved;
    return true;
  }
}

void WithRef::pause(char*) {}
void WithRef::stop(char*) {}

void WithRef::clean(char* ws) {
  WithRefWksp* w = rw(this, ws);
  var_release(&w->cell);
  free_out_row(w->out_row, col_num);
}

int WithRef::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                 Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  if (!g_eje_ops.cre_with_ref_ej) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  a.target_num = col_num;
  a.targets = targets;
  a.filter = filter;
  EjeLocal l{eje_plan_wksp(), nullptr};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_with_ref_ej(ws, pe, a, with->step, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}
