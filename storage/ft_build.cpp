// Sorted build of a new full-text index: the (word, row position, count)
// items of every row the transaction sees are gathered in a dictionary of
// words per partition slot; a dictionary past g_ftidx_build_mem bytes is
// written to a spill file as one run ordered by slot, word and position,
// and the runs are merged at the end (one dictionary that never spilled is
// read directly). Each slot's tablets are then written in one pass, in word
// order: leaves filled left to right and logged as block images, the upper
// levels built over them, a new tablet appended to the slot's chain once
// half a chunk went into the current one. Nothing is looked up or descended
// per item, and no undo is written: a failed build leaves an index that is
// dropped with its statement.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/ft_index.h"
#include "storage/ftlet.h"
#include "storage/ftlet_internal.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "storage/vfile.h"
#include "types/qvvar.h"

int64_t g_ftidx_build_mem = int64_t{128} << 20;

// Named: the unity build puts this file beside others with file-local types.
namespace ftbuild {
namespace {

// Items of one written entry: an entry takes up to FT_MAX_ITEMS, and the
// room left lets later rows of the word join it without moving items.
constexpr int BUILD_ITEMS = 24;

#pragma pack(push, 1)
struct Posting {
  int64_t pos;
  int16_t value;
};
#pragma pack(pop)

// An item's value: the word's count in the row's text, at most 127.
int16_t build_value(const Word& w) { return static_cast<int16_t>(w.count < 127 ? w.count : 127); }

// ---- The dictionary of one run.

struct DictWord {
  uint32_t off;  // of the bytes in the arena
  uint16_t len;
  int32_t slot;
  uint64_t hash;
  std::vector<Posting> items;
};

uint64_t word_hash(int slot, const char* w, int len) {
  uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(slot) * 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < len; i++) h = (h ^ static_cast<uint8_t>(w[i])) * 1099511628211ull;
  return h ^ (h >> 29);
}

class Dict {
 public:
  Dict() { table_.assign(1024, 0); }
  void add(int slot, const char* w, int len, int64_t pos, int16_t value) {
    uint64_t h = word_hash(slot, w, len);
    size_t mask = table_.size() - 1;
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
      uint32_t id = table_[i];
      if (!id) break;
      DictWord& d = words_[id - 1];
      if (d.hash == h && d.slot == slot && d.len == len && memcmp(arena_.data() + d.off, w, len) == 0) {
        push(d, pos, value);
        return;
      }
    }
    words_.push_back(DictWord{static_cast<uint32_t>(arena_.size()), static_cast<uint16_t>(len), slot, h, {}});
    arena_.insert(arena_.end(), w, w + len);
    table_[i] = static_cast<uint32_t>(words_.size());
    bytes_ += static_cast<int64_t>(sizeof(DictWord)) + len;
    push(words_.back(), pos, value);
    if (words_.size() * 2 > table_.size()) rehash();
  }
  int64_t bytes() const { return bytes_ + static_cast<int64_t>(table_.size() * 4); }
  bool empty() const { return words_.empty(); }
  const uint8_t* word(const DictWord& d) const { return reinterpret_cast<const uint8_t*>(arena_.data()) + d.off; }
  // The words in (slot, word) order, each one's items by position.
  std::vector<DictWord*> sorted() {
    std::vector<DictWord*> out;
    out.reserve(words_.size());
    for (DictWord& d : words_) {
      out.push_back(&d);
      // The rows come in store order, which is mostly position order.
      if (!std::is_sorted(d.items.begin(), d.items.end(), by_pos))
        std::sort(d.items.begin(), d.items.end(), by_pos);
    }
    std::sort(out.begin(), out.end(), [&](const DictWord* a, const DictWord* b) {
      if (a->slot != b->slot) return a->slot < b->slot;
      return ft_word_cmp(word(*a), a->len, word(*b), b->len) < 0;
    });
    return out;
  }
  void clear() {
    std::vector<DictWord>().swap(words_);
    std::vector<char>().swap(arena_);
    table_.assign(1024, 0);
    bytes_ = 0;
  }

 private:
  static bool by_pos(const Posting& a, const Posting& b) { return a.pos < b.pos; }
  void push(DictWord& d, int64_t pos, int16_t value) {
    size_t cap = d.items.capacity();
    d.items.push_back(Posting{pos, value});
    bytes_ += static_cast<int64_t>((d.items.capacity() - cap) * sizeof(Posting));
  }
  void rehash() {
    std::vector<uint32_t> t(table_.size() * 2, 0);
    size_t mask = t.size() - 1;
    for (uint32_t id = 1; id <= words_.size(); id++) {
      size_t i = words_[id - 1].hash & mask;
      while (t[i]) i = (i + 1) & mask;
      t[i] = id;
    }
    table_.swap(t);
  }
  std::vector<DictWord> words_;
  std::vector<char> arena_;
  std::vector<uint32_t> table_;  // word id + 1, 0 for a free place; a power of two long
  int64_t bytes_ = 0;
};

// ---- Writing the tablets of the slots.

Store* major_store(uint32_t gsto) { return major_local_store(gsto); }

// Takes the items in (slot, word, position) order: word() starts a word,
// item() adds one of its rows.
class TabletWriter {
 public:
  explicit TabletWriter(Index* x) : x_(x) {}
  TabletWriter(const TabletWriter&) = delete;
  TabletWriter& operator=(const TabletWriter&) = delete;
  ~TabletWriter() {
    if (open_) btlet_load_abort(L_);
  }
  void word(int slot, const uint8_t* w, int len) {
    flush_entry();
    if (slot != slot_) {
      close();
      open_slot(slot);
    }
    entry_.assign(2, 0);
    entry_.insert(entry_.end(), w, w + len);
    wlen_ = len;
    items_ = 0;
    last_ = -1;
  }
  void item(int64_t pos, int16_t value) {
    if (pos == last_) return;  // one item a row
    last_ = pos;
    if (items_ == BUILD_ITEMS) flush_entry();
    uint8_t it[FT_ITEM_LEN];
    wr<int64_t>(it, pos);
    wr<int16_t>(it + 8, value);
    entry_.insert(entry_.end(), it, it + FT_ITEM_LEN);
    items_++;
  }
  void finish() {
    flush_entry();
    close();
  }

 private:
  void open_slot(int slot) {
    slot_ = slot;
    BtletList* l = &x_->btlets[slot];
    uint32_t first;
    {
      pthread_rwlock_rdlock(&l->lock);
      first = l->count == 1 ? *reinterpret_cast<const uint32_t*>(l->items[0]) : 0;
      pthread_rwlock_unlock(&l->lock);
    }
    if (!first) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, x_->index_name ? x_->index_name : "");
    head_ = l->head ? l->head : first;
    open_tablet(first, true);
  }
  void open_tablet(uint32_t g, bool first) {
    bt::load_begin(bt::FT_SHAPE, L_, major_store(g), 0, true);
    open_ = true;
    gsto_ = g;
    sent_ = 0;
    if (first) {
      // The slot's first tablet starts with the empty low word.
      uint8_t low[FT_LOW_ENTRY_LEN] = {};
      btlet_load_row(L_, low, FT_LOW_ENTRY_LEN);
      sent_ += FT_LOW_ENTRY_LEN + 4;
    }
  }
  void close() {
    if (!open_) return;
    open_ = false;
    btlet_load_end(L_);
  }
  void flush_entry() {
    if (!items_) return;
    ft_set_head(entry_.data(), wlen_, items_);
    int len = static_cast<int>(entry_.size());
    if (sent_ + len + 4 > g_chunk_size / 2 && sent_ > FT_LOW_ENTRY_LEN + 4) {
      // The new tablet's low word is its first entry's; the entries of one
      // word may continue there.
      close();
      GStore rec{};
      uint32_t g = append_gstore(head_, gsto_, &rec);
      if (!g || g == gsto_) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      Ftlet* d = make_ftlet(entry_.data(), g);
      try {
        append_new_ftlet(x_, slot_, d);
        rnt_append_ftlet(static_cast<uint32_t>(x_->db_id), static_cast<uint32_t>(x_->table_id),
                         static_cast<uint32_t>(x_->index_id), slot_, d);
      } catch (...) {
        mc_free(d);
        throw;
      }
      mc_free(d);
      open_tablet(g, false);
    }
    btlet_load_row(L_, entry_.data(), len);
    sent_ += len + 4;
    entry_.resize(static_cast<size_t>(2 + wlen_));
    items_ = 0;
  }

  Index* x_;
  int slot_ = -1;
  uint32_t head_ = 0, gsto_ = 0;  // the slot's chain and the tablet being written
  BtLoad L_{};
  bool open_ = false;
  int64_t sent_ = 0;  // bytes given to the tablet
  std::vector<uint8_t> entry_;  // the entry being gathered
  int wlen_ = 0, items_ = 0;
  int64_t last_ = -1;
};

// ---- Spilled runs.

// A run's word: u32 slot, u16 length, the bytes, u32 item count, then per
// item the position's distance from the one before (the first from 0) and
// the value, both as base-128 varints.
class RunOut {
 public:
  explicit RunOut(VFile* f) : f_(f) { buf_.reserve(BUF); }
  void put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
    if (buf_.size() >= BUF) flush();
  }
  void varint(uint64_t v) {
    uint8_t b[10];
    int n = 0;
    while (v >= 0x80) {
      b[n++] = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    b[n++] = static_cast<uint8_t>(v);
    put(b, static_cast<size_t>(n));
  }
  void flush() {
    if (!buf_.empty()) vf_write(f_, buf_.data(), static_cast<int64_t>(buf_.size()));
    buf_.clear();
  }

 private:
  static constexpr size_t BUF = 1 << 16;
  VFile* f_;
  std::vector<uint8_t> buf_;
};

class RunIn {
 public:
  RunIn(VFile* f, int64_t start, int64_t end) : f_(f), at_(start), end_(end) { buf_.resize(1 << 16); }
  // The next word of the run; false at its end.
  bool next_word() {
    if (at_ >= end_ && i_ >= n_) return false;
    uint16_t len;
    read(&slot, 4);
    read(&len, 2);
    word.resize(len);
    read(word.data(), len);
    read(&left, 4);
    pos = 0;
    return true;
  }
  // The word's next item into (pos, value); false after its last.
  bool next_item() {
    if (!left) return false;
    left--;
    pos += static_cast<int64_t>(varint());
    value = static_cast<int16_t>(varint());
    return true;
  }
  int32_t slot = 0;
  std::vector<uint8_t> word;
  uint32_t left = 0;
  int64_t pos = 0;
  int16_t value = 0;

 private:
  uint8_t byte() {
    if (i_ >= n_) fill();
    return buf_[i_++];
  }
  void read(void* p, size_t n) {
    auto* d = static_cast<uint8_t*>(p);
    for (size_t k = 0; k < n; k++) d[k] = byte();
  }
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b = byte();
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    broken();
  }
  // A run that ends inside a record: the spill file lost bytes.
  [[noreturn]] void broken() { qv_raise(ERR_SYSEX, err::BLK_ERROR, my_node_id(), f_->first_store, 0); }
  void fill() {
    int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size()), end_ - at_);
    if (want <= 0) broken();
    vf_seek(f_, at_, 0);
    int64_t got = vf_read(f_, buf_.data(), want);
    if (got != want) broken();
    at_ += got;
    i_ = 0;
    n_ = static_cast<size_t>(got);
  }
  VFile* f_;
  int64_t at_, end_;
  std::vector<uint8_t> buf_;
  size_t i_ = 0, n_ = 0;
};

struct SpillFile {
  VFile* f = nullptr;
  std::vector<std::pair<int64_t, int64_t>> runs;  // start, end
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() { delete_vfile(f); }
};

void spill(Dict& dict, SpillFile& sf) {
  if (!sf.f) sf.f = create_vfile(false);
  int64_t start = vf_seek(sf.f, 0, 2);
  RunOut out(sf.f);
  for (const DictWord* d : dict.sorted()) {
    uint16_t len = d->len;
    auto n = static_cast<uint32_t>(d->items.size());
    out.put(&d->slot, 4);
    out.put(&len, 2);
    out.put(dict.word(*d), len);
    out.put(&n, 4);
    int64_t prev = 0;
    for (const Posting& p : d->items) {
      out.varint(static_cast<uint64_t>(p.pos - prev));
      out.varint(static_cast<uint16_t>(p.value));
      prev = p.pos;
    }
  }
  out.flush();
  sf.runs.emplace_back(start, vf_seek(sf.f, 0, 2));
  dict.clear();
}

int key_cmp(const RunIn& a, const RunIn& b) {
  if (a.slot != b.slot) return a.slot < b.slot ? -1 : 1;
  return ft_word_cmp(a.word.data(), static_cast<int>(a.word.size()), b.word.data(), static_cast<int>(b.word.size()));
}

// Merges the runs: each (slot, word) once, its items from every run that
// holds it in position order.
void merge_runs(SpillFile& sf, TabletWriter& out) {
  std::vector<RunIn> in;
  in.reserve(sf.runs.size());
  for (auto [start, end] : sf.runs) in.emplace_back(sf.f, start, end);
  std::vector<RunIn*> live;
  for (RunIn& r : in)
    if (r.next_word()) live.push_back(&r);
  std::vector<RunIn*> group;
  std::vector<bool> has;
  while (!live.empty()) {
    RunIn* low = live[0];
    for (RunIn* r : live)
      if (key_cmp(*r, *low) < 0) low = r;
    group.clear();
    for (RunIn* r : live)
      if (key_cmp(*r, *low) == 0) group.push_back(r);
    out.word(low->slot, low->word.data(), static_cast<int>(low->word.size()));
    has.assign(group.size(), false);
    for (size_t k = 0; k < group.size(); k++) has[k] = group[k]->next_item();
    for (;;) {
      int best = -1;
      for (size_t k = 0; k < group.size(); k++)
        if (has[k] && (best < 0 || group[k]->pos < group[static_cast<size_t>(best)]->pos)) best = static_cast<int>(k);
      if (best < 0) break;
      RunIn* r = group[static_cast<size_t>(best)];
      out.item(r->pos, r->value);
      has[static_cast<size_t>(best)] = r->next_item();
    }
    for (RunIn* r : group)
      if (!r->next_word()) live.erase(std::find(live.begin(), live.end(), r));
  }
}

}  // namespace
}  // namespace ftbuild

void ftidx_sorted_build(Index* x) {
  using namespace ftbuild;
  Dict dict;
  SpillFile sf;
  visit_table_rows(x->table, -1, [&](const Row* row, uint64_t pos) {
    QVVar hold{};
    try {
      WordList wl = ftidx_row_words(x, row, hold);
      if (!wl.words.empty()) {
        int slot = btidx_slot(x, nullptr, row);
        for (const Word& w : wl.words)
          if (ft_usable_word(w)) dict.add(slot, w.text, static_cast<int>(w.length), static_cast<int64_t>(pos), build_value(w));
      }
    } catch (...) {
      var_release(&hold);
      throw;
    }
    var_release(&hold);
    if (dict.bytes() > g_ftidx_build_mem) spill(dict, sf);
  });
  TabletWriter out(x);
  if (sf.runs.empty()) {
    for (const DictWord* d : dict.sorted()) {
      out.word(d->slot, dict.word(*d), d->len);
      for (const Posting& p : d->items) out.item(p.pos, p.value);
    }
  } else {
    if (!dict.empty()) spill(dict, sf);
    merge_runs(sf, out);
  }
  out.finish();
}
