// NestJoinEj: one instance of a parallel nested-loop join. The inner rows
// (input 2) reach every instance and fill the join's cache and spill file
// before the first pair is tried; the outer rows (input 1) are dealt among
// the instances, so each pair is tried in exactly one. A full join runs on
// one instance: an inner row is unmatched only when no outer row at all
// met it.
#include "cluster/clu_eje_par.h"
#include "cluster/clu_eje_par_kinds.h"
#include "server/qv_assert.h"

NestJoinEj::NestJoinEj(const EjeArgs& a, Eval* cond, JType type, int producers2, int producers1, const EjeLocal& l,
                       const NestJoin* o)
    : DataEj(a, EJE_TAG_NEST_JOIN, 2, 0), join_type(type), local_plan(l), op(o) {
  if (type != JT_INNER && type != JT_LEFT && type != JT_FULL) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (!o || !o->materialised) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  join_cond = cond;
  inputs[0].producers_left = producers1;
  inputs[1].producers_left = producers2;
}

void NestJoinEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  eje_par::InputScan outer_in(this, op->outer, false, 1);
  eje_par::InputScan inner_in(this, op->inner, false, 2);
  NestJoin run = *op;
  run.outer = &outer_in;
  run.inner = &inner_in;
  int64_t before = eje_num;
  eje_run_op(this, ws, run);
  // An inner or left join without outer rows leaves the inner rows unread.
  eje_par::end_early_unless(this, outer_in.ended(), inner_in.ended());
  eje_par::trace_run(this, eje_num - before);
  end_eject();
}

void cre_nest_join_ej(char* ws, PE pe, const EjeArgs& a, Eval* join_cond, int join_type, int producers2,
                      int producers1, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = eje_par::req_of(EK_NESTJOIN, l, op);
    q.cond = join_cond;
    q.join_type = join_type;
    q.producers2 = producers2;
    q.producers = producers1;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_par::create_here(pe.node, l.wksp_size, [&] {
    return new NestJoinEj(x, join_cond, static_cast<JType>(join_type), producers2, producers1, l,
                          static_cast<const NestJoin*>(op));
  });
}
