// Window: computes the window functions of one block over its whole input,
// held in memory, and hands out one row per input row.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "exec/window.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"

namespace {

// Does its work in begin and leaves next only to assemble output. Each child row becomes one
// carried row in in_rows plus one key row per group, all tagged with the row's arrival ordinal.
// The groups are then sorted, and process_wind_grp walks each in turn to build result rows headed
// by the same ordinal. next uses that ordinal to join function values back to carried columns. All
// of it hangs off WindWksp::st, which begin builds and stop, clean or another begin drops.
struct WindState {
  WGrpWksp* gws;
  XVector<SRow*> in_rows;  // carried columns, by ordinal, in in_mem
  RowArena in_mem;
  int32_t row_count;
  int32_t cursor;  // row last handed out; -1 after begin
};

struct WindWksp : ScanWksp {
  WindState* st;
};
static_assert(sizeof(WindWksp) <= 64);

WindWksp* wk(const Window* w, char* ws) { return reinterpret_cast<WindWksp*>(ws + w->wksp_off); }

// Column 0 of both the group rows and the result rows holds the ordinal, so this reads either
// kind.
int32_t ordinal_of(const SRow* r) {
  int len;
  uint8_t* p = srow_col(const_cast<SRow*>(r), 0, len);
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The state comes from mc_alloc0 and goes through mc_free, so no destructor runs and the vectors
// must be cleared by hand. Nulling w->st makes a second call, such as clean after stop, do
// nothing.
void drop_state(const Window* op, WindWksp* w) {
  WindState* st = w->st;
  if (!st) return;
  st->in_rows.clear();
  free_row_arena(&st->in_mem);
  // Null when begin failed while allocating the group workspaces, since st is stored in the
  // workspace before that.
  if (st->gws) {
    for (int k = 0; k < op->grp_num; k++) {
      st->gws[k].rows.clear();
      st->gws[k].results.clear();
      free_row_arena(&st->gws[k].rows_mem);
      free_row_arena(&st->gws[k].results_mem);
    }
    mc_free(st->gws);
  }
  mc_free(st);
  w->st = nullptr;
}

// Computes every value of one group.
void process_wind_grp(Window* op, char* ws, WindState* st, int k) {
  WindGrp* g = &op->grps[k];
  WGrpWksp* gw = &st->gws[k];
  MemCtx* ctx = curr_mem();
  int n = g->fun_num + 1;
  auto* cells = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(n)));
  auto* fws = static_cast<WFunWksp*>(mc_alloc0(ctx, sizeof(WFunWksp) * static_cast<size_t>(g->fun_num > 0 ? g->fun_num : 1)));
  // Runs on the normal exit and when a kill or an evaluation error unwinds the loop.
  struct Release {
    WindGrp* g;
    WGrpWksp* gw;
    WFunWksp* fws;
    QVVar* cells;
    int n;
    ~Release() {
      clear_window_workspace(g, gw, fws);
      release_cells(cells, n);
      mc_free(cells);
      mc_free(fws);
    }
  } rel{g, gw, fws, cells, n};
  init_window_workspace(g, gw, fws);
  for (int32_t i = 0; i < st->row_count; i++) {
    if (curr_thd()->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
    // i indexes the sorted rows, where a partition is contiguous. With parti_last at 4, rows up to
    // 4 keep the running function state, and row 5 computes new bounds and resets it.
    if (gw->parti_last < 0 || i > gw->parti_last) {
      def_compute_parti_range(g, gw, i, st->row_count);
      reset_window_workspace(g, gw, fws);
    }
    int32_t ord = ordinal_of(gw->rows[i]);
    var_set(&cells[0], ord);
    for (int j = 0; j < g->fun_num; j++) {
      fws[j].changed = def_compute_wind_range(ws, g, gw, &g->funs[j], &fws[j], i) ? 1 : 0;
      def_compute_wind_value(ws, g, gw, &g->funs[j], &fws[j], i, &cells[j + 1]);
    }
    SRow* r = arena_row(&gw->results_mem, cells, n);
    // A single group keeps its sorted order; several groups sort differently, so each files its
    // result under the ordinal to line up. If the sorted ordinals are 1, 2, 0, a single group's
    // results[0] belongs to input row 1.
    if (op->grp_num == 1) gw->results.add(r);
    else gw->results[ord] = r;
  }
}

}  // namespace

Window::Window(MemCtx*, Scan* c, int in_n, Eval** in_ex, int grp_n, WindGrp* g, uint16_t st, uint8_t sd)
    : Scan(ST_WINDOW, nullptr, in_n, sizeof(WindWksp)), child(c), in_num(in_n), grp_num(grp_n), in_exprs(in_ex),
      grps(g) {
  // Output is the carried columns plus one per function: 3 carried with groups of 2 and 1
  // functions give 6.
  for (int k = 0; k < grp_n; k++) col_num += g[k].fun_num;
  step = st;
  side = sd;
}

void Window::init(char* ws) {
  WindWksp* w = wk(this, ws);
  // Must precede begin, whose drop_state reads w->st.
  memset(static_cast<void*>(w), 0, sizeof(WindWksp));
  w->out_row = alloc_out_row(col_num);
  if (child) child->init(ws);
}

bool Window::begin(char* ws) {
  WindWksp* w = wk(this, ws);
  // A begin again starts from a clean state.
  drop_state(this, w);
  MemCtx* ctx = curr_mem();
  w->st = static_cast<WindState*>(mc_alloc0(ctx, sizeof(WindState)));
  WindState* st = w->st;
  st->gws = static_cast<WGrpWksp*>(mc_alloc0(ctx, sizeof(WGrpWksp) * static_cast<size_t>(grp_num > 0 ? grp_num : 1)));
  w->row_num = 0;
  // When the child has nothing to begin, row_count stays 0, begin still returns true and the first
  // next returns false.
  if (child && child->begin(ws)) {
    int m = in_num;
    for (int k = 0; k < grp_num; k++)
      if (grps[k].expr_num > m) m = grps[k].expr_num;
    // One buffer serves both row kinds, the extra cell being for the ordinal: 2 carried columns
    // and a widest group of 4 expressions need 5 cells.
    m += 1;
    auto* cells = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(m)));
    try {
      int32_t ord = 0;
      while (child->next(ws)) {
        if (curr_thd()->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
        for (int i = 0; i < in_num; i++) compute_expr(in_exprs[i], &cells[i], ws);
        // Has to come before the group loop, which overwrites cells[0] with the ordinal.
        st->in_rows.add(arena_row(&st->in_mem, cells, in_num));
        for (int k = 0; k < grp_num; k++) {
          var_set(&cells[0], ord);
          for (int i = 0; i < grps[k].expr_num; i++) compute_expr(grps[k].exprs[i], &cells[i + 1], ws);
          st->gws[k].rows.add(arena_row(&st->gws[k].rows_mem, cells, grps[k].expr_num + 1));
        }
        ord++;
      }
      child->stop(ws);
    } catch (...) {
      release_cells(cells, m);
      mc_free(cells);
      child->stop(ws);
      throw;
    }
    release_cells(cells, m);
    mc_free(cells);
    st->row_count = st->in_rows.count;
    sort_window_groups(grps, st->gws, grp_num, st->row_count);
  }
  init_more_group_result_set(grps, st->gws, grp_num, st->row_count);
  for (int k = 0; k < grp_num; k++) process_wind_grp(this, ws, st, k);
  st->cursor = -1;
  return true;
}

bool Window::next(char* ws) {
  WindWksp* w = wk(this, ws);
  store_scan::poll_cancel(this, ws);
  WindState* st = w->st;
  // With 3 rows the cursor stops at 2, and with none -1 >= -1 ends at once; the cursor never moves
  // past the end, so further calls also return false.
  if (!st || st->cursor >= st->row_count - 1) {
    release_cells(w->out_row, col_num);
    return false;
  }
  st->cursor++;
  w->row_num++;
  int out = 0;
  int32_t ord = st->cursor;
  // One group hands out its rows in key order: the carried rows it reads
  // are scattered, so the one a few rows ahead is fetched early.
  constexpr int32_t kAhead = 8;
  if (grp_num == 1 && st->cursor + kAhead < st->row_count)
    __builtin_prefetch(st->in_rows[ordinal_of(st->gws[0].results[st->cursor + kAhead])]);
  for (int k = 0; k < grp_num; k++) {
    const SRow* r = st->gws[k].results[st->cursor];
    if (grp_num == 1) ord = ordinal_of(r);
    // Column j + 1 skips the ordinal; function values fill the output first, group by group, and
    // the carried columns follow.
    for (int j = 0; j < grps[k].fun_num; j++) cell_from_srow(&w->out_row[out++], r, j + 1);
  }
  const SRow* in = st->in_rows[ord];
  for (int i = 0; i < in_num; i++) cell_from_srow(&w->out_row[out++], in, i);
  return true;
}

void Window::pause(char*) {}

// Dropping the state makes a later next return false until begin runs again.
void Window::stop(char* ws) {
  WindWksp* w = wk(this, ws);
  if (w->out_row) release_cells(w->out_row, col_num);
  drop_state(this, w);
}

void Window::clean(char* ws) {
  WindWksp* w = wk(this, ws);
  if (child) child->clean(ws);
  drop_state(this, w);
  free_out_row(w->out_row, col_num);
}

int Window::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                 Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  return eje_run_single(this, child, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes, input_no,
                        g_eje_ops.cre_window_ej);
}
