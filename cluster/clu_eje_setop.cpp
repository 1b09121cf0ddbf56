// SetOperEj: one instance of a parallel UNION, INTERSECT or EXCEPT (and
// their ALL forms): the plan's operator over the left rows (input 1) and
// the right rows (input 2), an arm that is a query block running here over
// its child's rows. Except for UNION ALL the producers route every
// row by the hash of its values, typed by the operator's columns, so that
// equal rows of both sides meet here and the operator's duplicate removal,
// counting and spilling are the serial ones. INTERSECT and EXCEPT over an
// empty left side leave the right side unread: its producers are stopped.
#include <optional>

#include "cluster/clu_eje_par.h"
#include "cluster/clu_eje_par_kinds.h"
#include "server/qv_assert.h"

namespace {

// One side of the operation: the planned arm read from an input, or a copy
// of the arm's query block (SubQry) over its child's rows on the input.
struct Arm {
  Arm(DataEj* e, const Scan* planned, bool hashed, int input) {
    if (planned->node_tag == ST_SUB_QRY) {
      const auto* sq = static_cast<const SubQry*>(planned);
      in.emplace(e, sq->child, hashed, input);
      block.emplace(*sq);
      block->child = &*in;
      scan = &*block;
    } else {
      in.emplace(e, planned, hashed, input);
      scan = &*in;
    }
  }
  std::optional<eje_par::InputScan> in;
  std::optional<SubQry> block;
  Scan* scan = nullptr;
};

}  // namespace

SetOperEj::SetOperEj(const EjeArgs& a, int so, bool al, int producers1, int producers2, bool h, const EjeLocal& l,
                     const SetOper* o)
    : DataEj(a, EJE_TAG_SET_OPER, 2, 0), set_op(so), all(al), hashed(h), local_plan(l), op(o) {
  inputs[0].producers_left = producers1;
  inputs[1].producers_left = producers2;
}

void SetOperEj::execute(char* ws) {
  QV_ASSERT(op && ws);
  Arm left(this, op->left, hashed, 1);
  Arm right(this, op->right, hashed, 2);
  SetOper run = *op;
  run.left = left.scan;
  run.right = right.scan;
  int64_t before = eje_num;
  eje_run_op(this, ws, run);
  eje_par::end_early_unless(this, left.in->ended(), right.in->ended());
  eje_par::trace_run(this, eje_num - before);
  end_eject();
}

void cre_set_oper_ej(char* ws, PE pe, const EjeArgs& a, int set_op, bool all, int producers1, int producers2,
                     bool hashed, const EjeLocal& l, Scan* op) {
  if (pe.node != my_node_id()) {
    EjeReq q = eje_par::req_of(EK_SETOPER, l, op);
    q.set_op = set_op;
    q.all = all ? 1 : 0;
    q.producers = producers1;
    q.producers2 = producers2;
    q.hashed = hashed ? 1 : 0;
    return rfc_cre_ej(ws, pe, a, q);
  }
  EjeArgs x = a;
  x.lpu = pe.lpu;
  eje_par::create_here(pe.node, l.wksp_size, [&] {
    return new SetOperEj(x, set_op, all, producers1, producers2, hashed, l, static_cast<const SetOper*>(op));
  });
}
