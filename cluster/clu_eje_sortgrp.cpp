// SortGrpEj: one instance of a parallel GROUP BY by sorting: the plan's
// SortGroup over the rows of input 1, which the producers route by the
// hash of the group keys, so that every group is whole here. Its DISTINCT
// aggregates, HAVING and the notice of skipped NULL values are the serial
// operator's.
#include <vector>

#include "catalog/cata_aggr.h"
#include "cluster/clu_eje_par.h"
#include "cluster/clu_eje_par_kinds.h"
#include "server/qv_assert.h"

SortGrpEj::SortGrpEj(const EjeArgs& a, int keys, int aggr_n, Aggre** ag, const bool* dist, int producers,
                     const EjeLocal& l, const SortGroup* o, CmpItem* ks)
    : DataEj(a, EJE_TAG_SORT_GRP, 1, producers),
      key_num(keys),
      aggr_num(aggr_n),
      aggrs(ag),
      keys(ks),
      local_plan(l),
      op(o) {
  MemCtx* m = curr_mem();
  distinct = static_cast<bool*>(mc_alloc0(m, static_cast<size_t>(aggr_n > 0 ? aggr_n : 1)));
  for (int k = 0; k < aggr_n && dist; k++) distinct[k] = dist[k];
}

void SortGrpEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  eje_par::InputScan in(this, local_plan.input, true, 1);
  SortGroup run = *op;
  run.child = &in;
  if (keys) run.keys = keys;
  int64_t before = eje_num;
  eje_run_op(this, ws, run);
  eje_par::trace_run(this, eje_num - before);
  end_eject();
}

void cre_sort_grp_ej(char* ws, PE pe, const EjeArgs& a, int key_num, int aggr_num, Aggre** aggrs,
                     const bool* distinct, int producers, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = eje_par::req_of(EK_SORTGRP, l, op);
    std::vector<int32_t> nos(static_cast<size_t>(aggr_num > 0 ? aggr_num : 0));
    std::vector<uint8_t> dist(nos.size());
    for (int i = 0; i < aggr_num; i++) {
      nos[static_cast<size_t>(i)] = aggrs && aggrs[i] ? aggrs[i]->number : 0;
      dist[static_cast<size_t>(i)] = distinct && distinct[i] ? 1 : 0;
    }
    q.key_num = key_num;
    q.aggr_num = aggr_num;
    q.sort_keys = static_cast<const SortGroup*>(op)->keys;
    q.aggr_nos = nos.data();
    q.distinct = dist.data();
    q.producers = producers;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_par::create_here(pe.node, l.wksp_size, [&] {
    return new SortGrpEj(x, key_num, aggr_num, aggrs, distinct, producers, l, static_cast<const SortGroup*>(op));
  });
}
