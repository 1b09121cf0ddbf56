// Full-text index level: the words of a row's text into the tablets of its
// partition slot (each item after its undo item), their removal at the
// commit, the tablet choice of inserts, deletions and searches, the word
// look-ups of the full-text scan and the serial build.
#include "storage/ft_index.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/btree_undo.h"
#include "storage/column_desc.h"
#include "storage/ft_voc.h"
#include "storage/ftlet.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/lob.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/lob.h"
#include "types/lob_store.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

constexpr int MAX_RETRIES = 100;

struct ReadList {
  explicit ReadList(BtletList* l) : l_(l) { pthread_rwlock_rdlock(&l_->lock); }
  ~ReadList() { pthread_rwlock_unlock(&l_->lock); }
  BtletList* l_;
};

const Ftlet* ft_item(const BtletList* l, int i) { return reinterpret_cast<const Ftlet*>(l->items[i]); }

int slot_count(const Index* x) {
  int subs = x->subparti_num > 0 ? x->subparti_num : 1;
  return x->parti_type ? x->parti_num * subs : 1;
}

BtletList* slot_list(Index* x, int slot) {
  if (!x->btlets || slot < 0 || slot >= slot_count(x))
    qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : "");
  return &x->btlets[slot];
}

const CharSet* table_cs(const Index* x) {
  const CharSet* cs = x->table ? charset_by_id(x->table->charset_id) : nullptr;
  return cs ? cs : curr_thd()->cset;
}

int word_cmp(const Ftlet* d, const char* w, int len) {
  return ft_word_cmp(d->word, d->len, reinterpret_cast<const uint8_t*>(w), len);
}

// Last tablet whose low word sorts before w (strict), or before or equal
// to it, or (prefix) also begins with it; 0 when none. REQUIRES: the list
// read-locked, count >= 1.
enum class Rule { Insert, Delete, Search };
int route(const BtletList* l, const char* w, int len, Rule rule) {
  int lo = 0, hi = l->count - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    const Ftlet* d = ft_item(l, mid);
    int c = word_cmp(d, w, len);
    bool right = c < 0 || (rule != Rule::Insert && c == 0) ||
                 (rule == Rule::Search && d->len >= len && memcmp(d->word, w, static_cast<size_t>(len)) == 0);
    if (right) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

Tablet major_of(uint32_t gsto, bool refresh, uint32_t* split = nullptr) {
  if (refresh) reget_gstore(gsto);
  uint16_t node;
  uint32_t store, sp;
  get_major_info(gsto, node, store, sp);
  if (split) *split = sp;
  return Tablet{node, store};
}

Store* local_store(const Tablet& t) {
  if (t.node != my_node_id()) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Store* s = get_store(t.store);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// The global stores of the tablets from the rule's first to its last.
std::vector<uint32_t> candidates(Index* x, int slot, const char* w, int len, Rule last_rule) {
  BtletList* l = slot_list(x, slot);
  std::vector<uint32_t> out;
  ReadList r(l);
  if (l->count == 0) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : "");
  int first = route(l, w, len, Rule::Insert), last = route(l, w, len, last_rule);
  for (int i = first; i <= last; i++) out.push_back(ft_item(l, i)->gsto_no);
  return out;
}

// ---- The text of a row.

}  // namespace

bool lob_text(const uint8_t* stored, uint32_t n, QVVar& hold, const char*& p, int& len) {
  Blob h{};
  if (n < 8) return false;
  memcpy(&h, stored, n < sizeof h ? n : sizeof h);
  switch (lob_kind(&h)) {
    case LOB_INLINE:
      p = reinterpret_cast<const char*>(stored + 8);
      len = static_cast<int>(h.len <= n - 8 ? h.len : n - 8);
      return len > 0;
    case LOB_STORED: {
      if (n < sizeof h) return false;
      LobNotesOff current;
      load_lob_data(&h, &hold);
      break;
    }
    case LOB_BY_PTR:
    case LOB_OWNED:
      if (!h.u.ptr) return false;
      p = h.u.ptr;
      len = static_cast<int>(h.len);
      return len > 0;
    default: return false;
  }
  if (!var_present(&hold)) return false;
  p = static_cast<const char*>(var_bytes(&hold));
  len = static_cast<int>(var_len(&hold));
  return len > 0;
}

namespace {

// The text of a value cell of the text column.
bool cell_text(bool lob, const QVVar* v, QVVar& hold, const char*& p, int& len) {
  v = var_deref(v);
  if (!var_present(v)) return false;
  if (lob) {
    const Blob* h = lob_of(v);
    if (!h) return false;
    return lob_text(reinterpret_cast<const uint8_t*>(h), lob_kind(h) == LOB_INLINE ? 8 + h->len : sizeof(Blob), hold, p,
                    len);
  }
  p = static_cast<const char*>(var_bytes(v));
  len = static_cast<int>(var_len(v));
  return len > 0;
}

bool text_is_lob(const Index* x) {
  int c = x->keys[0].field_no;
  const Table* t = x->table;
  return t && c >= 0 && c < t->field_num && t->fields[c].is_lob;
}

bool row_text(const Index* x, const Record* rec, const Row* row, QVVar& hold, const char*& p, int& len) {
  int c = x->keys[0].field_no;
  bool lob = text_is_lob(x);
  p = nullptr;
  len = 0;
  if (rec) {
    if (c < 0 || c >= rec->count) return false;
    return cell_text(lob, &rec->cells[c], hold, p, len);
  }
  SRow* r = const_cast<SRow*>(row_srow(row));
  if (c < 0 || c >= srow_col_num(r) || srow_is_null(r, c)) return false;
  const uint8_t* b = srow_col(r, c, len);
  if (lob) return lob_text(b, static_cast<uint32_t>(len), hold, p, len);
  p = reinterpret_cast<const char*>(b);
  return len > 0;
}

struct RowWords {
  QVVar hold{};
  WordList words;
  ~RowWords() { var_release(&hold); }
};

void words_of(const Index* x, const Record* rec, const Row* row, RowWords& out) {
  const char* p;
  int len;
  if (row_text(x, rec, row, out.hold, p, len)) out.words = ftidx_split(x, p, len);
}

static_assert(FT_MAX_WORD == 1023);
bool usable_word(const Word& w) { return ft_usable_word(w); }

// A temporary table's row positions have the sign bit set (its global
// stores are numbered from 0xC0000000), and a tablet stores a removed item
// negated: the bit is cleared on the way in and set again on the way out.
constexpr uint64_t kTempPosBit = uint64_t{1} << 63;
uint64_t item_pos(const Index* x, uint64_t pos) { return x->temp_type ? pos & ~kTempPosBit : pos; }
uint64_t row_pos_of(const Index* x, uint64_t item) { return x->temp_type ? item | kTempPosBit : item; }

// ---- Insert.

// Undo item 118 (an insert) or 119 (a removal at the commit) of (w, pos)
// routed to gsto.
void write_ft_undo(int type, uint32_t gsto, const char* w, int len, uint64_t pos) {
  uint32_t size = sizeof(UFtIdxEntry) + static_cast<uint32_t>(len);
  auto* u = static_cast<UFtIdxEntry*>(mc_alloc0(curr_mem(), size));
  u->u.type = static_cast<int16_t>(type);
  u->gsto = gsto;
  u->pos = static_cast<int64_t>(pos);
  u->len = static_cast<uint16_t>(len);
  memcpy(u + 1, w, static_cast<size_t>(len));
  try {
    TransCtl* ctl = curr_thd()->curr_trans;
    MutexGuard g(trans_op_mutex(ctl));
    write_heap_undo(ctl, u, size);
  } catch (...) {
    mc_free(u);
    throw;
  }
  mc_free(u);
}

// Whether some tablet that may hold the word has a live item of it at pos.
bool has_item(Index* x, int slot, const char* w, int len, uint64_t pos) {
  for (uint32_t g : candidates(x, slot, w, len, Rule::Delete)) {
    Tablet t = major_of(g, false);
    if (t.node != my_node_id()) continue;
    Store* s = get_store(t.store);
    if (s && ftlet_has_item(s, w, len, static_cast<int64_t>(pos))) return true;
  }
  return false;
}

// A full tablet is split on the serving master of its group.
void split_full(Index* x, int slot, uint32_t gsto, uint32_t gen) {
  if (x->temp_type) return split_tmp_tablet(x, slot, gsto, TabletFamily::fulltext);
  request_split(LetFamily::fulltext, static_cast<uint32_t>(x->db_id), static_cast<uint32_t>(x->table_id),
                static_cast<uint32_t>(x->index_id), slot, slot_list(x, slot)->head, gsto, gen,
                x->copy_num > 0 ? x->copy_num : 1, 0, nullptr);
}

// splits counts the full tablets met by the words of one row. A build over
// a new index meets every row once and has no removal waiting (fresh).
void put_word(Index* x, int slot, const Word& w, uint64_t pos, int& splits, bool fresh) {
  // Still there: the row left the word earlier in this transaction and its
  // removal waits for the commit, which keeps what the row holds then. A
  // second item would be removed with the first; an undo item would take
  // the committed one on a rollback.
  if (!fresh && has_item(x, slot, w.text, static_cast<int>(w.length), pos)) return;
  bool refresh = false, undone = false;
  for (int round = 0;; round++) {
    uint32_t gsto = candidates(x, slot, w.text, static_cast<int>(w.length), Rule::Insert)[0], gen = 0;
    Tablet t = major_of(gsto, refresh, &gen);
    Store* s = t.node == my_node_id() ? local_store(t) : nullptr;
    // A split only moves words to later tablets, where the undo looks too.
    if (!undone && !x->temp_type) write_ft_undo(UT_FTIDX_INSERT, gsto, w.text, static_cast<int>(w.length), pos);
    undone = true;
    int rc = s ? ftlet_insert_item(s, &w, static_cast<int64_t>(pos))
               : rfc_ftlet_insert_item(t.node, t.store, w.text, static_cast<int>(w.length), w.count,
                                       static_cast<int64_t>(pos));
    if (rc == 0) return;
    if (rc == err::NOT_MAJOR && round < MAX_RETRIES) {
      refresh = true;
      continue;
    }
    if (rc == err::DISK_SPACE) {
      if (++splits > MAX_RETRIES) qv_raise(ERR_ERROR, err::DISK_SPACE);
      split_full(x, slot, gsto, gen);
      refresh = false;
      continue;
    }
    printf("ERR_NO=%d\r\n", rc);
    qv_raise(ERR_ERROR, rc);
  }
}

void insert_words(Index* x, int slot, const WordList& wl, uint64_t pos, const std::unordered_map<std::string, int>* skip,
                  bool fresh = false) {
  int splits = 0;
  for (const Word& w : wl.words) {
    if (!usable_word(w)) continue;
    if (skip && skip->count(std::string(w.text, w.length))) continue;
    put_word(x, slot, w, pos, splits, fresh);
  }
}

void insert_row(Index* x, const Record* rec, const Row* row, uint64_t pos, bool fresh = false) {
  RowWords rw;
  words_of(x, rec, row, rw);
  if (rw.words.words.empty()) return;
  insert_words(x, btidx_slot(x, rec, row), rw.words, pos, nullptr, fresh);
}

// ---- Deletion at the commit.

// The words of one row waiting for the commit, in the transaction's memory:
// each word as u16 length and bytes.
struct FtDelayDel {
  Index* x;
  int slot;
  uint64_t pos;
  uint32_t bytes;
  uint8_t words[];
};

// The removal runs before the commit is logged: its undo item puts the
// item back when a crash comes first.
void del_word(Index* x, int slot, const char* w, int len, uint64_t pos) {
  bool refresh = false;
  for (int round = 0;; round++) {
    std::vector<uint32_t> cand = candidates(x, slot, w, len, Rule::Delete);
    if (round == 0 && !x->temp_type) write_ft_undo(UT_FTIDX_DEL, cand[0], w, len, pos);
    bool again = false;
    for (uint32_t g : cand) {
      Tablet t = major_of(g, refresh);
      int rc;
      if (t.node != my_node_id()) {
        if (!node_alive(t.node)) continue;
        rc = rfc_ftlet_delete(t.node, t.store, w, len, static_cast<int64_t>(pos));
      } else {
        Store* s = get_store(t.store);
        if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
        rc = ftlet_delete(s, w, len, static_cast<int64_t>(pos));
      }
      if (rc == 0) return;
      if (rc == err::NOT_MAJOR) {
        again = true;
        break;
      }
    }
    // An item found in no tablet is accepted: nothing is left to remove.
    if (!again) return;
    if (round >= MAX_RETRIES) qv_raise(ERR_ERROR, err::NOT_MAJOR);
    refresh = true;
  }
}

// The words of the row at pos as the committing transaction sees it
// (none when it is gone).
std::unordered_map<std::string, int> words_now(Index* x, uint64_t item) {
  std::unordered_map<std::string, int> out;
  uint64_t pos = row_pos_of(x, item);
  RowWords rw;
  QVVar cell{};
  try {
    // Read where the rows live: here, or on the node of the major copy.
    copy_heap_major_row(static_cast<uint32_t>(pos >> 32), static_cast<BlkNo>((pos >> 16) & 0xFFFF),
                        static_cast<SlotNo>(pos & 0xFFFF), &cell, true);
    if (var_present(&cell)) words_of(x, nullptr, static_cast<const Row*>(var_bytes(&cell)), rw);
  } catch (...) {
    var_release(&cell);
    throw;
  }
  for (const Word& w : rw.words.words) out.emplace(std::string(w.text, w.length), 1);
  var_release(&cell);
  return out;
}

// At the commit: a word the row holds again (changed back, or a new row at
// the position) keeps its item.
void delay_del_ftidx(void* data, bool) {
  auto* d = static_cast<FtDelayDel*>(data);
  if (!d || !d->x) return;
  std::unordered_map<std::string, int> now = words_now(d->x, d->pos);
  for (uint32_t at = 0; at + 2 <= d->bytes;) {
    uint16_t len;
    memcpy(&len, d->words + at, 2);
    const char* w = reinterpret_cast<const char*>(d->words + at + 2);
    if (!now.count(std::string(w, len))) del_word(d->x, d->slot, w, len, d->pos);
    at += 2u + len;
  }
}

void delete_words(Index* x, int slot, const WordList& wl, uint64_t pos, const std::unordered_map<std::string, int>* keep) {
  std::vector<const Word*> gone;
  uint32_t bytes = 0;
  for (const Word& w : wl.words) {
    if (!usable_word(w)) continue;
    if (keep && keep->count(std::string(w.text, w.length))) continue;
    gone.push_back(&w);
    bytes += 2 + w.length;
  }
  if (gone.empty()) return;
  // A temporary table's words wait for the commit too: a failed statement
  // or transaction brings its rows back.
  TransCtl* ctl = curr_thd()->curr_trans;
  QV_ASSERT(ctl);
  FtDelayDel* d;
  {
    MutexGuard g(trans_op_mutex(ctl));
    d = static_cast<FtDelayDel*>(mc_alloc0(trans_mem(ctl), sizeof(FtDelayDel) + bytes));
  }
  d->x = x;
  d->slot = slot;
  d->pos = pos;
  d->bytes = bytes;
  uint32_t at = 0;
  for (const Word* w : gone) {
    auto len = static_cast<uint16_t>(w->length);
    memcpy(d->words + at, &len, 2);
    memcpy(d->words + at + 2, w->text, len);
    at += 2u + len;
  }
  cmd_idx_delay(delay_del_ftidx, d);
}

void delete_row(Index* x, const Record* rec, const Row* row, uint64_t pos) {
  RowWords rw;
  words_of(x, rec, row, rw);
  if (rw.words.words.empty()) return;
  delete_words(x, btidx_slot(x, rec, row), rw.words, pos, nullptr);
}

std::unordered_map<std::string, int> word_set(const WordList& wl) {
  std::unordered_map<std::string, int> m;
  for (const Word& w : wl.words) m.emplace(std::string(w.text, w.length), 1);
  return m;
}

}  // namespace

WordList ftidx_row_words(const Index* x, const Row* row, QVVar& hold) {
  const char* p;
  int len;
  if (!row_text(x, nullptr, row, hold, p, len)) return {};
  return ftidx_split(x, p, len);
}

WordList ftidx_split(const Index* x, const char* text, int len, bool search) {
  const CharSet* cs = table_cs(x);
  if (x->vocable) return split_text_by_voc_tab(text, len, static_cast<const VocableTable*>(x->vocable), VOC_INDEX_MODE, true, cs);
  return split_text_by_len(text, len, x->word_len, cs, search);
}

void insert_ftidx(Index* x, const Record* rec, uint64_t pos) { insert_row(x, rec, nullptr, item_pos(x, pos)); }
void insert_ftidx(Index* x, const Row* row, uint64_t pos) { insert_row(x, nullptr, row, item_pos(x, pos)); }
void delete_ftidx(Index* x, const Record* rec, uint64_t pos) { delete_row(x, rec, nullptr, item_pos(x, pos)); }
void delete_ftidx(Index* x, const Row* row, uint64_t pos) { delete_row(x, nullptr, row, item_pos(x, pos)); }

void update_ftidx(Index* x, const Record* old, const Record* now, uint64_t pos) {
  pos = item_pos(x, pos);
  RowWords a, b;
  words_of(x, old, nullptr, a);
  words_of(x, now, nullptr, b);
  int slot_a = a.words.words.empty() ? 0 : btidx_slot(x, old, nullptr);
  int slot_b = b.words.words.empty() ? 0 : btidx_slot(x, now, nullptr);
  // A word both texts hold stays: removing it at the commit would also take
  // the item an insert now would add for the same row.
  if (slot_a == slot_b) {
    auto in_a = word_set(a.words), in_b = word_set(b.words);
    delete_words(x, slot_a, a.words, pos, &in_b);
    insert_words(x, slot_b, b.words, pos, &in_a);
    return;
  }
  delete_words(x, slot_a, a.words, pos, nullptr);
  insert_words(x, slot_b, b.words, pos, nullptr);
}

std::vector<Tablet> pick_ftlets(Index* x, int slot, const char* word, int len) {
  std::vector<Tablet> out;
  for (uint32_t g : candidates(x, slot, word, len, Rule::Search)) out.push_back(major_of(g, false));
  return out;
}

namespace {

void check_usable(const Index* x) {
  if (!x->valid || !x->btlets) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x->index_name ? x->index_name : "");
}

// ftidx_find_prefix giving up (false, out empty) once more than cap
// positions are met.
bool find_prefix_upto(Index* x, const char* word, int len, int64_t cap, XVector1K<long long>& out) {
  out.clear();
  check_usable(x);
  for (int slot = 0; slot < slot_count(x); slot++)
    for (const Tablet& t : pick_ftlets(x, slot, word, len)) {
      if (t.node != my_node_id()) rpc_get_ft_rowposs(t.node, t.store, word, len, out);
      bool whole = t.node != my_node_id() ? out.count <= cap : ftlet_get_rowposs(local_store(t), word, len, out, cap);
      if (!whole) {
        out.clear();
        return false;
      }
    }
  sort_rowpos_tab(out);
  distinct_rowpos_tab(out);
  // Every item of one index has the same sign bit cleared: the order holds.
  if (x->temp_type)
    for (int i = 0; i < out.count; i++) out[i] = static_cast<long long>(row_pos_of(x, static_cast<uint64_t>(out[i])));
  return true;
}

// Of the sorted, distinct positions in (taken over), those a word beginning
// with word holds. The tablets seek to the positions wanted instead of
// giving their whole lists; a temporary index (positions mapped) intersects
// lists.
XVector1K<long long> filter_prefix(Index* x, const char* word, int len, XVector1K<long long> in) {
  if (x->temp_type) {
    XVector1K<long long> all = ftidx_find_prefix(x, word, len);
    return intersect_rowpos_tab(in, all);
  }
  // in is taken over: its pages are released on every way out.
  std::vector<int64_t> want(static_cast<size_t>(in.count));
  for (int k = 0; k < in.count; k++) want[static_cast<size_t>(k)] = in[k];
  in.clear();
  check_usable(x);
  std::vector<uint8_t> found(want.size());
  for (int slot = 0; slot < slot_count(x); slot++)
    for (const Tablet& t : pick_ftlets(x, slot, word, len)) {
      if (t.node == my_node_id()) {
        ftlet_mark_rowposs(local_store(t), word, len, want.data(), static_cast<int>(want.size()), found.data());
        continue;
      }
      // A tablet of another node gives the word's positions; those wanted
      // are marked.
      XVector1K<long long> held;
      rpc_get_ft_rowposs(t.node, t.store, word, len, held);
      for (int k = 0; k < held.count; k++) {
        auto at = std::lower_bound(want.begin(), want.end(), static_cast<int64_t>(held[k]));
        if (at != want.end() && *at == held[k]) found[static_cast<size_t>(at - want.begin())] = 1;
      }
    }
  XVector1K<long long> out;
  for (size_t k = 0; k < want.size(); k++)
    if (found[k]) out.add(want[k]);
  return out;
}

}  // namespace

XVector1K<long long> ftidx_find_prefix(Index* x, const char* word, int len) {
  XVector1K<long long> out;
  find_prefix_upto(x, word, len, INT64_MAX, out);
  return out;
}

std::vector<std::string> ftidx_term_pieces(Index* x, const char* word, int len) {
  const CharSet* from = curr_thd()->cset;
  const CharSet* to = table_cs(x);
  char* conv = nullptr;
  if (from && to && from != to) {
    int n = 0;
    conv = strconv(curr_mem(), from, to, word, len, &n);
    word = conv;
    len = n;
  }
  std::vector<std::string> out;
  try {
    WordList wl = ftidx_split(x, word, len, true);
    // Pieces in text order so that the result does not depend on hashing.
    for (const Word& w : wl.words)
      if (usable_word(w)) out.emplace_back(w.text, w.length);
  } catch (...) {
    if (conv) mc_free(conv);
    throw;
  }
  if (conv) mc_free(conv);
  return out;
}

bool ftidx_find_term_upto(Index* x, const char* word, int len, int64_t cap, XVector1K<long long>& out) {
  out.clear();
  std::vector<std::string> pieces = ftidx_term_pieces(x, word, len);
  if (pieces.empty()) return true;
  if (!find_prefix_upto(x, pieces[0].data(), static_cast<int>(pieces[0].size()), cap, out)) return false;
  for (size_t i = 1; i < pieces.size() && out.count; i++)
    out = filter_prefix(x, pieces[i].data(), static_cast<int>(pieces[i].size()), std::move(out));
  return true;
}

XVector1K<long long> ftidx_find_term(Index* x, const char* word, int len) {
  XVector1K<long long> out;
  ftidx_find_term_upto(x, word, len, INT64_MAX, out);
  return out;
}

XVector1K<long long> ftidx_filter_term(Index* x, const char* word, int len, XVector1K<long long> in) {
  std::vector<std::string> pieces;
  try {
    pieces = ftidx_term_pieces(x, word, len);
  } catch (...) {
    in.clear();
    throw;
  }
  if (pieces.empty()) in.clear();
  for (size_t i = 0; i < pieces.size() && in.count; i++)
    in = filter_prefix(x, pieces[i].data(), static_cast<int>(pieces[i].size()), std::move(in));
  return in;
}

std::vector<std::string> ftidx_cell_words(const Index* x, const QVVar* cell) {
  QVVar hold{};
  std::vector<std::string> out;
  try {
    const char* p;
    int len;
    if (cell_text(text_is_lob(x), cell, hold, p, len)) {
      WordList wl = ftidx_split(x, p, len);
      for (const Word& w : wl.words)
        if (usable_word(w)) out.emplace_back(w.text, w.length);
    }
  } catch (...) {
    var_release(&hold);
    throw;
  }
  var_release(&hold);
  return out;
}

namespace {

// Whether every slot holds one tablet with no item: a new or truncated index.
bool ftidx_empty(Index* x) {
  for (int slot = 0; slot < slot_count(x); slot++) {
    uint32_t g;
    {
      BtletList* l = slot_list(x, slot);
      ReadList r(l);
      if (l->count != 1) return false;
      g = ft_item(l, 0)->gsto_no;
    }
    Tablet t = major_of(g, false);
    if (t.node != my_node_id()) return false;
    Store* s = get_store(t.store);
    if (!s || ftlet_get_irow_num(s) > 1) return false;
  }
  return true;
}

// The stores of one table slot: this node's (global numbers) and the local
// numbers of those whose major copy is elsewhere, by node.
struct SlotStores {
  std::vector<uint32_t> here;
  std::vector<Tablet> far;  // sorted by node
};

SlotStores slot_stores(Table* t, int slot) {
  SlotStores out;
  uint32_t head = t->slot_gstores ? t->slot_gstores[slot] : t->first_gstore;
  for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
    Tablet m = major_of(g, false);
    if (m.node == my_node_id()) out.here.push_back(g);
    else out.far.push_back(m);
  }
  std::stable_sort(out.far.begin(), out.far.end(), [](const Tablet& a, const Tablet& b) { return a.node < b.node; });
  return out;
}

// One node's stream of word items and its current item.
struct PickStream {
  void* s = nullptr;
  FtPickItem cur{};
  std::string word;  // cur.word's bytes
  bool advance() {
    if (!g_ft_pick_net.next(s, cur)) {
      s = nullptr;
      return false;
    }
    word.assign(reinterpret_cast<const char*>(cur.word), static_cast<size_t>(cur.len));
    return true;
  }
};

struct PickStreams {
  std::vector<PickStream> v;
  ~PickStreams() {
    for (PickStream& p : v)
      if (p.s) g_ft_pick_net.abort(p.s);
  }
};

bool pick_before(const PickStream& a, const PickStream& b) {
  int c = ft_word_cmp(reinterpret_cast<const uint8_t*>(a.word.data()), static_cast<int>(a.word.size()),
                      reinterpret_cast<const uint8_t*>(b.word.data()), static_cast<int>(b.word.size()));
  return c != 0 ? c < 0 : a.cur.pos < b.cur.pos;
}

// A build over a table with stores on other nodes: the rows of this node's
// stores are split here; each other node splits its own and streams the
// sorted word items, merged per slot and inserted in that order. False
// (nothing done) when every store is here or the index's slots do not
// follow the table's.
bool build_from_nodes(Index* x, bool fresh) {
  Table* t = x->table;
  if (!g_ft_pick_net.open || x->temp_type || (x->parti_type && !x->is_local)) return false;
  int table_slots = t->PARTI_TYPE ? t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  if (table_slots != slot_count(x)) return false;
  std::vector<SlotStores> slots;
  bool far = false;
  for (int sl = 0; sl < table_slots; sl++) {
    slots.push_back(slot_stores(t, sl));
    far = far || !slots.back().far.empty();
  }
  if (!far) return false;
  int col = x->keys[0].field_no;
  bool lob = text_is_lob(x);
  const char* voc = x->vocable ? static_cast<const VocableTable*>(x->vocable)->name.c_str() : nullptr;
  for (int sl = 0; sl < table_slots; sl++) {
    const SlotStores& ss = slots[static_cast<size_t>(sl)];
    visit_store_rows(ss.here, [&](const Row* row, uint64_t pos) { insert_row(x, nullptr, row, pos, fresh); });
    PickStreams streams;
    for (size_t a = 0; a < ss.far.size();) {
      size_t b = a;
      std::vector<uint32_t> stores;
      for (; b < ss.far.size() && ss.far[b].node == ss.far[a].node; b++) stores.push_back(ss.far[b].store);
      streams.v.emplace_back();
      streams.v.back().s = g_ft_pick_net.open(ss.far[a].node, t, col, lob, voc, x->word_len, stores.data(),
                                              static_cast<int>(stores.size()));
      a = b;
    }
    std::vector<PickStream*> live;
    for (PickStream& p : streams.v)
      if (p.advance()) live.push_back(&p);
    while (!live.empty()) {
      size_t low = 0;
      for (size_t k = 1; k < live.size(); k++)
        if (pick_before(*live[k], *live[low])) low = k;
      PickStream& p = *live[low];
      Word w{p.word.data(), static_cast<uint32_t>(p.word.size()), p.cur.count};
      if (usable_word(w)) {
        int splits = 0;
        put_word(x, sl, w, static_cast<uint64_t>(p.cur.pos), splits, fresh);
      }
      if (!p.advance()) live.erase(live.begin() + static_cast<std::ptrdiff_t>(low));
    }
  }
  return true;
}

}  // namespace

FtPickNet g_ft_pick_net;

void build_fulltext_index(Index* x) {
  QV_ASSERT(x->table);
  x->valid = false;
  // Over an empty index every row is met once, and no removal waits: the
  // look for an item already there, a walk over the word's items, is left out.
  bool fresh = ftidx_empty(x);
  if (build_from_nodes(x, fresh)) {
    x->valid = true;
    return;
  }
  if (fresh && !x->temp_type) {
    ftidx_sorted_build(x);
    x->valid = true;
    return;
  }
  visit_table_rows(x->table, -1,
                   [&](const Row* row, uint64_t pos) { insert_row(x, nullptr, row, item_pos(x, pos), fresh); });
  x->valid = true;
}

namespace {

// The tablets from the item's on that may hold its word: each next one of
// the chain while its low word is at most the word; fn(local store, or null
// and the node and store of a major copy elsewhere) answers 0 to stop, -1
// to go on, or 1132 to try the tablet again. Nonzero once applied. A
// tablet whose node is dying is tried again once its replica is major.
template <class Fn>
int walk_ftlets(const UFtIdxEntry* u, Fn fn) {
  const auto* w = reinterpret_cast<const uint8_t*>(u + 1);
  uint32_t g = u->gsto;
  for (int step = 0, waits = 0, death_rounds = 0; g && step < 100000; step++) {
    uint16_t node;
    uint32_t store, split;
    int rc;
    try {
      get_major_info(g, node, store, split);
      Store* s = node == my_node_id() ? get_store(store) : nullptr;
      if (!s && walk_ends_alone(node)) return 1;
      if (!s && node != my_node_id() && (node == 0 || !node_alive(node))) {
        if (!wait_death_settled(death_rounds)) return 0;
        reget_gstore(g);
        continue;
      }
      if (!s && node == my_node_id()) return 0;
      rc = fn(s, node, store);
    } catch (const QVEx& e) {
      // No live major copy yet, or its node died under the call.
      if (walk_ends_alone_after(e.err_no)) return 1;
      if (!major_away(e.err_no) || !wait_death_settled(death_rounds)) throw;
      reget_gstore(g);
      continue;
    }
    if (rc == err::NOT_MAJOR) {
      // A split is settling: read the record again.
      if (++waits > 200) return 0;
      reget_gstore(g);
      usleep(10000);
      continue;
    }
    if (rc == 0) return 1;
    uint32_t next = get_next_gstore(g, nullptr);
    if (!next) return 1;
    uint16_t nn;
    uint32_t ns, nsp;
    Ftlet* d;
    try {
      get_major_info(next, nn, ns, nsp);
      d = static_cast<Ftlet*>(let_info_at(LetFamily::fulltext, nn, ns, 0));
    } catch (const QVEx& e) {
      // Alone, the walk ends at the last tablet of this node.
      if (walk_ends_alone_after(e.err_no)) return 1;
      throw;
    }
    int c = ft_word_cmp(d->word, d->len, w, u->len);
    mc_free(d);
    if (c > 0) return 1;
    g = next;
  }
  return 1;
}

}  // namespace

int undo_ftidx_insert(UndoItem* item) {
  auto* u = reinterpret_cast<UFtIdxEntry*>(item);
  const char* w = reinterpret_cast<const char*>(u + 1);
  return walk_ftlets(u, [&](Store* s, uint16_t node, uint32_t store) {
    int rc = s ? ftlet_delete(s, w, u->len, u->pos) : rfc_ftlet_delete(node, store, w, u->len, u->pos);
    return rc == err::NOT_FOUND ? -1 : rc;
  });
}

int undo_ftidx_del(UndoItem* item) {
  auto* u = reinterpret_cast<UFtIdxEntry*>(item);
  const char* w = reinterpret_cast<const char*>(u + 1);
  // A live item means the removal never happened or was undone already (a
  // rollback repeated after a crash): one item of the row, as before.
  bool live = false;
  // Items of tablets elsewhere are not brought back: no call restores one.
  int r = walk_ftlets(u, [&](Store* s, uint16_t, uint32_t) {
    if (!s) return 0;
    if (!store_is_major(s)) return static_cast<int>(err::NOT_MAJOR);
    live = ftlet_has_item(s, w, u->len, u->pos);
    return live ? 0 : -1;
  });
  if (!r || live) return r;
  return walk_ftlets(u, [&](Store* s, uint16_t, uint32_t) {
    if (!s) return 0;
    int rc = ftlet_restore(s, w, u->len, u->pos);
    return rc == err::NOT_FOUND ? -1 : rc;
  });
}
