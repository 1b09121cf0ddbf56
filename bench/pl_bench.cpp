// The procedural interpreter against PL/pgSQL: the same loops run in
// process by call_user_func and as a DO block of a private PostgreSQL 15
// cluster (wall time of the DO statement over a loopback connection).
// The loops are assembled here as the compiler lays them out; the calls
// loop calls a routine of its own unit 10^6 times against a PL/pgSQL
// function called from a DO block. Embedded SQL: bench/pl_sql_bench.cpp.
// Arg 0: this server's interpreter; Arg 1: PL/pgSQL.
//
// Over the wire (the wire_ cases), the server binary through the link client
// against PostgreSQL 15 through libpq, each a private instance: a stored
// function in SELECT SUM(f(a)) over 10^6 rows (f returns a + 1; PL/pgSQL
// does not inline it), the 10^7-addition loop as an anonymous block against
// a DO block, and 10^5 EXECUTE calls of a procedure with one OUT parameter
// against CALL (QV_PL_CALLS changes the count), and 10^6 inserts in one
// transaction without trigger, with a BEFORE row trigger setting a column
// and with an AFTER row trigger writing an audit row, against PL/pgSQL
// triggers. Wall time of the client's round trips.
//
// Collections and object types over the wire (coll_ and obj_ cases), each an
// anonymous block against a DO block: 10^6 appends to a nested table, and
// the same followed by 10^6 pseudo-random reads, against an int[] filled by
// subscript; 10^6 INTEGER-keyed index-by writes (ascending keys) and 10^6
// random look-ups against a sparse int[]; 10^4 VARCHAR-keyed writes and
// look-ups against an hstore (each hstore write copies the whole map, so
// PL/pgSQL is quadratic there: 10^5 takes minutes a run); BULK COLLECT of the 10^6 rows of t against array_agg;
// 10^6 calls of an object type's member function against a PL/pgSQL
// function of a composite type. Arg 2 of wire_block_add_1e7: this server
// while a third session is attached by a debugger to a fourth.
//
// A cursor FOR loop summing the 10^6 rows of t, and a doubly recursive
// function (fib(25)) called from a block, against their PL/pgSQL forms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_thd.h"
#include "bench/pg_cluster.h"
#include "bench/sql_pair.h"
#include "pl/compile/pl_opcodes.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "server/config.h"
#include "server/error.h"
#include "server/proc_env.h"
#include "tests/support/runtime.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

namespace {

struct Emit {
  std::vector<int32_t> code{0};
  std::string consts;
  int ip() const { return static_cast<int>(code.size()); }
  void op(std::initializer_list<int32_t> w) { code.insert(code.end(), w); }
  int text(const std::string& t) {
    while (consts.size() % 4) consts.push_back('\0');
    int off = static_cast<int>(consts.size());
    int32_t n = static_cast<int32_t>(t.size());
    consts.append(reinterpret_cast<const char*>(&n), 4);
    consts += t;
    consts.append(2, '\0');
    return off;
  }
  Procedure* unit() {
    auto* p = new Procedure{};
    p->valid = 1;
    p->code = code.data();
    p->code_len = ip();
    p->consts = consts.data();
    p->const_len = static_cast<int32_t>(consts.size());
    p->rights = PL_RIGHTS_INVOKER;
    return p;
  }
};

// s BIGINT := 0; FOR i IN 1..n LOOP s := s + i; END LOOP; RETURN s
void int_sum(Emit& e, int32_t n) {
  e.op({OPC_ADJ_SP, 2, 0});
  e.op({OPC_CONST_L, 0, 0});
  e.op({OPC_STO, 0});
  e.op({OPC_CONST_I, 1});
  e.op({OPC_STO, 1});
  int body = e.ip();
  e.op({OPC_LOAD_VAR, 0});
  e.op({OPC_LOAD_VAR, 1});
  e.op({OPC_TYPE_CONVERT, TYPE_INTEGER, 0, TYPE_BIGINT, -1});
  e.op({OPC_ADD_L});
  e.op({OPC_STO, 0});
  e.op({OPC_INC_I, 1});
  e.op({OPC_LOAD_VAR, 1});
  e.op({OPC_CONST_I, n});
  int j = e.ip();
  e.op({OPC_CMPJLEI, j + 3, j + 5});
  e.op({OPC_REP, body});
  e.op({OPC_LOAD_VAR, 0});
  e.op({OPC_RET, 1});
}

// s VARCHAR := ''; j INT := 0; FOR i IN 1..n LOOP s := s || 'x'; j := j + 1;
// IF j = 100 THEN s := ''; j := 0; END IF; END LOOP
void str_concat(Emit& e, int32_t n) {
  int x = e.text("x"), empty = e.text("");
  e.op({OPC_ADJ_SP, 3, 0});
  e.op({OPC_CONST_STR, empty});
  e.op({OPC_STO_STR, 0, 0});
  e.op({OPC_CONST_I, 0});
  e.op({OPC_STO, 1});
  e.op({OPC_CONST_I, 1});
  e.op({OPC_STO, 2});
  int body = e.ip();
  e.op({OPC_LOAD_VAR, 0});
  e.op({OPC_CONST_STR, x});
  e.op({OPC_ADD_STR});
  e.op({OPC_STO_STR, 0, 0});
  e.op({OPC_INC_I, 1});
  e.op({OPC_LOAD_VAR, 1});
  e.op({OPC_CONST_I, 100});
  int j = e.ip();
  e.op({OPC_CMPJEI, j + 3, 0});
  e.op({OPC_CONST_STR, empty});
  e.op({OPC_STO_STR, 0, 0});
  e.op({OPC_CONST_I, 0});
  e.op({OPC_STO, 1});
  e.code[static_cast<size_t>(j) + 2] = e.ip();
  e.op({OPC_INC_I, 2});
  e.op({OPC_LOAD_VAR, 2});
  e.op({OPC_CONST_I, n});
  int k = e.ip();
  e.op({OPC_CMPJLEI, k + 3, k + 5});
  e.op({OPC_REP, body});
  e.op({OPC_RET_NULL, 1});
}

// FOR i IN 1..n LOOP IF i = -1 THEN c := 1; ELSIF i = -2 ... (10 arms) END IF; END LOOP
void if_chain(Emit& e, int32_t n) {
  e.op({OPC_ADJ_SP, 2, 0});
  e.op({OPC_CONST_I, 1});
  e.op({OPC_STO, 0});
  int body = e.ip();
  std::vector<int> ends;
  for (int arm = 1; arm <= 10; ++arm) {
    e.op({OPC_LOAD_VAR, 0});
    e.op({OPC_CONST_I, -arm});
    int j = e.ip();
    e.op({OPC_CMPJEI, j + 3, 0});
    e.op({OPC_CONST_I, arm});
    e.op({OPC_STO, 1});
    ends.push_back(e.ip() + 1);
    e.op({OPC_GOTO, 0, 0});
    e.code[static_cast<size_t>(j) + 2] = e.ip();
  }
  for (int at : ends) e.code[static_cast<size_t>(at)] = e.ip();
  e.op({OPC_INC_I, 0});
  e.op({OPC_LOAD_VAR, 0});
  e.op({OPC_CONST_I, n});
  int k = e.ip();
  e.op({OPC_CMPJLEI, k + 3, k + 5});
  e.op({OPC_REP, body});
  e.op({OPC_RET_NULL, 1});
}

// s INT := 0; FOR i IN 1..n LOOP s := f(s); END LOOP, with f(x) = x + 1 a
// routine of the same unit (LCALL: a frame pushed in the running loop).
void call_loop(Emit& e, int32_t n) {
  e.op({OPC_ADJ_SP, 2, 0});
  e.op({OPC_CONST_I, 0});
  e.op({OPC_STO, 0});
  e.op({OPC_CONST_I, 1});
  e.op({OPC_STO, 1});
  int body = e.ip();
  e.op({OPC_LOAD_VAR, 0});
  int call = e.ip();
  e.op({OPC_LCALL, 0});
  e.op({OPC_STO, 0});
  e.op({OPC_INC_I, 1});
  e.op({OPC_LOAD_VAR, 1});
  e.op({OPC_CONST_I, n});
  int k = e.ip();
  e.op({OPC_CMPJLEI, k + 3, k + 5});
  e.op({OPC_REP, body});
  e.op({OPC_LOAD_VAR, 0});
  e.op({OPC_RET, 1});
  int f = e.ip();
  e.code[static_cast<size_t>(call) + 1] = f;
  e.op({0});  // f's header word: no exception table
  e.op({OPC_ADJ_SP, 0, 1});
  e.op({OPC_LOAD_VAR, 0});
  e.op({OPC_CONST_I, 1});
  e.op({OPC_ADD_I});
  e.op({OPC_RET, 1});
}

const char* const kPgBlocks[] = {
    "DO $$ DECLARE s bigint := 0; BEGIN FOR i IN 1..10000000 LOOP s := s + i; END LOOP; END $$",
    "DO $$ DECLARE s text := ''; j int := 0; BEGIN FOR i IN 1..1000000 LOOP s := s || 'x'; j := j + 1; "
    "IF j = 100 THEN s := ''; j := 0; END IF; END LOOP; END $$",
    "DO $$ DECLARE c int; BEGIN FOR i IN 1..1000000 LOOP IF i = -1 THEN c := 1; ELSIF i = -2 THEN c := 2; "
    "ELSIF i = -3 THEN c := 3; ELSIF i = -4 THEN c := 4; ELSIF i = -5 THEN c := 5; ELSIF i = -6 THEN c := 6; "
    "ELSIF i = -7 THEN c := 7; ELSIF i = -8 THEN c := 8; ELSIF i = -9 THEN c := 9; ELSIF i = -10 THEN c := 10; "
    "END IF; END LOOP; END $$",
    "DO $$ DECLARE s int := 0; BEGIN FOR i IN 1..1000000 LOOP s := pl_f(s); END LOOP; END $$",
};

pg_cluster::Cluster g_pg;
PGconn* g_pg_conn = nullptr;

PGconn* pg() {
  if (g_pg_conn || g_pg.root == "none") return g_pg_conn;
  pg_cluster::start(g_pg, "bench", "");
  if (!g_pg.up) {
    g_pg.root = "none";
    return nullptr;
  }
  g_pg_conn = pg_cluster::connect(g_pg, "bench");
  pg_cluster::exec(g_pg_conn, "CREATE FUNCTION pl_f(x int) RETURNS int AS $f$ BEGIN RETURN x + 1; END $f$ LANGUAGE plpgsql");
  std::atexit([] {
    if (g_pg_conn) PQfinish(g_pg_conn);
    pg_cluster::stop(g_pg);
  });
  return g_pg_conn;
}

void run_case(benchmark::State& state, int which, void (*emit)(Emit&, int32_t), int32_t n) {
  if (state.range(0) == 1) {
    PGconn* c = pg();
    if (!c) {
      state.SkipWithError("PostgreSQL 15 is not available");
      return;
    }
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      pg_cluster::exec(c, kPgBlocks[which]);
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return;
  }
  qvtest::start_lock_runtime();
  BenchThd t;
  t.thd.value_stack = mc_alloc0(g_mem, uint64_t(g_func_stack_size) * 24 + 1024);
  t.thd.call_stack = mc_alloc0(g_mem, (uint64_t(g_max_call_level) + 10) * 168);
  g_max_loop_num = 0;
  Emit e;
  emit(e, n);
  Procedure* p = e.unit();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    QVVar r{};
    call_user_func(p, &r, PL_RUN_BY_MODE);
    var_release(&r);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  delete p;
  mc_free(t.thd.value_stack);
  mc_free(t.thd.call_stack);
  t.thd.value_stack = t.thd.call_stack = nullptr;
}

void pl_int_add_1e7(benchmark::State& s) { run_case(s, 0, int_sum, 10000000); }
void pl_concat_1e6(benchmark::State& s) { run_case(s, 1, str_concat, 1000000); }
void pl_if_chain_1e7(benchmark::State& s) { run_case(s, 2, if_chain, 1000000); }
void pl_call_1e6(benchmark::State& s) { run_case(s, 3, call_loop, 1000000); }

// ---- Over the wire

constexpr int64_t kWireRows = 1000000;
// QV_PL_CALLS sets the EXECUTE calls of one iteration (default 10^5).
int wire_calls() {
  const char* env = getenv("QV_PL_CALLS");
  int n = env ? atoi(env) : 0;
  return n > 0 ? n : 100000;
}

struct WirePair {
  sql_pair::Qova qova;
  RDBC* qv = nullptr;
  pg_cluster::Cluster pg;
  PGconn* pgc = nullptr;
  bool up = false;
};

WirePair* wire() {
  static WirePair* w = [] {
    auto* p = new WirePair;
    qvclient::init_program();
    if (!sql_pair::start_qova(p->qova, "g_max_loop_num = 0;\nmax_trans_modify = 0;\n")) return p;
    p->qv = sql_pair::connect_qova(p->qova);
    sql_pair::start_pg(p->pg);
    if (!p->qv || !p->pg.up) return p;
    p->pgc = pg_cluster::connect(p->pg, sql_pair::kPassword);
    if (!p->pgc) return p;
    bool ok = sql_pair::qv_ok(p->qv, "CREATE TABLE t (a INT)") &&
              sql_pair::qv_ok(p->qv, "DECLARE i INT := 0; BEGIN WHILE i < " + std::to_string(kWireRows) +
                                         " LOOP i := i + 1; INSERT INTO t VALUES (i); END LOOP; END;") &&
              sql_pair::qv_ok(p->qv, "CREATE FUNCTION f(x INT) RETURN INT AS BEGIN RETURN x + 1; END;") &&
              sql_pair::qv_ok(p->qv, "CREATE PROCEDURE p(x IN INT, y OUT INT) AS BEGIN y := x + 1; END;");
    if (!ok) return p;
    pg_cluster::exec(p->pgc, "CREATE TABLE t (a int)");
    pg_cluster::exec(p->pgc, "INSERT INTO t SELECT generate_series(1, " + std::to_string(kWireRows) + ")");
    pg_cluster::exec(p->pgc, "VACUUM ANALYZE t");
    pg_cluster::exec(p->pgc, "CREATE FUNCTION f(x int) RETURNS int AS $f$ BEGIN RETURN x + 1; END $f$ LANGUAGE plpgsql");
    pg_cluster::exec(p->pgc,
                     "CREATE PROCEDURE p(x int, OUT y int) AS $f$ BEGIN y := x + 1; END $f$ LANGUAGE plpgsql");
    p->up = true;
    std::atexit([] {
      WirePair* q = wire();
      if (q->qv) qvclient::disconnect(q->qv);
      sql_pair::stop_qova(q->qova);
      if (q->pgc) PQfinish(q->pgc);
      pg_cluster::stop(q->pg);
    });
    return p;
  }();
  return w;
}

// One side's statements for one timed iteration; false on an error.
void wire_case(benchmark::State& state, const std::function<bool(WirePair&)>& ours,
               const std::function<bool(WirePair&)>& theirs) {
  WirePair* w = wire();
  if (!w->up) {
    state.SkipWithError("a server did not come up");
    return;
  }
  for (auto _ : state) {
    sql_pair::ReplyMem mem;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = state.range(0) == 0 ? ours(*w) : theirs(*w);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) {
      state.SkipWithError("a statement failed");
      return;
    }
  }
}

bool pg_ok(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(c));
  PQclear(r);
  return ok;
}

void wire_sum_func_1e6(benchmark::State& s) {
  wire_case(
      s, [](WirePair& w) { return sql_pair::qv_read_rows(w.qv, "SELECT SUM(f(a)) FROM t") == 1; },
      [](WirePair& w) { return pg_ok(w.pgc, "SELECT SUM(f(a)) FROM t"); });
}

void wire_block_add_traced_other(benchmark::State& s);

void wire_block_add_1e7(benchmark::State& s) {
  if (s.range(0) == 2) {
    wire_block_add_traced_other(s);
    return;
  }
  wire_case(
      s,
      [](WirePair& w) {
        return sql_pair::qv_ok(
            w.qv, "DECLARE s BIGINT := 0; BEGIN FOR i IN 1..10000000 LOOP s := s + i; END LOOP; END;");
      },
      [](WirePair& w) { return pg_ok(w.pgc, kPgBlocks[0]); });
}

// The block with a debugger attached to another, idle session for the
// whole run: the untraced session must not pay for it.
void wire_block_add_traced_other(benchmark::State& s) {
  WirePair* w = wire();
  if (!w->up) {
    s.SkipWithError("a server did not come up");
    return;
  }
  // The idle session's id is the highest until the debugger connects.
  RDBC* idle = sql_pair::connect_qova(w->qova);
  qvclient::Outcome o;
  if (idle) o = qvclient::run(idle, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS");
  RDBC* debugger = sql_pair::connect_qova(w->qova);
  bool ok = idle && debugger && o.ok && !o.rows.empty() && !o.rows[0].empty() &&
            sql_pair::qv_ok(debugger, "TRACE SESSION " + o.rows[0][0]);
  for (auto _ : s) {
    if (!ok) break;
    auto t0 = std::chrono::steady_clock::now();
    ok = sql_pair::qv_ok(w->qv, "DECLARE s BIGINT := 0; BEGIN FOR i IN 1..10000000 LOOP s := s + i; END LOOP; END;");
    s.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!ok) s.SkipWithError("the attach or a statement failed");
  if (debugger) {
    sql_pair::qv_ok(debugger, "TRACE STOP");
    qvclient::disconnect(debugger);
  }
  if (idle) qvclient::disconnect(idle);
}

void wire_execute_out_1e5(benchmark::State& s) {
  wire_case(
      s,
      [](WirePair& w) {
        for (int i = 0, n = wire_calls(); i < n; ++i) {
          qvclient::Outcome o = qvclient::run(w.qv, "EXECUTE p(" + std::to_string(i) + ", ?)");
          if (!o.ok || o.outs.size() != 1) return false;
        }
        return true;
      },
      [](WirePair& w) {
        for (int i = 0, n = wire_calls(); i < n; ++i)
          if (!pg_ok(w.pgc, "CALL p(" + std::to_string(i) + ", NULL)")) return false;
        return true;
      });
}

// Triggers: 10^6 single-table inserts in one transaction (multi-row
// INSERTs of 1,000 rows) into a table without trigger, with a BEFORE
// INSERT row trigger that sets a column, and with an AFTER INSERT row
// trigger that inserts into an audit table; PL/pgSQL triggers on the other
// side. The tables are emptied before each timed run.
constexpr int kTrigRows = 1000000;
constexpr int kTrigBatch = 1000;

std::string trig_batch(const char* table, int first) {
  std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
  for (int i = 0; i < kTrigBatch; ++i) sql += (i ? ", (" : "(") + std::to_string(first + i) + ", 'v')";
  return sql;
}

bool trig_tables_ready(WirePair& w) {
  static int state = 0;  // 0 not tried, 1 made, 2 failed
  if (state) return state == 1;
  state = 2;
  const char* qv[] = {
      "CREATE TABLE tr_plain (a INT, c VARCHAR(10))", "CREATE TABLE tr_before (a INT, c VARCHAR(10))",
      "CREATE TABLE tr_after (a INT, c VARCHAR(10))", "CREATE TABLE tr_audit (a INT)",
      "CREATE TRIGGER tr_before_set BEFORE INSERT ON tr_before FOR EACH ROW BEGIN :NEW.c := 'set'; END;",
      "CREATE TRIGGER tr_after_audit AFTER INSERT ON tr_after FOR EACH ROW BEGIN INSERT INTO tr_audit VALUES "
      "(:NEW.a); END;"};
  for (const char* q : qv)
    if (!sql_pair::qv_ok(w.qv, q)) return false;
  const char* pg[] = {
      "CREATE TABLE tr_plain (a int, c varchar(10))", "CREATE TABLE tr_before (a int, c varchar(10))",
      "CREATE TABLE tr_after (a int, c varchar(10))", "CREATE TABLE tr_audit (a int)",
      "CREATE FUNCTION tr_set() RETURNS trigger AS $f$ BEGIN NEW.c := 'set'; RETURN NEW; END $f$ LANGUAGE plpgsql",
      "CREATE TRIGGER tr_before_set BEFORE INSERT ON tr_before FOR EACH ROW EXECUTE FUNCTION tr_set()",
      "CREATE FUNCTION tr_audit_row() RETURNS trigger AS $f$ BEGIN INSERT INTO tr_audit VALUES (NEW.a); RETURN NULL; "
      "END $f$ LANGUAGE plpgsql",
      "CREATE TRIGGER tr_after_audit AFTER INSERT ON tr_after FOR EACH ROW EXECUTE FUNCTION tr_audit_row()"};
  for (const char* q : pg)
    if (!pg_ok(w.pgc, q)) return false;
  state = 1;
  return true;
}

void trig_case(benchmark::State& state, const char* table) {
  WirePair* w = wire();
  if (!w->up || !trig_tables_ready(*w)) {
    state.SkipWithError("a server or the trigger tables did not come up");
    return;
  }
  bool ours = state.range(0) == 0;
  for (auto _ : state) {
    sql_pair::ReplyMem mem;
    bool ok = true;
    for (const char* t : {table, "tr_audit"}) {
      std::string sql = std::string("TRUNCATE TABLE ") + t;
      ok = ok && (ours ? sql_pair::qv_ok(w->qv, sql) : pg_ok(w->pgc, sql));
    }
    auto t0 = std::chrono::steady_clock::now();
    ok = ok && (ours ? sql_pair::qv_ok(w->qv, "SET AUTO_COMMIT TO OFF") : pg_ok(w->pgc, "BEGIN"));
    for (int first = 1; ok && first <= kTrigRows; first += kTrigBatch)
      ok = ours ? sql_pair::qv_ok(w->qv, trig_batch(table, first)) : pg_ok(w->pgc, trig_batch(table, first));
    ok = ok && (ours ? sql_pair::qv_ok(w->qv, "COMMIT") : pg_ok(w->pgc, "COMMIT"));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (ours) sql_pair::qv_ok(w->qv, "SET AUTO_COMMIT TO ON");
    if (!ok) {
      state.SkipWithError("a statement failed");
      return;
    }
  }
}

void wire_insert_plain_1e6(benchmark::State& s) { trig_case(s, "tr_plain"); }
void wire_insert_before_trig_1e6(benchmark::State& s) { trig_case(s, "tr_before"); }
void wire_insert_after_audit_1e6(benchmark::State& s) { trig_case(s, "tr_after"); }

// ---- Collections and object calls

// k := k * 31 + 7 modulo 10^6, plus 1: a pseudo-random walk over 1..10^6
// that stays inside INTEGER on both sides.
const char* const kQvColl[] = {
    "DECLARE TYPE tn IS TABLE OF INTEGER; v tn := tn(); BEGIN FOR i IN 1..1000000 LOOP v.EXTEND; v(i) := i; "
    "END LOOP; END;",
    "DECLARE TYPE tn IS TABLE OF INTEGER; v tn := tn(); s BIGINT := 0; k INTEGER := 1; BEGIN "
    "FOR i IN 1..1000000 LOOP v.EXTEND; v(i) := i; END LOOP; "
    "FOR i IN 1..1000000 LOOP k := MOD(k * 31 + 7, 1000000) + 1; s := s + v(k); END LOOP; END;",
    "DECLARE TYPE ti IS TABLE OF INTEGER INDEX BY INTEGER; m ti; s BIGINT := 0; k INTEGER := 1; BEGIN "
    "FOR i IN 1..1000000 LOOP m(i * 3) := i; END LOOP; "
    "FOR i IN 1..1000000 LOOP k := MOD(k * 31 + 7, 1000000) + 1; s := s + m(k * 3); END LOOP; END;",
    "DECLARE TYPE ts IS TABLE OF INTEGER INDEX BY VARCHAR(20); m ts; s BIGINT := 0; k INTEGER := 1; BEGIN "
    "FOR i IN 1..10000 LOOP m(LPAD(i, 7, '0')) := i; END LOOP; "
    "FOR i IN 1..10000 LOOP k := MOD(k * 31 + 7, 10000) + 1; s := s + m(LPAD(k, 7, '0')); END LOOP; END;",
    "DECLARE TYPE tn IS TABLE OF INTEGER; v tn; BEGIN SELECT a BULK COLLECT INTO v FROM t; END;",
    "DECLARE p bench_vec := bench_vec(3, 4); s BIGINT := 0; BEGIN FOR i IN 1..1000000 LOOP s := s + p.total(); "
    "END LOOP; END;",
};
const char* const kPgColl[] = {
    "DO $$ DECLARE v int[] := '{}'; BEGIN FOR i IN 1..1000000 LOOP v[i] := i; END LOOP; END $$",
    "DO $$ DECLARE v int[] := '{}'; s bigint := 0; k int := 1; BEGIN "
    "FOR i IN 1..1000000 LOOP v[i] := i; END LOOP; "
    "FOR i IN 1..1000000 LOOP k := (k * 31 + 7) % 1000000 + 1; s := s + v[k]; END LOOP; END $$",
    "DO $$ DECLARE m int[] := '{}'; s bigint := 0; k int := 1; BEGIN "
    "FOR i IN 1..1000000 LOOP m[i * 3] := i; END LOOP; "
    "FOR i IN 1..1000000 LOOP k := (k * 31 + 7) % 1000000 + 1; s := s + m[k * 3]; END LOOP; END $$",
    "DO $$ DECLARE m hstore := ''; s bigint := 0; k int := 1; BEGIN "
    "FOR i IN 1..10000 LOOP m := m || hstore(lpad(i::text, 7, '0'), i::text); END LOOP; "
    "FOR i IN 1..10000 LOOP k := (k * 31 + 7) % 10000 + 1; s := s + (m -> lpad(k::text, 7, '0'))::int; "
    "END LOOP; END $$",
    "DO $$ DECLARE v int[]; BEGIN SELECT array_agg(a) INTO v FROM t; END $$",
    "DO $$ DECLARE p bench_vec := ROW(3, 4)::bench_vec; s bigint := 0; BEGIN FOR i IN 1..1000000 LOOP "
    "s := s + bench_vec_total(p); END LOOP; END $$",
};

bool coll_ready(WirePair& w) {
  static int state = 0;  // 0 not tried, 1 made, 2 failed
  if (state) return state == 1;
  state = 2;
  if (!sql_pair::qv_ok(w.qv, "CREATE TYPE bench_vec AS OBJECT (x INTEGER, y INTEGER, "
                             "MEMBER FUNCTION total RETURN INTEGER)") ||
      !sql_pair::qv_ok(w.qv, "CREATE TYPE BODY bench_vec AS MEMBER FUNCTION total RETURN INTEGER AS BEGIN "
                             "RETURN x + y; END; END;"))
    return false;
  if (!pg_ok(w.pgc, "CREATE EXTENSION IF NOT EXISTS hstore") ||
      !pg_ok(w.pgc, "CREATE TYPE bench_vec AS (x int, y int)") ||
      !pg_ok(w.pgc, "CREATE FUNCTION bench_vec_total(p bench_vec) RETURNS int AS $f$ BEGIN RETURN p.x + p.y; "
                    "END $f$ LANGUAGE plpgsql"))
    return false;
  state = 1;
  return true;
}

void coll_case(benchmark::State& s, int which) {
  WirePair* w = wire();
  if (!w->up || !coll_ready(*w)) {
    s.SkipWithError("a server or the types did not come up");
    return;
  }
  wire_case(
      s, [which](WirePair& x) { return sql_pair::qv_ok(x.qv, kQvColl[which]); },
      [which](WirePair& x) { return pg_ok(x.pgc, kPgColl[which]); });
}

void coll_nested_append_1e6(benchmark::State& s) { coll_case(s, 0); }
void coll_nested_append_read_1e6(benchmark::State& s) { coll_case(s, 1); }
void coll_itab_int_write_read_1e6(benchmark::State& s) { coll_case(s, 2); }
void coll_itab_varchar_write_read_1e4(benchmark::State& s) { coll_case(s, 3); }
void coll_bulk_collect_1e6(benchmark::State& s) { coll_case(s, 4); }
void obj_member_call_1e6(benchmark::State& s) { coll_case(s, 5); }

// ---- A cursor loop and recursion

// The 10^6 rows of t through a cursor FOR loop, summed; and a doubly
// recursive function, fib(25) (242785 calls), called once from a block.
bool fib_ready(WirePair& w) {
  static int state = 0;  // 0 not tried, 1 made, 2 failed
  if (state) return state == 1;
  state = 2;
  if (!sql_pair::qv_ok(w.qv, "CREATE FUNCTION fib(n INT) RETURN INT AS BEGIN IF n < 2 THEN RETURN n; END IF; "
                             "RETURN fib(n - 1) + fib(n - 2); END;") ||
      !pg_ok(w.pgc, "CREATE FUNCTION fib(n int) RETURNS int AS $f$ BEGIN IF n < 2 THEN RETURN n; END IF; "
                    "RETURN fib(n - 1) + fib(n - 2); END $f$ LANGUAGE plpgsql"))
    return false;
  state = 1;
  return true;
}

void wire_cursor_loop_1e6(benchmark::State& s) {
  wire_case(
      s,
      [](WirePair& w) {
        return sql_pair::qv_ok(
            w.qv, "DECLARE s BIGINT := 0; BEGIN FOR r IN (SELECT a FROM t) LOOP s := s + r.a; END LOOP; END;");
      },
      [](WirePair& w) {
        return pg_ok(w.pgc, "DO $$ DECLARE s bigint := 0; r record; BEGIN FOR r IN SELECT a FROM t LOOP "
                            "s := s + r.a; END LOOP; END $$");
      });
}

void wire_recursive_fib_25(benchmark::State& s) {
  WirePair* w = wire();
  if (!w->up || !fib_ready(*w)) {
    s.SkipWithError("a server or the function did not come up");
    return;
  }
  wire_case(
      s, [](WirePair& x) { return sql_pair::qv_ok(x.qv, "DECLARE r INT; BEGIN r := fib(25); END;"); },
      [](WirePair& x) { return pg_ok(x.pgc, "DO $$ DECLARE r int; BEGIN r := fib(25); END $$"); });
}

}  // namespace

BENCHMARK(wire_cursor_loop_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(wire_recursive_fib_25)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(coll_nested_append_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(coll_nested_append_read_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(coll_itab_int_write_read_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(coll_itab_varchar_write_read_1e4)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(coll_bulk_collect_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(obj_member_call_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(wire_sum_func_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(wire_block_add_1e7)->Arg(0)->Arg(2)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(wire_execute_out_1e5)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(pl_int_add_1e7)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(pl_concat_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(pl_if_chain_1e7)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(pl_call_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(wire_insert_plain_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(wire_insert_before_trig_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(wire_insert_after_audit_1e6)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
