// Index-organised tablets in real local stores of a small node database:
// the row, separator and descriptor forms, the first insert and the split
// thresholds, the full tablet and other refusals, rows found again after
// splits, row versions seen by concurrent transactions, key checks, undo,
// single-record replay rules, random work against an in-memory model (also
// from 8 threads), replay of a workload's records onto an empty store, and a
// replica following through the mirror messages.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_internal.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/mirror_loop.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/type_ids.h"

namespace {

using qvtest::Session;
using cells::raised;
using cells::record_of;
using cells::text_cell;

// Both types stand here, but the inserts pass a key count of 1, so the BIGINT alone is the key and
// the text is plain data.
const uint8_t KEY_TYPES[2] = {TYPE_BIGINT, TYPE_CHAR};

// A probe key over BIGINT values (nullopt: a bound mark of -1).
struct ProbeKey {
  std::vector<uint8_t> bytes;
  explicit ProbeKey(const std::vector<std::optional<int64_t>>& vals) {
    // The buffer stands for a Key of 8 head bytes and 32 bytes per item, so two values take 72. It
    // must have its full size before key() is written through, and the zero fill leaves bound at 0
    // for items that carry a value.
    bytes.assign(8 + 32 * vals.size(), 0);
    key()->count = static_cast<int>(vals.size());
    for (size_t j = 0; j < vals.size(); j++) {
      KeyItem& it = key()->items[j];
      it.type_id = TYPE_BIGINT;
      if (!vals[j]) {
        it.bound = -1;
        continue;
      }
      int64_t v = *vals[j];
      memcpy(it.val.data.bytes, &v, 8);
      it.val.len = VAR_PRESENT | 8;
    }
  }
  // Points into bytes, so the result is usable only while the probe lives.
  Key* key() { return reinterpret_cast<Key*>(bytes.data()); }
};

// A stored row read back: key, value, delete mark, ids.
struct Seen {
  int64_t key;
  std::string val;
  bool deleted;
  uint64_t id, writer;
  // The writer is left out: two rows compare equal when key, value, delete mark and row id agree,
  // whichever transaction wrote them.
  bool operator==(const Seen& o) const { return key == o.key && val == o.val && deleted == o.deleted && id == o.id; }
};
// Copies everything out of r, so the result outlives the page or cell it came from. A first column
// that is NULL or not 8 bytes long leaves the key at 0, and a NULL value reads the same as an
// empty one.
Seen seen_of(const uint8_t* r) {
  int l0, l1;
  const uint8_t* k = brow_col(r, 0, l0);
  const uint8_t* v = brow_col(r, 1, l1);
  int64_t key = 0;
  if (k && l0 == 8) memcpy(&key, k, 8);
  return {key, v ? std::string(reinterpret_cast<const char*>(v), l1) : "", brow_deleted(r), brow_id(r),
          brow_writer(r)};
}

class IotTest : public HeapDbTest {
 protected:
  IotTest() {
    chunk_blocks_ = 512;
    // This number comes back in the upper half of each ROWID's position: the first row of block 0
    // is at (9 << 32) | 1.
    gsto_ = 9;
    single_node_ = true;
  }
  void set_up_managers() override { init_iot_undo(); }
  void SetUp() override {
    HeapDbTest::SetUp();
    // The type table outlives a single test, so a type registered by an earlier test is kept.
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  }
  void TearDown() override {
    // Ends the mirroring even when a test leaves early, since the message loop is a local of that
    // test and is gone by now. The store is missing when the set-up failed.
    if (store_) store_->mirror_nid[0] = 0;
    HeapDbTest::TearDown();
  }

  // A row (BIGINT key, text) in the current memory context.
  static BRow* mk(int64_t key, const std::string& val) {
    std::vector<QVVar> c{cells::fixed_cell(key), text_cell(val)};
    return make_iot_row(curr_mem(), record_of(c));
  }
  // Without rc a refusal fails the test; with rc the code goes to the caller, who is then expected
  // to look at it. The ROWID's aux is the row id, which stays with the row when a split moves it.
  ROWID insert(Store* s, int64_t key, const std::string& val, int* rc = nullptr) {
    ROWID out{};
    int r = insert_iot_row(s, mk(key, val), KEY_TYPES, 1, out, 0);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0);
    return out;
  }
  ROWID insert(int64_t key, const std::string& val) { return insert(store_, key, val); }
  // The lower half of the position is block, then slot, 16 bits each: (9 << 32) | 0x00020003 is
  // block 2, slot 3.
  static int16_t blk_of(const ROWID& r) { return static_cast<int16_t>(r.pos >> 16 & 0xFFFF); }
  static int16_t slot_of(const ROWID& r) { return static_cast<int16_t>(r.pos & 0xFFFF); }
  int update(const ROWID& r, const std::string& val) {
    // An empty cell leaves its column as stored, so the update changes the text and keeps the key.
    std::vector<QVVar> c{QVVar{}, text_cell(val, true)};
    return update_iot_row(store_, blk_of(r), slot_of(r), static_cast<uint64_t>(r.aux), record_of(c), 0);
  }
  int del(const ROWID& r) { return delete_iot_row(store_, blk_of(r), slot_of(r), static_cast<uint64_t>(r.aux), 0); }
  // The visible image of the row as the current transaction reads it.
  std::optional<Seen> visible(Store* s, const ROWID& r) {
    // No value means that the current transaction sees no version of the row: not yet committed by
    // another, deleted, or rolled back. The place in r may be out of date, as the row id decides.
    QVVar c{};
    copy_vi_brow(s, blk_of(r), slot_of(r), static_cast<uint64_t>(r.aux), &c);
    std::optional<Seen> out;
    if (var_present(&c)) out = seen_of(static_cast<const uint8_t*>(var_bytes(&c)));
    // Released only after seen_of has copied the image out of the cell.
    var_release(&c);
    return out;
  }
  std::optional<Seen> visible(const ROWID& r) { return visible(store_, r); }
  // Answers how many rows hold the key as 0, 1 or 2, where 2 stands for two or more. Inserts of
  // transactions still open count as well.
  int ukey(Store* s, int64_t k) {
    ProbeKey p({k});
    return iot_check_ukey(s, p.key(), 1);
  }

  static std::vector<uint8_t> page(Store* s, int blk) {
    // The block is copied whole under a shared latch that is dropped before returning, so the
    // caller may change the tablet while holding the copy, and the copy does not follow those
    // changes.
    Buffer* b = lock_space_buff(store_space(s), bt::space_blk(s, blk), LOCK_S, 0);
    std::vector<uint8_t> out(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
    unlock_buff(b, REUSE_LAST);
    return out;
  }
  // Points into p. A temporary page may be passed only where the result is used up within the same
  // expression.
  static const Block* blk(const std::vector<uint8_t>& p) { return reinterpret_cast<const Block*>(p.data()); }
  // A slot word packs the entry's offset and its length; at_len takes the other half of the same
  // word.
  static const uint8_t* at(const std::vector<uint8_t>& p, int i) { return p.data() + slot_off(bt::slot_word(blk(p), i)); }
  static int at_len(const std::vector<uint8_t>& p, int i) { return slot_len(bt::slot_word(blk(p), i)); }
  // Every row of the leaf chain from block 0, low-boundary rows left out.
  static std::vector<Seen> leaf_walk(Store* s) {
    std::vector<Seen> out;
    // Pages are latched one at a time, so the walk needs a tablet that nobody is changing. The
    // step limit ends it if a damaged chain runs in a circle.
    for (int b = 0, steps = 0; b >= 0 && steps < 10000; steps++) {
      auto p = page(s, b);
      EXPECT_EQ(blk_kind(blk(p)), IOT_LEAF) << b;
      for (int i = 0; i < blk_count(blk(p)); i++)
        if (!brow_low_bound(at(p, i))) out.push_back(seen_of(at(p, i)));
      // Block 0 is the leftmost leaf and so nobody's successor: a next of 0 means the end of the
      // chain just as a negative one does.
      int next = blk_get<int16_t>(blk(p), BLK_NEXT);
      b = next > 0 ? next : -1;
    }
    return out;
  }
  // Every page as (kind, next, LSN, entries): what replay and a replica
  // must reproduce.
  static std::vector<std::string> tree_image(Store* s, bool with_lsn, bool undo_pos = true) {
    std::vector<std::string> out;
    // The hot block is the last one in use and is included; a negative one, as before the first
    // insert, gives an empty image.
    for (int b = 0; b <= store_hot_blk(s); b++) {
      auto p = page(s, b);
      std::string img = std::to_string(blk_kind(blk(p))) + "/" + std::to_string(blk_get<int16_t>(blk(p), BLK_NEXT));
      if (with_lsn) img += "/" + std::to_string(blk_lsn(blk(p)));
      for (int i = 0; i < blk_count(blk(p)); i++) {
        std::string e(reinterpret_cast<const char*>(at(p, i)), at_len(p, i));
        // A copy writes undo of its own, and records 51 and 53 carry neither
        // the undo position nor the row-lock id (only readers whose snapshot
        // predates the change follow them, and no reader outlives a restart).
        if (!undo_pos && blk_kind(blk(p)) == IOT_LEAF && !brow_low_bound(at(p, i))) {
          // Bytes 6 to 13 are the undo position and 20 to 22 the row-lock id. The six bytes
          // between them, the writer, stay in the comparison.
          e.replace(6, 8, 8, '\0');
          e.replace(20, 3, 3, '\0');
        }
        img += "|" + e;
      }
      out.push_back(img);
    }
    return out;
  }
  // The tablet's records from pos on, whole.
  void collect(uint64_t& pos, std::vector<Bytes>& out) {
    // Records still in the log buffer have to be written out before they can be read back.
    flush_redo_log(0);
    // The position is moved past each record read and stays with the caller, so a later call goes
    // on where this one stopped.
    while (XData* d = read_xdata(1, pos)) {
      int t = d->bytes[0] | d->bytes[1] << 8;
      // Records are chosen by type and not by store, so the callers gather them before a second
      // store is created to replay onto. The group marks around a split are not gathered.
      if (t >= XT_IOT_INIT && t <= XT_IOT_UPDATE) out.emplace_back(d->bytes, d->bytes + d->length);
      mc_free(d);
    }
  }
  // The record is taken by value, because its store number is overwritten to aim it at another
  // store and the caller replays the same list again. The answer is 1 for a record handled, 0 for
  // one with no row or store to apply to, and -1 for a type not listed.
  static int replay(Bytes rec, Store* onto) {
    uint32_t no = store_number(onto);
    // The store number sits at byte 16 of a record.
    memcpy(rec.data() + 16, &no, 4);
    auto* item = reinterpret_cast<XItem*>(rec.data());
    switch (item->type) {
      case XT_IOT_INIT: return redo_iot_init(item);
      case XT_IOT_NEW_ROOT: return redo_iot_root(item);
      case XT_IOT_INSERT: return redo_iot_insert(item);
      case XT_IOT_SPLIT_CUT: return redo_iot_split1(item);
      case XT_IOT_SPLIT_PAGE: return redo_iot_split2(item);
      case XT_IOT_MARK_DEL: return redo_iot_mark_del(item);
      case XT_IOT_DEL: return redo_iot_del(item);
      case XT_IOT_UNDEL: return redo_iot_undel(item);
      case XT_IOT_UPDATE: return redo_iot_update(item);
    }
    return -1;
  }
  void restart_trans(bool commit) {
    if (commit)
      commit_trans(nullptr);
    else
      rollback_trans(ctl_);
    // A transaction is begun at once, as the row calls work in the current one. A test that needs
    // the old transaction's id has to read it before calling this.
    begin_trans(false);
  }
};

std::string hex_at(const std::string& v, size_t d) {
  std::string out;
  char buf[4];
  // Shows up to 30 bytes before d and 10 from d on, with the bar in front of byte d: for d = 40
  // that is bytes 10 to 49 with the bar after byte 39.
  for (size_t i = d < 30 ? 0 : d - 30; i < v.size() && i < d + 10; i++) {
    snprintf(buf, sizeof buf, "%02x", static_cast<uint8_t>(v[i]));
    out += buf;
    if (i + 1 == d) out += "|";
  }
  return out;
}

// ---- Forms.

TEST_F(IotTest, RowSeparatorAndDescriptorForms) {
  // One- and two-byte length tables compare alike.
  BRow* narrow = mk(5, std::string(200, 'a'));
  BRow* wide = mk(5, std::string(300, 'b'));
  EXPECT_FALSE(brow_head(brow_bytes(narrow)) & SROW_WIDE);
  EXPECT_TRUE(brow_head(brow_bytes(wide)) & SROW_WIDE);
  for (BRow* r : {narrow, wide}) {
    ProbeKey eq({5}), lo({4}), hi({6}), below({std::nullopt});
    EXPECT_EQ(key_cmp_brow(eq.key(), r), 0);
    EXPECT_LT(key_cmp_brow(lo.key(), r), 0);
    EXPECT_GT(key_cmp_brow(hi.key(), r), 0);
    EXPECT_LT(key_cmp_brow(below.key(), r), 0) << "a bound mark decides alone";
  }
  // A separator whose second key column is NULL: negative offset; the third
  // column's length still comes from absolute offsets.
  std::vector<QVVar> c{cells::fixed_cell(int64_t{7}), QVVar{}, text_cell("xyz"), text_cell("rest")};
  BRow* three = make_iot_row(curr_mem(), record_of(c));
  auto* sep = reinterpret_cast<const uint8_t*>(make_prow(three, 12, 3));
  EXPECT_EQ(nlrow_child(sep), 12);
  // 4 bytes of head, three 2-byte offsets, 8 for the BIGINT and 3 for the text make 21. The first
  // column therefore starts at 10, and the text at 18, right behind it.
  EXPECT_EQ(row_len(sep, NLEAF_FORM), 4 + 6 + 8 + 3);
  EXPECT_EQ(row_off(sep, NLEAF_FORM, 0), 10);
  // A NULL column keeps the place it would have had, 10 + 8 = 18, with the sign turned. The sign
  // says NULL and the number still ends the column before it.
  EXPECT_EQ(row_off(sep, NLEAF_FORM, 1), -18);
  EXPECT_EQ(row_off(sep, NLEAF_FORM, 2), 18);
  int l;
  const uint8_t* third = row_col(sep, NLEAF_FORM, 3, 2, l);
  ASSERT_EQ(l, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(third), 3), "xyz");
  EXPECT_EQ(row_col(sep, NLEAF_FORM, 3, 1, l), nullptr);
  EXPECT_EQ(l, 0);
  auto* copy = reinterpret_cast<const uint8_t*>(make_prow1(reinterpret_cast<const BtNLRow*>(sep), 40));
  EXPECT_EQ(nlrow_child(copy), 40);
  // The child number fills the first two bytes, so the copies must agree from byte 2 on.
  EXPECT_EQ(memcmp(copy + 2, sep + 2, row_len(sep, NLEAF_FORM) - 2), 0);
  // The low-boundary row: the minus-infinity separator and an empty descriptor.
  uint8_t low[IOT_LOW_ROW_LEN];
  make_low_row(low);
  EXPECT_EQ(brow_len(low), 27);
  EXPECT_EQ(brow_head(low), 0x0043);
  auto* minf = reinterpret_cast<const uint8_t*>(make_prow(reinterpret_cast<const BRow*>(low), 3, 2));
  // Two key columns are asked for, yet the separator has only 6 bytes: minus infinity carries no
  // key values.
  EXPECT_EQ(row_len(minf, NLEAF_FORM), 6);
  EXPECT_TRUE(row_minus_inf(minf, NLEAF_FORM));
  // A key over 1024 bytes makes no separator.
  BRow* big = mk(1, std::string(1100, 'k'));
  std::vector<QVVar> bk{text_cell(std::string(1030, 'k'))};
  BRow* bigkey = make_iot_row(curr_mem(), record_of(bk));
  // The key alone has 1030 bytes here. The row tried next is longer, but its key is a BIGINT and
  // only its value is long, so nothing is raised.
  EXPECT_EQ(raised([&] { make_prow(bigkey, 1, 1); }), err::IDX_DATA);
  EXPECT_EQ(raised([&] { make_prow(big, 1, 1); }), 0) << "only the key counts";
  // The first tablet's descriptor (its root made on the way) has no key.
  auto* d = reinterpret_cast<const uint8_t*>(get_iotlet_info(0, store_number(store_), 1));
  EXPECT_EQ(rd<uint32_t>(d), 9u);
  EXPECT_EQ(row_len(d, BTLET_FORM), 8);
  EXPECT_TRUE(row_minus_inf(d, BTLET_FORM));
  auto* d2 = reinterpret_cast<const uint8_t*>(make_iotlet(narrow, 77, 1));
  // Only the key is taken from the row: 8 bytes in front and 8 of BIGINT make 16, and the 200-byte
  // text is left behind.
  EXPECT_EQ(row_len(d2, BTLET_FORM), 16);
  EXPECT_EQ(row_off(d2, BTLET_FORM, 0), 8);
  EXPECT_EQ(rd<int64_t>(d2 + 8), 5);
}

// ---- Inserts and splits.

TEST_F(IotTest, FirstInsertMakesBlockZeroTheRootLeafAndEqualKeysGoAfter) {
  uint64_t from = xlog_put_pos.load();
  ROWID a = insert(10, "first");
  EXPECT_EQ(store_->root_blk_no, 0);
  // Global store 9, block 0, slot 1: slot 0 belongs to the low-boundary row, made together with
  // the root.
  EXPECT_EQ(a.pos, (int64_t{9} << 32) | 1);
  auto p = page(store_, 0);
  EXPECT_EQ(blk_kind(blk(p)), IOT_LEAF);
  ASSERT_EQ(blk_count(blk(p)), 2);
  EXPECT_EQ(at_len(p, 0), 27);
  EXPECT_EQ(brow_head(at(p, 0)), 0x0043);
  EXPECT_EQ(seen_of(at(p, 1)).val, "first");
  EXPECT_EQ(brow_writer(at(p, 1)), ctl_->id);
  // The row-lock id keeps the low 24 bits of the writer's transaction id, and an insert sets both.
  EXPECT_EQ(brow_lock_id(at(p, 1)), ctl_->id & 0xFFFFFF);
  // A new row has no older version, which an undo position of -1 says.
  EXPECT_EQ(brow_undo(at(p, 1)), -1);
  std::vector<int> types;
  for (auto& r : records_since(from)) {
    int t = r[0] | r[1] << 8;
    if (t >= XT_IOT_INIT && t <= XT_IOT_UPDATE) types.push_back(t);
  }
  EXPECT_EQ(types, (std::vector<int>{XT_IOT_INIT, XT_IOT_INSERT}));
  insert(5, "low");
  ROWID b = insert(10, "second");
  ROWID c = insert(10, "third");
  // Slot 0 is the low-boundary row, key 5 took slot 1 and pushed the first 10 to slot 2, so the
  // next two go to 3 and 4. The slot in a is out of date by now.
  EXPECT_EQ(slot_of(b), 3);
  EXPECT_EQ(slot_of(c), 4);
  std::vector<std::string> vals;
  for (auto& s : leaf_walk(store_)) vals.push_back(s.val);
  EXPECT_EQ(vals, (std::vector<std::string>{"low", "first", "second", "third"}));
}

TEST_F(IotTest, LeafSplitsAtExactlyRowLengthPlusEightFreeBytes) {
  // Fill the root leaf until its free bytes are exactly f, then insert a
  // row of length f - 8 (it splits) or f - 9 (it fits).
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    Store* s = create_store(20 + extra, 0, STO_MAJOR, 0, 0, data_->space_id);
    ASSERT_NE(s, nullptr);
    int64_t k = 0;
    while (true) {
      auto p = page(s, 0);
      // The hot block is looked at first because block 0 is not a leaf before the first insert has
      // made it one.
      if (store_hot_blk(s) >= 0 && blk_free(blk(p)) < 1100) break;
      insert(s, k++, std::string(200, 'r'));
    }
    int free = blk_free(blk(page(s, 0)));
    // With 1000 bytes free, extra 0 asks for a row of 992, and 992 + 8 reaches 1000, so the leaf
    // splits. Extra 1 asks for 991, which falls one short, and the row stays in block 0.
    int want = free - 8 - extra;  // row length
    int x = 0;
    while (brow_len(brow_bytes(mk(k, std::string(x, 'z')))) < want) x++;
    // The value grows byte by byte, but the row grows by more than one where its length table
    // changes width, so the wanted length could be stepped over. The test means nothing unless it
    // is met exactly.
    ASSERT_EQ(brow_len(brow_bytes(mk(k, std::string(x, 'z')))), want);
    ROWID r = insert(s, k, std::string(x, 'z'));
    // A split of the root leaf takes two blocks: 1 for the right-hand leaf and 2 for the root
    // above. The new row has the highest key and so lands in block 1.
    EXPECT_EQ(store_hot_blk(s), extra ? 0 : 2) << "split: a new leaf and a new root";
    EXPECT_EQ(s->root_blk_no, extra ? 0 : 2);
    EXPECT_EQ(blk_of(r), extra ? 0 : 1);
  }
}

TEST_F(IotTest, RootSplitLeavesBlockZeroLeftmostAndGroupsItsRecords) {
  uint64_t from = xlog_put_pos.load();
  for (int64_t k = 0; k < 60; k++) insert(k, std::string(200, 'v'));
  ASSERT_GE(store_hot_blk(store_), 2);
  auto root = page(store_, store_->root_blk_no);
  EXPECT_EQ(blk_kind(blk(root)), IOT_LOWER);
  // The first entry leads to block 0 and has minus infinity for a key, so a key below the other
  // separators still finds a child to descend to.
  EXPECT_EQ(nlrow_child(at(root, 0)), 0);
  EXPECT_EQ(at_len(root, 0), 6);
  EXPECT_TRUE(row_minus_inf(at(root, 0), NLEAF_FORM));
  auto leaf1 = page(store_, nlrow_child(at(root, 1)));
  int l;
  const uint8_t* sepkey = row_col(at(root, 1), NLEAF_FORM, 1, 0, l);
  EXPECT_EQ(memcmp(sepkey, brow_col(at(leaf1, 0), 0, l), 8), 0) << "separator = first key of the new leaf";
  EXPECT_EQ(blk_get<int16_t>(blk(page(store_, 0)), BLK_NEXT), nlrow_child(at(root, 1)));
  // The first split's records travel as one group: cut, page, row, root.
  std::vector<int> types;
  for (auto& r : records_since(from)) {
    int t = r[0] | r[1] << 8;
    if (t == XT_IOT_SPLIT_CUT || t == XT_IOT_SPLIT_PAGE || t == XT_IOT_NEW_ROOT || t == XT_GROUP_HEAD ||
        t == XT_GROUP_TAIL)
      types.push_back(t);
    if (t == XT_IOT_SPLIT_PAGE) {
      const auto* x = reinterpret_cast<const XBtSplit2*>(r.data());
      // The two variable parts follow a head of 32 bytes with no padding, so their lengths account
      // for the whole record.
      EXPECT_EQ(r.size(), 32u + x->n1 + x->n2);
    }
  }
  ASSERT_GE(types.size(), 5u);
  // The row's own insert record does not show in this list, as the filter above does not take that
  // type. Only the first group is compared; later splits may add more behind it.
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 4),
            (std::vector<int>{XT_GROUP_HEAD, XT_IOT_SPLIT_CUT, XT_IOT_SPLIT_PAGE, XT_IOT_NEW_ROOT}));
  // Rows stay in key order across the leaves.
  auto rows = leaf_walk(store_);
  ASSERT_EQ(rows.size(), 60u);
  for (int64_t k = 0; k < 60; k++) EXPECT_EQ(rows[k].key, k);
  // The count takes in the low-boundary row of block 0, which leaf_walk leaves out.
  EXPECT_EQ(iotlet_get_irow_num(store_), 60 + 1);
}

TEST_F(IotTest, RefusalsAndFullTablet) {
  insert(1, "x");
  // A row over 1024 bytes.
  int rc = 0;
  // This refusal is raised and not returned, so rc is not what tells of it. The value has 1010
  // bytes, and the key and the row's head bring it over the limit.
  EXPECT_EQ(raised([&] { insert(store_, 2, std::string(1010, 'x'), &rc); }), err::CLU_REC_OVERSIZE);
  // A copy that is not the major one.
  Store* rep = create_store(30, 0, STO_REPLICA, 0, 0, data_->space_id);
  insert(rep, 1, "r", &rc);
  // Unlike an oversized row, a copy that is not the major one is refused by a returned code.
  EXPECT_EQ(rc, err::NOT_MAJOR);
  EXPECT_EQ(rep->root_blk_no, -1) << "nothing made on a replica";
  // A tablet whose last block is within ten of the chunk's end: 47 and
  // nothing inserted when a split is needed.
  Store* s = create_store(31, 0, STO_MAJOR, 0, 0, data_->space_id);
  int64_t k = 0;
  while (store_hot_blk(s) < 1) insert(s, k++, std::string(600, 'f'));
  // The mark is set by hand instead of filling the chunk. From here on a row that fits its leaf
  // still goes in, and only an insert that needs a new block is refused.
  store_set_hot_blk(s, static_cast<int16_t>(blks_per_chunk() - IOT_FULL_MARGIN));
  int before = iotlet_get_irow_num(s);
  // Keys from 1000 up lie above those already there, so the rows go to the last leaf until it is
  // full. Those that still fit are counted, to show that the refused one left nothing behind.
  for (int i = 0; i < 40; i++) {
    ROWID out = insert(s, 1000 + i, std::string(600, 'f'), &rc);
    if (rc) {
      EXPECT_EQ(rc, err::DISK_SPACE);
      EXPECT_EQ(out.pos, -1);
      EXPECT_EQ(static_cast<uint64_t>(out.aux), IOT_NO_ROW_ID);
      break;
    }
    before++;
  }
  // Checked once more after the loop, so that 40 inserts without a refusal do not pass.
  EXPECT_EQ(rc, err::DISK_SPACE);
  EXPECT_EQ(iotlet_get_irow_num(s), before);
}

TEST_F(IotTest, ReposFindsRowsThatSplitsMovedRight) {
  std::vector<ROWID> ids;
  for (int64_t k = 0; k < 200; k++) ids.push_back(insert(k, std::string(150, 'm')));
  ASSERT_GT(store_hot_blk(store_), 3);
  int moved = 0, at_zero = 0;
  for (auto& r : ids) {
    int16_t b = blk_of(r), s = slot_of(r);
    // Block and slot go in as the old place and come back as the present one. The latch given is
    // taken over: a hit returns the latched page that holds the row, perhaps another one, and that
    // is the page to release.
    Buffer* buf = iot_repos(store_, bt::latch(store_, b, LOCK_X, 0), b, s, static_cast<uint64_t>(r.aux));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(brow_id(iotx::row_of(buf, s)), static_cast<uint64_t>(r.aux));
    moved += b != blk_of(r);
    // Slot 0 of block 0 is the low-boundary row, but in a leaf further right it holds a real row,
    // so the search must not skip it there.
    at_zero += b != blk_of(r) && s == 0;
    bt::release(buf);
  }
  EXPECT_GT(moved, 0);
  EXPECT_GT(at_zero, 0);
  int16_t b = 0, s = 0;
  // A row id that no row has gives null after the search, and leaves the caller no page to
  // release.
  EXPECT_EQ(iot_repos(store_, bt::latch(store_, 0, LOCK_X, 0), b, s, 999999999), nullptr);
  // The row operations find a moved row from its old place too.
  ROWID old = ids[0];
  EXPECT_EQ(update(old, "changed"), 0);
  EXPECT_EQ(visible(old)->val, "changed");
}

// ---- Row changes, images and key checks.

TEST_F(IotTest, DeleteTwiceWritesOnceAndReplaceKeepsFortyTwoBytes) {
  ROWID r = insert(1, "abc");
  uint64_t from = xlog_put_pos.load();
  EXPECT_EQ(del(r), 0);
  EXPECT_EQ(del(r), 0);
  int marks = 0, undos = 0;
  for (auto& x : records_since(from)) {
    int t = x[0] | x[1] << 8;
    marks += t == XT_IOT_MARK_DEL;
    undos += t == UT_IOT_DEL;
  }
  // The second delete answers 0 as well, but finds the mark already set and writes neither a redo
  // nor an undo record.
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(undos, 1) << "undo goes to the redo stream without undo spaces";
  EXPECT_EQ(del(ROWID{r.pos, 424242}), err::NOT_FOUND);
  // A short replacement is stored on 42 bytes.
  ROWID s = insert(2, "x");
  std::vector<QVVar> c{cells::fixed_cell(int64_t{2})};
  BRow* tiny = make_iot_row(curr_mem(), record_of(c));
  ASSERT_LT(brow_len(brow_bytes(tiny)), 42);
  // Gives the new image the id of the row it replaces; the update further down looks the row up by
  // this id.
  brow_set_id(brow_bytes(tiny), static_cast<uint64_t>(s.aux));
  EXPECT_EQ(replace_iot_row(store_, 0, nullptr, slot_of(s), tiny), 0);
  EXPECT_EQ(at_len(page(store_, 0), slot_of(s)), 42);
  EXPECT_EQ(replace_iot_row(store_, 0, nullptr, 0, tiny), err::NOT_FOUND) << "the low-boundary row";
  // A longer image than the page can take: 47, the page as it was.
  for (int64_t k = 10; blk_free(blk(page(store_, 0))) > 900; k++) insert(k, std::string(300, 'p'));
  ASSERT_EQ(store_hot_blk(store_), 0);
  auto before = page(store_, 0);
  std::vector<QVVar> w{cells::fixed_cell(int64_t{2}), text_cell(std::string(960, 'W'))};
  BRow* widened = make_iot_row(curr_mem(), record_of(w));
  // At most 900 bytes are free, and the old row's 42 make 942, still less than a row with a
  // 960-byte value. So the image cannot fit even in the room it would give back.
  ASSERT_LT(blk_free(blk(before)) + 42, brow_len(brow_bytes(widened)));
  EXPECT_EQ(replace_iot_row(store_, 0, nullptr, slot_of(s), widened), err::DISK_SPACE);
  EXPECT_EQ(page(store_, 0), before);
  uint64_t at_update = xlog_put_pos.load();
  EXPECT_EQ(update(s, std::string(960, 'W')), err::DISK_SPACE);
  EXPECT_EQ(page(store_, 0), before);
  EXPECT_TRUE(records_since(at_update).empty()) << "nothing written for an image that does not fit";
  // The size limit is a matter of the row and not of the page, so it raises, where a lack of room
  // in the page is returned.
  EXPECT_EQ(raised([&] { update(s, std::string(1000, 'W')); }), err::CLU_REC_OVERSIZE);
  // copy_ai_brow on a slot that is not a row.
  Buffer* b = bt::latch(store_, 0, LOCK_X, 0);
  QVVar cell{};
  EXPECT_EQ(raised([&] { copy_ai_brow(b, 0, &cell); }), err::EMP_TUP);
  QVVar gone{};
  // Asking by place for a row id that does not exist raises nothing and leaves the cell empty.
  copy_ai_brow(store_, 0, 1, 31337, &gone);
  EXPECT_FALSE(var_present(&gone));
}

TEST_F(IotTest, VersionsSeenByConcurrentTransactions) {
  Session writer, snap(ISO_REPEATABLE_READ), rc;
  ROWID a{}, b{};
  writer.begin();
  writer.run([&] { a = insert(1, "a1"); });
  restart_trans(true);
  // An uncommitted insert: NULL to others, counted by the key check.
  EXPECT_FALSE(visible(a));
  EXPECT_EQ(ukey(store_, 1), 1);
  writer.run([&] { EXPECT_EQ(visible(a)->val, "a1"); });
  writer.commit();
  // The snapshot has to be taken between the insert's commit and the delete, or it would not hold
  // the old image that the checks below ask for.
  snap.begin();  // sees a1
  writer.begin();
  writer.run([&] { EXPECT_EQ(del(a), 0); });
  // Deleted: NULL to the deleter; the old image to a snapshot that holds it
  // active and to read committed readers while it is.
  writer.run([&] { EXPECT_FALSE(visible(a)); });
  snap.run([&] { EXPECT_EQ(visible(a)->val, "a1"); });
  rc.begin();
  rc.run([&] { EXPECT_EQ(visible(a)->val, "a1"); });
  writer.commit();
  snap.run([&] { EXPECT_EQ(visible(a)->val, "a1"); });
  // The same transaction saw a1 a moment ago: at read committed each look takes in what has been
  // committed since.
  rc.run([&] { EXPECT_FALSE(visible(a)); });
  restart_trans(true);
  EXPECT_FALSE(visible(a));
  // Updates chain versions through undo.
  b = insert(2, "v0");
  restart_trans(true);
  Session snap2(ISO_REPEATABLE_READ);
  snap2.begin();
  EXPECT_EQ(update(b, "v1"), 0);
  EXPECT_EQ(update(b, "v2"), 0);
  EXPECT_EQ(visible(b)->val, "v2");
  // Both updates belong to one transaction, so the reader goes back two steps through undo, from
  // v2 over v1 to v0.
  snap2.run([&] { EXPECT_EQ(visible(b)->val, "v0"); });
  restart_trans(true);
  snap2.run([&] { EXPECT_EQ(visible(b)->val, "v0"); });
  EXPECT_EQ(visible(b)->val, "v2");
  // Key checks: two equal visible rows; a live row beside one whose
  // deleter committed before the snapshot.
  ROWID c = insert(3, "c1");
  insert(3, "c2");
  // The insert does not refuse an equal key. Finding duplicates is left to this check, which
  // answers 2.
  EXPECT_EQ(ukey(store_, 3), 2);
  EXPECT_EQ(del(c), 0);
  restart_trans(true);
  EXPECT_EQ(ukey(store_, 3), 1);
  EXPECT_EQ(ukey(store_, 4), 0);
  snap.commit();
  snap2.commit();
  rc.commit();
}

TEST_F(IotTest, ARowLockHoldsOffOtherWritersUntilItsTransactionEnds) {
  ROWID r = insert(1, "x");
  restart_trans(true);
  lock_iot_row(store_, blk_of(r), slot_of(r), static_cast<uint64_t>(r.aux));
  // Evicting the page keeps the lock: the page was marked changed.
  flush_all_buffs();
  Session other;
  other.begin();
  auto done = other.post([&] { EXPECT_EQ(update(r, "other"), 0); });
  // A timeout here means that the other session is still waiting for the row, while its update
  // would otherwise be done long before.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The lock holds off others only; its own transaction may change the row.
  EXPECT_EQ(update(r, "mine"), 0);
  restart_trans(true);
  // The commit above has ended the lock, so the waiting update now runs and overwrites "mine".
  done.get();
  other.commit();
  EXPECT_EQ(visible(r)->val, "other");
  unlock_iot_row(store_, blk_of(r), slot_of(r), static_cast<uint64_t>(r.aux));
}

// ---- Undo.

TEST_F(IotTest, RollbackLeavesInsertsDeleteMarkedAndRestoresDeletesAndUpdates) {
  ROWID keep = insert(1, "keep");
  ROWID upd = insert(2, "before");
  restart_trans(true);
  // Noted before the delete, which puts its own writer into the row; the rollback has to bring
  // this one back.
  uint64_t prev_writer = visible(keep)->writer;
  ROWID gone = insert(3, "rolled back");
  EXPECT_EQ(del(keep), 0);
  EXPECT_EQ(update(upd, "after"), 0);
  uint64_t rolled = ctl_->id;
  restart_trans(false);
  auto rows = leaf_walk(store_);
  // The leaf still holds three rows, in key order: an undone insert is not taken out, but stays
  // with the delete mark and its writer's id.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].val, "rolled back");
  EXPECT_TRUE(rows[2].deleted);
  EXPECT_EQ(rows[2].writer, rolled);
  EXPECT_FALSE(visible(gone));
  EXPECT_EQ(ukey(store_, 3), 0);
  EXPECT_FALSE(rows[0].deleted);
  EXPECT_EQ(rows[0].writer, prev_writer);
  EXPECT_EQ(visible(keep)->val, "keep");
  EXPECT_EQ(visible(upd)->val, "before");
  EXPECT_EQ(ukey(store_, 1), 1);
}

// ---- Replay rules of single records.

TEST_F(IotTest, SingleRecordReplayRules) {
  uint64_t pos = xlog_put_pos.load();
  insert(1, "one");
  std::vector<Bytes> recs;
  collect(pos, recs);
  ASSERT_EQ(recs.size(), 2u);
  auto img = page(store_, 0);
  // 48 at an equal LSN: page unchanged, the store's sequence set to it.
  store_->lsn = 0;
  EXPECT_EQ(replay(recs[1], store_), 1);
  EXPECT_EQ(page(store_, 0), img);
  EXPECT_EQ(store_->lsn, reinterpret_cast<XItem*>(recs[1].data())->lsn);
  // 46 re-initialises the root even with rows on it; 48 brings them back.
  EXPECT_EQ(replay(recs[0], store_), 1);
  // Only the low-boundary row is left, and the page's LSN is back at that of the first record, so
  // the insert now counts as newer and is applied.
  EXPECT_EQ(blk_count(blk(page(store_, 0))), 1);
  EXPECT_EQ(replay(recs[1], store_), 1);
  auto again = page(store_, 0);
  ASSERT_EQ(blk_count(blk(again)), 2);
  EXPECT_EQ(std::string((const char*)at(again, 1), at_len(again, 1)), std::string((const char*)at(img, 1), at_len(img, 1)));
  // 51 and 53 on a slot without a row; records of a missing store.
  Bytes mk_rec(sizeof(XIotMkDel));
  auto* m = reinterpret_cast<XIotMkDel*>(mk_rec.data());
  m->head.type = XT_IOT_MARK_DEL;
  // Past the page's LSN, since a record at an equal one would change nothing. The store number is
  // left at zero here and filled in by replay().
  m->head.lsn = store_->lsn + 10;
  m->blk = 0;
  m->slot = 0;
  EXPECT_EQ(replay(mk_rec, store_), 0) << "the low-boundary row is not a row";
  m->slot = 1;
  EXPECT_EQ(replay(mk_rec, store_), 1);
  EXPECT_TRUE(brow_deleted(at(page(store_, 0), 1)));
  Bytes un(sizeof(XIotSlot));
  auto* u = reinterpret_cast<XIotSlot*>(un.data());
  u->head.type = XT_IOT_UNDEL;
  u->head.lsn = store_->lsn + 10;
  u->slot = 1;
  EXPECT_EQ(replay(un, store_), 1);
  EXPECT_FALSE(brow_deleted(at(page(store_, 0), 1)));
  u->store_no = 4000000;
  // Called directly, because replay() would overwrite the store number that this check is about.
  EXPECT_EQ(redo_iot_undel(&u->head), 0);
}

// ---- Random work against a model.

struct ModelRow {
  int64_t key;
  std::string val;
  // The place given at the insert. It is not brought up to date when splits move the row, so each
  // later use also tests that the row is found again.
  ROWID at;
};
using Model = std::map<uint64_t, ModelRow>;  // by row id

class IotModelTest : public IotTest {
 protected:
  IotModelTest() { chunk_blocks_ = 1024; }
  // One random step on the current transaction's view `work`.
  void step(std::mt19937& rng, Model& work) {
    // Out of ten draws five insert, three update and two delete; while there is nothing to change,
    // each draw inserts.
    int op = static_cast<int>(rng() % 10);
    if (op < 5 || work.empty()) {
      int64_t key = static_cast<int64_t>(rng() % 40);
      // One value in eight has 900 to 979 bytes, close to the row limit, so leaves fill and split
      // early. With only 40 keys, equal keys are common.
      int len = rng() % 8 == 0 ? 900 + static_cast<int>(rng() % 80) : 1 + static_cast<int>(rng() % 120);
      std::string v(len, static_cast<char>('a' + rng() % 26));
      ROWID r = insert(key, v);
      work[static_cast<uint64_t>(r.aux)] = {key, v, r};
      return;
    }
    auto it = std::next(work.begin(), static_cast<long>(rng() % work.size()));
    if (op < 8) {
      std::string v(1 + rng() % 200, static_cast<char>('A' + rng() % 26));
      int rc = update(it->second.at, v);
      // The row stays as it was when the page has no room, and so does the model.
      if (rc == err::DISK_SPACE) return;  // the table level moves such rows
      ASSERT_EQ(rc, 0);
      it->second.val = v;
    } else {
      ASSERT_EQ(del(it->second.at), 0);
      work.erase(it);
    }
  }
  // The live rows of the leaf walk against the model; keys in order.
  void check_leaves(const Model& m) {
    std::vector<std::tuple<int64_t, uint64_t, std::string>> want, got;
    for (auto& [id, r] : m) want.emplace_back(r.key, id, r.val);
    std::sort(want.begin(), want.end());
    int64_t last = INT64_MIN;
    for (auto& s : leaf_walk(store_)) {
      // Delete-marked rows are checked for their order too; only after that are they left out of
      // the comparison.
      EXPECT_LE(last, s.key) << "leaf order";
      last = s.key;
      if (!s.deleted) got.emplace_back(s.key, s.id, s.val);
    }
    // Equal keys stand in insert order, which concurrent inserts need not
    // take in row-id order.
    std::sort(got.begin(), got.end());
    if (got == want) return;
    std::vector<std::tuple<int64_t, uint64_t, std::string>> extra, missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    for (auto& [k, id, v] : extra) ADD_FAILURE() << "row not in the model: key " << k << " id " << id << " " << v.size();
    for (auto& [k, id, v] : missing) ADD_FAILURE() << "row missing: key " << k << " id " << id << " " << v.size();
    FAIL() << got.size() << " rows, " << want.size() << " expected";
  }
  // What the current transaction sees of every row ever made.
  void check_images(const Model& m, const std::vector<ROWID>& all, const char* who) {
    // The list also holds rows that were deleted or rolled back, and for those the current
    // transaction must see nothing.
    for (const ROWID& r : all) {
      auto v = visible(r);
      auto it = m.find(static_cast<uint64_t>(r.aux));
      if (it == m.end()) {
        EXPECT_FALSE(v) << who << " row " << r.aux;
      } else {
        ASSERT_TRUE(v) << who << " row " << r.aux;
        EXPECT_EQ(v->val, it->second.val) << who;
      }
    }
  }
  void check_keys(const Model& m) {
    std::map<int64_t, int> n;
    for (auto& [id, r] : m) n[r.key]++;
    // The key check stops counting at 2, so three equal rows in the model are expected as 2.
    for (int64_t k = 0; k < 40; k++) EXPECT_EQ(ukey(store_, k), std::min(2, n[k])) << k;
  }
};

TEST_F(IotModelTest, RandomChangesAndRollbacksMatchTheModelAtTwoSnapshots) {
  std::mt19937 rng(11);
  Model live;
  std::vector<ROWID> all;
  for (int round = 0; round < 30; round++) {
    Model before = live;
    Session snap(ISO_REPEATABLE_READ);
    // Begun before the round's changes and closed after they commit or roll back, so its reads at
    // the end must still match the state the round started from.
    snap.begin();
    Model work = live;
    for (int i = 0; i < 40; i++) {
      size_t n = work.size();
      step(rng, work);
      // A fatal assertion in step() returns from step() only, so the caller has to ask.
      if (HasFatalFailure()) return;
      // The model is ordered by row id and a new row gets the highest one, so after an insert its
      // last entry is the new row. Updates and deletes do not make the model grow.
      if (work.size() > n) all.push_back(std::prev(work.end())->second.at);
    }
    check_images(work, all, "writer");
    bool commit = rng() % 3 != 0;
    restart_trans(commit);
    if (commit) live = work;
    check_leaves(live);
    check_images(live, all, "after");
    check_keys(live);
    snap.run([&] { check_images(before, all, "snapshot"); });
    snap.commit();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(store_hot_blk(store_), 10);
  EXPECT_NE(store_->root_blk_no, 0);
}

// Several writers at once: checkpoints keep the small test log below its
// barrier, as the server's system thread does.
class IotThreadTest : public IotModelTest {
 protected:
  void SetUp() override {
    IotModelTest::SetUp();
    start_checkpoints();
  }
};

TEST_F(IotThreadTest, EightThreadsMatchTheModel) {
  std::mutex mu;
  Model live;
  std::vector<std::unique_ptr<Session>> ss;
  for (int t = 0; t < 8; t++) ss.push_back(std::make_unique<Session>());
  for (int round = 0; round < 3; round++) {
    std::vector<std::future<void>> fs;
    for (int t = 0; t < 8; t++) {
      Session& s = *ss[t];
      s.begin();
      // The thread and round numbers are copied, since the loop goes on while the work runs; the
      // mutex and the common model are shared by reference.
      fs.push_back(s.post([&, t, round] {
        std::mt19937 rng(static_cast<unsigned>(100 * round + t));
        // Each thread starts from an empty model and changes only rows it inserted in this
        // transaction. No writer waits for another's row, while the leaves and the splits are
        // shared by all eight.
        Model mine;
        for (int i = 0; i < 150; i++) {
          step(rng, mine);
        }
        // Threads 3 and 7 roll back, so their rows must not turn up in the common model or among
        // the live rows.
        bool commit = t % 4 != 3;
        if (commit)
          commit_trans(nullptr);
        else
          rollback_trans(curr_thd()->curr_trans);
        std::lock_guard<std::mutex> g(mu);
        if (commit) {
          // Row ids differ between threads, so merging one thread's rows cannot overwrite
          // another's.
          for (auto& [id, r] : mine) live[id] = r;
        }
      }));
    }
    for (auto& f : fs) f.get();
    if (HasFatalFailure()) return;
  }
  restart_trans(true);
  check_leaves(live);
  check_keys(live);
}

// ---- Replay and replicas.

TEST_F(IotModelTest, ReplayOntoAnEmptyStoreRebuildsEveryPageAlsoTwice) {
  uint64_t pos = xlog_put_pos.load();
  std::vector<Bytes> recs;
  std::mt19937 rng(3);
  Model live;
  for (int round = 0; round < 12; round++) {
    Model work = live;
    for (int i = 0; i < 80; i++) step(rng, work);
    if (HasFatalFailure()) return;
    bool commit = round % 4 != 3;
    restart_trans(commit);
    if (commit) live = work;
    // Gathered in each round before the checkpoint, while the small test log still holds the
    // records. The records written by a rollback are in the list too.
    collect(pos, recs);
    checkpoint();
  }
  ASSERT_EQ(blk_kind(blk(page(store_, store_->root_blk_no))), IOT_LOWER);
  // An open transaction's changes, then its undo.
  Model work = live;
  for (int i = 0; i < 60; i++) step(rng, work);
  rollback_trans(ctl_);
  begin_trans(false);
  collect(pos, recs);
  check_leaves(live);
  Store* copy = create_store(40, 0, STO_MAJOR, 0, 0, data_->space_id);
  // The second pass runs the whole list over a finished tablet. Its first record makes block 0
  // empty again and the records after it refill the block, while pages that already carry a later
  // LSN must not take a change twice.
  for (int pass = 0; pass < 2; pass++) {
    for (auto& r : recs) ASSERT_EQ(replay(r, copy), 1) << reinterpret_cast<XItem*>(r.data())->type;
    EXPECT_EQ(store_hot_blk(copy), store_hot_blk(store_));
    EXPECT_EQ(copy->root_blk_no, store_->root_blk_no);
    // The LSNs are compared as well; only undo positions and row-lock ids are blanked.
    auto want = tree_image(store_, true, false), got = tree_image(copy, true, false);
    ASSERT_EQ(got.size(), want.size());
    for (size_t b = 0; b < want.size(); b++) {
      if (got[b] == want[b]) continue;
      size_t d = 0;
      while (d < got[b].size() && d < want[b].size() && got[b][d] == want[b][d]) d++;
      ADD_FAILURE() << "pass " << pass << " block " << b << " differs from byte " << d << " of "
                    << want[b].size() << ": " << hex_at(want[b], d) << " / " << hex_at(got[b], d);
    }
  }
}

// Long keys: separators of ~600 bytes make a tree two levels above its
// leaves; replay and the rebuild of the non-leaf levels give the same tree.
TEST_F(IotTest, LongKeysGrowUpperLevelsThatReplayAndRebuildReproduce) {
  const uint8_t types[1] = {TYPE_CHAR};
  uint64_t pos = xlog_put_pos.load();
  std::mt19937 rng(21);
  std::vector<std::string> keys;
  for (int i = 0; i < 300; i++) {
    std::string k(600, ' ');
    for (int j = 0; j < 8; j++) k[j] = static_cast<char>('a' + rng() % 26);
    keys.push_back(k);
    std::vector<QVVar> c{text_cell(k), text_cell(std::string(1 + rng() % 300, 'v'))};
    ROWID out{};
    ASSERT_EQ(insert_iot_row(store_, make_iot_row(curr_mem(), record_of(c)), types, 1, out, 0), 0);
  }
  ASSERT_EQ(blk_kind(blk(page(store_, store_->root_blk_no))), IOT_UPPER);
  // The keys are small letters and blanks, for which byte order is also the order of the CHAR
  // type.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> walked;
  for (int b = 0; b >= 0;) {
    auto p = page(store_, b);
    for (int i = 0; i < blk_count(blk(p)); i++) {
      if (brow_low_bound(at(p, i))) continue;
      int l;
      const uint8_t* k = brow_col(at(p, i), 0, l);
      walked.emplace_back(reinterpret_cast<const char*>(k), l);
    }
    int next = blk_get<int16_t>(blk(p), BLK_NEXT);
    b = next > 0 ? next : -1;
  }
  EXPECT_EQ(walked, keys);
  std::vector<Bytes> recs;
  collect(pos, recs);
  Store* copy = create_store(41, 0, STO_MAJOR, 0, 0, data_->space_id);
  for (auto& r : recs) ASSERT_EQ(replay(r, copy), 1);
  // Only inserts were replayed, so undo positions and row-lock ids agree too and nothing is
  // blanked.
  EXPECT_EQ(tree_image(copy, true), tree_image(store_, true));
  // The leaves copied in chain order from block 0, then the upper levels rebuilt.
  Store* re = create_store(42, 0, STO_MAJOR, 0, 0, data_->space_id);
  int n = 0;
  for (int b = 0; b >= 0; n++) {
    auto p = page(store_, b);
    int next = blk_get<int16_t>(blk(p), BLK_NEXT);
    // The leaves are numbered anew by their place in the chain: 0, 5, 3 become 0, 1, 2, each
    // pointing to the next and the last to -1. The old successor was read just before, as this
    // overwrites it in the copy.
    blk_put<int16_t>(reinterpret_cast<Block*>(p.data()), BLK_NEXT, static_cast<int16_t>(next > 0 ? n + 1 : -1));
    put_block(re, n, p);
    b = next > 0 ? next : -1;
  }
  // The mark must stand on the last leaf before the rebuild, which takes its new blocks behind it;
  // that is why the root is expected at n or higher.
  store_set_hot_blk(re, static_cast<int16_t>(n - 1));
  iotlet_rebuild_nlblks(re, types, 1);
  ASSERT_GE(re->root_blk_no, n);
  EXPECT_EQ(blk_kind(blk(page(re, re->root_blk_no))), IOT_UPPER);
  // Every key is found through the rebuilt levels.
  Session reader;
  // The rows' writer has not committed. The reader still finds them, because the key check counts
  // uncommitted inserts.
  reader.begin();
  for (const std::string& k : keys) {
    std::vector<uint8_t> kb(8 + 32, 0);
    Key* key = reinterpret_cast<Key*>(kb.data());
    key->count = 1;
    key->items[0].type_id = TYPE_CHAR;
    // A long key is not held in the item but pointed to, so the string has to live through the
    // call.
    key->items[0].val.data.ptr = const_cast<char*>(k.data());
    key->items[0].val.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(k.size());
    int want = static_cast<int>(std::count(keys.begin(), keys.end(), k));
    reader.run([&] { EXPECT_EQ(iot_check_ukey(re, key, 1), std::min(2, want)); });
  }
  reader.commit();
}

TEST_F(IotTest, AReplicaFollowsThroughTheMirrorAppliers) {
  Store* rep = create_store(9, 0, STO_REPLICA, 0, 0, data_->space_id);
  ASSERT_NE(rep, nullptr);
  // Has to exist before the first mirrored change and go after the last; the messages of the loop
  // below are delivered through it.
  mirror_loop::Loop loop;
  // The replica starts from the major copy's sequence, so that the first change sent is the next
  // one it expects.
  rep->lsn = store_->lsn;
  store_->mirror_nid[0] = my_node_id();
  store_->mirror_sto[0] = store_number(rep);
  std::mt19937 rng(8);
  std::vector<ROWID> rows;
  for (int i = 0; i < 300; i++) {
    rows.push_back(insert(static_cast<int64_t>(rng() % 50), std::string(1 + rng() % 150, 'q')));
    if (i % 7 == 3) {
      // The row drawn may already be deleted, which answers 0 as well.
      EXPECT_EQ(del(rows[rng() % rows.size()]), 0);
    }
    // The answer is not looked at, since the row drawn may be deleted or its page full. Whatever
    // comes of it, both copies must agree.
    if (i % 5 == 1) update(rows[rng() % rows.size()], std::string(1 + rng() % 100, 'u'));
  }
  // The messages still under way have to be applied before the copies are compared.
  mirror_loop::drain_lines();
  store_->mirror_nid[0] = 0;
  EXPECT_EQ(store_state(rep), STO_REPLICA);
  // LSNs, undo positions and row-lock ids are left out; the writers, the delete marks and the
  // place of every row must agree.
  EXPECT_EQ(tree_image(rep, false, false), tree_image(store_, false, false));
  EXPECT_EQ(rep->root_blk_no, store_->root_blk_no);
  // A replica applier on the major copy changes nothing.
  auto img = tree_image(store_, true);
  on_sync_iot_delete(store_number(store_), 0, 1, 0);
  EXPECT_EQ(tree_image(store_, true), img);
}

}  // namespace
