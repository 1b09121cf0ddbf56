// Table importers (table_import.h).
#include "stmt/table_import.h"

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "server/err_no.h"
#include "server/qv_assert.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/mem_store.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_pos.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "trans/lock_mgr.h"
#include "types/qvvar.h"

namespace {

int slot_count(const Table* t) {
  if (!t->PARTI_TYPE) return 1;
  return t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1);
}
uint32_t slot_head(const Table* t, int slot) { return t->slot_gstores ? t->slot_gstores[slot] : t->first_gstore; }

}  // namespace

// ---- TableImport1.

void parti_import1_init(PartiImport1* p, uint32_t head, bool exclusive, int pctfree) {
  p->head = head;
  p->pctfree = pctfree;
  p->current = exclusive ? get_tail_gstore(head, nullptr) : append_imp_gstore(head, nullptr);
  if (!p->current) qv_raise(ERR_ERROR, err::DISK_SPACE);
  p->ring = static_cast<Row**>(mc_alloc0(curr_mem(), sizeof(Row*) * IMPORT_RING));
  if (!p->ring) raise_mem_err(64);
}

void parti_import1_add(PartiImport1* p, Row* row) {
  QV_ASSERT(p->count < IMPORT_RING);
  p->ring[(p->first + p->count) % IMPORT_RING] = row;
  if (++p->count == IMPORT_RING) parti_import1_transfer(p);
}

namespace {

// Stores rows of the ring, oldest first, into the current store until one
// does not fit; each stored row leaves the ring at once, so that an error
// half-way never stores a row twice. On one node the major copy is the
// local store and its replicas follow through the import's mirror calls,
// so every copy answers the same count. The count stored.
// A row stored in a major copy of another node (an import kept row by row,
// upkeep): inserted in the caller's transaction, so that it is the
// transaction's row there too; other imports stream their rows
// (stream_batch).
int store_row(const HeapMajor& m, const PartiImport1* p, Row* row, ROWID& rid) {
  if (m.local) return import_heap_row(m.local, row, p->pctfree, rid, 0);
  return remote_op(g_remote.rfc_insert_heap_row)(m.node, m.store, row, p->pctfree, rid, 0);
}

// Takes back a stored row an index refused.
void take_back(const HeapMajor& m, ROWID rid) {
  if (m.local) return unimport_heap_row(m.local, rid);
  if (!g_remote.rfc_copy_delete_heap_row) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  QVVar cell{};
  RowPos at = unpack_row_pos(rid.pos);
  int rc = g_remote.rfc_copy_delete_heap_row(m.node, m.store, at.blk, at.slot, &cell, 0);
  var_release(&cell);
  if (rc != 0) qv_raise(ERR_ERROR, rc);
}

// The live copies of a global store (major and replicas): their nodes and
// local stores; the count.
int live_copies(uint32_t gsto, uint16_t nodes[3], uint32_t stores[3]) {
  GStore r{};
  if (!get_gstore(gsto, r)) qv_raise(ERR_ERROR, err::DISK_SPACE);
  int n = 0;
  for (int i = 0; i < 3; i++) {
    int st = gsto_copy_state(r, i);
    if (!r.node_id[i] || (st != GCPY_MAJOR && st != GCPY_REPLICA)) continue;
    nodes[n] = r.node_id[i];
    stores[n] = r.store_no[i];
    n++;
  }
  return n;
}

// The ring's rows, oldest first, streamed into every live copy of the
// current store at once, each copy written by its node (a major copy of
// another node would otherwise mirror row by row). Every copy stores the
// same first rows until one does not fit; those leave the ring. Copies that
// answer different counts no longer match: the import fails (1125).
uint32_t stream_batch(PartiImport1* p) {
  uint16_t nodes[3];
  uint32_t stores[3];
  int copies = live_copies(p->current, nodes, stores);
  if (copies == 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  struct Streams {
    void* s[3] = {nullptr, nullptr, nullptr};
    ~Streams() {
      for (void* x : s)
        if (x) g_remote.rpc_import_abort(x);
    }
  } streams;
  auto begin = remote_op(g_remote.rpc_import_begin);
  for (int c = 0; c < copies; c++) streams.s[c] = begin(nodes[c], stores[c], p->pctfree);
  for (uint32_t i = 0; i < p->count; i++) {
    const Row* row = p->ring[(p->first + i) % IMPORT_RING];
    for (int c = 0; c < copies; c++) g_remote.rpc_import_row(streams.s[c], row);
  }
  int32_t stored = -1;
  for (int c = 0; c < copies; c++) {
    void* x = streams.s[c];
    streams.s[c] = nullptr;
    int32_t rows = 0, bytes = 0;
    g_remote.rpc_import_end(x, rows, bytes);
    if (rows < 0 || static_cast<uint32_t>(rows) > p->count || (stored >= 0 && rows != stored))
      qv_raise(ERR_ERROR, err::NODE_FAILED);
    stored = rows;
  }
  for (int32_t i = 0; i < stored; i++) {
    mc_free(p->ring[p->first]);
    p->ring[p->first] = nullptr;
    p->first = (p->first + 1) % IMPORT_RING;
    p->count--;
  }
  return static_cast<uint32_t>(stored);
}

uint32_t store_batch(PartiImport1* p) {
  uint32_t n = 0;
  for (int tries = 0; p->count > 0;) {
    HeapMajor m = heap_major(p->current);
    if (!m.local && !p->upkeep) return n + stream_batch(p);
    Row* row = p->ring[p->first];
    ROWID rid{};
    int rc = store_row(m, p, row, rid);
    if (rc == 0) {
      // Stored: the row leaves the ring before its entries are made, so
      // that a refused key never stores it twice.
      p->ring[p->first] = nullptr;
      p->first = (p->first + 1) % IMPORT_RING;
      p->count--;
      n++;
      try {
        if (p->upkeep) index_upkeep_after_insert(p->upkeep, nullptr, row, rid);
      } catch (...) {
        // Refused by an index: the row is taken back, the caller undoes the
        // entries it got before.
        mc_free(row);
        take_back(m, rid);
        throw;
      }
      mc_free(row);
      continue;
    }
    if (rc == err::NOT_MAJOR && ++tries < 100) {
      reget_gstore(p->current);
      continue;
    }
    if (rc == err::DISK_SPACE) break;
    qv_raise(ERR_ERROR, rc);
  }
  return n;
}

}  // namespace

uint32_t parti_import1_transfer(PartiImport1* p) {
  uint32_t total = 0;
  for (bool fresh = false;;) {
    p->transfers++;
    uint32_t n = store_batch(p);
    total += n;
    if (p->count == 0) return total;
    // The store is full. A row that finds even a new store full never fits.
    if (n == 0 && fresh) qv_raise(ERR_ERROR, err::DISK_SPACE);
    uint32_t next = append_imp_gstore(p->head, nullptr);
    if (!next) qv_raise(ERR_ERROR, err::DISK_SPACE);
    p->current = next;
    fresh = true;
    if (n != 0 || p->count < IMPORT_RING) return total;
  }
}

void parti_import1_flush(PartiImport1* p) {
  while (p->count) parti_import1_transfer(p);
}

void parti_import1_free(PartiImport1* p) {
  if (!p->ring) return;
  for (uint32_t i = 0; i < p->count; i++) mc_free(p->ring[(p->first + i) % IMPORT_RING]);
  mc_free(p->ring);
  p->ring = nullptr;
  p->count = 0;
}

namespace {

class TableImport1 : public TableImport {
 public:
  explicit TableImport1(Table* t) : t_(t) {
    lock_id_ = obj_lock_id(LK_LOAD, static_cast<uint32_t>(t->db_id), static_cast<uint32_t>(t->obj_id));
    exclusive_ = lock(lock_id_, LOCK_X, 100) != LOCK_REFUSED;
    try {
      slots_.resize(static_cast<size_t>(slot_count(t)));
      for (size_t i = 0; i < slots_.size(); i++)
        parti_import1_init(&slots_[i], slot_head(t, static_cast<int>(i)), exclusive_, t->PCTFREE);
    } catch (...) {
      release();
      throw;
    }
  }
  // The undone append (new_append_import).
  struct Append {};
  TableImport1(Table* t, Append) : t_(t), writer_(trans_id(curr_thd()->curr_trans)) {
    QV_ASSERT(writer_ != 0);
    try {
      slots_.resize(static_cast<size_t>(slot_count(t)));
      for (size_t i = 0; i < slots_.size(); i++) {
        uint32_t head = slot_head(t, static_cast<int>(i));
        uint32_t tail = get_tail_gstore(head, nullptr);
        if (!tail) qv_raise(ERR_ERROR, err::DISK_SPACE);
        // Before the first store is appended, so that no crash finds the
        // store without the item that drops it.
        undo_reg_cut_gstores(head, tail);
        parti_import1_init(&slots_[i], head, false, t->PCTFREE);
        slots_[i].upkeep = t;
      }
    } catch (...) {
      release();
      throw;
    }
  }
  ~TableImport1() override { release(); }

  void insert(Record* rec) override {
    int slot = heap_table_slot(t_, rec, nullptr);
    Row* row = make_heap_row(curr_mem(), t_->fields, rec);
    PartiImport1& p = slots_[static_cast<size_t>(slot)];
    if (!writer_) return parti_import1_add(&p, row);
    // Stored at once, so that a key an index refuses is this row's error.
    row_set_writer(row, writer_);
    parti_import1_add(&p, row);
    parti_import1_flush(&p);
  }
  void flush() override {
    for (PartiImport1& p : slots_) parti_import1_flush(&p);
  }

 private:
  void release() {
    for (PartiImport1& p : slots_) parti_import1_free(&p);
    if (exclusive_) unlock(lock_id_, LOCK_X);
    exclusive_ = false;
  }
  Table* t_;
  uint64_t writer_ = 0;  // the undone append: the rows' writer
  uint64_t lock_id_ = 0;
  bool exclusive_ = false;
  std::vector<PartiImport1> slots_;
};

// ---- TableImport2.

constexpr int kWorkers = 10;
constexpr int kQueueSlots = 1000;

class TableImport2 : public TableImport {
 public:
  explicit TableImport2(Table* t) : t_(t) {
    mem_ = create_bin_mem(curr_mem(), 2u << 20, true);
    for (int i = 0; i < kWorkers; i++) {
      add_task(TASK_IMPORT, this, TASK_PRIO_TAIL);
      std::lock_guard<std::mutex> g(mu_);
      started_++;
    }
  }
  ~TableImport2() override {
    if (started_ > finished_) end_workers();
    mem_->head.clear(&mem_->head);
    mc_free(mem_);
  }

  void insert(Record* rec) override {
    Row* row;
    {
      CurrMemScope in(&mem_->head);
      row = make_heap_row(curr_mem(), t_->fields, rec);
    }
    std::unique_lock<std::mutex> g(mu_);
    free_.wait(g, [&] { return queued_ < kQueueSlots || failed_; });
    if (failed_) {
      g.unlock();
      mc_free(row);
      raise_failure();
    }
    queue_.push_back(row);
    queued_++;
    rows_.notify_one();
  }
  void flush() override {
    end_workers();
    if (failed_) raise_failure();
  }

  // One worker: rows until a null entry, or the first error.
  void work() {
    for (;;) {
      Row* row;
      {
        std::unique_lock<std::mutex> g(mu_);
        rows_.wait(g, [&] { return !queue_.empty(); });
        row = queue_.front();
        queue_.pop_front();
      }
      if (!row) break;
      bool ok = true;
      try {
        import_heap_table(t_, row, 64);
      } catch (const QVEx& ex) {
        ok = false;
        std::lock_guard<std::mutex> g(mu_);
        if (!failed_) error_ = ex;
        failed_ = true;
      }
      mc_free(row);
      {
        std::lock_guard<std::mutex> g(mu_);
        queued_--;
      }
      free_.notify_all();
      if (!ok) break;
    }
    std::lock_guard<std::mutex> g(mu_);
    finished_++;
    done_.notify_all();
    free_.notify_all();
  }

 private:
  // Every worker is told to end (one null each, behind the rows queued) and
  // waited for; a failed worker has ended already and leaves its null.
  void end_workers() {
    std::unique_lock<std::mutex> g(mu_);
    for (int i = finished_; i < started_; i++) queue_.push_back(nullptr);
    rows_.notify_all();
    done_.wait(g, [&] { return finished_ == started_; });
    for (Row* r : queue_)
      if (r) mc_free(r);
    queue_.clear();
  }
  [[noreturn]] void raise_failure() { qv_raise(error_.level > 0 ? error_.level : ERR_ERROR, error_.err_no); }

  Table* t_;
  BinMem* mem_;
  std::mutex mu_;
  std::condition_variable free_, rows_, done_;
  std::deque<Row*> queue_;
  int queued_ = 0;  // rows queued or being stored
  int started_ = 0;
  int finished_ = 0;
  bool failed_ = false;
  QVEx error_{};
};

// ---- TableImport3.

constexpr int kSyncLooks = 1000;
constexpr int kSyncSleepMs = 20;

// Whether store gsto (its major copy) holds no block.
bool store_is_empty(uint32_t gsto) {
  Store r = heap_major_record(gsto);
  return store_hot_blk(&r) < 0;
}

// Queues one stream copy per live copy of the current store.
void ship(PartiImport3* p, ImportImage& im) {
  uint16_t nodes[3];
  uint32_t stores[3];
  im.posted = live_copies(p->current, nodes, stores);
  for (int i = 0; i < im.posted; i++) im.syncs[i] = StreamSync{im.m, p->current, nodes[i], stores[i]};
  // Counted before the first task runs, so a wait never sees a partial count.
  for (int i = 0; i < im.posted; i++) add_task(TASK_STREAM_SYNC, &im.syncs[i], TASK_PRIO_TAIL);
}

int finished(ImportImage& im) {
  pthread_mutex_lock(&im.m->mutex);
  int n = im.m->finished;
  pthread_mutex_unlock(&im.m->mutex);
  return n;
}

// Waits out an image's copies within the looks left; 47 when they run out
// or when every copy failed. A task worker that waits here lets the pool
// start another, which the copies may need.
void wait_image(ImportImage& im, int& looks) {
  if (!im.m) return;
  if (finished(im) < im.posted) {
    TaskWaitScope waiting;
    while (finished(im) < im.posted) {
      if (looks-- <= 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
      usleep(kSyncSleepMs * 1000);
    }
  }
  if (im.posted > 0 && im.m->failed == im.posted) qv_raise(ERR_ERROR, err::DISK_SPACE);
}

void reset_image(PartiImport3* p, ImportImage& im) {
  if (im.m) free_mem_store(im.m);
  im.m = nullptr;
  im.posted = 0;
  im.m = new_mem_store(curr_mem());
  im.m->writer = p->writer;
}

// A store for the next image: appended after the current one, or at the
// list's end whatever others appended (shared).
uint32_t next_store(PartiImport3* p) {
  uint32_t next = p->shared ? append_imp_gstore(p->head, nullptr) : append_gstore(p->head, p->current, nullptr);
  if (!next || next == p->current) qv_raise(ERR_ERROR, err::DISK_SPACE);
  return next;
}

}  // namespace

void parti_import3_init(PartiImport3* p, uint32_t head, bool tail, bool shared, int pctfree, uint64_t writer) {
  p->head = head;
  p->pctfree = pctfree;
  p->shared = shared;
  p->writer = writer;
  p->current = 0;
  if (tail) {
    uint32_t last = get_tail_gstore(head, nullptr);
    if (!last) qv_raise(ERR_ERROR, err::DISK_SPACE);
    // Block images go only into stores without blocks.
    if (store_is_empty(last)) p->current = last;
  }
  if (!p->current) p->current = next_store(p);
  for (ImportImage& im : p->images) reset_image(p, im);
}

void parti_import3_add(PartiImport3* p, Row* row) {
  for (bool fresh = false;;) {
    ImportImage& im = p->images[p->in_use % IMPORT_IMAGES];
    ROWID unused{};
    if (insert_mem_heap(im.m, row, p->pctfree, unused) == 0) return;
    if (fresh) qv_raise(ERR_ERROR, err::DISK_SPACE);  // fits no empty image
    ship(p, im);
    p->current = next_store(p);
    p->in_use++;
    ImportImage& again = p->images[p->in_use % IMPORT_IMAGES];
    int looks = kSyncLooks;
    wait_image(again, looks);
    reset_image(p, again);
    fresh = true;
  }
}

void parti_import3_flush(PartiImport3* p) {
  ImportImage& im = p->images[p->in_use % IMPORT_IMAGES];
  if (im.m && im.m->row_num > 0 && im.posted == 0) ship(p, im);
  int looks = kSyncLooks;
  for (ImportImage& i : p->images) wait_image(i, looks);
}

void parti_import3_free(PartiImport3* p) {
  for (ImportImage& im : p->images) {
    if (!im.m) continue;
    if (finished(im) < im.posted) {
      TaskWaitScope waiting;
      while (finished(im) < im.posted) usleep(kSyncSleepMs * 1000);
    }
    free_mem_store(im.m);
    im.m = nullptr;
  }
}

namespace {

class TableImport3 : public TableImport {
 public:
  explicit TableImport3(Table* t) : t_(t) {
    slots_.resize(static_cast<size_t>(slot_count(t)));
    try {
      for (size_t i = 0; i < slots_.size(); i++)
        parti_import3_init(&slots_[i], slot_head(t, static_cast<int>(i)), true, false, t->PCTFREE, 1);
    } catch (...) {
      for (PartiImport3& p : slots_) parti_import3_free(&p);
      throw;
    }
  }
  ~TableImport3() override {
    for (PartiImport3& p : slots_) parti_import3_free(&p);
  }
  void insert(Record* rec) override {
    int slot = heap_table_slot(t_, rec, nullptr);
    Row* row = make_heap_row(curr_mem(), t_->fields, rec);
    try {
      parti_import3_add(&slots_[static_cast<size_t>(slot)], row);
    } catch (...) {
      mc_free(row);
      throw;
    }
    mc_free(row);
  }
  void flush() override {
    for (PartiImport3& p : slots_) parti_import3_flush(&p);
  }

 private:
  Table* t_;
  std::vector<PartiImport3> slots_;
};

}  // namespace

TableImport* new_append_import(Table* t) { return new TableImport1(t, TableImport1::Append{}); }

TableImport* new_table_import(int kind, Table* t) {
  switch (kind) {
    case 2:
      return new TableImport2(t);
    case 3:
      return new TableImport3(t);
    default:
      return new TableImport1(t);
  }
}

void init_table_import_tasks() {
  set_task_handler(TASK_IMPORT, [](void* data) { static_cast<TableImport2*>(data)->work(); });
}
