// Fills the hooks through which lower folders reach the executor: the
// evaluators of storage's heap rebuild and function keys, the index builds' source scan, the
// catalog scan's evaluation nodes and internal scans, and the planner's
// operator constructors.
#include "exec/exec_layer.h"

#include "catalog/cata_scan_ops.h"
#include "exec/count_star.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "query/qv_path.h"
#include "exec/vt_scan.h"
#include "exec/file_scan.h"
#include "exec/func_t_scan.h"
#include "exec/remote_scan.h"
#include "exec/isrc_scan.h"
#include "storage/file_table.h"
#include "query/eval_node.h"
#include "query/plan_ops.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/heap_rebuild.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/table_source.h"

namespace {

// The null workspace means that the tree may read constants and the thread's row slots but no
// operator's output row, as there is no region to find one in. The caller owns the result cell,
// whose own buffer compute_expr reuses from one row to the next, and errors the tree raises pass
// through to the caller.
void rebuild_eval(Eval* e, QVVar* result) { compute_expr(e, result, nullptr); }

// A function key reads its columns from the row under test: a record
// through the NEW-row slot (as checks do), a stored row as the current one.
void func_key_eval(Eval* e, const Record* rec, const Row* row, QVVar* out) {
  Thd* thd = curr_thd();
  // Taken before the three slots are overwritten, because the thread may be in the middle of a
  // statement whose own current row sits in them.
  RowSlotsGuard keep(thd);
  // The record wins when both are given. With rec R and row S, this slot is null and new_rec is R;
  // with row S alone, this slot is S's stored row and new_rec is null; with neither, all three
  // slots are null. The test of row also keeps row_srow from being called on a null pointer. The
  // cast is needed because the slot is not const.
  thd->cur_srow = rec || !row ? nullptr : const_cast<SRow*>(row_srow(row));
  // Cleared so that a column of the key cannot be taken from a record the calling statement was
  // working on.
  thd->cur_rec = nullptr;
  // Written even when rec is null: a NEW row left by the caller would otherwise stay visible while
  // a stored row is evaluated.
  thd->new_rec = const_cast<Record*>(rec);
  // A value longer than 8 bytes may be referenced in place, so out has to be used or copied while
  // rec or row still exists.
  compute_expr(e, out, nullptr);
}

// The catalog hooks carry the workspace as uint8_t*, the operators take char*. The bytes are the
// same and nothing is copied.
char* ws_of(uint8_t* ws) { return reinterpret_cast<char*>(ws); }

// The planner's constructors. Each entry builds its operator in the memory context m and returns
// it, mostly as a plain Scan*, so the planner needs no operator's class. Designated initialisers
// must follow the order in which PlanOps declares its fields, so a new entry goes at its field's
// position. Many neighbouring parameters share a type (Eval*, int), so two swapped arguments still
// compile: check the order against the operator's constructor.
const PlanOps exec_plan_ops = {
    .seq_scan = [](MemCtx* m, Table* t, Eval** tg, int n, IKey* pl, IKey* ph, int pn, IKey* sl, IKey* sh, int sn,
                   Eval* f, Eval* post, bool lock, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<SeqScan>(m, t, tg, n, pl, ph, pn, sl, sh, sn, f, post, lock, st, sd);
    },
    .sync_scan = [](MemCtx* m, Table* t, const SyncCtl& c) -> Scan* { return new_sync_scan(m, t, c); },
    .sub_qry = [](MemCtx* m, int n, Eval** tg, Scan* c, Eval* f, Eval* stop, uint16_t st, uint8_t sd) -> Scan* {
      // f and stop are both Eval* but act differently: a row failing f is skipped, while a failed
      // stop condition ends the subquery early.
      return new_scan<SubQry>(m, n, tg, c, f, stop, st, sd);
    },
    .nest_join = [](MemCtx* m, int n, Eval** tg, Scan* o, Scan* i, Eval* jc, Eval* f, JType t, bool mat, uint16_t st,
       uint8_t sd) -> Scan* { return new_scan<NestJoin>(m, n, tg, o, i, jc, f, t, mat, st, sd); },
    .hash_join = [](MemCtx* m, int n, Eval** tg, Scan* p, Scan* b, int k, Eval** pk, Eval** bk, Eval* jc, Eval* f, JType t,
       uint16_t st, uint8_t sd) -> Scan* { return new_scan<HashJoin>(m, n, tg, p, b, k, pk, bk, jc, f, t, st, sd); },
    .merge_join = [](MemCtx* m, int n, Eval** tg, Scan* o, Scan* i, int k, Eval** ok, Eval** ik, CmpFn* c, Eval* jc,
       Eval* f, JType t, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<MergeJoin>(m, n, tg, o, i, k, ok, ik, c, jc, f, t, st, sd);
    },
    .order_by = [](MemCtx* m, Scan* c, int n, Eval** cols, CmpItem* k, int lim, bool dist, bool sib, bool opt, uint16_t st,
       uint8_t sd) -> Scan* { (void)sib;  // ORDER SIBLINGS BY comes with hierarchical queries
      return new_scan<OrderBy>(m, c, n, cols, k, lim, dist, opt, false, st, sd); },
    .distinct = [](MemCtx* m, Scan* c, Eval** ex, int n, uint32_t expect, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<Distinct>(m, c, ex, n, expect, st, sd);
    },
    .ej_collector = [](MemCtx* m, int n, Eval** tg, Scan* c) -> Scan* { return new_scan<EjCollector>(m, n, tg, c); },
    .vt_scan = [](MemCtx* m, Table* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<VTScan>(m, t, tg, n, f, st, sd);
    },
    .file_scan = [](MemCtx* m, Table* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd) -> Scan* {
      // The cast is unchecked, so t has to be a FileTable.
      auto* ft = static_cast<FileTable*>(t);
      // Only the heap layout gets HeapScan; every other layout value falls to TextScan.
      if (ft->file_layout == FILE_LAYOUT_HEAP) return new_scan<HeapScan>(m, ft, tg, n, f, st, sd);
      return new_scan<TextScan>(m, ft, tg, n, f, st, sd);
    },
    .level_tree = [](MemCtx* m, Scan* c, Eval** st, int sn, Eval** pk, Eval** ck, int kn, Eval* cb, Eval* sw, Eval* fu, Eval** tg,
       int cn, bool nc, uint16_t stp, uint8_t sd) -> Scan* {
      return new_scan<LevelTree>(m, c, st, sn, pk, ck, kn, cb, sw, fu, tg, cn, nc, stp, sd);
    },
    .window = [](MemCtx* m, Scan* c, int in, Eval** ex, int gn, WindGrp* g, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<Window>(m, c, in, ex, gn, g, st, sd);
    },
    .hash_link = [](MemCtx* m, int k, int o, Scan* out, Scan* sub, int ln, Eval** l, int32_t* map, TypeID* ty, CmpFn* c, int kn,
       Eval** keys, Eval* f, Eval* res, int attr, int mode, bool ni, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<HashLink>(m, k, o, out, sub, ln, l, map, ty, c, kn, keys, f, res, attr, mode, ni, st, sd);
    },
    .index_join = [](MemCtx* m, int n, Eval** tg, Scan* idx, Scan* drv, int kn, Eval** kx, int hn, Eval** ih, Eval** dh,
       Eval* jc, Eval* f, JType t, uint16_t st, uint8_t sd) -> Scan* {
      // The tag is tested before the cast below, which checks nothing itself. A null idx or
      // another kind of index scan, such as a BmpIdxScan, raises here before the join is built.
      if (!idx || idx->node_tag != ST_BTIDX_SCAN) qv_raise(ERR_ERROR, err::NO_SUPPORT);
      return new_scan<IndexJoin>(m, n, tg, static_cast<BtIdxScan*>(idx), drv, kn, kx, hn, ih, dh, jc, f, t, st,
                                 sd);
    },
    .index_link = [](MemCtx* m, int k, int o, Scan* out, Scan* sub, int kn, Eval** kx, int ln, Eval** l, int32_t* map,
       TypeID* ty, CmpFn* c, int hn, Eval** oh, Eval* res, int attr, int mode, int bside, uint16_t st,
       uint8_t sd) -> Scan* {
      return new_scan<IndexLink>(m, k, o, out, sub, kn, kx, ln, l, map, ty, c, hn, oh, res, attr, mode, bside, st,
                                 sd);
    },
    .bt_idx_scan = [](MemCtx* m, Index* x, Eval** tg, int n, IKey* lo, IKey* hi, int sets, Eval* ifilter, Eval* f,
       Eval* post, bool lock, uint16_t st, uint8_t sd) -> Scan* {
      // The closing false is read_current, which the catalog's entry for the same operator leaves
      // to its caller.
      auto* s = new_scan<BtIdxScan>(m, x, tg, n, lo, hi, sets, ifilter, f, post, lock, false);
      // This constructor takes no step or side, so both are set afterwards. The step has to be the
      // plan's: parallel runs use it to address the operator's ejectors and their input.
      s->step = st;
      s->side = sd;
      return s;
    },
    .bmp_idx_scan = [](MemCtx* m, Index* x, Eval** tg, int n, void* set, Eval* f, Eval* post, bool lock, uint16_t st,
       uint8_t sd) -> Scan* {
      auto* s = new_scan<BmpIdxScan>(m, x, tg, n, set, f, post, lock);
      s->step = st;
      s->side = sd;
      return s;
      },
    .ft_idx_scan = [](MemCtx* m, Index* x, Eval** tg, int n, Eval* pat, Eval* f, Eval* post, bool lock, uint16_t st,
       uint8_t sd) -> Scan* {
      auto* s = new_scan<FtIdxScan>(m, x, tg, n, pat, f, post, lock);
      s->step = st;
      s->side = sd;
      return s;
    },
    .rt_idx_scan = [](MemCtx* m, Index* x, Eval** tg, int n, RtSearch* k, Eval* f, Eval* post, bool lock,
                      uint16_t st, uint8_t sd) -> Scan* {
      auto* s = new_scan<RtIdxScan>(m, x, tg, n, k, f, post, lock);
      s->step = st;
      s->side = sd;
      return s;
    },
    .tid_scan = [](MemCtx* m, Table* t, Eval** tg, int n, const int64_t* pos, int count, Eval* f, Eval* post,
                   bool lock, uint16_t st, uint8_t sd) -> Scan* {
      // n is the length of tg and count that of pos.
      auto* s = new_scan<TidScan>(m, t, tg, n, pos, count, f, post, lock);
      s->step = st;
      s->side = sd;
      return s;
    },
    .func_t_scan = [](MemCtx* m, Table* t, Eval** tg, int n, Eval* f, Eval* call, bool rec, uint16_t st,
                      uint8_t sd) -> Scan* { return new_scan<FuncTScan>(m, t, tg, n, f, call, rec, st, sd); },
    .remote_scan = [](MemCtx* m, Table* t, Eval** tg, int n, Eval* f, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<RemoteScan>(m, t, tg, n, f, st, sd);
    },
    .iot_scan = [](MemCtx* m, Table* t, Eval** tg, int n, IKey* lo, IKey* hi, int sets, Eval* f, Eval* post,
                   bool lock, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<IotScan>(m, t, tg, n, lo, hi, sets, f, post, lock, st, sd);
    },
    .aggr = [](MemCtx* m, Scan* c, Eval** args, int n, Aggre** ag, bool* dist, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<Aggr>(m, c, args, n, ag, dist, st, sd);
    },
    .hash_group = [](MemCtx* m, Scan* c, int k, int a, Eval** ex, TypeID* ty, CmpFn* cmp, double groups, Aggre** ag, uint16_t st,
       uint8_t sd) -> Scan* { return new_scan<HashGroup>(m, c, k, a, ex, ty, cmp, groups, ag, st, sd); },
    .sort_group = [](MemCtx* m, Scan* c, int k, int a, Eval** cols, CmpItem* keys, Aggre** ag, bool* dist, double groups,
       uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<SortGroup>(m, c, k, a, cols, keys, ag, dist, groups, st, sd);
    },
    .hash_grping = [](MemCtx* m, Scan* c, int k, int a, Eval** ex, TypeID* ty, CmpFn* cmp, double groups, Aggre** ag, int cn,
       GroupingCore* ch, uint16_t st, uint8_t sd) -> Scan* {
      return new_scan<HashGrouping>(m, c, k, a, ex, ty, cmp, groups, ag, cn, ch, st, sd);
    },
    .set_oper = [](MemCtx* m, Scan* l, Scan* r, int op, bool all, const TypeID* ty, uint16_t st,
                   uint8_t sd) -> Scan* { return new_scan<SetOper>(m, l, r, static_cast<SetOpT>(op), all, ty, st, sd);
    },
    .with_qry = [](MemCtx* m, int n, Eval** cols, Scan* c, uint16_t st) -> WithQry* {
      // A WithQry is not returned as a Scan, so it is placed by hand in zeroed memory of m. It
      // lives as long as that memory and must not be passed to delete.
      return new (mc_alloc0(m, sizeof(WithQry))) WithQry(m, n, cols, c, st);
    },
    .with_ref = [](MemCtx* m, int n, Eval** tg, WithQry* w, Eval* f, uint16_t st, uint8_t sd) -> Scan* {
      // The item w is built first, since each reference takes a pointer to it.
      return new_scan<WithRef>(m, n, tg, w, f, st, sd);
    },
    .parallel_leaf = parallel_leaf_scan,
};

// The catalog's internal scans, driven through hooks that hide the operators' classes. All calls
// for one scan must pass the same workspace, because out_cell finds the output row in the scan's
// region there. Its index is not checked: with 3 evals, 0 to 2 are valid, and 2 gives the third
// cell.
const CataScanOps exec_cata_scan_ops = {
    .make_field_val = make_field_val,
    .make_const_node = make_const_node,
    .make_oper_node = make_oper_node,
    .make_bool_and = make_bool_and,
    .make_seq_scan = [](MemCtx* m, Table* t, Eval** evals, int n, Eval* filter, Eval* post, bool lock_rows,
                        bool read_current) -> Scan* {
      return new_scan<SeqScan>(m, t, evals, n, filter, post, lock_rows, read_current);
    },
    .make_btidx_scan = [](MemCtx* m, Index* x, Eval** evals, int n, IKey* low, IKey* high, int key_sets,
                          Eval* index_filter, Eval* filter, Eval* post, bool lock_rows, bool read_current) -> Scan* {
      return new_scan<BtIdxScan>(m, x, evals, n, low, high, key_sets, index_filter, filter, post, lock_rows,
                                 read_current);
    },
    .init = [](Scan* s, uint8_t* ws) { s->init(ws_of(ws)); },
    .begin = [](Scan* s, uint8_t* ws) { s->begin(ws_of(ws)); },
    .next = [](Scan* s, uint8_t* ws) { return s->next(ws_of(ws)); },
    .pause = [](Scan* s, uint8_t* ws) { s->pause(ws_of(ws)); },
    .stop = [](Scan* s, uint8_t* ws) { s->stop(ws_of(ws)); },
    .out_cell = [](Scan* s, uint8_t* ws, int i) { return s->region(ws_of(ws))->out_row + i; },
};

}  // namespace

// Has to run before a lower folder uses any of these hooks. The writes take no lock, so it belongs
// in start-up, before other threads evaluate or plan. The order of the assignments does not
// matter, and a second call stores the same values. The ejector entry points are not set here;
// register_eje fills those.
void register_exec_layer() {
  g_rebuild_eval = rebuild_eval;
  g_func_key_eval = func_key_eval;
  g_entry_filter_eval = check_entry_filter;
  // Sets this one member and leaves the rest of g_table_source as it was.
  g_table_source.scan_table = scan_table_source;
  // This and the next line copy a whole table, replacing every hook in it. Code that overrides a
  // single entry must therefore run after this function.
  g_cata_scan_ops = exec_cata_scan_ops;
  g_plan_ops = exec_plan_ops;
  g_count_star_exact = count_star_exact;
}
