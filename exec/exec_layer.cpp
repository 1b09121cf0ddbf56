// Fills the hooks through which lower folders reach the executor: the
// evaluator of storage's heap rebuild and the catalog scan's evaluation
// nodes and internal scans.
#include "exec/exec_layer.h"

#include "catalog/cata_scan_ops.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "storage/heap_rebuild.h"

namespace {

void rebuild_eval(Eval* e, QVVar* result) { compute_expr(e, result, nullptr); }

char* ws_of(uint8_t* ws) { return reinterpret_cast<char*>(ws); }

const CataScanOps exec_cata_scan_ops = {
    make_field_val,
    make_const_node,
    make_oper_node,
    make_bool_and,
    [](MemCtx* m, Table* t, Eval** evals, int n, Eval* filter, Eval* post, bool lock_rows, bool read_current) -> Scan* {
      return new_scan<SeqScan>(m, t, evals, n, filter, post, lock_rows, read_current);
    },
    [](MemCtx* m, Index* x, Eval** evals, int n, IKey* low, IKey* high, int key_sets, Eval* index_filter,
       Eval* filter, Eval* post, bool lock_rows, bool read_current) -> Scan* {
      return new_scan<BtIdxScan>(m, x, evals, n, low, high, key_sets, index_filter, filter, post, lock_rows,
                                 read_current);
    },
    [](Scan* s, uint8_t* ws) { s->init(ws_of(ws)); },
    [](Scan* s, uint8_t* ws) { s->begin(ws_of(ws)); },
    [](Scan* s, uint8_t* ws) { return s->next(ws_of(ws)); },
    [](Scan* s, uint8_t* ws) { s->pause(ws_of(ws)); },
    [](Scan* s, uint8_t* ws) { s->stop(ws_of(ws)); },
    [](Scan* s, uint8_t* ws, int i) { return s->region(ws_of(ws))->out_row + i; },
};

}  // namespace

void register_exec_layer() {
  g_rebuild_eval = rebuild_eval;
  g_cata_scan_ops = exec_cata_scan_ops;
}
