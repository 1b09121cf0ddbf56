// The SELECT executor: runs a plan's operator tree over one workspace and
// sends its rows, flushing and checking for a cancel every ROWS_PER_CHECK.
#include "stmt/dml_select.h"

#include <vector>

#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/dml_into.h"
#include "stmt/dml_select_into.h"
#include "stmt/run_tree.h"
#include "types/qvvar.h"
#include "types/wire.h"

ResultWriters g_result_writers{};

namespace {

DBC* conn_of_thread() {
  Thd* thd = curr_thd();
  QV_ASSERT(thd && thd->dbc);
  return thd->dbc;
}

void row_tag(DBC* conn) {
  QV_ASSERT(g_result_writers.row_tag);
  g_result_writers.row_tag(conn);
}

// The values of one row: each through its output routine, else as length
// and bytes. When a column fails, it and every later column go out as an
// int32 0 so that the message stays whole; then the error goes on.
void send_values_of(DBC* conn, const Target* targets, int count, QVVar* cells) {
  for (int i = 0; i < count; ++i) {
    try {
      QVVar* c = &cells[i];
      if (targets[i].output) {
        targets[i].output(c, conn);
      } else {
        const QVVar* v = var_deref(c);
        if (var_present(v)) send_var_bytes(conn, var_bytes(v), var_len(v));
        else send_absent(conn);
      }
    } catch (...) {
      for (int j = i; j < count; ++j) send_absent(conn);
      throw;
    }
  }
}

// One "R" with the values of a row.
void send_row_of(DBC* conn, const Target* targets, int count, QVVar* cells) {
  row_tag(conn);
  send_values_of(conn, targets, count, cells);
}

void compute_row(const SelectNode* node, QVVar* cells, char* ws) {
  for (int i = 0; i < node->target_num; ++i) compute_expr(node->targets[i].eval, &cells[i], ws);
}

void set_result(DBC* conn, int32_t kept) {
  conn->row_count = kept;
  conn->row_found = kept > 0;
}

// The operator tree's rows after the offset, up to the limit.
int32_t run_tree(SelectNode* node, DBC* conn, bool send, QVVar* cells, char* ws) {
  // LIMIT 0 reads nothing.
  if (node->limit == 0) return 0;
  int32_t kept = 0;
  int64_t read = 0;
  try {
    run_tree_rows(node->top, ws, [&] {
      if (read < node->offset) {
        ++read;
        return true;
      }
      compute_row(node, cells, ws);
      if (send) {
        send_row_of(conn, node->targets, node->target_num, cells);
        ++kept;
        if (stream_cancelled(conn, kept)) return false;
      } else {
        if (node->into_ctl != 0) dml_into(node->target_num, node->targets, cells);
        ++kept;
      }
      return node->limit < 0 || kept < node->limit;
    });
  } catch (...) {
    set_result(conn, kept);
    throw;
  }
  return kept;
}

}  // namespace

void send_field_descri(Target* targets, int count) {
  QV_ASSERT(g_result_writers.field_descri);
  g_result_writers.field_descri(conn_of_thread(), targets, count);
}

void send_row(const Target* targets, int count, QVVar* cells) {
  send_row_of(conn_of_thread(), targets, count, cells);
}

void do_select(SelectNode* node, bool send_rows) {
  DBC* conn = conn_of_thread();
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  WithItemsScope withs(node->with_list, ws.data());
  if (node->into_table) {
    // The row count is 0 and the found flag stays as it was.
    conn->row_count = 0;
    select_into_table(node, ws.data());
    return;
  }
  if (node->for_snapshot) {
    if (!send_rows || node->into_ctl != 0) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    do_snapshot_scan(node);
    return;
  }
  set_result(conn, 0);
  bool send = send_rows && node->into_ctl == 0;
  std::vector<QVVar> cells(static_cast<size_t>(node->target_num > 0 ? node->target_num : 1));
  if (send) send_field_descri(node->targets, node->target_num);
  if (node->top) {
    set_result(conn, run_tree(node, conn, send, cells.data(), ws.data()));
    return;
  }
  // No source: one row, unless the limit or the offset leaves none.
  if (node->limit == 0 || node->offset > 0) return;
  compute_row(node, cells.data(), ws.data());
  if (send) send_row_of(conn, node->targets, node->target_num, cells.data());
  else if (node->into_ctl != 0) dml_into(node->target_num, node->targets, cells.data());
  set_result(conn, 1);
}

void do_snapshot_scan(SelectNode* node) {
  DBC* conn = conn_of_thread();
  QV_ASSERT(node->top && node->top->node_tag == ST_SYNC_SCAN);
  auto* scan = static_cast<SyncTabScan*>(node->top);
  int n = node->target_num;
  std::vector<ResultColumn> cols(static_cast<size_t>(n + 1));
  cols[0] = ResultColumn{"#F", TYPE_CHAR, 1, 0};
  for (int i = 0; i < n; ++i) {
    const Target& t = node->targets[i];
    cols[static_cast<size_t>(i + 1)] = ResultColumn{t.name, t.type_id, t.typmod, t.flags};
  }
  QV_ASSERT(g_result_writers.columns_descri && g_result_writers.sync_marks);
  g_result_writers.columns_descri(conn, cols.data(), n + 1, 0);
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  std::vector<QVVar> cells(static_cast<size_t>(n > 0 ? n : 1));
  int64_t read = 0;
  int32_t kept = 0;
  bool cut = false;
  uint64_t low = 0, high = 0;
  run_tree_rows(node->top, ws.data(), [&] {
    if (read < node->offset) {
      ++read;
      return true;
    }
    if (node->limit >= 0 && kept >= node->limit) {
      cut = true;
      return false;
    }
    compute_row(node, cells.data(), ws.data());
    row_tag(conn);
    // The marker goes out as a CHAR value of two bytes: the sign and a zero.
    send_var_bytes(conn, scan->isdel(ws.data()) ? "-" : "+", 2);
    send_values_of(conn, node->targets, n, cells.data());
    ++kept;
    return true;
  });
  low = scan->window_low(ws.data());
  high = scan->window_high(ws.data());
  // A cut result leaves changes unsent: the mark stays where it was.
  uint64_t mark = cut || high < low ? low : high;
  g_result_writers.sync_marks(conn, static_cast<int64_t>(mark), static_cast<int64_t>(scan->ctl.pos));
}

void exec_select(Node* node) {
  Query* q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(node), QMODE_DIRECT, nullptr);
  DMLNode* p = plan(curr_mem(), q);
  if (!p || p->tag != T_SelectNode) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  do_select(static_cast<SelectNode*>(p), true);
}
