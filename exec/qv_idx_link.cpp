// IndexLink: a WHERE sublink decided in batches through a B-tree index.
// Outer-batched: the batch's outer rows are stored, their search keys begin
// the index scan inside the subquery's plan, every subquery row marks the
// stored rows it pairs with (bit 0 hit, bit 2 a second pair), and the rows
// are returned by their marks. Subquery-batched: the batch's subquery rows
// are stored, their keys begin the outer index scan, and each outer row is
// decided against its chain; rows decided in an earlier batch are
// remembered by row position so that none is returned twice.
// Cancellation: intr_code 101, read at every next and per row read or
// marked, stops the operator with 1 at level 4.
#include <cstring>

#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/idx_batch.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/row_image.h"

namespace {

constexpr uint8_t HIT = 1;
constexpr uint8_t SECOND = 4;  // kind 8: a second pair; kind 6: paired before
constexpr int64_t NO_POS = INT64_MIN;

// Outcome of a comparison: true, false, unknown.
enum Outcome : int8_t { OC_FALSE = 0, OC_TRUE = 1, OC_UNKNOWN = -1 };

struct IdxLinkWksp : ScanWksp {
  SGACtl sga;
  QVVar* hash_cells;  // the current outer row's hash key values
  QVVar* own_cells;   // the output row once the rows have ended
  HashRow** slots;
  uint32_t slot_num;
  uint8_t loaded;     // a batch is loaded
  uint8_t started;    // outer-batched: cursor is valid
  HashRow* list;      // outer-batched: the batch's rows, slot by slot
  HashRow* cursor;    // the next of them to decide
  QVVar left_cell;
  int64_t* seen;      // subquery-batched: outer rows decided earlier
  uint32_t seen_cap;
  uint32_t seen_num;
  int64_t batches;
};

IdxLinkWksp* lws(const Scan* s, char* ws) { return static_cast<IdxLinkWksp*>(s->region(ws)); }

bool anti_kind(int kind) { return kind == SUBLK_NOT_EXISTS || kind == SUBLK_ALL || kind == SUBLK_UNIQUE; }

uint8_t& marks(HashRow* r) { return srow_bytes(hrow_srow(r))[0]; }

void release_cells(QVVar*& cells, int n) {
  if (!cells) return;
  for (int i = 0; i < n; i++) var_release(&cells[i]);
  mc_free(cells);
  cells = nullptr;
}

bool any_null(const QVVar* c, int n) {
  for (int i = 0; i < n; i++)
    if (!var_present(var_deref(&c[i]))) return true;
  return false;
}

// ---- Row positions decided by earlier batches (open addressing).

uint32_t pos_slot(int64_t p, uint32_t cap) {
  auto h = static_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32) & (cap - 1);
}

bool seen_has(const IdxLinkWksp* w, int64_t p) {
  if (!w->seen) return false;
  for (uint32_t i = pos_slot(p, w->seen_cap);; i = (i + 1) & (w->seen_cap - 1)) {
    if (w->seen[i] == p) return true;
    if (w->seen[i] == NO_POS) return false;
  }
}

void seen_put(int64_t* tab, uint32_t cap, int64_t p) {
  uint32_t i = pos_slot(p, cap);
  while (tab[i] != NO_POS && tab[i] != p) i = (i + 1) & (cap - 1);
  tab[i] = p;
}

void seen_add(IdxLinkWksp* w, int64_t p) {
  if (seen_has(w, p)) return;
  if ((w->seen_num + 1) * 2 > w->seen_cap) {
    uint32_t cap = w->seen_cap ? w->seen_cap * 2 : 1024;
    auto* tab = static_cast<int64_t*>(mc_alloc(curr_mem(), sizeof(int64_t) * cap));
    for (uint32_t i = 0; i < cap; i++) tab[i] = NO_POS;
    for (uint32_t i = 0; i < w->seen_cap; i++)
      if (w->seen[i] != NO_POS) seen_put(tab, cap, w->seen[i]);
    if (w->seen) mc_free(w->seen);
    w->seen = tab;
    w->seen_cap = cap;
  }
  seen_put(w->seen, w->seen_cap, p);
  w->seen_num++;
}

void free_seen(IdxLinkWksp* w) {
  if (w->seen) mc_free(w->seen);
  w->seen = nullptr;
  w->seen_cap = w->seen_num = 0;
}

// ---- Pairs.

// The left values on the current outer row against the subquery row's
// mapped columns.
Outcome compare_pair(IndexLink* l, IdxLinkWksp* w, const QVVar* srow, char* ws) {
  bool unknown = false;
  for (int i = 0; i < l->left_num; i++) {
    compute_expr(l->left[i], &w->left_cell, ws);
    const QVVar* a = var_deref(&w->left_cell);
    const QVVar* b = var_deref(&srow[l->col_map ? l->col_map[i] : i]);
    if (!var_present(a) || !var_present(b)) {
      if (l->op == ROP_EQ || l->op == ROP_NE) {
        unknown = true;
        continue;
      }
      return l->op >= ROP_GT && l->op <= ROP_LE ? OC_UNKNOWN : OC_FALSE;
    }
    int c = l->cmps[i](var_bytes(a), static_cast<int>(var_len(a)), var_bytes(b), static_cast<int>(var_len(b)));
    if (c == 0) continue;
    switch (l->op) {
      case ROP_EQ: return OC_FALSE;
      case ROP_NE: return OC_TRUE;
      case ROP_GT: case ROP_GE: return c > 0 ? OC_TRUE : OC_FALSE;
      case ROP_LT: case ROP_LE: return c < 0 ? OC_TRUE : OC_FALSE;
      default: return OC_FALSE;
    }
  }
  if (unknown) return OC_UNKNOWN;
  switch (l->op) {
    case ROP_EQ: case ROP_GE: case ROP_LE: return OC_TRUE;
    default: return OC_FALSE;
  }
}

// The current outer row (its hash key values in hash_cells) and the
// subquery row: equal present key values and the residual condition.
bool pair_counts(IndexLink* l, IdxLinkWksp* w, const QVVar* srow, char* ws) {
  return same_key_values(w->hash_cells, srow, l->hash_num, l->outer_hash) && check_filter(l->residual, ws);
}

void raise_second() { qv_raise(ERR_ERROR, err::SUBQRY_VALUES); }

// Outer-batched: one subquery row marks the stored outer rows it pairs with.
void mark_rows(IndexLink* l, IdxLinkWksp* w, char* ws) {
  QVVar* srow = l->subquery->region(ws)->out_row;
  if (any_null(srow, l->hash_num)) return;
  uint32_t h = cells_hash_as(srow, l->hash_num, l->outer_hash);
  ScanWksp* o = l->outer->region(ws);
  for (HashRow* r = w->slots[slot_of(h, w->slot_num)]; r; r = hrow_next(r)) {
    if (hrow_hash(r) != h) continue;
    unpack_srow(hrow_srow(r), o->out_row, l->outer->col_num);
    o->null_row = 0;
    for (int i = 0; i < l->hash_num; i++) compute_expr(l->outer_hash[i], &w->hash_cells[i], ws);
    if (!pair_counts(l, w, srow, ws)) continue;
    uint8_t& m = marks(r);
    switch (l->kind) {
      case SUBLK_EXISTS: case SUBLK_NOT_EXISTS: m |= HIT; break;
      case SUBLK_ONE_ROW:
        if (m & HIT) raise_second();
        m |= HIT;
        break;
      case SUBLK_ALL:
        if (compare_pair(l, w, srow, ws) != OC_TRUE) m |= HIT;
        break;
      case SUBLK_ANY:
        if (compare_pair(l, w, srow, ws) == OC_TRUE) m |= HIT;
        break;
      case SUBLK_SINGLE_CMP:
        if (compare_pair(l, w, srow, ws) == OC_TRUE) {
          if (m & HIT) raise_second();
          m |= HIT;
        }
        break;
      case SUBLK_ROW_CMP:
        // A second pair fails whatever the first one's outcome was.
        if (m & SECOND) raise_second();
        m |= SECOND;
        if (compare_pair(l, w, srow, ws) == OC_TRUE) m |= HIT;
        break;
      case SUBLK_UNIQUE: m |= (m & HIT) ? SECOND : HIT; break;
      default: break;
    }
  }
}

bool stored_qualifies(int kind, uint8_t m) {
  switch (kind) {
    case SUBLK_EXISTS: case SUBLK_ONE_ROW: case SUBLK_ANY: case SUBLK_SINGLE_CMP: case SUBLK_ROW_CMP:
      return m & HIT;
    case SUBLK_NOT_EXISTS: case SUBLK_ALL: return !(m & HIT);
    case SUBLK_UNIQUE: return !(m & SECOND);
    default: return false;
  }
}

// The B-tree index scan the outer rows' keys drive: the subquery plan's
// root, or under a SubQry or DISTINCT; 245 when there is none.
BtIdxScan* probed_scan(Scan* s) {
  for (int depth = 0; s && depth < 8; depth++) {
    switch (s->node_tag) {
      case ST_BTIDX_SCAN: return static_cast<BtIdxScan*>(s);
      case ST_SUB_QRY: s = static_cast<SubQry*>(s)->child; break;
      case ST_DISTINCT: s = static_cast<Distinct*>(s)->child; break;
      default: s = nullptr; break;
    }
  }
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return nullptr;
}

// Subquery-batched: decides the current outer row against its chain.
bool decide_outer(IndexLink* l, IdxLinkWksp* w, int64_t pos, char* ws) {
  for (int i = 0; i < l->hash_num; i++) compute_expr(l->outer_hash[i], &w->hash_cells[i], ws);
  if (any_null(w->hash_cells, l->hash_num)) return false;
  bool before = seen_has(w, pos);
  int kind = l->kind;
  if (before && (kind == SUBLK_EXISTS || kind == SUBLK_ANY)) return false;
  uint32_t h = cells_hash_as(w->hash_cells, l->hash_num, l->outer_hash);
  ScanWksp* sq = l->subquery->region(ws);
  int pairs = 0, trues = 0;
  Outcome row = OC_FALSE;
  bool take = false;
  bool dropped = false;
  for (HashRow* r = w->slots[slot_of(h, w->slot_num)]; r && !take && !dropped; r = hrow_next(r)) {
    if (hrow_hash(r) != h) continue;
    unpack_srow(hrow_srow(r), sq->out_row, l->subquery->col_num);
    sq->null_row = 0;
    if (!pair_counts(l, w, sq->out_row, ws)) continue;
    pairs++;
    switch (kind) {
      case SUBLK_EXISTS: take = true; break;
      case SUBLK_ONE_ROW:
        if (pairs > 1 || before) raise_second();
        break;
      case SUBLK_NOT_EXISTS: dropped = true; break;
      case SUBLK_ALL: {
        Outcome c = compare_pair(l, w, sq->out_row, ws);
        if (c == OC_FALSE) dropped = true;
        else if (c == OC_UNKNOWN) row = OC_UNKNOWN;
        break;
      }
      case SUBLK_ANY:
        if (compare_pair(l, w, sq->out_row, ws) == OC_TRUE) take = true;
        break;
      case SUBLK_SINGLE_CMP:
        if (compare_pair(l, w, sq->out_row, ws) == OC_TRUE && (trues++ > 0 || before)) raise_second();
        break;
      case SUBLK_ROW_CMP:
        if (pairs > 1 || before) raise_second();
        row = compare_pair(l, w, sq->out_row, ws);
        break;
      case SUBLK_UNIQUE:
        if (pairs > 1) dropped = true;
        break;
      default: break;
    }
  }
  if (!take && !dropped) {
    switch (kind) {
      case SUBLK_ONE_ROW: take = pairs == 1; break;
      case SUBLK_NOT_EXISTS: take = true; break;
      case SUBLK_ALL: take = row != OC_UNKNOWN; break;
      case SUBLK_SINGLE_CMP: take = trues == 1; break;
      case SUBLK_ROW_CMP: take = row == OC_TRUE; break;
      case SUBLK_UNIQUE: take = true; break;
      default: break;
    }
  }
  // What a later batch must know of this row: returned (EXISTS, ANY), or
  // paired where a second candidate is an error.
  bool decided;
  switch (kind) {
    case SUBLK_ONE_ROW: case SUBLK_ROW_CMP: decided = pairs > 0; break;
    case SUBLK_SINGLE_CMP: decided = trues > 0; break;
    default: decided = take; break;
  }
  if (decided) seen_add(w, pos);
  return take;
}

}  // namespace

IndexLink::IndexLink(MemCtx*, int k, int o, Scan* out, Scan* sub, int kn, Eval** kx, int ln, Eval** l,
                     int32_t* map, TypeID* types, CmpFn* c, int hn, Eval** oh, Eval* res, int attr, int mode,
                     int bside, uint16_t st, uint8_t sd)
    : Scan(ST_IDX_LINK, nullptr, out->col_num, sizeof(IdxLinkWksp)),
      residual(res),
      attr_flag(attr > 65535),
      attr_low(static_cast<int8_t>(attr & 0xFF)),
      mode_byte(static_cast<int8_t>(mode & 0xFF)),
      kind(k),
      op(o),
      outer(out),
      subquery(sub),
      left_num(ln),
      left(l),
      left_types(types),
      cmps(c),
      col_map(map),
      hash_num(hn),
      outer_hash(oh),
      batch_side(bside == IL_OUTER_BATCHED || anti_kind(k) ? IL_OUTER_BATCHED : IL_SUBQUERY_BATCHED),
      key_num(kn),
      key_exprs(kx) {
  step = st;
  side = sd;
}

int64_t IndexLink::batches(char* ws) const { return lws(this, ws)->batches; }

void IndexLink::init(char* ws) {
  IdxLinkWksp* w = lws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(IdxLinkWksp));
  init_sga_ctl(&w->sga);
  if (col_num > 0) w->own_cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  if (hash_num > 0) w->hash_cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * hash_num));
  w->out_row = w->own_cells;
  outer->init(ws);
  subquery->init(ws);
}

bool IndexLink::prepare(char* ws) {
  IdxLinkWksp* w = lws(this, ws);
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
  w->loaded = 0;
  w->started = 0;
  w->list = w->cursor = nullptr;
  bool outer_batched = batch_side == IL_OUTER_BATCHED;
  Scan* b = outer_batched ? outer : subquery;
  QVVar* cells = b->region(ws)->out_row;
  HashRow* list = nullptr;
  uint32_t count = 0;
  XVector<Key*> keys;
  try {
    while (count < IDX_BATCH_ROWS && b->next(ws)) {
      store_scan::poll_cancel(this, ws);
      uint32_t h;
      if (outer_batched) {
        h = keys_hash(outer_hash, hash_num, w->hash_cells, ws);
      } else {
        // A subquery row with a NULL key pairs with nothing.
        if (any_null(cells, hash_num)) continue;
        h = cells_hash_as(cells, hash_num, outer_hash);
      }
      HashRow* r = store_batch_row(&w->sga, cells, b->col_num, h);
      keys.add(make_search_key(key_exprs, key_num, ws));
      hrow_next(r) = list;
      list = r;
      count++;
    }
    if (count == 0) {
      free_search_keys(keys);
      return false;
    }
    w->slots = link_batch(list, count);
    w->slot_num = count;
    w->loaded = 1;
    w->batches++;
    if (!outer_batched) {
      if (outer->node_tag != ST_BTIDX_SCAN) qv_raise(ERR_ERROR, err::NO_SUPPORT);
      outer->stop(ws);
      static_cast<BtIdxScan*>(outer)->begin(ws, keys);
      free_search_keys(keys);
      return true;
    }
    BtIdxScan* x = probed_scan(subquery);
    x->begin(ws, keys);
    x->set_begun_with_keys(ws);
    free_search_keys(keys);
  } catch (...) {
    free_search_keys(keys);
    throw;
  }
  if (subquery->begin(ws)) {
    while (subquery->next(ws)) {
      store_scan::poll_cancel(this, ws);
      mark_rows(this, w, ws);
    }
  }
  subquery->stop(ws);
  // One list, slot 0 first, each chain in its order.
  HashRow* head = nullptr;
  HashRow** tail = &head;
  for (uint32_t i = 0; i < w->slot_num; i++) {
    HashRow* r = w->slots[i];
    w->slots[i] = nullptr;
    while (r) {
      HashRow* nx = hrow_next(r);
      *tail = r;
      tail = &hrow_next(r);
      r = nx;
    }
  }
  *tail = nullptr;
  w->list = head;
  return true;
}

bool IndexLink::begin(char* ws) {
  IdxLinkWksp* w = lws(this, ws);
  w->row_num = 0;
  w->end = 0;
  free_hash_slots(w->slots, w->slot_num);
  w->loaded = 0;
  w->out_row = w->own_cells;
  if (residual && residual->tag == EV_CONST && !check_filter(residual, ws)) {
    w->end = 1;
    return false;
  }
  Scan* b = batch_side == IL_OUTER_BATCHED ? outer : subquery;
  if (!b->begin(ws) || !prepare(ws)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool IndexLink::next(char* ws) {
  IdxLinkWksp* w = lws(this, ws);
  w->row_num++;
  store_scan::poll_cancel(this, ws);
  if (w->end || !w->loaded) return false;
  ScanWksp* o = outer->region(ws);
  for (;;) {
    if (batch_side == IL_OUTER_BATCHED) {
      HashRow* r = w->started ? w->cursor : w->list;
      w->started = 1;
      while (r) {
        w->cursor = hrow_next(r);
        if (stored_qualifies(kind, marks(r))) {
          unpack_srow(hrow_srow(r), o->out_row, outer->col_num);
          o->null_row = 0;
          w->out_row = o->out_row;
          return true;
        }
        r = w->cursor;
      }
    } else {
      while (outer->next(ws)) {
        int64_t pos = curr_thd()->cur_rowpos;
        store_scan::poll_cancel(this, ws);
        if (decide_outer(this, w, pos, ws)) {
          w->out_row = o->out_row;
          return true;
        }
      }
      outer->stop(ws);
    }
    if (!prepare(ws)) break;
  }
  w->out_row = w->own_cells;
  w->end = 1;
  return false;
}

void IndexLink::pause(char* ws) {
  outer->pause(ws);
  subquery->pause(ws);
}

void IndexLink::stop(char* ws) {
  IdxLinkWksp* w = lws(this, ws);
  outer->stop(ws);
  subquery->stop(ws);
  free_sga_mems(&w->sga);
  free_hash_slots(w->slots, w->slot_num);
  free_seen(w);
  var_release(&w->left_cell);
  w->list = w->cursor = nullptr;
  w->started = 0;
  w->loaded = 0;
}

void IndexLink::clean(char* ws) {
  IdxLinkWksp* w = lws(this, ws);
  outer->clean(ws);
  subquery->clean(ws);
  release_cells(w->own_cells, col_num);
  release_cells(w->hash_cells, hash_num);
  w->out_row = nullptr;
}

int IndexLink::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode,
                   int route_num, Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  bool reverse = batch_side == IL_OUTER_BATCHED;
  int n;
  if (reverse) {
    // Each outer row is gathered by one instance and decided there.
    n = hash_num > 0 ? outer->run(ws, tid, first, count, step, PE{}, 1, hash_num, outer_hash, ejes, nullptr, 1)
                     : outer->run(ws, tid, first, count, step, PE{}, 5, 0, nullptr, ejes, nullptr, 1);
  } else {
    // Subquery rows of equal keys meet in one instance: an outer row pairs
    // only with the instance that holds its key.
    if (subquery->node_tag != ST_SUB_QRY || outer->node_tag != ST_BTIDX_SCAN || hash_num <= 0)
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
    auto* sq = static_cast<SubQry*>(subquery);
    n = sq->child->run(ws, tid, first, count, step, PE{}, 1, hash_num, sq->targets, ejes, nullptr, 2);
  }
  EjeArgs a = eje_run_args(tid, step, first, count, aim_step, aim_pe, mode, input_no, route_num, routes);
  EjeLocal l{eje_plan_wksp(), reverse ? outer : subquery};
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    a.lpu = pe.lpu;
    g_eje_ops.cre_idx_link_ej(ws, pe, a, n, reverse ? 1 : 0, l, this);
    ejes.add({pe.node, step, pe.lpu});
  }
  return count;
}
