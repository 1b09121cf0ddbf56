// The parallel loader (table_loader.h). Pieces wait in one queue guarded by
// the loader's mutex; each insert task has its own queue of row lists under
// its own mutex. A failure sets `failed` under the loader's mutex and wakes
// every waiter, so that every wait (the caller's and the tasks') ends.
// Latch order: the loader's mutex before an insert queue's mutex.
#include "stmt/table_loader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "catalog/cata_table.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "stmt/dml_record.h"
#include "stmt/qv_table.h"
#include "stmt/table_import.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "types/value_obj.h"

namespace {

constexpr int kParseMax = 32;
constexpr int kInsertMax = 8;
constexpr int kPieceSlots = 100;
// Bytes of pieces waiting, beyond which the reader waits (unless none waits),
// so that large pieces do not pile up 100 deep.
constexpr uint64_t kPieceBytes = 256u << 20;
// Row lists an insert task lets wait: enough to keep it busy while a ring
// of 8192 rows is transferred, few enough to bound the rows in flight.
constexpr int kListSlots = 256;
// Memory the insert tasks' chunk images may take at most (each task holds
// IMPORT_IMAGES images of a chunk per slot); a load that would need more
// stores through rings instead.
constexpr uint64_t kImageBytes = 256ull << 20;

int loader_slots(const Table* t) {
  if (!t->PARTI_TYPE) return 1;
  return t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1);
}

}  // namespace

// A list of rows on its way from a parse task to an insert task.
struct RowList {
  int n;
  Row* rows[LOAD_BATCH];
};

struct LoadInsert {
  std::mutex mu;  // guards lists, end
  std::condition_variable cv;  // lists changed, end or failure
  std::deque<RowList*> lists;
  bool end = false;
  // The task's own, touched by the task only: chunk images, else rings.
  std::vector<PartiImport3> images;
  std::vector<PartiImport1> slots;
  LoadInsertStats stats{};          // written by the task, read after it ended
};

struct TableLoader {
  LoadSetup s;
  int nparse = 0;
  int ninsert = 0;
  bool images = false;  // the insert tasks store through chunk images
  BinMem* mem = nullptr;  // pieces, the insert slots' rings and images
  BinMem* parse_mem[kParseMax]{};  // rows and lists of each parse task

  std::mutex mu;  // guards everything below
  std::condition_variable cv;  // pieces, ends, failure and finished tasks
  std::deque<LoadPiece*> pieces;
  uint64_t piece_bytes = 0;  // data bytes of the pieces waiting
  bool pieces_end = false;
  int parse_started = 0, insert_started = 0;
  int parse_done = 0, insert_done = 0;
  int queued = 0;  // tasks queued in the pool
  std::atomic<bool> failed{false};  // set under mu, read anywhere
  QVEx error{};
  LoadDrop first_drop;
  std::multiset<int64_t> unparsed;  // first lines of the pieces not yet parsed
  std::vector<LoadReject> rejects;  // import_lines: not yet taken

  LoadInsert inserts[kInsertMax];
};

namespace {

// Records the first failure and wakes every waiter. Each mutex is taken
// after the flag is set, so that no waiter checks it and then misses the
// wake-up.
void fail(TableLoader* l, const QVEx& ex) {
  {
    std::lock_guard<std::mutex> g(l->mu);
    if (!l->failed) l->error = ex;
    l->failed = true;
    l->cv.notify_all();
  }
  for (int i = 0; i < l->ninsert; i++) {
    std::lock_guard<std::mutex> g(l->inserts[i].mu);
    l->inserts[i].cv.notify_all();
  }
}

bool is_failed(TableLoader* l) { return l->failed.load(); }

// The next piece; null at the end or once the loader failed.
LoadPiece* take_piece(TableLoader* l) {
  TaskWaitScope waiting;
  std::unique_lock<std::mutex> g(l->mu);
  l->cv.wait(g, [&] { return l->failed || !l->pieces.empty() || l->pieces_end; });
  if (l->failed || l->pieces.empty()) return nullptr;
  LoadPiece* p = l->pieces.front();
  l->pieces.pop_front();
  l->piece_bytes -= p->len;
  l->cv.notify_all();  // a piece slot is free
  return p;
}

void free_list(RowList* list, int from) {
  for (int i = from; i < list->n; i++) mc_free(list->rows[i]);
  mc_free(list);
}

// Hands a list to insert task i; false (the list freed) once the loader failed.
bool insert_list(TableLoader* l, int i, RowList* list) {
  LoadInsert& li = l->inserts[i];
  {
    TaskWaitScope waiting;
    std::unique_lock<std::mutex> g(li.mu);
    li.cv.wait(g, [&] { return li.lists.size() < kListSlots || is_failed(l); });
    if (!is_failed(l)) {
      li.lists.push_back(list);
      li.cv.notify_all();
      return true;
    }
  }
  free_list(list, 0);
  return false;
}

// The lines of a piece into rows, in lists handed on round-robin from
// *target. False once the loader failed. `line_buf` holds an import line
// with its separator appended.
bool parse_piece(TableLoader* l, LoadPiece* p, Record* rec, MemCtx* mem, int* target, std::string& line_buf) {
  Table* t = l->s.t;
  const char sep = l->s.sep;
  RowList* list = nullptr;
  auto hand_on = [&] {
    RowList* full = list;
    list = nullptr;
    bool ok = insert_list(l, *target, full);
    *target = (*target + 1) % l->ninsert;
    return ok;
  };
  try {
    char* at = p->data;
    for (uint32_t i = 0; i < p->lines; i++) {
      uint32_t n = load_line_len(at);
      char* line = at + 4;
      at = line + n;
      // The byte behind the line (the next length, or the piece's zero
      // tail) holds the NUL the conversion wants for the time of the line.
      char saved = line[n];
      line[n] = '\0';
      // An import line without its last separator is converted from a copy
      // that has it (the piece has no room behind the line).
      char* text = line;
      uint32_t text_len = n;
      if (l->s.import_lines && sep && (n == 0 || line[n - 1] != sep)) {
        line_buf.assign(line, n);
        line_buf.push_back(sep);
        text = line_buf.data();
        text_len = n + 1;
      }
      Row* row = nullptr;
      try {
        text2record(t, text, static_cast<int>(text_len), sep, rec, l->s.ctx);
        check_insert_record(t, rec);
        // An import refuses a row fitting no partition as its line alone.
        if (l->s.import_lines) heap_table_slot(t, rec, nullptr);
        row = make_heap_row(mem, t->fields, rec);
        if (l->s.writer) row_set_writer(row, l->s.writer);
      } catch (const QVEx1&) {
        row = nullptr;  // the line is dropped
        std::lock_guard<std::mutex> g(l->mu);
        if (l->s.import_lines)
          l->rejects.push_back({p->first_line + i, curr_thd()->err_text, std::string(line, n)});
        else
          l->first_drop.note(p->first_line + i, curr_thd()->err_text);
      }
      dml::release_cells(rec);
      line[n] = saved;
      if (!row) continue;
      if (!list) {
        list = static_cast<RowList*>(mc_alloc(mem, sizeof(RowList)));
        list->n = 0;
      }
      list->rows[list->n++] = row;
      if (list->n == LOAD_BATCH && !hand_on()) return false;
    }
    if (list && !hand_on()) return false;
  } catch (...) {
    if (list) free_list(list, 0);
    throw;
  }
  return true;
}

void finish_task(TableLoader* l, int* done) {
  std::lock_guard<std::mutex> g(l->mu);
  ++*done;
  l->cv.notify_all();
}

void do_parse(void* data) {
  auto* l = static_cast<TableLoader*>(data);
  int ord;
  {
    std::lock_guard<std::mutex> g(l->mu);
    ord = l->parse_started++;
  }
  MemCtx* mem = &l->parse_mem[ord]->head;
  Record* rec = nullptr;
  try {
    CurrMemScope in(mem);
    rec = make_record(l->s.t->field_num, false);
    int target = ord % l->ninsert;
    std::string line_buf;
    while (LoadPiece* p = take_piece(l)) {
      // The piece counts as parsed once its lines are rows or refused.
      struct Parsed {
        TableLoader* l;
        int64_t first;
        ~Parsed() {
          std::lock_guard<std::mutex> g(l->mu);
          l->unparsed.erase(l->unparsed.find(first));
        }
      } parsed{l, p->first_line};
      bool ok = parse_piece(l, p, rec, mem, &target, line_buf);
      mc_free(p);
      if (!ok) break;
    }
  } catch (const QVEx& ex) {
    fail(l, ex);
  } catch (...) {
    fail(l, QVEx{ERR_ERROR, err::MEM_ALLOC});
  }
  if (rec) mc_free(rec);
  finish_task(l, &l->parse_done);
}

// The next list of insert task li; null at its end or once the loader failed.
RowList* take_list(TableLoader* l, LoadInsert& li) {
  TaskWaitScope waiting;
  std::unique_lock<std::mutex> g(li.mu);
  li.cv.wait(g, [&] { return !li.lists.empty() || li.end || is_failed(l); });
  if (li.lists.empty() || is_failed(l)) return nullptr;
  RowList* list = li.lists.front();
  li.lists.pop_front();
  li.cv.notify_all();  // a list slot is free
  return list;
}

void do_insert(void* data) {
  auto* l = static_cast<TableLoader*>(data);
  int ord;
  {
    std::lock_guard<std::mutex> g(l->mu);
    ord = l->insert_started++;
  }
  LoadInsert& li = l->inserts[ord];
  Table* t = l->s.t;
  try {
    CurrMemScope in(&l->mem->head);
    while (RowList* list = take_list(l, li)) {
      li.stats.lists++;
      int i = 0;
      try {
        while (i < list->n) {
          Row* row = list->rows[i];
          auto slot = static_cast<size_t>(heap_table_slot(t, nullptr, row));
          if (l->images) {
            parti_import3_add(&li.images[slot], row);
            i++;
            mc_free(row);
          } else {
            i++;  // the ring takes the row over, also when its transfer fails
            parti_import1_add(&li.slots[slot], row);
          }
          li.stats.rows++;
        }
      } catch (...) {
        // The rows from i on are still the list's.
        free_list(list, i);
        throw;
      }
      mc_free(list);
    }
    if (!is_failed(l)) {
      for (PartiImport3& p : li.images) parti_import3_flush(&p);
      for (PartiImport1& p : li.slots) parti_import1_flush(&p);
    }
  } catch (const QVEx& ex) {
    fail(l, ex);
  } catch (...) {
    fail(l, QVEx{ERR_ERROR, err::MEM_ALLOC});
  }
  finish_task(l, &l->insert_done);
}

// Ends both stages in order and waits for every task queued.
void end_tasks(TableLoader* l) {
  TaskWaitScope waiting;
  std::unique_lock<std::mutex> g(l->mu);
  l->pieces_end = true;
  l->cv.notify_all();
  int nparse = std::min(l->queued, l->nparse);
  l->cv.wait(g, [&] { return l->parse_done == nparse; });
  // Every row a parse task made is queued before an insert task hears of
  // the end.
  for (int i = 0; i < l->ninsert; i++) {
    std::lock_guard<std::mutex> gi(l->inserts[i].mu);
    l->inserts[i].end = true;
    l->inserts[i].cv.notify_all();
  }
  int ninsert = std::max(0, l->queued - nparse);
  l->cv.wait(g, [&] { return l->insert_done == ninsert; });
}

}  // namespace

bool load_piece_sound(const char* data, uint32_t n, uint32_t len) {
  uint64_t at = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (len - at < 4) return false;
    uint32_t k = load_line_len(data + at);
    at += 4;
    if (k > len - at) return false;
    at += k;
  }
  return at == len;
}

int load_parse_tasks(int32_t degree) {
  int n = static_cast<int>(static_cast<uint32_t>(degree) >> 16);
  return std::clamp(n, 1, kParseMax);
}

int load_insert_tasks(int32_t degree) {
  int n = static_cast<int>(static_cast<uint32_t>(degree) & 0xFFFF);
  return std::clamp(n, 1, kInsertMax);
}

TableLoader* new_table_loader(const LoadSetup& setup) {
  QV_ASSERT(setup.t);
  auto* l = new TableLoader;
  l->s = setup;
  l->nparse = load_parse_tasks(setup.degree);
  l->ninsert = load_insert_tasks(setup.degree);
  try {
    l->mem = create_bin_mem(nullptr, 2u << 20, true);
    for (int i = 0; i < l->nparse; i++) l->parse_mem[i] = create_bin_mem(nullptr, 4u << 20, true);
    CurrMemScope in(&l->mem->head);
    Table* t = setup.t;
    auto slots = static_cast<size_t>(loader_slots(t));
    uint64_t image_bytes = uint64_t{slots} * static_cast<uint64_t>(l->ninsert) * IMPORT_IMAGES *
                           static_cast<uint64_t>(g_chunk_size);
    l->images = image_bytes <= kImageBytes;
    for (int i = 0; i < l->ninsert; i++) {
      LoadInsert& li = l->inserts[i];
      if (l->images)
        li.images.resize(slots);
      else
        li.slots.resize(slots);
      for (size_t k = 0; k < slots; k++) {
        uint32_t head = t->slot_gstores ? t->slot_gstores[k] : t->first_gstore;
        bool tail = setup.exclusive && i == 0;
        if (l->images)
          parti_import3_init(&li.images[k], head, tail, true, t->PCTFREE, setup.writer ? setup.writer : 1);
        else
          parti_import1_init(&li.slots[k], head, tail, t->PCTFREE);
      }
    }
    for (int i = 0; i < l->nparse; i++) {
      add_task(TASK_LOAD_PARSE, l, TASK_PRIO_TAIL);
      std::lock_guard<std::mutex> g(l->mu);
      l->queued++;
    }
    for (int i = 0; i < l->ninsert; i++) {
      add_task(TASK_LOAD_INSERT, l, TASK_PRIO_TAIL);
      std::lock_guard<std::mutex> g(l->mu);
      l->queued++;
    }
  } catch (...) {
    delete_table_loader(l);
    throw;
  }
  return l;
}

LoadPiece* loader_new_piece(TableLoader* l, uint32_t lines, uint32_t len) {
  QV_ASSERT(len <= LOAD_PIECE_MAX + 4);  // at most one line of LOAD_PIECE_MAX bytes and its length
  auto* p = static_cast<LoadPiece*>(mc_alloc0(&l->mem->head, offsetof(LoadPiece, data) + uint64_t{len} + 8));
  p->lines = lines;
  p->len = len;
  return p;
}

bool loader_put_piece(TableLoader* l, LoadPiece* p) {
  {
    TaskWaitScope waiting;
    std::unique_lock<std::mutex> g(l->mu);
    l->cv.wait(g, [&] {
      return l->failed ||
             (l->pieces.size() < kPieceSlots && (l->pieces.empty() || l->piece_bytes + p->len <= kPieceBytes));
    });
    if (!l->failed) {
      l->pieces.push_back(p);
      l->unparsed.insert(p->first_line);
      l->piece_bytes += p->len;
      l->cv.notify_all();
      return true;
    }
  }
  mc_free(p);
  return false;
}

bool loader_failed(TableLoader* l) { return is_failed(l); }

bool loader_images(const TableLoader* l) { return l->images; }

int64_t loader_finish(TableLoader* l) {
  end_tasks(l);
  if (l->failed) qv_raise2(l->error.level > 0 ? l->error.level : ERR_ERROR, l->error.err_no);
  int64_t rows = 0;
  for (int i = 0; i < l->ninsert; i++) rows += l->inserts[i].stats.rows;
  return rows;
}

void loader_note_reject(TableLoader* l, LoadReject r) {
  std::lock_guard<std::mutex> g(l->mu);
  l->rejects.push_back(std::move(r));
}

std::vector<LoadReject> loader_take_rejects(TableLoader* l) {
  std::vector<LoadReject> out;
  std::lock_guard<std::mutex> g(l->mu);
  if (l->rejects.empty()) return out;
  int64_t before = l->unparsed.empty() ? INT64_MAX : *l->unparsed.begin();
  std::sort(l->rejects.begin(), l->rejects.end(),
            [](const LoadReject& a, const LoadReject& b) { return a.line < b.line; });
  auto end = std::find_if(l->rejects.begin(), l->rejects.end(), [&](const LoadReject& r) { return r.line >= before; });
  out.assign(std::make_move_iterator(l->rejects.begin()), std::make_move_iterator(end));
  l->rejects.erase(l->rejects.begin(), end);
  return out;
}

LoadDrop loader_first_drop(TableLoader* l) {
  std::lock_guard<std::mutex> g(l->mu);
  return l->first_drop;
}

void delete_table_loader(TableLoader* l) {
  if (!l) return;
  {
    std::lock_guard<std::mutex> g(l->mu);
    bool running = l->parse_done + l->insert_done < l->queued;
    if (running && !l->failed) {
      l->failed = true;
      l->error = QVEx{ERR_ERROR, err::NO_SUPPORT};
    }
  }
  fail(l, l->error);  // wakes whoever waits
  end_tasks(l);
  // The rows still in rings and queues go before the contexts that hold them.
  for (LoadInsert& li : l->inserts) {
    for (PartiImport3& p : li.images) parti_import3_free(&p);
    for (PartiImport1& p : li.slots) parti_import1_free(&p);
    for (RowList* list : li.lists) free_list(list, 0);
    li.lists.clear();
  }
  for (LoadPiece* p : l->pieces) mc_free(p);
  l->pieces.clear();
  for (BinMem*& m : l->parse_mem)
    if (m) {
      m->head.clear(&m->head);
      mc_free(m);
      m = nullptr;
    }
  if (l->mem) {
    l->mem->head.clear(&l->mem->head);
    mc_free(l->mem);
  }
  delete l;
}

LoadInsertStats loader_insert_stats(TableLoader* l, int i) { return l->inserts[i].stats; }

void init_table_loader_tasks() {
  set_task_handler(TASK_LOAD_PARSE, do_parse);
  set_task_handler(TASK_LOAD_INSERT, do_insert);
}
