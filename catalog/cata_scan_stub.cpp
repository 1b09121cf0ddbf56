// Stand-in for the executor's evaluation nodes and internal scans as the
// catalog scan calls them (cata_scan_ops.h), until the executor registers
// its own: column readers filled from the current row, constants, operator
// and AND nodes evaluated on demand, a sequential scan over a heap table's
// store chain and an equality range over a B-tree index. Rows are the
// versions the current transaction sees (copy_vi_row); positions are
// gathered at begin and read one at a time, so no latch is held between
// steps. Workspace is reserved from the thread counter but not used.
#include <cstring>

#include "catalog/cata_scan_ops.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "types/ttype.h"

enum EvalKind : int32_t { EV_FIELD, EV_CONST, EV_OPER, EV_AND };

struct Eval {
  EvalKind kind;
  int32_t column;  // EV_FIELD: column, -1 ROWID, -2 ROWVER
  TypeID type;
  Operator* op;
  Eval* args[3];
  QVVar cell;
  ROWID rid;  // EV_FIELD -1: the bytes its cell references
};

struct Scan {
  Table* table;
  Index* index;  // null: sequential
  Eval** evals;
  int n;
  Eval* filter;
  IKey* low;
  int64_t* poss;  // global row positions gathered at begin
  int32_t pos_num;
  int32_t pos_cap;
  int32_t next_pos;
  QVVar row;      // the current row's image
  MemCtx* mem;
};

namespace {

void reserve_ws(int bytes) { curr_thd()->ws_counter += bytes; }

Eval* new_eval(MemCtx* mem, EvalKind kind) {
  auto* e = static_cast<Eval*>(mc_alloc0(mem, sizeof(Eval)));
  e->kind = kind;
  reserve_ws(8);
  return e;
}

Eval* stub_field_val(MemCtx* mem, Table*, int column, unsigned, unsigned) {
  Eval* e = new_eval(mem, EV_FIELD);
  e->column = column;
  return e;
}

Eval* stub_const_node(MemCtx* mem, QVVar* value, TypeID type) {
  Eval* e = new_eval(mem, EV_CONST);
  e->type = type;
  const void* bytes = var_bytes(var_deref(value));
  if (bytes) {
    uint32_t len = var_len(var_deref(value));
    if (len <= VAR_INLINE_MAX) {
      var_set_fixed(&e->cell, bytes, len);
    } else {
      void* copy = mc_alloc(mem, len);
      memcpy(copy, bytes, len);
      e->cell.len = VAR_PRESENT | VAR_OUTLINE | len;
      e->cell.data.ptr = copy;
    }
  }
  return e;
}

Eval* stub_oper_node(MemCtx* mem, Operator* op, Eval* a, Eval* b, Eval* c) {
  Eval* e = new_eval(mem, EV_OPER);
  e->op = op;
  e->args[0] = a;
  e->args[1] = b;
  e->args[2] = c;
  return e;
}

Eval* stub_bool_and(MemCtx* mem, Eval* a, Eval* b) {
  Eval* e = new_eval(mem, EV_AND);
  e->args[0] = a;
  e->args[1] = b;
  return e;
}

bool is_true(const QVVar* v) { return var_present(v) && v->data.bytes[0] == 1; }

// Evaluates the node into its cell; field readers hold the current row's
// values already.
QVVar* eval(Eval* e) {
  switch (e->kind) {
    case EV_FIELD:
    case EV_CONST:
      return &e->cell;
    case EV_AND:
      var_set_bool(&e->cell, is_true(eval(e->args[0])) && is_true(eval(e->args[1])));
      return &e->cell;
    case EV_OPER: {
      QVVar args[3] = {};
      for (int i = 0; i < 3; i++)
        if (e->args[i]) args[i] = *var_deref(eval(e->args[i]));
      e->op->fn(args, &e->cell);
      return &e->cell;
    }
  }
  return &e->cell;
}

Scan* new_scan(MemCtx* mem, Table* t, Index* x, Eval** evals, int n, Eval* filter, IKey* low) {
  auto* s = static_cast<Scan*>(mc_alloc0(mem, sizeof(Scan)));
  *s = Scan{t, x, evals, n, filter, low, nullptr, 0, 0, 0, {}, mem};
  reserve_ws(16);
  return s;
}

Scan* stub_seq_scan(MemCtx* mem, Table* t, Eval** evals, int n, Eval* filter, Eval*, bool, bool) {
  return new_scan(mem, t, nullptr, evals, n, filter, nullptr);
}

Scan* stub_btidx_scan(MemCtx* mem, Index* x, Eval** evals, int n, IKey* low, IKey*, int, Eval*, Eval* filter, Eval*,
                      bool, bool) {
  return new_scan(mem, x->table, x, evals, n, filter, low);
}

void add_pos(Scan* s, int64_t pos) {
  if (s->pos_num == s->pos_cap) {
    s->pos_cap = s->pos_cap ? s->pos_cap * 2 : 64;
    s->poss = static_cast<int64_t*>(mc_realloc(s->mem, s->poss, sizeof(int64_t) * static_cast<size_t>(s->pos_cap)));
  }
  s->poss[s->pos_num++] = pos;
}

Store* major_store(uint32_t gsto) {
  uint16_t node;
  uint32_t no, split;
  get_major_info(gsto, node, no, split);
  return get_store(no);
}

void gather_heap(Scan* s) {
  for (uint32_t g = s->table->first_gstore; g; g = get_next_gstore(g, nullptr)) {
    Store* st = major_store(g);
    if (!st) continue;
    for (int blk = 0; blk <= store_hot_blk(st); blk++) {
      Buffer* b = latch_store_blk(st, static_cast<BlkNo>(blk), LOCK_S);
      int n = blk_count(b->block);
      unlock_buff(b, REUSE_LATER, false);
      for (int slot = 0; slot < n; slot++)
        add_pos(s, static_cast<int64_t>(uint64_t{g} << 32 | static_cast<uint32_t>(blk) << 16 | static_cast<uint16_t>(slot)));
    }
  }
}

// The equality range of the low bound's values over the index's first keys.
void gather_index(Scan* s) {
  int k = s->low->count;
  auto* key = static_cast<Key*>(mc_alloc0(s->mem, sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(k)));
  key->count = k;
  for (int i = 0; i < k; i++) {
    key->items[i].type_id = s->index->keys[i].type_id;
    key->items[i].val = *var_deref(eval(s->low->vals[i]));
  }
  XVector1K<long long> out;
  for (const Tablet& tl : pick_btlets(s->index, 0, key, 0, true))
    btlet_get_rowposs(get_store(tl.store), key, k, -1, out);
  for (int i = 0; i < out.count; i++) add_pos(s, out[i]);
  out.clear();
}

void stub_init(Scan* s, uint8_t*) {
  s->pos_num = 0;
  s->next_pos = 0;
}

void stub_begin(Scan* s, uint8_t*) {
  if (s->index) gather_index(s);
  else gather_heap(s);
}

// Column values of the current row into the readers: values up to 8 bytes
// copied, longer ones referenced inside the row image.
void fill_evals(Scan* s, const Row* row, int64_t pos) {
  SRow* img = const_cast<SRow*>(row_srow(row));
  int cols = srow_col_num(img);
  for (int i = 0; i < s->n; i++) {
    Eval* e = s->evals[i];
    if (e->kind != EV_FIELD) continue;
    QVVar* c = &e->cell;
    var_set_absent(c);
    if (e->column == -1) {
      e->rid = ROWID{pos, 0};
      c->len = VAR_PRESENT | VAR_OUTLINE | sizeof e->rid;
      c->data.ptr = &e->rid;
    } else if (e->column == -2) {
      var_set<uint64_t>(c, row_writer(row));
    } else if (e->column >= 0 && e->column < cols && !srow_is_null(img, e->column)) {
      int len;
      const uint8_t* p = srow_col(img, e->column, len);
      if (len <= static_cast<int>(VAR_INLINE_MAX)) {
        var_set_fixed(c, p, static_cast<uint32_t>(len));
      } else {
        c->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(len);
        c->data.ptr = const_cast<uint8_t*>(p);
      }
    }
  }
}

bool stub_next(Scan* s, uint8_t*) {
  while (s->next_pos < s->pos_num) {
    int64_t pos = s->poss[s->next_pos++];
    Store* st = major_store(static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32));
    if (!st) continue;
    copy_vi_row(st, static_cast<BlkNo>((pos >> 16) & 0xFFFF), static_cast<SlotNo>(pos & 0xFFFF), &s->row);
    if (!var_present(&s->row)) continue;
    const Row* row = static_cast<const Row*>(var_bytes(&s->row));
    if (srow_head(row_srow(row)) & SROW_DELETED) continue;
    fill_evals(s, row, pos);
    if (!s->filter || is_true(eval(s->filter))) return true;
  }
  return false;
}

void stub_pause(Scan*, uint8_t*) {}

void stub_stop(Scan* s, uint8_t*) {
  var_release(&s->row);
  s->pos_num = s->next_pos = 0;
}

QVVar* stub_eval_cell(Eval* e, uint8_t*) { return eval(e); }

}  // namespace

const CataScanOps stand_in_cata_scan_ops = {
    stub_field_val, stub_const_node, stub_oper_node, stub_bool_and, stub_seq_scan, stub_btidx_scan,
    stub_init,      stub_begin,      stub_next,      stub_pause,    stub_stop,     stub_eval_cell,
};
