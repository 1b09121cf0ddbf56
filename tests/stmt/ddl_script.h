// Running a DDL statement text through its handler, as the dispatcher does,
// for tests over a node database with the system tables.
#pragma once

#include <string>

#include "parser/node.h"
#include "parser/parse.h"
#include "server/error.h"
#include "server/list.h"
#include "stmt/ddl.h"

namespace ddltest {

// 0 when the statement succeeded, else the raised error's number (-1 when
// it does not parse).
inline int run_ddl_text(const std::string& sql) {
  try {
    List* stmts = parse_str(sql.c_str(), false, DIALECT_PSQL);
    if (!stmts) return -1;
    auto* node = static_cast<Node*>(lfirst(stmts));
    switch (node->tag) {
      case T_CreateTabStmt: ddl_create_table(node); break;
      case T_TruncateStmt: ddl_truncate_table(node); break;
      case T_IndexStmt: ddl_cre_index(node); break;
      case T_AlterTableStmt: ddl_alter_table(node); break;
      case T_ReindexStmt: ddl_reindex(node); break;
      case T_AnalyzeStmt: ddl_analyze_table(node); break;
      case T_RenameStmt: ddl_rename(node); break;
      default: ddl_drop_obj(node); break;
    }
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

}  // namespace ddltest
