// Byte forms of the remote row calls, written and read back: the 28-byte
// transaction record and its pipe form, the copy-node block and what the
// caller's transaction makes of it, change lists, row images and image
// answers; and the refusals of bodies whose counts or lengths do not agree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_row_calls.h"
#include "cluster/rtrans_wire.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/heap_block.h"
#include "storage/index_key.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "tests/cluster/body_bytes.h"
#include "tests/support/cells.h"
#include "tests/cluster/row_call_support.h"
#include "trans/commit.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wire_test::body_of;

// Gives the error number that f throws as a QVEx, or 0 when f returns normally, so a body that
// gets accepted shows up as 0 against the expected number. An exception of another type passes
// through to gtest.
int err_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

// Copies with memcpy because wire fields can lie at unaligned offsets, such as the int32 at offset
// 2 of a key block. There is no bounds check: off + sizeof(T) must stay within b.
template <class T>
T at(const Bytes& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

TEST(RowCallWire, TheTransactionRecordHasItsFieldsAtTheirOffsets) {
  // The values all differ, so two swapped fields would show, and -2 checks that the sign survives
  // in 16 bits. The widths add up to 8 + 8 + 2 + 2 + 4 + 2 + 1 + 1 = 28.
  RTransHead h{0x1122334455667788ull, 0x99, 7, -2, 0x01020304, 3, 1, 0};
  Bytes b = body_of([&](BodyWriter& w) { put_rtrans_head(w, h); });
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(at<uint64_t>(b, 0), 0x1122334455667788ull);
  EXPECT_EQ(at<uint64_t>(b, 8), 0x99u);
  EXPECT_EQ(at<uint16_t>(b, 16), 7);
  EXPECT_EQ(at<int16_t>(b, 18), -2);
  EXPECT_EQ(at<int32_t>(b, 20), 0x01020304);
  EXPECT_EQ(at<int16_t>(b, 24), 3);
  EXPECT_EQ(b[26], 1);
  EXPECT_EQ(b[27], 0);
  BodyReader r(b.data(), b.size());
  RTransHead back = get_rtrans_head(r);
  // Compares the whole storage of the struct, so a field that the reader does not restore fails
  // here even if no offset check above names it.
  EXPECT_EQ(memcmp(&back, &h, sizeof h), 0);
  BodyReader shortr(b.data(), 27);
  EXPECT_EQ(err_of([&] { get_rtrans_head(shortr); }), ERR_RFC_ARG);
}

class RowCallTrans : public ::testing::Test {
 protected:
  // Runs once, before the first test's scope member is constructed; that member is built anew for
  // each test.
  static void SetUpTestSuite() {
    qvtest::start_lock_runtime();
    ensure_shared_redo();
    init_trans_proxy(64, 2, false);
  }
  // Runs while scope is still alive. The tests register participants such as nodes 3, 4 and 64
  // that nobody serves here, so the stubs and the awaited confirmations are dropped before the
  // commit, which would otherwise have to deal with them. The guard's block ends first, so
  // commit_trans is called without the operation lock held.
  void TearDown() override {
    TransCtl* t = scope.trans();
    if (t->active) {
      MutexGuard op(trans_op_lock_of(t));
      free_rtrans_stubs(t);
      t->want_sync = 0;
    }
    if (t->active) commit_trans(t);
  }
  // Reads the counter under the same operation lock that TearDown holds when it resets it.
  int want_sync() {
    MutexGuard op(trans_op_lock_of(scope.trans()));
    return scope.trans()->want_sync;
  }
  TransThd scope;
};

TEST_F(RowCallTrans, TheCallFormNamesTheTransactionAndThisNodeThePipeFormIsOneZeroWithout) {
  unsigned char form[sizeof(RTransHead)];
  ASSERT_EQ(rtrans_pipe_form(scope.trans(), 5, form), 8u) << "no active transaction";
  // Only the 8 bytes reported as written are copied; the rest of form is still uninitialised at
  // this point.
  EXPECT_EQ(at<uint64_t>(Bytes(form, form + 8), 0), 0u);
  begin_trans(false);
  TransCtl* t = scope.trans();
  RTransHead h = rtrans_head_of(t);
  EXPECT_EQ(h.trans_id, t->id);
  EXPECT_EQ(h.node, my_node_id());
  EXPECT_EQ(h.cmd_no, static_cast<int32_t>(t->cmd_no));
  EXPECT_EQ(h.iso_level, t->iso_level);
  EXPECT_EQ(h.outer_id, 0u);
  // Building the pipe form also has a side effect: it enters node 5 as a participant. In the state
  // checks below, 0 means a registered stub and -1 means none.
  ASSERT_EQ(rtrans_pipe_form(t, 5, form), sizeof(RTransHead));
  EXPECT_EQ(memcmp(form, &h, sizeof h), 0) << "a root's pipe form is its call form";
  EXPECT_EQ(rtrans_stub_state(t, 5), 0) << "the pipe's peer takes part";
  EXPECT_EQ(rtrans_stub_state(t, my_node_id()), -1);
}

TEST_F(RowCallTrans, ARecordOfAnotherNodeOrOfNoTransactionIsRefused) {
  RTransHead h{77, 0, 4, 0, 1, 0, 1, 1};
  EXPECT_EQ(err_of([&] { touch_rtrans_head(5, h); }), ERR_RFC_ARG) << "node 4 named, node 5 sent";
  // The node now matches the sender, so this refusal can come only from the zero transaction id.
  h.trans_id = 0;
  EXPECT_EQ(err_of([&] { touch_rtrans_head(4, h); }), ERR_RFC_ARG);
  // A refused record must leave nothing behind: the thread keeps its own transaction as current,
  // and no proxy for transaction 77 of node 4 has been created.
  EXPECT_EQ(curr_thd()->curr_trans, scope.trans());
  EXPECT_EQ(find_proxy_trans(4, 77), nullptr);
}

TEST_F(RowCallTrans, CopyNodesBecomeParticipantsAndEachAddsAnAwaitedConfirmation) {
  begin_trans(false);
  TransCtl* t = scope.trans();
  SyncNodes two;
  two.count = 2;
  two.nodes[0] = 3;
  two.nodes[1] = 4;
  Bytes b = body_of([&](BodyWriter& w) { put_sync_nodes(w, two); });
  // A four-byte count of 2, a two-byte list length of 4 bytes, nodes 3 and 4 as two bytes each,
  // then the eight-byte mask: 4 + 2 + 4 + 8 = 18 bytes.
  EXPECT_EQ(b, (Bytes{2, 0, 0, 0, 4, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  BodyReader r(b.data(), b.size());
  apply_sync_nodes(t, get_sync_nodes(r));
  EXPECT_EQ(rtrans_stub_state(t, 3), 0);
  EXPECT_EQ(rtrans_stub_state(t, 4), 0);
  EXPECT_EQ(want_sync(), 2);

  SyncNodes mask;
  // Bit n of the mask stands for node n + 1, so the highest bit, 63, names node 64. With a zero
  // count the length and the list are both left out, which leaves 4 + 8 = 12 bytes.
  mask.dup_mask = uint64_t{1} << 63;
  b = body_of([&](BodyWriter& w) { put_sync_nodes(w, mask); });
  EXPECT_EQ(b.size(), 12u) << "no node list without a count";
  BodyReader r2(b.data(), b.size());
  apply_sync_nodes(t, get_sync_nodes(r2));
  EXPECT_EQ(rtrans_stub_state(t, 64), 0);
  EXPECT_EQ(want_sync(), 3);

  SyncNodes own;
  own.count = 1;
  own.nodes[0] = my_node_id();
  apply_sync_nodes(t, own);
  EXPECT_EQ(rtrans_stub_state(t, my_node_id()), -1) << "this node never takes part in its own transaction";
  // The confirmation is counted even though no stub is made for this node: the total goes from 3
  // to 4.
  EXPECT_EQ(want_sync(), 4);

  // In turn: a count of 3 over a list of 4 bytes, a count of 1 over a list of 6 bytes, a count of
  // -1, and a zero count followed by only 2 of the mask's 8 bytes.
  for (const Bytes& bad : {Bytes{3, 0, 0, 0, 4, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                           Bytes{1, 0, 0, 0, 6, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                           Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0, 0, 0, 0, 0, 0}}) {
    BodyReader rb(bad.data(), bad.size());
    EXPECT_EQ(err_of([&] { get_sync_nodes(rb); }), ERR_RFC_ARG) << bad.size();
  }
}

TEST(RowCallWire, AChangeListSendsMarkedAndNonEmptyCellsAndANullAsByteOneAndAU16) {
  TransThd scope;
  std::string long_text(20, 'x');
  QVVar marked_null{};
  marked_null.cap = CAP_MODIFIED;
  QVVar plain = cells::bytes_cell("abcd");
  QVVar changed = cells::text_cell(long_text, true);
  // Column 2 is empty and unmarked, so it is not sent: the header says 4 cells but 3 sent. A
  // marked NULL has to travel, or the receiver could not tell "set to NULL" from "not changed".
  Record* rec = cells::record_of({plain, marked_null, QVVar{}, changed});
  Bytes b = body_of([&](BodyWriter& w) { put_change_list(w, rec); });
  Bytes want{4, 0, 3, 0,                      // cells, sent
             0, 0, 0, 0, 4, 0, 'a', 'b', 'c', 'd',  // column 0 unmarked value
             1, 0, 1, 1, 0, 0};               // column 1 marked NULL
  // Column 3, marked, a value of 20 bytes; the text itself follows.
  Bytes tail{3, 0, 1, 0, 20, 0};
  want.insert(want.end(), tail.begin(), tail.end());
  want.insert(want.end(), long_text.begin(), long_text.end());
  EXPECT_EQ(b, want);

  BodyReader r(b.data(), b.size());
  Record* back = get_change_list(r);
  ASSERT_EQ(back->count, 4);
  // Four bytes fit inside the cell, while 20 do not and carry VAR_OUTLINE. The column that was not
  // sent comes back as an empty cell, so positions in the record still equal column numbers.
  EXPECT_EQ(back->cells[0].len, VAR_PRESENT | 4);
  EXPECT_EQ(back->cells[0].cap, 0u);
  EXPECT_EQ(back->cells[1].len, 0u);
  EXPECT_EQ(back->cells[1].cap, CAP_MODIFIED);
  EXPECT_EQ(back->cells[2].len, 0u);
  EXPECT_EQ(back->cells[3].len, VAR_PRESENT | VAR_OUTLINE | 20);
  EXPECT_EQ(back->cells[3].cap, CAP_MODIFIED);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&back->cells[3])), 20), long_text);
  // No cell owns a buffer of its own, so releasing the record is the only cleanup needed.
  for (int i = 0; i < 4; i++) EXPECT_EQ(back->cells[i].buf, nullptr) << i;
  mc_free(back);

  // After the two u16 counts, a sent cell is a u16 column, a mark byte, a kind byte and a u16
  // length with its bytes. Columns must rise strictly: the "not rising" body names column 1 twice,
  // so a repeat is refused as well. With 2 cells the valid columns are 0 and 1, which is why
  // column 2 is past the end.
  struct Bad {
    const char* what;
    Bytes body;
  } bad[] = {
      {"no cells", {0, 0, 0, 0}},
      {"more sent than cells", {1, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"column past the cells", {2, 0, 1, 0, 2, 0, 0, 1, 0, 0}},
      {"columns not rising", {2, 0, 2, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"mark other than 0 or 1", {1, 0, 1, 0, 0, 0, 2, 1, 0, 0}},
      {"kind other than value or NULL", {1, 0, 1, 0, 0, 0, 0, 2, 0, 0}},
      {"value longer than the body", {1, 0, 1, 0, 0, 0, 0, 0, 30, 0, 'a', 'b'}},
      {"cell missing", {1, 0, 1, 0}},
  };
  for (const Bad& c : bad) {
    BodyReader rb(c.body.data(), c.body.size());
    EXPECT_EQ(err_of([&] { get_change_list(rb); }), ERR_RFC_ARG) << c.what;
  }
}

// An object cell (here an in-memory large object, as a package body's text
// is) travels as the bytes a row image holds for it: the row built on the
// serving node from the received list equals the one built from the sent.
TEST(RowCallWire, AChangeListCarriesAnObjectCellAsItsStoredBytes) {
  TransThd scope;
  struct InMemoryLob {  // the value object of kinds 42 and 43
    int32_t kind;
    uint32_t len;
    const uint8_t* data;
  };
  std::string text(300, 't');
  InMemoryLob lob{42, static_cast<uint32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data())};
  QVVar obj{};
  // For an object cell the length is that of the descriptor struct, not of the 300-byte text it
  // points to. Both lob and text must outlive the uses of rec below.
  obj.len = VAR_PRESENT | VAR_OBJECT | static_cast<uint32_t>(sizeof lob);
  obj.data.ptr = &lob;
  obj.cap = CAP_MODIFIED;
  Record* rec = cells::record_of({cells::bytes_cell("ab"), obj});
  Bytes b = body_of([&](BodyWriter& w) { put_change_list(w, rec); });
  BodyReader r(b.data(), b.size());
  Record* back = get_change_list(r);
  ASSERT_EQ(back->count, 2);
  EXPECT_EQ(back->cells[1].len & VAR_OBJECT, 0u);
  // The object flag is gone and the cell holds plain bytes: the 300 of the text plus 8 that its
  // stored form adds, 308 in all.
  EXPECT_EQ(var_len(&back->cells[1]), text.size() + 8);
  int sent_len = 0, back_len = 0;
  SRow* sent_row = make_srow(rec->cells, rec->count, sent_len);
  SRow* back_row = make_srow(back->cells, back->count, back_len);
  ASSERT_EQ(sent_len, back_len);
  EXPECT_EQ(memcmp(sent_row, back_row, static_cast<size_t>(sent_len)), 0);
  mc_free(sent_row);
  mc_free(back_row);
  mc_free(back);
}

TEST(RowCallWire, AKeyBlockIs32BytesAnItemAndItsCellsArriveWithoutAddresses) {
  TransThd scope;
  std::string long_value(12, 'v');
  // The first value has 12 bytes and lies out of line, the second has 2 and is held in the cell,
  // so both ways of travelling are covered.
  ProbeKey key({cells::text_cell(long_value), cells::bytes_cell("ab")});
  key.key->items[1].val.buf = reinterpret_cast<char*>(key.key);  // an address that must not travel
  const int cols[] = {4, 1};
  Bytes b = body_of([&](BodyWriter& w) { put_key_block(w, key.key, cols); });
  // The block is 32 * 2 + 8 = 72 bytes after its own u16 length, so it ends at 74. The long value
  // takes 2 + 12 bytes up to 88, and the column numbers 2 + 8 up to 98.
  ASSERT_EQ(at<uint16_t>(b, 0), 72);
  EXPECT_EQ(at<int32_t>(b, 2), 2);
  EXPECT_EQ(at<int32_t>(b, 10), TYPE_CHAR);
  EXPECT_EQ(at<uint64_t>(b, 2 + 8 + 16), 0u) << "the out-of-line value's address";
  EXPECT_EQ(at<uint64_t>(b, 2 + 8 + 32 + 24), 0u) << "the own buffer's address";
  EXPECT_EQ(at<uint16_t>(b, 74), 12) << "the long value follows the key";
  EXPECT_EQ(at<uint16_t>(b, 88), 8);
  EXPECT_EQ(b.size(), 98u);

  BodyReader r(b.data(), b.size());
  const int* back_cols = nullptr;
  Key* back = get_key_block(r, &back_cols);
  ASSERT_EQ(back->count, 2);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&back->items[0].val)), 12), long_value);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&back->items[1].val)), 2), "ab");
  EXPECT_EQ(back->items[1].val.buf, nullptr);
  EXPECT_EQ(back_cols[0], 4);
  EXPECT_EQ(back_cols[1], 1);
  mc_free(back);

  // Returns a copy of the valid body with the bytes at off replaced, so that each case below
  // breaks one thing and the rest still agrees.
  auto patched = [&](size_t off, std::vector<uint8_t> bytes) {
    Bytes p = b;
    std::copy(bytes.begin(), bytes.end(), p.begin() + static_cast<long>(off));
    return p;
  };
  struct Bad {
    const char* what;
    Bytes body;
  } bad[] = {
      {"block length not 32n + 8", patched(0, {71, 0})},
      {"count other than the block's", patched(2, {3, 0, 0, 0})},
      {"out-of-line length other than the cell's", patched(74, {11, 0})},
      {"inline value longer than 8 bytes", patched(2 + 8 + 32 + 32 - 24, {9, 0, 0, 0x80})},
      {"column block of another length", patched(88, {4, 0})},
      {"cut short", Bytes(b.begin(), b.end() - 1)},
  };
  for (const Bad& c : bad) {
    BodyReader rb(c.body.data(), c.body.size());
    EXPECT_EQ(err_of([&] { get_key_block(rb, &back_cols); }), ERR_RFC_ARG) << c.what;
  }
  // Here the writer is the side that refuses. cols has just two entries, so the item limit must be
  // checked before 33 column numbers are read from it.
  ProbeKey many(std::vector<QVVar>(33, cells::bytes_cell("m")));
  EXPECT_EQ(err_of([&] { body_of([&](BodyWriter& w) { put_key_block(w, many.key, cols); }); }), ERR_RFC_ARG)
      << "more than 32 items";
}

TEST(RowCallWire, ARowTravelsWithItsSpareBytesAndOnlyWellFormedRowsAreTaken) {
  TransThd scope;
  // 255 is the largest data length that a one-byte offset entry can hold; 256 needs two-byte
  // entries and sets SROW_WIDE.
  for (int data : {255, 256}) {
    std::string s(static_cast<size_t>(data), 'r');
    Row* row = make_heap_row(curr_mem(), cells::record_of({cells::bytes_cell(s)}));
    Bytes b = body_of([&](BodyWriter& w) { put_row_image(w, row); });
    int entry = data > 255 ? 2 : 1;  // offset entry width
    size_t len = ROW_PREFIX + 2 + 1 + entry + data + ROW_TRAILER;
    ASSERT_EQ(at<uint16_t>(b, 0), len) << data;
    EXPECT_EQ((b[2 + ROW_PREFIX] & SROW_WIDE) != 0, data > 255) << data;
    BodyReader r(b.data(), b.size());
    // The sent length counts the trailer, but the comparison stops before it.
    EXPECT_EQ(memcmp(get_row_image(r), row, len - ROW_TRAILER), 0);

    Bytes shorter = b;
    shorter[0]--;
    BodyReader rs(shorter.data(), shorter.size());
    EXPECT_EQ(err_of([&] { get_row_image(rs); }), ERR_RFC_ARG) << "length one short of the row, " << data;
    Bytes lying = b;
    // Flipping the lowest bit turns 255 into 254 and 256 into 257, so the table is tried with a
    // length that is too small and one that is too large.
    lying[2 + ROW_PREFIX + 3] ^= 0x01;  // the data length in the offset table
    BodyReader rl(lying.data(), lying.size());
    EXPECT_EQ(err_of([&] { get_row_image(rl); }), ERR_RFC_ARG) << "data length wrong, " << data;
    mc_free(row);
  }
  // The length of 4 agrees with the body, so what gets refused is a row too short to be one.
  Bytes tiny{4, 0, 1, 2, 3, 4};
  BodyReader rt(tiny.data(), tiny.size());
  EXPECT_EQ(err_of([&] { get_row_image(rt); }), ERR_RFC_ARG);
}

TEST(RowCallWire, AnImageAnswerFillsTheCellInlineOrInItsGrownBuffer) {
  TransThd scope;
  std::string img(40, 'i');
  QVVar src = cells::text_cell(img);
  Bytes b = body_of([&](BodyWriter& w) { put_image_answer(w, &src); });
  // The same cell takes all four answers in turn, so each also has to replace the state left by
  // the one before.
  QVVar cell{};
  var_write(&cell, "0123456789", 10);  // a buffer of 10 bytes
  BodyReader r(b.data(), b.size());
  get_image_answer(r, &cell, true);
  EXPECT_EQ(cells::str(cell), img);
  EXPECT_EQ(var_cap(&cell), 80u) << "grown to twice the image";

  Bytes small = body_of([&](BodyWriter& w) { w.put_data("abc", 3); });
  BodyReader rs(small.data(), small.size());
  get_image_answer(rs, &cell, true);
  EXPECT_EQ(cell.len & VAR_OUTLINE, 0u);
  EXPECT_EQ(cells::str(cell), "abc");

  // The same zero-length answer reads in two ways, chosen by the last argument: true makes the
  // cell absent, false makes it present with length 0.
  Bytes none{0, 0};
  BodyReader rn(none.data(), none.size());
  get_image_answer(rn, &cell, true);
  EXPECT_FALSE(var_present(&cell)) << "no image";
  BodyReader re(none.data(), none.size());
  get_image_answer(re, &cell, false);
  EXPECT_TRUE(var_present(&cell)) << "the deleted row's image is never absent";
  EXPECT_EQ(var_len(&cell), 0u);
  var_release(&cell);
}

}  // namespace
