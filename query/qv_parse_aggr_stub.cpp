// Stand-in until the aggregate analyser lands: aggregates are refused.
#include "query/qv_parse_aggr.h"

#include "server/err_no.h"
#include "server/error.h"

Expr* parse_aggr(Query*, Aggre*, Expr*, int8_t, int8_t) {
  qv_raise(ERR_ERROR, err::EXPR_UNKNOWN);
  return nullptr;
}
