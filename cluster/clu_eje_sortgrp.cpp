// SortGrpEj: one instance of a parallel GROUP BY by sorting: the plan's
// SortGroup over the rows of input 1, which the producers route by the
// hash of the group keys, so that every group is whole here. Its DISTINCT
// aggregates, HAVING and the notice of skipped NULL values are the serial
// operator's.
#include "cluster/clu_eje_par.h"
#include "cluster/clu_eje_par_kinds.h"
#include "server/qv_assert.h"

SortGrpEj::SortGrpEj(const EjeArgs& a, int keys, int aggr_n, Aggre** ag, const bool* dist, int producers,
                     const EjeLocal& l, const SortGroup* o)
    : DataEj(a, EJE_TAG_SORT_GRP, 1, producers), key_num(keys), aggr_num(aggr_n), aggrs(ag), local_plan(l), op(o) {
  MemCtx* m = curr_mem();
  distinct = static_cast<bool*>(mc_alloc0(m, static_cast<size_t>(aggr_n > 0 ? aggr_n : 1)));
  for (int k = 0; k < aggr_n && dist; k++) distinct[k] = dist[k];
}

void SortGrpEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  eje_par::InputScan in(this, local_plan.input, true, 1);
  SortGroup run = *op;
  run.child = &in;
  int64_t before = eje_num;
  eje_run_op(this, ws, run);
  eje_par::trace_run(this, eje_num - before);
  end_eject();
}

void cre_sort_grp_ej(char*, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs,
                     const bool* distinct, int producers, const EjeLocal& l, Scan* op) {
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_par::create_here(pe.node, l.wksp_size, [&] {
    return new SortGrpEj(x, key_num, aggr_num, aggrs, distinct, producers, l, static_cast<const SortGroup*>(op));
  });
}
