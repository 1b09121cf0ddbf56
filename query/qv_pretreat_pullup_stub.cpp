// Stand-in for the subquery and sublink pull-up until it lands: blocks are
// planned as they were analysed.
#include "query/qv_pretreat_pullup.h"

void pullup_subqry(Query*, int) {}
void pullup_sublinks(Query*) {}
