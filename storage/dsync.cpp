// Page-change mirroring, the sending end (see dsync.h). Senders run inside
// the storage operation's critical section, so that the messages of one
// store leave in the order its pages changed; they never wait.
#include "storage/dsync.h"

#include <cstring>
#include <iterator>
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

namespace {

using F = SyncField;

// One layout per sub-code, in code order from SC_STORE_CTL.
constexpr SyncLayout kLayouts[] = {
    {SC_STORE_CTL, 5, {F::I16, F::I16, F::I32, F::I32, F::U64}},  // root, hot block, rows, deleted, LSN
    {SC_BLOCK_DATA, 3, {F::I16, F::BYTE, F::DATA}},               // block, log flag, image
    {SC_HEAP_LOCK_ROW, 3, {F::TRANS, F::I16, F::I16}},
    {SC_HEAP_INSERT, 5, {F::TRANS, F::I16, F::I16, F::I16, F::DATA}},  // block, slot, flags, row
    {SC_HEAP_INSERT_OV, 4, {F::TRANS, F::I16, F::I16, F::DATA}},       // block, slot, part of the row
    {SC_HEAP_UPDATE, 5, {F::TRANS, F::I16, F::I16, F::I16, F::CHANGED}},
    {SC_HEAP_REPLACE, 5, {F::TRANS, F::I16, F::I16, F::I16, F::DATA_PAD8}},
    {SC_HEAP_DELETE, 4, {F::TRANS, F::I16, F::I16, F::I16}},
    {SC_UNDO_HEAP_INSERT, 2, {F::I16, F::I16}},
    {SC_UNDO_HEAP_REPLACE, 3, {F::I16, F::I16, F::DATA}},
    {SC_UNDO_REPLACE_OV, 3, {F::I16, F::I16, F::DATA}},
    {SC_UNDO_PART_UPDATE, 4, {F::I16, F::I16, F::I16, F::DATA}},  // block, slot, column count, image
    {SC_UNDO_HEAP_DELETE, 2, {F::I16, F::I16}},
    {SC_HEAP_IMPORT, 4, {F::I16, F::I16, F::I32, F::DATA}},  // block, slot, flags, row
    {SC_HEAP_IMPORT_OV, 4, {F::I16, F::I16, F::I32, F::DATA}},
    {SC_SET_SEQ_VAL, 3, {F::I16, F::I16, F::U64}},
    {SC_BTLET_INIT, 0, {}},
    {SC_BTLET_CONVERT_FORMAT, 1, {F::I32}},                                  // key-column count
    {SC_BTLET_INSERT, 3, {F::I16, F::I16, F::DATA}},                          // block, slot, row
    {SC_BTLET_SPLIT_INSERT, 5, {F::PATH, F::I16, F::I16, F::DATA, F::I32}},  // ..., key count
    {SC_BTLET_SPLIT1, 3, {F::I16, F::I16, F::I16}},                           // block, next link, rows kept
    {SC_BTLET_SPLIT2, 3, {F::I16, F::DATA, F::DATA}},                         // block, used part, slots
    {SC_BTLET_DELETE, 2, {F::I16, F::I16}},
    {SC_BMPLET_INIT, 0, {}},
    {SC_BMPLET_INSERT, 3, {F::I16, F::I16, F::DATA}},
    {SC_BMPLET_SPLIT_INSERT, 5, {F::PATH, F::I16, F::I16, F::DATA, F::I16}},
    {SC_BMPLET_SPLIT1, 3, {F::I16, F::I16, F::I16}},
    {SC_BMPLET_SPLIT2, 3, {F::I16, F::DATA, F::DATA}},
    {SC_BMPLET_SET_BIT, 3, {F::I16, F::I16, F::I16}},  // block, slot, bit
    {SC_BMPLET_CLR_BIT, 3, {F::I16, F::I16, F::I16}},
    {SC_FTLET_INIT, 0, {}},
    {SC_FTLET_INSERT_ROW, 3, {F::I16, F::I16, F::DATA}},
    {SC_FTLET_APPEND_ITEM, 5, {F::I16, F::I16, F::I16, F::U64, F::I16}},  // ..., index, position, count
    {SC_FTLET_INSERT_ITEM, 5, {F::I16, F::I16, F::I16, F::U64, F::I16}},
    {SC_FTLET_SPLIT_INSERT, 4, {F::PATH, F::I16, F::I16, F::DATA}},
    {SC_FTLET_SPLIT1, 3, {F::I16, F::I16, F::I16}},
    {SC_FTLET_SPLIT2, 3, {F::I16, F::DATA, F::DATA}},
    {SC_FTLET_DELETE_ITEM, 3, {F::I16, F::I16, F::I16}},
    {SC_RT_INIT, 3, {F::I16, F::DATA, F::U64}},                 // root block, entry, LSN
    {SC_RT_INSERT, 4, {F::I16, F::I16, F::DATA, F::U64}},       // block, slot, entry, LSN
    {SC_RT_SET_BOUND, 4, {F::I16, F::I16, F::DATA, F::U64}},    // block, entry index, rectangle, LSN
    {SC_RT_SPLIT, 4, {F::PATH, F::I16, F::DATA, F::U64}},
    {SC_IOT_INIT, 1, {F::I16}},
    {SC_IOT_INSERT, 5, {F::I16, F::I16, F::I16, F::DATA, F::TRANS}},  // block, slot, flags, row
    {SC_IOT_SPLIT_INSERT, 7, {F::PATH, F::I16, F::I16, F::DATA, F::I16, F::I16, F::TRANS}},  // ..., keys, flags
    {SC_IOT_UPDATE, 5, {F::I16, F::I16, F::I16, F::DATA, F::TRANS}},
    {SC_IOT_DELETE, 4, {F::I16, F::I16, F::I16, F::TRANS}},
    {SC_IOT_IMPORT, 3, {F::I16, F::I16, F::DATA}},
    {SC_IOT_SPLIT_IMPORT, 5, {F::PATH, F::I16, F::I16, F::DATA, F::I16}},
    {SC_LOB_ALLOC_INFO, 3, {F::I32, F::I32, F::BYTE}},           // free count, map index, map byte
    {SC_LOBLET_INIT_META, 1, {F::U64}},                            // LOB id
    {SC_LOBLET_SAVE_LOB_CTL, 3, {F::TRANS, F::I16, F::DATA}},     // flags, control record
    {SC_SET_LOB_IDX, 4, {F::U64, F::I32, F::I32, F::DATA}},       // LOB id, first, count, positions
    {SC_WRITE_LOB_DATA, 4, {F::TRANS, F::I32, F::U64, F::DATA}},  // flags, LOB position, data
};
static_assert(std::size(kLayouts) == SC_LAST - SC_STORE_CTL + 1);

constexpr bool layouts_in_order() {
  for (size_t i = 0; i < std::size(kLayouts); i++)
    if (kLayouts[i].code != static_cast<int>(SC_STORE_CTL + i)) return false;
  return true;
}
static_assert(layouts_in_order());

// A descent path: i32 word count N, then u16 4 N and the N words.
void put_path(SyncMsg& m, const VStack& path) {
  QV_ASSERT(path.top >= 0 && path.top <= SYNC_PATH_WORDS_MAX);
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

const SyncLayout* sync_layout(int code) {
  if (code < SC_STORE_CTL || code > SC_LAST) return nullptr;
  return &kLayouts[code - SC_STORE_CTL];
}

void SyncMsg::put_body(std::initializer_list<SyncVal> vals) {
  const SyncLayout* l = sync_layout(sync_code_of(head()));
  QV_ASSERT(l && vals.size() == l->n);
  const SyncVal* v = vals.begin();
  for (int k = 0; k < l->n; k++, v++) {
    switch (l->f[k]) {
      case F::I16: put_i2(static_cast<int16_t>(v->i)); break;
      case F::I32: put_i4(static_cast<int32_t>(v->i)); break;
      case F::U64: put_ui8(static_cast<uint64_t>(v->i)); break;
      case F::BYTE: put_byte(static_cast<uint8_t>(v->i)); break;
      case F::DATA: put_data(v->p, v->n); break;
      case F::DATA_PAD8: {
        static constexpr uint8_t spare[8] = {};
        put_ui2(static_cast<uint16_t>(v->n + 8));
        put(v->p, static_cast<size_t>(v->n));
        put(spare, sizeof spare);
        break;
      }
      case F::PATH: put_path(*this, *static_cast<const VStack*>(v->p)); break;
      case F::TRANS: put(v->p, sizeof(SyncTransHead)); break;
      case F::CHANGED: put_changed(*this, static_cast<const Record*>(v->p)); break;
    }
  }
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
// as a plain one (no answer, transaction id 0, a zero transaction header).
struct TransMsg {
  TransMsg(Store* s, int code, bool answer) {
    bool have = trans_begin(s, d, answer, th);
    live = d.n > 0 || d.dup_mask != 0;
    if (!live) return;
    m.emplace(s, code, answer && have);
    if (have) {
      m->head()->home_node = th.home_node;
      m->head()->trans_id = th.root_id;
    }
  }
  SyncVal head() const { return sync_ptr(&th); }
  void send(std::initializer_list<SyncVal> vals) {
    m->put_body(vals);
    post(*m, d);
  }
  Dests d;
  SyncTransHead th{};
  bool live = false;
  std::optional<SyncMsg> m;
};

// A plain change: to the copies and duplicates; nothing without either.
void send_plain(Store* s, int code, std::initializer_list<SyncVal> vals) {
  Dests d;
  if (!plain_begin(s, d)) return;
  SyncMsg m(s, code, false);
  m.put_body(vals);
  post(m, d);
}

}  // namespace

// ---- Heap family

void sync_heap_insert(Store* s, short blk, short slot, const void* row, int len, int flags) {
  TransMsg t(s, SC_HEAP_INSERT, true);
  if (t.live) t.send({t.head(), blk, slot, flags, sync_bytes(row, len)});
}

void sync_heap_insert_ov(Store* s, short blk, short slot, const void* bytes, int len) {
  TransMsg t(s, SC_HEAP_INSERT_OV, false);
  if (t.live) t.send({t.head(), blk, slot, sync_bytes(bytes, len)});
}

void sync_heap_update(Store* s, short blk, short slot, const Record* rec, int flags) {
  TransMsg t(s, SC_HEAP_UPDATE, true);
  if (t.live) t.send({t.head(), blk, slot, flags, sync_ptr(rec)});
}

void sync_heap_replace(Store* s, short blk, short slot, const void* row, int len, int flags) {
  // The row's 8 spare bytes travel as zeros: they are scratch room.
  TransMsg t(s, SC_HEAP_REPLACE, true);
  if (t.live) t.send({t.head(), blk, slot, flags, sync_bytes(row, len)});
}

void sync_heap_delete(Store* s, short blk, short slot, int flags) {
  TransMsg t(s, SC_HEAP_DELETE, true);
  if (t.live) t.send({t.head(), blk, slot, flags});
}

void sync_set_seq_val(Store* s, short blk, short slot, int64_t value) {
  send_plain(s, SC_SET_SEQ_VAL, {blk, slot, value});
}

void sync_heap_import(Store* s, short blk, short slot, Row* row, int len, int flags) {
  send_plain(s, SC_HEAP_IMPORT, {blk, slot, flags, sync_bytes(row, len)});
}

void sync_heap_import_ov(Store* s, short blk, short slot, char* bytes, int len, int flags) {
  send_plain(s, SC_HEAP_IMPORT_OV, {blk, slot, flags, sync_bytes(bytes, len)});
}

// ---- Store control and block images

void sync_store_ctl(Store* s) {
  send_plain(s, SC_STORE_CTL,
             {s->root_blk_no, store_hot_blk(s), static_cast<int32_t>(s->row_num), static_cast<int32_t>(s->del_num),
              store_lsn(s)});
}

void sync_block_data(Store* s, int16_t blk, const Block* image, bool log) {
  send_plain(s, SC_BLOCK_DATA, {blk, log ? 1 : 0, sync_bytes(image, g_blk_size)});
}

// ---- Tablets of the B-tree's shape (B-tree, bitmap, full text) and
// R-trees. Changes only to the copies in use: with none, the duplicates get
// nothing either (they are rebuilt from the major copy).

namespace {

static_assert(sizeof(VStack::item) / sizeof(VStack::item[0]) == SYNC_PATH_WORDS_MAX);

// A change made by a transaction rooted on this node, not for a caller on
// another: each copy answers once it applied it, and the statement waits for
// the answers as for the rows' (th: the transaction's header). The answer
// comes back while the statement goes on, where a drain would cost a round
// trip at its end.
bool answered_here(const Dests& d, SyncTransHead& th) {
  if (!g_dsync_hooks.trans_head || !g_dsync_hooks.expect || serving_remote()) return false;
  th = SyncTransHead{};
  if (!g_dsync_hooks.trans_head(th) || th.root_id == 0 || th.home_node != my_node_id()) return false;
  for (int i = 0; i < d.n; i++) g_dsync_hooks.expect(d.nodes[i], 1);
  uint64_t mask = d.dup_mask;
  for (int i = 1; i <= 64 && mask; i++, mask >>= 1)
    if (mask & 1) g_dsync_hooks.expect(static_cast<uint16_t>(i), 1);
  return true;
}

// The message of a tablet change; lsn, when not 0, is the header's store
// LSN (an R-tree insert's). Answered when answered_here says so, else plain.
void send_tablet(Store* s, int code, std::initializer_list<SyncVal> vals, uint64_t lsn = 0) {
  Dests d = dests_of(s);
  record_dests(d, false);
  if (d.n == 0) return;
  SyncTransHead th;
  bool answered = answered_here(d, th);
  if (!answered && !plain_begin(s, d)) return;
  SyncMsg m(s, code, answered);
  if (answered) {
    m.head()->home_node = th.home_node;
    m.head()->trans_id = th.root_id;
  }
  if (lsn) m.head()->lsn = lsn;
  m.put_body(vals);
  post(m, d);
}

// A split's new block: its used part (header and rows up to its free
// space), then its slot directory; free space is not sent.
void send_split2(Store* s, int code, int16_t blk, const Block* b) {
  int slots = 4 * blk_count(b);
  int used = g_blk_size - slots - blk_free(b);
  if (used < 0) used = 0;
  send_tablet(s, code, {blk, sync_bytes(b, used), sync_bytes(reinterpret_cast<const uint8_t*>(b) + g_blk_size - slots, slots)});
}

}  // namespace

void sync_btlet_init(Store* s) { send_tablet(s, SC_BTLET_INIT, {}); }

void sync_btlet_convert_format(Store* s, int n) { send_tablet(s, SC_BTLET_CONVERT_FORMAT, {n}); }

void sync_btlet_insert(Store* s, int16_t blk, int16_t slot, const BtLRow* entry, int len) {
  send_tablet(s, SC_BTLET_INSERT, {blk, slot, sync_bytes(entry, len)});
}

void sync_btlet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BtLRow* entry, int len,
                             int n) {
  send_tablet(s, SC_BTLET_SPLIT_INSERT, {sync_ptr(&path), blk, slot, sync_bytes(entry, len), n});
}

void sync_btlet_split1(Store* s, int16_t blk, int16_t next, int16_t kept) {
  send_tablet(s, SC_BTLET_SPLIT1, {blk, next, kept});
}

void sync_btlet_split2(Store* s, int16_t blk, const Block* b) { send_split2(s, SC_BTLET_SPLIT2, blk, b); }

void sync_btlet_delete(Store* s, int16_t blk, int16_t slot) { send_tablet(s, SC_BTLET_DELETE, {blk, slot}); }

void sync_bmplet_init(Store* s) { send_tablet(s, SC_BMPLET_INIT, {}); }

void sync_bmplet_insert(Store* s, int16_t blk, int16_t slot, const BmpLRow* entry, int len) {
  send_tablet(s, SC_BMPLET_INSERT, {blk, slot, sync_bytes(entry, len)});
}

// The key count, the kept count and the bit travel as their low 16 bits.
void sync_bmplet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BmpLRow* entry, int len,
                              int n) {
  send_tablet(s, SC_BMPLET_SPLIT_INSERT, {sync_ptr(&path), blk, slot, sync_bytes(entry, len), n});
}

void sync_bmplet_split1(Store* s, int16_t blk, int16_t next, int kept) {
  send_tablet(s, SC_BMPLET_SPLIT1, {blk, next, kept});
}

void sync_bmplet_split2(Store* s, int16_t blk, const Block* b) { send_split2(s, SC_BMPLET_SPLIT2, blk, b); }

void sync_bmplet_set_bit(Store* s, int16_t blk, int16_t slot, int bit) {
  send_tablet(s, SC_BMPLET_SET_BIT, {blk, slot, bit});
}

void sync_bmplet_clr_bit(Store* s, int16_t blk, int16_t slot, int bit) {
  send_tablet(s, SC_BMPLET_CLR_BIT, {blk, slot, bit});
}

// Full text: items as (index, row position, occurrence count), no key
// count after a split insert.

void sync_ftlet_init(Store* s) { send_tablet(s, SC_FTLET_INIT, {}); }

void sync_ftlet_insert_row(Store* s, int16_t blk, int16_t slot, const uint8_t* entry, int len) {
  send_tablet(s, SC_FTLET_INSERT_ROW, {blk, slot, sync_bytes(entry, len)});
}

void sync_ftlet_append_item(Store* s, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value) {
  send_tablet(s, SC_FTLET_APPEND_ITEM, {blk, slot, index, pos, value});
}

void sync_ftlet_insert_item(Store* s, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value) {
  send_tablet(s, SC_FTLET_INSERT_ITEM, {blk, slot, index, pos, value});
}

void sync_ftlet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const uint8_t* entry, int len) {
  send_tablet(s, SC_FTLET_SPLIT_INSERT, {sync_ptr(&path), blk, slot, sync_bytes(entry, len)});
}

void sync_ftlet_split1(Store* s, int16_t blk, int16_t next, int kept) {
  send_tablet(s, SC_FTLET_SPLIT1, {blk, next, kept});
}

void sync_ftlet_split2(Store* s, int16_t blk, const Block* b) { send_split2(s, SC_FTLET_SPLIT2, blk, b); }

void sync_ftlet_delete_item(Store* s, int16_t blk, int16_t slot, int16_t index) {
  send_tablet(s, SC_FTLET_DELETE_ITEM, {blk, slot, index});
}

// R-tree: every message of one insert carries the LSN the insert counted,
// in its body and as the header's store LSN; the entry or rectangle travels
// with its length (40 or 32). A removal travels as the changed block's
// image and the store's control fields.

void sync_rt_init(Store* s, int16_t blk, const RtLRow* e, uint64_t lsn) {
  send_tablet(s, SC_RT_INIT, {blk, sync_bytes(e, RT_LEAF_LEN), lsn}, lsn);
}

void sync_rt_insert(Store* s, int16_t blk, int16_t slot, const RtLRow* e, uint64_t lsn) {
  send_tablet(s, SC_RT_INSERT, {blk, slot, sync_bytes(e, RT_LEAF_LEN), lsn}, lsn);
}

void sync_rt_set_bound(Store* s, int16_t blk, int16_t slot, const Rect* r, uint64_t lsn) {
  send_tablet(s, SC_RT_SET_BOUND, {blk, slot, sync_bytes(r, sizeof(Rect)), lsn}, lsn);
}

void sync_rt_split(Store* s, const VStack* path, int16_t blk, const RtLRow* e, uint64_t lsn) {
  send_tablet(s, SC_RT_SPLIT, {sync_ptr(path), blk, sync_bytes(e, RT_LEAF_LEN), lsn}, lsn);
}

// ---- Index-organised tablets. Row changes put the transaction header after
// their own fields.

void sync_iot_init(Store* s, int16_t root) { send_plain(s, SC_IOT_INIT, {root}); }

void sync_iot_import(Store* s, int16_t blk, int16_t slot, const BRow* row, int len) {
  send_plain(s, SC_IOT_IMPORT, {blk, slot, sync_bytes(row, len)});
}

void sync_iot_split_import(Store* s, const VStack& path, int16_t blk, int16_t slot, const BRow* row, int len,
                           int key_count) {
  send_plain(s, SC_IOT_SPLIT_IMPORT, {sync_ptr(&path), blk, slot, sync_bytes(row, len), key_count});
}

void sync_iot_insert(Store* s, int16_t blk, int16_t slot, const BRow* row, int len, int flags) {
  TransMsg t(s, SC_IOT_INSERT, true);
  if (t.live) t.send({blk, slot, flags, sync_bytes(row, len), t.head()});
}

void sync_iot_update(Store* s, int16_t blk, int16_t slot, const BRow* row, int len, int flags) {
  TransMsg t(s, SC_IOT_UPDATE, true);
  if (t.live) t.send({blk, slot, flags, sync_bytes(row, len), t.head()});
}

void sync_iot_delete(Store* s, int16_t blk, int16_t slot, int flags) {
  TransMsg t(s, SC_IOT_DELETE, true);
  if (t.live) t.send({blk, slot, flags, t.head()});
}

void sync_iot_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BRow* row, int len,
                           int key_count, int flags) {
  TransMsg t(s, SC_IOT_SPLIT_INSERT, true);
  if (t.live) t.send({sync_ptr(&path), blk, slot, sync_bytes(row, len), key_count, flags, t.head()});
}

// ---- Large-object tablets. The transactional senders put the transaction
// header first; a write of several pages asks for an answer on its last
// piece only (one store's changes are applied in order).

void sync_lob_alloc_info(Store* s, int free_pages, int byte_no, uint8_t value) {
  send_plain(s, SC_LOB_ALLOC_INFO, {free_pages, byte_no, value});
}

void sync_loblet_init_meta(Store* s, uint64_t pos) { send_plain(s, SC_LOBLET_INIT_META, {pos}); }

void sync_set_lob_idx(Store* s, uint64_t pos, int i, const uint64_t* in, int n) {
  send_plain(s, SC_SET_LOB_IDX, {pos, i, n, sync_bytes(in, 8 * n)});
}

void sync_loblet_save_lob_ctl(Store* s, const LobCtl* ctl, int flags) {
  TransMsg t(s, SC_LOBLET_SAVE_LOB_CTL, true);
  if (t.live) t.send({t.head(), flags, sync_bytes(ctl, LOB_CTL_SIZE)});
}

void sync_write_lob_data(Store* s, uint64_t pos, const char* bytes, int len, int flags, bool last) {
  TransMsg t(s, SC_WRITE_LOB_DATA, last);
  if (t.live) t.send({t.head(), flags, pos, sync_bytes(bytes, len)});
}
