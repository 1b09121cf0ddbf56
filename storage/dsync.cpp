// Page-change mirroring, the sending end (see dsync.h). Senders run inside
// the storage operation's critical section, so that the messages of one
// store leave in the order its pages changed; they never wait.
#include "storage/dsync.h"

#include <cstring>
#include <optional>

#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/bitmap.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/ftlet.h"
#include "storage/heap_deps.h"
#include "storage/iot.h"
#include "storage/lob_tablet.h"
#include "storage/remote_call.h"
#include "storage/rtlet.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

DsyncHooks g_dsync_hooks{};

SyncMsg::SyncMsg(const Store* s, int code, bool answer) : bytes_(sizeof(MsgSync), 0) {
  bytes_.reserve(256);
  MsgSync* h = head();
  h->type = MSG_DSYNC_CHANGE;
  h->code = static_cast<uint16_t>((code & 0x7FFF) | (answer ? SC_ANSWER_WANTED : 0));
  h->gsto_no = store_gsto_no(s);
  h->lsn = store_lsn(s);
}

void SyncMsg::put(const void* p, size_t n) {
  if (n == 0) return;
  const auto* b = static_cast<const uint8_t*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
}

void SyncMsg::put_data(const void* p, int n) {
  put_ui2(static_cast<uint16_t>(n));
  put(p, static_cast<size_t>(n));
}

void SyncMsg::finish() {
  head()->length = size();
  head()->body_pos = 0;
}

void set_store_copy_state(Store* s, int i, int state) {
  int shift = 2 * i;
  s->flags2 = static_cast<uint8_t>((s->flags2 & ~(3 << shift)) | ((state & 3) << shift));
}

int get_remote_copy(const Store* s, uint16_t nodes[2], uint32_t stores[2]) {
  nodes[0] = nodes[1] = 0;
  stores[0] = stores[1] = 0;
  int n = 0;
  for (int i = 0; i < 2; i++) {
    uint16_t node = s->mirror_nid[i];
    if (node == 0 || !node_alive(node) || store_copy_state(s, i) == STO_DROPPED) continue;
    nodes[n] = node;
    stores[n] = s->mirror_sto[i];
    n++;
  }
  return n;
}

namespace {

struct Dests {
  int n = 0;
  uint16_t nodes[2] = {0, 0};
  uint32_t stores[2] = {0, 0};
  uint64_t dup_mask = 0;
};

Dests dests_of(const Store* s) {
  Dests d;
  d.n = get_remote_copy(s, d.nodes, d.stores);
  d.dup_mask = s->dup_mask;
  return d;
}

void record_dests(const Dests& d, bool transactional) {
  Thd* thd = curr_thd();
  if (!thd) return;
  thd->dsync_dest_num = static_cast<int8_t>(d.n);
  thd->dsync_dest_nodes[0] = d.nodes[0];
  thd->dsync_dest_nodes[1] = d.nodes[1];
  if (transactional) thd->dsync_dup_mask = d.dup_mask;
}

bool serving_remote() {
  Thd* thd = curr_thd();
  return thd && thd->serving_remote;
}

void post_to(uint16_t node, SyncMsg& m, uint32_t target) {
  m.head()->target_store = target;
  g_dsync_hooks.post(node, m.data(), m.size());
}

// Duplicates first, in node order, with target store 0; then the copies,
// each with its own target store.
void post(SyncMsg& m, const Dests& d) {
  if (!g_dsync_hooks.post) return;
  m.finish();
  uint64_t mask = d.dup_mask;
  for (int i = 1; i <= 64 && mask; i++, mask >>= 1)
    if (mask & 1) post_to(static_cast<uint16_t>(i), m, 0);
  for (int i = 0; i < d.n; i++) post_to(d.nodes[i], m, d.stores[i]);
}

// Plain shape: nothing when neither a copy nor a duplicate is there. The
// statement drains the nodes it reached before it ends (a plain change asks
// for no answer, so without the drain a failover could lose it).
bool plain_begin(const Store* s, Dests& d) {
  d = dests_of(s);
  record_dests(d, false);
  if (d.n == 0 && d.dup_mask == 0) return false;
  // A call served for another node drains them before it answers.
  if (g_dsync_hooks.note_plain) {
    for (int i = 0; i < d.n; i++) g_dsync_hooks.note_plain(d.nodes[i]);
    uint64_t mask = d.dup_mask;
    for (int i = 1; i <= 64 && mask; i++, mask >>= 1)
      if (mask & 1) g_dsync_hooks.note_plain(static_cast<uint16_t>(i));
  }
  return true;
}

// Transactional shape: the destinations are registered in the current
// transaction (unless a remote caller registers them from the answer), and
// the body starts with the transaction header.
bool trans_begin(const Store* s, Dests& d, bool answer, SyncTransHead& th) {
  d = dests_of(s);
  record_dests(d, true);
  if (d.n == 0 && d.dup_mask == 0) return false;
  th = SyncTransHead{};
  bool have = g_dsync_hooks.trans_head && g_dsync_hooks.trans_head(th);
  if (have && g_dsync_hooks.expect && !serving_remote()) {
    int n = answer ? 1 : 0;
    for (int i = 0; i < d.n; i++) g_dsync_hooks.expect(d.nodes[i], n);
    uint64_t mask = d.dup_mask;
    for (int i = 1; i <= 64 && mask; i++, mask >>= 1)
      if (mask & 1) g_dsync_hooks.expect(static_cast<uint16_t>(i), n);
  }
  return have;
}

// The message of a transactional change; without a transaction it travels
// as a plain one (no answer, transaction id 0). The transaction header
// opens the body unless the family puts it after its own fields
// (put_trans_head).
struct TransMsg {
  TransMsg(Store* s, int code, bool answer, bool head_first = true) {
    bool have = trans_begin(s, d, answer, th);
    live = d.n > 0 || d.dup_mask != 0;
    if (!live) return;
    m.emplace(s, code, answer && have);
    if (have) {
      m->head()->home_node = th.home_node;
      m->head()->trans_id = th.root_id;
    }
    if (head_first) put_trans_head();
  }
  void put_trans_head() { m->put(&th, sizeof th); }
  Dests d;
  SyncTransHead th{};
  bool live = false;
  std::optional<SyncMsg> m;
};

// A descent path: i32 word count N, then u16 4 N and the N words.
void put_path(SyncMsg& m, const VStack& path) {
  QV_ASSERT(path.top >= 0 && path.top <= VSTACK_PAIRS * 2);
  m.put_i4(path.top);
  m.put_data(path.item, 4 * path.top);
}

// The changed-column list: column count, changed count, then per changed
// cell its index and either byte 1 with the length word's low 16 bits (no
// value) or byte 0, u16 length and the value's bytes.
void put_changed(SyncMsg& m, const Record* rec) {
  int16_t changed = 0;
  for (int i = 0; i < rec->count; i++)
    if (rec->cells[i].cap & CAP_MODIFIED) changed++;
  m.put_i2(rec->count);
  m.put_i2(changed);
  for (int i = 0; i < rec->count; i++) {
    const QVVar* v = &rec->cells[i];
    if (!(v->cap & CAP_MODIFIED)) continue;
    m.put_i2(static_cast<int16_t>(i));
    bool value = var_present(v) && !((v->len & VAR_OUTLINE) && !v->data.ptr);
    if (!value) {
      m.put_byte(1);
      m.put_i2(static_cast<int16_t>(v->len & 0xFFFF));
      continue;
    }
    m.put_byte(0);
    uint32_t len = var_len(v) & 0xFFFF;
    m.put_data((v->len & VAR_OUTLINE) ? v->data.ptr : static_cast<const void*>(v->data.bytes),
               static_cast<int>(len));
  }
}

}  // namespace

// ---- Heap family

void sync_heap_insert(Store* s, short blk, short slot, const void* row, int len, int flags, bool whole) {
  TransMsg t(s, SC_HEAP_INSERT, whole);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_i2(static_cast<int16_t>(flags));
  t.m->put_data(row, len);
  post(*t.m, t.d);
}

void sync_heap_insert_ov(Store* s, short blk, short slot, const void* bytes, int len, bool last) {
  TransMsg t(s, SC_HEAP_INSERT_OV, last);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_data(bytes, len);
  post(*t.m, t.d);
}

void sync_heap_update(Store* s, short blk, short slot, const Record* rec, int flags) {
  TransMsg t(s, SC_HEAP_UPDATE, true);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_i2(static_cast<int16_t>(flags));
  put_changed(*t.m, rec);
  post(*t.m, t.d);
}

void sync_heap_replace(Store* s, short blk, short slot, const void* row, int len, int flags) {
  TransMsg t(s, SC_HEAP_REPLACE, true);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_i2(static_cast<int16_t>(flags));
  // The row's 8 spare bytes travel as zeros: they are scratch room.
  static constexpr uint8_t spare[8] = {};
  t.m->put_ui2(static_cast<uint16_t>(len + 8));
  t.m->put(row, static_cast<size_t>(len));
  t.m->put(spare, sizeof spare);
  post(*t.m, t.d);
}

void sync_heap_delete(Store* s, short blk, short slot, int flags) {
  TransMsg t(s, SC_HEAP_DELETE, true);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_i2(static_cast<int16_t>(flags));
  post(*t.m, t.d);
}

void sync_set_seq_val(Store* s, short blk, short slot, int64_t value) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_SET_SEQ_VAL, false);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_ui8(static_cast<uint64_t>(value));
  post(m, d);
}

void sync_heap_import(Store* s, short blk, short slot, Row* row, int len, int flags) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_HEAP_IMPORT, false);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_i4(flags);
  m.put_data(row, len);
  post(m, d);
}

void sync_heap_import_ov(Store* s, short blk, short slot, char* bytes, int len, int flags) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_HEAP_IMPORT_OV, false);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_i4(flags);
  m.put_data(bytes, len);
  post(m, d);
}

// ---- Store control and block images

void sync_store_ctl(Store* s) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_STORE_CTL, false);
  m.put_i2(s->root_blk_no);
  m.put_i2(store_hot_blk(s));
  m.put_i4(static_cast<int32_t>(s->row_num));
  m.put_i4(static_cast<int32_t>(s->del_num));
  m.put_ui8(store_lsn(s));
  post(m, d);
}

void sync_block_data(Store* s, int16_t blk, const Block* image, bool log) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_BLOCK_DATA, false);
  m.put_i2(blk);
  m.put_byte(log ? 1 : 0);
  m.put_data(image, g_blk_size);
  post(m, d);
}

// ---- B-tree and bitmap tablets. Plain changes, but only to the copies in
// use: with none, the duplicates get nothing either (they are rebuilt from
// the major copy).

namespace {

bool tablet_begin(const Store* s, Dests& d) {
  d = dests_of(s);
  record_dests(d, false);
  if (d.n == 0) return false;
  return plain_begin(s, d);
}

static_assert(sizeof(VStack::item) / sizeof(VStack::item[0]) == SYNC_PATH_WORDS_MAX);

// The block's used part (header and rows up to its free space), then its
// slot directory; free space is not sent.
void put_block_image(SyncMsg& m, const Block* b) {
  int slots = 4 * blk_count(b);
  int used = g_blk_size - slots - blk_free(b);
  if (used < 0) used = 0;
  m.put_data(b, used);
  m.put_data(reinterpret_cast<const uint8_t*>(b) + g_blk_size - slots, slots);
}

void tablet_init(Store* s, int code) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  post(m, d);
}

void tablet_insert(Store* s, int code, int16_t blk, int16_t slot, const void* row, int len) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_data(row, row ? len : 0);
  post(m, d);
}

// The key count that closes a split insert: B-tree i32, bitmap i16, full
// text none.
enum class KeyCount { NONE, I16, I32 };

void tablet_split_insert(Store* s, int code, const VStack& path, int16_t blk, int16_t slot, const void* row, int len,
                         int n, KeyCount kc) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  put_path(m, path);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_data(row, row ? len : 0);
  if (kc == KeyCount::I32) m.put_i4(n);
  else if (kc == KeyCount::I16) m.put_i2(static_cast<int16_t>(n));
  post(m, d);
}

void tablet_split1(Store* s, int code, int16_t blk, int16_t next, int16_t kept) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  m.put_i2(blk);
  m.put_i2(next);
  m.put_i2(kept);
  post(m, d);
}

void tablet_split2(Store* s, int code, int16_t blk, const Block* b) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  m.put_i2(blk);
  put_block_image(m, b);
  post(m, d);
}

void tablet_blk_slot(Store* s, int code, int16_t blk, int16_t slot) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  m.put_i2(blk);
  m.put_i2(slot);
  post(m, d);
}

void tablet_bit(Store* s, int code, int16_t blk, int16_t slot, int bit) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_i2(static_cast<int16_t>(bit));
  post(m, d);
}

}  // namespace

void sync_btlet_init(Store* s) { tablet_init(s, SC_BTLET_INIT); }

void sync_btlet_convert_format(Store* s, int n) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, SC_BTLET_CONVERT_FORMAT, false);
  m.put_i4(n);
  post(m, d);
}

void sync_btlet_insert(Store* s, int16_t blk, int16_t slot, const BtLRow* entry, int len) {
  tablet_insert(s, SC_BTLET_INSERT, blk, slot, entry, len);
}

void sync_btlet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BtLRow* entry, int len,
                             int n) {
  tablet_split_insert(s, SC_BTLET_SPLIT_INSERT, path, blk, slot, entry, len, n, KeyCount::I32);
}

void sync_btlet_split1(Store* s, int16_t blk, int16_t next, int16_t kept) {
  tablet_split1(s, SC_BTLET_SPLIT1, blk, next, kept);
}

void sync_btlet_split2(Store* s, int16_t blk, const Block* b) { tablet_split2(s, SC_BTLET_SPLIT2, blk, b); }

void sync_btlet_delete(Store* s, int16_t blk, int16_t slot) { tablet_blk_slot(s, SC_BTLET_DELETE, blk, slot); }

void sync_bmplet_init(Store* s) { tablet_init(s, SC_BMPLET_INIT); }

void sync_bmplet_insert(Store* s, int16_t blk, int16_t slot, const BmpLRow* entry, int len) {
  tablet_insert(s, SC_BMPLET_INSERT, blk, slot, entry, len);
}

void sync_bmplet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BmpLRow* entry, int len,
                              int n) {
  tablet_split_insert(s, SC_BMPLET_SPLIT_INSERT, path, blk, slot, entry, len, n, KeyCount::I16);
}

void sync_bmplet_split1(Store* s, int16_t blk, int16_t next, int kept) {
  tablet_split1(s, SC_BMPLET_SPLIT1, blk, next, static_cast<int16_t>(kept));
}

void sync_bmplet_split2(Store* s, int16_t blk, const Block* b) { tablet_split2(s, SC_BMPLET_SPLIT2, blk, b); }

void sync_bmplet_set_bit(Store* s, int16_t blk, int16_t slot, int bit) {
  tablet_bit(s, SC_BMPLET_SET_BIT, blk, slot, bit);
}

void sync_bmplet_clr_bit(Store* s, int16_t blk, int16_t slot, int bit) {
  tablet_bit(s, SC_BMPLET_CLR_BIT, blk, slot, bit);
}

// ---- Full-text tablets: the B-tree tablet's shapes, items as (index,
// row position, occurrence count), no key count after a split insert.

namespace {

void ftlet_item(Store* s, int code, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value) {
  Dests d;
  if (!tablet_begin(s, d)) return;
  SyncMsg m(s, code, false);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_i2(index);
  m.put_ui8(static_cast<uint64_t>(pos));
  m.put_i2(static_cast<int16_t>(value));
  post(m, d);
}

}  // namespace

void sync_ftlet_init(Store* s) { tablet_init(s, SC_FTLET_INIT); }

void sync_ftlet_insert_row(Store* s, int16_t blk, int16_t slot, const uint8_t* entry, int len) {
  tablet_insert(s, SC_FTLET_INSERT_ROW, blk, slot, entry, len);
}

void sync_ftlet_append_item(Store* s, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value) {
  ftlet_item(s, SC_FTLET_APPEND_ITEM, blk, slot, index, pos, value);
}

void sync_ftlet_insert_item(Store* s, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value) {
  ftlet_item(s, SC_FTLET_INSERT_ITEM, blk, slot, index, pos, value);
}

void sync_ftlet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const uint8_t* entry, int len) {
  tablet_split_insert(s, SC_FTLET_SPLIT_INSERT, path, blk, slot, entry, len, 0, KeyCount::NONE);
}

void sync_ftlet_split1(Store* s, int16_t blk, int16_t next, int kept) {
  tablet_split1(s, SC_FTLET_SPLIT1, blk, next, static_cast<int16_t>(kept));
}

void sync_ftlet_split2(Store* s, int16_t blk, const Block* b) { tablet_split2(s, SC_FTLET_SPLIT2, blk, b); }

void sync_ftlet_delete_item(Store* s, int16_t blk, int16_t slot, int16_t index) {
  tablet_bit(s, SC_FTLET_DELETE_ITEM, blk, slot, index);
}

// ---- R-tree tablets. Every message of one insert carries the LSN the
// insert counted, in its body and as the header's store LSN; the entry or
// rectangle travels with its length (40 or 32). A removal travels as the
// changed block's image and the store's control fields.

namespace {

struct RtMsg {
  RtMsg(Store* s, int code, uint64_t lsn) {
    live = tablet_begin(s, d);
    if (!live) return;
    m.emplace(s, code, false);
    m->head()->lsn = lsn;
  }
  Dests d;
  bool live = false;
  std::optional<SyncMsg> m;
};

}  // namespace

void sync_rt_init(Store* s, int16_t blk, const RtLRow* e, uint64_t lsn) {
  RtMsg t(s, SC_RT_INIT, lsn);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_data(e, RT_LEAF_LEN);
  t.m->put_ui8(lsn);
  post(*t.m, t.d);
}

void sync_rt_insert(Store* s, int16_t blk, int16_t slot, const RtLRow* e, uint64_t lsn) {
  RtMsg t(s, SC_RT_INSERT, lsn);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_data(e, RT_LEAF_LEN);
  t.m->put_ui8(lsn);
  post(*t.m, t.d);
}

void sync_rt_set_bound(Store* s, int16_t blk, int16_t slot, const Rect* r, uint64_t lsn) {
  RtMsg t(s, SC_RT_SET_BOUND, lsn);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_data(r, sizeof(Rect));
  t.m->put_ui8(lsn);
  post(*t.m, t.d);
}

void sync_rt_split(Store* s, const VStack* path, int16_t blk, const RtLRow* e, uint64_t lsn) {
  RtMsg t(s, SC_RT_SPLIT, lsn);
  if (!t.live) return;
  put_path(*t.m, *path);
  t.m->put_i2(blk);
  t.m->put_data(e, RT_LEAF_LEN);
  t.m->put_ui8(lsn);
  post(*t.m, t.d);
}

// ---- Index-organised tablets. Row senders put the transaction header after
// their own fields.

void sync_iot_init(Store* s, int16_t root) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_IOT_INIT, false);
  m.put_i2(root);
  post(m, d);
}

void sync_iot_import(Store* s, int16_t blk, int16_t slot, const BRow* row, int len) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_IOT_IMPORT, false);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_data(row, len);
  post(m, d);
}

void sync_iot_split_import(Store* s, const VStack& path, int16_t blk, int16_t slot, const BRow* row, int len,
                           int key_count) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_IOT_SPLIT_IMPORT, false);
  put_path(m, path);
  m.put_i2(blk);
  m.put_i2(slot);
  m.put_data(row, len);
  m.put_i2(static_cast<int16_t>(key_count));
  post(m, d);
}

namespace {

void iot_row_change(Store* s, int code, int16_t blk, int16_t slot, const BRow* row, int len, int flags) {
  TransMsg t(s, code, true, false);
  if (!t.live) return;
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_i2(static_cast<int16_t>(flags));
  if (code != SC_IOT_DELETE) t.m->put_data(row, len);
  t.put_trans_head();
  post(*t.m, t.d);
}

}  // namespace

void sync_iot_insert(Store* s, int16_t blk, int16_t slot, const BRow* row, int len, int flags) {
  iot_row_change(s, SC_IOT_INSERT, blk, slot, row, len, flags);
}

void sync_iot_update(Store* s, int16_t blk, int16_t slot, const BRow* row, int len, int flags) {
  iot_row_change(s, SC_IOT_UPDATE, blk, slot, row, len, flags);
}

void sync_iot_delete(Store* s, int16_t blk, int16_t slot, int flags) {
  iot_row_change(s, SC_IOT_DELETE, blk, slot, nullptr, 0, flags);
}

void sync_iot_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BRow* row, int len,
                           int key_count, int flags) {
  TransMsg t(s, SC_IOT_SPLIT_INSERT, true, false);
  if (!t.live) return;
  put_path(*t.m, path);
  t.m->put_i2(blk);
  t.m->put_i2(slot);
  t.m->put_data(row, len);
  t.m->put_i2(static_cast<int16_t>(key_count));
  t.m->put_i2(static_cast<int16_t>(flags));
  t.put_trans_head();
  post(*t.m, t.d);
}

// ---- Large-object tablets. The transactional senders put the transaction
// header first; a write of several pages asks for an answer on its last
// piece only (one store's changes are applied in order).

void sync_lob_alloc_info(Store* s, int free_pages, int byte_no, uint8_t value) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_LOB_ALLOC_INFO, false);
  m.put_i4(free_pages);
  m.put_i4(byte_no);
  m.put_byte(value);
  post(m, d);
}

void sync_loblet_init_meta(Store* s, uint64_t pos) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_LOBLET_INIT_META, false);
  m.put_ui8(pos);
  post(m, d);
}

void sync_set_lob_idx(Store* s, uint64_t pos, int i, const uint64_t* in, int n) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, SC_SET_LOB_IDX, false);
  m.put_ui8(pos);
  m.put_i4(i);
  m.put_i4(n);
  m.put_data(in, 8 * n);
  post(m, d);
}

void sync_loblet_save_lob_ctl(Store* s, const LobCtl* ctl, int flags) {
  TransMsg t(s, SC_LOBLET_SAVE_LOB_CTL, true);
  if (!t.live) return;
  t.m->put_i2(static_cast<int16_t>(flags));
  t.m->put_data(ctl, LOB_CTL_SIZE);
  post(*t.m, t.d);
}

void sync_write_lob_data(Store* s, uint64_t pos, const char* bytes, int len, int flags, bool last) {
  TransMsg t(s, SC_WRITE_LOB_DATA, last);
  if (!t.live) return;
  t.m->put_i4(flags);
  t.m->put_ui8(pos);
  t.m->put_data(bytes, len);
  post(*t.m, t.d);
}
