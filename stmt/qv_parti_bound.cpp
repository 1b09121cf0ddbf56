// Stored partition bounds made values: a bound text is the target list of
// "SELECT <text> FROM DUAL", each target cast to its key column's type and
// computed once when the catalog loads a partitioned table or index. The
// values are copied into the index's own context, so they live as long as
// its descriptor.
#include "stmt/qv_parti_bound.h"

#include <cstdio>
#include <cstring>

#include "catalog/cata_security.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan_expr.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "types/ttype.h"

bool compute_parti_bound(Index* x, const int16_t* cols, int n, Key* key, const char* text) {
  const Table* t = x->table;
  size_t len = strlen(text) + 32;
  auto* sql = static_cast<char*>(mc_alloc0(curr_mem(), len));
  snprintf(sql, len, "SELECT %s FROM DUAL;", text);
  List* stmts = parse_str(sql, false, DIALECT_PSQL);
  mc_free(sql);
  auto* stmt = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (!stmt || stmt->tag != T_SelectStmt || lnext(stmts)) qv_raise(ERR_ERROR, err::PARSE);
  Query* q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(stmt), QMODE_DIRECT, nullptr);
  // A bound is computed whoever opens the table: it reads no table but DUAL.
  const auto* from = q->rels && !lnext(q->rels) ? static_cast<const Relation*>(lfirst(q->rels)) : nullptr;
  bool only_dual = from && from->tag == T_RTable && static_cast<const RTable*>(from)->table &&
                   static_cast<const RTable*>(from)->table->obj_id == DUAL_OBJ_ID;
  if (!only_dual || q->sublinks || q->semi_sublinks || q->withs) return false;
  if (length(q->targets) != n) return false;
  int i = 0;
  for (List* l = q->targets; l; l = lnext(l), i++) {
    int c = cols[i];
    if (!t || c < 0 || c >= t->field_num || !t->fields[c].type) return false;
    const Field& f = t->fields[c];
    Expr* e = cast_expr(static_cast<Expr*>(lfirst(l)), const_cast<TType*>(f.type), -1);
    QVVar cell{};
    try {
      compute_expr(plan_expr(curr_mem(), e), &cell, nullptr);
      KeyItem& it = key->items[i];
      it.type_id = f.type->type_id;
      it.bound = 0;
      // An object value would outlive nothing it points to: bounds are plain.
      if ((cell.cap & CAP_OWNED) && !cell.buf) qv_raise(ERR_ERROR, err::PARTI_TYPE_MISMATCH);
      CurrMemScope in_index(x->mem);
      if (var_present(&cell))
        var_write(&it.val, var_bytes(&cell), var_len(&cell));
      else
        var_set_absent(&it.val);
    } catch (const QVEx&) {
      var_release(&cell);
      throw;
    }
    var_release(&cell);
  }
  return true;
}
