// The ejectors of the window functions, the hierarchy, subqueries and WITH
// items of a parallel query.
//
// WindowEj, LevelTreeEj and SubQryEj run a copy of the planned operator
// (Window, LevelTree, SubQry) over the rows of input 1, unpacked where the
// planned child keeps its row, and send the operator's rows: the window
// and hierarchy ejectors are one per plan step and read every row of the
// step below; a subquery ejector counts the rows it reads (ROWNUM) and ends
// early, marked so, at the first row its stop condition refuses.
//
// A WITH item of a run has one WithQryEj per processing element of the run,
// registered under (run, item step, unit) and never run as a task: arriving
// rows wait in its input until a fill task (one per element, all at once)
// reads them, computes the item's columns and keeps the rows, in memory up
// to max_hash_mem and then, all of them in arrival order, in a spill file.
// Each reference of the plan has one WithRefEj per element reading the rows
// of its element's WithQryEj with a read handle of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "cluster/clu_eje.h"

struct VFile;

// Tags of the kinds: the window and hierarchy ejectors have none of their own.
constexpr uint32_t EJE_TAG_NONE = 0, EJE_TAG_SUB_QRY = 868, EJE_TAG_WITH_REF = 870;

class WindowEj : public DataEj {
 public:
  WindowEj(const EjeArgs& a, int producers, const EjeLocal& l, const Window* op);
  void execute(char* ws) override;

  EjeLocal local_plan;
  const Window* op;
};

class LevelTreeEj : public DataEj {
 public:
  LevelTreeEj(const EjeArgs& a, int producers, const EjeLocal& l, const LevelTree* op);
  void execute(char* ws) override;

  EjeLocal local_plan;
  const LevelTree* op;
};

class SubQryEj : public DataEj {
 public:
  SubQryEj(const EjeArgs& a, int producers, const EjeLocal& l, const SubQry* op);
  void execute(char* ws) override;

  EjeLocal local_plan;
  const SubQry* op;
};

// A reader's place in a WithQryEj's rows: the row last returned while they
// are in memory; its own handle on the spill file and the byte offset of
// the next record once they are spilled.
struct WithReadPos {
  int64_t pos = -1;
  VFile* file = nullptr;  // the reader's copy of the spill file's record
  QVVar cell{};           // a row read from the spill file
  WithReadPos() = default;
  WithReadPos(const WithReadPos&) = delete;
  WithReadPos& operator=(const WithReadPos&) = delete;
  ~WithReadPos();
};

class WithQryEj : public DataEj {
 public:
  // Fill states, under the bucket mutex.
  enum : uint8_t { WQ_EMPTY = 0, WQ_FILLING = 1, WQ_HELD = 2, WQ_FAILED = 3 };

  // The item's col_num columns over the rows of l.input (its plan's top).
  WithQryEj(const EjeArgs& a, int producers, const EjeLocal& l, int col_num, Eval** cols);
  ~WithQryEj() override;
  // Reads input 1 to its end, keeping the item's rows (the fill task).
  void prepare(char* ws);
  // The row after the reader's place (advanced), or null after the last.
  // REQUIRES: held.
  SRow* next_row(WithReadPos& r);
  int64_t row_count() const { return total; }
  // The workspace its fill task evaluates the item's columns in.
  int32_t wksp_size() const { return local_plan.wksp_size; }
  bool spilled() const { return file != nullptr; }

  // A fill, a prepare or a reference still uses it. REQUIRES: the bucket
  // mutex.
  bool in_use() const { return state == WQ_FILLING || waiters > 0 || readers > 0; }

  uint8_t state = WQ_EMPTY;
  int32_t waiters = 0;  // prepares still reading the state (bucket mutex)
  int32_t readers = 0;  // references reading its rows (bucket mutex)
  // The one drop that frees it has claimed it (set under the bucket mutex):
  // no prepare or reference takes it up any more, and a reference reading
  // it stops at its next row.
  bool dropping = false;
  int8_t fail_level = 0;
  int16_t fail_no = 0;
  // Bytes of rows kept in memory before the spill (max_hash_mem; tests
  // lower it).
  uint64_t mem_limit;

 private:
  void keep(const SRow* r);
  void spill();

  EjeLocal local_plan;
  int32_t col_num;
  Eval** cols;
  MemCtx* rows_mem = nullptr;    // the rows held in memory
  std::vector<SRow**> blocks;    // 256 row pointers each
  int64_t in_mem = 0;
  uint64_t mem_used = 0;
  VFile* file = nullptr;         // the rows once spilled
  int64_t total = 0;
};

class WithRefEj : public DataEj {
 public:
  WithRefEj(const EjeArgs& a, uint16_t with_step, const EjeLocal& l, const WithRef* op);
  void execute(char* ws) override;

  uint16_t with_step;
  EjeLocal local_plan;
  const WithRef* op;
};

// Tests: the bytes a WithQryEj made from now on holds in memory (0: the
// max_hash_mem default).
void set_with_mem_limit(uint64_t bytes);

// The WITH-query ejector of a key not claimed by a drop, with its bucket
// mutex held in g (also when null is returned).
WithQryEj* find_with_qry(uint64_t tid, uint16_t step, uint8_t lpu, std::unique_lock<std::mutex>& g);
// Stops the fill of each of qs (a fill not begun never begins), then, as
// soon as nothing uses it, unregisters and frees each. REQUIRES: the caller
// claimed each (dropping set).
void drop_with_qrys(const std::vector<WithQryEj*>& qs);
// The same on a task of its own: the caller does not wait for the fills and
// readers to end.
void drop_with_qrys_later(std::vector<WithQryEj*> qs);
