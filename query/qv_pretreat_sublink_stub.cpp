// Stand-in for the pull-up of sublinks into semi-joins: the block is left as
// it is, its sublinks evaluated as expressions.
#include "query/qv_pretreat_pullup.h"

void pullup_sublinks(Query*) {}
