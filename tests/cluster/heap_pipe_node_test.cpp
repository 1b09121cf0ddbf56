// Import streams, heap rebuilds and changed-row scans of another node: this
// process is node 2, a forked child is node 3 with a node database of two
// heap stores, one holding a few committed rows and one that fills up with
// block-sized rows. The import stream answers the counts
// of the rows the copy stored (a full store drops the rest), a rebuild to a
// dead node is null and one naming a store the node lacks ends normally, and
// a changed-row scan streams the rows of its window with their writer and
// delete mark, none for an empty window, and ends the serving task when
// stopped after its first row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_heap_pipes.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/clu_unit_scan.h"
#include "cluster/local_cluster.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/column_desc.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_redo.h"
#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr int ROWS = 5;
constexpr uint32_t GSTO_SMALL = 12;
constexpr int16_t RFC_TEST_STORE = 130;  // -> u32 the stores' numbers
constexpr int16_t RFC_TEST_END = 131;    // ends the serving process
constexpr int16_t RFC_TEST_PIPES = 133;  // -> i32 pipes open on the node
constexpr int16_t RFC_TEST_COUNT = 134;  // u32 store -> i32 rows stored there

class ServingDb : public HeapDbTest {
 public:
  ServingDb() { chunk_blocks_ = 2; }
  void TestBody() override {}
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    for (int i = 0; i < ROWS; i++) {
      ROWID rid{};
      Row* r = make_heap_row(curr_mem(), cells::record_of({cells::text_cell("row" + std::to_string(i))}));
      ASSERT_EQ(insert_heap_row(store_, r, 0, rid, 0), 0) << i;
      mc_free(r);
    }
    small_ = create_store(GSTO_SMALL, 0, STO_MAJOR, 0, 0, data_->space_id);
    commit_trans(ctl_);
    begin_trans(false);
  }
  void down() { TearDown(); }
  Store* store() const { return store_; }
  Store* small() const { return small_; }

 private:
  Store* small_ = nullptr;
};
ServingDb* serving = nullptr;

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RPC,
                        .ctx = ServeCtx::trans,
                        .before_open = [] { clu_cfg.rpc_wind_num = 2; },
                        .handlers = [] {
                          register_unit_scans();
                          register_heap_pipes();
                          set_rfc_handler(RFC_TEST_STORE, [](uint16_t, BodyReader&, BodyWriter& out) {
                            out.put_ui4(store_number(serving->store()));
                            out.put_ui4(store_number(serving->small()));
                          });
                          set_rfc_handler(RFC_TEST_END, on_end_call);
                          set_rfc_handler(RFC_TEST_PIPES, [](uint16_t, BodyReader&, BodyWriter& out) {
                            out.put_i4(rpc_pipe_count());
                          });
                          set_rfc_handler(RFC_TEST_COUNT, [](uint16_t, BodyReader& in, BodyWriter& out) {
                            Store* s = get_store(in.ui4());
                            out.put_i4(s ? static_cast<int32_t>(s->row_num) : -1);
                          });
                        }});
}

int32_t remote_pipes() {
  RfcCall c(3, RFC_TEST_PIPES);
  return c.call().i4();
}

int err_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

template <class S>
struct ScanRun {
  template <class... A>
  explicit ScanRun(A... args) : prep(), scan(args...), ws(static_cast<size_t>(curr_thd()->ws_counter) + 8, 0) {
    scan.init(ws.data());
  }
  ~ScanRun() {
    scan.stop(ws.data());
    scan.clean(ws.data());
  }
  struct Prep {
    Prep() { curr_thd()->ws_counter = 0; }
  } prep;
  S scan;
  std::vector<char> ws;
  char* w() { return ws.data(); }
};

TEST(HeapPipeNodes, ImportStreamsRebuildsAndChangedRowsOfAnotherNode) {
  LoopbackNodes nodes({2, 3});
  qvtest::start_lock_runtime();
  ensure_shared_redo();
  ASSERT_TRUE(nodes.fork_db_node(
      3,
      [&] {
        serving = new ServingDb;
        serving->up();
        init_trans_proxy(64, 2, false);
        become_node(3, nodes.port());
      },
      [] { serving->down(); }));
  become_node(2, nodes.port());
  if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
  TransThd scope;
  begin_trans(false);
  uint32_t store = 0, small = 0;
  {
    RfcCall c(3, RFC_TEST_STORE);
    BodyReader& in = c.call();
    store = in.ui4();
    small = in.ui4();
  }
  auto rows_in = [](uint32_t s) {
    RfcCall c(3, RFC_TEST_COUNT);
    c.args().put_ui4(s);
    return c.call().i4();
  };
  int pipes_before = rpc_pipe_count();

  // Import streams: (rows streamed, store, expected rows, error).
  const std::string wide(static_cast<size_t>(g_blk_size) * 3 / 5, 'w');
  struct Import {
    const char* what;
    std::vector<std::string> rows;
    bool small_store;
    int32_t stored;
    int error;
  };
  const Import imports[] = {
      {"an empty stream", {}, false, 0, 0},
      {"three rows", {"a", "bb", "ccc"}, false, 3, 0},
      // -1: fewer than streamed, the first ones the store took.
      {"rows past what the store holds", std::vector<std::string>(64, wide), true, -1, 0},
      {"a store the node lacks", {"x"}, false, 0, err::STORE_SWITCHING},
  };
  for (const Import& c : imports) {
    uint32_t target = c.error ? 999999 : c.small_store ? small : store;
    int32_t before = c.error ? 0 : rows_in(target);
    int32_t rows = -1, bytes = -1, want_bytes = 0;
    std::vector<int> lens;
    int e = err_of([&] {
      RpcPipe* p = rpc_import_begin(3, target, 0);
      for (size_t i = 0; i < c.rows.size(); i++) {
        Row* r = make_heap_row(curr_mem(), cells::record_of({cells::text_cell(c.rows[i])}));
        lens.push_back(row_len(r));
        rpc_import_row(p, r);
        mc_free(r);
      }
      rpc_import_end(p, rows, bytes);
    });
    EXPECT_EQ(e, c.error) << c.what;
    if (c.error) continue;
    if (c.stored >= 0) EXPECT_EQ(rows, c.stored) << c.what;
    else EXPECT_TRUE(rows > 0 && rows < static_cast<int32_t>(c.rows.size())) << c.what << ": " << rows;
    for (int32_t i = 0; i < rows && i < static_cast<int32_t>(lens.size()); i++) want_bytes += lens[static_cast<size_t>(i)];
    EXPECT_EQ(bytes, want_bytes) << c.what;
    EXPECT_EQ(rows_in(target) - before, rows) << c.what;
  }
  EXPECT_EQ(rpc_pipe_count(), pipes_before);

  // Rebuilds: a node that is not alive gives null; a store the node lacks is
  // passed over and the pipe ends normally.
  EXPECT_EQ(rpc_rebuild_heap(nullptr, 4, 0, nullptr, nullptr, nullptr, 0, 0), nullptr);
  {
    const Tablet none[] = {{3, 999999}};
    RpcPipe* p = rpc_rebuild_heap(nullptr, 3, 0, nullptr, nullptr, none, 0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(err_of([&] { rpc_stop(p); }), 0);
  }

  // Changed rows: every row of the store lies in [0, all); none in an empty
  // window; a scan stopped after its first row ends the serving task.
  Field fields[1]{};
  fields[0].name = const_cast<char*>("C1");
  fields[0].type = sys_dtypes[TYPE_CHAR];
  Table table{};
  table.name = const_cast<char*>("T1");
  table.fields = fields;
  table.field_num = 1;
  MemCtx* m = curr_mem();
  const int32_t stored_rows = rows_in(store);
  struct Window {
    uint64_t low, high;
    int32_t rows;
  };
  for (const Window& win : {Window{0, ~uint64_t{0}, stored_rows}, Window{5, 5, 0}, Window{9, 3, 0}}) {
    Eval* tg[] = {make_field_val(m, &table, 0, 0, 0)};
    ScanRun<USyncScan> r(tg, 1);
    r.scan.set_target(r.w(), 3, store);
    r.scan.set_window(r.w(), win.low, win.high);
    ASSERT_TRUE(r.scan.begin(r.w()));
    int n = 0;
    while (r.scan.next(r.w())) {
      n++;
      EXPECT_FALSE(r.scan.deleted(r.w()));
    }
    EXPECT_EQ(n, win.rows) << win.low << ".." << win.high;
    EXPECT_EQ(rpc_pipe_count(), pipes_before);
  }
  {
    Eval* tg[] = {make_field_val(m, &table, 0, 0, 0)};
    ScanRun<USyncScan> r(tg, 1);
    r.scan.set_target(r.w(), 3, store);
    r.scan.set_window(r.w(), 0, ~uint64_t{0});
    ASSERT_TRUE(r.scan.begin(r.w()));
    ASSERT_TRUE(r.scan.next(r.w()));
    r.scan.stop(r.w());
  }
  EXPECT_EQ(rpc_pipe_count(), pipes_before);
  EXPECT_TRUE(qvtest::eventually([] { return remote_pipes() == 0; })) << "the serving task ended";

  nodes.end_node(3, RFC_TEST_END);
  abort_trans(scope.trans());
}

}  // namespace
