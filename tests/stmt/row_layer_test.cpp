// The row layer over a user heap table with a unique BIGINT index, a CHAR
// index and a BLOB column: every index follows inserts, updates, deletes and
// rollbacks; protection flags, cell checks, large-object forms (in row,
// stored, copied, streamed) and default values.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_redo.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/lob.h"
#include "storage/lob_redo.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "tests/support/test_thd.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/lob.h"
#include "types/ttype.h"

namespace {

using cells::raised;
using cells::record_of;
using cells::text_cell;

// The order is that of fields_ and of the cells in every record built here, so a new column has to
// be added in all three places. COLS is the number of columns.
enum Col { K, V, C, D, COLS };

// Fixture with one table whose rows are changed through the row layer and checked from two sides:
// entries() asks an index for the row positions under a key, and stored() reads a column out of
// the row image. Changes go through statement(), which gives each its own command number and
// undoes a failed one.
class RowLayerTest : public IndexedTableTest {
 protected:
  RowLayerTest() : IndexedTableTest(16) {}
  void set_up_managers() override {
    IndexedTableTest::set_up_managers();
    init_lob_undo();
    // The type table is shared by the whole process, so a type is made only when no earlier test
    // has done it.
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  }
  void SetUp() override {
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    fields_[K] = field("K", TYPE_BIGINT);
    fields_[K].NOT_NULL = 1;
    // V is varying with up to 16 characters, while C is fixed at 5 bytes, so a shorter C value is
    // padded when it is stored.
    fields_[V] = field("V", TYPE_CHAR);
    fields_[V].VARYING = 1;
    fields_[V].SCALE = 16;
    fields_[C] = field("C", TYPE_CHAR);
    fields_[C].SCALE = 5;
    fields_[C].fixed_len = 5;
    fields_[D] = field("D", TYPE_BLOB);
    fields_[D].is_lob = 1;
    table_.name = const_cast<char*>("T");
    table_.fields = fields_;
    table_.field_num = COLS;
    // All four bits are set, which permits every operation. The protection test takes them away: 4
    // stops inserts, 2 updates and 8 deletes.
    table_.acl_mask = 15;
    table_.SUBPARTI_NUM = 1;
    lob_.field_no = D;
    lob_.in_use = 1;
    lob_.gsto_no = create_gstore(uint64_t{1} << 32 | 51, 1, STO_TYPE_LOB);
    // The list of stores is the single number above, so it is a pointer into lob_ itself and stays
    // valid as long as the fixture.
    lob_.gstores = &lob_.gsto_no;
    table_.lob_stores = &lob_;
    table_.lob_num = 1;
    uk_ = make_index(K, TYPE_BIGINT, true);
    ix_ = make_index(V, TYPE_CHAR, false);
    // The row layer finds the indexes to maintain through this list, so an index left out of it
    // would not follow the rows.
    table_.indexes = qvtest::index_list(g_mem, {uk_, ix_});
    checkpoint();
    start_checkpoints();
  }

  // Takes the type from sys_dtypes, so it must run after set_up_managers. The kind 'n' stands for
  // a column without an automatic time stamp; the defaults test uses 'c' and 'u' for the others.
  static Field field(const char* name, int type) {
    Field f{};
    f.name = name;
    f.type = sys_dtypes[type];
    f.ts_kind = 'n';
    return f;
  }
  Index* make_index(int col, int type, bool unique) {
    return add_index(unique ? "UK_T" : "IX_T", unique, col, static_cast<uint8_t>(type));
  }

  // Row positions of the index entries holding the key.
  std::multiset<long long> entries(Index* x, const std::string& key, int type) {
    // Room for the key header and one key item behind it, as both test indexes have a single
    // column.
    std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
    Key* k = reinterpret_cast<Key*>(kb.data());
    k->count = 1;
    k->items[0].type_id = static_cast<uint8_t>(type);
    k->items[0].val = cells::bytes_cell(key);
    // A multiset keeps repeats, so an entry written twice for one row fails a comparison that a
    // set would pass.
    std::multiset<long long> out;
    for (const Tablet& t : pick_btlets(x, 0, k, 0, true)) {
      XVector1K<long long> poss;
      btlet_get_rowposs(get_store(t.store), k, 1, -1, poss);
      for (int i = 0; i < poss.count; i++) out.insert(poss[i]);
      poss.clear();
    }
    return out;
  }
  // The eight bytes of the number as they lie in memory, which is also how a BIGINT appears in a
  // stored row; the tests compare stored(r, K) with it.
  static std::string k8(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
  std::multiset<long long> at_k(int64_t k) { return entries(uk_, k8(k), TYPE_BIGINT); }
  std::multiset<long long> at_v(const std::string& v) { return entries(ix_, v, TYPE_CHAR); }

  // A row of the table; D is NULL unless given.
  Record* row(int64_t k, const std::string& v, QVVar d = QVVar{}) {
    return record_of({cells::fixed_cell(k), text_cell(v), text_cell("c"), d});
  }
  // A record assigning only the given cells (the others absent).
  Record* assign(std::initializer_list<std::pair<int, QVVar>> cells) {
    // Columns not named stay absent and unmarked. CAP_MODIFIED tells the row layer that a column
    // is assigned, so an assigned NULL can be told from a column the update leaves alone.
    std::vector<QVVar> v(COLS);
    for (auto& [c, cell] : cells) {
      v[c] = cell;
      v[c].cap |= CAP_MODIFIED;
    }
    return record_of(v);
  }

  void statement(const std::function<void()>& fn) {
    // A number of its own lets the rollback below undo this statement and leave earlier ones of
    // the same transaction in place.
    ctl_->cmd_no++;
    begin_command(false);
    try {
      fn();
    } catch (QVEx&) {
      // Undoes what the statement did before it failed, such as a row stored before an index
      // refused its key. The error is passed on so that raised() can report its number.
      rollback_cmd(ctl_->cmd_no);
      throw;
    }
    end_command();
  }
  void commit() {
    commit_trans(ctl_);
    // A new transaction starts at once, since the next statement expects one to be open.
    begin_trans(false);
  }

  // Column col of the row at rid as the transaction sees it; nullopt-like
  // "<gone>" when no row is visible and "<null>" for NULL.
  std::string stored(ROWID rid, int col) {
    QVVar img{};
    load_table_vi_row(&table_, rid, &img);
    if (!var_present(&img)) return "<gone>";
    const SRow* r = row_srow(static_cast<const Row*>(var_bytes(&img)));
    std::string out = "<null>";
    if (!srow_is_null(r, col)) {
      // The extent counts from the end of the row header, so the header length is added to reach
      // the value.
      int a, b;
      srow_extent(r, col, a, b);
      out.assign(reinterpret_cast<const char*>(srow_bytes(r)) + srow_header_len(r) + a, b - a);
    }
    // The value was copied into the string first, because the row pointer is no longer valid after
    // this.
    var_release(&img);
    return out;
  }

  // A LOB handle cell of the given kind over bytes that outlive it.
  static QVVar lob_cell(int kind, const std::string& bytes) {
    // The handle and its bytes come from the session's current memory, so the cell can be used
    // after the string passed in is gone.
    auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    h->kind = kind;
    h->len = static_cast<uint32_t>(bytes.size());
    // One byte more than the content, so that empty content still gets an allocation.
    char* p = static_cast<char*>(mc_alloc(curr_mem(), bytes.size() + 1));
    memcpy(p, bytes.data(), bytes.size());
    h->u.ptr = p;
    QVVar c{};
    c.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
    c.data.ptr = h;
    return c;
  }
  // A handle that names a LOB by id and carries no bytes. The streaming test changes its kind
  // afterwards, and the id is then the number sent to the client.
  static QVVar ref_cell(int64_t id, uint32_t len) {
    auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    h->kind = LOB_STORED;
    h->len = len;
    h->u.lob_id = id;
    QVVar c{};
    c.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
    c.data.ptr = h;
    return c;
  }
  static std::string lob_text(int64_t id) {
    LobCtl ctl{};
    lob_open(ctl, id, false);
    std::string s(ctl.length, '\0');
    // An empty LOB is not read at all; the string of length 0 is already the answer.
    if (ctl.length) lob_read(ctl, 0, s.data(), static_cast<int>(ctl.length));
    return s;
  }
  // The form of a stored D value: kind, length and (stored) LOB id.
  struct LobForm {
    int kind;
    uint32_t len;
    int64_t id;
  };
  LobForm form(ROWID rid) {
    std::string d = stored(rid, D);
    LobForm f{0, 0, 0};
    // A stored LOB value starts with 8 bytes of header. The markers "<null>" and "<gone>" have 6
    // characters, so both fall below that and come back as kind 0.
    if (d.size() < 8) return f;
    Blob h{};
    // An in-row value may be shorter than a whole Blob, so no more than its own bytes are copied;
    // the rest of the handle stays zero.
    memcpy(&h, d.data(), d.size() < sizeof h ? d.size() : sizeof h);
    f.kind = lob_kind(&h);
    f.len = h.len;
    // For an in-row value the same bytes hold content, so the id is taken only when the kind says
    // stored.
    f.id = f.kind == LOB_STORED ? h.u.lob_id : 0;
    return f;
  }

  Field fields_[COLS];
  LobStore lob_{};
  Index* uk_ = nullptr;
  Index* ix_ = nullptr;
};

TEST_F(RowLayerTest, EveryIndexFollowsInsertUpdateDeleteAndRollback) {
  std::vector<ROWID> rids;
  // Key k lands at rids[k - 1], which is how the later steps address the rows.
  for (int k = 1; k <= 4; k++)
    statement([&] { rids.push_back(insert_table_row(&table_, row(k, "v" + std::to_string(k)), 0)); });
  EXPECT_EQ(at_k(2), std::multiset<long long>{rids[1].pos});
  EXPECT_EQ(at_v("v2"), std::multiset<long long>{rids[1].pos});

  // An update of both keys: new entries now, the old ones at the commit.
  ROWID r2 = rids[1];
  statement([&] {
    // The call returns where the row now is, and later checks use that position and not the old
    // one.
    r2 = update_table_row(&table_, r2, row(2, "v2"), assign({{K, cells::fixed_cell(int64_t{20})},
                                                             {V, text_cell("w2")}}), true, 0);
  });
  commit();
  EXPECT_TRUE(at_k(2).empty());
  EXPECT_TRUE(at_v("v2").empty());
  EXPECT_EQ(at_k(20), std::multiset<long long>{r2.pos});
  EXPECT_EQ(at_v("w2"), std::multiset<long long>{r2.pos});
  EXPECT_EQ(stored(r2, V), "w2");

  // A delete: the row goes at once for the deleter, its entries at the commit.
  statement([&] { delete_table_row(&table_, rids[2], row(3, "v3"), 0); });
  // Checked before the commit, so this is the deleter's own view of the row.
  EXPECT_EQ(stored(rids[2], K), "<gone>");
  commit();
  EXPECT_TRUE(at_k(3).empty());
  EXPECT_TRUE(at_v("v3").empty());

  // A rolled-back transaction takes its insert, update and delete back.
  ROWID r5{};
  statement([&] { r5 = insert_table_row(&table_, row(5, "v5"), 0); });
  // The returned position is dropped on purpose: after the rollback the row has to be found at
  // rids[0] again.
  statement([&] { update_table_row(&table_, rids[0], row(1, "v1"), assign({{V, text_cell("x1")}}), true, 0); });
  statement([&] { delete_table_row(&table_, rids[3], row(4, "v4"), 0); });
  // Three steps end the transaction and open the next: undo its changes, clean up its state, begin
  // anew. The checks below run in the new transaction.
  rollback_trans(ctl_);
  clean_trans(ctl_);
  begin_trans(false);
  EXPECT_TRUE(at_k(5).empty());
  EXPECT_TRUE(at_v("v5").empty());
  EXPECT_EQ(stored(r5, K), "<gone>");
  EXPECT_TRUE(at_v("x1").empty());
  EXPECT_EQ(stored(rids[0], V), "v1");
  // The delete's index entries would have gone at the commit that never came, so row 4 is still
  // reachable by its key.
  EXPECT_EQ(at_k(4), std::multiset<long long>{rids[3].pos});
  EXPECT_EQ(stored(rids[3], V), "v4");
}

TEST_F(RowLayerTest, ADuplicateUniqueKeyRaisesAndLeavesNoRowOrEntry) {
  ROWID r1{};
  statement([&] { r1 = insert_table_row(&table_, row(1, "a"), 0); });
  statement([&] { insert_table_row(&table_, row(2, "b"), 0); });
  // The unique key fails, and neither the heap row nor an entry in the other index may remain. The
  // lookup of "dup" shows that for V, and the single position under key 1 shows it for K.
  EXPECT_EQ(raised([&] { statement([&] { insert_table_row(&table_, row(1, "dup"), 0); }); }),
            err::DUP_VAL_ON_INDEX);
  EXPECT_TRUE(at_v("dup").empty());
  EXPECT_EQ(at_k(1), std::multiset<long long>{r1.pos});
  // An update onto a taken key likewise, the row keeping its old key.
  EXPECT_EQ(raised([&] {
              statement([&] {
                update_table_row(&table_, r1, row(1, "a"), assign({{K, cells::fixed_cell(int64_t{2})}}), true, 0);
              });
            }),
            err::DUP_VAL_ON_INDEX);
  EXPECT_EQ(stored(r1, K), k8(1));
  // One entry means that the failed update added nothing beside the row that owns key 2.
  EXPECT_EQ(at_k(2).size(), 1u);
}

TEST_F(RowLayerTest, AProtectionFlagRefusesItsOperationNamingTheTable) {
  ROWID r{};
  statement([&] { r = insert_table_row(&table_, row(1, "a"), 0); });
  // The first three masks lack one bit and come to 11, 13 and 7. The last, 10, lacks bits 1 and 4
  // and must still allow an update, so each operation looks at its own bit.
  struct Case {
    uint32_t mask;
    const char* op;
    int want;
  } cases[] = {{15 & ~4u, "insert", err::INSERT_PROTECTED},
               {15 & ~2u, "update", err::UPDATE_PROTECTED},
               {15 & ~8u, "delete", err::DELETE_PROTECTED},
               {2 | 8, "update", 0}};
  for (const Case& c : cases) {
    table_.acl_mask = c.mask;
    std::string op = c.op;
    int got = raised([&] {
      statement([&] {
        if (op == "insert") insert_table_row(&table_, row(9, "z"), 0);
        if (op == "update") update_table_row(&table_, r, row(1, "a"), assign({{V, text_cell("b")}}), true, 0);
        if (op == "delete") delete_table_row(&table_, r, row(1, "a"), 0);
      });
    });
    EXPECT_EQ(got, c.want) << c.op << " with mask " << c.mask;
    // A refusal has to name the table, which is called T here, in the error text.
    if (c.want) {
      EXPECT_NE(std::string(curr_thd()->err_text).find("T"), std::string::npos) << c.op;
    }
  }
  table_.acl_mask = 15;
  EXPECT_TRUE(at_k(9).empty());
  // The update allowed by the last case is what changed "a" to "b"; the refused one left the row
  // alone.
  EXPECT_EQ(stored(r, V), "b");
}

TEST_F(RowLayerTest, CellsAreCheckedAndBroughtToTheirColumnsFormBeforeStoring) {
  // The setting is global, so it is kept and put back for the tests that follow.
  bool saved = g_str_trunc_warning;
  struct Case {
    const char* name;
    QVVar k;
    std::string c;
    bool warn;
    int want_err;
    std::string want_c;
  } cases[] = {
      {"trailing blanks cut, NUL padding", cells::fixed_cell(int64_t{1}), "ab   ", true, 0, std::string("ab\0\0\0", 5)},
      {"over-long kept at 5 with a notice", cells::fixed_cell(int64_t{2}), "abcdefg", true, 0, "abcde"},
      {"over-long refused without truncation", cells::fixed_cell(int64_t{3}), "abcdefg", false, err::STR_TOO_LONG, ""},
      {"NULL into NOT NULL", QVVar{}, "x", true, err::NULL_VAL, ""},
  };
  for (Case& c : cases) {
    g_str_trunc_warning = c.warn;
    // Cleared so that a number found after a successful insert was left by that insert.
    curr_thd()->err_no = 0;
    ROWID rid{};
    int got = raised([&] {
      statement([&] { rid = insert_table_row(&table_, record_of({c.k, text_cell("v"), text_cell(c.c), QVVar{}}), 0); });
    });
    EXPECT_EQ(got, c.want_err) << c.name;
    if (!got) {
      EXPECT_EQ(stored(rid, C), c.want_c) << c.name;
      if (c.want_c == "abcde") {
        // Cutting "abcdefg" to 5 characters is no failure: the row is stored and the number stays
        // behind as a notice. With the setting off, the same number is raised as an error.
        EXPECT_EQ(curr_thd()->err_no, err::STR_TOO_LONG) << c.name;
      }
    }
  }
  g_str_trunc_warning = saved;
}

TEST_F(RowLayerTest, LobValuesTakeTheirStoredForms) {
  // The two lengths sit on either side of the limit: 511 bytes remain in the row and 512 move to a
  // LOB.
  std::string big(512, 'x'), edge(511, 'e');
  QVVar empty{};
  empty.len = VAR_PRESENT;  // a present value without handle
  struct Case {
    const char* name;
    QVVar d;
    int kind;  // 0: NULL
    uint32_t len;
    std::string content;
  } cases[] = {
      {"511 raw bytes stay in the row", lob_cell(LOB_BY_PTR, edge), LOB_INLINE, 511, edge},
      {"512 raw bytes go to a LOB", lob_cell(LOB_OWNED, big), LOB_STORED, 512, big},
      {"an empty present value is an empty in-row LOB", empty, LOB_INLINE, 0, ""},
      {"NULL stays NULL", QVVar{}, 0, 0, ""},
  };
  // Raised before every insert, because K is unique and equal keys would be refused.
  int64_t k = 0;
  for (Case& c : cases) {
    ROWID rid{};
    statement([&] { rid = insert_table_row(&table_, row(++k, "v", c.d), 0); });
    LobForm f = form(rid);
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.len, c.len) << c.name;
    if (c.kind == LOB_STORED) {
      EXPECT_EQ(lob_text(f.id), c.content) << c.name;
    }
    if (c.kind == LOB_INLINE) {
      // The content of an in-row LOB follows its 8-byte header, so the comparison skips that.
      EXPECT_EQ(stored(rid, D).substr(8), c.content) << c.name;
    }
    if (!c.kind) {
      EXPECT_EQ(stored(rid, D), "<null>") << c.name;
    }
  }
  // A reference to another row's LOB is copied into a LOB of its own.
  ROWID src{};
  // One byte more than big, 513 in all, so the source is certain to be a stored LOB with an id
  // that can be referred to.
  statement([&] { src = insert_table_row(&table_, row(++k, "v", lob_cell(LOB_BY_PTR, big + "y")), 0); });
  LobForm a = form(src);
  ROWID copy{};
  statement([&] { copy = insert_table_row(&table_, row(++k, "v", ref_cell(a.id, a.len)), 0); });
  LobForm b = form(copy);
  EXPECT_EQ(b.kind, LOB_STORED);
  // With two separate ids, rewriting the LOB of one row cannot change the other.
  EXPECT_NE(b.id, a.id);
  EXPECT_EQ(lob_text(b.id), big + "y");
  // An unknown form is refused and nothing is stored.
  EXPECT_EQ(raised([&] { statement([&] { insert_table_row(&table_, row(99, "bad", lob_cell(41, "q")), 0); }); }),
            err::DATA_FORMAT);
  EXPECT_TRUE(at_k(99).empty());
}

TEST_F(RowLayerTest, LobUpdatesRewriteAStoredLobInPlace) {
  std::string big(2000, 'b');
  ROWID r1{}, r2{};
  statement([&] { r1 = insert_table_row(&table_, row(1, "v", lob_cell(LOB_BY_PTR, big)), 0); });
  statement([&] { r2 = insert_table_row(&table_, row(2, "v", lob_cell(LOB_BY_PTR, "short")), 0); });
  LobForm before = form(r1);
  ASSERT_EQ(before.kind, LOB_STORED);

  // An update assigning no LOB column leaves the LOB alone.
  statement([&] { r1 = update_table_row(&table_, r1, row(1, "v"), assign({{V, text_cell("w")}}), true, 0); });
  // The id alone would not show a rewrite, so the content is compared as well.
  EXPECT_EQ(form(r1).id, before.id);
  EXPECT_EQ(lob_text(before.id), big);

  // The old image carries the id of the stored LOB, as a row read from the table would, and "w" is
  // the value the update above gave V.
  Record* old = row(1, "w", ref_cell(before.id, before.len));
  struct Case {
    const char* name;
    QVVar d;
    uint32_t len;
  } cases[] = {{"1,000 raw bytes", lob_cell(LOB_BY_PTR, std::string(1000, 'n')), 1000},
               {"an empty value", QVVar{VAR_PRESENT, 0, {}, nullptr}, 0}};
  for (Case& c : cases) {
    statement([&] { r1 = update_table_row(&table_, r1, old, assign({{D, c.d}}), true, 0); });
    LobForm f = form(r1);
    // The 512-byte limit does not move a LOB back into the row: even an empty value keeps the
    // stored form and the same id, with length 0.
    EXPECT_EQ(f.kind, LOB_STORED) << c.name;
    EXPECT_EQ(f.id, before.id) << c.name;
    EXPECT_EQ(f.len, c.len) << c.name;
    // One expression serves both cases: 1,000 letters n for the first and an empty string for the
    // second.
    EXPECT_EQ(lob_text(before.id), std::string(c.len, 'n')) << c.name;
  }
  // 300 bytes over an in-row value stay in the row.
  statement([&] {
    Record* o = row(2, "v");
    r2 = update_table_row(&table_, r2, o, assign({{D, lob_cell(LOB_BY_PTR, std::string(300, 's'))}}), true, 0);
  });
  EXPECT_EQ(form(r2).kind, LOB_INLINE);
  // The value was 5 bytes in the row and grows to 300, still under the limit, so no LOB is made.
  EXPECT_EQ(form(r2).len, 300u);
}

// A connection that records what the server sends and answers with pieces.
struct StreamConn {
  DBC dbc{};  // first member: the callbacks find the StreamConn through it
  std::string sent, input;
  size_t at = 0;
  StreamConn() {
    // Claims to have sent everything at once, so the server has no reason to send a rest again.
    dbc.send = [](DBC* c, const void* b, int n) {
      reinterpret_cast<StreamConn*>(c)->sent.append(static_cast<const char*>(b), n);
      return n;
    };
    dbc.read = [](DBC* c, char* buf, int n) {
      auto* s = reinterpret_cast<StreamConn*>(c);
      // Gives at most what is left. Once the input is used up the answer is -1, as from a broken
      // connection, so a test cannot hang on a missing piece.
      int k = static_cast<int>(std::min<size_t>(n, s->input.size() - s->at));
      memcpy(buf, s->input.data() + s->at, k);
      s->at += k;
      return k > 0 ? k : -1;
    };
  }
  void pieces(std::initializer_list<std::string> ps) {
    input.clear();
    at = 0;
    for (const std::string& p : ps) {
      // A piece is its length in four bytes, highest first, and then its bytes: "abc" becomes 0 0
      // 0 3 a b c. Four zero bytes end the list, so an empty piece in the middle would end it
      // early.
      uint32_t n = static_cast<uint32_t>(p.size());
      char h[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                   static_cast<char>(n)};
      input.append(h, 4);
      input += p;
    }
    input.append(4, '\0');
  }
};

TEST_F(RowLayerTest, AStreamedLobIsAskedForAndReadInPieces) {
  StreamConn conn;
  DBC* saved = curr_thd()->dbc;
  curr_thd()->dbc = &conn.dbc;
  // The id is the client's number for the value and has eight different bytes, so a wrong byte
  // order in the request would show.
  QVVar streamed = ref_cell(0x0102030405060708LL, 0);
  static_cast<Blob*>(streamed.data.ptr)->kind = LOB_STREAMED;

  // The second piece is longer than 65,535 bytes, so its length needs the third byte of the
  // prefix; the two pieces must come out joined in order.
  conn.pieces({"abc", std::string(70000, 'd')});
  ROWID rid{};
  statement([&] { rid = insert_table_row(&table_, row(1, "v", streamed), 0); });
  // The request is the letter S followed by the eight bytes of the id as they lie in memory.
  std::string want_ask = "S" + k8(0x0102030405060708LL);
  EXPECT_EQ(conn.sent, want_ask);
  LobForm f = form(rid);
  ASSERT_EQ(f.kind, LOB_STORED);
  EXPECT_EQ(lob_text(f.id), "abc" + std::string(70000, 'd'));

  // Over a stored LOB the streamed value replaces the content.
  conn.sent.clear();
  conn.pieces({"xy"});
  QVVar again = ref_cell(0x0102030405060708LL, 0);
  static_cast<Blob*>(again.data.ptr)->kind = LOB_STREAMED;
  statement([&] { rid = update_table_row(&table_, rid, row(1, "v", ref_cell(f.id, f.len)), assign({{D, again}}), true, 0); });
  // Two bytes would fit in the row, but the value goes into the LOB already there, under the same
  // id.
  EXPECT_EQ(form(rid).id, f.id);
  EXPECT_EQ(lob_text(f.id), "xy");

  // A client that stops midway fails the statement.
  conn.input = std::string("\0\0\0\x09" "abc", 7);
  conn.at = 0;
  QVVar cut = ref_cell(1, 0);
  static_cast<Blob*>(cut.data.ptr)->kind = LOB_STREAMED;
  EXPECT_EQ(raised([&] { statement([&] { insert_table_row(&table_, row(2, "v", cut), 0); }); }), err::NET_RECV);
  EXPECT_TRUE(at_k(2).empty());
  // The connection is a local of this test, so the session must not keep pointing at it.
  curr_thd()->dbc = saved;
}

TEST_F(RowLayerTest, DefaultsFillOmittedColumns) {
  QVVar seven = cells::of<int64_t>(7);
  Eval* seven_expr = make_const_node(curr_mem(), &seven, TYPE_BIGINT);
  // Each column stands for one source of a default, in the order of the indexes used below.
  Field f[] = {field("E", TYPE_BIGINT), field("TS", TYPE_BIGINT), field("TSE", TYPE_BIGINT),
               field("RV", TYPE_ROWVERSION), field("NN", TYPE_BIGINT), field("N", TYPE_BIGINT),
               field("DEL", TYPE_BIGINT), field("SER", TYPE_BIGINT)};
  f[0].def_val = seven_expr;
  f[1].ts_kind = 'c';
  f[2].ts_kind = 'u';
  f[2].def_val = seven_expr;
  f[4].NOT_NULL = 1;
  f[6].DELETED = 1;
  f[7].IS_SERIAL = 1;
  // A type object of its own, holding nothing but the type id, is put into column RV in place of
  // the entry from sys_dtypes.
  TType rowversion{};
  rowversion.type_id = TYPE_ROWVERSION;
  f[3].type = &rowversion;
  Table t{};
  t.fields = f;
  t.field_num = 8;
  // Every cell starts as -1, so a cell that still holds it was not written.
  Record* r = record_of(std::vector<QVVar>(8, cells::of<int64_t>(-1)));
  // The clock is set to a known value so that the time stamp can be compared exactly; the old
  // value is put back below.
  int64_t now = sys_time_us.exchange(1234567);
  // Stops before column 7, whose default raises an error and is checked by itself at the end.
  for (int c = 0; c < 7; c++) get_default_val(&t, r, c);
  // The value is compared only where a cell must be present, so the one given for N has no effect.
  // Column NN stays unmarked at -1, while the deleted column DEL is marked but also keeps its -1.
  struct Case {
    int col;
    bool marked;
    bool present;
    int64_t value;  // when present
  } cases[] = {{0, true, true, 7},
               {1, true, true, 1234567},  // the current time
               {2, true, true, 7},   // the expression before the time stamp
               {3, true, true, static_cast<int64_t>(ctl_->id)},
               {4, false, true, -1},  // left as it was, for the NOT NULL check to refuse
               {5, true, false, -3},
               {6, true, true, -1}};
  for (const Case& c : cases) {
    const QVVar* v = &r->cells[c.col];
    EXPECT_EQ((v->cap & CAP_MODIFIED) != 0, c.marked) << f[c.col].name;
    EXPECT_EQ(var_present(v), c.present) << f[c.col].name;
    if (c.present) {
      EXPECT_EQ(cells::get<int64_t>(*v), c.value) << f[c.col].name;
    }
  }
  sys_time_us = now;
  EXPECT_EQ(raised([&] { get_default_val(&t, r, 7); }), err::NO_SUPPORT);
}

// No row is inserted here, so both refusals depend on the arguments and the kind of table: a
// missing position gives BAD_BOOKMARK and table kind 3 gives NO_BASE_ROW.
TEST_F(RowLayerTest, RowReadersRefuseNoRowAndOtherTableKinds) {
  QVVar out{};
  EXPECT_EQ(raised([&] { load_table_vi_row(&table_, NO_ROWID, &out); }), err::BAD_BOOKMARK);
  table_.tab_kind = 3;
  EXPECT_EQ(raised([&] { load_table_ai_row(&table_, ROWID{1, 0}, &out); }), err::NO_BASE_ROW);
  // Back to an ordinary table before the fixture is torn down.
  table_.tab_kind = 0;
}

}  // namespace
