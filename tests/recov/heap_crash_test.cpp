// Crash recovery over heap rows: a child process inserts, updates and
// deletes rows of one table through the table operations, which keep a
// unique B-tree index on the key and one on a 900-byte column (whose tablets
// split), each operation one statement,
// with the server's own replay routines and undo appliers, commits strictly,
// aborts some transactions and leaves one open on a second thread, until it
// is killed at a random moment. Each restart recovers and reads every row
// back (current images, and the version a new reader's snapshot sees): the
// acknowledged commits with their values, nothing else, ids that only grow;
// and both indexes agree exactly with the rows: every live row found through
// each at its position, no entry without its row.
// QV_CRASH_ROUNDS sets the number of kill rounds (default 30), QV_CRASH_SEED
// the random sequence of kill moments and work. A failing round's home is
// kept (under QV_CRASH_KEEP, else /tmp) as it was before and after the round;
// QV_CRASH_HOME=<kept>/before replays its recovery and check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/error.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/io_fault.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_index.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/char_type.h"
#include "types/integer.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr NodeDbKind kHeap{true};
// Redo files large enough for an index build between two checkpoints.
constexpr NodeDbKind kHeapBigRedo{true, 64, 16};

// A live row as the log of acknowledged work says it must be.
struct Want {
  int64_t pos;
  uint64_t tid;  // writer of the value
  int len;
};
using Rows = std::map<int32_t, Want>;  // by key

// The value column written by transaction tid for key k.
std::string value_of(uint64_t tid, int32_t k, int len) {
  std::string v = std::to_string(tid) + ":" + std::to_string(k) + ":";
  while (static_cast<int>(v.size()) < len) v += static_cast<char>('a' + (tid * 7 + k + v.size()) % 26);
  v.resize(len);
  return v;
}

using cells::int_cell;
using cells::record_of;
using cells::text_cell;

void free_record(Record* r) {
  for (int c = 1; c < r->count; c++)
    if (var_present(&r->cells[c])) mc_free(r->cells[c].data.ptr);
  mc_free(r);
}

// The third column: 900 bytes named by the key, the key of the second index.
constexpr int PAD_LEN = 900;
std::string pad_of(int32_t k) {
  std::string v = "pad" + std::to_string(k) + ":";
  v.resize(PAD_LEN, static_cast<char>('a' + k % 26));
  return v;
}

// The table's indexes: unique on the key, plain on the pad column.
// The descriptors stay in g_mem for the life of the process, as the
// catalog's stay in its cache.
struct TableIndexes {
  Index* uk = nullptr;
  Index* pad = nullptr;
};
TableIndexes g_idx;

// t gives the ids; the index links to it only when link is set.
Index* set_up_index(Table* t, bool link, uint32_t id, bool unique, uint32_t head) {
  qvtest::TestKey key = unique ? qvtest::TestKey{0, TYPE_INTEGER} : qvtest::TestKey{2, TYPE_CHAR};
  Index* x = qvtest::make_test_index(g_mem, t, id, unique ? "UK" : "PAD", unique, {key}).release();
  if (!link) x->table = nullptr;
  if (open_btidx_parti(x, 0, head) != 1) {
    fprintf(stderr, "index %u: its tablet list did not load (TRACE.LOG tells why)\n", id);
    _exit(4);
  }
  x->valid = true;
  return x;
}

// Positions of the entries holding the key bytes in an index.
std::vector<long long> index_find(Index* x, const std::string& bytes) {
  std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
  Key* k = reinterpret_cast<Key*>(kb.data());
  k->count = 1;
  k->items[0].type_id = x->key_types[0];
  k->items[0].val = cells::bytes_cell(bytes);
  std::vector<long long> out;
  for (const Tablet& t : pick_btlets(x, 0, k, 0, true)) {
    XVector1K<long long> poss;
    btlet_get_rowposs(get_store(t.store), k, 1, -1, poss);
    for (int i = 0; i < poss.count; i++) out.push_back(poss[i]);
    poss.clear();
  }
  return out;
}

int index_entries(Index* x) {
  int n = 0;
  for (const Tablet& t : pick_btlets(x, 0, 0)) n += btlet_check_irows(get_store(t.store), x->key_types, 1);
  return n;
}

// Mostly short rows, some past a quarter block cut into pieces; replaces
// that outgrow their block go to overflow chains.
int random_len(std::mt19937& rnd) {
  return rnd() % 100 < 80 ? 12 + static_cast<int>(rnd() % 200)
         : rnd() % 2     ? 300 + static_cast<int>(rnd() % 1700)
                         : 2100 + static_cast<int>(rnd() % 9000);
}

// A replace that outgrows its slot in a full block is refused when no
// overflow chain can be had.

// The log of acknowledged work: "B tid" at begin, "P tid ops" before the
// commit, "C tid ops" once it is on disk. Ops: I/k/pos/len, U/k/pos/len, D/k/pos.
struct Expect {
  Rows rows;
  uint64_t pending = 0;
  std::string pending_ops;
  uint64_t max_tid = 0;
  int32_t max_key = 0;
};

void apply_ops(Rows& rows, uint64_t tid, const std::string& ops, int32_t* max_key) {
  std::istringstream s(ops);
  for (std::string op; s >> op;) {
    char kind;
    int32_t k;
    long long pos;
    int len = 0;
    if (sscanf(op.c_str(), "%c/%d/%lld/%d", &kind, &k, &pos, &len) < 3) continue;
    if (max_key && k > *max_key) *max_key = k;
    if (kind == 'D') rows.erase(k);
    else rows[k] = Want{pos, tid, len};
  }
}

Expect read_log(const std::string& path) {
  Expect e;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string kind;
    uint64_t tid;
    if (!(s >> kind >> tid)) continue;
    e.max_tid = std::max(e.max_tid, tid);
    std::string ops;
    std::getline(s, ops);
    if (kind == "P") {
      e.pending = tid;
      e.pending_ops = ops;
      Rows scratch;
      apply_ops(scratch, tid, ops, &e.max_key);  // its keys are never reused
    } else if (kind == "C") {
      apply_ops(e.rows, tid, ops, &e.max_key);
      if (e.pending == tid) e.pending = 0;
    }
  }
  return e;
}

using Found = std::map<int32_t, std::pair<int64_t, std::string>>;

// Live rows of the table: key -> (position, value). snapshot: the versions a
// new transaction sees; else the current images, delete-marked rows aside.
// Exits 2 on a key met twice.
Found read_table(uint32_t first, bool snapshot) {
  Found out;
  QVVar cell{};
  for (uint32_t g = first; g; g = get_next_gstore(g, nullptr)) {
    Store* s = major_store(g);
    // Inserts format the block after the last one: a block past it that
    // holds rows would be formatted over.
    for (int blk = store_hot_blk(s) + 1; blk < blks_per_chunk(); blk++) {
      Buffer* b = lock_space_buff(store_space(s), blk + store_chunk(s) * blks_per_chunk(), LOCK_S, 0);
      if (!b) _exit(4);
      bool rows = blk_kind(b->block) == HEAP_BLK_KIND && blk_count(b->block) > 0;
      unlock_buff(b, REUSE_LATER);
      if (rows) {
        fprintf(stderr, "store %u: block %d past the last block %d holds rows\n", store_number(s), blk,
                store_hot_blk(s));
        _exit(2);
      }
    }
    for (int blk = 0; blk <= store_hot_blk(s); blk++) {
      Buffer* b = lock_space_buff(store_space(s), blk + store_chunk(s) * blks_per_chunk(), LOCK_S, 0);
      if (!b) _exit(4);
      int n = blk_count(b->block);
      unlock_buff(b, REUSE_LATER);
      for (int slot = 0; slot < n; slot++) {
        try {
          if (snapshot) copy_vi_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(slot), &cell);
          else copy_ai_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(slot), &cell);
        } catch (QVEx&) {
          fprintf(stderr, "store %u block %d slot %d of %d: ", store_number(s), blk, slot, n);
          throw;
        }
        if (!var_present(&cell)) continue;
        const Row* row = static_cast<const Row*>(var_bytes(&cell));
        SRow* img = const_cast<SRow*>(row_srow(row));
        if (srow_head(img) & SROW_DELETED) continue;
        int klen, vlen;
        int32_t k;
        memcpy(&k, srow_col(img, 0, klen), 4);
        const uint8_t* v = srow_col(img, 1, vlen);
        int64_t pos = static_cast<int64_t>(uint64_t{g} << 32 | uint32_t(blk) << 16 | uint16_t(slot));
        if (!out.emplace(k, std::make_pair(pos, std::string(reinterpret_cast<const char*>(v), vlen))).second) {
          fprintf(stderr, "key %d found twice\n", k);
          _exit(2);
        }
      }
    }
  }
  return out;
}

// Every continued row's chain of pieces, followed to its end: each position
// must name a live piece. Exits 2 naming the row and the broken link.
void check_chains(uint32_t first) {
  for (uint32_t g = first; g; g = get_next_gstore(g, nullptr)) {
    Store* s = major_store(g);
    for (int blk = 0; blk <= store_hot_blk(s); blk++) {
      Buffer* b = lock_space_buff(store_space(s), blk + store_chunk(s) * blks_per_chunk(), LOCK_S, 0);
      if (!b) _exit(4);
      int n = blk_count(b->block);
      for (int slot = 0; slot < n; slot++) {
        uint32_t w = blk_slot(b->block, slot);
        if ((w & SLOT_DELETED) || (w & SLOT_OV)) continue;
        const uint8_t* row = blk_bytes(b->block) + slot_off(w);
        SRow* img = const_cast<SRow*>(row_srow(reinterpret_cast<const Row*>(row)));
        if (!(srow_head(img) & SROW_CONTINUED)) continue;
        int64_t pos;
        memcpy(&pos, row + slot_len(w) - 8, 8);
        for (int steps = 0; pos; steps++) {
          uint32_t no = static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32);
          Store* h = no ? get_store(no) : s;
          int16_t pb = static_cast<int16_t>(pos >> 16), ps = static_cast<int16_t>(pos);
          Buffer* c = h && steps < 1000
                          ? lock_space_buff(store_space(h), pb + store_chunk(h) * blks_per_chunk(), LOCK_S, 0)
                          : nullptr;
          uint32_t cw = c && ps >= 0 && ps < blk_count(c->block) ? blk_slot(c->block, ps) : SLOT_DELETED;
          if ((cw & SLOT_DELETED) || !(cw & SLOT_OV) || slot_len(cw) < 8) {
            fprintf(stderr, "row %u/%d/%d: piece %u/%d/%d (step %d) is not a live piece\n", store_number(s), blk,
                    slot, no, pb, ps, steps);
            _exit(2);
          }
          memcpy(&pos, blk_bytes(c->block) + slot_off(cw) + slot_len(cw) - 8, 8);
          unlock_buff(c, REUSE_LATER);
        }
      }
      unlock_buff(b, REUSE_LATER);
    }
  }
}

// The first difference between what was found and what must be, or "".
std::string compare(const Found& found, const Rows& want) {
  for (auto& [k, w] : want) {
    auto it = found.find(k);
    if (it == found.end()) return "key " + std::to_string(k) + " of " + std::to_string(w.tid) + " missing";
    if (it->second.first != w.pos)  // the value names its writer
      return "key " + std::to_string(k) + " of " + std::to_string(w.tid) + " at " + std::to_string(w.pos) +
             " found at another position " + std::to_string(it->second.first) + ": \"" +
             it->second.second.substr(0, 40) + "\"";
    const std::string& got = it->second.second;
    std::string v = value_of(w.tid, k, w.len);
    if (got != v) {
      size_t at = 0;
      while (at < got.size() && at < v.size() && got[at] == v[at]) at++;
      return "key " + std::to_string(k) + " at " + std::to_string(w.pos) + ": value of " + std::to_string(w.tid) +
             " (" + std::to_string(v.size()) + " bytes) expected, found " + std::to_string(got.size()) +
             " bytes differing from byte " + std::to_string(at) + ": \"" + got.substr(at, 40) + "\"";
    }
  }
  for (auto& [k, f] : found)
    if (!want.count(k)) return "key " + std::to_string(k) + " found, never committed: \"" + f.second.substr(0, 40) + "\"";
  return "";
}

// table.txt: the table's first global store and its indexes' heads (0: none).
struct TableFile {
  uint32_t table = 0, uk = 0, pad = 0;
};
TableFile table_file(const std::string& dir) {
  std::ifstream in(dir + "/table.txt");
  TableFile f;
  in >> f.table >> f.uk >> f.pad;
  return f;
}
void save_table_file(const std::string& dir, const TableFile& f) {
  int fd = open((dir + "/table.txt.new").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  append_line(fd, std::to_string(f.table) + " " + std::to_string(f.uk) + " " + std::to_string(f.pad) + "\n");
  fsync(fd);
  close(fd);
  if (rename((dir + "/table.txt.new").c_str(), (dir + "/table.txt").c_str()) != 0) _exit(5);
}

// Row operations of one transaction on t, one statement each; ops gets
// their log form.
struct Writer {
  Table* t;
  std::mt19937& rnd;

  // A failed statement is undone before its error goes on.
  template <class Fn>
  void statement(Fn fn, Record* r) {
    TransCtl* ctl = curr_thd()->curr_trans;
    ctl->cmd_no++;
    begin_command(false);
    try {
      fn();
    } catch (QVEx&) {
      rollback_cmd(ctl->cmd_no);
      if (r) free_record(r);
      throw;
    }
    end_command();
  }

  // len 0: a random length.
  void insert(int32_t k, uint64_t tid, Rows& rows, std::string& ops, int len = 0) {
    if (len == 0) len = random_len(rnd);
    Record* r = record_of({int_cell(k), text_cell(value_of(tid, k, len)), text_cell(pad_of(k))});
    ROWID rid{};
    statement([&] { rid = insert_heap_table(t, r, 0); }, r);
    free_record(r);
    rows[k] = Want{rid.pos, tid, len};
    ops += " I/" + std::to_string(k) + "/" + std::to_string(rid.pos) + "/" + std::to_string(len);
  }
  void update(int32_t k, uint64_t tid, Rows& rows, std::string& ops) {
    int len = random_len(rnd);
    Record* r = record_of({QVVar{}, text_cell(value_of(tid, k, len), true), QVVar{}});
    ROWID rid{};
    statement([&] { rid = update_heap_table_row(t, ROWID{rows[k].pos, 0}, nullptr, r, HEAP_INPLACE); }, r);
    free_record(r);
    rows[k] = Want{rid.pos, tid, len};
    ops += " U/" + std::to_string(k) + "/" + std::to_string(rid.pos) + "/" + std::to_string(len);
  }
  void remove(int32_t k, Rows& rows, std::string& ops) {
    int64_t pos = rows[k].pos;
    statement([&] { delete_heap_table_row(t, ROWID{pos, 0}, 0); }, nullptr);
    rows.erase(k);
    ops += " D/" + std::to_string(k) + "/" + std::to_string(pos);
  }
};

// Keys that are multiples of 10 belong, once committed, to the open
// transaction of the second thread; the main thread never changes them.
bool reserved(int32_t k) { return k % 10 == 0; }

int32_t pick(const Rows& rows, std::mt19937& rnd, bool want_reserved) {
  std::vector<int32_t> ks;
  for (auto& [k, w] : rows)
    if (reserved(k) == want_reserved) ks.push_back(k);
  return ks.empty() ? -1 : ks[rnd() % ks.size()];
}

// Changes reserved rows and inserts others in a transaction that never ends.
[[noreturn]] void open_forever(Table* t, Rows committed, int32_t first_key, uint32_t seed) {
  bind_node_thd();
  bind_trans(take_trans_ctl());
  std::mt19937 rnd(seed);
  Writer w{t, rnd};
  begin_trans(false);
  uint64_t tid = curr_thd()->curr_trans->id;
  std::string ops;
  for (int i = 0; i < 3; i++) {
    int32_t k = pick(committed, rnd, true);
    if (k < 0) break;
    try {
      if (i == 2) w.remove(k, committed, ops);
      else w.update(k, tid, committed, ops);
    } catch (QVEx& x) {
      if (x.err_no != err::NO_SUPPORT) throw;
    }
  }
  for (int i = 0; i < 2; i++) w.insert(first_key + i, tid, committed, ops);
  flush_redo_log(0);
  for (;;) pause();
}

// FULL_DISK: work on until the disk of the redo files is full.
// EARLY: larger transactions, no checkpoints of its own, a thread serving
// the early checkpoints the redo writer asks for (and the barrier's).
enum Mode { CHECK, WORK, FULL_DISK, EARLY };

// Every later write of the redo files fails with ENOSPC.
void fill_redo_disk() {
  for (int fd = 3; fd < 1024; fd++) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strstr(target, "/REDO/REDO")) io_fault_add({IO_WRITE, FAULT_ENOSPC, fd, nullptr, -1, -1});
  }
}

// Opens (or creates) the database in dir with its recovery, and the table
// with its indexes (a new table gets them unless with_indexes is false).
// Small chunks, so that the pad index's tablets split.
Table open_table(const std::string& dir, bool with_indexes = true, const NodeDbKind& kind = kHeap) {
  g_chunk_size = 32 * 8192;
  if (!sys_dtypes[TYPE_INTEGER]) sys_dtypes[TYPE_INTEGER] = make_type_integer();
  if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  bool existed = open_node_db(dir, kind);
  recover_node_db(existed, kind);
  Table t{};
  t.db_id = 1;
  t.obj_id = 21;
  t.HOTSPOT_NUM = 1;
  TableFile f = table_file(dir);
  t.first_gstore = f.table;
  if (!t.first_gstore) {
    begin_trans(false);
    f.table = t.first_gstore = create_gstore(21, 1, 0);
    if (with_indexes) {
      f.uk = create_gstore(21, 1, 0);
      f.pad = create_gstore(21, 1, 0);
    }
    commit_trans(nullptr);
    forcibly_checkpoint(true);
    save_table_file(dir, f);
  }
  if (f.uk) {
    // t is returned by value: the indexes do not link to it.
    g_idx.uk = set_up_index(&t, false, 1, true, f.uk);
    g_idx.pad = set_up_index(&t, false, 2, false, f.pad);
    t.indexes = qvtest::index_list(g_mem, {g_idx.uk, g_idx.pad});
  }
  return t;
}

// What the log of acknowledged work says of key k: its writer and whether
// the unacknowledged commit touched it.
std::string key_history(const Expect* e, int32_t k) {
  if (!e) return "";
  std::string out;
  auto it = e->rows.find(k);
  if (it != e->rows.end())
    out += "; acknowledged: written by " + std::to_string(it->second.tid) + " at " + std::to_string(it->second.pos);
  else out += "; not acknowledged";
  std::string tag = "/" + std::to_string(k) + "/";
  if (e->pending && e->pending_ops.find(tag) != std::string::npos)
    out += "; unacknowledged commit " + std::to_string(e->pending) + " changed it (" + e->pending_ops + ")";
  return out;
}

// Both indexes hold exactly the found rows at their positions; exits 2
// naming the first difference (with the key's history when e is given).
void check_indexes(const Table& t, const Found& found, const Expect* e = nullptr) {
  if (!t.indexes) return;
  for (auto& [k, f] : found) {
    std::string kb(reinterpret_cast<const char*>(&k), 4);
    std::vector<long long> u = index_find(g_idx.uk, kb), p = index_find(g_idx.pad, pad_of(k));
    if (u.size() != 1 || u[0] != f.first || p.size() != 1 || p[0] != f.first) {
      fprintf(stderr, "key %d at %lld: %zu unique-index entries, %zu pad-index entries (first %lld, %lld)%s\n", k,
              static_cast<long long>(f.first), u.size(), p.size(), u.empty() ? -1LL : u[0], p.empty() ? -1LL : p[0],
              key_history(e, k).c_str());
      _exit(2);
    }
  }
  int nu = index_entries(g_idx.uk), np = index_entries(g_idx.pad);
  if (nu != static_cast<int>(found.size()) || np != static_cast<int>(found.size())) {
    fprintf(stderr, "%zu rows, %d unique-index entries, %d pad-index entries\n", found.size(), nu, np);
    _exit(2);
  }
  // The start-up removed every entry a commit had marked gone.
  if (!stores_with_gone_entries().empty()) {
    fprintf(stderr, "%zu tablets still hold entries marked gone\n", stores_with_gone_entries().size());
    _exit(2);
  }
}

// EARLY: the child reports ready (which starts the parent's kill delay) only
// once its first early checkpoint is written, not when its work begins.
bool g_ready_after_early = false;

[[noreturn]] void child(const std::string& dir, Mode mode, uint32_t seed) {
  redirect_child_err(dir);
  Table t = open_table(dir);

  std::string log_path = dir + "/heap.log";
  Expect e = read_log(log_path);
  check_chains(t.first_gstore);
  Found cur = read_table(t.first_gstore, false);
  std::string miss = compare(cur, e.rows), with_miss;
  if (!miss.empty() && e.pending) {  // the unacknowledged commit: all of it or none
    Rows with = e.rows;
    apply_ops(with, e.pending, e.pending_ops, nullptr);
    with_miss = compare(cur, with);
    if (with_miss.empty()) {
      e.rows = with;
      miss.clear();
      int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      append_line(fd, "C " + std::to_string(e.pending) + e.pending_ops + "\n");
      close(fd);
    }
  }
  if (!miss.empty()) {
    // The first line is the fault; the second only says the unacknowledged
    // commit does not explain it either.
    fprintf(stderr, "current images: %s\n", miss.c_str());
    if (e.pending)
      fprintf(stderr, "  nor with the unacknowledged commit %lu (%s): %s\n", static_cast<unsigned long>(e.pending),
              e.pending_ops.c_str(), with_miss.c_str());
    _exit(2);
  }
  check_indexes(t, cur, &e);
  // The stores' row counts, saved by checkpoints and replayed from the
  // commits' count records, add up to the live rows.
  uint64_t counted = 0;
  for (uint32_t g = t.first_gstore; g; g = get_next_gstore(g, nullptr)) counted += major_store(g)->row_num;
  if (counted != cur.size()) {
    fprintf(stderr, "row counts of the stores add up to %llu, %zu live rows\n", static_cast<unsigned long long>(counted),
            cur.size());
    _exit(2);
  }
  begin_trans(false);  // a reader: its snapshot sees the same rows
  miss = compare(read_table(t.first_gstore, true), e.rows);
  commit_trans(nullptr);
  if (!miss.empty()) {
    fprintf(stderr, "snapshot: %s\n", miss.c_str());
    _exit(2);
  }
  if (mode == CHECK) _exit(0);

  int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  std::mt19937 rnd(seed);
  Writer w{&t, rnd};
  int32_t next_key = e.max_key + 1;
  if (mode == EARLY) {
    std::thread([dir] {
      bind_node_thd();
      int early = open((dir + "/early.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      int64_t seen = g_ckpt_stats.early_done.load();
      for (;;) {
        if (xlog_barriar.load()) {
          forcibly_checkpoint(false);
        } else if (early_checkpoint_wanted()) {
          early_checkpoint();
        }
        // Served here or by the maintenance thread's handler.
        if (int64_t done = g_ckpt_stats.early_done.load(); done > seen) {
          seen = done;
          append_line(early, "E\n");
          if (g_ready_after_early) child_ready();
        }
        usleep(1000);
      }
    }).detach();
  }
  if (!(mode == EARLY && g_ready_after_early)) child_ready();
  for (int n = 0;; ++n) {
    if (mode == FULL_DISK && n == 20) fill_redo_disk();
    if (n == 4) {  // keys far above the main thread's for the open transaction
      std::thread(open_forever, &t, e.rows, next_key + 1000000, static_cast<uint32_t>(rnd())).detach();
    }
    TransCtl* ctl = begin_logged_trans(fd, e.max_tid);
    uint64_t tid = ctl->id;
    Rows rows = e.rows;
    std::string ops;
    int count = mode == EARLY ? 8 + static_cast<int>(rnd() % 24) : 1 + static_cast<int>(rnd() % 4);
    for (int i = 0; i < count; i++) {
      int what = static_cast<int>(rnd() % 10);
      int32_t k = pick(rows, rnd, false);
      try {
        if (what < 5 || k < 0) w.insert(next_key++, tid, rows, ops);
        else if (what < 8) w.update(k, tid, rows, ops);
        else w.remove(k, rows, ops);
      } catch (QVEx& x) {
        if (x.err_no == err::NO_SUPPORT) {  // the transaction is rolled back
          ops += "!";
          break;
        }
        fprintf(stderr, "transaction %lu, operation %d on key %d after%s: ", static_cast<unsigned long>(tid), what, k,
                ops.c_str());
        throw;
      }
    }
    if (rnd() % 5 == 0 || ops.empty() || ops.back() == '!') {  // aborted: must never show
      abort_trans(ctl);
      continue;
    }
    append_line(fd, "P " + std::to_string(tid) + ops + "\n");
    commit_trans(ctl);
    flush_redo_log(0);  // strict: acknowledged only once on disk
    append_line(fd, "C " + std::to_string(tid) + ops + "\n");
    e.rows = std::move(rows);
    if (mode == EARLY) continue;
    if (n % 7 == 3) forcibly_checkpoint(true);
    if (n % 5 == 1) smoothly_checkpoint();
  }
}

int run_heap_child(const std::string& dir, Mode mode, uint32_t seed, int kill_after_us) {
  return echo_child_err(dir, run_child([&] { child(dir, mode, seed); }, kill_after_us));
}

TEST(HeapCrashRecovery, KilledAtRandomKeepsAcknowledgedRowsOnly) {
  qvtest::TempDir dir, prev;
  int rounds = crash_rounds(30);
  uint32_t run_seed = crash_seed(4242);
  std::mt19937 rnd(run_seed);
  ASSERT_EQ(run_heap_child(dir.path(), CHECK, 1, 0), 0);  // creation runs whole
  std::string before = prev.path() + "/home";
  int killed = 0;
  for (int r = 0; r < rounds; ++r) {
    // Every fourth round is killed early, in start-up or recovery; the
    // others at a random moment of their work.
    uint32_t seed = static_cast<uint32_t>(rnd());
    copy_home(dir.path(), before);
    int rc;
    if (r % 4 == 0)
      rc = run_heap_child(dir.path(), WORK, seed, 2000 + static_cast<int>(rnd() % 30000));
    else
      rc = echo_child_err(dir.path(), run_child_after_ready([&] { child(dir.path(), WORK, seed); },
                                                            static_cast<int>(rnd() % 400000)));
    std::string kept;
    if (rc != -1) kept = keep_home(dir.path(), before, std::to_string(run_seed) + "_" + std::to_string(r));
    ASSERT_EQ(rc, -1) << "round " << r << " (child seed " << seed << "): child ended with " << rc << ", home kept in " << kept
        << "\nEVENT.LOG:\n" << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG") << "TRACE.LOG:\n"
        << qvtest::read_file(dir.path() + "/QVLOG/TRACE.LOG");
    ++killed;
  }
  copy_home(dir.path(), before);
  int rc = run_heap_child(dir.path(), CHECK, 1, 0);
  std::string kept = rc ? keep_home(dir.path(), before, std::to_string(run_seed) + "_final") : "";
  EXPECT_EQ(rc, 0) << "final check after " << killed << " kills, home kept in " << kept;
  Expect e = read_log(dir.path() + "/heap.log");
  std::ifstream in(dir.path() + "/heap.log");
  int commits = 0, begun = 0;
  for (std::string l; std::getline(in, l);) {
    commits += l[0] == 'C';
    begun += l[0] == 'B';
  }
  printf("%d kill/restart rounds, %d transactions begun, %d acknowledged commits, %zu live rows\n", killed, begun,
         commits, e.rows.size());
  EXPECT_GT(commits, 0);
}

// Killed while early checkpoints run beside the writers: the next start
// keeps the acknowledged rows only.
TEST(HeapCrashRecovery, KilledDuringEarlyCheckpointsKeepsAcknowledgedRowsOnly) {
  qvtest::TempDir dir, prev;
  int rounds = std::clamp(crash_rounds(30) / 3, 4, 20);  // its table grows every round
  uint32_t run_seed = crash_seed(4343);
  std::mt19937 rnd(run_seed);
  ASSERT_EQ(run_heap_child(dir.path(), CHECK, 1, 0), 0);
  std::string before = prev.path() + "/home";
  for (int r = 0; r < rounds; ++r) {
    uint32_t seed = static_cast<uint32_t>(rnd());
    copy_home(dir.path(), before);
    // The first round's kill delay starts at its first early checkpoint, so
    // that the loop has one however slowly the machine fills the log (a
    // child that has none within the ready limit is killed then, and the
    // check below fails); the others are killed at random moments of their
    // work.
    g_ready_after_early = r == 0;
    int rc = echo_child_err(dir.path(), run_child_after_ready([&] { child(dir.path(), EARLY, seed); },
                                                              200000 + static_cast<int>(rnd() % 600000)));
    g_ready_after_early = false;
    std::string kept;
    if (rc != -1) kept = keep_home(dir.path(), before, "early_" + std::to_string(run_seed) + "_" + std::to_string(r));
    ASSERT_EQ(rc, -1) << "round " << r << " (child seed " << seed << "): child ended with " << rc << ", home kept in "
                      << kept;
  }
  copy_home(dir.path(), before);
  int rc = run_heap_child(dir.path(), CHECK, 1, 0);
  std::string kept = rc ? keep_home(dir.path(), before, "early_" + std::to_string(run_seed) + "_final") : "";
  EXPECT_EQ(rc, 0) << "final check, home kept in " << kept;
  EXPECT_FALSE(qvtest::read_file(dir.path() + "/early.log").empty()) << "no early checkpoint ran";
}

// A datafile write of a block cut after its first half, as a kill during a
// buffered write leaves it (the header new, the slot directory old), and
// the process gone before the block is written again: the restart makes
// the block whole before its redo, which trusts the new header, and finds
// every acknowledged row. The same holds for a flush of several
// consecutive blocks, written at once under one double-write sync, whose
// every write to the datafile (the joint one, then each block alone) is cut.
TEST(HeapCrashRecovery, ATornBlockWriteIsRepairedAtTheRestart) {
  struct Case {
    const char* name;
    int32_t last_row;  // rows 4..last_row go in after the checkpoint
    bool every_write;  // every write to the datafile cut, not just the block's first
  };
  const Case cases[] = {{"one block", 6, false}, {"a run of blocks", 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    std::mt19937 rnd(5);
    ASSERT_EQ(echo_child_err(dir.path(), run_child(
                                             [&] {
                                               redirect_child_err(dir.path());
                                               Table t = open_table(dir.path(), false);
                                               int fd = open((dir.path() + "/heap.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
                                               uint64_t max_tid = 0;
                                               Rows rows;
                                               // Three rows of about 1 KB each, checkpointed, then more
                                               // after them from the same block on: the first ones' rows and
                                               // slots lie in the block's second half.
                                               auto commit = [&](int32_t from, int32_t to) {
                                                 TransCtl* ctl = begin_logged_trans(fd, max_tid);
                                                 uint64_t tid = ctl->id;
                                                 std::string ops;
                                                 for (int32_t k = from; k <= to; k++) Writer{&t, rnd}.insert(k, tid, rows, ops, 100);
                                                 append_line(fd, "P " + std::to_string(tid) + ops + "\n");
                                                 commit_trans(ctl);
                                                 flush_redo_log(0);
                                                 append_line(fd, "C " + std::to_string(tid) + ops + "\n");
                                               };
                                               commit(1, 3);
                                               forcibly_checkpoint(true);
                                               Store* s = major_store(t.first_gstore);
                                               auto blk_of = [](int64_t pos) { return static_cast<int16_t>(pos >> 16); };
                                               int16_t blk = blk_of(rows[1].pos);
                                               SpaceBlkNo sblk = blk + store_chunk(s) * blks_per_chunk();
                                               int dfd;
                                               int64_t at = get_blk_fpos(store_space(s), sblk, dfd);
                                               if (c.every_write) io_fault_add({IO_WRITE, FAULT_SHORT, dfd, nullptr, -1, -1});
                                               else io_fault_add({IO_WRITE, FAULT_SHORT, dfd, nullptr, at / g_blk_size, 1});
                                               commit(4, c.last_row);
                                               if (blk_of(rows[6].pos) != blk) _exit(9);  // the rows went elsewhere
                                               if (c.every_write && blk_of(rows[c.last_row].pos) < blk + 2) _exit(7);  // no run
                                               flush_store_buffs(store_space(s), store_chunk(s));
                                               // the block was not written torn
                                               if (c.every_write ? io_fault_hits() < 2 : io_fault_hits() != 1) _exit(8);
                                               _exit(0);  // gone before the block is written again
                                             },
                                             0)),
              0);
    EXPECT_EQ(run_heap_child(dir.path(), CHECK, 1, 0), 0)
        << "TRACE.LOG:\n" << qvtest::read_file(dir.path() + "/QVLOG/TRACE.LOG");
  }
}

// QV_CRASH_HOME names a kept home ("before" of a failed round): its
// recovery and check run again on a copy, so a failure can be replayed.
TEST(HeapCrashRecovery, ReplaysTheCheckOfAKeptHome) {
  const char* home = getenv("QV_CRASH_HOME");
  if (!home) GTEST_SKIP() << "QV_CRASH_HOME not set";
  qvtest::TempDir dir;
  copy_home(home, dir.path());
  EXPECT_EQ(run_heap_child(dir.path(), CHECK, 1, 0), 0) << "home copied to " << dir.path();
}

// A full disk under the redo log ends the process with status 3 (the
// default exit_when_redo_err) while its other threads still work: no crash,
// no hang, and the next start keeps every acknowledged commit.
TEST(HeapCrashRecovery, ARedoLogOnAFullDiskEndsTheProcessAndTheNextStartKeepsItsCommits) {
  qvtest::TempDir dir;
  ASSERT_EQ(run_heap_child(dir.path(), CHECK, 1, 0), 0);
  int rc = echo_child_err(dir.path(), run_child_after_ready(
                                          [&] {
                                            try {
                                              child(dir.path(), FULL_DISK, 99);
                                            } catch (QVEx& x) {
                                              if (x.err_no != 855) throw;
                                              for (;;) pause();  // a waiter told of the failure: the writer ends the process
                                            }
                                          },
                                          30000000));
  ASSERT_EQ(rc, 3) << "-1: still running after 30 s\nEVENT.LOG:\n" << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
  EXPECT_EQ(run_heap_child(dir.path(), CHECK, 1, 0), 0);
}

// A start that rolls back an unfinished insert stamps the block with a new
// store LSN and moves the redo start past that record; crashed right after,
// the next start must still number its changes above the block's LSN, or
// the replay after a third crash skips a committed row as already applied.
TEST(HeapCrashRecovery, RolledBackStartKeepsTheStoreCounterAboveItsBlocks) {
  qvtest::TempDir dir;
  std::mt19937 rnd(7);
  auto step = [&](auto body) { return run_child([&] { body(open_table(dir.path())); }, 0); };
  auto insert = [&](Table t, int32_t k) {
    Rows rows;
    std::string ops;
    Writer{&t, rnd}.insert(k, curr_thd()->curr_trans->id, rows, ops);
    return rows[k].pos;
  };
  ASSERT_EQ(step([&](Table t) {
              begin_trans(false);
              insert(t, 1);
              commit_trans(nullptr);
              forcibly_checkpoint(true);
              begin_trans(false);
              insert(t, 2);  // never committed
              flush_redo_log(0);
              _exit(0);
            }),
            0);
  ASSERT_EQ(step([&](Table) { _exit(0); }), 0);  // rolls key 2 back, then crashes
  ASSERT_EQ(step([&](Table t) {
              begin_trans(false);
              insert(t, 3);
              commit_trans(nullptr);
              flush_redo_log(0);
              _exit(0);
            }),
            0);
  ASSERT_EQ(step([&](Table t) {
              Found f = read_table(t.first_gstore, false);
              if (f.size() != 2 || !f.count(1) || !f.count(3)) {
                fprintf(stderr, "%zu rows:", f.size());
                for (auto& [k, v] : f) fprintf(stderr, " %d", k);
                fprintf(stderr, "\n");
                _exit(2);
              }
              _exit(0);
            }),
            0);
}

// Indexes created and filled after the last checkpoint: the restart replays
// their tablets from the log alone and they agree with the rows.
TEST(HeapCrashRecovery, IndexesBuiltAfterTheLastCheckpointAgreeWithTheRowsAfterACrash) {
  qvtest::TempDir dir;
  std::mt19937 rnd(11);
  ASSERT_EQ(run_child(
                [&] {
                  Table t = open_table(dir.path(), false, kHeapBigRedo);
                  Rows rows;
                  std::string ops;
                  for (int32_t k = 1; k <= 600; k++) {
                    if (k % 100 == 1) begin_trans(false);
                    Writer{&t, rnd}.insert(k, curr_thd()->curr_trans->id, rows, ops);
                    if (k % 100 == 0) {
                      commit_trans(nullptr);
                      forcibly_checkpoint(true);
                    }
                  }
                  begin_trans(false);
                  TableFile f = table_file(dir.path());
                  f.uk = create_gstore(21, 1, 0);
                  f.pad = create_gstore(21, 1, 0);
                  g_idx.uk = set_up_index(&t, true, 1, true, f.uk);
                  g_idx.pad = set_up_index(&t, true, 2, false, f.pad);
                  build_btree_index(g_idx.uk);
                  build_btree_index(g_idx.pad);
                  commit_trans(nullptr);
                  flush_redo_log(0);
                  save_table_file(dir.path(), f);
                  if (g_idx.pad->btlets[0].count < 2) _exit(9);  // its tablets split
                  _exit(0);
                },
                0),
            0);
  ASSERT_EQ(echo_child_err(dir.path(), run_child(
                                           [&] {
                                             Table t = open_table(dir.path(), true, kHeapBigRedo);
                                             Found f = read_table(t.first_gstore, false);
                                             if (f.size() != 600) _exit(3);
                                             check_indexes(t, f);
                                             _exit(0);
                                           },
                                           0)),
            0)
      << "TRACE.LOG:\n" << qvtest::read_file(dir.path() + "/QVLOG/TRACE.LOG");
}

}  // namespace
