// Index tablet calls between two processes: this process is node 2; a
// forked child is node 3 with a node database holding a B-tree, a bitmap
// and a full-text tablet store. A table of calls, each on the stores as the
// steps before left them, gives the answer or error each must have; the
// descriptors of a partition come in one batch, a failed answer as none.
#include <gtest/gtest.h>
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
#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/clu_tablet_calls.h"
#include "cluster/local_cluster.h"
#include "cluster/clu_msg.h"
#include "server/task_pool.h"
#include "cluster/udp_transport.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/bitmap_page.h"
#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/ftlet_page.h"
#include "storage/store.h"
#include "tests/cluster/node_fixture.h"
#include "tests/cluster/row_call_support.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/tree_rows.h"
#include "tests/support/server_proc.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

// These are the global store numbers the child creates its stores under. Calls address a store by
// the number `store_number` gives, while descriptors carry the global one, so the checks compare
// against these.
constexpr uint32_t BT_GSTO = 11, BMP_GSTO = 12, FT_GSTO = 13;
constexpr int16_t RFC_TEST_STORES = 130;  // answers the three stores' numbers
constexpr int16_t RFC_TEST_END = 131;     // ends the serving process

// A gtest fixture used as a plain object in the child, outside the test runner. The empty
// `TestBody` only makes the class concrete, and `up` and `down` run `SetUp` and `TearDown` by hand
// because no runner does it here.
class ServingDb : public HeapDbTest {
 public:
  ServingDb() { gsto_ = 0; }
  void TestBody() override {}
  void up() {
    SetUp();
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    // The order B-tree, bitmap, full-text is a contract: the numbers travel without labels and the
    // test reads them back in this order.
    for (uint32_t g : {BT_GSTO, BMP_GSTO, FT_GSTO}) stores.push_back(store_number(create_store(g, 0, STO_MAJOR, 0, 0, data_->space_id)));
  }
  void down() { TearDown(); }
  std::vector<uint32_t> stores;
};
// Set only in the child, after the fork; in node 2 it stays null. The handler is a plain function
// without captures, so it reaches the fixture through this global.
ServingDb* serving = nullptr;

// Writes the numbers with no count in front, so the caller must read exactly as many as `stores`
// holds.
void on_test_stores(uint16_t, BodyReader&, BodyWriter& out) {
  for (uint32_t s : serving->stores) out.put_ui4(s);
}

// Both processes run this with their own node number. Only ids 2 and 3 are listed, which is why a
// step can use node 4 as one that is not alive.
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RBC | SERVE_CLU_MSG,
                        .ctx = ServeCtx::trans_begun,
                        .handlers = [] {
                          register_tablet_calls();
                          set_rfc_handler(RFC_TEST_STORES, on_test_stores);
                          set_rfc_handler(RFC_TEST_END, on_end_call);
                        }});
}

using Bytes = std::vector<uint8_t>;
// Builds a one-column leaf entry. B-tree and bitmap leaves keep their offsets at different places,
// so each kind of row needs its own form.
Bytes bt_row(const std::string& key, uint64_t pos) { return tree_rows::leaf_entry({key}, pos, LEAF_FORM.offs_at); }
Bytes bmp_row(const std::string& key, uint64_t pos) { return tree_rows::leaf_entry({key}, pos, BMP_LEAF_FORM.offs_at); }
// The cast points into the vector's own storage, so the bytes must outlive the call. A temporary
// passed straight into a call lasts until the full expression ends, which is long enough.
const BtLRow* bt(const Bytes& r) { return reinterpret_cast<const BtLRow*>(r.data()); }
const BmpLRow* bmp(const Bytes& r) { return reinterpret_cast<const BmpLRow*>(r.data()); }

// The global store a descriptor names (its first 4 bytes).
uint32_t gsto_of(const void* d) {
  uint32_t g;
  memcpy(&g, d, sizeof g);
  return g;
}

// Uses the stored length, as the bytes need not end in a NUL. An absent value gets a visible text
// so that it cannot pass for an empty string.
std::string cell_text(const QVVar& v) {
  return var_present(&v) ? std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v)) : "<none>";
}

TEST(TabletCallNodes, TabletCallsAnswerAsTheTabletOperationsOnTheServingNode) {
  LoopbackNodes nodes({2, 3});
  // The fork comes before this process becomes node 2, since a forked child inherits only the
  // calling thread.
  ASSERT_TRUE(nodes.fork_node(3, [&] {
    serving = new ServingDb;
    // The stores must exist before node 3 starts to serve, because the first request asks for
    // their numbers.
    serving->up();
    become_node(3, nodes.port());
    serve_until_ended();
    serving->down();
    // The child must not return into the test runner it was copied from. Its own failed checks are
    // invisible to the parent, so they leave as exit status 1.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }));
  become_node(2, nodes.port());
  TransThd scope;
  // Node 2 never runs the fixture's `SetUp`, so it fills its own type table.
  if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();

  uint32_t bt_store = 0, bmp_store = 0, ft_store = 0;
  {
    RfcCall c(3, RFC_TEST_STORES);
    BodyReader& r = c.call();
    bt_store = r.ui4();
    bmp_store = r.ui4();
    ft_store = r.ui4();
  }
  const uint8_t types[] = {TYPE_CHAR};
  // Two rows share the key "bb" at positions 1 and 3, so the third insert meets an equal key while
  // still being a different entry.
  Bytes b1 = bt_row("bb", 1), a2 = bt_row("aa", 2), b3 = bt_row("bb", 3);
  QVVar cell{};
  bool alone = false;
  int rc = -1;
  void* got[3] = {};
  // Nulls each slot as it frees it, so the next step starts with empty slots and nothing is freed
  // twice.
  auto free_got = [&] {
    for (void*& d : got)
      if (d) mc_free(d), d = nullptr;
  };

  // The steps depend on their order. The three inserts make the check answer 3, deleting "aa"
  // leaves 2, and deleting it again gives NOT_FOUND; a step moved or added in between changes the
  // later counts.
  struct Step {
    const char* what;
    std::function<void()> run;
    int want_rc;  // -1: no result code
    Outcome want;
    std::function<void()> check;
  } steps[] = {
      {"the descriptors of a partition, one batch",
       [&] {
         LetFetch f[] = {{3, bt_store, true}, {3, bt_store + 100, false}};
         clu::rbc_get_lets(LetFamily::btree, 1, f, 2, got);
       },
       -1, {},
       [&] {
         // A failed ASSERT leaves only this lambda, not the test. It keeps the lines below from
         // reading a null descriptor, and the remaining steps still run.
         ASSERT_NE(got[0], nullptr);
         EXPECT_EQ(gsto_of(got[0]), BT_GSTO);
         // Holds only while nothing has been inserted, so this step has to come before the
         // inserts.
         EXPECT_EQ(row_len(static_cast<const uint8_t*>(got[0]), BTLET_FORM), BTLET_MINUS_INF_LEN) << "empty tablet";
         EXPECT_EQ(got[1], nullptr) << "a store the node lacks answers none";
       }},
      {"a batch to a node not alive",
       [&] {
         LetFetch f[] = {{4, bt_store, true}};
         clu::rbc_get_lets(LetFamily::btree, 1, f, 1, got);
       },
       -1, {err::NODE_FAILED, ERR_ERROR}, nullptr},
      {"full-text and bitmap descriptors",
       [&] {
         LetFetch f[] = {{3, ft_store, true}};
         clu::rbc_get_lets(LetFamily::fulltext, 0, f, 1, got);
         LetFetch g[] = {{3, bmp_store, true}};
         clu::rbc_get_lets(LetFamily::bitmap, 1, g, 1, got + 1);
       },
       -1, {},
       [&] {
         ASSERT_NE(got[0], nullptr);
         EXPECT_EQ(static_cast<Ftlet*>(got[0])->gsto_no, FT_GSTO);
         ASSERT_NE(got[1], nullptr);
         EXPECT_EQ(gsto_of(got[1]), BMP_GSTO);
       }},
      {"insert", [&] { rc = clu::rfc_btlet_insert(3, bt_store, bt(b1), types, 1, true, &alone); }, 0, {},
       [&] { EXPECT_TRUE(alone); }},
      {"insert a smaller key", [&] { rc = clu::rfc_btlet_insert(3, bt_store, bt(a2), types, 1, true, &alone); }, 0, {},
       nullptr},
      {"insert beside an equal key", [&] { rc = clu::rfc_btlet_insert(3, bt_store, bt(b3), types, 1, true, &alone); }, 0,
       {}, [&] { EXPECT_FALSE(alone); }},
      {"check counts the entries", [&] { rc = clu::rfc_check_btlet(3, bt_store, types, 1); }, 3, {}, nullptr},
      {"smallest key", [&] { clu::rfc_btlet_get_min_val(3, bt_store, &cell, 1); }, -1, {},
       [&] { EXPECT_EQ(cell_text(cell), "aa"); }},
      {"greatest key", [&] { clu::rfc_btlet_get_max_val(3, bt_store, &cell, 1); }, -1, {},
       [&] { EXPECT_EQ(cell_text(cell), "bb"); }},
      {"delete", [&] { rc = clu::rfc_btlet_delete(3, bt_store, bt(a2), types, 1); }, 0, {}, nullptr},
      {"delete again finds none", [&] { rc = clu::rfc_btlet_delete(3, bt_store, bt(a2), types, 1); }, err::NOT_FOUND, {},
       nullptr},
      {"check after the delete", [&] { rc = clu::rfc_check_btlet(3, bt_store, types, 1); }, 2, {}, nullptr},
      {"the descriptor by a single call", [&] { got[0] = clu::rfc_get_let_info(LetFamily::btree, 3, bt_store, 1); }, -1,
       {}, [&] { EXPECT_EQ(gsto_of(got[0]), BT_GSTO); }},
      {"a store the node does not have",
       [&] { clu::rfc_btlet_insert(3, bt_store + 100, bt(b1), types, 1, false, nullptr); }, -1,
       {err::STORE_SWITCHING, ERR_SYSEX}, nullptr},
      {"node 0", [&] { clu::rfc_btlet_delete(0, bt_store, bt(b1), types, 1); }, -1, {err::NODE_FAILED, ERR_ERROR},
       nullptr},
      {"a row longer than its block",
       [&] {
         // Builds the body by hand, since the wrapper takes a whole row. The block is one byte
         // shorter than the length the row itself states, and the node must refuse it.
         RfcCall c(3, RFC_BTLET_DELETE);
         c.args().put_i4(0);
         c.args().put_ui4(bt_store);
         c.args().put_data(b1.data(), static_cast<uint32_t>(b1.size() - 1));
         c.args().put_ui1(1);
         c.args().put_data(types, 1);
         c.call();
       },
       -1, {ERR_RFC_ARG, ERR_ERROR}, nullptr},
      {"key types of another count",
       [&] {
         // Announces two key types but sends one byte of them.
         RfcCall c(3, RFC_CHECK_BTLET);
         c.args().put_i4(0);
         c.args().put_ui4(bt_store);
         c.args().put_i4(2);
         c.args().put_data(types, 1);
         c.call();
       },
       -1, {ERR_RFC_ARG, ERR_ERROR}, nullptr},
      {"bitmap insert", [&] { rc = clu::rfc_bmplet_insert(3, bmp_store, bmp(bmp_row("k", 70)), types, 1); }, 0, {},
       nullptr},
      // The index check counts a tablet of each family as its node holds it:
      // the leaf entries, the first empty one too.
      {"bitmap check counts the entries", [&] { rc = clu::rfc_check_btlet(3, bmp_store, types, 1); }, 2, {}, nullptr},
      {"bitmap delete", [&] { rc = clu::rfc_bmplet_delete(3, bmp_store, bmp(bmp_row("k", 70)), types, 1); }, 0, {},
       nullptr},
      {"full-text item", [&] { rc = clu::rfc_ftlet_insert_item(3, ft_store, "hello", 5, 2, 40); }, 0, {}, nullptr},
      {"full-text check counts the entries", [&] { rc = clu::rfc_check_btlet(3, ft_store, types, 1); }, 2, {},
       nullptr},
      {"full-text delete", [&] { rc = clu::rfc_ftlet_delete(3, ft_store, "hello", 5, 40); }, 0, {}, nullptr},
      {"full-text word of no bytes",
       [&] {
         RfcCall c(3, RFC_FTLET_INSERT_ITEM);
         c.args().put_i4(0);
         c.args().put_ui4(ft_store);
         c.args().put_ui2(0);
         c.args().put_data("", 0);
         c.args().put_ui8(1);
         c.args().put_ui2(1);
         c.call();
       },
       -1, {ERR_RFC_ARG, ERR_ERROR}, nullptr},
  };
  for (const Step& s : steps) {
    // Without this reset, a call that raises would leave the result of an earlier step in `rc`.
    rc = -1;
    Outcome got_out = outcome_of(s.run);
    EXPECT_EQ(got_out.err_no, s.want.err_no) << s.what;
    // The level means something only for an error, so steps expecting success do not compare it.
    if (s.want.err_no) {
      EXPECT_EQ(got_out.level, s.want.level) << s.what;
    }
    // A call that raises never reaches its assignment, so error steps expect the -1 set above.
    EXPECT_EQ(rc, s.want_rc) << s.what;
    // After an error the outputs may be unset, and some checks read through `got` without testing
    // it.
    if (s.check && got_out.err_no == 0) s.check();
    free_got();
  }
  // The smallest-key and greatest-key steps share this cell, so it is released once, after the
  // loop.
  var_release(&cell);
  // Ends the child's serving loop, after which it tears down its database and exits.
  nodes.end_node(3, RFC_TEST_END);
}

}  // namespace
