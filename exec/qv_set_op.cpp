// SetOper: UNION ALL passes the left rows, then the right ones. The other
// forms keep the distinct build rows (left; UNION: left and right) in a hash
// table (the first 2000 from the current memory context, later ones from the
// work area), whose slots grow with the rows; INTERSECT and EXCEPT mark the
// stored rows the right input meets. When the work area refuses a row, the
// stored rows and the rest of the build input go to hash_parti_num
// partitions (build side), the right rows of INTERSECT and EXCEPT beside
// them (probe side), and the partitions are handled one at a time, each
// loaded whole (64 when its distinct rows do not fit).
// INTERSECT ALL and EXCEPT ALL keep, after each distinct stored row, how
// often it came from the left and from the right input, and return it
// min(left, right) or left - right times.
// Cancellation: intr_code 101, read per input row, at every next and every
// PARTI_POLL_ROWS rows of a partition read back, stops the operator with 1
// at level 4; the code stays for its owner.
#include <algorithm>
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/hash_table.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/qv_assert.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "storage/vfile.h"

namespace {

// Stored rows taken from the current memory context before the work area.
constexpr int CTX_ROWS = 2000;
// Slots of a new table; doubled whenever the rows outnumber them twice.
constexpr uint32_t FIRST_SLOTS = 1024;

enum Phase : int32_t { PH_NONE = 0, PH_LEFT = 1, PH_RIGHT = 2 };

struct SetOpWksp : ScanWksp {
  SGACtl sga;
  int64_t stored;     // rows in the table in memory
  QVVar* own;         // col_num cells
  int32_t phase;      // UNION ALL
  int32_t parti_mode;
  uint32_t slot_num;
  HashRow** slots;
  HashRow* cur;       // the row last returned
  int32_t slot_cursor;
  int32_t parti_num;
  int32_t cur_parti;
  HashParti* partis;
  int32_t ctx_num;
  HashRow** ctx_rows;
  QVVar scratch;      // a row read back from a partition
  uint8_t* row_buf;   // the input row being stored or spilled
  int32_t row_cap;
  uint8_t ready;      // a table (or partitions) to hand out
  int64_t repeat;     // INTERSECT ALL, EXCEPT ALL: copies of cur still due
};

// The two counts after a stored row of INTERSECT ALL and EXCEPT ALL.
constexpr uint64_t COUNTS_LEN = 2 * sizeof(int64_t);

int64_t* row_counts(HashRow* r) {
  SRow* img = hrow_srow(r);
  return reinterpret_cast<int64_t*>(reinterpret_cast<char*>(img) + srow_len(img));
}

void add_count(HashRow* r, int side) {
  int64_t c[2];
  memcpy(c, row_counts(r), sizeof c);
  c[side]++;
  memcpy(row_counts(r), c, sizeof c);
}

// How often a stored row is returned: 0 or 1 for the distinct forms.
int64_t copies_of(const SetOper* op, HashRow* r) {
  if (op->op == SETOP_UNION) return 1;
  if (!op->all) return (op->op == SETOP_INTERSECT) == hrow_marked(r) ? 1 : 0;
  int64_t c[2];
  memcpy(c, row_counts(r), sizeof c);
  return op->op == SETOP_INTERSECT ? std::min(c[0], c[1]) : std::max<int64_t>(c[0] - c[1], 0);
}

bool counted(const SetOper* op) { return op->all && op->op != SETOP_UNION; }

// A probe row met stored row r.
void probe_hit(const SetOper* op, HashRow* r) {
  if (counted(op))
    add_count(r, 1);
  else
    hrow_mark(r);
}

SetOpWksp* sw(const Scan* s, char* ws) { return static_cast<SetOpWksp*>(s->region(ws)); }

// Table, work area and spill files released; the operator empty again.
void reset_table(SetOpWksp* w) {
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  free_sga_mems(&w->sga);
  init_sga_ctl(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
  if (w->partis) {
    for (int p = 0; p < w->parti_num; p++) {
      if (w->partis[p].build) delete_vfile(w->partis[p].build);
      if (w->partis[p].probe) delete_vfile(w->partis[p].probe);
    }
    mc_free(w->partis);
  }
  w->partis = nullptr;
  w->parti_mode = 0;
  w->parti_num = 0;
  w->cur_parti = -1;
  w->stored = 0;
  w->cur = nullptr;
  w->slot_cursor = -1;
  w->ready = 0;
  w->repeat = 0;
  var_release(&w->scratch);
}

HashRow* find_row(const SetOper* op, SetOpWksp* w, uint32_t h, const SRow* r, int len) {
  for (HashRow* s = w->slots[slot_of(h, w->slot_num)]; s; s = hrow_next(s)) {
    if (hrow_hash(s) != h) continue;
    if (op->vkeys ? vk_srow_equal(hrow_srow(s), r, op->col_num, op->vkeys) : srow_same(hrow_srow(s), r, len)) return s;
  }
  return nullptr;
}

void link_row(SetOpWksp* w, HashRow* s, uint32_t h) {
  hrow_set_hash(s, h);
  HashRow*& head = w->slots[slot_of(h, w->slot_num)];
  hrow_next(s) = head;
  head = s;
}

// Twice the slots once the rows outnumber them twice (up to max_hash_size).
void grow_slots(SetOpWksp* w) {
  uint32_t cap = static_cast<uint32_t>(g_max_hash_size > 0 ? g_max_hash_size : 1);
  if (static_cast<uint64_t>(w->stored) <= 2ull * w->slot_num || w->slot_num >= cap) return;
  uint32_t n = w->slot_num * 2 < cap ? w->slot_num * 2 : cap;
  HashRow** old = w->slots;
  uint32_t old_num = w->slot_num;
  alloc_hash_slots(w->slots, w->slot_num, n);
  for (uint32_t i = 0; i < old_num; i++) {
    for (HashRow* r = old[i]; r;) {
      HashRow* nx = hrow_next(r);
      link_row(w, r, hrow_hash(r));
      r = nx;
    }
  }
  mc_free(old);
}

void spill_build(SetOpWksp* w, uint32_t h, const SRow* r) {
  HashParti& part = w->partis[parti_of(h, w->parti_num)];
  write_hash_rec(part.build, h, r);
  part.build_num++;
}

// Every stored row to its partition's build file (a counted row as often as
// the left input gave it), the memory released.
void start_parti_mode(SetOpWksp* w, bool probe, bool counts) {
  int n = g_hash_parti_num > 0 ? g_hash_parti_num : 1;
  w->partis = static_cast<HashParti*>(mc_alloc0(curr_mem(), sizeof(HashParti) * static_cast<size_t>(n)));
  w->parti_num = n;
  w->parti_mode = 1;
  for (int p = 0; p < n; p++) {
    w->partis[p].build = open_spill_file(false);
    if (probe) w->partis[p].probe = open_spill_file(false);
  }
  for (uint32_t s = 0; s < w->slot_num; s++)
    for (HashRow* r = w->slots[s]; r; r = hrow_next(r)) {
      int64_t times = 1;
      if (counts) memcpy(&times, row_counts(r), sizeof times);
      for (int64_t i = 0; i < times; i++) spill_build(w, hrow_hash(r), hrow_srow(r));
    }
  free_ctx_rows(w->ctx_rows, w->ctx_num);
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
}

// Every PARTI_POLL_ROWS rows read back from f: on a kill, f's buffer goes
// and the operator stops.
void poll_parti_read(SetOper* op, char* ws, VFile* f, int64_t rows) {
  if (rows % PARTI_POLL_ROWS == 0 && curr_thd()->intr_code == store_scan::INTR_KILL) {
    vf_release_buff(f);
    store_scan::poll_cancel(op, ws);
  }
}

// Loads partition p's distinct build rows; INTERSECT and EXCEPT then mark
// them from the probe side.
void load_parti(SetOper* op, SetOpWksp* w, char* ws, int p) {
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
  w->cur_parti = p;
  HashParti& part = w->partis[p];
  uint32_t n = slots_for_parti(static_cast<uint32_t>(part.build_num));
  uint32_t cap = static_cast<uint32_t>(g_max_hash_size > 0 ? g_max_hash_size : 1);
  alloc_hash_slots(w->slots, w->slot_num, n < cap ? n : cap);
  uint32_t h;
  vf_seek(part.build, 0, 0);
  for (int64_t rows = 1; read_hash_rec(part.build, &h, &w->scratch); rows++) {
    poll_parti_read(op, ws, part.build, rows);
    const auto* r = static_cast<const SRow*>(var_bytes(&w->scratch));
    int len = srow_len(r);
    if (HashRow* old = find_row(op, w, h, r, len)) {
      if (counted(op)) add_count(old, 0);
      continue;
    }
    uint64_t extra = counted(op) ? COUNTS_LEN : 0;
    auto* s = static_cast<HashRow*>(alloc_sga_mem(&w->sga, HASH_ROW_PREFIX + static_cast<uint64_t>(len) + extra));
    if (!s) {
      vf_release_buff(part.build);
      free_sga_mems(&w->sga);
      qv_raise(ERR_ERROR, err::MEM_ALLOC);
    }
    memcpy(hrow_srow(s), r, static_cast<size_t>(len));
    if (extra) {
      int64_t c[2] = {1, 0};
      memcpy(row_counts(s), c, sizeof c);
    }
    link_row(w, s, h);
  }
  vf_release_buff(part.build);
  if (part.probe) {
    vf_seek(part.probe, 0, 0);
    for (int64_t rows = 1; read_hash_rec(part.probe, &h, &w->scratch); rows++) {
      poll_parti_read(op, ws, part.probe, rows);
      const auto* r = static_cast<const SRow*>(var_bytes(&w->scratch));
      if (HashRow* s = find_row(op, w, h, r, srow_len(r))) probe_hit(op, s);
    }
    vf_release_buff(part.probe);
  }
  w->cur = nullptr;
  w->slot_cursor = -1;
  w->repeat = 0;
}

}  // namespace

SetOper::SetOper(MemCtx* ctx, Scan* l, Scan* r, SetOpT o, bool a, const TypeID* types, uint16_t st, uint8_t sd)
    : Scan(ST_SET_OPER, nullptr, l->col_num, sizeof(SetOpWksp)), all(a), op(o), left(l), right(r) {
  QV_ASSERT(o == SETOP_UNION || o == SETOP_INTERSECT || o == SETOP_EXCEPT);
  col_types = nullptr;
  vkeys = nullptr;
  if (types && col_num > 0) {
    col_types = static_cast<TypeID*>(mc_alloc(ctx, sizeof(TypeID) * static_cast<size_t>(col_num)));
    memcpy(col_types, types, sizeof(TypeID) * static_cast<size_t>(col_num));
    vkeys = value_keys(ctx, col_types, col_num);
    col_routes = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(col_num)));
    for (int i = 0; i < col_num; i++) {
      col_routes[i] = static_cast<Eval*>(mc_alloc0(ctx, sizeof(Eval)));
      col_routes[i]->type = col_types[i];
    }
  }
  step = st;
  side = sd;
}

bool SetOper::parti_mode(char* ws) const { return sw(this, ws)->parti_mode != 0; }

void SetOper::init(char* ws) {
  SetOpWksp* w = sw(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(SetOpWksp));
  init_sga_ctl(&w->sga);
  w->own = alloc_out_row(col_num);
  w->out_row = w->own;
  w->cur_parti = -1;
  w->slot_cursor = -1;
  left->init(ws);
  right->init(ws);
}

namespace {

// Reads every row of child into the table (or, in partition mode, its
// partition's build file; with probe, INTERSECT and EXCEPT's right rows: the
// marks of the table or the probe files).
void read_input(SetOper* op, SetOpWksp* w, Scan* child, char* ws, bool probe) {
  if (!child->begin(ws)) {
    child->stop(ws);
    return;
  }
  Thd* thd = curr_thd();
  MemCtx* ctx = curr_mem();
  const int n = op->col_num;
  try {
    while (child->next(ws)) {
      if (thd->intr_code) store_scan::poll_cancel(op, ws);
      QVVar* cells = child->region(ws)->out_row;
      uint32_t h = vk_cells_hash(cells, n, op->vkeys);
      const SRow* r = build_row_image(&w->row_buf, &w->row_cap, cells, n);
      int len = srow_len(r);
      if (probe) {
        if (w->parti_mode) {
          HashParti& part = w->partis[parti_of(h, w->parti_num)];
          write_hash_rec(part.probe, h, r);
          part.probe_num++;
        } else if (HashRow* s = find_row(op, w, h, r, len)) {
          probe_hit(op, s);
        }
        continue;
      }
      if (w->parti_mode) {
        spill_build(w, h, r);
        continue;
      }
      if (HashRow* old = find_row(op, w, h, r, len)) {
        if (counted(op)) add_count(old, 0);
        continue;
      }
      uint64_t extra = counted(op) ? COUNTS_LEN : 0;
      uint64_t size = HASH_ROW_PREFIX + static_cast<uint64_t>(len) + extra;
      HashRow* s;
      if (w->ctx_num < CTX_ROWS) {
        if (!w->ctx_rows) w->ctx_rows = static_cast<HashRow**>(mc_alloc(ctx, sizeof(HashRow*) * CTX_ROWS));
        s = static_cast<HashRow*>(mc_alloc(ctx, size));
        w->ctx_rows[w->ctx_num++] = s;
      } else {
        s = static_cast<HashRow*>(alloc_sga_mem(&w->sga, size));
      }
      if (s) {
        memcpy(hrow_srow(s), r, static_cast<size_t>(len));
        if (extra) {
          int64_t c[2] = {1, 0};
          memcpy(row_counts(s), c, sizeof c);
        }
        link_row(w, s, h);
        w->stored++;
        grow_slots(w);
        continue;
      }
      start_parti_mode(w, op->op != SETOP_UNION, counted(op));
      spill_build(w, h, r);
    }
  } catch (...) {
    child->stop(ws);
    throw;
  }
  child->stop(ws);
}

}  // namespace

bool SetOper::begin(char* ws) {
  check_stack();
  SetOpWksp* w = sw(this, ws);
  w->row_num = 0;
  if (op == SETOP_UNION && all) {
    // A begin in the middle of a pass ends the child being read first.
    if (w->phase == PH_LEFT) left->stop(ws);
    if (w->phase == PH_RIGHT) right->stop(ws);
    w->out_row = w->own;
    if (left->begin(ws)) {
      w->phase = PH_LEFT;
      return true;
    }
    left->stop(ws);
    w->phase = PH_RIGHT;
    if (right->begin(ws)) return true;
    w->phase = PH_NONE;
    return false;
  }
  reset_table(w);
  w->out_row = w->own;
  alloc_hash_slots(w->slots, w->slot_num, FIRST_SLOTS);
  read_input(this, w, left, ws, false);
  bool any = w->parti_mode || w->stored > 0;
  if (op == SETOP_UNION) {
    read_input(this, w, right, ws, false);
    any = w->parti_mode || w->stored > 0;
  } else if (any && (op == SETOP_INTERSECT || op == SETOP_EXCEPT)) {
    read_input(this, w, right, ws, true);
  }
  if (!any) {
    reset_table(w);
    return false;
  }
  if (w->parti_mode) {
    for (int p = 0; p < w->parti_num; p++) {
      vf_release_buff(w->partis[p].build);
      if (w->partis[p].probe) vf_release_buff(w->partis[p].probe);
    }
    load_parti(this, w, ws, 0);
  }
  w->cur = nullptr;
  w->slot_cursor = -1;
  w->repeat = 0;
  w->ready = 1;
  return true;
}

bool SetOper::next(char* ws) {
  check_stack();
  SetOpWksp* w = sw(this, ws);
  w->row_num++;
  store_scan::poll_cancel(this, ws);
  if (op == SETOP_UNION && all) {
    if (w->phase == PH_LEFT) {
      if (left->next(ws)) {
        w->out_row = left->region(ws)->out_row;
        return true;
      }
      left->stop(ws);
      w->phase = PH_RIGHT;
      if (!right->begin(ws)) w->phase = PH_NONE;
    }
    if (w->phase == PH_RIGHT) {
      if (right->next(ws)) {
        w->out_row = right->region(ws)->out_row;
        return true;
      }
      right->stop(ws);
      w->phase = PH_NONE;
    }
    release_cells(w->own, col_num);
    w->out_row = w->own;
    return false;
  }
  if (!w->ready) return false;
  if (w->repeat > 0 && w->cur) {
    // The cells still hold cur's columns.
    w->repeat--;
    w->out_row = w->own;
    return true;
  }
  for (;;) {
    HashRow* r = w->cur ? hrow_next(w->cur) : nullptr;
    int64_t copies = 0;
    for (;;) {
      while (!r && w->slots && w->slot_cursor + 1 < static_cast<int32_t>(w->slot_num)) r = w->slots[++w->slot_cursor];
      if (!r) break;
      copies = copies_of(this, r);
      if (copies > 0) break;
      r = hrow_next(r);
    }
    if (r) {
      w->cur = r;
      w->repeat = copies - 1;
      unpack_srow(hrow_srow(r), w->own, col_num);
      // An image's head carries the matched mark; unpack reads columns only.
      w->out_row = w->own;
      return true;
    }
    if (!w->parti_mode || w->cur_parti + 1 >= w->parti_num) {
      w->ready = 0;
      w->cur = nullptr;
      release_cells(w->own, col_num);
      w->out_row = w->own;
      return false;
    }
    load_parti(this, w, ws, w->cur_parti + 1);
  }
}

void SetOper::pause(char* ws) {
  SetOpWksp* w = sw(this, ws);
  if (op == SETOP_UNION && all) {
    if (w->phase == PH_LEFT) left->pause(ws);
    if (w->phase == PH_RIGHT) right->pause(ws);
  }
}

void SetOper::stop(char* ws) {
  SetOpWksp* w = sw(this, ws);
  if (w->phase == PH_LEFT) left->stop(ws);
  if (w->phase == PH_RIGHT) right->stop(ws);
  w->phase = PH_NONE;
  reset_table(w);
  if (w->row_buf) mc_free(w->row_buf);
  w->row_buf = nullptr;
  w->row_cap = 0;
  w->out_row = w->own;
}

void SetOper::clean(char* ws) {
  SetOpWksp* w = sw(this, ws);
  left->clean(ws);
  right->clean(ws);
  stop(ws);
  if (w->ctx_rows) mc_free(w->ctx_rows);
  w->ctx_rows = nullptr;
  if (w->own) {
    release_cells(w->own, col_num);
    mc_free(w->own);
  }
  w->own = nullptr;
  w->out_row = nullptr;
}
