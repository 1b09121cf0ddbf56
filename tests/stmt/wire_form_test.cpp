// Wire forms of evaluation trees and operator subtrees: plans made from SQL
// text are written into a call body and read back, and the rebuilt plan
// prints the same EXPLAIN VERBOSE text and writes the same bytes again;
// expression kinds give the same values after the trip in both forms; the
// sizes callers rely on; and the refusals (1138), after which nothing of the
// refused tree is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eval_wire.h"
#include "cluster/clu_plan_wire.h"
#include "exec/vt_scan.h"
#include "cluster/udp_transport.h"
#include "exec/eval_value.h"
#include "parser/adm_nodes.h"
#include "parser/parse.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/plan_ops.h"
#include "query/qv_plan_expr.h"
#include "query/scan.h"
#include "query/sublk_kind.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "types/str_func.h"
#include "stmt/dml_explain.h"
#include "stmt/qv_table.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "types/lob.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int32_t kT = 6401, kU = 6402;

// Buffers of a transport used only for them: 4,000 body bytes each.
struct Pool {
  CluNode nodes[2] = {};
  UdpTransport* t = nullptr;
  Pool() {
    nodes[1].node_id = 1;
    nodes[1].state = NODE_ALIVE;
    UdpConfig c;
    c.nodes = nodes;
    // The room for a body is the message size less the call head. It has to agree with the 4000
    // that body_of gives its BodyWriter, or the writer would fill buffers to a different limit
    // than they have.
    c.msg_size = CALL_HEAD_SIZE + 4000;
    c.prefill = false;
    t = new UdpTransport(c);
  }
  ~Pool() { delete t; }
};
// A global because alloc_large is handed to BodyWriter as a plain function and has no other way to
// reach the transport. SetUp makes a new pool for a test and TearDown deletes it.
Pool* pool;
// The size asked for is ignored: the buffers all have the one size set in Pool, and a longer body
// goes on in further fragments.
MsgBuff* alloc_large(uint32_t) { return pool->t->alloc_lbuff(); }

// The body bytes fn writes in the message form.
template <class F>
Bytes body_of(F fn) {
  // Runs fn on a writer and joins the body bytes of all fragments into one vector, so tests can
  // compare, cut and patch a body without regard to where its fragments end.
  BodyWriter w(pool->t->alloc_lbuff(), 4000, alloc_large);
  fn(w);
  MsgBuff* first = w.finish();
  Bytes out;
  // The message length counts the call head too, so the body of a fragment runs from
  // CALL_HEAD_SIZE up to that length. Leaving the heads out makes the result one unbroken body.
  for (MsgBuff* b = first; b; b = b->next_frag)
    out.insert(out.end(), b->bytes() + CALL_HEAD_SIZE, b->bytes() + b->msg()->length);
  for (MsgBuff* b = first; b;) {
    // The link is read before the buffer goes back to its owner, since the buffer may no longer be
    // touched after that.
    MsgBuff* n = b->next_frag;
    b->owner->free_buff(b);
    b = n;
  }
  return out;
}

// The pipe form over a byte buffer.
void to_bytes(void* to, const void* p, size_t n) {
  auto* b = static_cast<Bytes*>(to);
  b->insert(b->end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
}
struct Cursor {
  const Bytes* b;
  size_t pos;
};
void from_bytes(void* from, void* out, size_t n) {
  auto* c = static_cast<Cursor*>(from);
  // The request is compared with what is left, not with pos + n, which could wrap for a huge n. As
  // pos thus stays within the vector, the subtraction cannot wrap either. A short body raises the
  // same error as the message form.
  if (n > c->b->size() - c->pos) qv_raise(ERR_ERROR, err::RFC_ARG);
  memcpy(out, c->b->data() + c->pos, n);
  c->pos += n;
}
// Writes e in the pipe form. With as_values, columns of an operator's row are written as their
// present values, which are read through the workspace ws; the other callers leave both at their
// defaults.
Bytes pipe_bytes(Eval* e, bool as_values = false, char* ws = nullptr) {
  Bytes b;
  WireOut o{WIRE_PIPE, as_values, ws, nullptr, to_bytes, &b};
  wire_put_eval(o, e);
  return b;
}
// Reads one expression from the start of b. The count given back through used lets a caller check
// that the reader stopped exactly at the end, which a reader that ignores surplus bytes would not
// show.
Eval* pipe_read(const Bytes& b, size_t* used = nullptr) {
  Cursor c{&b, 0};
  WireIn in{WIRE_PIPE, nullptr, from_bytes, &c};
  Eval* e = wire_get_eval(in);
  if (used) *used = c.pos;
  return e;
}

Bytes msg_bytes(Eval* e) {
  return body_of([&](BodyWriter& w) { msg_put_eval(nullptr, w, e); });
}
Eval* msg_read(const Bytes& b, size_t* used = nullptr) {
  BodyReader r(b.data(), b.size());
  Eval* e = msg_get_eval(r);
  if (used) *used = r.pos();
  return e;
}

// Gives the error number f raised, or 0 if it raised nothing, so refusals can be compared as
// values. Exceptions other than QVEx pass through and fail the test.
int raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

// The operator lines of a plan's text; estimated figures do not travel.
std::string flat(const XString& x) {
  std::string s;
  for (int i = 0; i < x.length; ++i) s += x.at(i);
  // Figures are replaced, not removed: "cost=12,result_num=3" becomes "cost=#,result_num=#", so a
  // line that lost its figures altogether still differs. The pattern is static and so is compiled
  // once.
  static const std::regex figures("cost=[0-9]+,result_num=[0-9]+");
  return std::regex_replace(s, figures, "cost=#,result_num=#");
}

QVVar int_cell(int32_t v) {
  QVVar c{};
  // The length word holds the presence flag beside the 4 bytes of the value. A cell left all zero
  // lacks that flag and is NULL, which is how the tests write NULL as QVVar{}.
  c.len = VAR_PRESENT | 4;
  c.data.i4 = v;
  return c;
}
QVVar text_cell(const std::string& s) {
  QVVar c{};
  var_write(&c, s.data(), static_cast<uint32_t>(s.size()));
  return c;
}

// Computes e without a row and gives the raw bytes of its value, so an integer comes out as its
// four bytes and not as digits. That serves for comparing two results. The bytes are copied before
// the cell is released, as they may be the cell's own.
std::string value_text(Eval* e) {
  QVVar r{};
  compute_expr(e, &r, nullptr);
  std::string s = var_present(&r) ? std::string(static_cast<const char*>(var_bytes(&r)), var_len(&r)) : "<null>";
  var_release(&r);
  return s;
}

class WireFormTest : public tabrows::TableRowsTest {
 protected:
  WireFormTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // Stops when the base SetUp failed: a fatal assertion there does not end this function, and
    // the tables below need a working catalog.
    if (HasFatalFailure()) return;
    pool = new Pool;
    table(kT, "T", {{"A"}, {"B"}});
    // U's figures make its index on C worth reading.
    table(kU, "U", {{"A"}, {"C"}}, 100000);
    tabrows::IndexRow x;
    x.table = kU;
    x.id = kU * 10 + 1;
    x.name = "I_U_C";
    x.keys = "\"C\"";
    write_index(x);
    run_as_internal_user();
    // T: (i, NULL for odd i else i * 10), U: (i, 2 for even i else i), i = 1..6.
    Table* t = open_table(1, kT, LOCK_IX);
    Table* u = open_table(1, kU, LOCK_IX);
    ASSERT_TRUE(t && u);
    for (int i = 1; i <= 6; i++) {
      // With i = 1 to 6, T.B is NULL, 20, NULL, 40, NULL, 60 and U.C is 1, 2, 3, 2, 5, 2. Three
      // rows of U thus have C = 2, which the row counts of the index tests rely on.
      std::vector<QVVar> tc = {cells::int_cell(i), i % 2 ? QVVar{} : cells::int_cell(i * 10)};
      insert_table_row(t, cells::record_of(tc), 0);
      std::vector<QVVar> uc = {cells::int_cell(i), cells::int_cell(i % 2 ? i : 2)};
      insert_table_row(u, cells::record_of(uc), 0);
    }
    end_command();
    begin_command(false);
    saved_door_ = g_path_and_plan;
    // Puts a planner hook in place that passes false on, whatever flag its caller gives, so the
    // plans of these tests do not depend on that flag. TearDown restores the saved hook.
    g_path_and_plan = [](MemCtx* ctx, Query* q, bool) { return path_and_plan(ctx, q, false); };
  }
  void TearDown() override {
    g_path_and_plan = saved_door_;
    delete pool;
    pool = nullptr;
    TableRowsTest::TearDown();
  }
  // Writes a table definition with a stated row count. The count is a figure for the planner and
  // need not match the rows stored: U claims 100000 and gets six.
  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols, int64_t records = 10) {
    tabrows::TableRow d;
    d.id = id;
    d.record_num = records;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }
  // The rows a plan gives, each as its cells' bytes, in the order given.
  static std::vector<std::string> rows_of(Scan* top, int32_t ws_size) {
    // The operators keep their running state in this block, not in themselves, so a plan is run on
    // a zeroed workspace of the size its operators have claimed.
    std::vector<char> ws(static_cast<size_t>(ws_size) + 8, 0);
    std::vector<std::string> rows;
    top->init(ws.data());
    // When begin answers false there are no rows and next is not called, but stop and clean still
    // follow, so init and clean stay paired on both paths.
    if (top->begin(ws.data()))
      while (top->next(ws.data())) {
        std::string r;
        for (int i = 0; i < top->col_num; i++) {
          // An output cell may refer to another cell, so it is followed to the real one before its
          // bytes are copied. The copy is needed because the next row may overwrite them. The '|'
          // after a cell marks its end.
          const QVVar* c = var_deref(&top->region(ws.data())->out_row[i]);
          r += var_present(c) ? std::string(static_cast<const char*>(var_bytes(c)), var_len(c)) : "<null>";
          r += '|';
        }
        rows.push_back(r);
      }
    top->stop(ws.data());
    top->clean(ws.data());
    return rows;
  }
  // Takes the first statement of the text and treats it as a SELECT without checking, so the
  // callers must pass exactly that. The plan is made in the current memory context.
  static DMLNode* plan_of(const char* sql) {
    List* l = parse_fragment(sql, 0);
    Query* q = parse_select(nullptr, static_cast<SelectStmt*>(lfirst(l)), QMODE_DIRECT, nullptr);
    return plan(curr_mem(), q);
  }
  static std::string explain(DMLNode* node) {
    XString text;
    dml_explain_text(node, nullptr, false, text);
    return flat(text);
  }
  static Bytes plan_bytes(Scan* s) {
    // A scope of its own for the body, so operators are numbered afresh. Without that, writing the
    // same plan twice would give other indexes and the byte comparisons would fail.
    ShipScope ship;
    return body_of([&](BodyWriter& w) { msg_put_plan(nullptr, w, s); });
  }
  static Scan* plan_read(const Bytes& b) {
    ShipScope ship;
    // Rebuilt operators claim their workspace from this counter. Starting at 0 makes its value
    // after the call the size of the whole rebuilt plan, which callers hand to rows_of.
    curr_thd()->ws_counter = 0;
    BodyReader r(b.data(), b.size());
    Scan* s = msg_get_plan(r);
    // References to operators may be read before the operator itself, so they are settled at the
    // end. One that is still open then raises an error here, not when the plan runs.
    ship_finish_read();
    EXPECT_EQ(r.left(), 0u);
    return s;
  }

  PathAndPlanFn saved_door_ = nullptr;
};

// The operators of a plan, its own and those below it.
void kinds_of(Scan* s, std::set<int>& kinds) {
  if (!s) return;
  kinds.insert(plan_wire_tag(s));
  // This operator is recognised by its class, so the test has to come before the switch on
  // node_tag. The tag put in the set is the one used on the wire.
  if (auto* g = dynamic_cast<HashGrouping*>(s)) return kinds_of(g->child, kinds);
  // Operators without a case here are taken as leaves. A new operator with a child needs a case,
  // or the kinds below it would go uncounted and the check for missing kinds would report them.
  switch (s->node_tag) {
    case ST_NEST_JOIN: case ST_HASH_JOIN:
      // Both kinds of join are read through NestJoin, which relies on the hash join having its
      // outer and inner there too.
      kinds_of(static_cast<NestJoin*>(s)->outer, kinds);
      return kinds_of(static_cast<NestJoin*>(s)->inner, kinds);
    case ST_IDX_JOIN:
      kinds_of(static_cast<IndexJoin*>(s)->index_side, kinds);
      return kinds_of(static_cast<IndexJoin*>(s)->driving, kinds);
    case ST_HASH_LINK:
      kinds_of(static_cast<HashLink*>(s)->outer, kinds);
      return kinds_of(static_cast<HashLink*>(s)->inner, kinds);
    case ST_IDX_LINK:
      kinds_of(static_cast<IndexLink*>(s)->outer, kinds);
      return kinds_of(static_cast<IndexLink*>(s)->subquery, kinds);
    case ST_SET_OPER:
      kinds_of(static_cast<SetOper*>(s)->left, kinds);
      return kinds_of(static_cast<SetOper*>(s)->right, kinds);
    case ST_SUB_QRY: return kinds_of(static_cast<SubQry*>(s)->child, kinds);
    case ST_SORT_GROUP: return kinds_of(static_cast<SortGroup*>(s)->child, kinds);
    case ST_HASH_GROUP: return kinds_of(static_cast<HashGroup*>(s)->child, kinds);
    case ST_AGGR: return kinds_of(static_cast<Aggr*>(s)->child, kinds);
    case ST_ORDER_BY: return kinds_of(static_cast<OrderBy*>(s)->child, kinds);
    case ST_DISTINCT: return kinds_of(static_cast<Distinct*>(s)->child, kinds);
    case ST_LEVEL_TREE: return kinds_of(static_cast<LevelTree*>(s)->child, kinds);
    case ST_WINDOW: return kinds_of(static_cast<Window*>(s)->child, kinds);
    case ST_EJ_COLLECTOR: return kinds_of(static_cast<EjCollector*>(s)->child, kinds);
    default: return;
  }
}

TEST_F(WireFormTest, PlansFromSqlRebuildWithTheSameTextAndBytes) {
  const char* cases[] = {
      "SELECT * FROM T WHERE A > 1 AND B IS NOT NULL",
      "SELECT T.A, U.C FROM T, U WHERE T.A = U.A AND U.C = 2",
      "SELECT T.A FROM T, U WHERE T.A > U.A OR U.C IS NULL",
      "SELECT A, COUNT(*), SUM(B) FROM T GROUP BY A HAVING SUM(B) > 2",
      "SELECT DISTINCT A FROM T",
      "SELECT A, B FROM T ORDER BY B DESC, A",
      "SELECT MAX(A), MIN(B) FROM T",
      "SELECT A FROM T UNION SELECT A FROM U",
      "SELECT A FROM T EXCEPT SELECT C FROM U",
      "SELECT CASE WHEN A > 1 THEN B ELSE 0 END, NVL(B, 3), LEAST(A, B), GREATEST(A, 2) FROM T "
      "WHERE A IN (1, 2, 3) AND NOT (B = 4)",
      "SELECT * FROM (SELECT A + B AS S FROM T) X WHERE S > 2",
      "SELECT A FROM T WHERE B > (SELECT MAX(C) FROM U WHERE U.A = T.A) OR B IS NULL",
      "SELECT A FROM T WHERE A IN (SELECT C FROM U)",
      // The rest of a keyed sublink's condition reads the matched row by type.
      "SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = T.A AND (T.B, U.C) IN ((40, 2), (60, 3))) OR A = 1",
      "SELECT A, LEVEL FROM T START WITH A = 2 CONNECT BY PRIOR A = B",
      "SELECT A FROM U WHERE C = 2",
      "SELECT A FROM T WHERE A NOT IN (SELECT C FROM U WHERE C > 1)",
      "SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.C = T.A)",
      "SELECT A, B FROM T ORDER BY A LIMIT 2",
      "SELECT A, SUM(B) FROM T GROUP BY A ORDER BY A",
      "SELECT A, B, COUNT(*), SUM(B), GROUPING(A) FROM T GROUP BY ROLLUP (A, B) HAVING COUNT(*) > 0",
      "SELECT A, B, COUNT(DISTINCT B), MAX(A) FROM T GROUP BY CUBE (A, B)",
      "SELECT A, B, SUM(A) FROM T GROUP BY GROUPING SETS ((A), (B), ())",
      "SELECT T.A FROM T LEFT JOIN U ON T.A = U.C",
      "SELECT A, ROW_NUMBER() OVER (ORDER BY B), SUM(B) OVER (PARTITION BY A) FROM T",
  };
  std::set<int> shipped;
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    DMLNode* node = plan_of(sql);
    ASSERT_NE(node, nullptr);
    std::string before = explain(node);
    // The original plan is run before it is written, so its rows are the reference. The rebuilt
    // plan must give the same rows in the same order, which equal text and bytes alone would not
    // prove.
    std::vector<std::string> want = rows_of(node->top, node->workspace_size);
    Bytes first = plan_bytes(node->top);
    if (strstr(sql, "U.A = T.A")) {
      // The correlated sublink travels in its own form with its subquery.
      const unsigned char tag[] = {EV_SUBLINK & 0xFF, EV_SUBLINK >> 8};
      // Looks for the two tag bytes, low byte first, anywhere in the body. This catches a planner
      // that has turned the sublink into a join, in which case the round trip would pass without
      // testing the sublink's form.
      EXPECT_NE(std::search(first.begin(), first.end(), tag, tag + 2), first.end());
    }
    Scan* rebuilt = plan_read(first);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, node->top);
    // Taken straight after the read, while the counter still holds just what the rebuilt operators
    // claimed. The original's workspace_size need not fit the copy.
    int32_t ws_size = curr_thd()->ws_counter;
    EXPECT_EQ(plan_bytes(rebuilt), first);
    EXPECT_EQ(rows_of(rebuilt, ws_size), want);
    // The node keeps its paths and gets the rebuilt operators as its top, so the second text
    // differs from the first only if an operator line changed.
    node->top = rebuilt;
    // The filter lines of the verbose text come from the planner's paths,
    // which stay on the sending side: the operator lines are compared.
    EXPECT_EQ(explain(node), before);
    kinds_of(rebuilt, shipped);
  }

  // Operators this fixture's planner does not make (full-text and
  // index-organised tables, index joins and links, parallel collectors),
  // built as the planner would.
  MemCtx* m = curr_mem();
  DMLNode* node = plan_of("SELECT A, B FROM T");
  Scan* drive = node->top;
  // The operators built by hand below claim workspace too. Going on from the size of the planned
  // part keeps their places from overlapping with those of the scan they sit on.
  curr_thd()->ws_counter = node->workspace_size;
  Table* u = open_table(1, kU, LOCK_IS);
  ASSERT_TRUE(u && u->indexes);
  auto* x = static_cast<Index*>(lfirst(u->indexes));
  QVVar two = int_cell(2);
  Eval* bound[] = {make_const_node(m, &two, TYPE_INTEGER)};
  // Both bounds share the one key, the constant 2, so the range is the single value C = 2.
  IKey lo{1, bound}, hi{1, bound};
  auto** targets = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
  targets[0] = make_field_val(m, u, 0, 0, 0);
  targets[1] = make_field_val(m, u, 1, 0, 0);
  Eval* dk[] = {make_scan_data(m, drive, 0, TYPE_INTEGER)};
  // The same round trip as above for an operator built by hand, compared by text and bytes. The
  // rows are not read, so the arguments need to be well formed for writing and printing but not
  // for a run.
  auto check = [&](const char* name, Scan* s) {
    SCOPED_TRACE(name);
    node->top = s;
    std::string before = explain(node);
    Bytes first = plan_bytes(s);
    Scan* rebuilt = plan_read(first);
    EXPECT_EQ(plan_bytes(rebuilt), first);
    node->top = rebuilt;
    EXPECT_EQ(explain(node), before);
    kinds_of(rebuilt, shipped);
  };
  Scan* probe = g_plan_ops.bt_idx_scan(m, x, targets, 2, &lo, &hi, 1, nullptr, nullptr, nullptr, false, 2, 2);
  // Column 1 of the probe is U.C, the column the index is on. It is matched with dk, the first
  // column of the driving scan.
  Eval* ik[] = {make_scan_data(m, probe, 1, TYPE_INTEGER)};
  auto** jt = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
  jt[0] = make_scan_data(m, drive, 0, TYPE_INTEGER);
  jt[1] = make_scan_data(m, probe, 0, TYPE_INTEGER);
  check("index join", g_plan_ops.index_join(m, 2, jt, probe, drive, 1, dk, 1, ik, dk, nullptr, nullptr, JT_INNER, 3, 1));
  check("index link", g_plan_ops.index_link(m, SUBLK_EXISTS, ROP_NONE, drive, probe, 1, dk, 0, nullptr, nullptr,
                                            nullptr, nullptr, 1, dk, nullptr, 0, 0, 0, 3, 1));
  check("collector", g_plan_ops.ej_collector(m, 1, dk, drive));
  int64_t pos[] = {9, 3, 6};
  check("row positions", g_plan_ops.tid_scan(m, u, targets, 2, pos, 3, nullptr, nullptr, false, 1, 1));
  auto* key = static_cast<CmpItem*>(mc_alloc0(m, sizeof(CmpItem)));
  *key = CmpItem{nullptr, 0, -1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 1};
  Aggre* sum[] = {get_aggregate("SUM", sys_dtypes[TYPE_INTEGER])};
  Eval* cols[] = {dk[0], dk[0]};
  bool dist[] = {true};
  check("sort grouping", g_plan_ops.sort_group(m, drive, 1, 1, cols, key, sum, dist, 4.0, 3, 1));
  // The table is marked as index-organised just for these two checks. The mark goes on the opened
  // table itself, and is taken off again below so that later uses see an ordinary table.
  u->iot_index = x;
  check("index-organised table", g_plan_ops.iot_scan(m, u, targets, 2, nullptr, nullptr, 0, nullptr, nullptr, false, 1, 1));
  check("index-organised range", g_plan_ops.iot_scan(m, u, targets, 2, &lo, &hi, 1, nullptr, nullptr, false, 1, 1));
  u->iot_index = nullptr;
  // The ordinary index on C stands in as a full-text one while this check runs. The type is put
  // back to 0 afterwards, because the same index object is found again by whoever opens U.
  x->index_type = 2;
  QVVar word = text_cell("word");
  check("full-text", g_plan_ops.ft_idx_scan(m, x, targets, 2, make_const_node(m, &word, TYPE_CHAR), nullptr, nullptr,
                                            false, 1, 1));
  x->index_type = 0;
  auto* vt = static_cast<VTScan*>(g_plan_ops.vt_scan(m, nullptr, targets, 2, nullptr, 1, 1));
  // The constructor is not given these ids, so they have to be set before check writes the
  // operator.
  vt->db_id = 1;
  vt->table_id = VTAB_DUAL_ID;
  check("virtual table", vt);
  // A WITH reference travels without its item, which the receiving side
  // names by step: the copy refuses to run.
  WithQry* item = g_plan_ops.with_qry(m, 1, dk, drive, 5);
  Scan* ref = g_plan_ops.with_ref(m, 1, dk, item, nullptr, 6, 1);
  check("WITH reference", ref);
  {
    Scan* back = plan_read(plan_bytes(ref));
    std::vector<char> ws(static_cast<size_t>(curr_thd()->ws_counter + 64));
    // Reading succeeds and the refusal comes from init, so a WITH reference can be shipped and
    // printed, but has to be bound to its item before it can run.
    EXPECT_EQ(raised([&] { back->init(ws.data()); }), err::RFC_ARG);
  }
  // Every kind the plan form carries was shipped above: a kind added to
  // the list needs a case here.
  std::string missing;
// Expanded once for each entry of the list of plan kinds. The names of the absent ones are
// gathered in one string, so a failure reports all of them together.
#define QV_SHIPPED(tag, name) \
  if (!shipped.count(tag)) missing += std::string(name) + "; ";
  QV_PLAN_WIRE_KINDS(QV_SHIPPED)
#undef QV_SHIPPED
  EXPECT_EQ(missing, "");
}

// Bodies cut short or with a field no writer produces: each is refused with
// the body error, whatever field it hits.
TEST_F(WireFormTest, MalformedPlansAreRefusedWith1138) {
  MemCtx* m = curr_mem();
  Scan* t = plan_of("SELECT A, B FROM T")->top;
  ASSERT_EQ(t->node_tag, ST_SEQ_SCAN);
  Scan* u = plan_of("SELECT A FROM U")->top;
  Scan* set = plan_of("SELECT A FROM T UNION SELECT A FROM U")->top;
  ASSERT_EQ(set->node_tag, ST_SET_OPER);
  Eval* col[] = {make_scan_data(m, t, 0, TYPE_INTEGER)};
  // The join is built by hand so that its kind is certain to be in the body at the offset patched
  // below; a planner might choose another operator for the same query.
  Scan* join = g_plan_ops.nest_join(m, 1, col, t, u, nullptr, nullptr, JT_LEFT, false, 2, 1);
  const Bytes scan = plan_bytes(t), union_ = plan_bytes(set), nest = plan_bytes(join);
  // Offsets: the head is 11 bytes; a table scan's ids follow it, then its
  // target count; a join or set operation starts with its kind.
  struct Case {
    // The offset at and the width say which bytes of a copy of base are overwritten. With a width
    // of 2, the first two bytes of value are used, which are the low ones on a little-endian
    // machine.
    const char* what;
    const Bytes& base;
    size_t at;
    int width;
    int32_t value;
  } cases[] = {
      {"an operator that does not travel", scan, 0, 4, ST_WINDOW},
      {"tag 0", scan, 0, 4, 0},
      {"a ship-table index past the table", scan, 4, 2, SHIP_MAX},
      {"an unknown table", scan, 15, 4, 99999},
      {"a negative target count", scan, 19, 4, -1},
      {"a target count beyond the body", scan, 19, 4, 100000},
      {"a set operation of no kind", union_, 11, 4, 9},
      {"a join of no kind", nest, 11, 4, 7},
  };
  for (const Case& c : cases) {
    Bytes b = c.base;
    // The offsets follow from the layout: after the 11 bytes of head come two 4-byte ids at 11 and
    // 15, so the target count is at 19. A change to the head or the scan form moves them.
    memcpy(b.data() + c.at, &c.value, static_cast<size_t>(c.width));
    EXPECT_EQ(raised([&] { plan_read(b); }), err::RFC_ARG) << c.what;
  }
  for (const Bytes* whole : {&scan, &union_, &nest})
    for (size_t n = 0; n < whole->size(); n++) {
      Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(raised([&] { plan_read(cut); }), err::RFC_ARG) << "cut at " << n << " of " << whole->size();
    }
  // The originals read back (the cases above changed copies).
  EXPECT_EQ(plan_bytes(plan_read(nest)), nest);
  // A sublink join and a correlated sublink of no kind.
  DMLNode* in = plan_of("SELECT A FROM T WHERE A IN (SELECT C FROM U)");
  DMLNode* corr = plan_of("SELECT A FROM T WHERE B > (SELECT MAX(C) FROM U WHERE U.A = T.A) OR B IS NULL");
  std::vector<int32_t*> kinds;
  // Walks down through derived tables and the outer sides of the links, and collects pointers to
  // the kind fields so that the plan itself can be changed before it is written.
  std::function<void(Scan*)> find = [&](Scan* s) {
    if (s->node_tag == ST_HASH_LINK) kinds.push_back(&static_cast<HashLink*>(s)->kind);
    if (s->node_tag == ST_SUB_QRY) find(static_cast<SubQry*>(s)->child);
    if (s->node_tag == ST_HASH_LINK) find(static_cast<HashLink*>(s)->outer);
  };
  find(in->top);
  ASSERT_EQ(kinds.size(), 1u);
  *kinds[0] = 99;
  // Here the plan is changed, not its bytes. Both the writer and the reader are inside the call,
  // so a refusal by either of them satisfies the check.
  EXPECT_EQ(raised([&] { plan_read(plan_bytes(in->top)); }), err::RFC_ARG);
  Bytes sub = plan_bytes(corr->top);
  const unsigned char tag[] = {EV_SUBLINK & 0xFF, EV_SUBLINK >> 8};
  // The correlated sublink sits deep inside a filter, so its place is searched for and not
  // computed. Two bytes each for tag, type and ship index put the kind 6 bytes after the match.
  auto at = std::search(sub.begin(), sub.end(), tag, tag + 2);
  ASSERT_NE(at, sub.end());
  // tag, type, ship index, then the kind.
  int32_t bad = 99;
  memcpy(&*(at + 6), &bad, 4);
  EXPECT_EQ(raised([&] { plan_read(sub); }), err::RFC_ARG);
}

TEST_F(WireFormTest, IndexScansAndIndexJoinsReadTheSameRowsAfterTheTrip) {
  MemCtx* m = curr_mem();
  Table* u = open_table(1, kU, LOCK_IS);
  ASSERT_TRUE(u && u->indexes);
  auto* x = static_cast<Index*>(lfirst(u->indexes));
  QVVar two = int_cell(2);
  auto** bound = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)));
  bound[0] = make_const_node(m, &two, TYPE_INTEGER);
  auto* lo = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
  auto* hi = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey)));
  *lo = IKey{1, bound};
  *hi = IKey{1, bound};
  auto** targets = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
  targets[0] = make_field_val(m, u, 0, 0, 0);
  targets[1] = make_field_val(m, u, 1, 0, 0);
  // The scan is built by hand and stands alone, so the counter starts at 0 and afterwards holds
  // exactly its workspace.
  curr_thd()->ws_counter = 0;
  Scan* scan = g_plan_ops.bt_idx_scan(m, x, targets, 2, lo, hi, 1, nullptr, nullptr, nullptr, false, 4, 1);
  std::vector<std::string> want = rows_of(scan, curr_thd()->ws_counter);
  // C = 2 holds for the rows with A = 2, 4 and 6. The fixed count guards against two empty results
  // passing as equal.
  EXPECT_EQ(want.size(), 3u);
  Bytes first = plan_bytes(scan);
  auto* back = static_cast<BtIdxScan*>(plan_read(first));
  // The very same index object: the body names the index and the reader finds it again among the
  // open tables, so no second description of it is made.
  EXPECT_EQ(back->index, x);
  EXPECT_EQ(back->key_sets, 1);
  EXPECT_EQ(back->step, 4);
  EXPECT_EQ(rows_of(back, curr_thd()->ws_counter), want);
  EXPECT_EQ(plan_bytes(back), first);

  // The same index probed by an index join driven by T's rows (T.A = U.C).
  DMLNode* driving = plan_of("SELECT A, B FROM T");
  Scan* drive = driving->top;
  curr_thd()->ws_counter = driving->workspace_size;
  auto** open = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
  // These two are marker values in the place of a pointer and must not be followed. They leave the
  // range open at both ends, and the reader has to give them back as markers too.
  open[0] = reinterpret_cast<Eval*>(kNoLowBound);
  open[1] = reinterpret_cast<Eval*>(kNoHighBound);
  *lo = IKey{1, &open[0]};
  *hi = IKey{1, &open[1]};
  Scan* probe = g_plan_ops.bt_idx_scan(m, x, targets, 2, lo, hi, 1, nullptr, nullptr, nullptr, false, 2, 2);
  auto** jt = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 2));
  jt[0] = make_scan_data(m, drive, 0, TYPE_INTEGER);
  jt[1] = make_scan_data(m, probe, 0, TYPE_INTEGER);
  // The join compares T.A with column 1 of the probe, which is U.C. The probe's own range is open,
  // so it is this key that selects the rows.
  Eval* dk[] = {make_scan_data(m, drive, 0, TYPE_INTEGER)};
  Eval* ik[] = {make_scan_data(m, probe, 1, TYPE_INTEGER)};
  auto* join = new_scan<IndexJoin>(m, 2, jt, static_cast<BtIdxScan*>(probe), drive, 1, dk, 1, ik, dk,
                                   static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), JT_INNER,
                                   uint16_t{3}, uint8_t{1});
  want = rows_of(join, curr_thd()->ws_counter);
  // T.A = 1, 3 and 5 meet one row of U each and T.A = 2 meets three, while 4 and 6 meet none: 1 +
  // 3 + 1 + 1 = 6.
  EXPECT_EQ(want.size(), 6u);
  first = plan_bytes(join);
  Scan* jb = plan_read(first);
  EXPECT_EQ(rows_of(jb, curr_thd()->ws_counter), want);
  EXPECT_EQ(plan_bytes(jb), first);
}

TEST_F(WireFormTest, AFilterOnItsOwnOperatorsRowResolvesWhenTheOperatorIsRegistered) {
  DMLNode* node = plan_of("SELECT A FROM T");
  auto* scan = static_cast<SeqScan*>(node->top);
  ASSERT_EQ(scan->node_tag, ST_SEQ_SCAN);
  // The filter reads the output of the scan it hangs on. When the reader meets that reference the
  // scan is not yet complete and registered, so the reference has to wait.
  scan->post_filter = make_notnul(curr_mem(), make_scan_data(curr_mem(), scan, 0, TYPE_INTEGER));
  auto* back = static_cast<SeqScan*>(plan_read(plan_bytes(scan)));
  auto* ref = static_cast<ScanData*>(static_cast<BoolNode*>(back->post_filter)->a);
  ASSERT_EQ(ref->tag, EV_SCAN_DATA);
  // The reference must lead to the copy. Pointing at the original would still work in this
  // process, and so would hide the error until the plan went to another node.
  EXPECT_EQ(ref->scan, back);
  // Alone, without its operator, the reference has nothing to wait for.
  {
    ShipScope ship;
    Bytes b = body_of([&](BodyWriter& w) {
      // Gives the scan a number without writing it, so the filter is sent as a reference to an
      // operator that the body does not hold.
      ship_take(scan);
      msg_put_eval(nullptr, w, scan->post_filter);
    });
    // Forgets that number before the read. Otherwise the reader would find the sender's scan in
    // the table, since both sides run in one thread here.
    ship_reset();
    BodyReader r(b.data(), b.size());
    msg_get_eval(r);
    EXPECT_EQ(raised([] { ship_finish_read(); }), err::RFC_ARG);
  }
}

TEST_F(WireFormTest, GroupingAndRowPositionOperatorsKeepTheirFields) {
  DMLNode* node = plan_of("SELECT A, SUM(B), COUNT(B) FROM T GROUP BY A");
  // A sort grouping over the planned input, with a filter and an estimate.
  Scan* input = node->top;
  // Goes down to the table scan through the operators the planner may have put above it. Any other
  // operator fails the test and leaves the loop, which would otherwise not end.
  while (input->node_tag != ST_SEQ_SCAN) {
    if (input->node_tag == ST_HASH_GROUP) input = static_cast<HashGroup*>(input)->child;
    else if (input->node_tag == ST_SORT_GROUP) input = static_cast<SortGroup*>(input)->child;
    else if (input->node_tag == ST_SUB_QRY) input = static_cast<SubQry*>(input)->child;
    else FAIL() << input->node_tag;
  }
  MemCtx* m = curr_mem();
  Eval** cols = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * 3));
  // The columns are A, B, A: first the group key, then one argument for each aggregate. That gives
  // SUM(B) and, with the second distinct flag set, COUNT(DISTINCT A).
  for (int i = 0; i < 3; i++) cols[i] = make_scan_data(m, input, i % 2, TYPE_INTEGER);
  auto* keys = static_cast<CmpItem*>(mc_alloc0(m, sizeof(CmpItem)));
  *keys = CmpItem{nullptr, 0, -1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 1};
  Aggre* aggrs[2] = {get_aggregate("SUM", sys_dtypes[TYPE_INTEGER]), get_aggregate("COUNT", sys_dtypes[TYPE_INTEGER])};
  bool dist[2] = {false, true};
  auto* sg = new_scan<SortGroup>(m, input, 1, 2, cols, keys, aggrs, dist, 42.0, static_cast<uint16_t>(7),
                                 static_cast<uint8_t>(1));
  QVVar two = int_cell(2);
  sg->having = make_notnul(m, make_const_node(m, &two, TYPE_INTEGER));
  auto* back = static_cast<SortGroup*>(plan_read(plan_bytes(sg)));
  EXPECT_EQ(back->key_num, 1);
  EXPECT_EQ(back->aggr_num, 2);
  EXPECT_EQ(back->keys->direction, -1);
  EXPECT_EQ(back->keys->nulls_first, 1);
  // The address of a compare routine means nothing on another node, so the reader looks the
  // routine up by the key's type. Sender and reader share a process here, so the pointers can be
  // compared.
  EXPECT_EQ(back->keys->compare, keys->compare);
  EXPECT_EQ(back->aggrs[0], aggrs[0]);
  EXPECT_EQ(back->aggrs[1], aggrs[1]);
  EXPECT_FALSE(back->distinct[0]);
  EXPECT_TRUE(back->distinct[1]);
  EXPECT_EQ(back->result_num, 42.0);
  EXPECT_EQ(back->step, 7);
  ASSERT_NE(back->having, nullptr);
  EXPECT_EQ(back->having->tag, EV_NOTNUL);
  // The grouping's columns read from its child, and after the trip that must be the rebuilt child
  // and not the original input.
  EXPECT_EQ(static_cast<ScanData*>(back->columns[1])->scan, back->child);

  // An aggregate without aggregates writes an empty block pair.
  auto* ag = new_scan<Aggr>(m, input, static_cast<Eval**>(nullptr), 0, static_cast<Aggre**>(nullptr),
                            static_cast<bool*>(nullptr), static_cast<uint16_t>(3), static_cast<uint8_t>(0));
  Bytes child = plan_bytes(input);
  Bytes whole = plan_bytes(ag);
  // The head, the child's own bytes and 8 more: that is all an operator without aggregates may
  // write. A list written in spite of its count of 0 would show in the size.
  EXPECT_EQ(whole.size(), 11 + child.size() + 4 + 2 + 2);
  auto* ab = static_cast<Aggr*>(plan_read(whole));
  EXPECT_EQ(ab->aggr_num, 0);
  EXPECT_EQ(ab->aggrs, nullptr);

  // Row positions: 2,500 of them arrive whole and sorted.
  std::vector<int64_t> pos;
  // The positions go in from 7500 down to 3 in steps of 3. At 8 bytes each they take 20,000 bytes,
  // so the list has to cross several buffers of 4,000.
  for (int i = 0; i < 2500; i++) pos.push_back((2500 - i) * 3);
  auto* tid = new_scan<TidScan>(m, static_cast<SeqScan*>(input)->table, static_cast<Eval**>(nullptr), 0, pos.data(),
                                2500, static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), false);
  auto* tb = static_cast<TidScan*>(plan_read(plan_bytes(tid)));
  ASSERT_EQ(tb->position_num, 2500);
  // The comparison is with the array the sending operator holds, not with the descending input, so
  // the reader must keep the sender's order.
  EXPECT_EQ(0, memcmp(tb->positions, tid->positions, 2500 * 8));
}

// One node of each kind that has a form of its own, and kinds that travel
// as constants, computed before and after the trip in both forms.
TEST_F(WireFormTest, ExpressionKindsGiveTheSameValuesAfterTheTrip) {
  MemCtx* m = curr_mem();
  QVVar one = int_cell(1), two = int_cell(2), three = int_cell(3), five = int_cell(5);
  QVVar abc = text_cell("abcdefghijkl");
  auto c = [&](QVVar* v, TypeID t = TYPE_INTEGER) { return make_const_node(m, v, t); };
  // Operators, methods and compare routines come from the catalog, not from hand-made structures,
  // because the reader has to find the same ones again.
  Operator* plus = get_operator("+", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]);
  Operator* gt = get_operator(">", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]);
  ASSERT_TRUE(plus && gt);
  CmpFn icmp = sys_dtypes[TYPE_INTEGER]->compare;
  Eval* sum = make_oper_node(m, plus, c(&one), c(&two), nullptr);
  // The sum is 3, so 3 > 2 holds and the CASE below takes its WHEN branch, giving 5. With the
  // condition false it would give NULL, as it has no ELSE.
  Eval* cond = make_oper_node(m, gt, sum, c(&two), nullptr);
  auto* when = static_cast<WhenNode*>(mc_alloc0(m, sizeof(WhenNode)));
  *when = WhenNode{nullptr, cond, c(&five)};
  Eval* args[] = {c(&three), sum, c(&five)};
  // The NULL in the list matters for NOT IN: 2 is not among 1, 3 and 5, yet by SQL's rules the
  // answer is NULL and not true. The trip must therefore keep the mark that a NULL was there.
  QVVar items[] = {one, three, QVVar{}, five};
  Eval* left[] = {sum};
  Eval* row1[] = {c(&two)};
  Eval* row2[] = {c(&three)};
  Eval** rows[] = {row1, row2};
  Method* upper = get_method("UPPER", lappend(nullptr, sys_dtypes[TYPE_CHAR]), false);
  ASSERT_NE(upper, nullptr);
  Eval* up_args[] = {c(&abc, TYPE_CHAR)};
  struct Case {
    const char* name;
    Eval* e;
  } cases[] = {
      {"operator", sum},
      {"and/or/not", make_bool_or(m, make_bool_and(m, cond, make_bool_not(m, cond)), make_isnul(m, c(&one)))},
      {"case", make_case_node(m, when, nullptr)},
      {"nvl", make_nvl_node(m, c(nullptr), c(&two), nullptr)},
      {"least", make_least(m, TYPE_INTEGER, icmp, args, 3)},
      {"greatest", make_greatest(m, TYPE_INTEGER, icmp, args, 3)},
      {"max", make_max(m, icmp, c(&one), sum)},
      {"in with null", make_in(m, sum, items, 4, false)},
      {"not in with null", make_in(m, c(&two), items, 4, true)},
      {"row in", make_vin(m, left, 1, rows, 2, false)},
      {"cast", make_cast_node(m, sum, TYPE_INTEGER, TYPE_CHAR, 0)},
      {"call", make_funcall_node(m, upper, up_args, 1, 0)},
      {"long constant", c(&abc, TYPE_CHAR)},
      {"NEW column without a NEW row", make_new_data(m, 0, TYPE_INTEGER, 0, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The value before the trip is the reference. The test shows that the trip changes nothing,
    // not that the value itself is right.
    std::string want = value_text(k.e);
    ShipScope ship;
    Bytes mb = msg_bytes(k.e);
    size_t used = 0;
    Eval* back = msg_read(mb, &used);
    // In a real body the next field starts where this one ends, so a reader that took a byte too
    // few or too many would spoil everything after it.
    EXPECT_EQ(used, mb.size());
    EXPECT_EQ(value_text(back), want);
    // Bucket order and a cell's buffer size may differ once rebuilt.
    EXPECT_EQ(msg_bytes(back).size(), mb.size());
    Bytes pb = pipe_bytes(k.e);
    Eval* pback = pipe_read(pb, &used);
    EXPECT_EQ(used, pb.size());
    EXPECT_EQ(value_text(pback), want);
    EXPECT_EQ(pipe_bytes(pback).size(), pb.size());
  }
}

// CONTAINS over a full-text indexed column carries the index's ids as a
// third operand and keeps the index's meaning on the reading node; a plain
// CONTAINS keeps the substring meaning.
TEST_F(WireFormTest, ContainsOfAFullTextIndexKeepsItsMeaningAfterTheTrip) {
  MemCtx* m = curr_mem();
  Operator* contains = get_operator("CONTAINS", sys_dtypes[TYPE_CHAR], sys_dtypes[TYPE_CHAR]);
  ASSERT_NE(contains, nullptr);
  // The catalog's operator has the substring meaning. The node of the indexed case is therefore
  // changed after it is made, and the reader cannot take its routine from the catalog alone.
  ASSERT_EQ(contains->fn, str_contains);
  QVVar text = text_cell("engine room"), pattern = text_cell("room | server");
  uint32_t ids[3] = {1, 7, 9};
  QVVar id_cell{};
  var_set_view(&id_cell, ids, sizeof ids);
  auto c = [&](QVVar* v) { return make_const_node(m, v, TYPE_CHAR); };
  struct Case {
    const char* name;
    bool of_index;
    OpFn want;
  } cases[] = {
      {"plain", false, str_contains},
      {"of an index", true, ft_contains_row},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Eval* ids_arg = k.of_index ? c(&id_cell) : nullptr;
    auto* n = static_cast<OperNode*>(make_oper_node(m, contains, c(&text), c(&pattern), ids_arg));
    // The two nodes have the same operator, text and pattern. They differ in the routine and in
    // the third operand, which is absent in the plain case.
    n->fn = k.of_index ? ft_contains_row : str_contains;
    ShipScope ship;
    auto* back = static_cast<OperNode*>(msg_read(msg_bytes(n)));
    ASSERT_EQ(back->tag, EV_OPER);
    EXPECT_EQ(back->fn, k.want);
    auto* pback = static_cast<OperNode*>(pipe_read(pipe_bytes(n)));
    ASSERT_EQ(pback->tag, EV_OPER);
    EXPECT_EQ(pback->fn, k.want);
  }
}

// One node of every kind with a form of its own, written, read and written
// again in the message form: the same bytes (the IN list's buckets may come
// back in another order: the same size). A kind added to the list needs a
// case here.
TEST_F(WireFormTest, EveryExpressionKindWritesTheSameBytesAfterTheTrip) {
  MemCtx* m = curr_mem();
  Table* u = open_table(1, kU, LOCK_IS);
  ASSERT_NE(u, nullptr);
  QVVar one = int_cell(1), two = int_cell(2), slash = text_cell("/");
  auto c = [&](QVVar* v) { return make_const_node(m, v, TYPE_INTEGER); };
  CmpFn icmp = sys_dtypes[TYPE_INTEGER]->compare;
  Operator* plus = get_operator("+", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]);
  Method* upper = get_method("UPPER", lappend(nullptr, sys_dtypes[TYPE_CHAR]), false);
  ASSERT_TRUE(plus && upper);
  auto* key = static_cast<IdxKeyData*>(mc_alloc0(m, sizeof(IdxKeyData)));
  *key = IdxKeyData{{EV_IDX_KEY, TYPE_INTEGER}, 2, 1, 77, 3, 4};
  auto* when = static_cast<WhenNode*>(mc_alloc0(m, sizeof(WhenNode)));
  *when = WhenNode{nullptr, make_isnul(m, c(&one)), c(&two)};
  Eval* args[] = {c(&one), c(&two)};
  Eval* up_args[] = {make_const_node(m, &slash, TYPE_CHAR)};
  QVVar items[] = {one, two, QVVar{}};
  Eval* left[] = {c(&one)};
  Eval* row[] = {c(&two)};
  Eval** rows[] = {row};
  // A correlated sublink and a column of its row; a column of an operator
  // of the same body.
  Scan* sub = plan_of("SELECT A FROM U")->top;
  SubLk* sl = make_sublink(m, SUBLK_EXISTS, ROP_NONE, nullptr, nullptr, nullptr, 0, 0, sub, true, 0, SLM_PLAIN);
  // The reference to the sublink is refused when its sublink is not in the same body, so the two
  // travel together under one AND. The tree serves for both kinds in the list below.
  Eval* with_ref = make_bool_and(m, sl, make_isnul(m, make_sublk_ref(m, sl, 0, TYPE_INTEGER)));
  Eval* scan_col = make_scan_data(m, sub, 0, TYPE_INTEGER);
  struct Case {
    int kind;
    Eval* e;
    // Set for the IN list, whose buckets may come back in another order, so that only the size of
    // its bytes can be compared.
    bool same_size_only = false;
  } cases[] = {
      {EV_FIELD, make_field_val(m, u, 1, 5, 6)},
      {EV_IDX_KEY, key},
      {EV_PRIOR_COL, make_prior_col(m, 1, TYPE_INTEGER)},
      {EV_LTREE_COL, make_ltree_col(m, 2, TYPE_INTEGER)},
      {EV_CB_ROOT, make_connect_by_root(m, 0, TYPE_INTEGER)},
      {EV_CB_PATH, make_connect_by_path(m, 1, &slash)},
      {EV_SCAN_DATA, scan_col},
      {EV_SIDE_DATA, make_scan_data(m, nullptr, 1, TYPE_INTEGER)},
      {EV_FUNCALL, make_funcall_node(m, upper, up_args, 1, 0)},
      {EV_CAST, make_cast_node(m, c(&one), TYPE_INTEGER, TYPE_CHAR, 0)},
      {EV_OPER, make_oper_node(m, plus, c(&one), c(&two), nullptr)},
      {EV_ISNUL, make_isnul(m, c(&one))},
      {EV_NOTNUL, make_notnul(m, c(&one))},
      {EV_AND, make_bool_and(m, c(&one), c(&two))},
      {EV_OR, make_bool_or(m, c(&one), c(&two))},
      {EV_NOT, make_bool_not(m, c(&one))},
      {EV_MAX, make_max(m, icmp, c(&one), c(&two))},
      {EV_MIN, make_min(m, icmp, c(&one), c(&two))},
      {EV_LEAST, make_least(m, TYPE_INTEGER, icmp, args, 2)},
      {EV_GREATEST, make_greatest(m, TYPE_INTEGER, icmp, args, 2)},
      {EV_ROWNUM, make_rownum_node(m, nullptr)},
      {EV_SUBLINK, with_ref},
      {EV_SUBLK_REF, with_ref},
      {EV_CASE, make_case_node(m, when, c(&one))},
      {EV_NVL, make_nvl_node(m, c(&one), c(&two), nullptr)},
      {EV_CONST, c(&two)},
      {EV_IN, make_in(m, c(&one), items, 3, true), true},
      {EV_VIN, make_vin(m, left, 1, rows, 1, false)},
      {EV_GROUPING, make_grouping(m, c(&one), 2, false)},
      {EV_GROUPING_ID, make_grouping(m, c(&one), 6, true)},
  };
  std::set<int> kinds;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    kinds.insert(k.kind);
    ShipScope ship;
    // The operator the column refers to is the body's first.
    auto in_body = [&](Bytes (*write)(Eval*), Eval* e) {
      // A lone column of an operator needs that operator to have a number. Taking it first gives
      // it index 0, as if it had been written earlier in the same body.
      if (k.e == scan_col) ship_take(sub);
      return write(e);
    };
    Bytes first = in_body([](Eval* e) { return msg_bytes(e); }, k.e);
    ship_reset();
    // Does for the reader what reading the operator would have done: index 0 now leads to sub. The
    // rebuilt column points at sub again, so the second write can take the same steps as the
    // first.
    if (k.e == scan_col) ship_register(0, sub);
    Eval* back = msg_read(first);
    ship_finish_read();
    // The kind changes on the way, so writing it again would give other bytes. The new tag is
    // checked in place of the comparison.
    if (k.kind == EV_ROWNUM) {
      // Counted by the ejector that reads it.
      EXPECT_EQ(back->tag, EV_EJ_ROWNUM);
      continue;
    }
    // The table still holds what the read registered. Without clearing it, the second write would
    // number its operators after those and its bytes would differ from the first.
    ship_reset();
    Bytes again = in_body([](Eval* e) { return msg_bytes(e); }, back);
    if (k.same_size_only) EXPECT_EQ(again.size(), first.size());
    else EXPECT_EQ(again, first);
  }
  std::string missing;
// The set holds the kinds named in the cases, not the tags met inside the trees, so a kind used
// merely as an operand does not count as covered.
#define QV_SHIPPED(tag, name) \
  if (!kinds.count(tag)) missing += std::string(name) + "; ";
  QV_EVAL_WIRE_KINDS(QV_SHIPPED)
#undef QV_SHIPPED
  EXPECT_EQ(missing, "");
}

// Copies for the ejectors of one request: two copies of each kind share
// no node (the first freed, the second still writes the first's bytes);
// a kind that cannot be copied raises instead of giving null.
TEST_F(WireFormTest, CopiesShareNoNodeAndAnUncopyableKindRaises) {
  MemCtx* m = curr_mem();
  Table* u = open_table(1, kU, LOCK_IS);
  ASSERT_NE(u, nullptr);
  QVVar one = int_cell(1), two = int_cell(2), slash = text_cell("/"), long_text = text_cell(std::string(300, 'q'));
  auto c = [&](QVVar* v) { return make_const_node(m, v, TYPE_INTEGER); };
  CmpFn icmp = sys_dtypes[TYPE_INTEGER]->compare;
  Operator* plus = get_operator("+", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]);
  Method* upper = get_method("UPPER", lappend(nullptr, sys_dtypes[TYPE_CHAR]), false);
  ASSERT_TRUE(plus && upper);
  auto* when = static_cast<WhenNode*>(mc_alloc0(m, sizeof(WhenNode)));
  *when = WhenNode{nullptr, make_isnul(m, c(&one)), make_oper_node(m, plus, c(&one), c(&two), nullptr)};
  Eval* args[] = {c(&one), c(&two)};
  Eval* up_args[] = {make_const_node(m, &long_text, TYPE_CHAR)};
  QVVar items[] = {one, two, QVVar{}};
  Eval* left[] = {c(&one)};
  Eval* row[] = {c(&two)};
  Eval** rows[] = {row};
  struct Case {
    const char* name;
    Eval* e;
  } cases[] = {
      {"column", make_oper_node(m, plus, make_field_val(m, u, 1, 5, 6), c(&two), nullptr)},
      {"function", make_funcall_node(m, upper, up_args, 1, 0)},
      {"cast", make_cast_node(m, c(&one), TYPE_INTEGER, TYPE_CHAR, 0)},
      {"not, and, or", make_bool_not(m, make_bool_or(m, make_bool_and(m, c(&one), c(&two)), make_notnul(m, c(&one))))},
      {"max, min", make_max(m, icmp, make_min(m, icmp, c(&one), c(&two)), c(&two))},
      {"least, greatest", make_least(m, TYPE_INTEGER, icmp, args, 2)},
      {"greatest", make_greatest(m, TYPE_INTEGER, icmp, args, 2)},
      {"case with else", make_case_node(m, when, make_nvl_node(m, c(&one), c(&two), nullptr))},
      {"long constant", make_const_node(m, &slash, TYPE_CHAR)},
      {"in list", make_in(m, c(&one), items, 3, true)},
      {"row in", make_vin(m, left, 1, rows, 1, false)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each copy has a memory context of its own, so one can be freed whole while the other stays
    // in use.
    LinkMem* first = create_link_mem(m, false);
    LinkMem* second = create_link_mem(m, false);
    Eval* a = dup_eval(&first->head, k.e);
    Eval* b = dup_eval(&second->head, k.e);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, k.e);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->tag, k.e->tag);
    // The second copy was made before this point and the first is still alive, so these bytes are
    // what both copies should write.
    const Bytes want = msg_bytes(a);
    // Clearing the context frees all nodes of the first copy; the context's own block is freed
    // after that. The second copy must not have a pointer into either.
    first->head.clear(&first->head);
    mc_free(first);
    // Every node of the second copy is read again, none of them freed.
    const Bytes got = msg_bytes(b);
    EXPECT_EQ(got, want);
    second->head.clear(&second->head);
    mc_free(second);
  }
  EXPECT_EQ(dup_eval(m, nullptr), nullptr);

  // A sublink and a column of an operator the copy does not map.
  Scan* sub = plan_of("SELECT A FROM U")->top;
  SubLk* sl = make_sublink(m, SUBLK_EXISTS, ROP_NONE, nullptr, nullptr, nullptr, 0, 0, sub, true, 0, SLM_PLAIN);
  // In the first tree the sublink is below an AND, so the error has to come up from an operand. A
  // null put in its place would instead give a copy that looks complete but has lost a condition.
  for (Eval* e : {static_cast<Eval*>(make_bool_and(m, c(&one), sl)), make_scan_data(m, sub, 0, TYPE_INTEGER)})
    EXPECT_EQ(raised([&] { dup_eval(m, e); }), err::NO_SUPPORT);
}

// Expressions cut short, or of a kind no writer sends: refused with the
// body error.
TEST_F(WireFormTest, MalformedExpressionsAreRefusedWith1138) {
  MemCtx* m = curr_mem();
  QVVar one = int_cell(1), two = int_cell(2);
  Eval* args[] = {make_const_node(m, &one, TYPE_INTEGER), make_const_node(m, &two, TYPE_INTEGER)};
  Eval* tree = make_bool_or(m, make_least(m, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, args, 2),
                            make_isnul(m, make_const_node(m, &two, TYPE_INTEGER)));
  Bytes whole = msg_bytes(tree);
  // OR (4 bytes of head), LEAST (4 bytes of head, then its i16 count).
  struct Case {
    const char* what;
    size_t at;
    int16_t value;
  } cases[] = {
      {"a NEW column, which travels as its value", 0, EV_NEW_DATA},
      {"a tag of no kind", 0, 9999},
      {"a negative count", 10, -1},
      {"a count beyond the body", 10, 5000},
  };
  for (const Case& c : cases) {
    Bytes b = whole;
    // Two bytes of a copy are overwritten and the rest stays well formed, so the refusal comes
    // from that one field. The original is left intact for the next case.
    memcpy(b.data() + c.at, &c.value, 2);
    EXPECT_EQ(raised([&] { msg_read(b); }), err::RFC_ARG) << c.what;
  }
  // Starts with no bytes at all. That is not the same as an absent subtree, which is written as
  // two zero bytes, so the empty body must be refused too.
  for (size_t n = 0; n < whole.size(); n++) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(raised([&] { msg_read(cut); }), err::RFC_ARG) << "cut at " << n;
  }
}

TEST_F(WireFormTest, SizesAndShapesCallersRelyOn) {
  MemCtx* m = curr_mem();
  // An absent subtree is exactly 0, 0.
  EXPECT_EQ(msg_bytes(nullptr), (Bytes{0, 0}));
  // An IN list keeps as many buckets as values, whatever the sender had.
  QVVar items[] = {int_cell(1), int_cell(2), int_cell(3), QVVar{}, QVVar{}, QVVar{}, QVVar{}};
  QVVar one = int_cell(1);
  auto* in = static_cast<InNode*>(make_in(m, make_const_node(m, &one, TYPE_INTEGER), items, 7, false));
  // The sender counts all seven items, of which four are NULL. The reader makes buckets for the
  // three values alone and keeps the NULLs as one flag, so the list gets smaller but answers the
  // same.
  ASSERT_EQ(in->bucket_num, 7);
  for (bool pipe : {false, true}) {
    auto* back = static_cast<InNode*>(pipe ? pipe_read(pipe_bytes(in)) : msg_read(msg_bytes(in)));
    EXPECT_EQ(back->bucket_num, 3);
    EXPECT_EQ(back->has_null, 1);
  }
  // Key bounds: 4 bytes for none; 8 + 2 x (4 + 2 x (4 + expression)) for
  // one set of width 2 with two key expressions per bound.
  Eval* k = make_const_node(m, &one, TYPE_INTEGER);
  // The size of the key expression is measured, not written as a number, so the formula below
  // tests the framing around it and still holds if the form of a constant changes.
  size_t e = msg_bytes(k).size();
  Eval* vals[] = {k, k};
  IKey low{2, vals}, high{2, vals};
  EXPECT_EQ(body_of([&](BodyWriter& w) { msg_put_ikeys(nullptr, w, nullptr, nullptr, 0); }).size(), 4u);
  Bytes b = body_of([&](BodyWriter& w) { msg_put_ikeys(nullptr, w, &low, &high, 1); });
  // Two bounds of 4 + 2 x (4 + e) bytes and 8 in front of them come to 32 + 4e. Both bounds use
  // the same two expressions, and these are written out again for each use.
  EXPECT_EQ(b.size(), 8 + 2 * (4 + 2 * (4 + e)));
  IKey *lo = nullptr, *hi = nullptr;
  BodyReader r(b.data(), b.size());
  // The result is the number of key sets, and lo and hi are set to arrays the reader has made. The
  // bounds read below come from the high side, which is last in the body.
  ASSERT_EQ(msg_get_ikeys(r, lo, hi), 1);
  EXPECT_EQ(hi[0].count, 2);
  EXPECT_EQ(hi[0].vals[1]->tag, EV_CONST);
  // ROWNUM arrives as the ejector's, with no ejector bound.
  auto* rn = static_cast<EjRownum*>(msg_read(msg_bytes(make_rownum_node(m, nullptr))));
  EXPECT_EQ(rn->tag, EV_EJ_ROWNUM);
  EXPECT_EQ(rn->ejector, nullptr);
  // A window function's default of length 0 arrives as NULL.
  WindFun f{};
  f.kind = WK_LAG;
  f.lag_default.len = VAR_PRESENT;
  // The compare routine is left null on purpose: the reader has to find it by the key's type, as
  // the check on got.keys shows further down.
  CmpItem key{nullptr, 1, 1, TYPE_INTEGER, nullptr, 0};
  Eval* gexprs[] = {k};
  WindGrp g{gexprs, &key, &f, 1, 1, 0, 1};
  Bytes wb = body_of([&](BodyWriter& w) { msg_put_wingrp(nullptr, w, &g); });
  WindGrp got{};
  BodyReader wr(wb.data(), wb.size());
  msg_get_wingrp(wr, got);
  // The sender's cell was present with length 0, so this shows that the trip turns an empty
  // default into a NULL one.
  EXPECT_FALSE(var_present(&got.funs[0].lag_default));
  EXPECT_EQ(got.funs[0].kind, WK_LAG);
  EXPECT_EQ(got.keys->compare, sys_dtypes[TYPE_INTEGER]->compare);
  EXPECT_EQ(got.key_num, 1);
}

TEST_F(WireFormTest, ThePipeFormCarriesLongValuesListsAndClobs) {
  MemCtx* m = curr_mem();
  std::string big(70000, 'x');
  // The last byte differs from the others, so a value cut short and filled up would be noticed.
  // The length is above 65,535, so one kept in 16 bits would wrap to 4,464.
  big[69999] = 'y';
  QVVar bv = text_cell(big);
  Eval* bc = make_const_node(m, &bv, TYPE_CHAR);
  EXPECT_EQ(value_text(pipe_read(pipe_bytes(bc))), big);
  // The message form refuses the same constant outright. A caller with long values has to use the
  // pipe form, and gets an error, not a shortened value, if it does not.
  EXPECT_EQ(raised([&] { msg_bytes(bc); }), err::RFC_ARG);

  std::vector<QVVar> items;
  // 40,000 values are more than a signed 16-bit count can hold (32,767). The value looked for is
  // the last one, 39999, so losing the end of the list would change the answer.
  for (int i = 0; i < 40000; i++) items.push_back(int_cell(i));
  QVVar x = int_cell(39999);
  Eval* in = make_in(m, make_const_node(m, &x, TYPE_INTEGER), items.data(), 40000, false);
  EXPECT_EQ(static_cast<InNode*>(pipe_read(pipe_bytes(in)))->bucket_num, 40000);
  EXPECT_EQ(value_text(pipe_read(pipe_bytes(in))), value_text(in));
  EXPECT_EQ(raised([&] { msg_bytes(in); }), err::RFC_ARG);

  // A CLOB held inside its handle (kind 40) arrives as kind 43 over a block
  // of the reader's memory.
  const char text[] = "clob text";
  // The block is the 8 bytes in front of the text and the text with its closing zero, 18 bytes in
  // all. The length set below is 9, without that zero.
  auto* h = static_cast<Blob*>(mc_alloc0(m, 8 + sizeof text));
  h->kind = LOB_INLINE;
  h->len = sizeof text - 1;
  memcpy(h->u.bytes, text, sizeof text - 1);
  auto* cn = static_cast<ConstEval*>(make_const_node(m, nullptr, TYPE_CLOB));
  // The cell holds a pointer to the handle, not the text, and its flags say so. The length in it
  // is the handle's and not that of the text, which is in the handle itself.
  cn->value.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
  cn->value.data.ptr = h;
  auto* back = static_cast<ConstEval*>(pipe_read(pipe_bytes(cn)));
  const Blob* bh = lob_of(&back->value);
  ASSERT_NE(bh, nullptr);
  EXPECT_EQ(lob_kind(bh), LOB_OWNED);
  EXPECT_EQ(std::string(bh->u.ptr, bh->len), "clob text");

  // A row of an operator outside the table travels as a row-slot column,
  // or under as_values as the value of the operator's current row.
  DMLNode* node = plan_of("SELECT A FROM T WHERE A = 4");
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8, 0);
  node->top->init(ws.data());
  // The scan is left standing on its row (A = 4) while the expressions are written, because the
  // value form reads the column from this workspace. So stop and clean come after the last write.
  ASSERT_TRUE(node->top->begin(ws.data()) && node->top->next(ws.data()));
  Eval* sd = make_scan_data(m, node->top, 0, TYPE_INTEGER);
  // There is no ship scope here and the operator has not been taken, so it has no number to refer
  // to. The column then keeps its slot but loses its operator, and the reading side has to supply
  // the row.
  EXPECT_EQ(pipe_read(pipe_bytes(sd, false, ws.data()))->tag, EV_SIDE_DATA);
  Eval* val = pipe_read(pipe_bytes(sd, true, ws.data()));
  EXPECT_EQ(val->tag, EV_CONST);
  EXPECT_EQ(static_cast<ConstEval*>(val)->value.data.i4, 4);
  node->top->stop(ws.data());
  node->top->clean(ws.data());
}

TEST_F(WireFormTest, RefusedTreesRaise1138AndLeaveNothingBehind) {
  MemCtx* m = curr_mem();
  QVVar one = int_cell(1);
  Eval* k = make_const_node(m, &one, TYPE_INTEGER);
  // Makes the 4 bytes every expression starts with, the tag and the type in 2 bytes each, so that
  // the cases below can build bodies the writer itself would not produce.
  auto head = [](int16_t tag, int16_t type) {
    Bytes b(4);
    memcpy(b.data(), &tag, 2);
    memcpy(b.data() + 2, &type, 2);
    return b;
  };
  // More than SHIP_MAX operators and sublinks in one body.
  {
    ShipScope ship;
    // The table stores addresses and does not look behind them here, so plain integers serve as
    // operators. SHIP_MAX of them fit and the next one is refused.
    int dummy[SHIP_MAX + 1];
    for (int i = 0; i < SHIP_MAX; i++) ship_take(&dummy[i]);
    EXPECT_EQ(raised([&] { ship_take(&dummy[SHIP_MAX]); }), err::RFC_ARG);
  }
  // A sublink reference whose sublink is not in the body.
  Bytes ref = msg_bytes(make_sublk_ref(m, nullptr, 0, TYPE_INTEGER));
  // The sublink's index follows the 4 bytes of head, and 0xFF in it stands for no sublink. The
  // writer lets that through; it is the reader that refuses.
  EXPECT_EQ(ref[4], 0xFF);
  EXPECT_EQ(raised([&] { msg_read(ref); }), err::RFC_ARG);
  // A comparison on a type without a compare routine.
  Bytes mx = head(EV_MAX, 300);
  Bytes kb = msg_bytes(k);
  // Two sound operands are added so that the body is complete. The refusal can then come only from
  // the type, which has no compare routine.
  mx.insert(mx.end(), kb.begin(), kb.end());
  mx.insert(mx.end(), kb.begin(), kb.end());
  EXPECT_EQ(raised([&] { msg_read(mx); }), err::RFC_ARG);
  // A format mask longer than 31 bytes.
  char saved[32];
  memcpy(saved, curr_thd()->time_fmt, 32);
  // All 32 bytes are filled, so there is no closing zero within the field and the mask counts as
  // 32 long. The thread's own mask was saved and is put back afterwards, since other conversions
  // use it.
  memset(curr_thd()->time_fmt, 'Y', 32);
  EXPECT_EQ(raised([&] { msg_bytes(make_cast_node(m, k, TYPE_INTEGER, TYPE_CHAR, 0)); }), err::RFC_ARG);
  memcpy(curr_thd()->time_fmt, saved, 32);
  // An operator without a number (pipe) and one the reader does not know.
  OperNode bad{};
  bad.tag = EV_OPER;
  bad.type = TYPE_INTEGER;
  // The node is all zero apart from its tag and type, so it has no operator to take a number from.
  // Here it is the writer that raises.
  EXPECT_EQ(raised([&] { pipe_bytes(&bad); }), err::RFC_ARG);
  Bytes op = head(EV_OPER, TYPE_INTEGER);
  // Low byte first, these two bytes are operator number 32,767, which the reader looks up and does
  // not find. The refusal comes before any operand is read, as none follows.
  op.push_back(0xFF);
  op.push_back(0x7F);
  EXPECT_EQ(raised([&] { msg_read(op); }), err::RFC_ARG);
  // A stored routine call.
  Bytes call = head(EV_FUNCALL, TYPE_INTEGER);
  for (int b : {1, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}) call.push_back(static_cast<unsigned char>(b));
  EXPECT_EQ(raised([&] { msg_read(call); }), err::RFC_ARG);
  // Operators that cannot travel, on either side.
  DMLNode* node = plan_of("SELECT A, B FROM T");
  Eval* mk[] = {make_scan_data(m, node->top, 0, TYPE_INTEGER)};
  CmpFn mc[] = {sys_dtypes[TYPE_INTEGER]->compare};
  Scan* merge = g_plan_ops.merge_join(m, 1, mk, node->top, node->top, 1, mk, mk, mc, nullptr, nullptr, JT_INNER, 3, 1);
  // The writer raises this itself, so a plan with a merge join fails on the sending side, before
  // anything has gone out.
  EXPECT_EQ(raised([&] { plan_bytes(merge); }), err::RFC_ARG);
  Bytes bitmap = {0x33, 0x03, 0, 0, 0, 0, 1, 0, 1, 0, 0};
  EXPECT_EQ(raised([&] { plan_read(bitmap); }), err::RFC_ARG);
  // A tree cut short frees what was read and leaves the table as it was:
  // the reference it recorded no longer waits.
  {
    ShipScope ship;
    Bytes bool_and = head(EV_AND, TYPE_BOOL);
    Bytes sref = head(EV_SCAN_DATA, TYPE_INTEGER);
    // Index 5 belongs to no operator read so far, so the reference is noted as waiting. The body
    // ends there, before the second operand of the AND.
    for (int b : {5, 0, 0, 0}) sref.push_back(static_cast<unsigned char>(b));
    bool_and.insert(bool_and.end(), sref.begin(), sref.end());
    EXPECT_EQ(raised([&] { msg_read(bool_and); }), err::RFC_ARG);
    // Finishing raises nothing, which shows that the waiting entry went away with the node it
    // belonged to. An entry left behind would be refused here, or would lead into freed memory.
    EXPECT_EQ(raised([] { ship_finish_read(); }), 0);
  }
}

}  // namespace
