// LevelTree: hierarchical queries over an in-memory copy of the input, the
// children of a row found through a hash table on the CONNECT BY keys.
#include <cstring>

#include "exec/aggr_slot.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/store_scan.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"

namespace {

// Every hierarchy row starts with these six bookkeeping columns, followed by the stored
// expressions from index LT_COLS on. LT_PARENT and LT_WORK hold raw row addresses, the other four
// hold 32-bit integers, so each can be overwritten inside a finished row image without changing
// its length.
constexpr int LT_PARENT = 0, LT_LEVEL = 1, LT_CYCLE = 2, LT_LEAF = 3, LT_SIBLINGS = 4, LT_WORK = 5, LT_COLS = 6;
constexpr int LT_MAX_LEVEL = 1024;

struct LtWksp : ScanWksp {
  XVector<SRow*> results;
  int32_t at;  // current result row; -1 before the first
};
static_assert(sizeof(LtWksp) <= 48);

LtWksp* wk(const LevelTree* t, char* ws) { return reinterpret_cast<LtWksp*>(ws + t->wksp_off); }

// memcpy avoids any alignment demand on the column's bytes. The column must be one of the four
// integer ones.
int32_t get_int(SRow* r, int c) {
  int len;
  int32_t v;
  memcpy(&v, srow_col(r, c, len), 4);
  return v;
}
void set_int(SRow* r, int c, int32_t v) {
  int len;
  memcpy(srow_col(r, c, len), &v, 4);
}
SRow* get_link(SRow* r, int c) {
  int len;
  SRow* p;
  memcpy(&p, srow_col(r, c, len), sizeof p);
  return p;
}
void set_link(SRow* r, int c, SRow* p) {
  int len;
  memcpy(srow_col(r, c, len), &p, sizeof p);
}

// The rows of one begin: hierarchy rows in input order, their key hashes
// and hash chains (heads per slot, next per row, in input order).
struct Forest {
  // Owned here and freed by the destructor on every exit from begin, which is why results must be
  // copies.
  XVector<SRow*> rows;
  uint32_t* hashes = nullptr;
  int32_t* heads = nullptr;
  int32_t* next = nullptr;
  uint32_t slots = 0;
  ~Forest() {
    for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
    rows.clear();
    if (hashes) mc_free(hashes);
    if (heads) mc_free(heads);
    if (next) mc_free(next);
  }
};

struct Cells {
  QVVar* v;
  int n;
  ~Cells() {
    release_cells(v, n);
    mc_free(v);
  }
};

// Evaluating conditions changes the thread's two current-row slots; the destructor puts the
// caller's rows back, also when an error is thrown.
struct RowSlots {
  Thd* thd = curr_thd();
  SRow* first = thd->first_row;
  SRow* second = thd->second_row;
  ~RowSlots() {
    thd->first_row = first;
    thd->second_row = second;
  }
};

bool cond_true(Eval* e, char* ws) {
  QVVar v{};
  try {
    compute_expr(e, &v, ws);
  } catch (...) {
    var_release(&v);
    throw;
  }
  bool t = eval_true(&v);
  var_release(&v);
  return t;
}

// Adds the descendants of parent to tree depth first: a row is added before its own children are
// searched, so parents precede children. The keys array is shared by all recursion depths, which
// works because its cells are released as soon as the hash is taken.
void search_sibling(LevelTree* op, char* ws, Forest& f, XVector<SRow*>& tree, SRow* parent, int level,
                    QVVar* keys) {
  Thd* thd = curr_thd();
  if (thd->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
  thd->first_row = parent;
  uint32_t h = keys_hash(op->prior_keys, op->key_num, keys, ws);
  release_cells(keys, op->key_num);
  for (int32_t i = f.heads[h % f.slots]; i >= 0; i = f.next[i]) {
    // Different hashes can share a slot, and equal hashes only nominate a candidate: connect_by
    // decides.
    if (f.hashes[i] != h) continue;
    SRow* cand = f.rows[i];
    // Set again for each candidate, because the recursion below leaves both slots on deeper rows.
    thd->first_row = parent;
    thd->second_row = cand;
    // The new level is written before the test so that connect_by sees it, and the old one is put
    // back if the row fails.
    int32_t was = get_int(cand, LT_LEVEL);
    set_int(cand, LT_LEVEL, level);
    if (!cond_true(op->connect_by, ws)) {
      set_int(cand, LT_LEVEL, was);
      continue;
    }
    // begin zeroes the levels before each root, so a positive old level means the row is already
    // in this tree. With nocycle the row keeps its first place and only the parent is marked.
    if (was > 0) {
      set_int(cand, LT_LEVEL, was);
      if (!op->nocycle) qv_raise(ERR_ERROR, err::LTREE_CYCLE);
      set_int(parent, LT_CYCLE, 1);
      continue;
    }
    // The root is level 1, so a row at level 1024 is accepted and one at 1025 raises the error.
    // This also bounds the recursion.
    if (level > LT_MAX_LEVEL) qv_raise(ERR_ERROR, err::LTREE_DEPTH);
    set_int(parent, LT_LEAF, 0);
    set_link(cand, LT_PARENT, parent);
    tree.add(cand);
    search_sibling(op, ws, f, tree, cand, level + 1, keys);
  }
}

void drop_results(LtWksp* w) {
  for (int i = 0; i < w->results.count; i++) mc_free(w->results[i]);
  w->results.clear();
  w->at = -1;
}

}  // namespace

LevelTree::LevelTree(MemCtx*, Scan* c, Eval** st, int sn, Eval** pk, Eval** ck, int kn, Eval* cb, Eval* sw,
                     Eval* fu, Eval** tg, int cn, bool nc, uint16_t stp, uint8_t sd)
    : Scan(ST_LEVEL_TREE, tg, cn, sizeof(LtWksp)), child(c), stored_num(sn), key_num(kn), stored(st),
      start_with(sw), prior_keys(pk), child_keys(ck), connect_by(cb), further(fu), nocycle(nc) {
  step = stp;
  side = sd;
}

void LevelTree::init(char* ws) {
  LtWksp* w = wk(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(LtWksp));
  w->at = -1;
  child->init(ws);
  w->out_row = alloc_out_row(col_num);
}

// Does all the work up front: reads the child to its end, hashes the rows, then builds and copies
// one tree per root. next only replays the results. It returns true even with no rows, and next
// then reports the end.
bool LevelTree::begin(char* ws) {
  LtWksp* w = wk(this, ws);
  drop_results(w);
  w->row_num = 0;
  MemCtx* ctx = curr_mem();
  RowSlots saved;
  Thd* thd = saved.thd;
  Forest f;
  XVector<int32_t> roots;
  struct FreeRoots {
    XVector<int32_t>& r;
    ~FreeRoots() { r.clear(); }
  } free_roots{roots};
  int n = LT_COLS + stored_num;
  Cells cells{static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(n))), n};
  Cells keys{static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * static_cast<size_t>(key_num > 0 ? key_num : 1))),
             key_num};
  XVector<uint32_t> hashes;
  struct FreeHashes {
    XVector<uint32_t>& h;
    ~FreeHashes() { h.clear(); }
  } free_hashes{hashes};
  try {
    if (child->begin(ws)) {
      while (child->next(ws)) {
        if (thd->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
        const uint64_t zero = 0;
        // The initial values give each bookkeeping column its full width in the image, so that
        // later in-place writes fit.
        var_set(&cells.v[LT_PARENT], zero);
        var_set(&cells.v[LT_LEVEL], int32_t{0});
        var_set(&cells.v[LT_CYCLE], int32_t{0});
        var_set(&cells.v[LT_LEAF], int32_t{1});
        var_set(&cells.v[LT_SIBLINGS], int32_t{0});
        var_set(&cells.v[LT_WORK], zero);
        for (int i = 0; i < stored_num; i++) compute_expr(stored[i], &cells.v[LT_COLS + i], ws);
        uint64_t d = count_vars_len(cells.v, n);
        if (static_cast<uint64_t>(srow_header_len(n, d > 255 ? 2 : 1)) + d > SROW_MAX_LEN)
          qv_raise(ERR_ERROR, err::REC_LEN);
        int len;
        SRow* r = make_srow(cells.v, n, len);
        // The links are addresses, not values: their NULL bits are set.
        srow_bytes(r)[2] |= static_cast<uint8_t>(1u << LT_PARENT | 1u << LT_WORK);
        f.rows.add(r);
        // Keys and start_with are evaluated on the stored row, with no parent row set.
        thd->second_row = r;
        thd->first_row = nullptr;
        hashes.add(keys_hash(child_keys, key_num, keys.v, ws));
        release_cells(keys.v, key_num);
        // Without start_with every row becomes a root.
        if (!start_with || cond_true(start_with, ws)) roots.add(f.rows.count - 1);
      }
    }
    child->stop(ws);
  } catch (...) {
    child->stop(ws);
    throw;
  }
  int32_t count = f.rows.count;
  // Between 10 and 100000 slots: 3 rows get 10, 250000 rows get 100000. The minimum also keeps the
  // modulo from dividing by zero on empty input.
  uint32_t s = static_cast<uint32_t>(count < 10 ? 10 : (count > 100000 ? 100000 : count));
  f.slots = s;
  f.hashes = static_cast<uint32_t*>(mc_alloc(ctx, sizeof(uint32_t) * static_cast<size_t>(count > 0 ? count : 1)));
  f.next = static_cast<int32_t*>(mc_alloc(ctx, sizeof(int32_t) * static_cast<size_t>(count > 0 ? count : 1)));
  f.heads = static_cast<int32_t*>(mc_alloc(ctx, sizeof(int32_t) * s));
  for (uint32_t i = 0; i < s; i++) f.heads[i] = -1;
  // Walking backwards while inserting at the head leaves chains in input order: if rows 2 and 7
  // share a slot, 7 goes in first and the chain reads 2, 7.
  for (int32_t i = count - 1; i >= 0; i--) {
    f.hashes[i] = hashes[i];
    uint32_t slot = hashes[i] % s;
    f.next[i] = f.heads[slot];
    f.heads[slot] = i;
  }
  XVector<SRow*> tree;
  struct FreeTree {
    XVector<SRow*>& t;
    ~FreeTree() { t.clear(); }
  } free_tree{tree};
  for (int ri = 0; ri < roots.count; ri++) {
    // One row may belong to several roots' trees, so marks left by the previous root must go, or
    // its rows would look like cycles.
    for (int32_t i = 0; i < count; i++) {
      SRow* r = f.rows[i];
      set_link(r, LT_PARENT, nullptr);
      set_int(r, LT_LEVEL, 0);
      set_int(r, LT_CYCLE, 0);
      set_int(r, LT_LEAF, 1);
      set_link(r, LT_WORK, nullptr);
    }
    SRow* root = f.rows[roots[ri]];
    // Set before the search, so that a path leading back to the root is seen as a cycle.
    set_int(root, LT_LEVEL, 1);
    tree.count = 0;
    tree.add(root);
    search_sibling(this, ws, f, tree, root, 2, keys.v);
    // Copy the tree out; parents precede their children.
    for (int i = 0; i < tree.count; i++) {
      SRow* r = tree[i];
      int len = srow_len(r);
      auto* c = static_cast<SRow*>(mc_alloc(ctx, static_cast<uint64_t>(len)));
      memcpy(c, r, static_cast<size_t>(len));
      // Remembers where the copy is. A parent comes earlier in tree, so its copy is known when a
      // child asks, and the copies link to each other rather than to rows freed when begin ends.
      set_link(r, LT_WORK, c);
      SRow* p = get_link(r, LT_PARENT);
      set_link(c, LT_PARENT, p ? get_link(p, LT_WORK) : nullptr);
      w->results.add(c);
    }
  }
  // Numbers the runs of consecutive equal levels: levels 1, 2, 3, 3, 2 get 1, 2, 3, 3, 4.
  int32_t run = 0, prev = 0;
  for (int i = 0; i < w->results.count; i++) {
    int32_t lv = get_int(w->results[i], LT_LEVEL);
    if (lv != prev) run++;
    set_int(w->results[i], LT_SIBLINGS, run);
    prev = lv;
  }
  w->at = -1;
  return true;
}

bool LevelTree::next(char* ws) {
  LtWksp* w = wk(this, ws);
  store_scan::poll_cancel(this, ws);
  // The position does not move at the end, so further calls return false again.
  if (w->at + 1 >= w->results.count) {
    release_cells(w->out_row, col_num);
    return false;
  }
  w->at++;
  w->row_num++;
  Thd* thd = curr_thd();
  SRow* r = w->results[w->at];
  // Targets read the result row through second_row and its parent's copy through first_row, which
  // is null for a root.
  thd->second_row = r;
  thd->first_row = get_link(r, LT_PARENT);
  for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
  return true;
}

// Nothing to give up: the child was stopped in begin and the results are in memory.
void LevelTree::pause(char*) {}

void LevelTree::stop(char* ws) { drop_results(wk(this, ws)); }

void LevelTree::clean(char* ws) {
  LtWksp* w = wk(this, ws);
  child->clean(ws);
  drop_results(w);
  free_out_row(w->out_row, col_num);
}

int LevelTree::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                 Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  return eje_run_single(this, child, ws, tid, first, count, aim_step, aim_pe, mode, route_num, routes, ejes, input_no,
                        g_eje_ops.cre_ltree_ej);
}
