// The pipe that creates a virtual-table or file-table scan ejector on
// another node: this process is node 2, a forked child node 3 serving over
// a database of its own (no catalog). A virtual table's ejector is built
// over a scan of that node's own rows without opening any table; an id
// that is no virtual table is refused with 1126, a kind no scan has with
// 1138, and a refused request leaves no ejector behind. The pipes of the
// index-organised table scans refuse a tablet list out of bounds; those of
// the index scans refuse a store or position list out of bounds or a
// position of another node, and answer 1126 for a table and 1127 for an
// index the serving node does not have, all before any scan is read, as
// does the creation request of the scan fetching the rows of positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_eje.h"
#include "cluster/clu_eje_par_kinds.h"
#include "cluster/clu_eje_req.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "exec/vt_scan.h"
#include "parser/obj_kinds.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/heap_table.h"
#include "storage/pos_list.h"
#include "tests/cluster/node_fixture.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"
#include "tests/support/test_thd.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr uint64_t kTid = uint64_t{2} << 48 | 41;
// u16 step -> u32 tag of the ejector of (kTid, step, 0), 0 for none; then
// for a virtual-table scan ejector: u8 table opened, i32 table id, u8
// here_only, i32 column count.
constexpr int16_t RFC_TEST_EJ = 140;

void probe(uint16_t, BodyReader& in, BodyWriter& out) {
  DataEj* e = get_data_ej(kTid, in.ui2(), 0);
  out.put_ui4(e ? e->tag : 0);
  auto* s = e ? dynamic_cast<SourceScanEj*>(e) : nullptr;
  const auto* v = s && s->op->node_tag == ST_VT_SCAN ? static_cast<const VTScan*>(s->op) : nullptr;
  out.put_ui1(v && v->table ? 1 : 0);
  out.put_i4(v ? v->table_id : 0);
  out.put_ui1(v ? v->here_only : 0);
  out.put_i4(v ? v->col_num : 0);
}

class ServingDb : public HeapDbTest {
 public:
  void TestBody() override {}
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    init_eject_system();
  }
  void down() { TearDown(); }
};
ServingDb* serving = nullptr;

// The serving node's catalog cache: table 60 without indexes, object 61
// of another kind.
constexpr int32_t kBareTable = 60, kNoTable = 61;
void cache_objects() {
  if (cata_hash_size() == 0) init_catalog_cache(64);
  auto* t = static_cast<Table*>(mc_alloc0(g_mem, sizeof(Table)));
  t->db_id = 1;
  t->schema_id = 1;
  t->obj_id = kBareTable;
  t->name = mc_strdup(g_mem, "BARE");
  t->obj_type = OBJ_TABLE;
  cache_add_obj(1, 1, "BARE", t);
  auto* o = static_cast<QVDBObj*>(mc_alloc0(g_mem, sizeof(QVDBObj)));
  o->db_id = 1;
  o->schema_id = 1;
  o->obj_id = kNoTable;
  o->name = mc_strdup(g_mem, "NOT_A_TABLE");
  o->obj_type = OBJ_SCHEMA;
  cache_add_obj(1, 1, "NOT_A_TABLE", o);
}

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .serve = SERVE_RFC | SERVE_RPC,
                        .ctx = ServeCtx::trans,
                        .handlers = [] {
                          register_eje_reqs();
                          set_rfc_handler(RFC_TEST_EJ, probe);
                        }});
}

template <class T>
void put_val(RpcPipe* p, T v) {
  rpc_send(p, &v, sizeof v);
}

// The head of a scan pipe: consumer PE, run, step, aim step, input,
// character set, mode, first, count; no routes, no targets, no filter.
void put_scan_head(RpcPipe* p, uint16_t step, int32_t mode) {
  put_val(p, uint16_t{2});
  put_val(p, uint8_t{0});
  put_val(p, uint8_t{0});
  put_val(p, kTid);
  put_val(p, step);
  put_val(p, static_cast<uint16_t>(step + 1));
  put_val(p, uint8_t{1});
  put_val(p, int16_t{0});
  put_val(p, mode);
  put_val(p, int32_t{0});
  put_val(p, int32_t{1});
  put_val(p, int32_t{0});
  put_val(p, int32_t{0});
  put_val(p, uint16_t{0});
}

// One ejector at step sending to node 2 (mode 6).
EjeArgs args_at(uint16_t step) {
  EjeArgs a;
  a.tid = kTid;
  a.step = step;
  a.aim_step = static_cast<uint16_t>(step + 1);
  a.pe_node = 2;
  a.eje_mode = 6;
  a.start = 0;
  a.count = 1;
  return a;
}

struct Probe {
  uint32_t tag;
  uint8_t opened;
  int32_t table_id;
  uint8_t here_only;
  int32_t cols;
};
Probe probe_of(uint16_t step) {
  RfcCall c(3, RFC_TEST_EJ);
  c.args().put_ui2(step);
  BodyReader& in = c.call();
  Probe p{};
  p.tag = in.ui4();
  p.opened = in.ui1();
  p.table_id = in.i4();
  p.here_only = in.ui1();
  p.cols = in.i4();
  return p;
}

}  // namespace

TEST(EjeScanPipeNodes, VirtualTablesBuildWithoutATableAndUnknownOnesAreRefused) {
  LoopbackNodes nodes({2, 3});
  qvtest::start_lock_runtime();
  ensure_shared_redo();
  ASSERT_TRUE(nodes.fork_db_node(
      3,
      [&] {
        serving = new ServingDb;
        serving->up();
        cache_objects();
        become_node(3, nodes.port());
      },
      [] { serving->down(); }));
  become_node(2, nodes.port());
  if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
  qvtest::ThdScope thd;
  MemCtx* m = curr_mem();
  QVVar seven = cells::of<int32_t>(7);
  Eval* targets[] = {make_const_node(m, &seven, TYPE_INTEGER), make_const_node(m, &seven, TYPE_INTEGER)};
  Scan* planned = new_scan<VTScan>(m, static_cast<Table*>(nullptr), targets, 2, static_cast<Eval*>(nullptr),
                                   uint16_t{1}, uint8_t{0});

  struct Case {
    const char* what;
    int32_t table_id, kind;
    int error;  // 0: built
  };
  const Case cases[] = {
      {"DUAL", VTAB_DUAL_ID, VTSCAN_VTAB, 0},
      {"a cluster-wide table", VTAB_ALL_FIRST_ID, VTSCAN_VTAB, 0},
      {"no virtual table", 9999, VTSCAN_VTAB, err::TAB_INVALID},
      {"a kind no scan has", VTAB_DUAL_ID, 7, err::RFC_ARG},
  };
  uint16_t step = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EjeArgs a = args_at(step);
    a.target_num = 2;
    a.targets = targets;
    Outcome o = outcome_of([&] { EXPECT_EQ(rpc_cre_vtscan_ej(nullptr, 3, a, c.table_id, c.kind, planned), 1); });
    EXPECT_EQ(o.err_no, c.error);
    Probe p = probe_of(step);
    if (c.error != 0) {
      EXPECT_EQ(o.level, ERR_ERROR);
      EXPECT_EQ(p.tag, 0u);
    } else {
      EXPECT_EQ(p.tag, EJE_TAG_VT_SCAN);
      EXPECT_EQ(p.opened, 0);
      EXPECT_EQ(p.table_id, c.table_id);
      EXPECT_EQ(p.here_only, 1);
      EXPECT_EQ(p.cols, 2);
    }
    step = static_cast<uint16_t>(step + 2);
  }

  // The index-organised table pipes refuse a tablet list that is empty,
  // negative or past its bound before any plan is read, and leave no
  // ejector behind.
  for (uint16_t code : {uint16_t{RPC_CRE_IOTISCAN_EJ}, uint16_t{RPC_CRE_IOTSSCAN_EJ}})
    for (int32_t n : {0, -1, (1 << 20) + 1}) {
      SCOPED_TRACE(std::to_string(code) + " with " + std::to_string(n) + " tablets");
      Outcome o = outcome_of([&] {
        RpcOpen pipe(3, code);
        RpcPipe* p = pipe.get();
        put_scan_head(p, step, 6);
        put_val(p, uint64_t{0});  // no transaction
        put_val(p, n);
        rpc_flush(p);
        uint8_t answer = 0;
        rpc_read(p, &answer, 1);
        pipe.stop();
      });
      EXPECT_EQ(o.err_no, err::RFC_ARG);
      EXPECT_EQ(probe_of(step).tag, 0u);
    }

  // The index-scan pipes: 37 (stores, no transaction) and 38 (the
  // transaction, then 8-byte local positions), each list followed by the
  // database, table and index ids; a body that fails comes back with its
  // error before the scan, which none of these requests carries.
  struct IdxCase {
    const char* what;
    uint16_t code;
    int32_t n;
    uint16_t pos_node;  // 38: the node of its one position
    int32_t table;
    int error;
  };
  const IdxCase idx_cases[] = {
      {"37 without stores", RPC_CRE_BT_RPOS_EJ, 0, 0, kBareTable, err::RFC_ARG},
      {"37 with a negative count", RPC_CRE_BT_RPOS_EJ, -1, 0, kBareTable, err::RFC_ARG},
      {"37 past the bound", RPC_CRE_BT_RPOS_EJ, (1 << 20) + 1, 0, kBareTable, err::RFC_ARG},
      {"37 for a table gone", RPC_CRE_BT_RPOS_EJ, 1, 0, kNoTable, err::TAB_INVALID},
      {"37 for an index gone", RPC_CRE_BT_RPOS_EJ, 1, 0, kBareTable, err::IDX_INVALID},
      {"38 without positions", RPC_CRE_IDXSCAN_EJ, 0, 3, kBareTable, err::RFC_ARG},
      {"38 with a negative count", RPC_CRE_IDXSCAN_EJ, -1, 3, kBareTable, err::RFC_ARG},
      {"38 past the bound", RPC_CRE_IDXSCAN_EJ, IDX_POS_MAX + 1, 3, kBareTable, err::RFC_ARG},
      {"38 with a position of another node", RPC_CRE_IDXSCAN_EJ, 1, 2, kBareTable, err::RFC_ARG},
      {"38 for a table gone", RPC_CRE_IDXSCAN_EJ, 1, 3, kNoTable, err::TAB_INVALID},
      {"38 for an index gone", RPC_CRE_IDXSCAN_EJ, 1, 3, kBareTable, err::IDX_INVALID},
  };
  for (const IdxCase& c : idx_cases) {
    SCOPED_TRACE(c.what);
    step = static_cast<uint16_t>(step + 2);
    Outcome o = outcome_of([&] {
      RpcOpen pipe(3, c.code);
      RpcPipe* p = pipe.get();
      auto put = [&](auto v) { put_val(p, v); };
      put_scan_head(p, step, 4);
      if (c.code == RPC_CRE_IDXSCAN_EJ) put(uint64_t{0});
      put(c.n);
      if (c.n == 1 && c.code == RPC_CRE_BT_RPOS_EJ) put(uint32_t{7});
      if (c.n == 1 && c.code == RPC_CRE_IDXSCAN_EJ) put(make_lpos(7, c.pos_node, 1, 2));
      put(int32_t{1});
      put(c.table);
      put(int32_t{9});
      rpc_flush(p);
      uint32_t answer = 0;
      rpc_read(p, &answer, c.code == RPC_CRE_BT_RPOS_EJ ? 4 : 1);
      pipe.stop();
    });
    EXPECT_EQ(o.err_no, c.error);
    EXPECT_EQ(o.level, ERR_ERROR);
    EXPECT_EQ(probe_of(step).tag, 0u);
  }

  // The creation request of the fetching scan (122) answers the same for
  // a table or index the serving node does not have, before its scan.
  for (auto [table, error] : {std::pair{kNoTable, err::TAB_INVALID}, std::pair{kBareTable, err::IDX_INVALID}}) {
    SCOPED_TRACE(table);
    step = static_cast<uint16_t>(step + 2);
    EjeArgs a = args_at(step);
    EjeReq q;
    q.kind = EK_BTSCAN;
    q.db_id = 1;
    q.table_id = table;
    q.index_id = 9;
    q.producers = 1;
    Outcome o = outcome_of([&] { rfc_cre_ej(nullptr, PE{3, 0}, a, q); });
    EXPECT_EQ(o.err_no, error);
    EXPECT_EQ(o.level, ERR_ERROR);
    EXPECT_EQ(probe_of(step).tag, 0u);
  }
}
