// EjCollector: the root of a parallel plan, which runs its child on the
// processing units and collects their rows. Parallel execution is not built
// yet: every operation raises 245.
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"

EjCollector::EjCollector(MemCtx*, int n, Eval** tg, Scan* c) : Scan(ST_EJ_COLLECTOR, tg, n, 88), child(c) {}

void EjCollector::init(char*) { qv_raise(ERR_ERROR, err::NO_SUPPORT); }
bool EjCollector::begin(char*) {
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return false;
}
