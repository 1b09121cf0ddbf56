/*
 * Looks up a sublink's operator tree, evaluation node first.
 */
#include "query/qv_sublink_plan.h"

#include "query/eval_node.h"
#include "query/qv_nodes.h"

Scan* sublink_plan(const ExprSubLink* s) {
  // The tag test makes the downcast valid.
  if (s->eval && s->eval->tag == EV_SUBLINK) return static_cast<const SubLk*>(s->eval)->subquery;
  return s->sub ? s->sub->plan_top : nullptr;
}
