// Index tablet calls (see clu_tablet_calls.h).
#include "cluster/clu_tablet_calls.h"
#include "cluster/clu_row_calls.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/listener_reg.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/qv_assert.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/bitmap.h"
#include "storage/bitmap_page.h"
#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/dsync.h"
#include "storage/ft_split.h"
#include "storage/ftlet.h"
#include "storage/ftlet_page.h"
#include "storage/iot_table.h"
#include "storage/rtlet.h"
#include "storage/store.h"
#include "text/charset.h"
#include "trans/dsync_apply.h"
#include "trans/transaction.h"
#include "types/qvvar.h"

namespace {

// Key columns an index may have, as the one-byte count of the bodies.
constexpr int MAX_KEY_N = 255;


// Node 0 does not count as this node even while my_node_id() is 0. Such a call goes on to RfcCall,
// which refuses it.
bool is_this_node(uint16_t node) { return node != 0 && node == my_node_id(); }

// A block's bytes copied into 8-byte words (rows hold doubles and 64-bit
// positions that the tablet code may read as such).
const uint8_t* block_words(BodyReader& in, std::vector<uint64_t>& out, int& len) {
  len = in.ui2();
  // The size is rounded up to whole words and one zeroed word is added: 13 bytes take (13 + 7) / 8
  // + 1 = 3 words, and an empty block still takes one. The pointer returned is therefore not null,
  // and it stays valid only while out is kept and not resized.
  out.assign((static_cast<size_t>(len) + 7) / 8 + 1, 0);
  if (len) memcpy(out.data(), in.take(static_cast<size_t>(len)), static_cast<size_t>(len));
  return reinterpret_cast<const uint8_t*>(out.data());
}

}  // namespace

// Checks the frame of a row received from another node before tablet code follows its offsets. The
// length in the row must equal the length of the block, and the column offsets must start at or
// after the header, not go backwards and not pass the end. Equal offsets are allowed. The contents
// of the columns are not looked at.
void check_key_row(const uint8_t* r, int len, RowForm f, int n, bool abs_len) {
  int head = f.offs_at + 2 * n;
  // The header is proved to be inside the block first, because row_len and row_off below read from
  // it. For n = 3 it ends 6 bytes after f.offs_at, two bytes for each column.
  if (n < 1 || n > MAX_KEY_N || len < head || len > MAX_IROW_LEN) refuse_row_call();
  int own = row_len(r, f);
  // With abs_len a negative length in the row is accepted by its size, so -40 matches a block of
  // 40 bytes. Without it -40 is refused.
  if ((abs_len ? std::abs(own) : own) != len) refuse_row_call();
  int prev = head;
  for (int j = 0; j < n; j++) {
    // An offset may carry a sign as well, so its size is what is compared.
    int o = std::abs(row_off(r, f, j));
    if (o < prev || o > len) refuse_row_call();
    prev = o;
  }
}

namespace {

LetKind let_kind(LetFamily f) {
  switch (f) {
    case LetFamily::bitmap: return LetKind::bitmap;
    case LetFamily::fulltext: return LetKind::fulltext;
    case LetFamily::rtree: return LetKind::rtree;
    // An index-organised table's descriptor has the form of a btree descriptor, so iot shares this
    // case with btree.
    default: return LetKind::btree;
  }
}

// The store a changing or checking call names; one this node does not
// have is being moved.
Store* tablet_store(uint32_t no) {
  Store* s = get_store(no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// Key types of n columns: the block must hold exactly n bytes.
const uint8_t* key_type_block(BodyReader& in, int n, std::vector<uint64_t>& out) {
  int len;
  const uint8_t* t = block_words(in, out, len);
  if (len != n) refuse_row_call();
  return t;
}

int key_n_of(int32_t n) {
  // The count is tested while it is still 32 bits wide. Callers later narrow it to uint8_t, where
  // 256 would become 0.
  if (n < 1 || n > MAX_KEY_N) refuse_row_call();
  return n;
}

// The copies a served tablet change reached hold it before the answer
// leaves: the caller's commit cannot drain them, its node did not send the
// change. The change's messages name the nodes on the thread. A copy on the
// caller's own node is left to the caller (drain_here_after_call): the
// messages went there before the answer, in order on the same lane.
class ServedCopiesDrain {
 public:
  // Must be built before the change is made: it clears the thread's node list, so that what
  // drain() finds there was put in by this change and not by earlier work of the thread.
  explicit ServedCopiesDrain(uint16_t caller) : caller_(caller) {
    if (Thd* thd = curr_thd()) thd->dsync_dest_num = 0;
  }
  void drain() {
    Thd* thd = curr_thd();
    if (!thd || thd->dsync_dest_num <= 0 || !g_dsync_net.drain) return;
    uint16_t nodes[2];
    int n = 0;
    // The bound of 2 matches the size of nodes, so a larger count on the thread cannot write past
    // it.
    for (int i = 0; i < thd->dsync_dest_num && i < 2; i++)
      if (thd->dsync_dest_nodes[i] != caller_) nodes[n++] = thd->dsync_dest_nodes[i];
    // The list is cleared before the wait, so a second drain() has nothing to do, even when the
    // first one raised.
    thd->dsync_dest_num = 0;
    if (n > 0) g_dsync_net.drain(nodes, n);
  }

 private:
  uint16_t caller_;
};

// ---- Servers

void on_btlet_change(uint16_t src, BodyReader& in, BodyWriter& out, bool insert) {
  // Built ahead of the scope and the change so that the node list is empty when the change starts.
  // The scope on the next line takes the first field of the body, so it has to come before the
  // other reads.
  ServedCopiesDrain copies(src);
  TabletServeScope scope(in.i4());
  uint32_t no = in.ui4();
  std::vector<uint64_t> row, types;
  int len;
  const uint8_t* r = block_words(in, row, len);
  int n = in.ui1();
  // Leaf rows may carry a negative length, hence abs_len is true here, while the bitmap handler
  // passes false.
  check_key_row(r, len, LEAF_FORM, n, true);
  const uint8_t* t = key_type_block(in, n, types);
  // The flag byte is present in insert bodies only. The test of insert comes first, so nothing is
  // read past the end of a delete body. Only the lowest bit of the byte counts.
  bool by_pos = insert && (in.ui1() & 1);
  Store* s = tablet_store(no);
  const auto* e = reinterpret_cast<const BtLRow*>(r);
  if (!insert) {
    out.put_i4(btlet_delete(s, e, t, static_cast<uint8_t>(n)));
    // The handler must not return before this, since the answer leaves after it and the caller may
    // then commit, relying on the copies holding the change.
    copies.drain();
    return;
  }
  bool alone = false;
  out.put_i4(btlet_insert(s, e, t, static_cast<uint8_t>(n), &alone, by_pos));
  // alone follows the result code in every insert answer, as the client reads it unconditionally.
  // A delete answer has the code alone.
  out.put_bool(alone);
  copies.drain();
}
void on_btlet_insert(uint16_t src, BodyReader& in, BodyWriter& out) { on_btlet_change(src, in, out, true); }
void on_btlet_delete(uint16_t src, BodyReader& in, BodyWriter& out) { on_btlet_change(src, in, out, false); }

void on_bmplet_change(uint16_t src, BodyReader& in, BodyWriter& out, bool insert) {
  ServedCopiesDrain copies(src);
  TabletServeScope scope(in.i4());
  uint32_t no = in.ui4();
  std::vector<uint64_t> row, types;
  int len;
  // The tablet operations rewrite the entry: it is the copy's.
  auto* r = const_cast<uint8_t*>(block_words(in, row, len));
  int n = in.ui1();
  // The entry's length must be positive here, because put_bmplrow sends it without taking its
  // absolute value.
  check_key_row(r, len, BMP_LEAF_FORM, n, false);
  const uint8_t* t = key_type_block(in, n, types);
  Store* s = tablet_store(no);
  auto* e = reinterpret_cast<BmpLRow*>(r);
  out.put_i4(insert ? bmplet_insert(s, e, t, static_cast<uint8_t>(n)) : bmplet_delete(s, e, t, static_cast<uint8_t>(n)));
  copies.drain();
}
void on_bmplet_insert(uint16_t src, BodyReader& in, BodyWriter& out) { on_bmplet_change(src, in, out, true); }
void on_bmplet_delete(uint16_t src, BodyReader& in, BodyWriter& out) { on_bmplet_change(src, in, out, false); }

void on_rtlet_insert(uint16_t, BodyReader& in, BodyWriter& out) {
  // This body has no leading caller id, so the scope gets 0. It is still needed, because its
  // destructor puts the thread back on its own transaction.
  TabletServeScope scope(0);
  uint32_t no = in.ui4();
  RtLRow e = get_rtlrow(in);
  out.put_i4(rtlet_insert(tablet_store(no), &e));
}

void on_ftlet_insert_item(uint16_t, BodyReader& in, BodyWriter& out) {
  TabletServeScope scope(in.i4());
  uint32_t no = in.ui4();
  int wl = in.ui2();
  std::vector<uint64_t> word;
  int len;
  const uint8_t* w = block_words(in, word, len);
  int64_t pos = static_cast<int64_t>(in.ui8());
  uint16_t count = in.ui2();
  // The word's length arrives twice, as a field and as the length of its block, and both must
  // agree: a field of 5 with a block of 4 bytes is refused. Empty words, negative positions and a
  // count of 0 are refused too.
  if (len != wl || wl < 1 || wl > FT_MAX_WORD || pos < 0 || count < 1) refuse_row_call();
  // The Word points into the local buffer and does not own the bytes, so it must not outlive this
  // handler.
  Word one{reinterpret_cast<const char*>(w), static_cast<uint32_t>(wl), count};
  out.put_i4(ftlet_insert_item(tablet_store(no), &one, pos));
}

void on_ftlet_delete(uint16_t, BodyReader& in, BodyWriter& out) {
  TabletServeScope scope(in.i4());
  uint32_t no = in.ui4();
  std::vector<uint64_t> row;
  const uint8_t* r = get_ftlrow(in, row);
  Store* s = tablet_store(no);
  int rc = 0;
  const auto* w = reinterpret_cast<const char*>(r + 2);
  // The row may name several positions of one word. They are deleted in turn until one gives a
  // nonzero code, which becomes the answer. Deletions done before that one are not taken back
  // here.
  for (int i = 0; i < ft_nitems(r) && rc == 0; i++) rc = ftlet_delete(s, w, ft_wlen(r), ft_decode(ft_stored(r, i)));
  out.put_i4(rc);
}

void on_let_info(BodyReader& in, BodyWriter& out, LetFamily family) {
  uint32_t no = in.ui4();
  // Full-text and R-tree requests carry no column count, so none is read for them and n stays 0.
  int n = family == LetFamily::btree || family == LetFamily::bitmap ? key_n_of(in.i4()) : 0;
  void* d = family == LetFamily::btree    ? static_cast<void*>(get_btlet_info(my_node_id(), no, n))
            : family == LetFamily::bitmap ? static_cast<void*>(get_bmplet_info(my_node_id(), no, n))
            : family == LetFamily::fulltext ? static_cast<void*>(get_ftlet_info(my_node_id(), no))
                                            : static_cast<void*>(get_rtlet_info(my_node_id(), no));
  // put_let raises when the descriptor has no valid length, so the descriptor is freed on that
  // path as well as on the normal one.
  try {
    put_let(out, family, d);
  } catch (...) {
    mc_free(d);
    throw;
  }
  mc_free(d);
}
void on_get_btlet_info(uint16_t, BodyReader& in, BodyWriter& out) { on_let_info(in, out, LetFamily::btree); }
void on_get_bmplet_info(uint16_t, BodyReader& in, BodyWriter& out) { on_let_info(in, out, LetFamily::bitmap); }
void on_get_ftlet_info(uint16_t, BodyReader& in, BodyWriter& out) { on_let_info(in, out, LetFamily::fulltext); }
void on_get_rtlet_info(uint16_t, BodyReader& in, BodyWriter& out) { on_let_info(in, out, LetFamily::rtree); }

// KeyCellsHold of a key, released however the call ends.
struct KeyCellsHold {
  // The cells are zeroed at once because the destructor releases all n of them, including those
  // not filled when the lookup raises.
  explicit KeyCellsHold(int n) : n(n), v(static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(n)))) {}
  ~KeyCellsHold() {
    for (int i = 0; i < n; i++) var_release(&v[i]);
    mc_free(v);
  }
  KeyCellsHold(const KeyCellsHold&) = delete;
  KeyCellsHold& operator=(const KeyCellsHold&) = delete;
  int n;
  QVVar* v;
};

void on_end_val(BodyReader& in, BodyWriter& out, bool max) {
  uint32_t no = in.ui4();
  KeyCellsHold c(key_n_of(in.i4()));
  (max ? btlet_get_max_val : btlet_get_min_val)(no, c.v, c.n);
  // The values follow in column order without a count. The client reads as many as it asked for.
  for (int i = 0; i < c.n; i++) out.put_var(&c.v[i]);
}
void on_get_max_val(uint16_t, BodyReader& in, BodyWriter& out) { on_end_val(in, out, true); }
void on_get_min_val(uint16_t, BodyReader& in, BodyWriter& out) { on_end_val(in, out, false); }

void on_check_btlet(uint16_t, BodyReader& in, BodyWriter& out) {
  TabletServeScope scope(in.i4());
  uint32_t no = in.ui4();
  int n = key_n_of(in.i4());
  std::vector<uint64_t> types;
  const uint8_t* t = key_type_block(in, n, types);
  out.put_i4(tablet_check_irows(tablet_store(no), t, static_cast<uint8_t>(n)));
}

// ---- Descriptor batches

// The descriptors a batch collects, found by its handle while it waits;
// the reply routines fill them under lets_mtx.
struct LetBatch {
  LetFamily family;
  // One place for each call of the batch, indexed by the position sent with it. An empty place
  // means that no usable descriptor arrived.
  std::vector<std::vector<uint8_t>> got;
};
std::mutex lets_mtx;
std::unordered_map<uint64_t, LetBatch*> lets_tab;  // guarded by lets_mtx
// Handles start at 1 and are not handed out again, so a late reply cannot be taken for one of a
// newer batch.
std::atomic<uint64_t> lets_next{1};
// The number under which the reply routine is registered, 0 until register_tablet_calls has run.
// It travels in each LetArg.
uint64_t lets_routine = 0;

// The descriptor a sub-call asks for, from this node's store.
void* let_here(LetFamily family, int organisation, uint32_t no, int n) {
  if (family == LetFamily::fulltext) return get_ftlet_info(my_node_id(), no);
  if (family == LetFamily::bitmap) return get_bmplet_info(my_node_id(), no, n);
  // Full-text and bitmap requests were settled above without looking at organisation. For the rest
  // 0 is a plain btree, and 1 and 2 are the two forms of an index-organised table, 1 being the one
  // asked for with first set.
  if (organisation == 0) return get_btlet_info(my_node_id(), no, n);
  Store* s = tablet_store(no);
  return iotlet_descriptor(no, store_gsto_no(s), n, organisation == 1);
}

int serve_let(const unsigned char* arg, int len, unsigned char* reply, LetFamily family) {
  // Only an argument of the wrong size is refused by raising. Once the argument is read, a QVEx
  // becomes a failure reply.
  if (len != static_cast<int>(sizeof(LetArg))) refuse_row_call();
  LetArg a;
  memcpy(&a, arg, sizeof a);
  // The position is copied into the reply before anything else can fail, so a failure reply names
  // its place too.
  memcpy(reply + RBC_HEAD, &a.pos, sizeof a.pos);
  static constexpr uint8_t kFailed[BTLET_MINUS_INF_LEN] = {0, 0, 0, 0, BTLET_MINUS_INF_LEN, 0, 0, 0};
  try {
    // Raised inside the try, so a bad argument costs just this one place of the batch. A full-text
    // request may have a key_n of 0, the others need 1 to 255.
    if (a.organisation > 2 || a.key_n > MAX_KEY_N || (family != LetFamily::fulltext && a.key_n < 1)) refuse_row_call();
    void* d = let_here(family, a.organisation, a.store, a.key_n);
    // The limit is the room left in the reply after its head. When no valid length comes back,
    // nothing is copied and the failure reply below is sent.
    int dl = let_desc_len(let_kind(family), d, RBC_REPLY_ROOM - LET_REPLY_DESC);
    if (dl > 0) memcpy(reply + LET_REPLY_DESC, d, static_cast<size_t>(dl));
    mc_free(d);
    if (dl > 0) return LET_REPLY_DESC + dl;
  } catch (const QVEx&) {
  }
  // The failure reply begins with a global store number of 0, which on_rbc_ret_let takes as no
  // descriptor and leaves the place empty.
  memcpy(reply + LET_REPLY_DESC, kFailed, sizeof kFailed);
  return LET_REPLY_DESC + static_cast<int>(sizeof kFailed);
}
int on_rbc_get_btlet(uint16_t, const unsigned char* arg, int len, unsigned char* reply) {
  return serve_let(arg, len, reply, LetFamily::btree);
}
int on_rbc_get_bmplet(uint16_t, const unsigned char* arg, int len, unsigned char* reply) {
  return serve_let(arg, len, reply, LetFamily::bitmap);
}
int on_rbc_get_ftlet(uint16_t, const unsigned char* arg, int len, unsigned char* reply) {
  return serve_let(arg, len, reply, LetFamily::fulltext);
}

// A reply on the calling node: the descriptor goes to its place in the
// batch when it is one whole descriptor of a global store; a failed or
// malformed answer leaves the place empty.
void on_rbc_ret_let(uint16_t, const unsigned char* reply, int len) {
  // Nothing is read before this test, since the handle and the position both lie in the part it
  // proves to be present.
  if (len < LET_REPLY_DESC) return;
  uint64_t handle;
  int32_t pos;
  memcpy(&handle, reply + 8, sizeof handle);
  memcpy(&pos, reply + RBC_HEAD, sizeof pos);
  const unsigned char* d = reply + LET_REPLY_DESC;
  int dl = len - LET_REPLY_DESC;
  // Held until the descriptor is stored, not just for the lookup. The batch lives on the stack of
  // the calling thread, which removes the entry under the same mutex, so the batch cannot go away
  // during the copy.
  std::lock_guard<std::mutex> g(lets_mtx);
  auto it = lets_tab.find(handle);
  // A batch no longer in the table has ended, and its late reply is dropped.
  if (it == lets_tab.end()) return;
  LetBatch* b = it->second;
  if (pos < 0 || static_cast<size_t>(pos) >= b->got.size()) return;
  // Stays 0 when fewer than four bytes came, so a reply that short is dropped by the same test as
  // a failure reply.
  uint32_t gsto = 0;
  if (dl >= static_cast<int>(sizeof gsto)) memcpy(&gsto, d, sizeof gsto);
  // The descriptor must fill the reply exactly: one that was cut and one with bytes after it are
  // both dropped.
  if (gsto == 0 || let_desc_len(let_kind(b->family), d, dl) != dl) return;
  b->got[static_cast<size_t>(pos)].assign(d, d + dl);
}

// The batch entered in the table for the time of its calls.
class LetBatchEntry {
 public:
  explicit LetBatchEntry(LetBatch* b) : handle_(lets_next.fetch_add(1)) {
    std::lock_guard<std::mutex> g(lets_mtx);
    lets_tab[handle_] = b;
  }
  // Once the entry is erased no reply can reach the batch, so the owner may read it without the
  // mutex.
  ~LetBatchEntry() {
    std::lock_guard<std::mutex> g(lets_mtx);
    lets_tab.erase(handle_);
  }
  LetBatchEntry(const LetBatchEntry&) = delete;
  LetBatchEntry& operator=(const LetBatchEntry&) = delete;
  uint64_t handle() const { return handle_; }

 private:
  uint64_t handle_;
};

void* let_copy_out(const std::vector<uint8_t>& d) {
  // An empty place becomes a null pointer. Anything else is a copy from the current memory context
  // that the receiver has to free.
  if (d.empty()) return nullptr;
  void* c = mc_alloc(curr_mem(), d.size());
  memcpy(c, d.data(), d.size());
  return c;
}

}  // namespace

TabletServeScope::TabletServeScope(int32_t cs_id) : cs_(cs_id) {}

// Serving a call may leave the thread bound to the caller's transaction. Its own one is bound
// again however the handler ends, by return or by exception. A thread without its own transaction
// is left as it is.
TabletServeScope::~TabletServeScope() {
  Thd* thd = curr_thd();
  if (thd && thd->own_trans) bind_trans(thd->own_trans);
}

// ---- Wire pieces

void put_btlrow(BodyWriter& w, const BtLRow* e) {
  const uint8_t* r = row_bytes(e);
  // The block's length is the size of the row's length field, while the row itself travels
  // unchanged, with its sign. check_key_row with abs_len set accepts that pair on the other side.
  w.put_data(r, static_cast<uint32_t>(std::abs(row_len(r, LEAF_FORM))));
}

// The row returned lies in out, so the caller must keep out for as long as it uses the row.
const BtLRow* get_btlrow(BodyReader& in, int n, std::vector<uint64_t>& out) {
  int len;
  const uint8_t* r = block_words(in, out, len);
  check_key_row(r, len, LEAF_FORM, n, true);
  return reinterpret_cast<const BtLRow*>(r);
}

void put_bmplrow(BodyWriter& w, const BmpLRow* e) {
  const uint8_t* r = row_bytes(e);
  w.put_data(r, static_cast<uint32_t>(row_len(r, BMP_LEAF_FORM)));
}

BmpLRow* get_bmplrow(BodyReader& in, int n, std::vector<uint64_t>& out) {
  int len;
  auto* r = const_cast<uint8_t*>(block_words(in, out, len));
  check_key_row(r, len, BMP_LEAF_FORM, n, false);
  return reinterpret_cast<BmpLRow*>(r);
}

std::vector<uint8_t> make_ftlrow(const char* word, int len, const int64_t* poss, int count) {
  // The limits are asserted, not refused, because the arguments come from this node. A row from
  // another node goes through get_ftlrow instead.
  QV_ASSERT(len >= 0 && len <= FT_MAX_WORD && count >= 0 && count <= FT_MAX_ITEMS);
  // Two head bytes, then the word, then the items: a word of 5 bytes with one position takes 2 + 5
  // + FT_ITEM_LEN bytes.
  std::vector<uint8_t> r(2 + static_cast<size_t>(len) + FT_ITEM_LEN * static_cast<size_t>(count));
  ft_set_head(r.data(), len, count);
  if (len) memcpy(r.data() + 2, word, static_cast<size_t>(len));
  for (int i = 0; i < count; i++) {
    wr<int64_t>(ft_item(r.data(), i), poss[i]);
    // The two bytes after the position's eight are set to 0 in every item.
    wr<int16_t>(ft_item(r.data(), i) + 8, 0);
  }
  return r;
}

void put_ftlrow(BodyWriter& w, const uint8_t* row) { w.put_data(row, static_cast<uint32_t>(ft_lrow_len(row))); }

const uint8_t* get_ftlrow(BodyReader& in, std::vector<uint64_t>& out) {
  int len;
  const uint8_t* r = block_words(in, out, len);
  // The test for two bytes comes first because the functions after it read the row's head. The
  // length computed from the head must match the block exactly, and the row needs a word of at
  // least one byte and at least one item.
  if (len < 2 || ft_lrow_len(r) != len || ft_wlen(r) < 1 || ft_nitems(r) < 1) refuse_row_call();
  for (int i = 0; i < ft_nitems(r); i++)
    if (ft_decode(ft_stored(r, i)) < 0) refuse_row_call();
  return r;
}

void put_rtlrow(BodyWriter& w, const RtLRow* e) { w.put_data(e, sizeof *e); }

RtLRow get_rtlrow(BodyReader& in) {
  // The entry travels as the bytes of the struct behind their length, so both nodes must have the
  // same layout of RtLRow. A different size is refused before any of it is copied.
  if (in.ui2() != sizeof(RtLRow)) refuse_row_call();
  RtLRow e;
  in.get_any(&e, sizeof e);
  return e;
}

void put_let(BodyWriter& w, LetFamily family, const void* desc) {
  int len = let_desc_len(let_kind(family), desc, MAX_IROW_LEN + BTLET_FORM.offs_at);
  // A descriptor without a valid length is reported as a block error here, so that no damaged one
  // is sent.
  if (len <= 0) qv_raise(ERR_ERROR, err::BLK_ERROR);
  w.put_data(desc, static_cast<uint32_t>(len));
}

void* get_let(BodyReader& in, LetFamily family) {
  std::vector<uint64_t> buf;
  int len;
  const uint8_t* d = block_words(in, buf, len);
  // The computed length must equal the block's, as in on_rbc_ret_let, but here a mismatch raises
  // and does not leave a gap.
  if (len == 0 || let_desc_len(let_kind(family), d, len) != len) refuse_row_call();
  // The copy outlives both buf and the reader. It comes from the current memory context and is the
  // caller's to free with mc_free.
  void* c = mc_alloc(curr_mem(), static_cast<size_t>(len));
  memcpy(c, d, static_cast<size_t>(len));
  return c;
}

// ---- Clients

namespace clu {

namespace {

void put_change_head(BodyWriter& w, uint32_t store) {
  // The server's TabletServeScope takes this id as the first field, so it has to stand before the
  // store number.
  w.put_i4(caller_cs_id());
  w.put_ui4(store);
}

// After a served change: its messages to a copy on this node came before the
// answer, so they are on this node's apply lines; the statement drains them
// before it ends (at once without a transaction), as the server drains the
// other copies before it answers.
void drain_here_after_call() {
  Thd* thd = curr_thd();
  if (thd && thd->curr_trans && g_dsync_hooks.note_plain) g_dsync_hooks.note_plain(my_node_id());
  else sync_barrier();
}

}  // namespace

int rfc_btlet_insert(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n, bool by_pos,
                     bool* alone) {
  if (is_this_node(node)) return btlet_insert(tablet_store(store), e, types, n, alone, by_pos);
  RfcCall c(node, RFC_BTLET_INSERT);
  BodyWriter& w = c.args();
  put_change_head(w, store);
  put_btlrow(w, e);
  w.put_ui1(n);
  w.put_data(types, n);
  w.put_ui1(by_pos ? 1 : 0);
  BodyReader& r = c.call();
  int rc = r.i4();
  // The flag is in every insert answer, so it is read even when the caller passed no pointer for
  // it.
  bool al = r.boolean();
  drain_here_after_call();
  if (alone) *alone = al;
  return rc;
}

int rfc_btlet_delete(uint16_t node, uint32_t store, const BtLRow* e, const uint8_t* types, uint8_t n) {
  if (is_this_node(node)) return btlet_delete(tablet_store(store), e, types, n);
  RfcCall c(node, RFC_BTLET_DELETE);
  BodyWriter& w = c.args();
  put_change_head(w, store);
  put_btlrow(w, e);
  w.put_ui1(n);
  w.put_data(types, n);
  int rc = c.call().i4();
  drain_here_after_call();
  return rc;
}

namespace {

// Insert and delete have the same body and the same answer, so the call code alone tells them
// apart.
int bmplet_call(int16_t code, uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n) {
  RfcCall c(node, code);
  BodyWriter& w = c.args();
  put_change_head(w, store);
  put_bmplrow(w, e);
  w.put_ui1(n);
  w.put_data(types, n);
  int rc = c.call().i4();
  drain_here_after_call();
  return rc;
}

// The bitmap operations rewrite the entry they get: a copy of it.
std::vector<uint64_t> bmp_copy(const BmpLRow* e) {
  const uint8_t* r = row_bytes(e);
  int len = row_len(r, BMP_LEAF_FORM);
  // Rounded up to whole words, so an entry of 13 bytes takes two. Using 8-byte words also gives
  // the copy the alignment the tablet code may rely on.
  std::vector<uint64_t> c((static_cast<size_t>(len) + 7) / 8);
  memcpy(c.data(), r, static_cast<size_t>(len));
  return c;
}

}  // namespace

int rfc_bmplet_insert(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n) {
  if (is_this_node(node)) {
    // Only the local path needs the copy. A remote call sends the bytes and the server changes its
    // own, so the caller's entry stays as it was either way.
    std::vector<uint64_t> c = bmp_copy(e);
    return bmplet_insert(tablet_store(store), reinterpret_cast<BmpLRow*>(c.data()), types, n);
  }
  return bmplet_call(RFC_BMPLET_INSERT, node, store, e, types, n);
}

int rfc_bmplet_delete(uint16_t node, uint32_t store, const BmpLRow* e, const uint8_t* types, uint8_t n) {
  if (is_this_node(node)) {
    std::vector<uint64_t> c = bmp_copy(e);
    return bmplet_delete(tablet_store(store), reinterpret_cast<BmpLRow*>(c.data()), types, n);
  }
  return bmplet_call(RFC_BMPLET_DELETE, node, store, e, types, n);
}

int rfc_ftlet_insert_item(uint16_t node, uint32_t store, const char* word, int len, uint16_t count, int64_t pos) {
  if (is_this_node(node)) {
    Word w{word, static_cast<uint32_t>(len), count};
    return ftlet_insert_item(tablet_store(store), &w, pos);
  }
  RfcCall c(node, RFC_FTLET_INSERT_ITEM);
  BodyWriter& w = c.args();
  put_change_head(w, store);
  // The length goes out here and again as the length of the block that follows. The server refuses
  // the call when the two differ.
  w.put_ui2(static_cast<uint16_t>(len));
  w.put_data(word, static_cast<uint32_t>(len));
  w.put_ui8(static_cast<uint64_t>(pos));
  w.put_ui2(count);
  return c.call().i4();
}

int rfc_ftlet_delete(uint16_t node, uint32_t store, const char* word, int len, int64_t pos) {
  if (is_this_node(node)) return ftlet_delete(tablet_store(store), word, len, pos);
  RfcCall c(node, RFC_FTLET_DELETE);
  BodyWriter& w = c.args();
  put_change_head(w, store);
  // The server accepts several positions in a row, but this client sends one, so the code returned
  // is that of a single deletion.
  std::vector<uint8_t> row = make_ftlrow(word, len, &pos, 1);
  put_ftlrow(w, row.data());
  return c.call().i4();
}

int rfc_rtlet_insert(uint16_t node, uint32_t store, const RtLRow* e) {
  if (is_this_node(node)) return rtlet_insert(tablet_store(store), e);
  RfcCall c(node, RFC_RTLET_INSERT);
  // The body starts with the store number and not with put_change_head, because the server of this
  // call reads no caller id.
  c.args().put_ui4(store);
  put_rtlrow(c.args(), e);
  return c.call().i4();
}

int rfc_check_btlet(uint16_t node, uint32_t store, const uint8_t* types, uint8_t n) {
  if (is_this_node(node)) return btlet_check_irows(tablet_store(store), types, n);
  RfcCall c(node, RFC_CHECK_BTLET);
  BodyWriter& w = c.args();
  w.put_i4(caller_cs_id());
  w.put_ui4(store);
  // The count takes four bytes here, while the calls that change a tablet send it as one. The
  // server reads it with key_n_of(in.i4()).
  w.put_i4(n);
  w.put_data(types, n);
  return c.call().i4();
}

namespace {

void end_val(int16_t code, uint16_t node, uint32_t store, QVVar* cells, int n) {
  // The old values are released before the call, as get_var fills the cells afterwards. They are
  // therefore gone even when the call raises.
  for (int i = 0; i < n; i++) var_release(&cells[i]);
  RfcCall c(node, code);
  c.args().put_ui4(store);
  c.args().put_i4(n);
  BodyReader& r = c.call();
  for (int i = 0; i < n; i++) r.get_var(&cells[i]);
}

}  // namespace

void rfc_btlet_get_min_val(uint16_t node, uint32_t store, QVVar* cells, int n) {
  if (is_this_node(node)) return btlet_get_min_val(store, cells, n);
  end_val(RFC_BTLET_GET_MIN_VAL, node, store, cells, n);
}

void rfc_btlet_get_max_val(uint16_t node, uint32_t store, QVVar* cells, int n) {
  if (is_this_node(node)) return btlet_get_max_val(store, cells, n);
  end_val(RFC_BTLET_GET_MAX_VAL, node, store, cells, n);
}

void rbc_get_lets(LetFamily family, int key_n, const LetFetch* fetch, int count, void** out) {
  // R-tree descriptors have no batch call, and the choice of id below would send them as btree
  // requests.
  QV_ASSERT(family != LetFamily::rtree);
  LetBatch b{family, std::vector<std::vector<uint8_t>>(static_cast<size_t>(count))};
  {
    // The entry sits in an inner block so that it is erased before b.got is read below. From then
    // on no reply routine can write to the batch, and the reads need no lock.
    LetBatchEntry entry(&b);
    RbcCtl c(false, false);
    RbcID id = family == LetFamily::bitmap ? RBC_GET_BMPLET : family == LetFamily::fulltext ? RBC_GET_FTLET
                                                                                             : RBC_GET_BTLET;
    for (int i = 0; i < count; i++) {
      LetArg a{};
      a.routine = lets_routine;
      a.caller = entry.handle();
      // An index-organised table uses the btree call and is told apart here: 1 for the first form,
      // 2 for the other, 0 for each other family.
      a.organisation = family == LetFamily::iot ? (fetch[i].first ? 1 : 2) : 0;
      a.key_n = static_cast<uint16_t>(key_n);
      // The server sends this number back, which puts the answer for fetch[i] into got[i] and then
      // out[i], in whatever order the replies arrive.
      a.pos = i;
      a.store = fetch[i].store;
      rbc_add_call(c, fetch[i].node, id, &a, sizeof a);
    }
    rbc_call_end(c);
  }
  // All places are cleared before the first allocation. If a later one raises, the cleanup can
  // then tell the copies already made from the places not reached.
  for (int i = 0; i < count; i++) out[i] = nullptr;
  try {
    for (int i = 0; i < count; i++) out[i] = let_copy_out(b.got[static_cast<size_t>(i)]);
  } catch (...) {
    for (int i = 0; i < count; i++)
      if (out[i]) mc_free(out[i]);
    throw;
  }
}

void* rfc_get_let_info(LetFamily family, uint16_t node, uint32_t store, int key_n) {
  int16_t code = family == LetFamily::bitmap     ? RFC_GET_BMPLET_INFO
                 : family == LetFamily::fulltext ? RFC_GET_FTLET_INFO
                 : family == LetFamily::rtree    ? RFC_GET_RTLET_INFO
                                                 : RFC_GET_BTLET_INFO;
  // The choice of code above would treat an index-organised table as a plain btree, and this call
  // has no field to say otherwise. Such descriptors are fetched with rbc_get_lets.
  QV_ASSERT(family != LetFamily::iot);
  RfcCall c(node, code);
  c.args().put_ui4(store);
  // Sent for just the two families whose count on_let_info reads. For the others key_n is ignored.
  if (family == LetFamily::btree || family == LetFamily::bitmap) c.args().put_i4(key_n);
  // get_let makes its own copy, so the result stays valid after the call object and its reader are
  // gone.
  return get_let(c.call(), family);
}

}  // namespace clu

void register_tablet_calls() {
  set_rfc_handler(RFC_GET_BTLET_INFO, on_get_btlet_info);
  set_rfc_handler(RFC_BTLET_GET_MAX_VAL, on_get_max_val);
  set_rfc_handler(RFC_BTLET_GET_MIN_VAL, on_get_min_val);
  set_rfc_handler(RFC_CHECK_BTLET, on_check_btlet);
  set_rfc_handler(RFC_GET_BMPLET_INFO, on_get_bmplet_info);
  set_rfc_handler(RFC_GET_FTLET_INFO, on_get_ftlet_info);
  set_rfc_handler(RFC_GET_RTLET_INFO, on_get_rtlet_info);
  set_rfc_handler(RFC_BTLET_INSERT, on_btlet_insert);
  set_rfc_handler(RFC_BTLET_DELETE, on_btlet_delete);
  set_rfc_handler(RFC_BMPLET_INSERT, on_bmplet_insert);
  set_rfc_handler(RFC_BMPLET_DELETE, on_bmplet_delete);
  set_rfc_handler(RFC_RTLET_INSERT, on_rtlet_insert);
  set_rfc_handler(RFC_FTLET_INSERT_ITEM, on_ftlet_insert_item);
  set_rfc_handler(RFC_FTLET_DELETE, on_ftlet_delete);
  set_rbc_handler(RBC_GET_BTLET, on_rbc_get_btlet);
  set_rbc_handler(RBC_GET_BMPLET, on_rbc_get_bmplet);
  set_rbc_handler(RBC_GET_FTLET, on_rbc_get_ftlet);
  // The reply routine is registered once, and a repeated call keeps the number it has. It must be
  // set before the first rbc_get_lets, which puts it into each request.
  if (!lets_routine) lets_routine = reg_rbc_reply(on_rbc_ret_let);
}
