// Remote heap row calls between two processes: this process is node 2 with
// a transaction of its own; a forked child is node 3 with a node database
// and one heap store. A table of calls, each on the store as the steps
// before left it, gives the answer or error each must have; a second
// transaction of node 2 sees none of the first one's changes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "catalog/cata_type.h"
#include "cluster/clu_body.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "cluster/rtrans_wire.h"
#include "cluster/udp_transport.h"
#include "tests/cluster/node_fixture.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/heap_block.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/server_proc.h"
#include "tests/cluster/row_call_support.h"
#include "server/mutex_guard.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Upper 32 bits of a row id's pos carry this number, so the import and insert steps compare pos >>
// 32 with it.
constexpr uint32_t GSTO = 7;
constexpr int16_t RFC_TEST_STORE = 130;  // answers the heap store's number
constexpr int16_t RFC_TEST_END = 131;    // ends the serving process
// Reads a pipe's transaction form and answers the id it names when the
// thread was bound to that transaction's proxy, else 0.
constexpr uint16_t RPC_TEST_TRANS = 5;

// The serving node's database: one heap store numbered GSTO.
class ServingDb : public HeapDbTest {
 public:
  // Set in the constructor so the number is in place before up() runs SetUp.
  ServingDb() { gsto_ = GSTO; }
  void TestBody() override {}
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();  // the key checks compare CHAR items
  }
  void down() { TearDown(); }
  uint32_t store_no() const { return store_number(store_); }
};
// Set only in the forked child, and before become_node registers the handler that dereferences it.
// Node 2 registers the same handler while its own pointer stays null, so RFC_TEST_STORE may only
// be asked of node 3.
ServingDb* serving = nullptr;

void on_test_store(uint16_t, BodyReader&, BodyWriter& out) { out.put_ui4(serving->store_no()); }

// The answer starts at 0 and becomes the transaction id only when a head was read, a proxy exists
// for that node and id, and the thread's current transaction is that same proxy. A reply goes out
// in every case, because the test blocks reading exactly eight bytes.
void svc_test_trans(RpcPipe* p) {
  RTransHead h;
  uint64_t named = 0;
  if (get_rtrans_pipe(p, h)) {
    touch_rtrans_pipe_head(h);
    TransCtl* proxy = find_proxy_trans(h.node, h.trans_id);
    if (proxy && curr_thd()->curr_trans == proxy) named = h.trans_id;
    // Puts the thread back on its own transaction, so it does not stay bound to the caller's proxy
    // once the service is done.
    bind_trans(curr_thd()->own_trans);
  }
  rpc_send(p, &named, sizeof named);
}

// Both processes run this with the same settings and handlers; only the node number differs. Nodes
// 2 and 3 alone are listed, which is why the steps can use node 4 as one that is not alive.
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RPC,
                        .ctx = ServeCtx::trans,
                        .handlers = [] {
                          set_rpc_service(RPC_TEST_TRANS, svc_test_trans);
                          register_row_calls();
                          set_rfc_handler(RFC_TEST_STORE, on_test_store);
                          set_rfc_handler(RFC_TEST_END, on_end_call);
                        }});
}

Row* row_of(const std::string& s) { return make_heap_row(curr_mem(), cells::record_of({cells::bytes_cell(s)})); }

// The serialised row of an image cell, or "" for no image.
std::string srow_of(const QVVar& cell) {
  // An absent image becomes an empty string, so a step that expects a row fails on the comparison
  // instead of reading through a missing pointer.
  if (!var_present(&cell)) return "";
  const auto* r = static_cast<const Row*>(var_bytes(&cell));
  // The length is passed explicitly because serialised bytes may contain zeros, where a plain C
  // string would stop.
  return std::string(reinterpret_cast<const char*>(row_srow(r)), srow_len(row_srow(r)));
}
std::string srow_of(const Row* r) {
  return std::string(reinterpret_cast<const char*>(row_srow(r)), srow_len(row_srow(r)));
}

TEST(RowCallNodes, HeapRowCallsAnswerAsTheLocalOperationsOnTheServingNode) {
  LoopbackNodes nodes({2, 3});
  // The log's writer thread does not cross the fork: the parent's log is
  // started and flushed first, and the child runs a writer of its own.
  qvtest::start_lock_runtime();
  ensure_shared_redo();
  quiesce_before_fork();
  ASSERT_TRUE(nodes.fork_node(3, [&] {
    start_child_log_writer();
    serving = new ServingDb;
    serving->up();
    // Done before become_node, so proxies can be made by the time node 2's first transactional
    // call arrives.
    init_trans_proxy(64, 2, false);
    become_node(3, nodes.port());
    serve_until_ended();
    serving->down();
    // Leaves at once, without returning into the child's copy of the test runner; failed
    // expectations in the child survive only as exit status 1.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }));
  become_node(2, nodes.port());
  TransThd scope;
  begin_trans(false);
  TransCtl* me = scope.trans();

  // The store was created in the child's memory after the fork, so its number has to be fetched by
  // a call.
  uint32_t store = [] {
    RfcCall c(3, RFC_TEST_STORE);
    return c.call().ui4();
  }();
  // 255 is the largest length that fits in one byte and 256 the first that needs two, so the two
  // rows lie on either side of that limit.
  std::string a_text(255, 'a'), b_text(256, 'b');
  Row* row_a = row_of(a_text);
  Row* row_b = row_of(b_text);
  ROWID rid_a{}, rid_b{}, rid_i{};
  QVVar cell{};
  // A row id's pos is the store number from bit 32, the block from bit 16 and the slot below. For
  // example 0x700000001 is store 7, block 0, slot 1; the casts drop the higher parts.
  auto blk = [](const ROWID& r) { return static_cast<BlkNo>(r.pos >> 16); };
  auto slot = [](const ROWID& r) { return static_cast<SlotNo>(r.pos); };
  int rc = -1;

  ProbeKey key_a({cells::bytes_cell(a_text)}), key_none({cells::bytes_cell("none")});
  const int col0[] = {0};
  XVector1K<long long> poss;
  // The row ids are known only after the insert steps have run, so the list is filled from inside
  // a step and not here. Clearing first keeps a repeated call from adding duplicates.
  auto positions = [&] {
    poss.clear();
    poss.add(rid_a.pos);
    poss.add(rid_b.pos);
  };

  // An empty cell marked CAP_MODIFIED sets its column to NULL; an empty cell without the mark
  // leaves the column as it is.
  QVVar null_mark{};
  null_mark.cap = CAP_MODIFIED;
  Record* to_null = cells::record_of({null_mark});

  // Steps run in order and share rc, cell and the row ids through captured references, so each
  // depends on those before it: the inserts supply the ids, and the deletes come after the reads
  // that need the rows. Moving or removing one can change what later steps must expect.
  struct Step {
    const char* what;
    std::function<void()> run;
    int want_rc;  // -1: no result code
    Outcome want;
    std::function<void()> check;
  } steps[] = {
      {"import, outside the transaction",
       [&] { rc = rfc_import_heap_row(3, store, row_of("imported"), 0, rid_i, 0); }, 0, {},
       [&] {
         EXPECT_EQ(rid_i.pos >> 32, GSTO);
         EXPECT_EQ(rtrans_stub_state(me, 3), -1) << "no participant entered";
       }},
      {"import writing a replica", [&] { rfc_import_heap_row(3, store, row_a, 0, rid_i, HEAP_LOCAL_ONLY); }, -1,
       {err::RFC_ARG, ERR_ERROR}, nullptr},
      {"insert a row of 255 data bytes", [&] { rc = rfc_insert_heap_row(3, store, row_a, 0, rid_a, 0); }, 0, {},
       [&] { EXPECT_EQ(rid_a.pos >> 32, GSTO); }},
      {"insert a row of 256 data bytes", [&] { rc = rfc_insert_heap_row(3, store, row_b, 0, rid_b, 0); }, 0, {},
       [&] { EXPECT_NE(rid_b.pos, rid_a.pos); }},
      {"own insert seen", [&] { rfc_copy_heap_vi(3, store, blk(rid_a), slot(rid_a), &cell); }, -1, {},
       [&] { EXPECT_EQ(srow_of(cell), srow_of(row_a)); }},
      {"before image of the own insert", [&] { rfc_copy_heap_bi(3, store, blk(rid_a), slot(rid_a), &cell); }, -1, {},
       [&] { EXPECT_EQ(srow_of(cell), srow_of(row_a)); }},
      {"unique check finds the row",
       [&] {
         // First use of the positions; the check steps that follow reuse the same list. Only row a
         // holds 255 times 'a', so one match is expected among the two rows.
         positions();
         rc = rfc_heap_chk_uk(3, store, poss, 0, 2, key_a.key, col0);
       },
       1, {}, nullptr},
      {"foreign check finds it", [&] { rc = rfc_heap_chk_fk(3, store, poss, 0, 2, key_a.key, col0); }, 1, {},
       nullptr},
      {"unique check of a key no row holds", [&] { rc = rfc_heap_chk_uk(3, store, poss, 0, 2, key_none.key, col0); },
       0, {}, nullptr},
      {"a check over no rows", [&] { rc = rfc_heap_chk_uk(3, store, poss, 1, 1, key_a.key, col0); }, 0, {},
       nullptr},
      {"a check on a store being moved", [&] { rfc_heap_chk_uk(3, store + 100, poss, 0, 2, key_a.key, col0); }, -1,
       {err::STORE_SWITCHING, ERR_SYSEX}, nullptr},
      {"a column set to NULL", [&] { rc = rfc_update_heap_row(3, store, blk(rid_a), slot(rid_a), to_null, 0); }, 0,
       {}, nullptr},
      {"the update seen", [&] { rfc_copy_heap_ai(3, store, blk(rid_a), slot(rid_a), &cell); }, -1, {},
       [&] {
         // A fatal assertion in a lambda leaves only the lambda; here it keeps the next line from
         // reading an image that is not there.
         ASSERT_TRUE(var_present(&cell));
         EXPECT_TRUE(srow_is_null(row_srow(static_cast<const Row*>(var_bytes(&cell))), 0));
       }},
      {"an empty slot has no image", [&] { rfc_copy_heap_vi(3, store, blk(rid_a), 99, &cell); }, -1, {},
       [&] { EXPECT_FALSE(var_present(&cell)); }},
      {"copy and delete",
       [&] { rc = rfc_copy_delete_heap_row(3, store, blk(rid_b), slot(rid_b), &cell, 0); }, 0, {},
       [&] { EXPECT_EQ(srow_of(cell), srow_of(row_b)); }},
      {"own delete seen", [&] { rfc_copy_heap_vi(3, store, blk(rid_b), slot(rid_b), &cell); }, -1, {},
       [&] { EXPECT_FALSE(var_present(&cell)); }},
      {"delete", [&] { rc = rfc_delete_heap_row(3, store, blk(rid_a), slot(rid_a), 0); }, 0, {}, nullptr},
      {"delete again", [&] { rc = rfc_delete_heap_row(3, store, blk(rid_a), slot(rid_a), 0); }, err::NOT_FOUND, {},
       nullptr},
      {"a store the node does not have", [&] { rc = rfc_delete_heap_row(3, store + 100, 0, 1, 0); }, -1,
       {err::STORE_SWITCHING, ERR_SYSEX}, nullptr},
      {"node 0", [&] { rfc_insert_heap_row(0, store, row_a, 0, rid_a, 0); }, -1, {err::NODE_FAILED, ERR_ERROR},
       nullptr},
      {"a node not alive", [&] { rfc_delete_heap_row(4, store, 0, 1, 0); }, -1, {err::NODE_FAILED, ERR_ERROR},
       [&] { EXPECT_EQ(rtrans_stub_state(me, 4), -1) << "nothing was sent, no participant entered"; }},
      {"a transaction record of another node",
       [&] {
         // Built by hand because rfc_delete_heap_row takes no transaction record. The head is this
         // transaction's own except for node 5, while the sender is node 2, and the call must be
         // refused for that.
         RfcCall c(3, RFC_DELETE_HEAP_ROW);
         RTransHead h = rtrans_head_of(me);
         h.node = 5;
         put_rtrans_head(c.args(), h);
         c.args().put_i4(static_cast<int32_t>(store));
         c.args().put_i2(0);
         c.args().put_i2(1);
         c.args().put_i2(0);
         c.call();
       },
       -1, {err::RFC_ARG, ERR_ERROR}, nullptr},
      {"a change list cut short",
       [&] {
         // The head and store are valid, but the body ends after four short numbers with no cell
         // data behind them. The server must refuse it rather than read past the end.
         RfcCall c(3, RFC_UPDATE_HEAP_ROW);
         put_rtrans_head(c.args(), rtrans_head_of(me));
         c.args().put_i4(static_cast<int32_t>(store));
         c.args().put_i2(0);
         c.args().put_i2(1);
         c.args().put_i2(1);
         c.args().put_i2(1);
         c.call();
       },
       -1, {err::RFC_ARG, ERR_ERROR}, nullptr},
  };
  for (const Step& s : steps) {
    // Reset for each step so an earlier result cannot pass for this one. A call that raises an
    // error never reaches its assignment, which is why such steps expect -1.
    rc = -1;
    Outcome got = outcome_of(s.run);
    EXPECT_EQ(got.err_no, s.want.err_no) << s.what;
    if (s.want.err_no) {
      EXPECT_EQ(got.level, s.want.level) << s.what;
    }
    EXPECT_EQ(rc, s.want_rc) << s.what;
    if (s.check && got.err_no == 0) s.check();
  }
  // The state is -1 for a node that has not joined, as after the import, and 0 here: the inserts
  // entered node 3, and the refused calls since then have not removed it.
  EXPECT_EQ(rtrans_stub_state(me, 3), 0) << "the serving node takes part in the transaction";

  // A pipe carries the transaction, or a single zero without one.
  for (TransCtl* t : {me, static_cast<TransCtl*>(nullptr)}) {
    RpcOpen p(3, RPC_TEST_TRANS);
    put_rtrans_pipe(p.get(), 3, t);
    // Pushes the request out before the read below waits for its answer.
    rpc_flush(p.get());
    // Starts at 1 so that the 0 expected without a transaction has to come from the reply.
    uint64_t named = 1;
    rpc_read(p.get(), &named, sizeof named);
    EXPECT_EQ(named, t ? me->id : 0u);
    p.stop();
  }

  // Another transaction of this node does not see the first one's rows.
  ROWID rid_c{};
  // Rows a and b are deleted by now, so finding neither would prove nothing; this row exists for
  // the first transaction and is still uncommitted.
  ASSERT_EQ(rfc_insert_heap_row(3, store, row_of("seen later"), 0, rid_c, 0), 0);
  // The second transaction gets a thread of its own, leaving this thread's current one in place.
  // Joining at once keeps the captured locals alive while it runs.
  std::thread([&] {
    TransThd other;
    begin_trans(false);
    QVVar c{};
    EXPECT_EQ(outcome_of([&] { rfc_copy_heap_vi(3, store, blk(rid_c), slot(rid_c), &c); }).err_no, 0);
    EXPECT_FALSE(var_present(&c)) << "not committed";
    var_release(&c);
  }).join();

  var_release(&cell);
  poss.clear();
  nodes.end_node(3, RFC_TEST_END);
  {
    // Node 3 has been ended, so its participant entry is removed under the transaction's lock
    // before the abort, which would otherwise still have that node to roll back. The lock is
    // released at the closing brace, ahead of abort_trans.
    MutexGuard op(trans_op_lock_of(me));
    free_rtrans_stubs(me);
  }
  abort_trans(me);
}

}  // namespace
